// Logging a local user on in place of LogonUserW and impersonation: the
// password is checked through PAM (service "tarvenix"; where that has no
// file of its own the system's "other" rules apply), and a thread takes on
// the user's identity for file access only: its file-system user, group
// and supplementary groups, changed for that thread alone. The process's
// own identity stays; every other thread keeps its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct LOGON_IDENTITY {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
    std::string home;   // the account's home folder (may be empty or missing)
};

// 0 with the user's identity, ERROR_LOGON_FAILURE for an unknown user or a
// wrong password (the reasons are not told apart), ERROR_ACCOUNT_DISABLED
// when PAM refuses the account.
DWORD LogonLocalUser(const std::u16string& user, const std::u16string& password, LOGON_IDENTITY* identity);
// The identity of a local user by id (no password asked); 0 or
// ERROR_LOGON_FAILURE when there is no such user.
DWORD LocalUserIdentity(uint32_t uid, LOGON_IDENTITY* identity);
// The calling thread reaches files as the user from now on; 0 or the error.
DWORD ImpersonateLocalUser(const LOGON_IDENTITY& identity);
// The calling thread's file access as the process's again.
void RevertLocalUser();
// The user the calling thread reaches files as: the process's own unless
// it acts for another user.
uint32_t FileAccessUid();

// While it lives, the calling thread reaches files as the user of uid (a
// thread it starts inherits that). Error() is 0, or the reason it could
// not (the thread then keeps its own rights).
class CActAsLocalUser {
public:
    explicit CActAsLocalUser(uint32_t uid);
    ~CActAsLocalUser();
    CActAsLocalUser(const CActAsLocalUser&) = delete;
    CActAsLocalUser& operator=(const CActAsLocalUser&) = delete;
    DWORD Error() const { return m_error; }

private:
    DWORD m_error = 0;
};

// While it lives, a thread acting for a user (itself or through the thread
// that started it) reaches files with the process's own rights again: for
// the program's own files (logs, caches, named objects), never for the
// files a task works on. Nothing changes on a thread that acts for nobody.
class CProcessFileRights {
public:
    CProcessFileRights();
    ~CProcessFileRights();
    CProcessFileRights(const CProcessFileRights&) = delete;
    CProcessFileRights& operator=(const CProcessFileRights&) = delete;

private:
    bool m_changed = false;
    uint32_t m_uid = 0, m_gid = 0;
    std::vector<uint32_t> m_groups;
};
