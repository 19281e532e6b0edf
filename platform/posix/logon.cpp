/*
 * Checks local accounts through PAM and lets a single thread access files as another local user.
 * LogonLocalUser verifies a password and hands the account to LocalUserIdentity, whose result
 * ImpersonateLocalUser applies to the calling thread until RevertLocalUser. Only the file system
 * ids and the supplementary groups change; the effective ids stay and serve as the way back.
 * CActAsLocalUser ties impersonation to a scope, while CProcessFileRights suspends it for a scope.
 * Each change must be undone on the thread that made it.
 */
#include "platform/logon.h"
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

// PAM selects the rules for the logon by this service name.
constexpr char kPamService[] = "tarvenix";

struct Answers {
    const std::string* user;
    const std::string* password;
};

// Answers PAM's questions: the password for hidden prompts, the name for
// the others; messages are passed over.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    const auto* answers = static_cast<const Answers*>(data);
    // PAM takes over the array and the strings and releases them with free, so they come from
    // calloc and strdup. Zeroed entries serve as the empty answers to plain messages.
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        const std::string* text = style == PAM_PROMPT_ECHO_OFF ? answers->password
                                  : style == PAM_PROMPT_ECHO_ON ? answers->user
                                                                 : nullptr;
        if (text && !(out[i].resp = strdup(text->c_str()))) {
            // PAM gets nothing on failure, so the answers made so far are released here,
            // overwritten first because they may hold the password.
            for (int k = 0; k < i; ++k) {
                if (out[k].resp) {
                    std::memset(out[k].resp, 0, std::strlen(out[k].resp));
                    std::free(out[k].resp);
                }
            }
            std::free(out);
            return PAM_BUF_ERR;
        }
    }
    *responses = out;
    return PAM_SUCCESS;
}

// Per thread: the raw system calls change only the calling thread's
// credentials (the C library's wrappers would change every thread's).
thread_local std::vector<gid_t> t_savedGroups;
// While true, t_savedGroups holds the groups the thread had before its first impersonation, and
// RevertLocalUser has something to undo.
thread_local bool t_impersonating = false;

// The process's own supplementary groups, taken before any thread first
// changes its own.
const std::vector<gid_t>& ProcessGroups()
{
    // Being static, the list is read once, on the first call, and shared by all threads.
    // ImpersonateLocalUser therefore calls this before it changes any groups.
    static const std::vector<gid_t> groups = [] {
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> g(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0 && ::getgroups(n, g.data()) != n) g.clear();
        return g;
    }();
    return groups;
}

// setfs* answer with the previous value; an invalid id changes nothing.
uint32_t CurrentFsUid() { return static_cast<uint32_t>(::syscall(SYS_setfsuid, -1)); }
uint32_t CurrentFsGid() { return static_cast<uint32_t>(::syscall(SYS_setfsgid, -1)); }

}   // namespace

DWORD LogonLocalUser(const std::u16string& user, const std::u16string& password, LOGON_IDENTITY* identity)
{
    const std::string name = Utf8FromWide(user);
    std::string secret = Utf8FromWide(password);
    Answers answers{&name, &secret};
    pam_conv conversation{&Converse, &answers};
    pam_handle_t* pam = nullptr;
    int rc = name.empty() ? PAM_USER_UNKNOWN : pam_start(kPamService, name.c_str(), &conversation, &pam);
    if (rc == PAM_SUCCESS) rc = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // Kept apart from rc, which the account check overwrites: a wrong password and a refused
    // account give different errors.
    const bool authenticated = rc == PAM_SUCCESS;
    if (authenticated) rc = pam_acct_mgmt(pam, PAM_SILENT);
    // The handle stays null when the name was empty. PAM must be finished before the password is
    // overwritten, as answers points to it.
    if (pam) pam_end(pam, rc);
    std::fill(secret.begin(), secret.end(), '\0');
    if (!authenticated) return ERROR_LOGON_FAILURE;
    if (rc != PAM_SUCCESS) return ERROR_ACCOUNT_DISABLED;

    const passwd* pw = ::getpwnam(name.c_str());
    return pw ? LocalUserIdentity(pw->pw_uid, identity) : ERROR_LOGON_FAILURE;
}

// Fills identity only on success; a null identity merely checks that the account exists. If the
// group list cannot be had, the primary group stands alone.
DWORD LocalUserIdentity(uint32_t uid, LOGON_IDENTITY* identity)
{
    std::string name, home;
    gid_t primary = 0;
    if (!tvxrt::UserAccount(static_cast<uid_t>(uid), &name, &primary, &home)) return ERROR_LOGON_FAILURE;
    LOGON_IDENTITY id;
    id.home = home;
    id.uid = uid;
    id.gid = primary;
    std::vector<gid_t> groups;
    if (!tvxrt::UserGroups(name, primary, &groups)) groups.assign(1, primary);
    id.groups.assign(groups.begin(), groups.end());
    if (identity) *identity = id;
    return 0;
}

DWORD ImpersonateLocalUser(const LOGON_IDENTITY& identity)
{
    ProcessGroups();
    // A second impersonation without a revert keeps the groups saved first, so one RevertLocalUser
    // undoes them all.
    if (!t_impersonating) {
        const int n = ::getgroups(0, nullptr);
        t_savedGroups.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
        if (n > 0 && ::getgroups(n, t_savedGroups.data()) != n) return Win32FromErrno(errno);
    }
    std::vector<gid_t> groups(identity.groups.begin(), identity.groups.end());
    // Groups come first because this call reports failure, and the thread then still has its
    // former file ids.
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return Win32FromErrno(errno);
    ::syscall(SYS_setfsgid, identity.gid);
    ::syscall(SYS_setfsuid, identity.uid);
    // setfs* tell the previous value only: the new one is checked.
    if (static_cast<uint32_t>(::syscall(SYS_setfsuid, -1)) != identity.uid) {
        // Set before the call because RevertLocalUser returns at once when the flag is false,
        // which would leave the new groups in place.
        t_impersonating = true;
        RevertLocalUser();
        return ERROR_ACCESS_DENIED;
    }
    t_impersonating = true;
    return 0;
}

// The file ids are rebuilt from the effective ids, which impersonation leaves alone, so only the
// groups had to be saved.
void RevertLocalUser()
{
    if (!t_impersonating) return;
    ::syscall(SYS_setfsuid, ::geteuid());
    ::syscall(SYS_setfsgid, ::getegid());
    ::syscall(SYS_setgroups, t_savedGroups.size(), t_savedGroups.data());
    t_impersonating = false;
}

uint32_t FileAccessUid() { return CurrentFsUid(); }

CActAsLocalUser::CActAsLocalUser(uint32_t uid)
{
    LOGON_IDENTITY identity;
    m_error = LocalUserIdentity(uid, &identity);
    if (!m_error) m_error = ImpersonateLocalUser(identity);
}

CActAsLocalUser::~CActAsLocalUser()
{
    // After a failed constructor there is nothing to undo, and a revert here could end an
    // impersonation begun elsewhere on the thread.
    if (!m_error) RevertLocalUser();
}

// Gives the thread the process's own file ids and groups, remembering the present ones in the
// object. The impersonation flag is not touched, so a surrounding impersonation resumes when the
// destructor puts them back.
CProcessFileRights::CProcessFileRights()
{
    m_uid = CurrentFsUid();
    m_gid = CurrentFsGid();
    if (m_uid == static_cast<uint32_t>(::geteuid()) && m_gid == static_cast<uint32_t>(::getegid())) return;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(n > 0 ? n : 0));
    // Groups that cannot be read could not be restored later, so the thread keeps its present
    // rights.
    if (n > 0 && ::getgroups(n, groups.data()) != n) return;
    m_groups.assign(groups.begin(), groups.end());
    const std::vector<gid_t>& own = ProcessGroups();
    ::syscall(SYS_setgroups, own.size(), own.data());
    ::syscall(SYS_setfsgid, ::getegid());
    ::syscall(SYS_setfsuid, ::geteuid());
    m_changed = true;
}

CProcessFileRights::~CProcessFileRights()
{
    if (!m_changed) return;
    std::vector<gid_t> groups(m_groups.begin(), m_groups.end());
    ::syscall(SYS_setgroups, groups.size(), groups.data());
    ::syscall(SYS_setfsgid, m_gid);
    ::syscall(SYS_setfsuid, m_uid);
}
