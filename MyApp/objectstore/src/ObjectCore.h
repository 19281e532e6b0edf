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
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "GcsText.h"
#include "ObjectListing.h"

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/StoredFileHeader.h"
#include "filesys/SyncFileSys.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "net/HttpRequest.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/files.h"
#include "platform/system.h"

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

    // Whether a listing page asks one level (delimiter "/"): folders only,
    // or a folder below the root's own (plainPrefix: the asked folder,
    // encoded).
    template <class Store>
    static bool ListsOneLevel(Store& s, const std::u16string& prefix, std::u16string plainPrefix, int depth,
                              DWORD flags)
    {
        std::u16string root = s.m_settings.rootDir;
        for (auto& c : root)
            if (c == u'\\') c = u'/';
        if (!root.empty() && root[0] == u'/') root.erase(0, 1);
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
        return gcstext::IsSuccess(status) ? 1 : 0;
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
        // The request path of the stored path; false for a bad path.
        std::function<bool(std::u16string&)> resolve;
    };

    // FetchFile of a side: the object is asked first (a missing one leaves no
    // local file), then each slice of the shared transfer file is one ranged
    // GET read into it.
    template <class Store>
    static DWORD FetchSliced(Store& s, const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                             int quiet, const SlicedFetch& how)
    {
        using gcstext::HasTime;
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
        const int found = s.QueryFileInfo(stored, &remoteTime, &size, nullptr, &precision);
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
            CTransferFile empty;
            if (!empty.Open(local, TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE)) return s.SetSystemError(0);
            empty.Close();
            if (HasTime(time)) SetAllFileTimes(local, &time);
            if (resume) *resume = 0;
            if (!quiet) s.Progress(0, 0, 0, 0);
            return 0;
        }
        std::unique_ptr<CTransferFileSlicely, void (*)(CTransferFileSlicely*)> slices(
            new CTransferFileSlicely(s.Files()), [](CTransferFileSlicely* f) { f->Release(); });
        SHARED_RW_OPEN record{};
        record.path = local;
        record.sourcePath = stored;
        record.mode = resumeIn ? 0x63 : 0x6B;
        record.id = info ? DWORD(info->taskId) : 0;
        record.attributes = info && info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
        record.lastWrite = gcstext::TicksOf(time);
        record.size = size;
        record.sliceCount = info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1;
        record.minSliceSize = how.minSlice;
        record.maxSliceSize = how.maxSlice;
        record.keep = 1;
        int resumed = 0;
        if (!slices->Open(&record, &resumed)) {
            // Every slice taken by other workers, or already done by them.
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES || code == 0) return ERROR_PARTIAL_COPY;
            return s.SetSystemError(code);
        }
        std::u16string path;
        if (!how.resolve(path)) {
            slices->Close();
            return s.SetErrorText(u"Bad path.");
        }
        s.m_cancel = false;
        const uint64_t step = gcstext::ReportStep(size);
        const auto limiter = Limiter(s);
        std::vector<char> buffer(kBlock + 2);
        DWORD result = 0;
        int resumeOut = resumeIn;
        bool ended = false, cancelled = false, first = true;
        for (;;) {
            uint64_t start = 0, position = 0, end = 0, done = 0;
            slices->GetProgress(&start, &position, &end, &done);
            s.m_http.RemoveAll();
            s.m_http.SetHeader(0, u"Connection", u"Keep-Alive");
            s.m_http.SetHeader(0, u"Cache-Control", u"no-cache");
            if (position != 0 || end < size)
                s.m_http.SetHeader(0, u"Range", (u"bytes=" + Number(position) + u"-" + Number(end - 1)).c_str());
            s.NotifyLog(2, (u"Download " + std::u16string(stored) + u"(Range: bytes=" + Number(position) + u"-" +
                            Number(end ? end - 1 : 0) + u")")
                               .c_str());
            DWORD status = 0;
            result = s.SendWithRetry(u"GET", path.c_str(), nullptr, 0, 0, nullptr, &status, 0);
            if (how.checkStatus && result == 0 && !gcstext::IsSuccess(status)) result = s.Fail(E_FAIL);
            if (result) {
                s.m_http.CloseRequest();
                if (s.m_cancel || s.m_aborted) cancelled = true;
                else if (how.refusalRestarts && IsRefusal(status)) resumeOut = 0;
                break;
            }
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
                    const uint32_t want = gcstext::Quota(
                        limiter.get(), 1, uint32_t(std::min<uint64_t>(kBlock, end - position)), s.m_cancel);
                    if (want == 0) {
                        sliceDone = true;
                        break;
                    }
                    const UINT n = s.m_http.GetCurrentRequest()->Read(buffer.data(), want);
                    if (limiter) limiter->Consume(1, LONG(n));
                    if (n == 0) {
                        result = s.SetErrorText(u"Error read file.", how.endedEarly);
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

    // QueryListedTime of a side: what the listing shows, when the object was
    // stored, not the file's own time kept in its metadata. kind: the
    // provider kind of the side's header set.
    template <class Store>
    static int ListedTime(Store& s, const WCHAR* path, FILETIME* listed, int kind)
    {
        if (listed) *listed = FILETIME{};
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
        if (!info || info->size == uint64_t(-1) || !gcstext::HasTime(own.modified)) {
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
        const uint64_t step = gcstext::ReportStep(size);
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
        if (result == 0 && !gcstext::IsSuccess(status)) result = s.Fail(E_FAIL);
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
    // into out; resolve gives the request path (false: a bad path).
    template <class Store, class Resolve>
    static DWORD ReadData(Store& s, const WCHAR* stored, CBuf* out, DWORD maximum, int quiet, Resolve&& resolve)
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
        if (!resolve(path)) return s.SetErrorText(u"Bad path.");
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
    template <class Store, class Resolve, class Headers>
    static DWORD WriteData(Store& s, const void* data, DWORD length, int quiet, Resolve&& resolve, Headers&& headers)
    {
        CHttpRequest::Busy busy(s.m_http);
        if (!s.BeginOperation()) return s.GetLastErrorCode();
        if (!quiet) s.Progress(0, 0, length, 0);
        std::u16string path;
        if (!resolve(path)) return s.SetErrorText(u"Bad path.");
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
