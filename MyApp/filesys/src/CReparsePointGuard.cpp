#include "filesys/ReparsePointGuard.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/LocalFileOps.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/wstr.h"

namespace {

struct VisitedLink {
    DWORD tag;
    WCHAR* path;
    WCHAR* target;
};

int CompareTargets(const void* key, const void* stored)
{
    return WcsICmp(static_cast<const VisitedLink*>(key)->target, static_cast<const VisitedLink*>(stored)->target);
}

bool Sep(WCHAR c) { return c == u'\\' || c == u'/'; }

// Without a "\\?\UNC" or "\\?\" prefix.
std::u16string_view WithoutLongPrefix(std::u16string_view p)
{
    if (p.size() >= 7 && p.substr(0, 4) == u"\\\\?\\" && WcsNICmp(p.data() + 4, u"UNC", 3) == 0)
        return p.substr(7);
    if (p.size() >= 4 && p.substr(0, 4) == u"\\\\?\\") return p.substr(4);
    return p;
}

std::u16string_view WithoutTrailingSep(std::u16string_view p)
{
    while (p.size() > 1 && Sep(p.back())) p.remove_suffix(1);
    return p;
}

// Case-insensitive, '\' and '/' alike; true with *restAt the length of the
// prefix when text is prefix followed by a separator or the end.
bool StartsWithPath(std::u16string_view text, std::u16string_view prefix, size_t* restAt)
{
    prefix = WithoutTrailingSep(prefix);
    if (prefix.empty() || text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const WCHAR a = text[i], b = prefix[i];
        if (Sep(a) && Sep(b)) continue;
        if (WcsToLowerChar(a) != WcsToLowerChar(b)) return false;
    }
    if (text.size() > prefix.size() && !Sep(text[prefix.size()]) && !(prefix.size() == 1 && Sep(prefix[0])))
        return false;
    if (restAt) *restAt = prefix.size();
    return true;
}

bool SamePath(std::u16string_view a, std::u16string_view b)
{
    a = WithoutTrailingSep(a);
    b = WithoutTrailingSep(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Sep(a[i]) && Sep(b[i])) continue;
        if (WcsToLowerChar(a[i]) != WcsToLowerChar(b[i])) return false;
    }
    return true;
}

// Creates the missing folders above path.
void CreateParents(std::u16string_view path)
{
    std::u16string p(path);
    while (!p.empty() && Sep(p.back())) p.pop_back();
    const size_t cut = p.find_last_of(u"\\/");
    if (cut == std::u16string::npos || cut == 0) return;
    const std::u16string parent = p.substr(0, cut);
    if (GetFileAttributesW(parent.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    CreateParents(parent);
    CreateDirectoryW(parent.c_str(), nullptr);
}

void Replace(WCHAR*& owned, const WCHAR* text)
{
    std::free(owned);
    owned = text ? WcsDup(text) : nullptr;
}

} // namespace

CReparsePointGuard::CReparsePointGuard()
    : m_getFinalPathName(GetFinalPathNameByHandleW), m_createSymbolicLink(CreateSymbolicLinkW)
{
    m_visited.Init(CompareTargets, sizeof(VisitedLink));
}

CReparsePointGuard::~CReparsePointGuard()
{
    ClearTable();
    std::free(m_root);
    std::free(m_devicePath);
}

void CReparsePointGuard::ClearTable()
{
    for (uint32_t i = 0; i < m_visited.Count(); ++i) {
        auto* r = static_cast<VisitedLink*>(m_visited.At(i));
        std::free(r->path);
        std::free(r->target);
    }
    m_visited.RemoveAll();
}

int CReparsePointGuard::SetRoot(const WCHAR* root)
{
    if (root && m_root && WcsCmp(root, m_root) == 0) return 1;
    Replace(m_root, root);
    Replace(m_devicePath, nullptr);
    if (!root || !*root) return 1;
    // Share roots have no device path, as on the system they come from.
    if (GetPathType(root) != PathType::Local && GetPathType(root) != PathType::Relative) return 0;
    HANDLE h = CreateFileW(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::vector<WCHAR> buffer(4096);
    DWORD n = 0;
    if (h != INVALID_HANDLE_VALUE) {
        n = m_getFinalPathName(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_NT);
        CloseHandle(h);
    }
    if (n == 0 || n >= buffer.size())
        n = GetFullPathNameW(root, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0 || n >= buffer.size()) return 0;
    Replace(m_devicePath, buffer.data());
    return 1;
}

bool CReparsePointGuard::IsInsideRoot(const WCHAR* target, size_t* restAt) const
{
    if (!m_devicePath || !target) return false;
    const std::u16string_view t(target);
    if (t.size() > 4 && t.substr(0, 4) == u"\\??\\") {
        size_t at = 0;
        const std::u16string_view rest = t.substr(4);
        if (StartsWithPath(rest, m_devicePath, &at) ||
            (m_root && StartsWithPath(rest, WithoutLongPrefix(m_root), &at))) {
            if (restAt) *restAt = at + 4;
            return true;
        }
        return false;
    }
    if (!t.empty() && t[0] == u'/') return StartsWithPath(t, m_devicePath, restAt);
    return false;
}

int CReparsePointGuard::ReadLink(const WCHAR* path, DWORD tag, CWString& target, int& kind)
{
    EnableBackupRestorePrivileges();
    if (!m_getFinalPathName || !path) return 0;
    HANDLE h = OpenReparsePoint(path, FALSE);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok || got < REPARSE_DATA_BUFFER_HEADER_SIZE) return 0;
    const auto* r = reinterpret_cast<const REPARSE_DATA_BUFFER*>(data.data());
    if (!(r->ReparseTag & 0x80000000u)) return 0;
    USHORT offset, length;
    const WCHAR* names;
    if (r->ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        offset = r->MountPointReparseBuffer.SubstituteNameOffset;
        length = r->MountPointReparseBuffer.SubstituteNameLength;
        names = r->MountPointReparseBuffer.PathBuffer;
    } else if (r->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
        offset = r->SymbolicLinkReparseBuffer.SubstituteNameOffset;
        length = r->SymbolicLinkReparseBuffer.SubstituteNameLength;
        names = r->SymbolicLinkReparseBuffer.PathBuffer;
    } else {
        return 0;
    }
    const size_t end = static_cast<size_t>(reinterpret_cast<const BYTE*>(names) - data.data()) + offset + length;
    if (end > got) return 0;
    target.SetText(names + offset / 2, length / 2);
    if (r->ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) kind = kLinkMountPoint;
    else kind = kLinkSymbolic;
    (void)tag;
    return 1;
}

int CReparsePointGuard::CheckLink(const WCHAR* path, DWORD tag)
{
    CWString target(65001);
    int kind = 0;
    if (!ReadLink(path, tag, target, kind) || !target.GetText()) return 0;
    size_t restAt = 0;
    if (IsInsideRoot(target.GetText(), &restAt)) {
        // Where the target lies in the root's own spelling.
        std::u16string translated(WithoutLongPrefix(m_root));
        while (!translated.empty() && Sep(translated.back())) translated.pop_back();
        translated += target.GetText() + restAt;
        return SamePath(translated, WithoutLongPrefix(path)) ? 0 : kLinkSkip;
    }
    VisitedLink key{tag, nullptr, const_cast<WCHAR*>(target.GetText())};
    if (m_visited.FindPtr(&key, CompareTargets)) return kLinkSkip;
    VisitedLink record{tag, WcsDup(path), WcsDup(target.GetText())};
    const int inserted = m_visited.Insert(&record, false, 0, nullptr);
    if (inserted != 1) {
        std::free(record.path);
        std::free(record.target);
    }
    return inserted;
}

int CReparsePointGuard::ReadLinkRelative(const WCHAR* path, DWORD tag, CWString& target, int& kind)
{
    CWString read(65001);
    if (!ReadLink(path, tag, read, kind) || !read.GetText()) return 0;
    size_t restAt = 0;
    const std::u16string_view t(read.GetText());
    if (IsInsideRoot(read.GetText(), &restAt)) {
        std::u16string rest(t.substr(restAt));
        for (auto& c : rest)
            if (c == u'/') c = u'\\';
        target.SetText(rest.c_str());
    } else if (!t.empty() && (t[0] == u'/' || t.substr(0, 4) == u"\\??\\")) {
        target.SetText(read.GetText());
    }
    return 1;
}

int CReparsePointGuard::IsLinkInsideRoot(const WCHAR* path)
{
    if (!m_devicePath) return 0;
    CWString target(65001);
    int kind = 0;
    if (!ReadLink(path, 0, target, kind)) return 0;
    return IsInsideRoot(target.GetText(), nullptr) ? 1 : 0;
}

DWORD CReparsePointGuard::CreateSymbolicLink(const WCHAR* link, const WCHAR* target, BOOL folder)
{
    if (!m_createSymbolicLink) return static_cast<DWORD>(E_FAIL);
    if (!link || !target) return ERROR_INVALID_PARAMETER;
    // An existing link path (a link whose target is gone counts) is kept.
    if (GetFileAttributesW(link) != INVALID_FILE_ATTRIBUTES) return 0;
    if (GetPathType(target) == PathType::Local) CreateParents(target);
    CreateParents(link);
    if (!m_createSymbolicLink(link, target, folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)) return GetLastError();
    return 0;
}

HANDLE OpenReparsePoint(const WCHAR* path, BOOL write)
{
    EnableBackupRestorePrivileges();
    return CreateFileW(path, GENERIC_READ | (write ? GENERIC_WRITE : 0), 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HRESULT CreateJunction(const WCHAR* folder, const WCHAR* target)
{
    if (!folder || !target || !*target) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    // A junction names an absolute folder.
    std::u16string substitute(target);
    if (substitute.compare(0, 4, u"\\??\\") != 0) {
        std::vector<WCHAR> full(4096);
        const DWORD n = GetFullPathNameW(target, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0 || n >= full.size()) return HRESULT_FROM_WIN32(GetLastError());
        substitute = u"\\??\\" + std::u16string(full.data(), n);
    }
    if (substitute.size() > 8180) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    const size_t nameBytes = substitute.size() * sizeof(WCHAR);
    const size_t dataLength = nameBytes + 12;
    std::vector<BYTE> data(REPARSE_DATA_BUFFER_HEADER_SIZE + dataLength + 2, 0);
    auto* r = reinterpret_cast<REPARSE_DATA_BUFFER*>(data.data());
    r->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    r->ReparseDataLength = static_cast<USHORT>(dataLength);
    r->MountPointReparseBuffer.SubstituteNameOffset = 0;
    r->MountPointReparseBuffer.SubstituteNameLength = static_cast<USHORT>(nameBytes);
    r->MountPointReparseBuffer.PrintNameOffset = static_cast<USHORT>(nameBytes + 2);
    r->MountPointReparseBuffer.PrintNameLength = 0;
    std::memcpy(r->MountPointReparseBuffer.PathBuffer, substitute.c_str(), nameBytes);

    EnableBackupRestorePrivileges();
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    HANDLE h = OpenReparsePoint(folder, TRUE);
    DWORD error = 0;
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        DWORD returned = 0;
        if (!DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                             static_cast<DWORD>(dataLength + REPARSE_DATA_BUFFER_HEADER_SIZE), nullptr, 0, &returned,
                             nullptr))
            error = GetLastError();
        CloseHandle(h);
    }
    if (!error) return 0;
    RemoveDirectoryW(folder);
    return HRESULT_FROM_WIN32(error);
}
