// Named kernel objects across processes: where their files live and how a
// process tells whether another one has an object open.
//
// Folders: the private runtime folder is $TARVENIX_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/tarvenix, else /tmp/tarvenix-<uid>; names with "Global\"
// live in its "global" folder, the others ("Local\" or no prefix) in its
// "local" folder. Each folder must be a real folder of this user with no
// rights for anyone else, or the call fails with ERROR_ACCESS_DENIED.
//
// Shared with the service: "Global\" names go instead to the service's
// folder "objects" in the machine service's run folder when it is there
// (made by the service's installation: root's, 0700) and this process runs
// as the service's user. Its files are 0600, so the service's programs
// meet on one log mutex, task-file mutex and mapping. Every other process
// (members of the service group too, who reach the service through its
// sockets only) keeps its private objects: nobody else can lock or
// rename the service's.
//
// Presence: every process with an object open holds a shared flock on the
// object's "<name>.ref" file. Creating and opening run under the folder's
// ".guard" lock; an exclusive try on the ref file then tells whether any
// other process has the object open (Windows' "already exists").
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

#include "platform/wintypes.h"

namespace tvxrt {

// The private runtime folder (made when missing), checked as described above.
DWORD RuntimeFolder(std::string& out);

struct ObjectName {
    std::string folder;    // the folder of the object's files
    std::string file;      // the encoded name, safe as one file name
    bool global = false;
    bool shared = false;   // in the service group's folder
};

// Splits off the "Global\" or "Local\" prefix (either case) and encodes the
// rest for the file system. ERROR_INVALID_NAME for an empty name or one
// holding '\', ERROR_FILENAME_EXCED_RANGE above MAX_PATH units, or the
// error of making or checking the folder.
DWORD ResolveName(LPCWSTR name, ObjectName& out);

// The folder's creation lock, held while an object is looked up or made.
class FolderGuard {
public:
    FolderGuard(const std::string& folder, bool shared = false);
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
    DWORD Take(const std::string& refPath, bool mustExist, bool& othersOut, bool shared = false);
    // Drops the mark; true when no other process has the object open any
    // more (the caller then removes what the object left behind). Call
    // under the folder's guard.
    bool Drop();

private:
    int m_fd = -1;
};

// The memory of a mapping: a private one is the shm_open name, per user
// and per runtime folder, so two users or two test folders never meet; a
// shared one is a file in the service's folder.
std::string SharedMemoryName(const ObjectName& name);
int OpenMemoryObject(const std::string& name, bool shared, int flags, DWORD& error);
int RemoveMemoryObject(const std::string& name, bool shared);
// A descriptor of an object's memory is ours to use: owner only (and a
// plain file in the service's folder).
DWORD CheckObjectFile(int fd, bool shared);

// Opens (creating) a file of an object for reading and writing: owner only.
int OpenObjectFile(const std::string& path, DWORD& error, bool shared = false);

// The group whose members may command the service.
constexpr char kServiceGroupName[] = "tarvenix";

// The service's folder of shared objects (see above): in
// $TARVENIX_SERVICE_RUN_DIR, else /run/tarvenix; none ("") for a process
// given its own $TARVENIX_RUNTIME_DIR without a service run folder.
std::string SharedObjectFolder();
// Makes that folder (with makeGroup also the group when the system has
// none): root only; ERROR_ACCESS_DENIED for others, else 0 or the error.
DWORD MakeSharedObjectFolder(bool makeGroup);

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

// User and group look-ups that many threads may make at once (the
// reentrant forms of the system's calls). False when there is no such
// user or group, or the look-up failed.
bool ServiceGroupId(gid_t* gid);
bool UserAccount(uid_t uid, std::string* name, gid_t* gid, std::string* home = nullptr);
// The user's groups (the primary one included).
bool UserGroups(const std::string& name, gid_t primary, std::vector<gid_t>* groups);

}  // namespace tvxrt
