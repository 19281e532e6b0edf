/*
 * Keeps this process's memory out of core dumps and checks that the runtime folder belongs to this
 * user alone. RuntimeFolderProblem inspects the folder again with lstat to turn a refusal into a
 * message, where an empty string means no problem.
 */
#include "platform/processguard.h"

#include <cerrno>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "platform/errors.h"

// The kernel resets the dumpable flag at execve, while the core limit is inherited by child
// processes.
void ProtectProcessSecrets()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

std::string PrivateRuntimeFolder()
{
    std::string folder;
    return tvxrt::RuntimeFolder(folder) == ERROR_SUCCESS ? folder : std::string();
}

std::string RuntimeFolderProblem()
{
    // The path is used below even after a failure, to find and name the reason.
    std::string folder;
    const DWORD rc = tvxrt::RuntimeFolder(folder);
    if (rc == ERROR_SUCCESS) {
        // Its sub-folders are held to the same rule when they exist.
        for (const char* sub : {"/global", "/local"}) {
            struct stat st;
            const std::string path = folder + sub;
            if (::lstat(path.c_str(), &st) != 0) continue;
            // Any bit for group or others counts: 0750 & 077 is 050, so it is refused, while 0700
            // gives 0.
            if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
                // From here on the checks and the message deal with the sub-folder.
                folder = path;
                break;
            }
        }
    }
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        if (rc == ERROR_SUCCESS) return std::string();
        const int e = errno;
        char text[600];
        std::snprintf(text, sizeof text, "The runtime folder %s cannot be made (error %d).", folder.c_str(), e);
        return text;
    }
    const bool own = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (own && (st.st_mode & 077) == 0) return std::string();
    char text[700];
    if (!S_ISDIR(st.st_mode))
        std::snprintf(text, sizeof text, "The runtime folder %s is not a folder: refused.", folder.c_str());
    else if (!own)
        std::snprintf(text, sizeof text,
                      "The runtime folder %s belongs to user %u, not to this user (%u): refused. Remove it or set "
                      "TARVENIX_RUNTIME_DIR to a folder of your own.",
                      folder.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
    else
        std::snprintf(text, sizeof text,
                      "The runtime folder %s is open to others (mode %04o, 0700 is needed): refused.",
                      folder.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return text;
}
