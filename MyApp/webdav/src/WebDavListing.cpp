// PROPFIND listings (one answer read whole, or a subtree parsed while it
// arrives) and item information.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "filesys/ListedNames.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/XmlStream.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/time.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

constexpr int kListTries = 5;
constexpr int kChunkItems = 4096;
constexpr uint32_t kReadPiece = 0x80000;

const std::string& ListingBody()
{
    static const std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" "
                                                "xmlns:Z=\"") +
                                    kWebDavTimeNamespace +
                                    "\"><D:prop><D:getlastmodified/><Z:lastmodified/><D:getcontentlength/>"
                                    "<D:resourcetype/></D:prop></D:propfind>";
    return body;
}

std::string ItemBody(bool time, bool size)
{
    std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"") +
                       kWebDavTimeNamespace + "\"><D:prop>";
    if (time) body += "<Z:lastmodified/><D:getlastmodified/>";
    if (size) body += "<D:getcontentlength/>";
    return body + "<D:resourcetype/></D:prop></D:propfind>";
}

constexpr const WCHAR* kContentType = u"text/xml; charset=\"utf-8\"";

bool ParseDate(const std::string& text, FILETIME& out)
{
    SYSTEMTIME t{};
    return !text.empty() && ParseHttpDateA(text.c_str(), &t) && SystemTimeToFileTime(&t, &out);
}

std::u16string TrimmedStatusText(CHttpRequest& api)
{
    std::u16string text;
    api.QueryResponseHeader(WINHTTP_QUERY_STATUS_TEXT, text);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) ++start;
    return text.substr(start);
}

bool StatusTextIs(CHttpRequest& api, const char* expected)
{
    const std::string t = Utf8FromWide(TrimmedStatusText(api));
    return strcasecmp(t.c_str(), expected) == 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The XML entities the text still holds, decoded.
std::string DecodeEntities(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, semi - i - 1);
        unsigned long code = 0;
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            code = name[1] == 'x' || name[1] == 'X' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                    : std::strtoul(name.c_str() + 1, nullptr, 10);
            if (code == 0 || code > 0x10FFFF) {
                out += s.substr(i, semi - i + 1);
            } else {
                std::u16string w;
                if (code >= 0x10000) {
                    w.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
                    w.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
                } else {
                    w.push_back(char16_t(code));
                }
                out += Utf8FromWide(w);
            }
        } else {
            out += s.substr(i, semi - i + 1);
            i = semi;
            continue;
        }
        i = semi;
    }
    return out;
}

const XMLS::CXmlTag* Child(const XMLS::CXmlTag* e, const char* name)
{
    return e ? e->FindElement(name, 0, true) : nullptr;
}

std::string TextOf(const XMLS::CXmlTag* e) { return e && e->hasText ? e->text : std::string(); }

}   // namespace

std::string DecodeDavHref(const std::string& href)
{
    const std::u16string path = UrlToPathPart(WideFromUtf8(DecodeEntities(href)));
    const std::string text = Utf8FromWide(path);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        if (text[i] == '%' && i + 2 < text.size() + 0 && (hi = HexValue(text[i + 1])) >= 0 &&
            (lo = HexValue(text[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

int ReadDavResponse(const XMLS::CXmlTag& response, const std::string& base, bool oneLevel, tagDAV_ITEM& item,
                    std::string& refused, const WCHAR** reason)
{
    item = tagDAV_ITEM{};
    refused.clear();
    const auto refuse = [&](const std::string& name, const WCHAR* why) {
        refused = name;
        if (reason) *reason = why;
        return -1;
    };
    const std::string href = TextOf(Child(&response, "href"));
    if (href.empty()) return 0;
    const std::string path = DecodeDavHref(href);
    const auto sameText = [](const std::string& a, const std::string& b) {
        return a == b || (a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0);
    };
    if (sameText(path, base)) return 0;   // the listed folder itself, wherever it stands
    if (path.size() <= base.size() + 1 || !sameText(path.substr(0, base.size()), base) || path[base.size()] != '/') {
        return refuse(path, u"the name lies outside the listed folder");
    }
    const std::string rest = path.substr(base.size() + 1);
    size_t start = 0;
    for (;;) {
        const size_t slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return refuse(rest, ListedNameRefusal(WideFromUtf8(part)));
        if (!item.name.empty()) item.name += u'/';
        item.name += WideNameFromNative(part);
        if (slash == std::string::npos) break;
        if (oneLevel) return refuse(rest, u"the name holds a path separator");
        start = slash + 1;
    }
    bool timeKnown = false;
    for (const auto& propstat : response.children) {
        if (!propstat->hasName || strcasecmp(propstat->name.c_str() + (propstat->name.find(':') + 1), "propstat") != 0)
            continue;
        const XMLS::CXmlTag* prop = Child(propstat.get(), "prop");
        if (!prop) continue;
        if (prop->FindPath("resourcetype/collection", true)) item.folder = true;
        const std::string own = TextOf(Child(prop, "lastmodified"));
        if (!own.empty()) {
            // Our own time property alone decides when it is there.
            FILETIME t{};
            timeKnown = true;
            if (ParseDate(own, t)) {
                item.time = t;
                item.precision = 3;
                item.ownTime = true;
            } else {
                item.time = FILETIME{};
                item.precision = 11;
            }
        } else if (!timeKnown) {
            FILETIME t{};
            if (ParseDate(TextOf(Child(prop, "getlastmodified")), t)) {
                item.time = t;
                item.precision = 3;
                timeKnown = true;
            }
        }
        const std::string length = TextOf(Child(prop, "getcontentlength"));
        if (!length.empty()) item.size = std::strtoll(length.c_str(), nullptr, 10);
    }
    if (item.folder) item.size = 0;
    return 1;
}

std::string CSyncFileSysWebDav::ListedBase(const std::u16string& object) const
{
    return DecodeDavHref(Utf8FromWide(object));
}

DWORD CSyncFileSysWebDav::ListingStatusError(DWORD result, DWORD status, bool streamed)
{
    const WCHAR* root = rootDir.c_str();
    if (result == ERROR_WINHTTP_CANNOT_CONNECT && !streamed) {
        SetErrorText(u"ERROR_WINHTTP_CANNOT_CONNECT.", root);
        SetLastErrorCode(result);
        return result;
    }
    // Failures without an answer (certificates, connections) and refusals
    // (401, 403, 5xx) keep their own text: they never read as a missing folder.
    if (status == 0) {
        SetLastErrorCode(result);
        return result;
    }
    if (!DavSupport && !streamed && (status == 404 || status == 405)) {
        SetErrorText(u"ERROR_PATH_NOT_FOUND(1).", root);
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return ERROR_PATH_NOT_FOUND;
    }
    DWORD r = result ? result : E_FAIL;
    if (status == 403 && !streamed) {
        SetErrorText(u"ERROR_ACCESS_DENIED.", root);
        r = ERROR_ACCESS_DENIED;
    } else if (status == 404 && StatusTextIs(api, "Not Found")) {
        if (!streamed) SetErrorText(u"ERROR_PATH_NOT_FOUND(2).", root);
        r = ERROR_PATH_NOT_FOUND;
    } else if (status == 405 && StatusTextIs(api, "Method Not Allowed") && !streamed) {
        SetErrorText(u"ERROR_PATH_NOT_FOUND(3).", root);
        r = ERROR_PATH_NOT_FOUND;
    } else if (status == 409 && StatusTextIs(api, "conflict")) {
        if (!streamed) SetErrorText(u"ERROR_PATH_NOT_FOUND(4).", root);
        SetErrorText(u"Please confirm if the folder exists in the server.", root);
        r = ERROR_PATH_NOT_FOUND;
    }
    SetLastErrorCode(r);
    return r;
}

namespace {

// Items of one listing, folders and files apart; the streamed listing
// hands them on in chunks.
struct ListCollector {
    CSyncFileSysWebDav* owner;
    std::string base;
    bool oneLevel;
    DWORD flags;
    CFileListBuilder items{};
    bool failed = false;

    void Add(const XMLS::CXmlTag& response)
    {
        tagDAV_ITEM item;
        std::string refused;
        const WCHAR* reason = nullptr;
        const int r = ReadDavResponse(response, base, oneLevel, item, refused, &reason);
        if (r < 0) {
            ReportRefusedName(owner, WideFromUtf8(refused), WideFromUtf8(base), reason);
            return;
        }
        if (r == 0) return;
        if (item.ownTime) {
            owner->SSTime_F = owner->SSTime_M;
            owner->listHasExactTimes = 1;
        } else if (item.precision == 3) {
            owner->listHasExactTimes = 1;
        }
        items.timeFlags = item.precision;
        if (item.folder) {
            if (!items.AddFolder(item.name, item.time)) failed = true;
        } else if (!(flags & 1)) {
            if (!items.AddFile(item.name, item.size < 0 ? 0 : item.size, item.time)) failed = true;
        }
    }
    int Count() const { return items.folders + items.files; }
};

void OnCollected(void* context, XMLS::CXmlTag* response)
{
    static_cast<ListCollector*>(context)->Add(*response);
    // What is read is dropped, so a long answer does not pile up.
    response->children.clear();
}

// ParseMultistatus's answer for a document whose root is not a
// multistatus (an HTML page, a <D:error>): never an empty listing.
constexpr int kNotMultistatus = -1;

// The document after anything before its first '<', with a leading XML
// declaration read on its own.
int ParseMultistatus(CIoStream& stream, XMLS::XmlCallback callback, void* context)
{
    try {
        CBuf scratch;
        stream.ReadUntil(scratch, "<", true);
        char two[2] = {};
        if (stream.Read(two, 2, false) == 2 && two[0] == '<' && two[1] == '?') {
            XMLS::CXmlTag declaration;
            const int r = declaration.Parse(stream);
            if (r) return r;
        }
    } catch (CIoStreamException* e) {
        e->Delete();
        return XMLS::CXmlException::ERROR_RECEIVE;
    }
    XMLS::CXmlTag root;
    static const char kFilter[] = "response\0multistatus\0";
    const int r = root.Parse(stream, kFilter, callback, context);
    if (r == 0 && !(root.hasName && strcasecmp(root.name.c_str() + (root.name.find(':') + 1), "multistatus") == 0))
        return kNotMultistatus;
    return r;
}

const WCHAR* DepthText(int depth, int infinity, bool streamed, WCHAR* buffer)
{
    if (depth == -1) {
        if (infinity == -1) return u"infinity";
        if (infinity == 1) return streamed ? u"2" : u"3";
        return u"1";
    }
    if (depth >= 1) {
        const std::u16string t = WcsFormat(u"%d", depth > 30 ? 30 : depth);
        for (size_t i = 0; i <= t.size(); ++i) buffer[i] = i < t.size() ? t[i] : 0;
        return buffer;
    }
    return u"1";
}

}   // namespace

DWORD CSyncFileSysWebDav::ListingObject(const WCHAR* path, std::u16string& object)
{
    if (!api.IsConnected()) {
        SetLastErrorCode(E_FAIL);
        return E_FAIL;
    }
    // "/folder/*.*" lists the folder.
    std::u16string p = path ? path : u"";
    const size_t wild = p.find(u"/*.*");
    if (wild != std::u16string::npos) p.resize(wild + 1);
    return FormObject(p.c_str(), false, object);
}

DWORD CSyncFileSysWebDav::ListFolderOnce(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, DWORD flags)
{
    closing = false;
    list = nullptr;
    capacity = 0;
    std::u16string object;
    if (const DWORD r = ListingObject(path, object)) return r;
    WCHAR depthBuffer[8];
    const WCHAR* depthText = DepthText(depth, SupportListInfinity, false, depthBuffer);
    api.RemoveAll();
    api.SetHeader(0, u"Depth", depthText);
    api.SetHeader(0, u"Content-Type", kContentType);
    const std::string& body = ListingBody();
    CBuf response;
    DWORD status = 0;
    DWORD r = SendRequest(u"PROPFIND", object.c_str(), body.data(), DWORD(body.size()), body.size(), &response, &status);
    if (r) {
        r = ListingStatusError(r, status, false);
        api.CloseRequest();
        return r;
    }
    if (status >= 400 && status <= 499) {
        api.CloseRequest();
        SetErrorText(u"Received error response.", rootDir.c_str());
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return ERROR_ACCESS_DENIED;
    }
    api.CloseRequest();
    if (response.Size() == 0) {
        SetLastErrorCode(E_FAIL);
        return E_FAIL;
    }
    CIoStreamAutoContract stream;
    size_t size = response.Size();
    while (size && response.Data()[size - 1] == 0) --size;   // the four closing zeros
    stream.Write(response.Data(), uint32_t(size), nullptr);
    stream.Write(nullptr, 0, nullptr);
    ListCollector collector{this, ListedBase(object), WcsICmp(depthText, u"1") == 0, flags};
    const int parsed = ParseMultistatus(stream, &OnCollected, &collector);
    if (parsed == kNotMultistatus) return SetErrorText(u"Unknown response data.", rootDir.c_str());
    if (parsed) {
        XMLS::CXmlException e{uint32_t(parsed)};
        char text[256];
        e.GetErrorMessage(text, sizeof text);
        return SetErrorText(WideFromUtf8(text).c_str());
    }
    if (collector.failed || collector.items.Take(list, capacity)) return SetSystemError(E_OUTOFMEMORY);
    NotifyLog(3, WcsFormat(u"Get %d folders, %d files", collector.items.folders, collector.items.files).c_str());
    SetLastErrorCode(0);
    return 0;
}

DWORD CSyncFileSysWebDav::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int, DWORD flags)
{
    DWORD r = 0;
    for (int attempt = 0; attempt < kListTries; ++attempt) {
        r = ListFolderOnce(path, list, capacity, depth, flags);
        // A refusal or a certificate failure is not sent again.
        if (r == 0 || r == ERROR_PATH_NOT_FOUND || r == ERROR_ACCESS_DENIED || certificateFailed || closing) break;
        std::free(list);
        list = nullptr;
        capacity = 0;
    }
    return r;
}

DWORD CSyncFileSysWebDav::EnumFolder(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                     int32_t* record)
{
    if (!callback || !record) return E_INVALIDARG;
    const int depth = record[6];
    const DWORD flags = DWORD(record[0]);
    if (depth == -1 && SupportListInfinity != 0) return EnumStreamed(path, callerFlags, callback, record);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD r = ListFolder(path, list, capacity, depth, 0, flags);
    callback(path, callerFlags, list, capacity, r, record);
    std::free(list);
    return r;
}

namespace {

struct StreamContext {
    CSyncFileSysWebDav* owner;
    ListCollector* collector;
    void (*flush)(StreamContext*, DWORD);
    const WCHAR* path;
    DWORD callerFlags;
    FILESYS_ENUM_CALLBACK callback;
    int32_t* record;
};

void FlushStreamChunk(StreamContext* c, DWORD result)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    CFileListBuilder& items = c->collector->items;
    const int folders = items.folders, files = items.files;
    if (items.Take(list, capacity)) result = E_OUTOFMEMORY;
    items.folders = items.files = 0;
    if (folders || files) c->owner->NotifyLog(3, WcsFormat(u"Get %d folders, %d files", folders, files).c_str());
    c->callback(c->path, c->callerFlags, list, capacity, result, c->record);
    std::free(list);
}

void OnStreamedResponse(void* context, XMLS::CXmlTag* response)
{
    auto* c = static_cast<StreamContext*>(context);
    c->collector->Add(*response);
    response->children.clear();
    if (c->collector->Count() > kChunkItems) c->flush(c, 0);
}

}   // namespace

DWORD CSyncFileSysWebDav::EnumStreamed(const WCHAR* path, DWORD callerFlags, FILESYS_ENUM_CALLBACK callback,
                                       int32_t* record)
{
    closing = false;
    std::u16string object;
    if (const DWORD r = ListingObject(path, object)) return r;
    WCHAR depthBuffer[8];
    api.RemoveAll();
    api.SetHeader(0, u"Depth", DepthText(-1, SupportListInfinity, true, depthBuffer));
    api.SetHeader(0, u"Content-Type", kContentType);
    const std::string& body = ListingBody();
    DWORD status = 0;
    // No response buffer: the body stays unread for the reader thread.
    DWORD r = SendRequest(u"PROPFIND", object.c_str(), body.data(), DWORD(body.size()), body.size(), nullptr, &status);
    if (r || status < 200 || status > 299) {
        r = ListingStatusError(r, status, true);
        api.CloseRequest();
        return r;
    }
    listingStream.Reset();
    stopTransfer = false;
    busy = true;
    try {
        listingThread = std::thread(&CSyncFileSysWebDav::ReadListingThread, this);
    } catch (...) {
        busy = false;
        api.CloseRequest();
        return SetErrorText(u"Failed to create thread.");
    }
    ListCollector collector{this, ListedBase(object), false, DWORD(record[0])};
    StreamContext context{this, &collector, &FlushStreamChunk, path, callerFlags, callback, record};
    const int parsed = ParseMultistatus(listingStream, &OnStreamedResponse, &context);
    DWORD result = 0;
    if (parsed == kNotMultistatus) {
        stopTransfer = true;
        result = SetErrorText(u"Unknown response data.", rootDir.c_str());
    } else if (parsed) {
        stopTransfer = true;
        XMLS::CXmlException e{uint32_t(parsed)};
        char text[256];
        e.GetErrorMessage(text, sizeof text);
        result = SetErrorText(u"Failed to parse received data.", WideFromUtf8(text).c_str());
    } else if (collector.failed) {
        stopTransfer = true;
        result = SetSystemError(E_OUTOFMEMORY);
    }
    FlushStreamChunk(&context, result);
    if (listingThread.joinable()) listingThread.join();
    api.CloseRequest();
    return result;
}

void CSyncFileSysWebDav::ReadListingThread()
{
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece + 2]);
    uint64_t received = 0, reported = 0;
    if (piece) {
        try {
            VYK_WINHTTP::CHttpFile* request = api.GetCurrentRequest();
            while (request && !stopTransfer) {
                const UINT n = request->Read(piece.get(), kReadPiece);
                if (n == 0) break;
                listingStream.Write(piece.get(), n, &stopTransfer);
                received += n;
                if (received - reported >= kReadPiece) {
                    reported = received;
                    NotifyLog(5, WcsFormat(u"206-Received File List Data=%llu, Processed=%llu",
                                           (unsigned long long)received,
                                           (unsigned long long)(received - listingStream.GetBuffered()))
                                     .c_str());
                }
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            const DWORD code = e->m_dwError;
            e->Delete();
            api.SetWinHttpError(code, u"Error read list data.");
        } catch (CIoStreamException* e) {
            char text[256];
            e->GetErrorMessage(text, sizeof text);
            e->Delete();
            SetErrorText(u"Error read list data.", WideFromUtf8(text).c_str());
        } catch (...) {
            api.SetWinHttpError(E_FAIL, u"Error read list data.");
        }
    }
    listingStream.Write(nullptr, 0, nullptr);
    busy = false;
}

int CSyncFileSysWebDav::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                      BYTE* precision)
{
    if (modified) *modified = FILETIME{};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    if (!path || !*path) return 0;
    std::u16string object;
    if (FormObject(path, false, object)) return 0;
    if (ListedBase(object).empty()) {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        return 2;   // the server's root
    }
    api.RemoveAll();
    DWORD status = 0;
    if (!DavSupport) {
        const DWORD r = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
        if (r) {
            api.CloseRequest();
            return 0;
        }
        CHttpExtHeaders headers(0);
        api.GetResponseHeaders(&headers);
        const WCHAR* lastModified = headers.GetHeader(0, u"Last-Modified");
        FILETIME t{};
        if (modified && lastModified && ParseDate(Utf8FromWide(lastModified), t)) {
            *modified = t;
            if (precision) *precision = 3;
        }
        const WCHAR* length = headers.GetHeader(0, u"Content-Length");
        if (size && length) *size = std::strtoull(Utf8FromWide(length).c_str(), nullptr, 10);
        if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
        api.CloseRequest();
        return 1;
    }
    api.SetHeader(0, u"Content-Type", kContentType);
    api.SetHeader(0, u"Depth", u"1");
    const std::string body = ItemBody(modified != nullptr, size != nullptr);
    CBuf response;
    const DWORD r = SendRequest(u"PROPFIND", object.c_str(), body.data(), DWORD(body.size()), body.size(), &response,
                                &status);
    api.CloseRequest();
    if (r) {
        SetLastError(r);
        return 0;
    }
    if (response.Size() == 0) {
        SetErrorText(u"No response data.");
        return 0;
    }
    CIoStreamAutoContract stream;
    size_t length = response.Size();
    while (length && response.Data()[length - 1] == 0) --length;
    stream.Write(response.Data(), uint32_t(length), nullptr);
    stream.Write(nullptr, 0, nullptr);
    // The item's own response is the one whose href names the asked path;
    // a folder's answer (Depth 1) also lists its children.
    struct Found {
        std::string want;
        XMLS::CXmlTag* kept = nullptr;
        std::unique_ptr<XMLS::CXmlTag> copy;
        tagDAV_ITEM item;
        int state = 0;
        int responses = 0;
    } found;
    found.want = ListedBase(object);
    const int parsed = ParseMultistatus(
        stream,
        [](void* context, XMLS::CXmlTag* response) {
            auto* f = static_cast<Found*>(context);
            ++f->responses;
            if (f->state) return;
            const XMLS::CXmlTag* href = response->FindElement("href", 0, true);
            if (!href || DecodeDavHref(href->text) != f->want) return;
            // Read against the parent so that the item itself is "listed".
            const size_t slash = f->want.rfind('/');
            std::string refused;
            if (ReadDavResponse(*response, slash == std::string::npos ? std::string() : f->want.substr(0, slash),
                                false, f->item, refused) == 1)
                f->state = 1;
        },
        &found);
    if (parsed && parsed != kNotMultistatus) {
        SetErrorText(u"Error xml data.");
        return 0;
    }
    if (parsed == kNotMultistatus || found.responses == 0) {
        SetErrorText(u"Unknown response data.");
        return 0;
    }
    if (!found.state) {
        SetErrorText(u"No require file info.");
        return 0;
    }
    const tagDAV_ITEM& item = found.item;
    if (modified && item.precision == 3) {
        *modified = item.time;
        if (precision) *precision = 3;
        if (item.ownTime) {
            SSTime_F = SSTime_M;
            listHasExactTimes = 1;
        }
    }
    if (item.folder) {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        return 2;
    }
    if (size && item.size >= 0) *size = ULONGLONG(item.size);
    if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
    return 1;
}
