// Folder navigation of the control connection and the cache of the last
// folder listing.
#include <cstring>

#include "foundation/FileList.h"
#include "ftp/FtpClient.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace nsFTP {

// Moves the control connection between server folders with CWD and PWD and keeps one folder
// listing in memory for a short time. EnterParentFolder splits an absolute path into the folder to
// enter and the name left for the next command; it relies on ChangeFolder to send the move and on
// m_currentFolder to skip one that is not needed. The cache calls share m_cacheFolder,
// m_cacheListing and m_cacheTick: CacheFolderListing has to fill them before a lookup can hit, and
// an empty m_cacheFolder means nothing is cached.
const WCHAR* CFtpClient::FindLastSeparator(const WCHAR* path)
{
    if (!path) return nullptr;
    const WCHAR* last = nullptr;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'/' || *p == u'\\') last = p;
    return last;
}

const WCHAR* CFtpClient::FindNamePart(const WCHAR* path)
{
    const WCHAR* s = FindLastSeparator(path);
    return s ? s + 1 : path;
}

DWORD CFtpClient::ChangeFolder(const WCHAR* path)
{
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    if (HasLineBreak(path, WcsLen(path))) return ReportFtpError(u"A path or name holds a CR, LF or NUL character.");
    m_bRefused = 0;
    // This kind of server is walked down from the root one folder at a time: "/a//b/" sends CWD /,
    // CWD a and CWD b. A failed part is sent once more, but a missing or forbidden one ends the
    // walk at once.
    if (m_serverKind == 14) {
        DWORD r = SimpleCommand(u"CWD", u"/");
        if (r && (r = SimpleCommand(u"CWD", u"/"))) return r;
        std::u16string rest = path;
        if (!rest.empty() && rest[0] == u'/') rest.erase(0, 1);
        size_t start = 0;
        while (start < rest.size()) {
            size_t end = rest.find(u'/', start);
            if (end == std::u16string::npos) end = rest.size();
            const std::u16string part = rest.substr(start, end - start);
            start = end + 1;
            if (part.empty()) continue;
            r = SimpleCommand(u"CWD", part.c_str());
            if (r == ERROR_PATH_NOT_FOUND || r == ERROR_ACCESS_DENIED) return r;
            if (r && (r = SimpleCommand(u"CWD", part.c_str()))) return r;
        }
        return 0;
    }
    // This stays the result when the connection is already closing and no CWD is sent.
    DWORD r = static_cast<DWORD>(E_FAIL);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_bRefused || m_closing.load()) break;
        r = SimpleCommand(u"CWD", path);
        if (r == 0) {
            m_currentFolder = path;
            break;
        }
        if (r == ERROR_PATH_NOT_FOUND || r == ERROR_ACCESS_DENIED) break;
    }
    return r;
}

// Returns 1 when the caller may go on and 0 when the folder could not be entered. outName points
// into path, so it lives no longer than path does.
int CFtpClient::EnterParentFolder(const WCHAR* path, int folderFlag, int parentFlag, const WCHAR** outName)
{
    if (outName) *outName = path;
    if (!m_bCwdFirst || !path || (path[0] != u'/' && path[0] != u'\\')) return 1;
    const std::u16string p = path;
    if (p == u"/" || p == u"\\" || p == u"/*.*") {
        if (outName) *outName = path + 1;
        return ChangeFolder(u"/") == 0 ? 1 : 0;
    }
    size_t end;   // index of the folder end
    const bool trailing = p.back() == u'/';
    // Without flags "/a/b" gives folder "/a" and name "b"; with folderFlag alone it gives "/a/b"
    // and an empty name. "/a/b/" counts as a folder even without folderFlag, and parentFlag then
    // gives "/a" and "b/".
    if (!trailing && !folderFlag) {
        end = static_cast<size_t>(FindLastSeparator(path) - path);
    } else if (!trailing) {
        end = parentFlag ? p.find_last_of(u"/\\") : p.size();
    } else {
        end = parentFlag ? p.find_last_of(u"/\\", p.size() - 2) : p.size() - 1;
    }
    const std::u16string folder = p.substr(0, end);
    if (outName) *outName = path + (end < p.size() ? end + 1 : end);
    if (folder.empty()) {
        if (m_currentFolder == u"/") return 1;
        return ChangeFolder(u"/") == 0 ? 1 : 0;
    }
    if (folder == m_currentFolder) return 1;
    DWORD r = ChangeFolder(folder.c_str());
    // Only a missing folder is created, and CWD is then tried once more.
    if (r == ERROR_PATH_NOT_FOUND && MakeFolderTree(folder.c_str(), 0, 0, 0) == 0) r = ChangeFolder(folder.c_str());
    return r == 0 ? 1 : 0;
}

DWORD CFtpClient::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (!buffer || length == 0) return static_cast<DWORD>(E_INVALIDARG);
    tagFTP_REPLY reply;
    DWORD r = ExecuteCommand(u"PWD", reply);
    if (r) return r;
    if (reply.code[0] != u'2') return SetReplyError(reply.line.c_str());
    const std::u16string& line = reply.line;
    std::u16string folder;
    const size_t q1 = line.find(u'"');
    if (q1 != std::u16string::npos) {
        const size_t q2 = line.rfind(u'"');
        folder = q2 > q1 ? line.substr(q1 + 1, q2 - q1 - 1) : line.substr(q1 + 1);
    } else {
        const size_t at = line.find_first_of(u"- ");
        if (at == std::u16string::npos) return SetReplyError(line.c_str());
        folder = line.substr(at + 1);
    }
    // Stored before the length check, so m_currentFolder holds the whole path even when the buffer
    // gets a cut copy and the call reports an error.
    m_currentFolder = folder;
    if (folder.size() + 1 > length) {
        std::memcpy(buffer, folder.data(), (length - 1) * sizeof(WCHAR));
        buffer[length - 1] = 0;
        return SetReplyError(line.c_str());
    }
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    return 0;
}

int CFtpClient::CacheFolderListing(const WCHAR* folder, DWORD size, const BYTE* listing)
{
    if (!folder || !*folder) return 0;
    m_cacheListing.clear();
    // An empty listing is still a valid one: lookups in that folder then answer 0 instead of the
    // -1 that means the cache does not apply.
    if (size && listing) m_cacheListing.assign(listing, listing + size);
    m_cacheFolder = folder;
    m_cacheTick = GetTickCount64();
    return 1;
}

namespace {

// The folder part and the name of a cached path; false when the cache does
// not apply.
bool SplitCachedPath(const std::u16string& cached, ULONGLONG tick, const WCHAR* path, std::u16string& name)
{
    std::u16string p = path;
    if (!p.empty() && p.back() == u'/') p.pop_back();
    const size_t sep = p.find_last_of(u"/\\");
    const std::u16string folder = sep == std::u16string::npos ? std::u16string() : p.substr(0, sep);
    name = sep == std::u16string::npos ? p : p.substr(sep + 1);
    // The sizes are compared first because WcsNICmp sees only folder.size() characters; "/a" would
    // otherwise match a cached "/ab".
    if (folder.size() != cached.size() || WcsNICmp(folder.c_str(), cached.c_str(), folder.size()) != 0) return false;
    // A listing 179999 ms old still counts; at three minutes it no longer does.
    return GetTickCount64() - tick <= 179999;
}

}   // namespace

int CFtpClient::LookupCachedItem(const WCHAR* path, FILETIME* time, ULONGLONG* size, DWORD* attributes, BYTE* flag)
{
    if (!path || !*path) return 0;
    if (m_cacheFolder.empty()) return -1;
    std::u16string name;
    if (!SplitCachedPath(m_cacheFolder, m_cacheTick, path, name)) return -1;
    if (m_cacheListing.empty()) return 0;
    int64_t s = 0;
    const int r = QueryFileListItem(name.c_str(), static_cast<int32_t>(m_cacheListing.size()), m_cacheListing.data(),
                                    time, &s, attributes, flag);
    if (size) *size = static_cast<ULONGLONG>(s);
    return r;
}

int CFtpClient::ForgetCachedItem(const WCHAR* path)
{
    if (!path || !*path) return 0;
    if (m_cacheFolder.empty()) return -1;
    std::u16string name;
    if (!SplitCachedPath(m_cacheFolder, m_cacheTick, path, name)) return -1;
    if (m_cacheListing.empty()) return 0;
    return ResetFileListItem(name.c_str(), static_cast<int32_t>(m_cacheListing.size()), m_cacheListing.data());
}

void CFtpClient::ForgetCachedListing()
{
    m_cacheFolder.clear();
    m_cacheListing.clear();
}

}   // namespace nsFTP
