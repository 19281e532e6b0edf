// Pieces the cloud-drive transfers share: slice handles of the task's
// shared-file manager, the streaming of a slice into an open request, the
// progress step and small conversions.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TransferSlices.h"
#include "clouddrive/CloudDriveFrame.h"
#include "foundation/Base64.h"
#include "foundation/Buffers.h"
#include "foundation/Calendar.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "foundation/UrlEncode.h"
#include "net/HttpRequest.h"
#include "net/JsonAnswer.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace clouddrive {

using VYK_WINHTTP::CInternetException;

constexpr const WCHAR* kPlainHeaders = u"Connection: Keep-Alive\r\nCache-Control: no-cache\r\n";
constexpr const WCHAR* kJsonHeaders =
    u"Connection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Type: application/json\r\n";

// A stored time as the services take it: "2021-03-04T05:06:07.089Z", or
// without the milliseconds.
inline std::string TimeText(const FILETIME& t, bool milliseconds = true)
{
    SYSTEMTIME s{};
    FileTimeToSystemTime(&t, &s);
    std::string text = StrFormat("%04u-%02u-%02uT%02u:%02u:%02u", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond);
    return text + (milliseconds ? StrFormat(".%03uZ", s.wMilliseconds) : std::string("Z"));
}

// JSON on one line; utf8 false escapes every non-ASCII character.
inline std::string JsonText(const Json::Value& value, bool utf8 = true)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = utf8;
    return Json::writeString(builder, value);
}

// What a path holds after its last '/' (all of it without one), and before
// it (nothing without one).
template <class Text>
Text LastName(const Text& path)
{
    const size_t slash = path.rfind('/');
    return slash == Text::npos ? path : path.substr(slash + 1);
}
template <class Text>
Text ParentOf(const Text& path)
{
    const size_t slash = path.rfind('/');
    return slash == Text::npos ? Text() : path.substr(0, slash);
}

// The first characters of a UTF-8 text.
inline std::string CutName(const std::string& utf8, size_t characters)
{
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (count++ == characters) return utf8.substr(0, i);
    }
    return utf8;
}

// A text percent-encoded as one part of a URL path or query.
inline std::string Encoded(const std::string& text)
{
    std::string out;
    UrlEncodeAppendA(text.c_str(), out, 1, 1);
    return out;
}

// The characters a local name shows as U+F000 + c.
inline bool IsShownMapped(WCHAR c)
{
    return (c >= 1 && c <= 31) || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
           c == u'>' || c == u'|';
}

// The host, port (443 unless named) and path ("/" when none) of an https
// URL (the scheme in any case); false for another scheme or a host setting
// that is not valid.
inline bool SplitHttpsUrl(const std::string& url, std::u16string& host, INTERNET_PORT& port, std::string& path)
{
    if (strncasecmp(url.c_str(), "https://", 8) != 0) return false;
    const size_t slash = url.find('/', 8);
    path = slash == std::string::npos ? "/" : url.substr(slash);
    port = 443;
    return SplitHostSetting(WideFromUtf8(url.substr(8, slash == std::string::npos ? slash : slash - 8)), host, port);
}

// The path of url when it goes over https to host:port, else false: URLs
// an answer hands us (next pages, upload sessions) get the token or carry a
// capability only there.
inline bool PathOnHttpsHost(const std::string& url, const std::u16string& host, unsigned port, std::string& path)
{
    std::u16string named;
    INTERNET_PORT to = 443;
    return url.find('/', 8) != std::string::npos && SplitHttpsUrl(url, named, to, path) &&
           WcsICmp(named.c_str(), host.c_str()) == 0 && to == port;
}

// The media type a file of that name is stored with.
inline std::string MimeTypeOf(const std::string& name)
{
    const WCHAR* type = GetFileMimeType(WideFromUtf8(name).c_str());
    return type && *type ? Utf8FromWide(type) : "application/octet-stream";
}

// The transfer record of an upload of local: the caller's copy, with size,
// time and attributes read from the file where the caller left them out.
// False (the record freed) when the file cannot be read.
inline bool PrepareUploadInfo(tagTRANSFER_INFO& copy, const tagTRANSFER_INFO* info, const WCHAR* local)
{
    InitTransferInfo(&copy);
    if (info) CopyTransferInfo(&copy, info);
    else copy.slicesWanted = 1, copy.taskId = 1;
    if (!info || info->size == ~uint64_t(0) || !HasTime(copy.modified)) {
        FILETIME time{};
        ULONGLONG size = 0;
        DWORD attributes = 0;
        if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) {
            FreeTransferInfo(&copy);
            return false;
        }
        if (!HasTime(copy.modified)) copy.modified = time;
        copy.size = size;
        if (!copy.attributes) copy.attributes = attributes;
    }
    return true;
}

// A handle on a slice of the manager's shared file, closed on every way out.
struct SliceHandle {
    CSharedReadWriteFileMngr* manager;
    SHARED_RW_HANDLE* handle = nullptr;
    DWORD error = 0;   // of an open that gave no handle: the manager's last error (0 too)
    // A slice of the record's file opened.
    SliceHandle(CSharedReadWriteFileMngr* m, SHARED_RW_OPEN& record) : manager(m)
    {
        int fresh = 0;
        SetLastError(0);
        handle = manager->OpenFile(&record, &fresh);
        if (!handle) error = GetLastError();
    }
    ~SliceHandle() { Close(); }
    int Close()
    {
        const int r = handle ? manager->CloseFile(handle) : 0;
        handle = nullptr;
        return r;
    }
};

// The session id (or URL) an upload keeps with its shared file for every
// worker and later run (empty: none), read and written under one lock: the
// manager hands out its own text.
inline std::mutex sessionIdLock;
inline std::string SessionIdOf(CSharedReadWriteFileMngr* manager, const SHARED_RW_OPEN& record)
{
    std::lock_guard<std::mutex> hold(sessionIdLock);
    const WCHAR* text = manager->GetSessionId(record.path, record.sourcePath, SHARED_RW_READ, record.id);
    return text ? Utf8FromWide(text) : std::string();
}
inline void KeepSessionId(CSharedReadWriteFileMngr* manager, const SHARED_RW_OPEN& record, const std::string& text)
{
    std::lock_guard<std::mutex> hold(sessionIdLock);
    const std::u16string wide = WideFromUtf8(text);
    manager->SetSessionId(record.path, record.sourcePath, SHARED_RW_READ, record.id,
                          text.empty() ? nullptr : wide.c_str());
}

// A JSON object in a response body (four closing zeros allowed).
inline bool ParseJsonBody(const CBuf& body, Json::Value& root)
{
    const char* text = reinterpret_cast<const char*>(body.Data());
    size_t size = body.Size();
    while (size && text[size - 1] == 0) --size;
    return ParseJsonObject(text, size, root);
}

// Pieces into the open request while left() tells bytes to go, each at
// most pieceSize and the limiter's quota: read(want, data, got) gives them
// (0 or its error's code, got 0 ends), sent(got) follows each write. 0,
// ERROR_CANCELLED after a stop, or the network failure's code through
// fail(code).
template <class Left, class Read, class Fail, class Sent>
DWORD StreamPieces(CHttpRequest& request, CRateLimiterObject* limiter, const std::atomic<bool>& stop,
                   const std::atomic<bool>& closing, DWORD pieceSize, Left left, Read read, Fail fail, Sent sent)
{
    for (;;) {
        if (stop || closing) return ERROR_CANCELLED;
        const uint64_t rest = left();
        if (rest == 0) return 0;
        const DWORD want = LimiterQuota(limiter, 0, DWORD(std::min<uint64_t>(pieceSize, rest)), stop, closing);
        const BYTE* data = nullptr;
        DWORD got = 0;
        if (const DWORD e = read(want, data, got)) return e;
        if (got == 0) return 0;
        try {
            request.GetCurrentRequest()->Write(data, got);
        } catch (CInternetException* e) {
            const DWORD code = e->m_dwError;
            e->Delete();
            if (stop || closing) return ERROR_CANCELLED;
            return fail(code);
        }
        if (limiter) limiter->Consume(0, LONG(got));
        sent(got);
    }
}

// The body of a ranged answer into the slice from position to end, in
// pieces of the buffer's size (a limiter's quota of 0 waits again). 1 the
// slice is complete, 0 the body ended or a stop came first, -1 the write
// failed (the thread's last error tells), -2 the read failed.
template <class Report>
int ReceiveSlice(CHttpRequest& answer, CTransferFileSlicely& data, CRateLimiterObject* limiter,
                 const std::atomic<bool>& stop, const std::atomic<bool>& closing, std::vector<BYTE>& piece,
                 uint64_t position, uint64_t end, Report report)
{
    try {
        while (!stop && !closing) {
            const DWORD want = LimiterQuota(limiter, 1, DWORD(piece.size()), stop, closing);
            UINT n = answer.GetCurrentRequest()->Read(piece.data(), want);
            if (n == 0) return 0;
            if (limiter) limiter->Consume(1, LONG(n));
            if (n > end - position) n = UINT(end - position);
            DWORD written = 0;
            SetLastError(0);
            const int w = data.Write(piece.data(), n, &written);
            if (w == 0) {
                if (!GetLastError()) SetLastError(ERROR_WRITE_FAULT);
                return -1;
            }
            position += n;
            report(position);
            if (w == 2 || position >= end) {
                data.FinishHash();
                return 1;
            }
        }
    } catch (CInternetException* e) {
        e->Delete();
        return stop || closing ? 0 : -2;
    }
    return 0;
}

}   // namespace clouddrive
