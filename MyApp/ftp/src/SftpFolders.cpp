// Listing and the file-system operations of the SFTP side: remote paths,
// folder listings, file information, times, sizes and permissions,
// folders, deletion and renaming.
#include "ftp/SyncFileSysSftp.h"

#include <cstdlib>
#include <cstring>

#include "filesys/ListedNames.h"
#include "filesys/StoredFileHeader.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "foundation/ServiceBuild.h"
#include "ftp/FtpTime.h"
#include "platform/errors.h"
#include "platform/reparse.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

constexpr int64_t kUnixEpochTicks = 116444736000000000ll;

FILETIME FileTimeFromUnix(int64_t seconds)
{
    const uint64_t t = static_cast<uint64_t>(seconds * 10000000ll + kUnixEpochTicks);
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Whole seconds since 1970, or false for a time before it.
bool UnixFromFileTime(const FILETIME& time, int64_t* seconds)
{
    const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    if (t < kUnixEpochTicks) return false;
    *seconds = (t - kUnixEpochTicks) / 10000000ll;
    return true;
}

std::u16string ListedName(const FILE_LIST_ITEM* item)
{
    return std::u16string(item->Name()) + std::u16string(item->trailingDots, u'.');
}

void SplitPath(const std::u16string& path, std::u16string& folder, std::u16string& name)
{
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) {
        folder.clear();
        name = path;
        return;
    }
    folder = slash == 0 ? u"/" : path.substr(0, slash);
    name = path.substr(slash + 1);
}

}   // namespace

DWORD CSyncFileSys_SFTP::RefuseName(const WCHAR* path)
{
    return SetErrorText((std::u16string(u"The name cannot be kept on the server as it is: ") + (path ? path : u"")).c_str());
}

DWORD CSyncFileSys_SFTP::RefuseLinkOnTheWay(const WCHAR* path, bool* isLink)
{
    if (isLink) *isLink = false;
    if (!path || !m_hasRoot || m_rootFolder.empty()) return 0;
    std::u16string full = path;
    for (WCHAR& c : full)
        if (c == u'\\') c = u'/';
    std::u16string root = m_rootFolder;
    for (WCHAR& c : root)
        if (c == u'\\') c = u'/';
    while (root.size() > 1 && root.back() == u'/') root.pop_back();
    while (full.size() > 1 && full.back() == u'/') full.pop_back();
    if (full.size() <= root.size() || full.compare(0, root.size(), root) != 0 ||
        (root != u"/" && full[root.size()] != u'/'))
        return 0;   // the root itself, or a path the task does not name
    auto refuse = [&](const std::u16string& at) {
        return SetErrorText((u"A symbolic link on the server is on the way; nothing is written through it: " + at).c_str());
    };
    for (size_t at = full.find(u'/', root.size() + 1); at != std::u16string::npos; at = full.find(u'/', at + 1)) {
        const std::u16string folder = full.substr(0, at);
        if (m_plainFolders.count(folder)) continue;
        const std::u16string remote = ToRemotePath(folder.c_str(), true);
        if (remote.empty()) return RefuseName(folder.c_str());
        const int state = m_client->LinkState(remote);
        if (state == 1) return refuse(folder);
        if (state < 0) return 0;   // missing: nothing below it to follow
        m_plainFolders.insert(folder);
    }
    if (!isLink) return 0;
    const std::u16string remote = ToRemotePath(full.c_str(), false);
    if (remote.empty()) return RefuseName(full.c_str());
    *isLink = m_client->LinkState(remote) == 1;
    return 0;
}

std::u16string CSyncFileSys_SFTP::ToRemotePath(const WCHAR* path, bool keepCase)
{
    std::u16string out = path ? path : u"";
    // Part by part: a folder reads the same in its own path and in its
    // files' paths. A name the coding cannot carry gives an empty path.
    const WCHAR* encoded = RemotePathEncoder_EncodeParts(&m_encoder, out.c_str(), false);
    if (!encoded) return std::u16string();
    out = encoded;
    if (!keepCase && (m_caseConvert == 1 || m_caseConvert == 2)) {
        const size_t cut = out.find_last_of(u"/\\:");
        for (size_t i = cut == std::u16string::npos ? 0 : cut + 1; i < out.size(); ++i) {
            WCHAR& c = out[i];
            if (m_caseConvert == 1 && c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - 32);
            if (m_caseConvert == 2 && c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 32);
        }
    }
    return out;
}

// Listed names hold escapes of their own ('%' among them): a name and a
// listed one are compared in the form the server keeps.
bool CSyncFileSys_SFTP::SameRemoteName(const std::u16string& listed, const std::u16string& name)
{
    if (listed.find(u'%') == std::u16string::npos && name.find(u'%') == std::u16string::npos)
        return WcsICmp(listed.c_str(), name.c_str()) == 0;
    return WcsICmp(ToRemotePath(listed.c_str(), true).c_str(), ToRemotePath(name.c_str(), true).c_str()) == 0;
}

void CSyncFileSys_SFTP::SetEncoderFlags()
{
    // With percent decoding, a '%' of the name itself is escaped too, or a
    // name such as "%41" would come back as "A".
    m_encoder.flags = m_noPercentDecoding ? (RPE_SEPARATORS | RPE_INVALID_CHARS)
                                          : (RPE_SEPARATORS | RPE_INVALID_CHARS | RPE_URL_ESCAPE | RPE_ESCAPE_PERCENT);
}

void CSyncFileSys_SFTP::ServerTimeToUtc(FILETIME* time) const
{
    if (!m_timeZone.enabled) return;
    int32_t minutes = m_timeZone.bias;
    if (m_timeZone.useDaylight && m_timeZone.daylightDate.wMonth) {
        const ULONGLONG t = (static_cast<ULONGLONG>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
        const ULONGLONG d = (static_cast<ULONGLONG>(m_timeZone.toDaylight.dwHighDateTime) << 32) |
                            m_timeZone.toDaylight.dwLowDateTime;
        const ULONGLONG s = (static_cast<ULONGLONG>(m_timeZone.toStandard.dwHighDateTime) << 32) |
                            m_timeZone.toStandard.dwLowDateTime;
        const bool inDaylight = d < s ? (t >= d && t < s) : (t >= d || t < s);
        minutes += inDaylight ? m_timeZone.daylightBias : m_timeZone.standardBias;
    } else {
        minutes += m_timeZone.standardBias;
    }
    if (minutes) AddMinutesToFileTime(minutes, time);
}

// --- listing ---

DWORD CSyncFileSys_SFTP::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                                    DWORD flags)
{
    (void)depth;
    DWORD rc = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rc = ListDirectory(path, list, capacity, 1, reserved, flags);
        if (rc == 0 || rc == ERROR_PATH_NOT_FOUND) break;
        std::free(list);
        list = nullptr;
        capacity = 0;
        if (m_closing) break;
    }
    return rc;
}

DWORD CSyncFileSys_SFTP::ListDirectory(const WCHAR* path, BYTE*& list, int32_t& capacity, int convertTimes,
                                       int reserved, DWORD flags)
{
    (void)reserved;
    m_closing = false;
    list = nullptr;
    capacity = 0;
    if (const DWORD rc = Reconnect()) return rc;
    std::u16string folder = path ? path : u"";
    const size_t star = folder.find(u"/*.*");
    if (star != std::u16string::npos) folder = star == 0 ? u"/" : folder.substr(0, star);
    RemoteNameDecoder decoder;
    RemoteNameDecoder_Init(&decoder, 65001, m_noPercentDecoding ? RPE_INVALID_CHARS : RPE_INVALID_CHARS | RPE_URL_ESCAPE);
    SetEncoderFlags();
    const std::u16string remote = ToRemotePath(folder.c_str(), true);
    if (remote.empty() && !folder.empty()) {
        RemoteNameDecoder_Free(&decoder);
        return RefuseName(folder.c_str());
    }
    NotifyLog(2, (u"GetFileList: " + remote).c_str());

    std::vector<SftpKitEntry> entries;
    if (!m_client->ListDir(remote, entries)) {
        DWORD code = CaptureKitError(m_client->LastErrorText());
        RemoteNameDecoder_Free(&decoder);
        if (code == ERROR_FILE_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
        if (code != ERROR_ACCESS_DENIED) return code;
        // A root deep below folders the account may not list: the way down
        // is shown as one folder per level.
        auto parts = [](const std::u16string& p, size_t most) {
            std::vector<std::u16string> out;
            size_t i = 0;
            while (i < p.size() && out.size() < most) {
                size_t j = p.find(u'/', i);
                if (j == std::u16string::npos) j = p.size();
                if (j > i) out.push_back(p.substr(i, j - i));
                i = j + 1;
            }
            return out;
        };
        auto slashes = [](const std::u16string& p) {
            size_t n = 0;
            for (size_t i = 0; i + 1 < p.size(); ++i) n += p[i] == u'/';
            return n;
        };
        const size_t h = slashes(remote), l = slashes(m_rootFolder);
        if (h < 4 && h < l) {
            const auto mine = parts(remote, 4), root = parts(m_rootFolder, 5);
            bool same = root.size() > mine.size();
            for (size_t i = 0; same && i < mine.size(); ++i) same = mine[i] == root[i];
            if (same) {
                int32_t used = 0;
                std::u16string next = root[mine.size()];
                SYSTEMTIME st;
                GetSystemTime(&st);
                FILETIME now{};
                SystemTimeToFileTime(&st, &now);
                if (!AddFileListItem(list, capacity, used, next.data(), FILE_ATTRIBUTE_DIRECTORY, 0, now.dwLowDateTime,
                                     now.dwHighDateTime, 3))
                    return E_OUTOFMEMORY;
                return 0;
            }
        }
        return code;
    }
    NotifyLog(3, WcsFormat(u"GetFileList: %s. Items=%d", remote.c_str(), static_cast<int>(entries.size())).c_str());
    BYTE* folders = nullptr;
    BYTE* files = nullptr;
    int32_t folderCap = 0, fileCap = 0, folderUsed = 0, fileUsed = 0;
    DWORD rc = 0;
    const std::u16string prefix = remote.empty() || remote.back() == u'/' ? remote : remote + u'/';
    for (const SftpKitEntry& e : entries) {
        if (e.name == u"." || e.name == u"..") continue;
        // A NUL would cut the name short in the decoder: refused whole.
        if (e.name.find(u'\0') != std::u16string::npos) {
            ReportRefusedName(this, e.name, remote, ListedNameRefusal(e.name));
            continue;
        }
        const WCHAR* decodedText = RemoteNameDecoder_DecodeW(&decoder, e.name.c_str());
        if (!decodedText) {
            ReportRefusedName(this, e.name, remote, RemoteNameDecoder_Refusal(&decoder, e.name.c_str()));
            continue;
        }
        // A name that would be written back under another one ("%41" read
        // as "A" while percent decoding is on) is left out, never removed.
        if (ToRemotePath(decodedText, true) != e.name) {
            ReportRefusedName(this, e.name, remote, kNameNotKeptAsItIs);
            continue;
        }
        std::u16string name = decodedText;
        bool isFolder = e.isFolder;
        if (e.isLink) {
            if (name.size() > 520) continue;
            isFolder = m_client->IsFolder(prefix + e.name);
        }
        if (isFolder) {
            if (name == u"." || name == u"..") continue;
            if (!name.empty() && (name[0] == u'\\' || name[0] == u'/')) name.erase(0, 1);
            if (!TakeListedName(this, name, remote)) continue;
            FILE_LIST_ITEM* item =
                AddFileListItem(folders, folderCap, folderUsed, name.data(), FILE_ATTRIBUTE_DIRECTORY, 0, 0, 0, 3);
            if (!item && !folders) {
                rc = E_OUTOFMEMORY;
                break;
            }
            // A link to a folder is marked as one: a run that writes this
            // side replaces or removes it as a link, never walks into it.
            if (item && e.isLink) {
                item->tag = IO_REPARSE_TAG_SYMLINK;
                item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            }
            continue;
        }
        if (flags & 1) continue;
        if (!TakeListedName(this, name, remote)) continue;
        FILETIME t = FileTimeFromUnix(e.modified);
        if (convertTimes) ServerTimeToUtc(&t);
        // SFTP v3 has no DOS bits: read-only is a missing owner write bit,
        // hidden a leading dot.
        DWORD attributes = FILE_ATTRIBUTE_NORMAL;
        if (!(e.permissions & 0200)) attributes |= FILE_ATTRIBUTE_READONLY;
        if (name[0] == u'.') attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (!AddFileListItem(files, fileCap, fileUsed, name.data(), attributes, static_cast<int64_t>(e.size),
                             t.dwLowDateTime, t.dwHighDateTime, 3) &&
            !files) {
            rc = E_OUTOFMEMORY;
            break;
        }
    }
    RemoteNameDecoder_Free(&decoder);
    if (rc == 0 && !folders) {
        int32_t used = 0;
        // An empty list is a count of 0.
        folders = static_cast<BYTE*>(std::calloc(1, 2048));
        folderCap = folders ? 2048 : 0;
        (void)used;
        if (!folders) rc = E_OUTOFMEMORY;
    }
    if (rc == 0 && files && !(flags & 1) && !MergeFileLists(folders, folderCap, files, fileCap, 0)) rc = E_OUTOFMEMORY;
    std::free(files);
    if (rc != 0) {
        std::free(folders);
        return rc;
    }
    list = folders;
    capacity = folderCap;
    return 0;
}

int CSyncFileSys_SFTP::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                     BYTE* precision)
{
    if (modified) *modified = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    if (!path || !*path) return 0;
    const std::u16string p = path;
    if (p == u"\\" || p == u"/") {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (modified) QueryFileTime(path, modified, nullptr);
        return 2;
    }
    std::u16string folder, name;
    SplitPath(p, folder, name);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD rc = ListFolder(folder.empty() ? u"." : folder.c_str(), list, capacity, 0, 0, 0);
    if (rc == ERROR_PATH_NOT_FOUND) return 0;
    if (rc != 0) return -1;
    if (folder.empty() && name.empty()) {
        std::free(list);
        return 2;
    }
    int result = 0;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        if (!SameRemoteName(ListedName(item), name)) continue;
        if (modified) *modified = FILETIME{item->timeLow, item->timeHigh};
        if (size) *size = static_cast<ULONGLONG>(item->size);
        if (attributes) *attributes = item->attributes;
        if (precision) *precision = item->timeFlags;
        result = item->folder ? 2 : 1;
        break;
    }
    std::free(list);
    return result;
}

int CSyncFileSys_SFTP::FindListedFile(const WCHAR* path, FILETIME* time, BYTE* flag)
{
    std::u16string folder, name;
    SplitPath(path ? path : u"", folder, name);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (ListDirectory(folder.empty() ? u"." : folder.c_str(), list, capacity, 0, 0, 0) != 0) return 0;
    int found = 0;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        if (item->folder || !SameRemoteName(ListedName(item), name)) continue;
        if (time) *time = FILETIME{item->timeLow, item->timeHigh};
        if (flag) *flag = item->timeFlags;
        found = 1;
        break;
    }
    std::free(list);
    return found;
}

// --- times, sizes, permissions ---

int CSyncFileSys_SFTP::GetRemoteTime(const WCHAR* path, FILETIME* time, int applyBias)
{
    int64_t seconds = 0;
    if (ToRemotePath(path, false).empty()) return RefuseName(path), 0;
    if (!m_client->GetFileLastModified(ToRemotePath(path, false), &seconds)) {
        CaptureKitError(m_client->LastErrorText());
        return 0;
    }
    *time = FileTimeFromUnix(seconds);
    if (applyBias && m_getTimeBias) AddMinutesToFileTime(m_getTimeBias, time);
    return 1;
}

bool CSyncFileSys_SFTP::ServerSeconds(FILETIME time, int applyBias, int64_t* seconds)
{
    if (applyBias && m_setTimeBias) SubtractMinutesFromFileTime(m_setTimeBias, &time);
    // SFTP v3 keeps unsigned 32-bit seconds.
    if (UnixFromFileTime(time, seconds) && *seconds >= 0 && *seconds <= 0xFFFFFFFFll) return true;
    SetErrorText(u"The time cannot be stored on the server.");
    return false;
}

int CSyncFileSys_SFTP::SetRemoteTime(const WCHAR* path, const FILETIME* time, int applyBias)
{
    if (!path || !*path || !time) return 0;
    int64_t seconds = 0;
    if (!ServerSeconds(*time, applyBias, &seconds)) return 0;
    if (ToRemotePath(path, false).empty()) return RefuseName(path), 0;
    // The server would set the time of what a link leads to.
    bool link = false;
    if (RefuseLinkOnTheWay(path, &link) != 0 || link) return 0;
    if (!m_client->SetLastModifiedTime(ToRemotePath(path, false), seconds)) {
        CaptureKitError(m_client->LastErrorText());
        return 0;
    }
    return 1;
}

int CSyncFileSys_SFTP::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    FILETIME t{};
    if (!GetRemoteTime(path, &t, 1)) return 0;
    if (modified) *modified = t;
    if (precision) *precision = 3;
    return 1;
}

int CSyncFileSys_SFTP::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return SetRemoteTime(path, modified, 1);
}

int CSyncFileSys_SFTP::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    // A size the server cannot tell (a missing file) is no size: callers
    // take 1 as found.
    const std::u16string remote = ToRemotePath(path, false);
    if (remote.empty()) return 0;
    const int64_t s = m_client->GetFileSize64(remote);
    if (s < 0) return 0;
    if (size) *size = static_cast<ULONGLONG>(s);
    return 1;
}

int CSyncFileSys_SFTP::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    CBuf buffer;
    // An empty file has no header and tells nothing either.
    if (ReadFileData(path, &buffer, 256, 1) != 0 || buffer.Size() == 0) return 0;
    uint64_t logical = 0;
    const int kind = ParseStoredFileHeader(buffer.Data(), static_cast<DWORD>(buffer.Size()), &logical, nullptr, nullptr);
    if (kind == 1 || kind == 2) {
        if (size) *size = logical;
        return kind;
    }
    QueryFileSize(path, size);
    return 0;
}

int CSyncFileSys_SFTP::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    bool link = false;
    if (RefuseLinkOnTheWay(path, &link) != 0 || link) return 0;
    const int64_t m = m_client->GetFilePermissions(path ? path : u"");
    if (m < 0) return 0;
    // Only the owner's write bit follows read-only: clearing it never
    // opens the file to group and others.
    uint32_t mode = static_cast<uint32_t>(m);
    if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222u;
    else mode |= 0200u;
    if (mode == static_cast<uint32_t>(m)) return 1;
    if (m_client->SetPermissions(path, mode)) return 1;
    CaptureKitError(m_client->LastErrorText());
    return 0;
}

DWORD CSyncFileSys_SFTP::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    std::u16string current;
    if (!m_client->RealPath(u".", current)) return CaptureKitError(m_client->LastErrorText());
    SafeCopyCheckedW(buffer, static_cast<int>(length), current.c_str());
    return 0;
}

const WCHAR* CSyncFileSys_SFTP::FindNamePart(const WCHAR* path) { return GetFileNamePartChecked(path); }
const WCHAR* CSyncFileSys_SFTP::FindLastSeparator(const WCHAR* path) { return FindLastSlash(path); }

// --- folders ---

uint32_t CSyncFileSys_SFTP::ModeFromAttributeWord() const
{
    const WORD w = m_attributeWord;
    return ((w >> 8) & 0xF) * 64u + ((w >> 4) & 0xF) * 8u + (w & 0xF);
}

DWORD CSyncFileSys_SFTP::MakeFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    if (const DWORD rc = Reconnect()) return rc;
    std::u16string remote = ToRemotePath(path, true);
    if (remote.empty()) return RefuseName(path);
    if (!remote.empty() && (remote.back() == u'/' || remote.back() == u'\\')) remote.pop_back();
    if (const DWORD refused = RefuseLinkOnTheWay(path)) return refused;
    NotifyLog(2, (u"CreateDir: " + remote).c_str());
    if (m_client->IsFolder(remote)) return 0;
    if (m_client->CreateDir(remote)) {
        if (m_modifyAttribute && m_attributeFolders.Match(remote.c_str(), static_cast<int>(remote.size())))
            m_client->SetPermissions(remote, ModeFromAttributeWord());
        return 0;
    }
    const DWORD code = CaptureKitError(m_client->LastErrorText());
    if (code != ERROR_PATH_NOT_FOUND) return code;
    const size_t cut = remote.find_last_of(u"/:\\");
    if (cut == std::u16string::npos || cut == 0) return E_FAIL;
    const std::u16string parent = remote.substr(0, cut);
    const DWORD made = MakeFolder(parent.c_str());
    if (made != 0) return made;
    if (m_client->CreateDir(remote)) return 0;
    return CaptureKitError(m_client->LastErrorText());
}

DWORD CSyncFileSys_SFTP::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    std::u16string remote = ToRemotePath(path, true);
    if (remote.empty()) return RefuseName(path);
    if (!remote.empty() && (remote.back() == u'/' || remote.back() == u'\\')) remote.pop_back();
    if (const DWORD refused = RefuseLinkOnTheWay(path)) return refused;
    m_plainFolders.clear();
    if (m_client->RemoveDir(remote)) return 0;
    return CaptureKitError(m_client->LastErrorText());
}

DWORD CSyncFileSys_SFTP::MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify)
{
    (void)reserved, (void)notify;
    std::u16string copy = path ? path : u"";
    if (copy.size() > 519) copy.resize(519);
    for (auto& c : copy)
        if (c == u'\\') c = u'/';
    if (namesFile) {
        const size_t slash = copy.rfind(u'/');
        copy = slash == std::u16string::npos ? std::u16string() : copy.substr(0, slash + 1);
    }
    DWORD r = MakeFolder(copy.c_str());
    if (r != 0 && r != ERROR_ALREADY_EXISTS) {
        // Level by level from the top, while each level is there or made.
        for (size_t i = 1; i < copy.size(); ++i) {
            if (copy[i] != u'/') continue;
            const DWORD last = MakeFolder(copy.substr(0, i).c_str());
            if (i + 1 == copy.size()) return last == ERROR_ALREADY_EXISTS ? 0 : last;
            if (last != 0 && last != ERROR_ACCESS_DENIED && last != ERROR_ALREADY_EXISTS) break;
        }
        r = MakeFolder(copy.c_str());
    }
    return r == ERROR_ALREADY_EXISTS ? 0 : r;
}

// --- deletion and renaming ---

DWORD CSyncFileSys_SFTP::RemoveFile(const WCHAR* path, int reserved1, int reserved2)
{
    (void)reserved1, (void)reserved2;
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    if (const DWORD rc = Reconnect()) return rc;
    const std::u16string remote = ToRemotePath(path, false);
    if (remote.empty()) return RefuseName(path);
    // The entry itself goes (a link as a link), never one behind a link.
    if (const DWORD refused = RefuseLinkOnTheWay(path)) return refused;
    // The service shows nobody these lines.
    if (!IsServiceBuild()) NotifyLog(2, (u"Delete: " + remote).c_str());
    if (m_client->RemoveFile(remote)) return 0;
    return CaptureKitError(m_client->LastErrorText());
}

DWORD CSyncFileSys_SFTP::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return static_cast<DWORD>(E_INVALIDARG);
    if (const DWORD rc = Reconnect()) return rc;
    const std::u16string from = ToRemotePath(oldPath, false), to = ToRemotePath(newPath, false);
    if (from.empty() || to.empty()) return RefuseName(from.empty() ? oldPath : newPath);
    if (const DWORD refused = RefuseLinkOnTheWay(oldPath)) return refused;
    if (const DWORD refused = RefuseLinkOnTheWay(newPath)) return refused;
    m_plainFolders.clear();
    if (!IsServiceBuild()) NotifyLog(2, (u"RenameFile: " + from + u" to " + to).c_str());
    if (m_client->RenameFileOrDir(from, to)) return 0;
    const std::u16string refused = m_client->LastErrorText();
    // SFTP v3 servers refuse to rename onto an existing file, and the
    // engine renames a finished copy over its target: the old file steps
    // aside first and is removed only once the new one has its name.
    // A link there is stepped aside as a link (what it leads to may not
    // even be reachable).
    if (m_client->GetFileSize64(from) >= 0 && (m_client->LinkState(to) == 1 || m_client->GetFileSize64(to) >= 0)) {
        const std::u16string aside = to + u".~tvx-old";
        if (m_client->RenameFileOrDir(to, aside)) {
            if (m_client->RenameFileOrDir(from, to)) {
                m_client->RemoveFile(aside);
                return 0;
            }
            m_client->RenameFileOrDir(aside, to);
        }
    }
    return CaptureKitError(refused);
}

}   // namespace nsFTP
