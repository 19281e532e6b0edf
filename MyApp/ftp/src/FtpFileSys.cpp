// The FTP side's file-system operations that read folders and change the
// remote tree: listings (MLSD or LIST through the listing reader), file
// information from the parent folder's listing, sizes, folders, deletion,
// renaming, the server form of paths and the retry rule.
#include <cstdlib>
#include <cstring>

#include "foundation/FileList.h"
#include "ftp/FtpClient.h"
#include "filesys/ListedNames.h"
#include "ftp/TransferMem.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

// The packed list's flag byte: time of day, full date, inexact (LIST).
uint8_t FlagByte(const tagFTP_LIST_ENTRY& e, bool list)
{
    // An item with time and date gives 3 from MLSD and 11 from LIST. ListFolderOnce writes the
    // same two values by hand for the home folder it adds, so both places must change together.
    return static_cast<uint8_t>((e.hasTime ? 1 : 0) | (e.hasDate ? 2 : 0) | (list ? 8 : 0));
}

BYTE* EmptyList(int32_t& capacity)
{
    // The block is zeroed, so it reads as a list without items, and callers append from offset 4.
    // The caller owns it and releases it with std::free; on failure the pointer is null and the
    // capacity 0.
    BYTE* list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    capacity = list ? kFileListBlockSize : 0;
    return list;
}

}   // namespace

// The callers hand this result straight back as their own. QueryFileInfo is the exception: it only
// reports the name and answers 0.
DWORD CFtpClient::RefuseName(const WCHAR* path)
{
    return ReportFtpError((std::u16string(u"The name cannot be kept on the server as it is: ") + (path ? path : u"")).c_str(), 1);
}

bool CFtpClient::IsCarried(const WCHAR* path)
{
    // A null or empty path passes here, so a caller has to test for it separately; what that then
    // means differs, an error in RemoveFile and a success in RemoveFolder.
    if (!path || !*path) return true;
    std::u16string p = path;
    // A listing's "*.*" is no name.
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, u"*.*") == 0) p.resize(p.size() - 3);
    return p.empty() || !ToServerPath(p.c_str(), 1).empty();
}

// Folder operations pass keepCase 1 and file operations mostly 0, so the case rule touches only
// the last part of a file's path: with m_caseConvert 1, "/pub/Read.txt" becomes "/pub/READ.TXT",
// with 2 "/pub/read.txt".
std::u16string CFtpClient::ToServerPath(const WCHAR* path, int keepCase)
{
    std::u16string result = path ? path : u"";
    // Part by part: a folder reads the same in its own path and in its
    // files' paths. A name the coding cannot carry gives an empty path.
    const WCHAR* encoded = RemotePathEncoder_EncodeParts(&m_pathEncoder, result.c_str(), m_serverKind == 13);
    if (!encoded) return std::u16string();
    result = encoded;
    if (keepCase || m_caseConvert == 0) return result;
    const size_t sep = result.find_last_of(u"/\\");
    for (size_t i = sep == std::u16string::npos ? 0 : sep + 1; i < result.size(); ++i) {
        WCHAR& c = result[i];
        // Just the ASCII letters are converted; other characters keep their case.
        if (m_caseConvert == 1 && c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
        else if (m_caseConvert == 2 && c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    }
    return result;
}

// Decides whether the caller's loop may try again, returning 1 for yes. The caller keeps counter
// and delay between calls. While the connection holds, each failure costs one, so a maximum of 3
// allows three repeats and the fourth call answers 0.
int CFtpClient::RetryAfterFailure(int& counter, DWORD& delay, int maximum)
{
    if (m_closing.load()) return 0;
    ++counter;
    while (counter <= maximum) {
        if (IsConnected()) {
            Sleep(m_retryPauseMs);
            return 1;
        }
        // Without a connection the waits double: an eighth of m_commandTimeout, then a quarter,
        // then a half.
        delay = delay ? delay * 2 : m_commandTimeout / 8;
        Sleep(delay);
        // Asked again after the wait, since a close requested during the sleep must not be
        // followed by a new connection.
        if (m_closing.load()) return 0;
        Reconnect();
        if (IsConnected()) {
            // A successful reconnect gives the caller its full number of tries again, with the
            // shortest wait first.
            counter = 0;
            delay = 0;
            return 1;
        }
        // A failed reconnect costs two on top of the one counted on entry. With a maximum of 3 the
        // counter goes 1, 3, 5, which makes two reconnects; with 5 it makes three.
        counter += 2;
    }
    return 0;
}

// Brings the raw listing text into data. MLSD is given the whole path, while LIST is sent from the
// parent folder with the last part alone. Only a path that begins with "/" is encoded; others go
// out as they stand.
DWORD CFtpClient::FetchListing(const WCHAR* path, ITransferData* data)
{
    if (!path) return static_cast<DWORD>(E_INVALIDARG);
    std::u16string p = path;
    if (p == u"/*.*") p = u"/";
    else if (p.size() > 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 4);
    if (!p.empty() && p[0] == u'/') p = ToServerPath(p.c_str(), 1);
    const bool mlsd = m_detection.bMLSD != 0;
    const WCHAR* name = p.c_str();
    if (!mlsd) {
        if (!EnterParentFolder(p.c_str(), 1, 0, &name)) {
            const DWORD last = GetLastErrorCode();
            // A parent that is not found does not end the call: LIST is still sent, and the
            // server's answer to it decides. Other errors return here, with E_FAIL when no code
            // was recorded.
            if (last != ERROR_PATH_NOT_FOUND) return last ? last : static_cast<DWORD>(E_FAIL);
        }
    }
    const std::u16string target = name ? name : u"";
    int counter = 0;
    DWORD delay = 0;
    for (;;) {
        const DWORD r = Transfer(mlsd ? FTP_KIND_MLSD : FTP_KIND_LIST, target.c_str(), 0, 3, data, 0, 1, 0, 0, nullptr);
        // A refusal is the server's final word and is not repeated; other failures go through the
        // retry rule.
        if (r == 0 || m_bRefused || !RetryAfterFailure(counter, delay, 5)) return r;
    }
}

// Replaces a general refusal with ERROR_FILE_NOT_FOUND, but only when the parent's listing proves
// that the name is not there. If that listing fails, QueryFileInfo gives -1 and the first error
// stands.
DWORD CFtpClient::MissingFileOr(const WCHAR* path, DWORD error)
{
    if (error == 0 || error == ERROR_FILE_NOT_FOUND || m_closing.load() || !IsConnected()) return error;
    // Without this QueryFileInfo could answer from a listing read before the file went away.
    ForgetCachedListing();
    if (QueryFileInfo(path, nullptr, nullptr, nullptr, nullptr) != 0) return error;
    SetLastErrorCode(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
}

// Finds out by trying to enter the folder, so the session's current folder may have changed
// afterwards. Only ERROR_PATH_NOT_FOUND counts as missing; a lost connection or a denied access
// answers false, and the caller keeps its own error.
bool CFtpClient::FolderIsMissing(const std::u16string& path)
{
    std::u16string p = path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 4);
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    if (p.empty()) return false;
    if (p[0] == u'/') p = ToServerPath(p.c_str(), 1);
    return ChangeFolder(p.c_str()) == ERROR_PATH_NOT_FOUND;
}

// Turns one folder's listing into a packed list that the caller frees with std::free. Callers hand
// in list as null, because a refused name returns before it is set and ListFolder may then free
// what it holds.
DWORD CFtpClient::ListFolderOnce(const WCHAR* path, BYTE*& list, int32_t& size, int applyBias, DWORD flags)
{
    if (!IsCarried(path)) return RefuseName(path);
    // Clears an earlier close request; otherwise RetryAfterFailure would give up at the first
    // failure.
    m_closing = false;
    list = nullptr;
    size = 0;
    CTransferMem data;
    data.SetExpectedSize(-1, 1);
    const DWORD r = FetchListing(path, &data);
    const std::u16string p = path ? path : u"";
    const bool root = p == u"/" || p == u"/*.*";
    if (r) {
        // MLSD of a missing folder is refused (550): tell it from other refusals.
        if (m_bRefused && !root && FolderIsMissing(p)) {
            SetLastErrorCode(ERROR_PATH_NOT_FOUND);
            return ERROR_PATH_NOT_FOUND;
        }
        return r;
    }
    const uint32_t received = data.Bytes().Size();
    if (m_serverKind == 9 && root && received == 0)
        NotifyLog(4, u"Warning: May be the folder has not been mounted correctly in the War FTP Daemon server.");
    if (received == 0) {
        if (root) {
            // An empty root is doubted unless the session is known to stand in "/". If the server
            // then names another current folder, the list gets that folder as its one item:
            // "/home/user" becomes "home/user/".
            if (m_currentFolder.empty() || m_currentFolder != u"/") {
                WCHAR folder[520] = {};
                if (QueryCurrentFolder(folder, 520) == 0 && WcsCmp(folder, u"/") != 0) {
                    // The user's home lies below "/": that is what "/" holds.
                    BYTE* one = EmptyList(size);
                    if (!one) return static_cast<DWORD>(E_OUTOFMEMORY);
                    int32_t used = 4;
                    const WCHAR* decoded = RemoteNameDecoder_DecodeW(&m_nameDecoder, folder + (folder[0] == u'/' ? 1 : 0));
                    std::u16string name = std::u16string(decoded ? decoded : folder + 1) + u"/";
                    // The server gave no time for this folder, so it gets the present one, with
                    // the flag that a listed item would carry.
                    FILETIME now{};
                    GetSystemTimeAsFileTime(&now);
                    AddFileListItem(one, size, used, name.data(), FILE_ATTRIBUTE_DIRECTORY, 0, now.dwLowDateTime,
                                    now.dwHighDateTime, m_detection.bMLSD ? 3 : 11);
                    list = one;
                    return 0;
                }
            }
        }
        // Some servers (vsftpd) list a missing folder as an empty one; an
        // empty listing of a missing folder would read as "all removed".
        if (!root && !m_detection.bMLSD && FolderIsMissing(p)) return ERROR_PATH_NOT_FOUND;
        NotifyLog(3, u"No list data.");
        // A folder that exists but is empty succeeds with an empty list, not with a null one.
        list = EmptyList(size);
        return list ? 0 : static_cast<DWORD>(E_OUTOFMEMORY);
    }
    CFtpListResult parser(m_codePage == 65001 || m_bUtf8On ? 65001 : m_codePage);
    tagFTP_LIST_ENTRY entry;
    const bool mlsd = m_detection.bMLSD != 0;
    int32_t folderCapacity = 0, fileCapacity = 0, folderUsed = 4, fileUsed = 4;
    // Folders and files are gathered apart, whatever order the server sends them in, and joined
    // after the last line.
    BYTE* folders = EmptyList(folderCapacity);
    BYTE* files = EmptyList(fileCapacity);
    if (!folders || !files) {
        std::free(folders);
        std::free(files);
        return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    const char* bytes = reinterpret_cast<const char*>(data.Bytes().Data());
    std::string line;
    bool failed = false;
    // Either line end closes a line, so CR LF yields an empty line in between, which is skipped. A
    // last line without a line end is still read, because the scan stops at received.
    for (uint32_t at = 0; at < received && !failed;) {
        uint32_t end = at;
        while (end < received && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        line.assign(bytes + at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // A NUL in a line is part of a name: the line is parsed with it
        // kept visible, and the name is refused rather than cut short.
        const bool heldNul = line.find('\0') != std::string::npos;
        if (heldNul) {
            for (char& c : line)
                if (c == 0) c = '\x01';
        }
        const int ok = mlsd ? parser.ParseMlsdLine(line.c_str(), entry)
                            : parser.ParseLine(line.c_str(), static_cast<int>(line.size()), entry);
        if (!ok) continue;
        WIN32_FIND_DATAW item;
        if (!ListEntryToFileItem(entry, &item)) continue;
        std::u16string name = item.cFileName;
        if (heldNul) {
            // The mark turns back into NUL so that localName finds it and refuses the name before
            // decoding.
            for (WCHAR& c : name)
                if (c == 1) c = 0;
        }
        // Names holding the listing pattern are left out without a report, unlike those that
        // localName refuses.
        if (name.find(u"*.*") != std::u16string::npos) continue;
        FILETIME time = item.ftLastWriteTime;
        // ListFolder asks for UTC; FindInParentListing passes 0 and gets the times as the server
        // wrote them.
        if (applyBias) ServerTimeToUtc(&time);
        const uint8_t flag = FlagByte(entry, !mlsd);
        // The name the item gets here; false when it is refused (and said
        // so). The raw name is checked first: the decoder stops at a NUL.
        const auto localName = [&](std::u16string& local) {
            // A reason found in the raw name ends the matter at once only for a NUL. For other
            // names it is kept as the text to report if decoding fails; if decoding works,
            // TakeListedName judges the decoded name.
            const WCHAR* why = ListedNameRefusal(name);
            if (why && name.find(u'\0') != std::u16string::npos) {
                ReportRefusedName(this, name, p, why);
                return false;
            }
            const WCHAR* decoded = RemoteNameDecoder_DecodeW(&m_nameDecoder, name.c_str());
            if (!decoded) {
                ReportRefusedName(this, name, p, why ? why : RemoteNameDecoder_Refusal(&m_nameDecoder, name.c_str()));
                return false;
            }
            local = decoded;
            if (entry.isFolder && !local.empty() && (local[0] == u'/' || local[0] == u'\\')) local.erase(0, 1);
            if (!TakeListedName(this, local, p)) return false;
            // Nor one that would be written back under another name ("%41"
            // read as "A" while percent decoding is on).
            if (ToServerPath(local.c_str(), 1) != name) {
                // The comparison above leaves case conversion out (keepCase 1), or a listed name
                // in mixed case would be refused whenever m_caseConvert is on.
                ReportRefusedName(this, name, p, kNameNotKeptAsItIs);
                return false;
            }
            return true;
        };
        std::u16string local;
        if (entry.isFolder) {
            // Tested before localName, so the usual folder entries "." and ".." vanish without a
            // refusal being reported.
            if (name == u"." || name == u"..") continue;
            if (!localName(local)) continue;
            // Folder names carry a closing "/" in the packed list. Bit 0x10 is
            // FILE_ATTRIBUTE_DIRECTORY and is set even if the entry's attributes lack it; files
            // get 0x80, FILE_ATTRIBUTE_NORMAL.
            local += u'/';
            if (!AddFileListItem(folders, folderCapacity, folderUsed, local.data(), item.dwFileAttributes | 0x10, 0,
                                 time.dwLowDateTime, time.dwHighDateTime, flag))
                failed = true;
        } else {
            // Bit 1 of flags asks for folders only.
            if (flags & 1) continue;
            // A file may not be named "." or "..", or hold a separator: the
            // name would lead out of the folder where it is stored.
            if (!localName(local)) continue;
            const int64_t fileSize = (static_cast<int64_t>(item.nFileSizeHigh) << 32) | item.nFileSizeLow;
            if (!AddFileListItem(files, fileCapacity, fileUsed, local.data(), item.dwFileAttributes | 0x80, fileSize,
                                 time.dwLowDateTime, time.dwHighDateTime, flag))
                failed = true;
        }
    }
    // The files are merged into folders, which becomes the result. If memory ran out at any item,
    // both lists are dropped: a short list would read as if the rest had been removed.
    if (!failed && FileListCount(files) > 0 && !MergeFileLists(folders, folderCapacity, files, fileCapacity, 0)) failed = true;
    std::free(files);
    if (failed) {
        std::free(folders);
        return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    list = folders;
    size = folderCapacity;
    return 0;
}

DWORD CFtpClient::ListFolder(const WCHAR* path, BYTE*& list, int32_t& size, int, int, DWORD flags)
{
    const DWORD r = ListFolderOnce(path, list, size, 1, flags);
    if (r != 0 && r != ERROR_PATH_NOT_FOUND && r != ERROR_ACCESS_DENIED) {
        std::free(list);
        list = nullptr;
        size = 0;
    }
    return r;
}

// Gives 0 when the item is not there, -1 when the listing could not be read, and otherwise the
// kind of item: 2 for the root folder, and FetchFile takes 1 as a file whose size counts.
int CFtpClient::QueryFileInfo(const WCHAR* path, FILETIME* time, ULONGLONG* size, DWORD* attributes, BYTE* quality)
{
    // The results are cleared first, so the early returns below leave zeros and no old values.
    if (time) *time = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (quality) *quality = 0;
    if (!path || !*path) return 0;
    if (!IsCarried(path)) {
        RefuseName(path);
        return 0;
    }
    std::u16string p = path;
    // The root has no parent whose listing could describe it, so it is answered without one.
    if (p == u"/" || p == u"\\") {
        if (time) QueryFileTime(path, time, nullptr);
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (quality) *quality = 3;
        return 2;
    }
    if (p.size() > 1 && p.back() == u'/') p.pop_back();
    // "/a/b.txt" splits into "/a" and "b.txt"; both "/b.txt" and a bare "b.txt" are looked up in
    // "/".
    const size_t sep = p.find_last_of(u'/');
    const std::u16string folder = sep == std::u16string::npos || sep == 0 ? u"/" : p.substr(0, sep);
    // The name as the listing shows it: sent to the server and decoded back
    // ("%41" and "name." take their listed forms).
    std::u16string name = sep == std::u16string::npos ? p : p.substr(sep + 1);
    if (const WCHAR* listed = RemoteNameDecoder_DecodeW(&m_nameDecoder, ToServerPath(name.c_str(), 0).c_str())) name = listed;
    // The packed list keeps names without their trailing dots.
    while (name.size() > 1 && name.back() == u'.') name.pop_back();
    // A negative answer means that the cache cannot tell. A 0 is a real answer, the item is not
    // there, and saves the listing.
    const int cached = LookupCachedItem((folder + u"/" + name).c_str(), time, size, attributes, quality);
    if (cached >= 0) return cached;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD r = ListFolder(folder.c_str(), list, capacity, 0, 0, 0);
    int result;
    // A missing parent proves the item missing. Any other failure proves nothing and must stay
    // apart as -1, since MissingFileOr relies on the difference.
    if (r == ERROR_PATH_NOT_FOUND) {
        result = 0;
    } else if (r == 0) {
        // Later questions about the same folder can then be answered by LookupCachedItem. The list
        // stays this function's own: it is searched next and freed at the end.
        CacheFolderListing(folder.c_str(), static_cast<DWORD>(capacity), list);
        int64_t s = 0;
        result = QueryFileListItem(name.c_str(), capacity, list, time, &s, attributes, quality);
        if (size) *size = static_cast<ULONGLONG>(s);
    } else {
        result = -1;
    }
    std::free(list);
    return result;
}

// Returns 1 with the size, or 0 without touching *size, so callers preset it or look at the
// result.
int CFtpClient::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    if (!IsCarried(path)) return 0;
    if (!path || !*path) return 0;
    const std::u16string p = ToServerPath(path, 0);
    const WCHAR* name = p.c_str();
    EnterParentFolder(p.c_str(), 0, 0, &name);
    // A server counts SIZE in the current transfer type, so binary is set first, and m_typeSent
    // records that type.
    m_typeSent = 1;
    SimpleCommand(u"TYPE I", nullptr);
    tagFTP_REPLY reply;
    if (ExecuteCommand((u"SIZE " + std::u16string(name)).c_str(), reply)) return 0;
    if (reply.code[0] != u'2' || reply.line.size() < 5) {
        SetReplyError(reply.line.c_str());
        return 0;
    }
    // The number starts behind the code and its blank: "213 1048576" gives 1048576, and reading
    // stops at the first character that is no digit.
    ULONGLONG n = 0;
    for (size_t i = 4; i < reply.line.size() && reply.line[i] >= u'0' && reply.line[i] <= u'9'; ++i)
        n = n * 10 + (reply.line[i] - u'0');
    if (size) *size = n;
    SetReplyError(nullptr);
    return 1;
}

DWORD CFtpClient::MakeFolder(const WCHAR* path)
{
    if (!IsCarried(path)) return RefuseName(path);
    // Forgotten before the command is sent, so no old listing survives even if the reply is lost.
    ForgetCachedListing();
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    const std::u16string p = ToServerPath(path, 1);
    const WCHAR* part = p.c_str();
    EnterParentFolder(p.c_str(), 1, 1, &part);
    std::u16string name = part ? part : u"";
    if (!name.empty() && name.back() == u'/') name.pop_back();
    if (name.empty()) return static_cast<DWORD>(E_INVALIDARG);
    const DWORD r = SimpleCommand(u"MKD", name.c_str());
    // Only a folder made just now gets the permissions; one that turns out to exist keeps its own.
    if (r == 0 && m_modifyAttribute && m_attributeFolders.Match(p.c_str(), static_cast<int>(p.size())))
        SiteChmod(p.c_str(), m_attributeWord);
    // Some servers (vsftpd) refuse MKD of an existing folder with a bare
    // 550: a folder CWD can enter is there.
    if (r != 0 && r != ERROR_ACCESS_DENIED && ChangeFolder(p.c_str()) == 0) {
        // Clears the error that the refused MKD left behind, since the call succeeds.
        SetLastErrorCode(0);
        return 0;
    }
    return r;
}

DWORD CFtpClient::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    if (!IsCarried(path)) return RefuseName(path);
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    std::u16string p = path;
    if (p.size() > 519) p.resize(519);
    for (WCHAR& c : p)
        if (c == u'\\') c = u'/';
    // With a file's path only the folders above it are wanted: "/a/b/c.txt" becomes "/a/b/".
    if (namesFile) {
        const size_t last = p.rfind(u'/');
        p.resize(last == std::u16string::npos ? 0 : last + 1);
        if (p.empty() || p == u"/") return 0;
    }
    if (m_serverKind == 14) {
        DWORD r = SimpleCommand(u"CWD", u"/");
        if (r && (r = SimpleCommand(u"CWD", u"/"))) return r;
        size_t start = p[0] == u'/' ? 1 : 0;
        while (start < p.size()) {
            size_t end = p.find(u'/', start);
            if (end == std::u16string::npos) end = p.size();
            const std::u16string part = p.substr(start, end - start);
            start = end + 1;
            if (part.empty()) continue;
            r = SimpleCommand(u"CWD", part.c_str());
            if (r == ERROR_PATH_NOT_FOUND) r = SimpleCommand(u"MKD", part.c_str());
            if (r) return r;
        }
        return 0;
    }
    DWORD last = 0;
    // Starting at 1 skips the leading slash. For "/a/b/c" the loop sees to "/a" and "/a/b", and
    // the last part follows below; a folder that can be entered is not made again.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != u'/') continue;
        const std::u16string prefix = p.substr(0, i);
        if (prefix.empty()) continue;
        if (ChangeFolder(prefix.c_str()) == 0) continue;
        last = MakeFolder(prefix.c_str());
        if (last == ERROR_ALREADY_EXISTS) last = 0;
        if (last) return last;
    }
    // A closing slash means that the loop has already dealt with the last folder.
    if (!p.empty() && p.back() == u'/') return last;
    // A folder that is there already is no failure, although servers such
    // as vsftpd refuse its MKD without saying that it exists.
    if (ChangeFolder(p.c_str()) == 0) return 0;
    const DWORD r = MakeFolder(p.c_str());
    return r == ERROR_ALREADY_EXISTS ? 0 : r;
}

DWORD CFtpClient::RemoveFolder(const WCHAR* path)
{
    if (!IsCarried(path)) return RefuseName(path);
    ForgetCachedListing();
    // Nothing to remove counts as done, where RemoveFile reports an invalid argument.
    if (!path || !*path) return 0;
    const std::u16string p = ToServerPath(path, 1);
    const WCHAR* part = p.c_str();
    EnterParentFolder(p.c_str(), 1, 1, &part);
    std::u16string name = part ? part : u"";
    if (!name.empty() && name.back() == u'/') name.pop_back();
    return SimpleCommand(u"RMD", name.c_str());
}

DWORD CFtpClient::RemoveFile(const WCHAR* path, int, int)
{
    if (!IsCarried(path)) return RefuseName(path);
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    NotifyLog(1, path);
    const std::u16string p = ToServerPath(path, 0);
    const WCHAR* name = p.c_str();
    EnterParentFolder(p.c_str(), 0, 0, &name);
    const DWORD r = SimpleCommand(u"DELE", name);
    // Only the removed file leaves the cache; the rest of the folder's listing still holds.
    if (r == 0) ForgetCachedItem(path);
    return r;
}

DWORD CFtpClient::RenameFile(const WCHAR* fromPath, const WCHAR* toPath)
{
    // When both names are refused, the source is the one reported.
    if (!IsCarried(fromPath) || !IsCarried(toPath)) return RefuseName(IsCarried(fromPath) ? toPath : fromPath);
    ForgetCachedListing();
    if (!fromPath || !*fromPath || !toPath || !*toPath) return static_cast<DWORD>(E_INVALIDARG);
    std::u16string from = fromPath[0] == u'/' ? ToServerPath(fromPath, 0) : std::u16string(fromPath);
    std::u16string to = toPath[0] == u'/' ? ToServerPath(toPath, 0) : std::u16string(toPath);
    const size_t fs = from.find_last_of(u"/\\"), ts = to.find_last_of(u"/\\");
    // In one folder both names are cut to their last part after entering it: "/a/x" and "/a/y"
    // become "x" and "y". Across folders the full paths stay, because a bare name would be taken
    // relative to the current folder.
    if (fs != std::u16string::npos && ts != std::u16string::npos && from.compare(0, fs, to, 0, ts) == 0 && fs == ts) {
        const WCHAR* a = from.c_str();
        const WCHAR* b = to.c_str();
        EnterParentFolder(from.c_str(), 0, 0, &a);
        EnterParentFolder(to.c_str(), 0, 0, &b);
        from = a, to = b;
    }
    DWORD r = 0;
    // Only a command that got no reply is tried again, up to three times, and then from RNFR on,
    // as RNTO must directly follow its RNFR. A reply that refuses ends the call.
    for (int attempt = 0; attempt < 3; ++attempt) {
        tagFTP_REPLY reply;
        r = ExecuteCommand((u"RNFR " + from).c_str(), reply);
        if (r) continue;
        // RNFR is accepted with a 3xx reply, which asks for the second command. Otherwise the
        // server's wording is searched for a missing file first, then the parent's listing is
        // asked.
        if (reply.code[0] != u'3') {
            if (reply.line.find(u"doesn't exist") != std::u16string::npos || reply.line.find(u"not exist") != std::u16string::npos) {
                SetLastErrorCode(ERROR_FILE_NOT_FOUND);
                return ERROR_FILE_NOT_FOUND;
            }
            const DWORD refused = SetReplyError(reply.line.c_str());
            return MissingFileOr(fromPath, refused);
        }
        r = ExecuteCommand((u"RNTO " + to).c_str(), reply);
        if (r) {
            SetLastErrorCode(r);
            continue;
        }
        if (reply.code[0] != u'2') return SetReplyError(reply.line.c_str());
        ForgetCachedItem(fromPath);
        return 0;
    }
    return r;
}

// The mode is written in hexadecimal so that its digits read as the usual octal ones: 0x644 is
// sent as "644". Returns 1 only for a 2xx reply.
int CFtpClient::SiteChmod(const WCHAR* path, int mode)
{
    if (!path || !*path) return 0;
    const std::u16string p = ToServerPath(path, 0);
    const WCHAR* name = p.c_str();
    EnterParentFolder(p.c_str(), 0, 0, &name);
    tagFTP_REPLY reply;
    if (ExecuteCommand(WcsFormat(u"SITE CHMOD %03X %s", static_cast<unsigned>(mode), name).c_str(), reply)) return 0;
    return reply.code[0] == u'2' ? 1 : 0;
}

// Reads the listing anew, past the cache, and gives the file's time without conversion to UTC.
int CFtpClient::FindInParentListing(const WCHAR* path, FILETIME* time, BYTE* quality)
{
    if (!path || !*path) return 0;
    const std::u16string p = path;
    const size_t sep = p.find_last_of(u'/');
    const std::u16string folder = sep == std::u16string::npos || sep == 0 ? u"/" : p.substr(0, sep);
    const std::u16string name = sep == std::u16string::npos ? p : p.substr(sep + 1);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (ListFolderOnce(folder.c_str(), list, capacity, 0, 0) != 0) {
        std::free(list);
        return 0;
    }
    int found = 0;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) {
        // Folders never match, and case is ignored, so the first file whose name differs only in
        // case is taken.
        if (item->folder || WcsICmp(item->Name(), name.c_str()) != 0) continue;
        if (time) time->dwLowDateTime = item->timeLow, time->dwHighDateTime = item->timeHigh;
        if (quality) *quality = item->timeFlags;
        found = 1;
        break;
    }
    std::free(list);
    if (!found) SetLastErrorCode(ERROR_NO_MORE_FILES);
    return found;
}

int CFtpClient::GetServerTimeBias() { return m_timeZone.enabled ? m_timeZone.bias : 0; }

}   // namespace nsFTP
