/*
 * Grants an account read, write and execute rights on a file or folder by editing its POSIX access
 * ACL. The account is resolved to one or more users and groups, the Windows access mask is reduced
 * to three permissions, and EntryFor finds or adds the ACL entry for each grantee. The edits are
 * made on a copy in memory and reach the file in one call at the end, so a failure on the way
 * leaves it unchanged.
 */
#include "platform/fileaccess.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files_internal.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace tvx_files;

namespace {

struct Grantee {
    bool isGroup;
    unsigned id;
};

bool AdministratorsGroup(unsigned& gid)
{
    // The name sudo is tried first, then wheel; with neither present group 0 serves, so the result
    // is always true.
    for (const char* name : {"sudo", "wheel"}) {
        if (group* g = ::getgrnam(name)) {
            gid = g->gr_gid;
            return true;
        }
    }
    gid = 0;
    return true;
}

DWORD Resolve(LPCWSTR account, std::vector<Grantee>& out)
{
    if (!account) {
        unsigned admins = 0;
        AdministratorsGroup(admins);
        // No account means the effective user, root and the administrators: effective user 1000
        // and group 27 give user 1000, user 0 and group 27.
        out = {{false, static_cast<unsigned>(::geteuid())}, {false, 0}, {true, admins}};
        return 0;
    }
    std::u16string name(account);
    const size_t slash = name.rfind(u'\\');
    // The part up to the last backslash is dropped, so HOST\bob is looked up as bob.
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const std::string narrow = Utf8FromWide(name);
    if (narrow == "SYSTEM" || narrow == "LocalSystem") {
        out = {{false, 0}};
        return 0;
    }
    if (narrow == "Administrators") {
        unsigned admins = 0;
        AdministratorsGroup(admins);
        out = {{true, admins}};
        return 0;
    }
    // Users are looked up before groups, so a name that is both means the user.
    if (passwd* pw = ::getpwnam(narrow.c_str())) {
        out = {{false, static_cast<unsigned>(pw->pw_uid)}};
        return 0;
    }
    if (group* g = ::getgrnam(narrow.c_str())) {
        out = {{true, static_cast<unsigned>(g->gr_gid)}};
        return 0;
    }
    return ERROR_NONE_MAPPED;
}

void SetPermissions(acl_entry_t entry, bool r, bool w, bool x)
{
    acl_permset_t set;
    acl_get_permset(entry, &set);
    // Clearing first makes the entry hold exactly the requested rights, replacing earlier ones.
    acl_clear_perms(set);
    if (r) acl_add_perm(set, ACL_READ);
    if (w) acl_add_perm(set, ACL_WRITE);
    if (x) acl_add_perm(set, ACL_EXECUTE);
    acl_set_permset(entry, set);
}

// The entry for the grantee: the owner's or owning group's own entry, or
// a named one (made when missing).
acl_entry_t EntryFor(acl_t& acl, const Grantee& g, const struct stat& st)
{
    const acl_tag_t ownTag = g.isGroup ? ACL_GROUP_OBJ : ACL_USER_OBJ;
    const acl_tag_t namedTag = g.isGroup ? ACL_GROUP : ACL_USER;
    // Access checks use the owner entry for the owner, so a named entry for that user would have
    // no effect.
    const bool own = g.isGroup ? g.id == st.st_gid : g.id == st.st_uid;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(entry, &tag);
        if (own && tag == ownTag) return entry;
        if (!own && tag == namedTag) {
            void* q = acl_get_qualifier(entry);
            const unsigned id = q ? *static_cast<unsigned*>(q) : ~0u;
            acl_free(q);
            if (id == g.id) return entry;
        }
    }
    if (acl_create_entry(&acl, &entry) != 0) return nullptr;
    acl_set_tag_type(entry, namedTag);
    acl_set_qualifier(entry, &g.id);
    return entry;
}

} // namespace

DWORD GrantAccessToFile(LPCWSTR path, LPCWSTR account, DWORD mask)
{
    std::string native;
    if (!ToNative(path, native)) return GetLastError();
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return ErrorForPath(errno, native);
    std::vector<Grantee> grantees;
    if (DWORD rc = Resolve(account, grantees)) return rc;

    constexpr DWORD kFileAllAccess = 0x1F01FF;
    const bool all = (mask & GENERIC_ALL) || (mask & kFileAllAccess) == kFileAllAccess;
    const bool r = all || (mask & (GENERIC_READ | FILE_READ_DATA));
    const bool w = all || (mask & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA));
    // A folder needs execute to be entered, so read on a folder brings it along.
    const bool x = all || (mask & (GENERIC_EXECUTE | 0x20u))   /* FILE_EXECUTE */ || (S_ISDIR(st.st_mode) && r);

    acl_t acl = acl_get_file(native.c_str(), ACL_TYPE_ACCESS);
    if (!acl) return errno == ENOTSUP ? ERROR_NOT_SUPPORTED : Win32FromErrno(errno);
    DWORD rc = 0;
    for (const Grantee& g : grantees) {
        acl_entry_t entry = EntryFor(acl, g, st);
        if (!entry) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        SetPermissions(entry, r, w, x);
    }
    // Named entries require a mask entry. Recalculating it as the union of the group-class rights
    // keeps it from cutting the new ones.
    if (rc == 0 && (acl_calc_mask(&acl) != 0 || acl_valid(acl) != 0)) rc = ERROR_INVALID_PARAMETER;
    if (rc == 0 && acl_set_file(native.c_str(), ACL_TYPE_ACCESS, acl) != 0)
        rc = errno == ENOTSUP ? ERROR_NOT_SUPPORTED : Win32FromErrno(errno);
    acl_free(acl);
    return rc;
}
