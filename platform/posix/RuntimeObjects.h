// Named kernel objects across processes: where their files live and how a
// process tells whether another one has an object open.
//
// Folders: the private runtime folder is $TARVENIX_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/tarvenix, else /tmp/tarvenix-<uid>; names with "Global\"
// live in its "global" folder, the others ("Local\" or no prefix) in its
// "local" folder. Each folder must be a real folder of this user with no
// rights for anyone else, or the call fails with ERROR_ACCESS_DENIED.
//
// Presence: every process with an object open holds a shared flock on the
// object's "<name>.ref" file. Creating and opening run under the folder's
// ".guard" lock; an exclusive try on the ref file then tells whether any
// other process has the object open (Windows' "already exists").
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/wintypes.h"

namespace tvxrt {

// The private runtime folder (made when missing), checked as described above.
DWORD RuntimeFolder(std::string& out);

struct ObjectName {
    std::string folder;    // the folder of the object's files
    std::string file;      // the encoded name, safe as one file name
    bool global = false;
};

// Splits off the "Global\" or "Local\" prefix (either case) and encodes the
// rest for the file system. ERROR_INVALID_NAME for an empty name or one
// holding '\', ERROR_FILENAME_EXCED_RANGE above MAX_PATH units, or the
// error of making or checking the folder.
DWORD ResolveName(LPCWSTR name, ObjectName& out);

// The folder's creation lock, held while an object is looked up or made.
class FolderGuard {
public:
    explicit FolderGuard(const std::string& folder);
    ~FolderGuard();
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    DWORD Error() const { return m_error; }

private:
    int m_fd = -1;
    DWORD m_error = 0;
};

// This process's mark that it has an object open (a shared flock on the
// ref file). Take it under the folder's guard.
class Presence {
public:
    Presence() = default;
    ~Presence();
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // Opens the ref file and marks this process. othersOut: another
    // process already had the object open. With mustExist and nobody
    // else present, fails with ERROR_FILE_NOT_FOUND and marks nothing.
    DWORD Take(const std::string& refPath, bool mustExist, bool& othersOut);
    // Drops the mark; true when no other process has the object open any
    // more (the caller then removes what the object left behind). Call
    // under the folder's guard.
    bool Drop();

private:
    int m_fd = -1;
};

// The shm_open name of a mapping: per user and per runtime folder, so two
// users or two test folders never meet.
std::string SharedMemoryName(const ObjectName& name);

// Opens (creating) a file of an object for reading and writing, owner only.
int OpenObjectFile(const std::string& path, DWORD& error);

// The group whose members may command the service.
constexpr char kServiceGroupName[] = "tarvenix";

// The service run folder of this process (made when missing; it must be
// ours and writable by nobody else): $TARVENIX_SERVICE_RUN_DIR, else
// /run/tarvenix for root, else "services" in the runtime folder.
DWORD ServiceRunFolder(std::string* out);
// Where a client finds a service's socket file: as above, except that a
// user who has no such file of a service of its own looks in
// /run/tarvenix, the folder of the machine's service.
std::string FindServiceRunFile(const std::string& file);
// Root, this process's user and members of the service group.
bool IsServiceClient(uid_t uid, gid_t gid);

}  // namespace tvxrt
