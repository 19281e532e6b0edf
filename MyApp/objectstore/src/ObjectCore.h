// The transfer loops every object-store side shares: the sliced download
// through the shared transfer file, the streamed request body of uploads,
// the small whole-object reads and writes. Each side keeps its requests,
// their signing, the answers and its own texts; the loops reach its request
// core (m_http, the flags Abort sets, the rate limiter) as its friend.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "GcsText.h"
#include "ObjectListing.h"

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/SharedReadWriteFile.h"
#include "filesys/StoredFileHeader.h"
#include "filesys/SyncFileSys.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/RateLimiter.h"
#include "foundation/Xml.h"
#include "net/HttpRequest.h"
#include "net/HttpText.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/time.h"

// Between BeginListedTimes and EndListedTimes of a side (nothing is
// written then): the files of each folder asked, as its listing shows
// them, one listing a folder in place of a HEAD a file.
struct ObjectListedTimes {
    bool on = false;
    std::map<std::u16string, std::map<std::u16string, FILETIME>> folders;
    void Begin() { on = true, folders.clear(); }
    void End() { on = false, folders.clear(); }
};

struct ObjectCore {
    static constexpr uint32_t kBlock = 0x80000;

    static bool IsRefusal(DWORD status) { return status >= 400 && status <= 599; }

    // MakeFolderTree of a side: the folder of path (of its file with
    // namesFile), else level by level from the bucket down and the whole
    // path again; a folder that exists is no failure.
    template <class Store>
    static DWORD MakeFolderTree(Store& s, const WCHAR* path, int namesFile)
    {
        if (!path) return 0;
        std::u16string p = path;
        if (p.size() > 519) p.resize(519);
        for (auto& c : p)
            if (c == u'\\') c = u'/';
        if (namesFile) {
            const size_t slash = p.rfind(u'/');
            p.resize(slash == std::u16string::npos ? 0 : slash);
        }
        DWORD result = s.MakeFolder(p.c_str());
        if (result == 0 || result == ERROR_ALREADY_EXISTS) return 0;
        const size_t first = p.find(u'/', !p.empty() && p[0] == u'/' ? 1 : 0);
        for (size_t at = first; at != std::u16string::npos; at = p.find(u'/', at + 1)) {
            const DWORD r = s.MakeFolder(p.substr(0, at).c_str());
            if (r != 0 && r != ERROR_ALREADY_EXISTS) return r;
        }
        result = s.MakeFolder(p.c_str());
        return result == ERROR_ALREADY_EXISTS ? 0 : result;
    }

    // The first-connect check of S3 and GCS: the bucket the root folder
    // names is made when it is missing (lower: its name in lower case); the
    // check is done once it exists or was made, or after an abort.
    template <class Store>
    static void MakeRootBucket(Store& s, int& check, bool lower)
    {
        if (!check || s.m_abortState.load() != 0) return;
        const std::u16string root = gcstext::RootPath(s.m_settings.rootDir);
        std::u16string bucket = root.substr(0, root.find(u'/'));
        if (lower) bucket = gcstext::LowerAscii(bucket);
        if (bucket.empty()) return;
        const bool exists = s.BucketExists(bucket);
        // A failed creation keeps the check for the next connect.
        if (s.m_abortState.load() != 0 || exists || s.CreateBucket(bucket) == 0) check = 0;
    }

    // Whether a listing page asks one level (delimiter "/"): folders only,
    // or a folder below the root's own (plainPrefix: the asked folder,
    // encoded).
    template <class Store>
    static bool ListsOneLevel(Store& s, const std::u16string& prefix, std::u16string plainPrefix, int depth,
                              DWORD flags)
    {
        const std::u16string root = gcstext::RootPath(s.m_settings.rootDir);
        const size_t rootSlash = root.find(u'/');
        std::u16string rootPart = rootSlash == std::u16string::npos ? std::u16string() : root.substr(rootSlash + 1);
        gcstext::StripTrailingSlash(rootPart);
        gcstext::StripTrailingSlash(plainPrefix);
        return (flags & 1) || (!prefix.empty() && !rootPart.empty() && depth != -1 &&
                               !gcstext::SameNoCase(s.Encode(rootPart.c_str(), false), plainPrefix));
    }

    // One page of a bucket listing (an XML ListBucketResult) asked with
    // query and read into the listing; bodyNeeded: an answer without body
    // is a failure.
    template <class Store>
    static DWORD ListPage(Store& s, const std::u16string& query, BYTE*& list, int32_t& capacity,
                          std::u16string& marker, size_t prefixLength, bool hasPrefix, bool oneLevel, DWORD flags,
                          bool bodyNeeded)
    {
        s.m_http.RemoveAll();
        CBuf body(0, true);
        DWORD status = 0;
        const std::u16string askedMarker = marker;
        DWORD result = s.SendWithRetry(u"GET", query.c_str(), nullptr, 0, 0, &body, &status, 0);
        s.m_http.CloseRequest();
        if (result) return status == 404 ? s.Fail(ERROR_PATH_NOT_FOUND) : result;
        if (bodyNeeded && !body.Data()) return s.SetSystemError(E_FAIL);
        marker.clear();
        return s.ParseListing(reinterpret_cast<const char*>(body.Data()), list, capacity, marker, askedMarker,
                              prefixLength, hasPrefix, oneLevel, flags);
    }

    // ParseListing of the stores whose pages are ListBucketResult texts.
    template <class Store>
    static DWORD ParseListing(Store& s, const char* body, BYTE*& list, int32_t& capacity, std::u16string& marker,
                              const tagOBJECT_LISTING_PAGE& page)
    {
        std::u16string errorText;
        const DWORD result = ParseObjectListing(body, page, list, capacity, marker, s, errorText);
        if (result == ERROR_INVALID_DATA) return s.SetErrorText(errorText.c_str());
        return result ? s.Fail(result) : 0;
    }

    // --- the file-system operations every store words alike ---

    // The DELETE of request; a 404 answer gives missing.
    template <class Store>
    static DWORD Delete(Store& s, const std::u16string& request, DWORD missing, DWORD* statusOut = nullptr)
    {
        s.m_http.RemoveAll();
        DWORD status = 0;
        const DWORD result = s.SendWithRetry(u"DELETE", request.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        if (statusOut) *statusOut = status;
        return status == 404 ? s.Fail(missing) : result;
    }

    // RemoveFile of a side: check() 0 or the code to return before the
    // DELETE.
    template <class Store, class Check>
    static DWORD RemoveFile(Store& s, const WCHAR* path, Check&& check)
    {
        if (!path || !*path) return s.Fail(E_INVALIDARG);
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        std::u16string request;
        if (!s.ObjectPath(path, false, request)) return s.SetErrorText(gcstext::kBadPath);
        if (const DWORD code = check()) return code;
        return Delete(s, request, ERROR_FILE_NOT_FOUND);
    }

    // RemoveFolder of a side: the DELETE of the folder's marker (none for a
    // bucket or container, which is never removed); missing: the code of a
    // 404 answer.
    template <class Store>
    static DWORD RemoveFolder(Store& s, const WCHAR* path, int logLevel, DWORD missing)
    {
        if (!path || !*path) return 0;
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        s.NotifyLog(logLevel, (std::u16string(u"RemoveDir ") + path).c_str());
        std::u16string request;
        if (!s.ObjectPath(path, true, request)) return 0;
        return Delete(s, request, missing);
    }

    // MakeFolder of a side: the folder's marker object (none for a bucket
    // or container, which top() makes then); headers() adds the store's
    // own; missing: the code of a 404 (0: the request's result).
    template <class Store, class Headers, class Top>
    static DWORD MakeFolder(Store& s, const WCHAR* path, int logLevel, DWORD missing, Headers&& headers, Top&& top)
    {
        if (!path || !*path || std::u16string(path) == u"/") return 0;
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        s.NotifyLog(logLevel, (std::u16string(u"CreateDir ") + path).c_str());
        if (s.Encode(path, true).empty())
            return s.SetErrorText(u"The name cannot be kept on the server as it is.", path);
        std::u16string request;
        if (!s.ObjectPath(path, true, request)) return top();
        s.m_busy = true;
        s.m_http.RemoveAll();
        headers();
        DWORD status = 0;
        const DWORD result = s.SendWithRetry(u"PUT", request.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        s.m_busy = false;
        return missing && status == 404 ? s.Fail(missing) : result;
    }

    // RenameFile of a side: move() within one operation.
    template <class Store, class Move>
    static DWORD Rename(Store& s, const WCHAR* oldPath, const WCHAR* newPath, int logLevel, Move&& move)
    {
        if (!oldPath || !*oldPath || !newPath || !*newPath) return s.Fail(E_INVALIDARG);
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        s.NotifyLog(logLevel, (std::u16string(u"Rename ") + oldPath + u" to " + newPath).c_str());
        return move();
    }

    // ChangeFileTime of a side: change(request) with the object's request
    // path ("Bad path." without one); 1 when it succeeded.
    template <class Store, class Change>
    static int ChangeTime(Store& s, const WCHAR* path, const FILETIME* modified, int logLevel, Change&& change)
    {
        if (!path || !*path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0)) return 0;
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return 0;
        s.NotifyLog(logLevel, (std::u16string(u"SetFileTime ") + path).c_str());
        std::u16string request;
        if (!s.ObjectPath(path, false, request)) {
            s.SetErrorText(gcstext::kBadPath);
            return 0;
        }
        return change(request) ? 1 : 0;
    }

    // The header set of a request that rewrites an object's metadata: of
    // the HEAD answer source, the provider headers keep(name) accepts and,
    // withType, the content type; the service's other answer headers are
    // no request headers.
    template <class Store, class Keep>
    static void KeepHeaders(Store& s, CHttpExtHeaders& source, int kind, bool withType, Keep&& keep)
    {
        CHttpExtHeaders kept(kind);
        for (int i = 0; i < source.GetCount(1); ++i) {
            const CHttpHdrValue* h = source.GetAt(1, i);
            if (keep(h->name)) kept.SetHeader(1, h->name.c_str(), h->GetValue(0));
        }
        const WCHAR* type = withType ? source.GetHeader(0, u"content-type") : nullptr;
        const std::u16string contentType = type ? type : u"";
        s.m_http.RemoveAll();
        s.m_http.AppendFrom(kept);
        if (!contentType.empty()) s.m_http.SetHeader(0, u"Content-Type", contentType.c_str());
    }

    // A copy within the store, path form (S3 and GCS: the provider's
    // prefix): the service host, the bucket in the path, the object's own
    // metadata replaced by the header set's. The answer's body in body.
    template <class Store>
    static DWORD CopyObject(Store& s, const WCHAR* prefix, const std::u16string& sourceEncoded,
                            const std::u16string& targetEncoded, CBuf& body, DWORD& status)
    {
        const std::u16string p = prefix;
        s.m_http.SetHeader(1, (p + u"meta-bucket").c_str(), s.m_bucket.c_str());
        std::u16string source = sourceEncoded;
        if (source.empty() || source[0] != u'/') source.insert(source.begin(), u'/');
        s.m_http.SetHeader(1, (p + u"copy-source").c_str(), source.c_str());
        s.m_http.SetHeader(1, (p + u"metadata-directive").c_str(), u"REPLACE");
        std::u16string target = targetEncoded;
        if (target.empty() || target[0] != u'/') target.insert(target.begin(), u'/');
        const std::u16string kept = s.m_bucket;
        s.m_bucket.clear();
        const DWORD result = s.SendWithRetry(u"PUT", target.c_str(), nullptr, 0, 0, &body, &status, 0);
        s.m_http.CloseRequest();
        s.m_bucket = kept;
        return result;
    }

    // QueryFileInfo of a side: the answers cleared, then query() within one
    // operation (0 when it cannot begin).
    template <class Store, class Query>
    static int Info(Store& s, FILETIME* modified, ULONGLONG* size, DWORD* attributes, BYTE* precision, Query&& query)
    {
        if (modified) *modified = FILETIME{};
        if (size) *size = 0;
        if (attributes) *attributes = 0;
        if (precision) *precision = 0;
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return 0;
        return query();
    }

    // HeadObject of a side: the HEAD of path's object ("Bad path." without
    // one), logged as what path.
    template <class Store>
    static int HeadAt(Store& s, const WCHAR* path, CHttpExtHeaders& headers, const WCHAR* what)
    {
        headers.RemoveAll();
        s.NotifyLog(2, (std::u16string(what) + path).c_str());
        std::u16string request;
        if (!s.ObjectPath(path, false, request)) {
            s.SetErrorText(gcstext::kBadPath);
            return 0;
        }
        return Head(s, request, headers);
    }

    // The buckets of a ListAllMyBucketsResult text as folders (codePage:
    // of the names; httpDates: creation times may be HTTP dates; strict:
    // an empty result and empty names are no buckets, read as none).
    template <class Store>
    static DWORD ParseBuckets(Store& s, const char* text, BYTE*& list, int32_t& capacity, UINT codePage, bool strict)
    {
        const char* cursor = gcstext::SkipDeclaration(text);
        CXmlTag root;
        CXmlError errors;
        if (root.Parse(&cursor, &errors) != 0) {
            CWString lines;
            errors.FormatErrors(lines);
            return s.SetErrorText(lines.GetText());
        }
        if (!root.name || !XmlNameEquals(root.name, "ListAllMyBucketsResult", true)) return 0;
        if (strict && root.ChildCount() == 0) return 0;
        CXmlTag* buckets = root.FindElement("Buckets", 0, true);
        if (!buckets || buckets->ChildCount() == 0) {
            s.SetErrorText(u"No Buckets.");
            return s.Fail(ERROR_PATH_NOT_FOUND);
        }
        RemoteNameDecoder decoder;
        RemoteNameDecoder_Init(&decoder, codePage, 0xDD);
        int32_t used = 0;
        for (int i = 0; i < buckets->ChildCount(); ++i) {
            const CXmlTag* b = buckets->Child(i);
            const char* name = b ? gcstext::ChildText(b, "Name") : nullptr;
            const WCHAR* decoded = name ? RemoteNameDecoder_DecodeA(&decoder, name) : nullptr;
            if (!decoded || (strict && !*decoded)) continue;
            std::u16string n = decoded;
            SYSTEMTIME st{};
            FILETIME ft{};
            const CXmlTag* date = b->FindElement("CreationDate", strict ? 1 : 0, true);
            const char* created = date ? date->text : nullptr;
            if (created && ((strict && ParseHttpDateA(created, &st)) || ParseIso8601A(created, &st)))
                ft = gcstext::ToFileTime(st);
            AddFileListItem(list, capacity, used, n.data(), FILE_ATTRIBUTE_DIRECTORY, 0, ft.dwLowDateTime,
                            ft.dwHighDateTime, 3);
        }
        RemoteNameDecoder_Free(&decoder);
        return 0;
    }

    // The answer of a GET of path (the header set as the caller left it)
    // read as an XML document whose root element is rootName (or
    // otherRoot, a name some servers give the same answer); false when the
    // request failed or was refused (its status in status) or brought no
    // such document.
    template <class Store>
    static bool GetXml(Store& s, const std::u16string& path, const char* rootName, CXmlTag& root, DWORD& status,
                       const char* otherRoot = nullptr)
    {
        CBuf body(0, true);
        const DWORD result = s.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, &body, &status, 0);
        s.m_http.CloseRequest();
        if (result || !Is2xx(status) || !body.Data()) return false;
        const char* cursor = gcstext::SkipDeclaration(reinterpret_cast<const char*>(body.Data()));
        CXmlError errors;
        return root.Parse(&cursor, &errors) == 0 && root.name &&
               (XmlNameEquals(root.name, rootName, true) || (otherRoot && XmlNameEquals(root.name, otherRoot, true)));
    }

    // The HEAD of the object at path (the request path): its answer's
    // headers; 1 for a 2xx answer, 0 with the last code set otherwise.
    template <class Store>
    static int Head(Store& s, const std::u16string& path, CHttpExtHeaders& headers)
    {
        s.m_http.RemoveAll();
        CBuf body(0, true);
        DWORD status = 0;
        const DWORD result = s.SendWithRetry(u"HEAD", path.c_str(), nullptr, 0, 0, &body, &status, 0);
        if (result) {
            s.m_http.CloseRequest();
            s.SetLastErrorCode(status == 404 ? DWORD(ERROR_FILE_NOT_FOUND) : result);
            return 0;
        }
        s.m_http.GetResponseHeaders(&headers);
        s.m_http.CloseRequest();
        return Is2xx(status) ? 1 : 0;
    }

    // --- the settings every store reads alike ---

    // A text setting; fallback when it is absent or empty.
    static std::u16string Text(CVykPropertyBag* bag, const char* name, const WCHAR* fallback = u"")
    {
        bool found = false;
        const WCHAR* value = bag->GetString(name, &found);
        return found && value && *value ? value : fallback;
    }

    // A number setting kept as text; fallback when it is absent or empty.
    static int Number(CVykPropertyBag* bag, const char* name, int fallback)
    {
        const std::u16string text = Text(bag, name);
        return text.empty() ? fallback : gcstext::IntOf(text.c_str());
    }

    // A protected text of at most chars characters as UTF-8, cut to bytes;
    // the buffer it passed through is wiped.
    static std::string Secret(CVykPropertyBag* bag, const char* name, size_t chars, size_t bytes)
    {
        std::u16string secret(chars + 1, u'\0');
        uint32_t size = uint32_t(chars * sizeof(WCHAR));
        if (bag->GetProtectedData(name, secret.data(), &size)) secret[size / sizeof(WCHAR)] = 0;
        std::string out = Utf8FromWide(secret.c_str());
        if (out.size() > bytes) out.resize(bytes);
        explicit_bzero(secret.data(), secret.size() * sizeof(WCHAR));
        return out;
    }

    // The provider headers every upload carries (name: their setting).
    static void Metadata(CHttpExtHeaders& metadata, CVykPropertyBag* bag, const char* name)
    {
        metadata.RemoveAll();
        const WCHAR* text = bag->GetString(name);
        if (text && *text) metadata.ParseHeaders(text);
    }

    // --- the side kind: made by the engine's factory ---

    template <class Store>
    static CSyncFileSys* NewSide(const tagSIDE_FACTORY_ARGS&)
    {
        return new (std::nothrow) Store();
    }

    // The program's proxy settings and the run's rate limiter.
    template <class Store>
    static void PrepareSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
    {
        auto* side = dynamic_cast<Store*>(fileSys);
        if (!side) return;
        CHttpProxyInfo proxy;
        if (CHttpProxyInfo::LoadHttpProxySettings(&proxy)) side->SetProxy(proxy);
        if (args.engine) side->SetRateLimiter(args.engine->GetRateLimiter());
    }

    // --- the request core's error texts ---

    template <class Store>
    static DWORD Fail(Store& s, DWORD code)
    {
        s.SetLastErrorCode(code);
        return code;
    }

    // The system's text of code (0: the thread's last error) registered;
    // codes 0 and ERROR_FILE_NOT_FOUND stay themselves, as callers test
    // them against their own meaning.
    template <class Store>
    static DWORD SetSystemError(Store& s, DWORD code, const WCHAR* context)
    {
        if (code == 0) code = GetLastError();
        WCHAR text[512];
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       text, 512, nullptr);
        if (n == 0) return s.Fail(code);
        const DWORD registered = s.SetErrorText(std::u16string(text, n).c_str(), context);
        if (code == 0 || code == ERROR_FILE_NOT_FOUND) return s.Fail(code);
        return registered;
    }

    // The first steps of a side's destructor: no new operation, a transfer
    // under way stopped (only then is the task's shared bandwidth limit
    // lifted), an Abort of another thread let finish, the session closed.
    template <class Store>
    static void Shut(Store& s, bool closeFirst)
    {
        s.m_closing = true;
        if (s.m_busy) s.WaitWhileBusy();
        if (closeFirst) s.m_http.Close();
        while (s.m_abortState.load() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!closeFirst) s.m_http.Close();
    }

    // SendWithRetry of the stores whose own loop retries answers 500-504:
    // after a pause of rand() % base + base * 2^n ms (base: retryPauseMs,
    // about 1 s), 3 times, once with the single-retry switch; none once
    // closing. ready(status): 0, or the code to end with before anything
    // is sent; send(total, out, status) sends once. keepAlive: a streamed
    // body asks the connection kept. noBody: the body is read and dropped.
    template <class Store, class Ready, class Send>
    static DWORD SendRetrying(Store& s, DWORD length, uint64_t total, CBuf* response, DWORD* status, int noBody,
                              bool keepAlive, Ready&& ready, Send&& send)
    {
        DWORD dummy = 0;
        if (!status) status = &dummy;
        *status = kHttpNoStatus;
        if (s.m_closing) return s.Fail(ERROR_CANCELLED);
        if (const DWORD code = ready(*status)) return code;
        if (!s.m_http.IsConnected()) {
            const DWORD opened = s.OpenSession();
            if (opened) return opened;
        }
        if (total == kHttpUnknownLength || total < length) total = length;
        s.m_http.SetHeader(0, u"Content-Length", WideFromUtf8(std::to_string(total)).c_str());
        if (keepAlive && total && !length) s.m_http.SetHeader(0, u"Connection", u"Keep-Alive");
        CBuf scratch(0, true);
        CBuf* out = response ? response : (noBody ? &scratch : nullptr);
        const int retries = s.m_singleRetry ? 1 : 3;
        DWORD result = 0;
        for (int attempt = 0; attempt <= retries; ++attempt) {
            if (attempt) {
                const DWORD base = s.retryPauseMs ? s.retryPauseMs : 1;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(DWORD(rand()) % base + (base << (attempt - 1))));
                if (s.m_closing) break;
            }
            result = send(total, out, *status);
            if (*status < 500 || *status > 504 || s.m_closing || s.m_cancel) break;
        }
        if (noBody) s.m_http.CloseRequest();
        return result ? s.Fail(result) : 0;
    }

    // --- the request core's session and abort protocol ---

    template <class Store>
    static void CloseSession(Store& s)
    {
        s.m_closing = true;
        s.m_http.Close();
    }

    template <class Store>
    static int Connect(Store& s)
    {
        s.m_closing = false;
        s.m_aborted = false;
        const DWORD result = s.OpenSession();
        s.SetLastErrorCode(result);
        return result == 0 ? 1 : 0;
    }

    // 1 when no transfer runs (or it stopped), 0 when it did not stop
    // within 5 s.
    template <class Store>
    static int WaitWhileBusy(Store& s)
    {
        if (s.m_rateLimiter) s.m_rateLimiter->SetLimitSwitch(0);
        if (!s.m_busy) {
            s.m_cancel = false;
            return 1;
        }
        s.m_cancel = true;
        DWORD start = GetTickCount();
        for (;;) {
            if (!s.m_busy) return 1;
            const DWORD now = GetTickCount();
            if (now < start) start = now;   // the tick count went backwards
            if (now - start >= 5000) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Ends the call in progress: the transfer loops stop at their next
    // block, a blocked send or receive returns when its handle is closed.
    // The objects themselves are freed by the working thread, never under
    // its call.
    template <class Store>
    static void Abort(Store& s)
    {
        s.m_abortState = 2;
        s.m_cancel = true;
        s.m_aborted = true;
        if (s.m_rateLimiter) s.m_rateLimiter->SetLimitSwitch(0);
        if (!s.m_closing.exchange(true)) s.m_http.Close();
        s.m_abortState = 1;
    }

    // An operation after an Abort or a Disconnect starts with a fresh session.
    template <class Store>
    static bool BeginOperation(Store& s)
    {
        if (s.m_closing && s.m_abortState.load() != 2) {
            s.m_cancel = false;
            return s.PrepareConnection() == 0;
        }
        return true;
    }

    // The shared-file record of a transfer's slices: local against the
    // stored path, info's task, attributes and wanted slices (none: task
    // 0, one slice), the content identified by time and size.
    static SHARED_RW_OPEN SliceRecord(const WCHAR* local, const WCHAR* stored, DWORD mode,
                                      const tagTRANSFER_INFO* info, const FILETIME& time, uint64_t size,
                                      DWORD minSlice, DWORD maxSlice)
    {
        SHARED_RW_OPEN record{};
        record.path = local;
        record.sourcePath = stored;
        record.mode = mode;
        record.id = info ? DWORD(info->taskId) : 0;
        record.attributes = info && info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
        record.lastWrite = gcstext::TicksOf(time);
        record.size = size;
        record.sliceCount = info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1;
        record.minSliceSize = minSlice;
        record.maxSliceSize = maxSlice;
        record.keep = 1;
        return record;
    }

    // Whether no other worker holds a slice of the file open (h's own
    // slice left out).
    static bool FirstOpener(CSharedReadWriteFileMngr* files, SHARED_RW_HANDLE* h)
    {
        const int mine = files->GetSliceIndex(h);
        for (int i = 0; i < files->GetSliceCount(h); ++i) {
            SHARED_RW_SLICE* slice = files->GetSlice(h, i);
            if (i != mine && slice && slice->file != INVALID_HANDLE_VALUE) return false;
        }
        return true;
    }

    // Progress 0 of size, then every slice done already (by other workers
    // or found on the service; withOwn: h's own slice as well).
    template <class Store>
    static void ReportDoneSlices(Store& s, CSharedReadWriteFileMngr* files, SHARED_RW_HANDLE* h, uint64_t size,
                                 bool withOwn)
    {
        s.Progress(0, 0, size, 0);
        for (int i = 0; i < files->GetSliceCount(h); ++i) {
            SHARED_RW_SLICE* slice = files->GetSlice(h, i);
            if (slice && slice->position >= slice->end && slice->end > slice->start &&
                (withOwn || i != files->GetSliceIndex(h)))
                s.Progress(slice->start, slice->end, size, slice->end - slice->start);
        }
    }

    // One slice start..end of the shared file as the body of a PUT to path
    // (headers set by the caller); resumeOut becomes 1 once a byte went.
    // sent: a 2xx answer, its headers then in answer. The request is
    // closed, except when stopped (Abort; "Aborted upload." set).
    template <class Store>
    static DWORD SendSlice(Store& s, CSharedReadWriteFileMngr* files, SHARED_RW_HANDLE* h, const std::u16string& path,
                           uint64_t start, uint64_t end, uint64_t size, int quiet, CRateLimiterObject* limiter,
                           int& resumeOut, bool& stopped, bool& sent, CHttpExtHeaders& answer)
    {
        stopped = sent = false;
        DWORD status = 0;
        DWORD result = s.SendWithRetry(u"PUT", path.c_str(), nullptr, 0, end - start, nullptr, &status, 0);
        if (result == 0 && Is2xx(status)) {
            result = SendBody(
                s, limiter, start, end, size, quiet, u"Error transfer file.", true,
                [&](char* buffer, DWORD want, DWORD* n) { return files->Read(h, buffer, want, n); },
                [&](const char* buffer, DWORD n) {
                    resumeOut = 1;
                    files->AdvancePosition(h, buffer, n);
                },
                stopped);
            if (stopped) return result;
            if (result == 0) {
                result = s.Fail(s.m_http.ReceiveStatus(&status));
                sent = result == 0 && Is2xx(status);
            }
        }
        if (sent) s.m_http.GetResponseHeaders(&answer);
        CBuf body(0, true);
        s.m_http.ReadResponseBody(&body, 2);
        s.m_http.CloseRequest();
        return result;
    }

    // The slices of a multipart upload from h on: part(h, index, start,
    // position, end, sent, stopped) sends one (sent: it is stored; stopped:
    // by Abort); one that failed goes once more from its start, after that
    // the slice keeps how far it got, so a dropped connection is resumable
    // as a stop is. finish(h) when no free slice is left; resumeOut is
    // handed back otherwise.
    template <class Store, class Part, class Finish>
    static DWORD UploadSlices(Store& s, CSharedReadWriteFileMngr* files, SHARED_RW_HANDLE* h, int* resume,
                              const int& resumeOut, Part&& part, Finish&& finish)
    {
        s.m_cancel = false;
        int retried = 0;
        DWORD result = 0;
        for (;;) {
            if (s.m_closing || s.m_cancel) {
                result = 0;
                break;
            }
            ULONGLONG start = 0, position = 0, end = 0, done = 0;
            files->GetSliceRange(h, &start, &position, &end, &done);
            bool sent = false, stopped = false;
            result = part(h, files->GetSliceIndex(h), start, position, end, sent, stopped);
            if (stopped) break;
            if (!sent) {
                if (!retried++ && !s.m_cancel && !s.m_closing) {
                    files->MarkRangeDone(h, start, start);
                    continue;
                }
                if (result == 0) result = s.Fail(E_FAIL);
                break;
            }
            SHARED_RW_HANDLE* next = files->NextSlice(h, 0);
            if (!next) return finish(h);
            files->CloseFile(h);
            h = next;
        }
        files->CloseFile(h);
        if (resume) *resume = resumeOut;
        if (result == 0) result = s.Fail(ERROR_CANCELLED);
        return result;
    }

    // The end of a multipart upload when no free slice is left: the last
    // worker of a complete file commits it (commit: 0 or the code to
    // return), the others leave it to that one.
    template <class Store, class Commit>
    static DWORD FinishSlices(Store& s, CSharedReadWriteFileMngr* files, SHARED_RW_HANDLE* h, int* resume,
                              Commit&& commit)
    {
        if (resume) *resume = 0;
        if (!files->IsFileComplete(h)) {
            files->CloseFile(h);
            return ERROR_PARTIAL_COPY;
        }
        const DWORD code = commit();
        const int closed = files->CloseFile(h);
        if (code) return code;
        return closed == 1 ? 0 : s.Fail(E_FAIL);
    }

    // An upload in one request always starts over; a larger stored object
    // is not this file's start.
    template <class Store>
    static void SingleRestarts(Store& s, const WCHAR* stored, const int* resume, uint64_t size)
    {
        if (!resume || !*resume) return;
        ULONGLONG remote = 0;
        if (s.QueryFileSize(stored, &remote) && remote > size)
            s.SetErrorText(u"File size mismatch. Resume from beginning.");
    }

    // The single PUT of an upload with its headers set: the request is
    // closed unless stopped, and a stopped one is resumed.
    template <class Store>
    static DWORD PutWhole(Store& s, const WCHAR* stored, const std::u16string& path, CTransferFile& source,
                          uint64_t size, int* resume, int quiet)
    {
        s.NotifyLog(2, (u"Upload " + std::u16string(stored) + u"(Range: bytes=0-" +
                        gcstext::Number(size ? size - 1 : 0) + u")")
                           .c_str());
        s.m_cancel = false;
        DWORD status = 0;
        bool stopped = false;
        const DWORD result = PutFile(s, path.c_str(), source, size, quiet, status, stopped);
        if (!stopped) s.m_http.CloseRequest();
        if (resume) *resume = stopped ? 1 : 0;
        return result;
    }

    // The pages of a listing, page(list, capacity, marker, attempt) asking
    // one, merged into list until the marker is empty; a page is tried up
    // to 5 times (held(): no further attempt). stuckEnds: a marker that
    // does not move ends the listing; closingCancels: a listing stopped by
    // Abort or Disconnect before its end fails.
    template <class Store, class Page, class Held>
    static DWORD ListPages(Store& s, BYTE*& list, int32_t& capacity, bool stuckEnds, bool closingCancels, Page&& page,
                           Held&& held)
    {
        std::u16string marker;
        DWORD result = 0;
        do {
            BYTE* one = nullptr;
            int32_t oneCapacity = 0;
            const std::u16string asked = marker;
            for (int attempt = 0; attempt < 5 && !s.m_closing; ++attempt) {
                std::free(one);
                one = nullptr;
                oneCapacity = 0;
                marker = asked;
                result = page(one, oneCapacity, marker, attempt);
                if (result == 0 || result == ERROR_PATH_NOT_FOUND || held()) break;
            }
            if (closingCancels && s.m_closing && result == 0 && !marker.empty()) result = s.Fail(ERROR_CANCELLED);
            if (result == 0 && one) MergeFileLists(list, capacity, one, oneCapacity, 0);
            std::free(one);
            if (result) break;
            if (stuckEnds && !marker.empty() && marker == asked) break;
        } while (!marker.empty() && !s.m_closing);
        return result;
    }

    // ListFolder of a side over ListPages: a failed listing leaves none.
    template <class Store, class Page, class Held>
    static DWORD ListFolder(Store& s, BYTE*& list, int32_t& capacity, bool stuckEnds, Page&& page, Held&& held)
    {
        list = nullptr;
        capacity = 0;
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        const DWORD result = ListPages(s, list, capacity, stuckEnds, false, page, held);
        if (result) DropList(list, capacity);
        return result;
    }

    static void DropList(BYTE*& list, int32_t& capacity)
    {
        std::free(list);
        list = nullptr;
        capacity = 0;
    }

    // What a side's sliced download does its own way.
    struct SlicedFetch {
        DWORD minSlice = 0x500000, maxSlice = 0x3200000;
        const WCHAR* endedEarly = u"The object ended early.";
        // A 2xx answer is checked here (a side whose SendWithRetry fails
        // other answers itself does not need it).
        bool checkStatus = true;
        // A refused or unreachable request starts the file again next time.
        bool refusalRestarts = true;
        // Before the first request (after the operation began): 0 or the
        // code to return.
        std::function<DWORD()> before;
        // A file the listing showed smaller than one slice is fetched by
        // one GET whose own headers give its size and time (no HEAD first);
        // ownHeader: the metadata header that keeps the file's own time.
        const WCHAR* ownHeader = nullptr;
        int headerKind = 0;
    };

    // The GET of a small file, answered before the local file is opened:
    // 1 with size, time and precision from its headers (the request left
    // open for its body), 0 with the code to return, 2 when the answer
    // gives no length and the usual way should be taken.
    template <class Store>
    static int FetchWholeFirst(Store& s, const WCHAR* stored, const SlicedFetch& how, FILETIME& time,
                               ULONGLONG& size, BYTE& precision, DWORD& code)
    {
        std::u16string path;
        if (!s.ObjectPath(stored, false, path)) {
            code = s.SetErrorText(u"Bad path.");
            return 0;
        }
        s.m_http.RemoveAll();
        s.m_http.SetHeader(0, u"Connection", u"Keep-Alive");
        s.m_http.SetHeader(0, u"Cache-Control", u"no-cache");
        s.NotifyLog(2, (u"Download " + std::u16string(stored)).c_str());
        DWORD status = 0;
        const DWORD result = s.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, nullptr, &status, 0);
        if (result || !Is2xx(status)) {
            // As the HEAD's answer was taken: nothing opened locally.
            s.m_http.CloseRequest();
            code = status == 404 ? s.Fail(ERROR_FILE_NOT_FOUND) : result ? result : s.Fail(E_FAIL);
            return 0;
        }
        CHttpExtHeaders headers(how.headerKind);
        s.m_http.GetResponseHeaders(&headers);
        if (!headers.GetHeader(0, u"content-length")) {
            s.m_http.CloseRequest();
            return 2;
        }
        HeadInfo(headers, how.ownHeader, false, &time, &size, nullptr, &precision);
        return 1;
    }

    // One read of an open GET's body into buffer, at most left bytes within
    // the rate limit: the bytes read; 0 with result untouched when the limit
    // gives none (nothing left, or a stop), 0 with result set when the body
    // ended early.
    template <class Store>
    static UINT ReadBodyPiece(Store& s, CRateLimiterObject* limiter, std::vector<char>& buffer, uint64_t left,
                              const SlicedFetch& how, DWORD& result)
    {
        const uint64_t most = std::min<uint64_t>(std::min<uint64_t>(buffer.size(), kBlock), left);
        const uint32_t want = gcstext::Quota(limiter, 1, uint32_t(most), s.m_cancel);
        if (want == 0) return 0;
        const UINT n = s.m_http.GetCurrentRequest()->Read(buffer.data(), want);
        if (limiter) limiter->Consume(1, LONG(n));
        if (n == 0) result = s.SetErrorText(u"Error read file.", how.endedEarly);
        return n;
    }

    // The body of FetchWholeFirst's open GET (a file of one slice) written
    // straight into local: no slice record to keep, the request needs no
    // other worker. A failed or stopped one leaves no local file.
    template <class Store>
    static DWORD FetchOpenWhole(Store& s, const WCHAR* stored, const WCHAR* local, int* resume, int quiet,
                                const SlicedFetch& how, const FILETIME& time, uint64_t size)
    {
        if (resume) *resume = 0;
        CTransferFile file;
        if (!file.Open(local, TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE)) {
            s.m_http.CloseRequest();
            return s.SetSystemError(0);
        }
        s.m_cancel = false;
        const auto limiter = Limiter(s);
        std::vector<char> buffer(size_t(std::min<uint64_t>(size, kBlock)));
        const uint64_t step = ProgressStep(size);
        uint64_t position = 0, reported = 0;
        DWORD result = 0;
        if (!quiet) s.Progress(0, 0, size, 0);
        s.m_busy = true;
        try {
            while (position < size && !s.m_cancel) {
                const UINT n = ReadBodyPiece(s, limiter.get(), buffer, size - position, how, result);
                if (n == 0) break;
                DWORD written = 0;
                if (file.Write(buffer.data(), n, &written) == 0) {
                    result = s.SetSystemError(0);
                    break;
                }
                position += n;
                if (!quiet && (position >= reported + step || position >= size)) {
                    s.Progress(0, position, size, position - reported);
                    reported = position;
                }
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            const DWORD code = e->m_dwError;
            e->Delete();
            result = s.m_cancel ? 0 : s.Fail(s.m_http.SetWinHttpError(code, u"Error read file."));
        }
        s.m_busy = false;
        s.m_http.CloseRequest();
        file.Close();
        if (result == 0 && position < size) {
            s.SetErrorText(u"Aborted download.");
            result = s.Fail(ERROR_CANCELLED);
        }
        if (result) {
            DeleteFileW(local);
            return result;
        }
        if (HasTime(time)) SetAllFileTimes(local, &time);
        return 0;
    }

    // FetchFile of a side: the object is asked first (a missing one leaves no
    // local file), then each slice of the shared transfer file is one ranged
    // GET read into it.
    template <class Store>
    static DWORD FetchSliced(Store& s, const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                             int quiet, const SlicedFetch& how)
    {
        using gcstext::Number;
        const int resumeIn = resume ? *resume : 0;
        s.TakeProgressValues(info);
        CHttpRequest::Busy busy(s.m_http);
        if (how.before)
            if (const DWORD code = how.before()) return code;
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        FILETIME remoteTime{};
        ULONGLONG size = 0;
        BYTE precision = 0;
        // The first GET already open (its answer gave size and time).
        bool opened = false;
        if (how.ownHeader && info && !resumeIn && info->size < how.minSlice) {
            DWORD code = 0;
            const int whole = FetchWholeFirst(s, stored, how, remoteTime, size, precision, code);
            if (whole == 0) {
                if (resume) *resume = 0;
                return code;
            }
            opened = whole == 1;
            if (opened && size >= how.minSlice) {
                // Grown since it was listed: fetched slice by slice.
                s.m_http.CloseRequest();
                opened = false;
            }
        }
        const int found = opened ? 1 : s.QueryFileInfo(stored, &remoteTime, &size, nullptr, &precision);
        if (found != 1) {
            if (resume) *resume = 0;
            const DWORD code = s.GetLastErrorCode();
            return found == 0 && code && code != ERROR_FILE_NOT_FOUND ? code : s.Fail(ERROR_FILE_NOT_FOUND);
        }
        // The file's own time kept with the object, where the listing showed
        // when it was stored; handed back so the run records it.
        const bool own = precision == 3 && HasTime(remoteTime);
        if (own && info) info->modified = remoteTime;
        const FILETIME time = own || !info || !HasTime(info->modified) ? remoteTime : info->modified;
        if (size == 0) {
            if (opened) s.m_http.CloseRequest();
            CTransferFile empty;
            if (!empty.Open(local, TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE)) return s.SetSystemError(0);
            empty.Close();
            if (HasTime(time)) SetAllFileTimes(local, &time);
            if (resume) *resume = 0;
            if (!quiet) s.Progress(0, 0, 0, 0);
            return 0;
        }
        if (opened && size <= how.minSlice) return FetchOpenWhole(s, stored, local, resume, quiet, how, time, size);
        std::unique_ptr<CTransferFileSlicely, void (*)(CTransferFileSlicely*)> slices(
            new CTransferFileSlicely(s.Files()), [](CTransferFileSlicely* f) { f->Release(); });
        SHARED_RW_OPEN record =
            SliceRecord(local, stored, resumeIn ? 0x63 : 0x6B, info, time, size, how.minSlice, how.maxSlice);
        int resumed = 0;
        if (!slices->Open(&record, &resumed)) {
            if (opened) s.m_http.CloseRequest();
            // Every slice taken by other workers, or already done by them.
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES || code == 0) return ERROR_PARTIAL_COPY;
            return s.SetSystemError(code);
        }
        std::u16string path;
        if (!s.ObjectPath(stored, false, path)) {
            if (opened) s.m_http.CloseRequest();
            slices->Close();
            return s.SetErrorText(u"Bad path.");
        }
        s.m_cancel = false;
        const uint64_t step = ProgressStep(size);
        const auto limiter = Limiter(s);
        std::vector<char> buffer(kBlock + 2);
        DWORD result = 0;
        int resumeOut = resumeIn;
        bool ended = false, cancelled = false, first = true;
        for (;;) {
            uint64_t start = 0, position = 0, end = 0, done = 0;
            slices->GetProgress(&start, &position, &end, &done);
            // The open GET serves the file's one slice from its start only.
            if (opened && (position != 0 || end != size)) {
                s.m_http.CloseRequest();
                opened = false;
            }
            if (!opened) {
                s.m_http.RemoveAll();
                s.m_http.SetHeader(0, u"Connection", u"Keep-Alive");
                s.m_http.SetHeader(0, u"Cache-Control", u"no-cache");
                if (position != 0 || end < size)
                    s.m_http.SetHeader(0, u"Range",
                                       (u"bytes=" + Number(position) + u"-" + Number(end - 1)).c_str());
                s.NotifyLog(2, (u"Download " + std::u16string(stored) + u"(Range: bytes=" + Number(position) +
                                u"-" + Number(end ? end - 1 : 0) + u")")
                                   .c_str());
                DWORD status = 0;
                result = s.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, nullptr, &status, 0);
                if (how.checkStatus && result == 0 && !Is2xx(status)) result = s.Fail(E_FAIL);
                if (result) {
                    s.m_http.CloseRequest();
                    if (s.m_cancel || s.m_aborted) cancelled = true;
                    else if (how.refusalRestarts && IsRefusal(status)) resumeOut = 0;
                    break;
                }
            }
            opened = false;
            if (!quiet) {
                if (first && resumed == 0) s.Progress(0, 0, size, 0);
                if (first && position > start) s.Progress(start, position, size, 0);
            }
            first = false;
            uint64_t reported = position;
            bool sliceDone = false;
            s.m_busy = true;
            try {
                while (!s.m_cancel) {
                    const UINT n = ReadBodyPiece(s, limiter.get(), buffer, end - position, how, result);
                    if (n == 0) {
                        sliceDone = result == 0;   // the limit gave nothing more: the slice's end
                        break;
                    }
                    DWORD written = 0;
                    const int w = slices->Write(buffer.data(), n, &written);
                    if (w == 0) {
                        result = s.SetSystemError(0);
                        break;
                    }
                    position += n;
                    if (!quiet && (position >= reported + step || position >= end)) {
                        s.Progress(start, position, size, position - reported);
                        reported = position;
                    }
                    if (w == 2 || position >= end) {
                        sliceDone = true;
                        break;
                    }
                }
            } catch (VYK_WINHTTP::CInternetException* e) {
                const DWORD code = e->m_dwError;
                e->Delete();
                result = s.m_cancel ? 0 : s.Fail(s.m_http.SetWinHttpError(code, u"Error read file."));
            }
            s.m_busy = false;
            s.m_http.CloseRequest();
            if (s.m_cancel && !sliceDone) {
                cancelled = true;
                break;
            }
            if (result) break;
            if (slices->NextSlice(0)) continue;
            ended = true;
            break;
        }
        if (ended) {
            if (slices->IsFileComplete()) slices->TrimFileEnd();
            const int answer = slices->Close();
            if (answer == 1) {
                result = 0;
                if (HasTime(time)) SetAllFileTimes(local, &time);
            } else {
                result = answer == 2 ? DWORD(ERROR_PARTIAL_COPY) : s.Fail(E_FAIL);
            }
            resumeOut = 0;
        } else {
            slices->Close();
            if (cancelled) {
                s.SetErrorText(u"Aborted download.");
                result = s.Fail(ERROR_CANCELLED);
                resumeOut = 1;
            }
            if (info && HasTime(time)) {
                const FILETIME earlier = gcstext::MinusTwoMinutes(time);
                SetAllFileTimes(local, &earlier);
            }
        }
        if (resume) *resume = resumeOut;
        return result;
    }

    // An HTTP date (RFC 1123) as a file time; false when it is none.
    static bool HttpTimeOf(const char* text, FILETIME& out)
    {
        SYSTEMTIME st{};
        if (!text || !ParseHttpDateA(text, &st)) return false;
        out = gcstext::ToFileTime(st);
        // 1601-01-01 00:00:00 is a time, the first a file time holds; a
        // zero file time means "none": the nearest tick stands for it.
        if (!HasTime(out)) out.dwLowDateTime = 1;
        return true;
    }

    // QueryFileInfo's answer from the headers of a found object: the file's
    // own time kept in the metadata header ownHeader (precision 3), else the
    // time the service stored it (11); its length; 2 for a folder, else 1.
    static int HeadInfo(CHttpExtHeaders& headers, const WCHAR* ownHeader, bool isFolder, FILETIME* modified,
                        ULONGLONG* size, DWORD* attributes, BYTE* precision)
    {
        const WCHAR* own = headers.GetHeader(1, ownHeader);
        const WCHAR* service = headers.GetHeader(0, u"last-modified");
        FILETIME ft{};
        if (own && HttpTimeOf(Utf8FromWide(own).c_str(), ft)) {
            if (modified) *modified = ft;
            if (precision) *precision = 3;
        } else if (service && HttpTimeOf(Utf8FromWide(service).c_str(), ft)) {
            if (modified) *modified = ft;
            if (precision) *precision = 11;
        }
        if (size) {
            const WCHAR* length = headers.GetHeader(0, u"content-length");
            *size = length ? std::strtoull(Utf8FromWide(length).c_str(), nullptr, 10) : 0;
        }
        if (attributes) *attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        return isFolder ? 2 : 1;
    }

    // QueryFileInfo's answer of a store whose folders are marker objects:
    // the HEAD of path; a name without trailing separator that names no
    // object is asked as a folder (askFolder): top(name) tells whether a
    // name of one part (bare without its leading '/') is a bucket or
    // container, else the HEAD of bare + "/" answers.
    template <class Store, class Top>
    static int HeadOrFolder(Store& s, const WCHAR* path, const std::u16string& bare, int kind, const WCHAR* ownHeader,
                            bool askFolder, Top&& top, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                            BYTE* precision)
    {
        const std::u16string p = path;
        const bool folder = p.back() == u'/' || p.back() == u'\\';
        CHttpExtHeaders headers(kind);
        int found = s.HeadObject(path, headers);
        bool isFolder = folder;
        if (!found && !folder && askFolder && !s.m_closing) {
            const size_t from = bare[0] == u'/' ? 1 : 0;
            if (bare.find(u'/', from) == std::u16string::npos) {
                if (!top(bare.substr(from))) return 0;
                if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
                return 2;
            }
            found = s.HeadObject((bare + u"/").c_str(), headers);
            isFolder = found != 0;
        }
        return found ? HeadInfo(headers, ownHeader, isFolder, modified, size, attributes, precision) : 0;
    }

    // The listed time of path from the cache, its folder listed once; false
    // when the cache is off or the listing does not name the file.
    template <class Store>
    static bool CachedListedTime(Store& s, ObjectListedTimes& cache, const WCHAR* path, FILETIME* listed)
    {
        if (!cache.on) return false;
        std::u16string p = path;
        for (auto& c : p)
            if (c == u'\\') c = u'/';
        const size_t slash = p.rfind(u'/');
        if (slash == std::u16string::npos || slash + 1 == p.size()) return false;
        const std::u16string folder = p.substr(0, slash + 1), name = p.substr(slash + 1);
        auto it = cache.folders.find(folder);
        if (it == cache.folders.end()) {
            BYTE* list = nullptr;
            int32_t capacity = 0;
            std::map<std::u16string, FILETIME> files;
            if (s.ListFolder(folder.c_str(), list, capacity, 1, 0, 0) == 0)
                for (CFileListWalk walk(list, capacity); const FILE_LIST_ITEM* e = walk.Next();)
                    if (!e->folder) files[e->Name()] = FILETIME{e->timeLow, e->timeHigh};
            std::free(list);
            it = cache.folders.emplace(folder, std::move(files)).first;
        }
        const auto found = it->second.find(name);
        if (found == it->second.end() || !HasTime(found->second)) return false;
        if (listed) *listed = found->second;
        return true;
    }

    // QueryListedTime of a side: what the listing shows, when the object was
    // stored, not the file's own time kept in its metadata. kind: the
    // provider kind of the side's header set. cache: the side's, when it
    // keeps one.
    template <class Store>
    static int ListedTime(Store& s, const WCHAR* path, FILETIME* listed, int kind, ObjectListedTimes* cache = nullptr)
    {
        if (listed) *listed = FILETIME{};
        if (cache && path && *path && CachedListedTime(s, *cache, path, listed)) return 1;
        CHttpRequest::Busy busy(s.m_http);
        if (!path || !*path || !s.BeginOperation()) return 0;
        CHttpExtHeaders headers(kind);
        if (!s.HeadObject(path, headers)) return 0;
        FILETIME ft{};
        const WCHAR* service = headers.GetHeader(0, u"last-modified");
        if (!service || !HttpTimeOf(Utf8FromWide(service).c_str(), ft)) return 0;
        if (listed) *listed = ft;
        return 1;
    }

    // The transfer record of an upload: the caller's copy, with size, time
    // and attributes read from local where the caller left them out (no
    // record: one slice, and task 1 with ownTask). False, the record freed,
    // when local cannot be read.
    static bool UploadInfo(tagTRANSFER_INFO& own, const tagTRANSFER_INFO* info, const WCHAR* local, bool ownTask)
    {
        InitTransferInfo(&own);
        if (info) CopyTransferInfo(&own, info);
        if (!info || info->size == uint64_t(-1) || !HasTime(own.modified)) {
            FILETIME time{};
            ULONGLONG size = 0;
            DWORD attributes = 0;
            if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) {
                FreeTransferInfo(&own);
                return false;
            }
            own.modified = time;
            own.size = size;
            own.attributes = attributes;
            if (!info) {
                own.slicesWanted = 1;
                if (ownTask) own.taskId = 1;
            }
        }
        return true;
    }

    // StoreFile of a side: the record completed from local, the file cut
    // into slices above singleLimit (two at least with twoAtLeast), then
    // single(record) for one slice, else sliced(record).
    template <class Store, class Single, class Sliced>
    static DWORD StoreSliced(Store& s, const WCHAR* local, tagTRANSFER_INFO* info, bool ownTask, uint64_t singleLimit,
                             DWORD maxSlices, DWORD minSlice, DWORD maxSlice, bool twoAtLeast, Single&& single,
                             Sliced&& sliced)
    {
        s.TakeProgressValues(info);
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        tagTRANSFER_INFO own;
        if (!UploadInfo(own, info, local, ownTask)) return s.SetSystemError(0);
        DWORD count = 1;
        if (own.size > singleLimit) {
            const DWORD wanted = own.slicesWanted > 0 ? DWORD(own.slicesWanted) : 1;
            CalcSliceCount(wanted, own.size, maxSlices, minSlice, maxSlice, &count);
            if (twoAtLeast && count < 2) count = 2;
        }
        own.slicesWanted = int32_t(count);
        if (info) info->slicesWanted = int32_t(count);
        const DWORD result = count < 2 ? single(&own) : sliced(&own);
        FreeTransferInfo(&own);
        return result;
    }

    // The headers of a streamed PUT of stored: its type, the connection
    // kept, no cache.
    template <class Store>
    static void StreamHeaders(Store& s, const WCHAR* stored)
    {
        s.m_http.SetHeader(0, u"Content-Type", GetFileMimeType(stored));
        s.m_http.SetHeader(0, u"Connection", u"Keep-Alive");
        s.m_http.SetHeader(0, u"Cache-Control", u"no-cache");
    }

    // Those of a whole file, with its time in timeHeader and then the
    // side's metadata (which may replace them).
    template <class Store>
    static void WholeFileHeaders(Store& s, const WCHAR* stored, const WCHAR* timeHeader, const FILETIME& time)
    {
        StreamHeaders(s, stored);
        s.m_http.SetHeader(1, timeHeader, gcstext::HttpDate(time).c_str());
        if (s.m_metadata.GetCount(0) || s.m_metadata.GetCount(1)) s.m_http.AppendFrom(s.m_metadata);
    }

    // A client of the side's rate limiter for one transfer, or none.
    template <class Store>
    static std::unique_ptr<CRateLimiterObject> Limiter(Store& s)
    {
        return std::unique_ptr<CRateLimiterObject>(s.m_rateLimiter ? new CRateLimiterObject(s.m_rateLimiter) : nullptr);
    }

    // The local file of an upload opened for reading, its size in size (0
    // for an empty file, which the transfer file does not open); the
    // system error when it cannot be read. Progress starts at 0 of size.
    template <class Store>
    static DWORD OpenSource(Store& s, const WCHAR* local, CTransferFile& source, uint64_t& size, int quiet)
    {
        constexpr DWORD kErrorEmpty = 4306;
        size = 0;
        if (!source.Open(local, TRANSFER_OPEN_READ, TRANSFER_HASH_NONE)) {
            const DWORD code = GetLastError();
            if (code != kErrorEmpty) return s.SetSystemError(code);
        } else {
            size = source.GetFileSize();
        }
        if (!quiet) s.Progress(0, 0, size, 0);
        return 0;
    }

    // The MD5 of the whole source (that of no bytes for an empty file).
    static void SourceMd5(CTransferFile& source, uint64_t size, uint8_t* digest, bool rewind)
    {
        const uint64_t from = 0;
        if (size) {
            source.GetHash(TRANSFER_HASH_MD5, digest, &from, &size);
            if (rewind) source.Seek(0, 0);
        } else {
            Md5Context md5;
            Md5Init(&md5);
            Md5Final(&md5, digest);
        }
    }

    // Writes the bytes from..to of a streamed request body (the request is
    // open), read(buffer, want, &n) giving them; progress is from..at of
    // size. A read that fails or gives nothing ends the body, with the
    // system error when readFails is set. A stop before the end closes the
    // request with "Aborted upload." and ERROR_CANCELLED, and sets stopped.
    // wrote() is told after each block written. limiter: the side's (null:
    // none), one for the whole file.
    template <class Store, class Read, class Wrote>
    static DWORD SendBody(Store& s, CRateLimiterObject* limiter, uint64_t from, uint64_t to, uint64_t size, int quiet,
                          const WCHAR* failText, bool readFails, Read&& read, Wrote&& wrote, bool& stopped)
    {
        stopped = false;
        std::vector<char> buffer(kBlock);
        const uint64_t step = ProgressStep(size);
        uint64_t at = from, reported = from;
        DWORD result = 0;
        s.m_busy = true;
        try {
            while (at < to && !s.m_cancel) {
                const uint32_t want =
                    gcstext::Quota(limiter, 0, uint32_t(std::min<uint64_t>(kBlock, to - at)), s.m_cancel);
                DWORD n = 0;
                if (!read(buffer.data(), want, &n) || n == 0) {
                    if (readFails) result = s.SetSystemError(0);
                    break;
                }
                s.m_http.GetCurrentRequest()->Write(buffer.data(), n);
                wrote(buffer.data(), n);
                if (limiter) limiter->Consume(0, LONG(n));
                at += n;
                if (!quiet && (at >= reported + step || at >= to)) {
                    s.Progress(from, at, size, at - reported);
                    reported = at;
                }
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            const DWORD code = e->m_dwError;
            e->Delete();
            if (!s.m_cancel) result = s.Fail(s.m_http.SetWinHttpError(code, failText));
        }
        s.m_busy = false;
        if (s.m_cancel && at < to) {
            s.m_http.CloseRequest();
            s.SetErrorText(u"Aborted upload.");
            stopped = true;
            return s.Fail(ERROR_CANCELLED);
        }
        return result;
    }

    // The answer of a request whose body was written: its status, its body
    // read and dropped; E_FAIL for an answer other than 2xx.
    template <class Store>
    static DWORD ReceiveAnswer(Store& s, DWORD& status)
    {
        DWORD result = s.Fail(s.m_http.ReceiveStatus(&status));
        CBuf body(0, true);
        s.m_http.ReadResponseBody(&body, 2);
        if (result == 0 && !Is2xx(status)) result = s.Fail(E_FAIL);
        return result;
    }

    // One PUT of a whole local file streamed from source (size 0: an empty
    // body); status is the answer's. The request is left open.
    template <class Store>
    static DWORD PutFile(Store& s, const WCHAR* path, CTransferFile& source, uint64_t size, int quiet,
                         DWORD& status, bool& stopped)
    {
        stopped = false;
        if (size == 0) {
            const DWORD result = s.SendWithRetry(u"PUT", path, nullptr, 0, 0, nullptr, &status, 1);
            if (result == 0 && !quiet) s.Progress(0, 0, 0, 0);
            return result;
        }
        DWORD result = s.SendWithRetry(u"PUT", path, nullptr, 0, size, nullptr, &status, 0);
        if (result) return result;
        const auto limiter = Limiter(s);
        result = SendBody(
            s, limiter.get(), 0, size, size, quiet, u"Error write file.", false,
            [&](char* buffer, DWORD want, DWORD* n) {
                if (!source.Read(buffer, want, n) || *n == 0) return false;
                source.AdvancePosition(buffer, *n);
                return true;
            },
            [](const char*, DWORD) {}, stopped);
        if (stopped || result) return result;
        return ReceiveAnswer(s, status);
    }

    // ReadFileData of a side: one GET of the object, at most maximum bytes
    // into out.
    template <class Store>
    static DWORD ReadData(Store& s, const WCHAR* stored, CBuf* out, DWORD maximum, int quiet)
    {
        if (!out) return s.Fail(E_INVALIDARG);
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        out->Free();
        std::vector<char> block(kBlock);
        ULONGLONG total = 0;
        if (!quiet) {
            s.QueryFileSize(stored, &total);
            s.Progress(0, 0, total, 0);
        }
        std::u16string path;
        if (!s.ObjectPath(stored, false, path)) return s.SetErrorText(u"Bad path.");
        s.m_cancel = false;
        s.m_http.RemoveAll();
        DWORD status = 0;
        DWORD result = s.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, nullptr, &status, 0);
        if (result) {
            s.m_http.CloseRequest();
            return status == 404 ? s.Fail(ERROR_FILE_NOT_FOUND) : result;
        }
        CBuf data(0, true);
        uint64_t got = 0;
        try {
            while (got < maximum && !s.m_cancel) {
                const UINT want = UINT(std::min<uint64_t>(std::min<uint64_t>(maximum, kBlock), maximum - got));
                const UINT n = s.m_http.GetCurrentRequest()->Read(block.data(), want);
                if (n == 0) break;
                data.Append(block.data(), n);
                got += n;
                if (!quiet) s.Progress(0, got, total, n);
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            const DWORD code = e->m_dwError;
            e->Delete();
            result = s.Fail(s.m_http.SetWinHttpError(code, u"Error read file."));
        }
        s.m_http.CloseRequest();
        if (result == 0 && data.Size()) out->Append(data.Data(), data.Size());
        return result;
    }

    // WriteFileData of a side: one PUT of the bytes; headers() sets the
    // side's own on the cleared header set.
    template <class Store, class Headers>
    static DWORD WriteData(Store& s, const WCHAR* stored, const void* data, DWORD length, int quiet,
                           Headers&& headers)
    {
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        if (!quiet) s.Progress(0, 0, length, 0);
        std::u16string path;
        if (!s.ObjectPath(stored, false, path)) return s.SetErrorText(u"Bad path.");
        s.m_busy = true;
        s.m_cancel = false;
        s.m_http.RemoveAll();
        headers();
        DWORD status = 0;
        const DWORD result = s.SendWithRetry(u"PUT", path.c_str(), data, length, length, nullptr, &status, 1);
        s.m_busy = false;
        if (result == 0 && !quiet) s.Progress(0, length, length, length);
        return result;
    }

    // GetLogicalSize of a side: the size a stored file's own header gives,
    // else the object's.
    template <class Store>
    static int LogicalSize(Store& s, const WCHAR* path, ULONGLONG* size)
    {
        CBuf head(0, true);
        if (s.ReadFileData(path, &head, 256, 1) != 0 || head.Size() == 0) return 0;
        uint64_t logical = 0;
        const int kind = ParseStoredFileHeader(head.Data(), head.Size(), &logical, nullptr, nullptr);
        if (kind == 1 || kind == 2) {
            if (size) *size = logical;
            return kind;
        }
        s.QueryFileSize(path, size);
        return 0;
    }
};

// The definitions of the operations every side answers through the request
// core in the same words; each side's Core.cpp names its class once.
#define OBJECTCORE_SHARED_OPERATIONS(Store) \
    void Store::SetEventSink(IFileSysNotify* sink, uint64_t cookie)                                \
    {                                                                                              \
        CSyncFileSys::SetEventSink(sink, cookie);                                                  \
        m_http.SetEventSink(sink, cookie);                                                         \
    }                                                                                              \
    void Store::SetErrorTable(CErrorMessage* table)                                                \
    {                                                                                              \
        CSyncFileSys::SetErrorTable(table);                                                        \
        m_http.SetErrorTable(table);                                                               \
    }                                                                                              \
    DWORD Store::Fail(DWORD code) { return ObjectCore::Fail(*this, code); }                        \
    DWORD Store::SetErrorText(const WCHAR* text, const WCHAR* context)                             \
    {                                                                                              \
        return Fail(m_http.SetErrorText(text, context));                                           \
    }                                                                                              \
    DWORD Store::SetSystemError(DWORD code, const WCHAR* context)                                  \
    {                                                                                              \
        return ObjectCore::SetSystemError(*this, code, context);                                   \
    }                                                                                              \
    int Store::WaitWhileBusy() { return ObjectCore::WaitWhileBusy(*this); }                        \
    void Store::Abort() { ObjectCore::Abort(*this); }                                              \
    void Store::CloseSession() { ObjectCore::CloseSession(*this); }                                \
    int Store::Disconnect()                                                                        \
    {                                                                                              \
        CloseSession();                                                                            \
        return 1;                                                                                  \
    }                                                                                              \
    int Store::IsConnected() { return m_http.IsConnected() ? 1 : 0; }                              \
    const WCHAR* Store::FindNamePart(const WCHAR* path) { return GetFileNamePartChecked(path); }   \
    const WCHAR* Store::FindLastSeparator(const WCHAR* path) { return FindLastSlash(path); }       \
    int Store::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)               \
    {                                                                                              \
        return QueryFileInfo(path, modified, nullptr, nullptr, precision) ? 1 : 0;                 \
    }                                                                                              \
    int Store::QueryFileSize(const WCHAR* path, ULONGLONG* size)                                   \
    {                                                                                              \
        return QueryFileInfo(path, nullptr, size, nullptr, nullptr) ? 1 : 0;                       \
    }                                                                                              \
    int Store::GetLogicalSize(const WCHAR* path, ULONGLONG* size)                                  \
    {                                                                                              \
        return ObjectCore::LogicalSize(*this, path, size);                                         \
    }                                                                                              \
    DWORD Store::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)              \
    {                                                                                              \
        return ObjectCore::ReadData(*this, path, out, maximum, quiet);                             \
    }                                                                                              \
    DWORD Store::MakeFolderTree(const WCHAR* path, int namesFile, int, int)                        \
    {                                                                                              \
        return ObjectCore::MakeFolderTree(*this, path, namesFile);                                 \
    }                                                                                              \
    DWORD Store::QueryCurrentFolder(WCHAR* buffer, DWORD length)                                   \
    {                                                                                              \
        if (buffer && length >= 2) {                                                               \
            buffer[0] = u'/';                                                                      \
            buffer[1] = 0;                                                                         \
        }                                                                                          \
        return E_NOTIMPL;                                                                          \
    }
