/*
 * Saves a file's owner, group, mode and POSIX ACLs into one flat block of bytes and applies such a
 * block to a file again. GetFileSecurityW collects both lists first, reports the total size, and
 * writes only when the caller's buffer holds it all. SetFileSecurityW checks the block's header,
 * then changes a part only if the caller asks for it and the block was made with it. Both return a
 * BOOL and leave the reason for a failure in the last error.
 */
#include "platform/filesecurity.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// The layer's descriptor: the Win32 self-relative header fields, then
// owner, group, mode and the two lists in libacl's external form.
struct Header {
    // The fields add up to 32 bytes without padding, and the lists follow directly: after a
    // 44-byte access list, the default list starts at offset 76.
    BYTE revision;
    BYTE sbz1;
    WORD control;
    DWORD magic;
    DWORD information;
    DWORD uid;
    DWORD gid;
    DWORD mode;
    DWORD accessLength;
    DWORD defaultLength;
};
constexpr DWORD kMagic = 0x41585654;   // "TVXA"
constexpr WORD SE_OWNER_DEFAULTED = 0x1;

// Each mask pairs one part with the backup bit, so a test with & succeeds when either that part or
// a whole backup is requested.
constexpr SECURITY_INFORMATION kOwner = OWNER_SECURITY_INFORMATION | BACKUP_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kGroup = GROUP_SECURITY_INFORMATION | BACKUP_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kDacl = DACL_SECURITY_INFORMATION | BACKUP_SECURITY_INFORMATION;

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The external form of a list; empty when the file has none beyond its
// permission bits.
bool ExternalAcl(const std::string& native, acl_type_t type, std::vector<char>& out)
{
    out.clear();
    acl_t acl = acl_get_file(native.c_str(), type);
    // A file system without ACLs counts as success with an empty list; for other errors the caller
    // reads errno.
    if (!acl) return errno == ENOTSUP || errno == ENOSYS;
    const ssize_t n = acl_size(acl);
    bool ok = n >= 0;
    if (ok) {
        out.resize(static_cast<size_t>(n));
        ok = acl_copy_ext(out.data(), acl, n) >= 0;
    }
    acl_free(acl);
    return ok;
}

} // namespace

BOOL GetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                      DWORD length, LPDWORD needed)
{
    std::string native;
    if (!tvx_files::ToNative(path, native)) return FALSE;
    struct stat st{};
    if (::stat(native.c_str(), &st) != 0) return Fail(Win32FromErrno(errno));
    std::vector<char> access, defaults;
    if (information & kDacl) {
        if (!ExternalAcl(native, ACL_TYPE_ACCESS, access)) return Fail(Win32FromErrno(errno));
        if (S_ISDIR(st.st_mode) && !ExternalAcl(native, ACL_TYPE_DEFAULT, defaults))
            return Fail(Win32FromErrno(errno));
    }
    const DWORD size = static_cast<DWORD>(sizeof(Header) + access.size() + defaults.size());
    if (needed) *needed = size;
    // A size query passes a null descriptor or a short length: it fails here with needed already
    // filled in and the descriptor untouched.
    if (!descriptor || length < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Header h{};
    h.revision = 1;
    h.control = SE_SELF_RELATIVE | ((information & kDacl) ? SE_DACL_PRESENT : 0);
    if (!(information & kOwner)) h.control |= SE_OWNER_DEFAULTED;
    h.magic = kMagic;
    h.information = information;
    h.uid = st.st_uid;
    h.gid = st.st_gid;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    h.mode = st.st_mode & 07777;
    h.accessLength = static_cast<DWORD>(access.size());
    h.defaultLength = static_cast<DWORD>(defaults.size());
    auto* bytes = static_cast<char*>(descriptor);
    std::memcpy(bytes, &h, sizeof h);
    if (!access.empty()) std::memcpy(bytes + sizeof h, access.data(), access.size());
    if (!defaults.empty()) std::memcpy(bytes + sizeof h + access.size(), defaults.data(), defaults.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor)
{
    if (!descriptor) return Fail(ERROR_INVALID_SECURITY_DESCR);
    Header h;
    // Copied out, so the descriptor may sit at any alignment.
    std::memcpy(&h, descriptor, sizeof h);
    if (h.revision != 1 || h.magic != kMagic || !(h.control & SE_SELF_RELATIVE) ||
        h.accessLength > (1u << 20) || h.defaultLength > (1u << 20))
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    std::string native;
    if (!tvx_files::ToNative(path, native)) return FALSE;
    struct stat st{};
    if (::stat(native.c_str(), &st) != 0) return Fail(Win32FromErrno(errno));
    // Both sides must name the part: asking for the owner does nothing with a block made for the
    // DACL alone, while one made with the backup bit satisfies it.
    const bool owner = (information & kOwner) && (h.information & kOwner);
    const bool group = (information & kGroup) && (h.information & kGroup);
    if (owner || group) {
        // An id of -1 tells chown to leave that one as it is.
        if (::chown(native.c_str(), owner ? static_cast<uid_t>(h.uid) : static_cast<uid_t>(-1),
                    group ? static_cast<gid_t>(h.gid) : static_cast<gid_t>(-1)) != 0)
            return Fail(Win32FromErrno(errno));
    }
    if ((information & kDacl) && (h.control & SE_DACL_PRESENT)) {
        const char* bytes = static_cast<const char*>(descriptor) + sizeof h;
        // Permission bits first (with the set-id bits chown may have
        // cleared); a full list then replaces the group and mask entries.
        if (::chmod(native.c_str(), static_cast<mode_t>(h.mode)) != 0) return Fail(Win32FromErrno(errno));
        if (h.accessLength) {
            acl_t acl = acl_copy_int(bytes);
            if (!acl) return Fail(ERROR_INVALID_SECURITY_DESCR);
            const int rc = acl_set_file(native.c_str(), ACL_TYPE_ACCESS, acl);
            // Kept before acl_free, which may change errno.
            const int e = errno;
            acl_free(acl);
            if (rc != 0) return Fail(Win32FromErrno(e));
        }
        // Only directories carry a default list. A zero length removes the one the directory has
        // now, and a file system without ACLs has nothing to remove.
        if (S_ISDIR(st.st_mode)) {
            if (h.defaultLength) {
                acl_t acl = acl_copy_int(bytes + h.accessLength);
                if (!acl) return Fail(ERROR_INVALID_SECURITY_DESCR);
                const int rc = acl_set_file(native.c_str(), ACL_TYPE_DEFAULT, acl);
                const int e = errno;
                acl_free(acl);
                if (rc != 0) return Fail(Win32FromErrno(e));
            } else if (acl_delete_def_file(native.c_str()) != 0 && errno != ENOTSUP) {
                return Fail(Win32FromErrno(errno));
            }
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
