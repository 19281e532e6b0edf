// Web-download file data: sliced downloads with ranged GETs into the
// task's shared file (answers without range support and multipart answers
// included), and whole-buffer reads.
#include "webdav/SyncFileSysWebDownload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TransferSlices.h"
#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "platform/winhttp.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kReadPiece = 0x80000;
constexpr const WCHAR* kPlainHeaders = u"Connection: Keep-Alive\r\nCache-Control: no-cache\r\n";

// Paths may come with either separator.
std::u16string TreePath(const WCHAR* path)
{
    std::u16string p = path ? path : u"";
    for (auto& c : p)
        if (c == u'\\') c = u'/';
    return p;
}

std::u16string Header(CHttpRequest& request, DWORD query)
{
    std::u16string value;
    request.QueryResponseHeader(query, value);
    return value;
}

}   // namespace

DWORD CSyncFileSys_WebDownload::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info,
                                          int* resume, int quiet)
{
    TakeProgressValues(info);
    int resumeIn = resume ? *resume : 0;
    std::u16string url;
    FILETIME time{};
    EnsureCrawled();
    if (share) {
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        const CWebDownload_RscItem* item = share->tree.FindItem(TreePath(stored).c_str());
        if (item && item->url && !item->url->empty()) {
            url = *item->url;
            time = item->time;
        }
    }
    if (url.empty()) {
        if (resume) *resume = 0;
        NotifyLog(4, u"File has no download URL.");
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    if (info && HasTime(info->modified)) time = info->modified;
    CHttpRequest request;
    PrepareTransferRequest(request);
    // The real size: listings show 1 until a file was downloaded once.
    DWORD status = 0;
    uint64_t size = 0;
    bool known = false;
    DWORD r = ProbeSize(request, url, size, known, status);
    if (status == 404) return SetLastErrorCode(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND;
    if (status >= 400 && status < 500) return SetLastErrorCode(E_ACCESSDENIED), E_ACCESSDENIED;
    if (r && !known) return r;
    if (!known) return SetErrorText(u"The server tells no size of the file.");
    if (closing) return SetLastErrorCode(ERROR_CANCELLED), ERROR_CANCELLED;
    if (size == 0) return WriteEmptyDownload(local, time, resume, true);   // nothing to ask the server for

    // What an answer holds: a whole file sent for a range starts at 0, and
    // its bytes before the slice are passed over; a multipart answer has
    // its part headers before the data.
    uint64_t skip = 0;
    std::string boundary;
    auto open = [&](tagDOWNLOAD_SLICE& s) -> DWORD {
        std::u16string headers = kPlainHeaders;
        if (s.ranged) headers += WcsFormat(u"Range: bytes=%I64u-%I64u\r\n", s.position, s.end - 1);
        NotifyLog(2, WcsFormat(u"Download %s(Range: bytes=%I64u-%I64u)", stored, s.position, s.end ? s.end - 1 : 0)
                         .c_str());
        SetStreaming(&request);
        DWORD r = OpenUrl(request, u"GET", url, headers, &s.status);
        if (r == 0 && (s.status < 200 || s.status > 299)) {
            CBuf body;
            request.ReadResponseBody(&body, 2);
            if (s.status == 404) r = ERROR_FILE_NOT_FOUND;
            else if (s.status >= 400 && s.status < 500) r = E_ACCESSDENIED;
            else r = SetErrorText(WcsFormat(u"%03u", s.status).c_str());
            SetLastErrorCode(r);
        }
        if (r) return closing || stopTransfer ? DWORD(ERROR_CANCELLED) : r;
        skip = 0;
        boundary.clear();
        std::u16string type = Header(request, WINHTTP_QUERY_CONTENT_TYPE);
        for (auto& c : type) c = WcsToLowerChar(c);
        if (s.ranged && s.status == 200) {
            skip = s.position;
        } else if (s.ranged && type.find(u"multipart") != std::u16string::npos) {
            const size_t b = type.find(u"boundary=");
            boundary = "--" + (b == std::u16string::npos ? std::string() : Utf8FromWide(type.substr(b + 9)));
            while (!boundary.empty() && (boundary.back() == '"' || boundary.back() == ' ')) boundary.pop_back();
            if (boundary.size() > 2 && boundary[2] == '"') boundary.erase(2, 1);
        } else if (s.ranged) {
            const std::u16string range = ResponseHeader(request, u"Content-Range");
            const std::u16string expected = WcsFormat(u"bytes %I64u-", s.position);
            if (s.status != 206 || range.compare(0, expected.size(), expected) != 0)
                return SetErrorText(u"The server did not answer the range request with that range.");
        }
        s.rangeChecked = true;
        s.answer = &request;
        return 0;
    };
    auto read = [&](tagDOWNLOAD_SLICE& s, CTransferFileSlicely& data, CRateLimiterObject* limiter,
                    std::vector<BYTE>& piece, const std::function<void(uint64_t)>& report) -> int {
        piece.resize(kReadPiece);
        uint64_t position = s.position;
        std::string pending;   // a multipart answer until its part header is read
        bool inPart = boundary.empty();
        uint64_t partLeft = ~uint64_t(0);
        auto fail = [&](const WCHAR* text) {
            s.failure = SetErrorText(text);
            return -3;
        };
        try {
            while (!stopTransfer && !closing) {
                const DWORD want = LimiterQuota(limiter, 1, DWORD(piece.size()), stopTransfer, closing);
                UINT n = request.GetCurrentRequest()->Read(piece.data(), want);
                if (n == 0) return inPart ? 0 : fail(u"Error multipart Data.");
                if (limiter) limiter->Consume(1, LONG(n));
                const BYTE* p = piece.data();
                if (!inPart) {
                    pending.append(reinterpret_cast<const char*>(p), n);
                    if (pending.size() > (1u << 20)) return fail(u"Error multipart Data.");
                    int64_t partLength = 0;
                    const std::string text = pending + std::string(4, '\0');
                    const char* body = FindMultipartRangePart(text.c_str(), int64_t(pending.size()), boundary.c_str(),
                                                              int64_t(boundary.size()), &partLength);
                    if (!body) continue;
                    inPart = true;
                    partLeft = uint64_t(partLength);
                    const size_t offset = size_t(body - text.c_str());
                    piece.assign(pending.begin() + std::ptrdiff_t(std::min(offset, pending.size())), pending.end());
                    if (piece.size() < kReadPiece) piece.resize(kReadPiece);
                    n = UINT(pending.size() - std::min(offset, pending.size()));
                    p = piece.data();
                    pending.clear();
                }
                if (skip) {
                    const uint64_t pass = std::min<uint64_t>(skip, n);
                    skip -= pass;
                    p += pass;
                    n -= UINT(pass);
                    if (n == 0) continue;
                }
                if (n > partLeft) n = UINT(partLeft);
                if (n > s.end - position) n = UINT(s.end - position);
                if (partLeft != ~uint64_t(0)) partLeft -= n;
                DWORD written = 0;
                SetLastError(0);
                const int w = data.Write(p, n, &written);
                if (w == 0) {
                    if (!GetLastError()) SetLastError(ERROR_WRITE_FAULT);
                    return -1;
                }
                position += n;
                report(position);
                if (w == 2 || position >= s.end) {
                    data.FinishHash();
                    return 1;
                }
                if (partLeft == 0) return fail(u"Error multipart Data.");
            }
        } catch (VYK_WINHTTP::CInternetException* e) {
            e->Delete();
            return stopTransfer || closing ? 0 : -2;
        }
        return 0;
    };
    bool complete = false;
    const DWORD finished = DownloadSlices(local, stored, info, time, size, resume, quiet, 0x500000, 0x3200000,
                                          kReadPiece, resumeIn, open, read, false, &complete);
    request.CloseRequest();
    if (finished == 0 || complete) {
        // The real size from now on, in listings and in the cache.
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        if (CWebDownload_RscItem* item = share->tree.FindItem(TreePath(stored).c_str())) {
            if (item->size != size) share->dirty = true;
            item->size = size;
        }
    }
    return finished;
}

DWORD CSyncFileSys_WebDownload::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    if (out) out->Free();
    std::u16string url;
    EnsureCrawled();
    if (share) {
        std::lock_guard<std::recursive_mutex> guard(share->lock);
        const CWebDownload_RscItem* item = share->tree.FindItem(TreePath(path).c_str());
        if (item && item->url) url = *item->url;
    }
    if (url.empty()) {
        SetErrorText(u"File not exist");
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    const DWORD chunk = std::max<DWORD>(1, std::min<DWORD>(maximum, kReadPiece));
    ULONGLONG total = 0;
    if (quiet) {
        QueryFileSize(path, &total);
        Progress(0, 0, total, 0);
    }
    CHttpRequest request;
    PrepareTransferRequest(request);
    std::u16string headers = kPlainHeaders;
    // The start of a file only: no need to send the rest.
    if (maximum < kReadPiece) headers += WcsFormat(u"Range: bytes=0-%u\r\n", maximum ? maximum - 1 : 0);
    DWORD status = 0;
    DWORD r = OpenUrl(request, u"GET", url, headers, &status);
    if (r == 0 && (status < 200 || status > 299)) {
        r = status == 404 ? ERROR_FILE_NOT_FOUND : SetErrorText(WcsFormat(u"%03u", status).c_str());
        if (status == 416) r = 0;   // an empty file has no first byte
    }
    if (r || status == 416) {
        request.CloseRequest();
        SetLastErrorCode(r);
        return r;
    }
    std::vector<BYTE> piece(chunk);
    busy = true;
    try {
        while (out && out->Size() < maximum && !closing) {
            const DWORD want = std::min<DWORD>(chunk, maximum - DWORD(out->Size()));
            const UINT n = request.GetCurrentRequest()->Read(piece.data(), want);
            if (n == 0) break;
            if (out->Append(piece.data(), n) != n) {
                busy = false;
                return SetSystemError(E_OUTOFMEMORY);
            }
            if (!quiet) Progress(0, out->Size(), out->Size(), n);
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        const DWORD code = e->m_dwError;
        e->Delete();
        busy = false;
        request.CloseRequest();
        return TakeRequestError(request, request.SetWinHttpError(code, u"Error read file."));
    }
    busy = false;
    request.CloseRequest();
    SetLastErrorCode(0);
    return 0;
}
