/*
 * Checks how a process guards its secrets: ProtectProcessSecrets must leave it undumpable with a
 * zero core limit, and RuntimeFolderProblem must accept a closed folder and refuse others with a
 * reason. The first check runs in a forked child, since a lowered hard limit would stay with the
 * test program. The second is steered by TARVENIX_RUNTIME_DIR, set just around the call, and reads
 * the answer as text, where empty means usable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/processguard.h"
#include "support/TempDir.h"

namespace {

TEST(ProcessGuard, AProtectedProcessIsNotDumpableAndWritesNoCore)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ProtectProcessSecrets();
        struct rlimit core {};
        ::getrlimit(RLIMIT_CORE, &core);
        const bool ok = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        // Not raised again behind its back.
        const struct rlimit more {RLIM_INFINITY, RLIM_INFINITY};
        // An ordinary user can't raise a hard limit once it is lowered, so the call must fail.
        // Root may, so for uid 0 this part counts as passed.
        const bool stays = ::getuid() == 0 || ::setrlimit(RLIMIT_CORE, &more) != 0;
        // The verdict travels as the exit status, and _exit keeps the child from running the test
        // program's own exit handlers.
        _exit(ok && stays ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(ProcessGuard, TheRuntimeFolderMustBeThisUsersAndClosed)
{
    TempDir dir;
    const std::string folder = dir.Join("run");
    struct Case {
        const char* name;
        int mode;   // -1: not there
        const char* said;   // empty: usable
    } cases[] = {
        {"made when missing", -1, ""},
        {"closed", 0700, ""},
        {"open to others", 0755, "is open to others (mode 0755, 0700 is needed): refused."},
        {"writable by all", 0777, "is open to others (mode 0777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir(folder.c_str());
        if (c.mode >= 0) {
            ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
            // mkdir filters its mode through the umask (0777 under 022 gives 0755), so chmod sets
            // the exact bits.
            ASSERT_EQ(0, ::chmod(folder.c_str(), static_cast<mode_t>(c.mode)));
        }
        setenv("TARVENIX_RUNTIME_DIR", folder.c_str(), 1);
        const std::string problem = RuntimeFolderProblem();
        unsetenv("TARVENIX_RUNTIME_DIR");
        if (!*c.said) {
            EXPECT_EQ("", problem);
            continue;
        }
        EXPECT_EQ(0u, problem.find("The runtime folder " + folder + " ")) << problem;
        EXPECT_NE(std::string::npos, problem.find(c.said)) << problem;
    }
    if (::geteuid() == 0) {
        ::rmdir(folder.c_str());
        // The mode is the accepted one, which leaves the owner as the reason for the refusal.
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, ::chown(folder.c_str(), 65534, 65534));
        setenv("TARVENIX_RUNTIME_DIR", folder.c_str(), 1);
        const std::string problem = RuntimeFolderProblem();
        unsetenv("TARVENIX_RUNTIME_DIR");
        EXPECT_NE(std::string::npos, problem.find("belongs to user 65534, not to this user (0): refused.")) << problem;
    }
}

}   // namespace
