// Containers, listings, blob information, folders, renaming, times and
// small whole-blob reads and writes of the Azure side.
#include "objectstore/SyncFileSysAzure.h"
#include "filesys/ListedNames.h"
#include "ObjectCore.h"

#include "ObjectListing.h"
#include "GcsText.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "filesys/StoredFileHeader.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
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
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

namespace {

// The text after a byte-order mark and an XML declaration.
const char* SkipPrologue(const char* text)
{
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    return gcstext::SkipDeclaration(text);
}

} // namespace

// --- containers ---

DWORD CSyncFileSys_Azure::ListContainers(BYTE*& list, int32_t& capacity, std::u16string& marker)
{
    if (!m_http.IsConnected()) return Fail(E_FAIL);
    std::u16string path = u"/?comp=list";
    if (!marker.empty()) path += u"&marker=" + EncodedWith(0x07, marker);
    path += u"&maxresults=500";
    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    marker.clear();
    if (result) return result;
    if (!body.Data()) return Fail(E_FAIL);
    return ParseContainerList(reinterpret_cast<const char*>(body.Data()), list, capacity, marker);
}

DWORD CSyncFileSys_Azure::ParseContainerList(const char* text, BYTE*& list, int32_t& capacity, std::u16string& marker)
{
    marker.clear();
    const char* cursor = SkipPrologue(text);
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0) {
        CWString lines;
        errors.FormatErrors(lines);
        SetErrorText(lines.GetText());
        return Fail(E_FAIL);
    }
    if (!root.name || !XmlNameEquals(root.name, "EnumerationResults", true)) return 0;
    RemoteNameDecoder decoder;
    RemoteNameDecoder_Init(&decoder, 65001, 0xDD);
    int32_t used = 0;
    int count = 0;
    for (int i = 0; i < root.ChildCount(); ++i) {
        const CXmlTag* c = root.Child(i);
        if (!c || !c->name) continue;
        if (XmlNameEquals(c->name, "NextMarker", true)) {
            marker = c->text ? WideFromUtf8(c->text) : u"";
        } else if (XmlNameEquals(c->name, "Containers", true)) {
            for (int j = 0; j < c->ChildCount(); ++j) {
                const CXmlTag* k = c->Child(j);
                if (!k || !k->name || !XmlNameEquals(k->name, "Container", true) || k->ChildCount() == 0) continue;
                const char* name = ChildText(k, "Name");
                const WCHAR* decoded = name ? RemoteNameDecoder_DecodeA(&decoder, name) : nullptr;
                if (!decoded || !*decoded) {
                    if (name) ReportRefusedName(this, WideFromUtf8(name), u"", RemoteNameDecoder_Refusal(&decoder, WideFromUtf8(name).c_str()));
                    continue;
                }
                std::u16string n = decoded;
                StripTrailingSlash(n);
                if (n.empty()) continue;
                FILETIME ft{};
                if (const CXmlTag* props = k->FindElement("Properties", 0, true))
                    ObjectCore::HttpTimeOf(ChildText(props, "Last-Modified"), ft);
                if (AddFileListItem(list, capacity, used, n.data(), FILE_ATTRIBUTE_DIRECTORY, 0, ft.dwLowDateTime,
                                    ft.dwHighDateTime, 3))
                    ++count;
            }
        }
    }
    RemoteNameDecoder_Free(&decoder);
    char line[48];
    std::snprintf(line, sizeof line, "Get %d containers", count);
    NotifyLog(3, WideFromUtf8(line).c_str());
    return 0;
}

// Every page is searched: an account may hold more than one page of them.
bool CSyncFileSys_Azure::ContainerExists(const std::u16string& container)
{
    std::u16string marker;
    do {
        BYTE* list = nullptr;
        int32_t capacity = 0;
        FreeList guard{list};
        const std::u16string asked = marker;
        if (ListContainers(list, capacity, marker) != 0) return false;
        if (list && FindFileListItem(container.c_str(), list, capacity)) return true;
        if (marker == asked) break;
    } while (!marker.empty() && !m_closing);
    return false;
}

DWORD CSyncFileSys_Azure::CreateContainer(const std::u16string& container)
{
    NotifyLog(2, (u"Container_Create " + container).c_str());
    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    DWORD result = SendWithRetry(u"PUT", (u"/" + container + u"?restype=container").c_str(), nullptr, 0, 0, &body,
                                 &status, 0);
    m_http.CloseRequest();
    // ContainerAlreadyExists: made meanwhile, or on a page not searched.
    if (result && status == 409) result = 0;
    SetLastError(result);
    return Fail(result);
}

// --- blob information ---

int CSyncFileSys_Azure::GetFileProperties(const WCHAR* path, CHttpExtHeaders& headers)
{
    if (!path || !*path) {
        Fail(E_INVALIDARG);
        return 0;
    }
    // HEAD gives the headers of Get Blob without sending the blob.
    return ObjectCore::HeadAt(*this, path, headers, u"GetFileProperties ");
}

int CSyncFileSys_Azure::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                      BYTE* precision)
{
    return ObjectCore::Info(*this, modified, size, attributes, precision, [&] {
        if (!path || !*path) return 2;
        std::u16string p = path;
        for (auto& c : p)
            if (c == u'\\') c = u'/';
        if (p == u"/") return 2;
        const bool folder = p.back() == u'/';
        std::u16string bare = p;
        StripTrailingSlash(bare);
        const size_t from = bare[0] == u'/' ? 1 : 0;
        if (bare.find(u'/', from) == std::u16string::npos) {
            // A container.
            if (!ContainerExists(bare.substr(from))) return 0;
            if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
            return 2;
        }
        CHttpExtHeaders headers(3);
        int found = GetFileProperties(p.c_str(), headers);
        bool isFolder = folder;
        if (!found && !folder && !m_closing) {
            // A folder named without its trailing separator.
            found = GetFileProperties((p + u"/").c_str(), headers);
            isFolder = found != 0;
        }
        if (!found) return 0;
        return ObjectCore::HeadInfo(headers, u"x-ms-meta-lastmodified", isFolder, modified, size, attributes,
                                    precision);
    });
}

// --- listings ---

DWORD CSyncFileSys_Azure::ListBlobsPage(const WCHAR* path, BYTE*& list, int32_t& capacity, std::u16string& marker,
                                        int depth, DWORD flags, std::set<std::u16string>* folders)
{
    std::u16string p = path ? path : u"";
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    if (p.empty() || p == u"/" || p == u"/*.*") return ListContainers(list, capacity, marker);
    if (const size_t wild = p.find(u"/*.*"); wild != std::u16string::npos) p.resize(wild + 1);
    if (!m_http.IsConnected()) return Fail(E_FAIL);
    const size_t containerStart = p[0] == u'/' ? 1 : 0;
    const size_t containerEnd = p.find(u'/', containerStart);
    // A folder's listing holds what is below it, not its namesakes
    // ("2024x" beside "2024").
    if (containerEnd != std::u16string::npos && containerEnd + 1 < p.size() && p.back() != u'/') p += u'/';
    const size_t prefixLength = containerEnd == std::u16string::npos ? 0 : p.size() - containerEnd - 1;
    std::u16string blob;
    const std::u16string encodedPath = Encode(p.c_str(), false);
    if (encodedPath.empty()) return SetErrorText(u"The name cannot be kept on the server as it is.");
    SplitContainer(encodedPath, blob);
    if (m_container.empty()) return ListContainers(list, capacity, marker);
    const std::u16string prefix = blob.empty() ? blob : blob.substr(1);

    const bool oneLevel = ObjectCore::ListsOneLevel(*this, prefix, prefix, depth, flags);

    std::u16string request = u"/" + m_container + u"?restype=container&comp=list";
    if (!prefix.empty()) request += u"&prefix=" + prefix;
    if (!marker.empty()) request += u"&marker=" + EncodedWith(0xC3, marker);
    if (oneLevel) request += u"&delimiter=/";
    request += u"&include=metadata";

    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    const bool firstPage = marker.empty();
    DWORD result = SendWithRetry(u"GET", request.c_str(), nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    marker.clear();
    if (result) return status == 404 ? Fail(ERROR_PATH_NOT_FOUND) : result;
    if (!body.Data()) return SetSystemError(E_FAIL);
    tagAZURE_LISTING_PAGE page;
    page.prefixLength = prefixLength;
    page.oneLevel = oneLevel;
    page.flags = flags;
    page.folders = folders;
    result = ParseBlobList(reinterpret_cast<const char*>(body.Data()), page, list, capacity, marker);
    if (result) return result;
    // Not even the folder's own marker blob: no such folder.
    if (firstPage && !prefix.empty() && marker.empty() && page.entries == 0) return Fail(ERROR_PATH_NOT_FOUND);
    return 0;
}

DWORD CSyncFileSys_Azure::ParseBlobList(const char* body, const tagAZURE_LISTING_PAGE& page, BYTE*& list,
                                        int32_t& capacity, std::u16string& marker)
{
    marker.clear();
    page.entries = 0;
    const std::string kept = gcstext::KeepEdgeBlanks(body);
    const char* cursor = SkipPrologue(kept.c_str());
    CXmlTag rootTag;
    CXmlError errors;
    if (rootTag.Parse(&cursor, &errors) != 0) {
        CWString text;
        errors.FormatErrors(text);
        return SetErrorText(text.GetText() ? text.GetText() : u"");
    }
    if (!rootTag.name || !XmlNameEquals(rootTag.name, "EnumerationResults", true) || rootTag.ChildCount() == 0)
        return 0;
    // Files keep the service's attributes; a folder's marker blob gives it
    // its data, the folders only deeper names imply have no time.
    tagOBJECT_LISTING_STYLE style;
    style.fileAttributes = FILE_ATTRIBUTE_NORMAL;
    style.impliedPrecision = 0;
    style.markerData = true;
    style.folders = page.folders;
    CObjectListingBuilder entries(list, capacity, page.prefixLength, page.oneLevel, page.flags, *this, style);
    for (int i = 0; i < rootTag.ChildCount(); ++i) {
        const CXmlTag* c = rootTag.Child(i);
        if (!c || !c->name) continue;
        if (XmlNameEquals(c->name, "NextMarker", true)) {
            marker.clear();
            if (c->text) ListedMarker(c->text, marker);
            continue;
        }
        if (!XmlNameEquals(c->name, "Blobs", true)) continue;
        for (int j = 0; j < c->ChildCount(); ++j) {
            const CXmlTag* b = c->Child(j);
            if (!b || !b->name) continue;
            if (!XmlNameEquals(b->name, "Blob", true) && !XmlNameEquals(b->name, "BlobPrefix", true)) continue;
            const char* rawName = nullptr;
            int64_t size = 0;
            FILETIME ft{};
            BYTE precision = 0;
            for (int k = 0; k < b->ChildCount(); ++k) {
                const CXmlTag* e = b->Child(k);
                if (!e || !e->name) continue;
                if (XmlNameEquals(e->name, "Name", true)) {
                    rawName = e->text ? e->text : "";
                } else if (XmlNameEquals(e->name, "Properties", true)) {
                    if (const char* length = ChildText(e, "Content-Length")) size = std::strtoll(length, nullptr, 10);
                    FILETIME service{};
                    if (precision == 0 && ObjectCore::HttpTimeOf(ChildText(e, "Last-Modified"), service)) {
                        ft = service;
                        precision = 11;
                    }
                } else if (XmlNameEquals(e->name, "Metadata", true)) {
                    // The file's own time wins wherever it stands.
                    FILETIME own{};
                    if (ObjectCore::HttpTimeOf(ChildText(e, "lastmodified"), own)) {
                        ft = own;
                        precision = 3;
                    }
                }
            }
            if (!rawName || !*rawName) continue;
            ++page.entries;
            std::u16string name;
            if (!entries.RelativeName(rawName, name)) continue;
            if (page.flags & 1) {
                const size_t cut = name.find_last_of(u"\\/");
                if (cut != std::u16string::npos && cut > 0) entries.AddFolder(name.substr(0, cut), size, ft, precision);
                continue;
            }
            entries.Add(std::move(name), ft, size, nullptr, precision);
        }
    }
    return entries.Finish() ? 0 : Fail(E_OUTOFMEMORY);
}

DWORD CSyncFileSys_Azure::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int, DWORD flags)
{
    // Folders named by earlier pages are not listed again; a marker that
    // does not move ends the listing.
    std::set<std::u16string> folders;
    return ObjectCore::ListFolder(
        *this, list, capacity, true,
        [&](BYTE*& page, int32_t& pageCapacity, std::u16string& marker, int) {
            std::set<std::u16string> pageFolders = folders;
            const DWORD result = ListBlobsPage(path, page, pageCapacity, marker, depth, flags, &pageFolders);
            if (result == 0) folders.swap(pageFolders);
            return result;
        },
        [] { return false; });
}

// --- folders and blobs ---

DWORD CSyncFileSys_Azure::RemoveFile(const WCHAR* path, int, int)
{
    return ObjectCore::RemoveFile(*this, path, [] { return DWORD(0); });
}

DWORD CSyncFileSys_Azure::RemoveFolder(const WCHAR* path)
{
    // A container is never removed; a folder only implied by the names
    // below it has no marker: nothing to remove.
    return ObjectCore::RemoveFolder(*this, path, 2, 0);
}

DWORD CSyncFileSys_Azure::MakeFolder(const WCHAR* path)
{
    // A 404: no such container.
    return ObjectCore::MakeFolder(
        *this, path, 2, ERROR_PATH_NOT_FOUND, [&] { m_http.SetHeader(1, u"x-ms-blob-type", u"BlockBlob"); },
        [&] {
            const std::u16string container = m_container;
            if (container.empty() || ContainerExists(container)) return DWORD(0);
            return CreateContainer(container);
        });
}

// A request that rewrites a blob's metadata carries the blob's own items
// only: the service's other "x-ms-" answer headers are no request headers.
void CSyncFileSys_Azure::KeepUserMetadata(CHttpExtHeaders& source)
{
    ObjectCore::KeepHeaders(*this, source, 3, false,
                            [](const std::u16string& name) { return name.rfind(u"x-ms-meta-", 0) == 0; });
}

DWORD CSyncFileSys_Azure::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return ObjectCore::Rename(*this, oldPath, newPath, 2, [&] {
        const std::u16string from = Encode(oldPath, false), to = Encode(newPath, false);
        std::u16string fromBlob, toBlob;
        if (!SplitContainer(from, fromBlob) || !SplitContainer(to, toBlob)) return SetErrorText(kBadPath);
        CHttpExtHeaders source(3);
        if (!GetFileProperties(oldPath, source))
            return GetLastErrorCode() ? GetLastErrorCode() : Fail(ERROR_FILE_NOT_FOUND);
        KeepUserMetadata(source);
        m_http.SetHeader(1, u"x-ms-copy-source", SourceUrl(from).c_str());
        DWORD status = 0;
        const DWORD result = SendWithRetry(u"PUT", to.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        if (result) return result;
        if (!Is2xx(status)) return Fail(E_FAIL);
        RemoveFile(oldPath, 0, 0);
        return DWORD(0);
    });
}

int CSyncFileSys_Azure::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return ObjectCore::ChangeTime(*this, path, modified, 2, [&](const std::u16string& encoded) {
        // Set Blob Metadata replaces every item: the others go along.
        CHttpExtHeaders source(3);
        if (!GetFileProperties(path, source)) return false;
        KeepUserMetadata(source);
        m_http.SetHeader(1, u"x-ms-meta-lastmodified", HttpDate(*modified).c_str());
        DWORD status = 0;
        const DWORD result =
            SendWithRetry(u"PUT", (encoded + u"?comp=metadata").c_str(), nullptr, 0, 0, nullptr, &status, 1);
        return result == 0 && Is2xx(status);
    });
}

DWORD CSyncFileSys_Azure::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return ObjectCore::WriteData(*this, path, data, length, quiet, [&] {
        ObjectCore::StreamHeaders(*this, path);
        m_http.SetHeader(1, u"x-ms-blob-type", u"BlockBlob");
    });
}

