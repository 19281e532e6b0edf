// Containers, listings with segments folded into their files, object
// information, folders, removal and renaming (segments with their file),
// times and small whole-object reads and writes of the Swift side.
#include "objectstore/SyncFileSysRackspace.h"
#include "filesys/ListedNames.h"
#include "ObjectCore.h"

#include "GcsText.h"
#include "ObjectListing.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesys/StoredFileHeader.h"
#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "foundation/FileList.h"
#include "foundation/Hex.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"

using gcstext::ChildText;
using gcstext::EncodedWith;
using gcstext::FreeList;
using gcstext::HttpDate;
using gcstext::kBadPath;
using gcstext::SameNoCase;
using gcstext::SkipDeclaration;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

namespace {

// Has to match the "&limit=5000" that ListObjects sends, because ParseObjectPage takes a page of
// at least this many objects as a sign that more may follow. With the request's limit alone
// lowered to 1000, a full page would pass for the last one and the listing would stop after 1000
// objects.
constexpr size_t kObjectPage = 5000;
// Tied in the same way to the "&limit=500" in ListContainers: 499 containers end the paging, 500
// ask for another page.
constexpr size_t kContainerPage = 500;
// The marker takes 13 characters, the length ParseObjectPage compares with
// kRackspaceSegmentMarker, and 13 + 5 makes the 18 that are cut off a segment's name to get its
// file.
constexpr size_t kSuffixLength = 18;   // marker + five digits

// Null, a length other than 32 or one character that is no hex digit gives false and leaves out
// untouched, so out may be read only after true. Checking the whole text first means
// HexPairToByteA sees nothing but hex pairs.
bool HexDigest16(const char* text, uint8_t* out)
{
    if (!text || std::strlen(text) != 32 || std::strspn(text, "0123456789abcdefABCDEF") != 32) return false;
    for (int i = 0; i < 16; ++i) HexPairToByteA(text + 2 * i, out + i);
    return true;
}

// Gives every path one spelling, so that paths can be compared and cut by position:
// "box\dir\a.bin" becomes "/box/dir/a.bin" and an empty path becomes "/". The result is never
// empty, and a slash at the end is kept.
std::u16string NormalPath(std::u16string p)
{
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    if (p.empty() || p[0] != u'/') p.insert(p.begin(), u'/');
    return p;
}

} // namespace

// --- containers ---

DWORD CSyncFileSys_Rackspace::ListContainers(BYTE*& list, int32_t& capacity, std::u16string& marker)
{
    // The marker goes in as the place to go on from and comes out as the start of the next page,
    // empty when there is none. Where the request fails it keeps its old value, since only the
    // parser clears it.
    if (!m_http.IsConnected()) return Fail(E_FAIL);
    std::u16string path = BasePath() + u"?format=xml";
    if (!marker.empty()) path += u"&marker=" + EncodedWith(7, marker);
    path += u"&limit=500";
    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"GET", path, nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    if (result) return result;
    // The parser reads a C string and the received bytes bring no terminator of their own; with
    // it, an empty answer becomes an empty text.
    body.Append("\0", 1);
    return ParseContainerList(reinterpret_cast<const char*>(body.Data()), list, capacity, marker);
}

DWORD CSyncFileSys_Rackspace::ParseContainerList(const char* text, BYTE*& list, int32_t& capacity,
                                                 std::u16string& marker)
{
    // Cleared before anything can return, so that an early end of the parsing also ends the
    // caller's paging.
    marker.clear();
    const char* cursor = SkipDeclaration(text);
    if (!*cursor) return 0;
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0) return Fail(E_FAIL);
    // A well-formed document with another root counts as a list without containers, not as a
    // failure.
    if (!root.name || !XmlNameEquals(root.name, "account", true)) return 0;
    // Two decoders for two uses: names gives the name that is listed and may refuse one, while raw
    // only resolves the entities, which keeps the server's own spelling for the next marker.
    RemoteNameDecoder names, raw;
    RemoteNameDecoder_Init(&names, 65001, 0xDD);
    RemoteNameDecoder_Init(&raw, 65001, RPE_ENTITIES);
    int32_t used = 0;
    size_t count = 0;
    std::u16string last;
    const uint64_t now = NowFileTime();
    for (int i = 0; i < root.ChildCount(); ++i) {
        const CXmlTag* c = root.Child(i);
        if (!c || !c->name || !XmlNameEquals(c->name, "container", true)) continue;
        const char* name = ChildText(c, "name");
        if (!name) continue;
        // Counted before the name is decoded, so refused names still fill the page. With 500
        // containers and one refused, counting just the accepted ones would give 499 and lose
        // every page after this one.
        ++count;
        if (const WCHAR* m = RemoteNameDecoder_DecodeA(&raw, name)) last = m;
        const WCHAR* decoded = RemoteNameDecoder_DecodeA(&names, name);
        if (!decoded || !*decoded) {
            if (*name) ReportRefusedName(this, WideFromUtf8(name), u"", RemoteNameDecoder_Refusal(&names, WideFromUtf8(name).c_str()));
            continue;
        }
        std::u16string n = decoded;
        const char* bytes = ChildText(c, "bytes");
        // The listing is given no time for a container, so the current time stands in, the same
        // for the whole page, split into its low and high halves.
        AddFileListItem(list, capacity, used, n.data(), FILE_ATTRIBUTE_DIRECTORY,
                        bytes ? std::strtoll(bytes, nullptr, 10) : 0, DWORD(now), DWORD(now >> 32), 3);
    }
    RemoteNameDecoder_Free(&names);
    RemoteNameDecoder_Free(&raw);
    if (count >= kContainerPage) marker = last;
    NotifyLog(3, WideFromUtf8("Get " + std::to_string(FileListCount(list)) + " containers").c_str());
    return 0;
}

// False means either that no container has the name or that a listing failed; the two cannot be
// told apart by the result. The comparison ignores case.
bool CSyncFileSys_Rackspace::ContainerExists(const std::u16string& name)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    FreeList guard{list};
    std::u16string marker;
    // Every page: an account may hold more than one page of containers.
    do {
        const std::u16string asked = marker;
        if (ListContainers(list, capacity, marker) != 0) return false;
        // A marker that did not move would ask for the same page forever.
        if (marker == asked) break;
    } while (!marker.empty());
    RemoteNameDecoder names;
    // The wanted name goes through the decoder settings that ParseContainerList uses for listed
    // names, so an encoded name meets its listed form. If it cannot be decoded, it is compared as
    // it was given.
    RemoteNameDecoder_Init(&names, 65001, 0xDD);
    const WCHAR* wanted = RemoteNameDecoder_DecodeW(&names, name.c_str());
    const std::u16string plain = wanted ? wanted : name;
    RemoteNameDecoder_Free(&names);
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next())
        if (SameNoCase(item->Name(), plain)) return true;
    return false;
}

// The name goes into the address unchanged, so it has to be encoded already; MakeFolder passes
// m_container, which is. An answer outside 2xx is a failure even when the request itself went
// through.
DWORD CSyncFileSys_Rackspace::CreateContainer(const std::u16string& name)
{
    NotifyLog(2, (u"Container_Create " + name).c_str());
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"PUT", BasePath() + u"/" + name, nullptr, 0, 0, nullptr, &status, 1);
    if (result) return result;
    return Is2xx(status) ? 0 : Fail(E_FAIL);
}

// --- objects ---

int CSyncFileSys_Rackspace::HeadObject(const WCHAR* path, CHttpExtHeaders& headers)
{
    // The headers are emptied here too, so a caller that overlooks the 0 does not read those of an
    // earlier object.
    if (!path || !*path) {
        headers.RemoveAll();
        SetLastErrorCode(DWORD(E_INVALIDARG));
        return 0;
    }
    return ObjectCore::HeadAt(*this, path, headers, u"Get File Metadata ");
}

int CSyncFileSys_Rackspace::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                          BYTE* precision)
{
    return ObjectCore::Info(*this, modified, size, attributes, precision, [&] {
        // An empty path gives 0 without a request. Inside, an empty container name is ruled out
        // before ContainerExists, which would otherwise list the whole account to find nothing.
        if (!path || !*path) return 0;
        return ObjectCore::HeadOrFolder(
            *this, path, NormalPath(path), 4, u"x-object-meta-lastmodified", true,
            [&](const std::u16string& name) { return !name.empty() && ContainerExists(Encode(name.c_str(), false)); },
            modified, size, attributes, precision);
    });
}

int CSyncFileSys_Rackspace::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    return ObjectCore::ListedTime(*this, path, listed, 4);
}

// --- listings ---

DWORD CSyncFileSys_Rackspace::ListObjects(const WCHAR* path, BYTE*& list, int32_t& capacity,
                                          std::vector<tagRACKSPACE_SEGMENTED>* segments,
                                          std::vector<tagRACKSPACE_SEGMENT>* raw, std::u16string& marker, DWORD flags)
{
    std::u16string p = NormalPath(path ? path : u"");
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, u"/*.*") == 0) p.resize(p.size() - 3);
    // The search starts at 1 to pass the leading slash. In "/box/dir/" it finds 4, which gives the
    // container "box" and the prefix "dir/"; in "/box" it finds nothing, and the whole container
    // is listed without a prefix.
    const size_t containerEnd = p.find(u'/', 1);
    if (p == u"/" || containerEnd == 1) return ListContainers(list, capacity, marker);
    if (!m_http.IsConnected()) return Fail(E_FAIL);
    const std::u16string container = Encode(p.substr(1, containerEnd == std::u16string::npos ? std::u16string::npos
                                                                                            : containerEnd - 1).c_str(),
                                            false);
    const std::u16string plainPrefix = containerEnd == std::u16string::npos ? u"" : p.substr(containerEnd + 1);
    // An empty result of Encode means the name has no form the server could keep. Going on with an
    // empty container would address the account instead.
    if (container.empty() || Encode(p.c_str(), false).empty()) return SetErrorText(u"The name cannot be kept on the server as it is.");
    // Listing changes the current container as a side effect. RenameFile, which works with two
    // containers, has to put its own back after ListSegments.
    m_container = container;
    std::u16string request = BasePath() + u"/" + container + u"?format=xml";
    // No delimiter is sent, so a page holds the objects of every depth below the prefix. That is
    // why segments are found wherever their file lies, and why relative names may contain slashes.
    if (!plainPrefix.empty()) request += u"&prefix=" + EncodedWith(3, plainPrefix);
    // Kept because the marker is cleared below, while the parser still needs it to tell a first
    // page from a later one and to notice a marker that does not advance.
    const std::u16string askedMarker = marker;
    if (!marker.empty()) request += u"&marker=" + EncodedWith(3, marker);
    request += u"&limit=5000";
    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"GET", request, nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    marker.clear();
    if (result) return status == 404 ? Fail(ERROR_PATH_NOT_FOUND) : result;
    body.Append("\0", 1);
    return ParseObjectPage(reinterpret_cast<const char*>(body.Data()), plainPrefix.size(), !plainPrefix.empty(),
                           askedMarker, list, capacity, segments, raw, marker, flags);
}

// Works in two modes. With raw, only the segments of one file are collected and the list is
// dropped; without it, ordinary objects go into the list and segments are summed up per file in
// segments.
DWORD CSyncFileSys_Rackspace::ParseObjectPage(const char* text, size_t prefixLength, bool hasPrefix,
                                              const std::u16string& askedMarker, BYTE*& list, int32_t& capacity,
                                              std::vector<tagRACKSPACE_SEGMENTED>* segments,
                                              std::vector<tagRACKSPACE_SEGMENT>* raw, std::u16string& marker,
                                              DWORD flags)
{
    marker.clear();
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    const std::string kept = gcstext::KeepEdgeBlanks(text);
    const char* cursor = SkipDeclaration(kept.c_str());
    CXmlTag root;
    CXmlError errors;
    if (*cursor && root.Parse(&cursor, &errors) != 0) {
        CWString lines;
        errors.FormatErrors(lines);
        return SetErrorText(lines.GetText());
    }
    const bool container = root.name && XmlNameEquals(root.name, "container", true);
    CObjectListingBuilder entries(list, capacity, prefixLength, false, flags, *this);
    size_t objects = 0;
    std::u16string last;
    for (int i = 0; container && i < root.ChildCount(); ++i) {
        const CXmlTag* c = root.Child(i);
        if (!c || !c->name || !XmlNameEquals(c->name, "object", true)) continue;
        // The count and the marker are taken before the checks that skip an object. They describe
        // what the server sent, not what was kept; otherwise a full page with one refused name
        // would look like the last.
        ++objects;
        const char* listed = ChildText(c, "name");
        if (!listed) continue;
        ListedMarker(listed, last);
        std::u16string name;
        if (!entries.RelativeName(listed, name)) continue;
        SYSTEMTIME st{};
        FILETIME ft{};
        // Swift writes UTC times without a zone ("2026-12-16T10:00:00.553930").
        std::string when = ChildText(c, "last_modified") ? ChildText(c, "last_modified") : "";
        // The example above ends in the digit 0 and becomes "...553930Z", which is read as UTC. A
        // text that ends in a letter is left as it is.
        if (!when.empty() && when.back() >= '0' && when.back() <= '9') when += 'Z';
        if (!when.empty() && ParseIso8601A(when.c_str(), &st)) {
            // Listed times are kept to the whole second: 10:00:00.553930 is stored as 10:00:00. A
            // missing or unreadable time stays zero.
            st.wMilliseconds = 0;
            ft = ToFileTime(st);
        }
        const char* bytes = ChildText(c, "bytes");
        const int64_t size = bytes ? std::strtoll(bytes, nullptr, 10) : 0;
        uint8_t md5[16];
        const bool hasMd5 = HexDigest16(ChildText(c, "hash"), md5);
        if (raw) {
            // The prefix is the full name of a file here, so what remains of its segments begins
            // with the marker. Other objects with the same beginning, such as "a.bin2" beside
            // "a.bin", leave "2" and are dropped.
            if (name.compare(0, 13, kRackspaceSegmentMarker) == 0) {
                tagRACKSPACE_SEGMENT s;
                s.name = name;
                s.size = uint64_t(size);
                s.hasMd5 = hasMd5;
                if (hasMd5) std::memcpy(s.md5, md5, 16);
                raw->push_back(std::move(s));
            }
            continue;
        }
        if (segments && SegmentNumber(name)) {
            // With this flag segments are neither listed nor summed up, and ListFolder returns
            // without merging any.
            if (flags & 1) continue;
            const std::u16string base = name.substr(0, name.size() - kSuffixLength);
            tagRACKSPACE_SEGMENTED* known = nullptr;
            for (auto& s : *segments)
                if (s.path == base) known = &s;
            if (known) {
                // Segments of 50, 50 and 20 MiB add up to one file of 120 MiB. Because ListAll
                // hands the same vector to every page, this also works when a file's segments are
                // spread over two pages.
                known->size += uint64_t(size);
            } else {
                tagRACKSPACE_SEGMENTED s;
                s.path = base;
                s.size = uint64_t(size);
                // The time of the first segment met stands in until CacheSegmentedFiles finds the
                // file's own. Precision 11 marks it as such: RenameFile passes on only times with
                // precision 3.
                s.time = ft;
                s.precision = 11;
                s.segmented = true;
                segments->push_back(std::move(s));
            }
            continue;
        }
        entries.Add(std::move(name), ft, size, hasMd5 ? md5 : nullptr);
    }
    // The service answers an unknown prefix with an empty list, not with 404, so a missing folder
    // is recognised here. An empty container has no prefix and is a valid empty list, and an empty
    // later page is merely the end.
    if (objects == 0 && askedMarker.empty() && hasPrefix) {
        entries.Discard();
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    // The second condition ends the paging when the last name is the marker that was asked for,
    // which would otherwise bring the same page again.
    if (objects >= kObjectPage && last != askedMarker) marker = last;
    if (raw) entries.Discard();
    else entries.Finish();
    return 0;
}

DWORD CSyncFileSys_Rackspace::ListAll(const WCHAR* path, BYTE*& list, int32_t& capacity,
                                      std::vector<tagRACKSPACE_SEGMENTED>* segments,
                                      std::vector<tagRACKSPACE_SEGMENT>* raw, DWORD flags)
{
    // A page tried again starts from what the pages before it gave.
    size_t rawKept = 0;
    std::vector<tagRACKSPACE_SEGMENTED> keptSegments;
    return ObjectCore::ListPages(
        *this, list, capacity, true, true,
        [&](BYTE*& page, int32_t& pageCapacity, std::u16string& marker, int attempt) {
            // The first attempt at a page notes the state and each further one returns to it. If
            // 5000 segments were collected and a failed page added 300, the next attempt starts at
            // 5000 again; without this, sizes would be added twice.
            if (attempt == 0) {
                rawKept = raw ? raw->size() : 0;
                if (segments) keptSegments = *segments;
            }
            if (raw) raw->resize(rawKept);
            if (segments) *segments = keptSegments;
            return ListObjects(path, page, pageCapacity, segments, raw, marker, flags);
        },
        [] { return false; });
}

void CSyncFileSys_Rackspace::NoteSegmented(const std::u16string& path, uint64_t size, const FILETIME& time,
                                           uint8_t precision)
{
    // CacheSegmentedFiles and RenameFile call this while they hold the same lock, so it has to be
    // one that a thread may take more than once.
    std::lock_guard lock(m_account->lock);
    tagRACKSPACE_SEGMENTED* entry = FindSegmented(path);
    if (!entry) {
        m_account->segmented.push_back({});
        entry = &m_account->segmented.back();
        entry->path = NormalPath(path);
    }
    entry->size = size;
    entry->time = time;
    entry->precision = precision;
    entry->segmented = true;
}

// Takes no lock itself: the pointer leads into the list shared through the account, so the caller
// holds the lock for as long as it uses it. A found entry does not prove that the file is
// segmented, because removal keeps the entry and clears its flag; callers test both.
tagRACKSPACE_SEGMENTED* CSyncFileSys_Rackspace::FindSegmented(const std::u16string& path)
{
    if (!m_account) return nullptr;
    const std::u16string wanted = NormalPath(path);
    for (auto& e : m_account->segmented)
        if (e.path == wanted) return &e;
    return nullptr;
}

void CSyncFileSys_Rackspace::CacheSegmentedFiles(const std::u16string& folder,
                                                 std::vector<tagRACKSPACE_SEGMENTED>& segments)
{
    std::u16string base = NormalPath(folder);
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, u"/*.*") == 0) base.resize(base.size() - 3);
    // NormalPath never returns an empty text, so back() is valid. "/box" becomes "/box/", and with
    // the segment path "a.bin" the cached path is "/box/a.bin".
    if (base.back() != u'/') base += u'/';
    std::lock_guard lock(m_account->lock);
    for (auto& s : segments) {
        const std::u16string full = NormalPath(base + s.path);
        FILETIME time{};
        BYTE precision = 0;
        // The file's own time replaces the one taken from the first segment, also in the caller's
        // vector, from which SegmentedEntries then builds the list. If the query fails, the listed
        // time stays.
        if (QueryFileTime(full.c_str(), &time, &precision)) {
            s.time = time;
            s.precision = precision;
        }
        NoteSegmented(full, s.size, s.time, s.precision);
    }
}

DWORD CSyncFileSys_Rackspace::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    // Both are reset before anything can fail, so the caller may free the list after any result.
    // It belongs to the caller, as EnumFolder shows.
    list = nullptr;
    capacity = 0;
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    std::vector<tagRACKSPACE_SEGMENTED> segments;
    if (const DWORD result = ListAll(path, list, capacity, &segments, nullptr, flags)) {
        ObjectCore::DropList(list, capacity);
        return result;
    }
    if ((flags & 1) || segments.empty()) return 0;
    // The manifest's entry (an empty object) takes the segments' size and
    // time; segments without a manifest count as the file.
    BYTE* files = nullptr;
    int32_t filesCapacity = 0;
    SegmentedEntries(path, segments, files, filesCapacity);
    if (files) MergeFileLists(list, capacity, files, filesCapacity, 1);
    std::free(files);
    return 0;
}

void CSyncFileSys_Rackspace::SegmentedEntries(const WCHAR* path, std::vector<tagRACKSPACE_SEGMENTED>& segments,
                                              BYTE*& list, int32_t& capacity)
{
    const std::u16string folder = path ? path : u"";
    // Only a path with a slash after its container is cached. For a plain "/box" the entries keep
    // the listed time and precision 11.
    if (NormalPath(folder).find(u'/', 1) != std::u16string::npos) CacheSegmentedFiles(folder, segments);
    int32_t used = 0;
    for (auto& s : segments) {
        std::u16string name = s.path;
        AddFileListItem(list, capacity, used, name.data(), FILE_ATTRIBUTE_ARCHIVE, int64_t(s.size),
                        s.time.dwLowDateTime, s.time.dwHighDateTime, s.precision);
    }
}

// The whole listing, segmented files merged, in one call: the shared
// contract of every side's enumeration.
DWORD CSyncFileSys_Rackspace::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                         int32_t* record)
{
    if (!callback || !record) return Fail(E_INVALIDARG);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = ListFolder(path, list, capacity, record[6], 0, DWORD(record[0]));
    // The callback is called for a failed listing too and learns of it from result. The list is
    // freed right after, so it has to copy what it wants to keep.
    callback(path, callerFlags, list, capacity, result, record);
    std::free(list);
    return result;
}

// Uses the file's full path as the prefix. True with an empty vector means that something with
// this prefix exists but no segments do; false means a path without an object, a failed listing,
// or nothing found under the prefix at all.
bool CSyncFileSys_Rackspace::ListSegments(const WCHAR* path, std::vector<tagRACKSPACE_SEGMENT>& segments)
{
    segments.clear();
    const std::u16string p = NormalPath(path ? path : u"");
    if (p.find(u'/', 1) == std::u16string::npos) return false;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    FreeList guard{list};
    return ListAll(p.c_str(), list, capacity, nullptr, &segments, 0) == 0;
}

DWORD CSyncFileSys_Rackspace::DeleteSegments(const WCHAR* path, const std::vector<tagRACKSPACE_SEGMENT>& segments)
{
    std::u16string request;
    if (!ObjectRequestPath(path, false, request)) return SetErrorText(kBadPath);
    DWORD result = 0;
    for (const auto& s : segments) {
        // The listing has cut the file name off, while SegmentNumber is otherwise given names with
        // a file in front; the "x" takes that place. Zero means that the name is no segment.
        const unsigned number = SegmentNumber(u"x" + s.name);
        if (!number) continue;
        m_http.RemoveAll();
        DWORD status = 0;
        const DWORD r = SendWithRetry(u"DELETE", request + SegmentSuffix(number), nullptr, 0, 0, nullptr, &status, 1);
        // A segment that is already gone is as good as deleted. Other failures do not stop the
        // loop, so as many segments as possible go, and the last failure is returned.
        if (r && status != 404) result = r;
    }
    return result;
}

// --- folders ---

DWORD CSyncFileSys_Rackspace::MakeFolder(const WCHAR* path)
{
    return ObjectCore::MakeFolder(*this, path, 2, 0, [] {}, [&] {
        const std::u16string container = m_container;
        if (container.empty() || ContainerExists(container)) return DWORD(0);
        return CreateContainer(container);
    });
}

DWORD CSyncFileSys_Rackspace::RemoveFolder(const WCHAR* path)
{
    // A container is never removed; a folder only implied by the names
    // below it has no marker to remove.
    return ObjectCore::RemoveFolder(*this, path, 2, 0);
}

// --- removing and renaming ---

DWORD CSyncFileSys_Rackspace::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return Fail(E_INVALIDARG);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    std::u16string request;
    if (!ObjectPath(path, false, request)) return SetErrorText(kBadPath);
    DWORD status = 0;
    DWORD result = ObjectCore::Delete(*this, request, ERROR_FILE_NOT_FOUND, &status);
    bool known = false;
    {
        std::lock_guard lock(m_account->lock);
        const tagRACKSPACE_SEGMENTED* e = FindSegmented(path);
        known = e && e->segmented;
    }
    // A listing is made only when the cache knows the file as segmented or when the object was not
    // found, since segments can outlive their manifest. Plain files are spared the extra request.
    if (known || status == 404) {
        std::vector<tagRACKSPACE_SEGMENT> segments;
        if (ListSegments(path, segments)) {
            const DWORD removed = DeleteSegments(path, segments);
            if (removed) result = removed;
            // The manifest was gone and only its segments were left.
            else if (status == 404 && !segments.empty()) result = Fail(ERROR_PATH_NOT_FOUND);
        }
        std::lock_guard lock(m_account->lock);
        // Looked up again, because the lock was released during the requests and the earlier
        // pointer may no longer hold.
        if (tagRACKSPACE_SEGMENTED* e = FindSegmented(path)) {
            e->size = 0;
            e->time = FILETIME{};
            e->segmented = false;
        }
    }
    return result;
}

DWORD CSyncFileSys_Rackspace::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return ObjectCore::Rename(*this, oldPath, newPath, 2, [&]() -> DWORD {
        std::u16string fromRequest, toRequest, fromObject, toObject;
        if (!ObjectRequestPath(oldPath, false, fromRequest, &fromObject)) return SetErrorText(kBadPath);
        // Has to be built before the next ObjectRequestPath, which sets m_container to the
        // container of the new path.
        const std::u16string fromSource = m_container + fromObject;
        if (!ObjectRequestPath(newPath, false, toRequest, &toObject)) return SetErrorText(kBadPath);
        // ListSegments below sets m_container to the old path's container again; it is restored
        // from this copy before the new manifest value is built.
        const std::u16string toContainer = m_container;
        m_http.RemoveAll();
        m_http.SetHeader(1, u"X-Copy-From", (u"/" + fromSource).c_str());
        DWORD status = 0;
        DWORD result = SendWithRetry(u"PUT", toRequest, nullptr, 0, 0, nullptr, &status, 1);
        if (result == 0 && !Is2xx(status)) result = Fail(E_FAIL);
        if (result) return status == 404 ? Fail(ERROR_FILE_NOT_FOUND) : result;
        m_http.RemoveAll();
        // The old object goes only after the copy has succeeded. Its result is not used, so an old
        // object that stays behind does not make the rename fail.
        SendWithRetry(u"DELETE", fromRequest, nullptr, 0, 0, nullptr, &status, 1);

        tagRACKSPACE_SEGMENTED old;
        {
            std::lock_guard lock(m_account->lock);
            const tagRACKSPACE_SEGMENTED* e = FindSegmented(oldPath);
            if (!e || !e->segmented) return 0;
            // Copied, as the pointer may not be used once the lock is released and the requests
            // that follow take a while.
            old = *e;
        }
        std::vector<tagRACKSPACE_SEGMENT> segments;
        if (!ListSegments(oldPath, segments)) return GetLastErrorCode() ? GetLastErrorCode() : Fail(E_FAIL);
        // Each segment is copied and then deleted before the next. If a copy fails, the segments
        // not yet reached still lie under the old name.
        for (const auto& s : segments) {
            const unsigned number = SegmentNumber(u"x" + s.name);
            if (!number) continue;
            m_http.RemoveAll();
            m_http.SetHeader(1, u"X-Copy-From", (u"/" + fromSource + SegmentSuffix(number)).c_str());
            result = SendWithRetry(u"PUT", toRequest + SegmentSuffix(number), nullptr, 0, 0, nullptr, &status, 1);
            if (result == 0 && !Is2xx(status)) result = Fail(E_FAIL);
            if (result) return result;
            m_http.RemoveAll();
            SendWithRetry(u"DELETE", fromRequest + SegmentSuffix(number), nullptr, 0, 0, nullptr, &status, 1);
        }
        // The copy of the manifest names the old segments: a new one names
        // the moved ones, and keeps the file's own time.
        m_container = toContainer;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_http.RemoveAll();
            m_http.SetHeader(1, u"X-Object-Manifest", ManifestValue(toObject).c_str());
            if (HasTime(old.time) && old.precision == 3)
                m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(old.time).c_str());
            const DWORD r = SendWithRetry(u"PUT", toRequest, nullptr, 0, 0, nullptr, &status, 1);
            if (r == 0 && Is2xx(status)) break;
            // A 4xx answer would come again for the same request, so only other failures are tried
            // again.
            if (status >= 400 && status < 500) break;
        }
        std::lock_guard lock(m_account->lock);
        NoteSegmented(newPath, old.size, old.time, old.precision);
        // Looked up after NoteSegmented, which may add an entry and so move the others.
        if (tagRACKSPACE_SEGMENTED* e = FindSegmented(oldPath)) {
            e->size = 0;
            e->time = FILETIME{};
            e->segmented = false;
        }
        return result;
    });
}

int CSyncFileSys_Rackspace::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return ObjectCore::ChangeTime(*this, path, modified, 2, [&](const std::u16string& request) {
        // A POST replaces the object's metadata: what it holds, a manifest
        // among it, goes again with the new time.
        CHttpExtHeaders source(4);
        if (!HeadObject(path, source)) return false;
        // The old time begins with the same prefix and is among the kept headers, so the new one
        // is set after them.
        ObjectCore::KeepHeaders(*this, source, 4, true, [](const std::u16string& name) {
            return name.rfind(u"x-object-meta-", 0) == 0 || name == u"x-object-manifest";
        });
        m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(*modified).c_str());
        DWORD status = 0;
        const DWORD result = SendWithRetry(u"POST", request, nullptr, 0, 0, nullptr, &status, 1);
        return result == 0 && Is2xx(status);
    });
}

// --- small reads and writes ---

DWORD CSyncFileSys_Rackspace::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(*this, path, data, length, quiet, [&] { ObjectCore::StreamHeaders(*this, path); });
}

