// File contents: downloads in slices of the task's shared file (ranged
// GET), a plain GET for servers without PROPFIND, uploads as one streamed
// PUT, and whole-buffer reads and writes.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TempTarget.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Base64.h"
#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

// 512 KiB: the read size for sliced downloads and streamed uploads. It is also the largest file
// StoreFile sends in one go, so a change here moves that border too.
constexpr uint32_t kPiece = 0x80000;
constexpr uint32_t kPlainPiece = 0x40000;
// 5 MiB and 50 MiB, the bounds given to the slice manager for one slice.
constexpr DWORD kMinSlice = 0x500000, kMaxSlice = 0x3200000;
constexpr DWORD kErrorEmpty = 4306;   // an empty source file

}   // namespace

bool ParseDavContentRange(const std::string& text, uint64_t& first, uint64_t& last)
{
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (strncasecmp(p, "bytes", 5) == 0) p += 5;
    while (*p == ' ') ++p;
    char* end = nullptr;
    // strtoull would accept blanks and a sign before the number, so a digit is demanded here and
    // again after the dash.
    if (*p < '0' || *p > '9') return false;
    first = std::strtoull(p, &end, 10);
    if (*end != '-') return false;
    p = end + 1;
    if (*p < '0' || *p > '9') return false;
    last = std::strtoull(p, &end, 10);
    // A carriage return counts as an end because FindDavRangePart passes header text that runs on
    // into further lines.
    return (*end == '/' || *end == 0 || *end == '\r') && last >= first;
}

// Looks for the first complete part in what has arrived of a multipart answer. 1 means found, with
// start as the index of its first data byte; 0 means that more bytes are needed; -1 means the part
// is broken. FetchFile calls it again with a longer buffer after each 0.
int FindDavRangePart(const std::string& data, const std::string& marker, size_t& start, uint64_t& first, uint64_t& last)
{
    int64_t length = 0;
    const char* body = data.data();
    const char* part = FindMultipartRangePart(body, int64_t(data.size()), marker.c_str(), int64_t(marker.size()), &length);
    if (!part) {
        // Complete up to a blank line after the marker: then it is broken.
        const size_t at = data.find(marker);
        return at != std::string::npos && data.find("\r\n\r\n", at) != std::string::npos ? -1 : 0;
    }
    const size_t head = data.find(marker);
    const std::string header = data.substr(head, size_t(part - body) - head);
    size_t range = std::string::npos;
    // The header name is compared without regard to case. Its 14 characters are added to the index
    // rather than subtracted from the size, because a shorter header would make the unsigned
    // difference wrap.
    for (size_t i = 0; i + 14 <= header.size(); ++i)
        if (strncasecmp(header.c_str() + i, "Content-range:", 14) == 0) {
            range = i + 14;
            break;
        }
    // A part that doesn't say which range it holds is refused, since its bytes couldn't be placed
    // in the file.
    if (range == std::string::npos || !ParseDavContentRange(header.substr(range), first, last)) return -1;
    start = size_t(part - body);
    return 1;
}

// --- downloads ---

DWORD CSyncFileSysWebDav::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    TakeProgressValues(info);
    // Saved now because the caller's variable is rewritten on several ways out, while the opening
    // mode and the 404 case below need the value that came in.
    const int resumeIn = resume ? *resume : 0;
    // The plain GET is for servers without DavSupport when no size is known. With a size given,
    // even such a server goes through the slices.
    if (!DavSupport && (!info || info->size == 0)) return PlainDownload(stored, local, info, quiet, resume);
    std::u16string object;
    if (const DWORD r = FormObject(stored, false, object)) return r;
    closing = false;
    FILETIME time = info ? info->modified : FILETIME{};
    uint64_t size = info ? info->size : 0;
    if (!info || !HasTime(time) || size == kHttpUnknownLength) {
        // Asked first: a missing file leaves nothing behind.
        FILETIME t{};
        ULONGLONG s = 0;
        const int found = QueryFileInfo(stored, &t, &s, nullptr, nullptr);
        // 1 means that the file was found and 2 that access was denied; other values are reported
        // as a missing file.
        if (found != 1) {
            if (resume) *resume = 0;
            const DWORD e = found == 2 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            SetLastErrorCode(e);
            return e;
        }
        if (!info || !HasTime(time)) time = t;
        // A size that the caller supplied is kept; only an unknown one is replaced by the
        // server's.
        if (!info || size == kHttpUnknownLength) size = s;
    }
    // An empty file has no byte to request, so it is created locally without a GET, gets its date
    // and counts as complete.
    if (size == 0) {
        CTransferFile empty;
        if (!empty.Open(local, TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE)) return SetSystemError(0);
        empty.Close();
        if (HasTime(time)) SetAllFileTimes(local, &time);
        if (resume) *resume = 0;
        if (!quiet) Progress(0, 0, 0, 0);
        SetLastErrorCode(0);
        return 0;
    }
    // Outside a task with a shared manager, one is made for this call. It is declared before the
    // slice object below, so it is destroyed after it and still exists when Release runs.
    std::unique_ptr<CSharedReadWriteFileMngr> own;
    CSharedReadWriteFileMngr* manager = m_sharedFileMngr;
    if (!manager) manager = (own = std::make_unique<CSharedReadWriteFileMngr>()).get();
    SHARED_RW_OPEN record{};
    record.path = local;
    record.mode = resumeIn ? 0x63 : 0x6B;
    record.sourcePath = stored;
    record.id = info ? DWORD(info->taskId) : 0;
    record.attributes = info && info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = FileTimeToU64(time);
    record.size = size;
    // A server that ignores ranges sends the whole file for each slice.
    record.sliceCount = info && info->slicesWanted > 0 && SupportResume ? DWORD(info->slicesWanted) : 1;
    record.minSliceSize = kMinSlice;
    record.maxSliceSize = kMaxSlice;
    record.keep = 1;
    if (manager->IsSameOpenFile(&record)) record.mode = 0x63;   // another worker's file: join it
    std::unique_ptr<CTransferFileSlicely, void (*)(CTransferFileSlicely*)> data(
        new CTransferFileSlicely(manager), [](CTransferFileSlicely* s) { s->Release(); });
    int resumed = 0;
    // Cleared so that a code read after a failed Open can't stem from an earlier call. The branch
    // below treats 0 as a case of its own.
    SetLastError(0);
    if (!data->Open(&record, &resumed)) {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES || e == 0) return ERROR_PARTIAL_COPY;
        return SetSystemError(e);
    }
    stopTransfer = false;
    std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
    std::vector<char> piece(kPiece + 2);
    const uint64_t step = ProgressStep(size);
    DWORD result = 0;
    bool aborted = false, ended = false, first = true, missing = false, refused = false;
    while (!closing && !stopTransfer) {
        uint64_t start = 0, position = 0, end = 0, done = 0;
        data->GetProgress(&start, &position, &end, &done);
        // The end is exclusive, while the header wants an inclusive last byte. A slice from 50 to
        // 100 of a 100-byte file sends "bytes=50-99". One slice that covers the whole file from 0
        // sends no Range header at all.
        const bool ranged = position > 0 || end < size;
        api.RemoveAll();
        if (ranged) api.SetHeader(0, u"Range", WcsFormat(u"bytes=%I64u-%I64u", position, end - 1).c_str());
        DWORD status = 0;
        // No response buffer is passed, so the body stays in the open request and is read piece by
        // piece below.
        result = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
        NotifyLog(2, (u"Download " + WcsFormat(u"(Range: bytes=%I64u-%I64u)", position, end ? end - 1 : 0)).c_str());
        if (result == 0 && !Is2xx(status)) result = E_FAIL;
        if (result) {
            if (status == 404) {
                // The local file is deleted later only if the very first request got the 404 and
                // nothing was resumed. In other cases it may hold data of an earlier run.
                missing = first && resumed == 0 && resumeIn == 0;
                result = ERROR_FILE_NOT_FOUND;
                SetLastErrorCode(result);
            } else if (closing || stopTransfer) {
                aborted = true;
            } else if (status >= 400) {
                refused = true;   // the next attempt starts over
            }
            api.CloseRequest();
            break;
        }
        if (ranged) {
            std::u16string raw;
            api.QueryResponseHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF, raw);
            NotifyLog(3, raw.c_str());
            // Checked once, on the first ranged answer. "none" clears SupportResume, and later
            // downloads then ask for one slice only.
            if (rangeUntested && WcsICmp(ResponseHeader(api, u"Accept-Ranges").c_str(), u"none") == 0)
                SupportResume = 0;
            rangeUntested = 0;
        }
        // Where the body's first byte belongs: a 200 answer is the whole
        // file, whatever was asked; a 206 must be the range asked for.
        uint64_t bodyAt = 0;
        std::string marker;
        const std::string type = Utf8FromWide(ResponseHeader(api, u"Content-Type"));
        if (status == 206) {
            if (type.find("multipart") != std::string::npos) {
                // A quoted boundary loses its quotes: for boundary="abc" the marker starts as two
                // dashes and the quoted word, the trailing quote is popped, the one at index 2
                // erased, and "--abc" remains.
                const size_t b = type.find("boundary=");
                marker = "--" + (b == std::string::npos ? std::string() : type.substr(b + 9));
                while (marker.size() > 2 && (marker.back() == '"' || marker.back() == ' ')) marker.pop_back();
                if (marker.size() > 2 && marker[2] == '"') marker.erase(2, 1);
            } else {
                uint64_t a = 0, b = 0;
                // The range must start exactly at the position and must not pass the slice's end.
                // A shorter one is accepted; its missing rest is noticed when the body ends early.
                if (!ParseDavContentRange(Utf8FromWide(ResponseHeader(api, u"Content-Range")), a, b) || a != position ||
                    b + 1 > end) {
                    api.CloseRequest();
                    result = SetErrorText(u"The server did not answer the range request with that range.");
                    break;
                }
                bodyAt = position;
            }
        }
        if (!quiet) {
            if (first && resumed == 0) Progress(0, 0, size, 0);
            else if (first && position > start) Progress(start, position, size, done);
        }
        first = false;
        // Marks the transfer as running for the destructor, which waits on it. It is reset after
        // the catch blocks, so an exception can't leave it set.
        busy = true;
        uint64_t at = bodyAt;   // file offset of the next body byte
        uint64_t reported = position;
        bool sliceDone = false, partFound = marker.empty();
        std::string head;   // a multipart answer until its first part's header is complete
        try {
            while (!stopTransfer && !closing) {
                // The limiter grants at most one piece. What was really read is charged
                // afterwards, as a read may bring less than was asked for.
                const uint32_t want = LimiterQuota(limiter.get(), 1, kPiece, stopTransfer, closing);
                const UINT n = api.GetCurrentRequest()->Read(piece.data(), want);
                if (limiter) limiter->Consume(1, LONG(n));
                if (n == 0) break;
                const char* bytes = piece.data();
                uint64_t count = n;
                if (!partFound) {
                    // The part's header may be spread over several reads, so the bytes are
                    // collected until it is complete. Nothing is written to the file before that.
                    head.append(bytes, n);
                    size_t dataStart = 0;
                    uint64_t a = 0, b = 0;
                    const int found = FindDavRangePart(head, marker, dataStart, a, b);
                    if (found == 0) continue;
                    // The part must be the range asked for: what follows it is no data.
                    if (found < 0 || a != position || b + 1 != end) {
                        result = SetErrorText(u"Error multipart Data.");
                        break;
                    }
                    partFound = true;
                    at = a;
                    // This points into head, which must not change until the write below is done.
                    // After partFound is set, nothing is appended to it any more.
                    bytes = head.data() + dataStart;
                    count = head.size() - dataStart;
                    // No byte beyond the part is ever written.
                    if (count > b + 1 - a) count = b + 1 - a;
                }
                // Bytes before the slice's position (a whole-file answer) are passed over.
                if (at + count <= position) {
                    at += count;
                    continue;
                }
                // Cuts off the part in front of the slice. With a slice from 1000 to 2000 and a
                // whole-file answer, a first read of 1500 bytes at offset 0 drops 1000 bytes and
                // writes 500, and position and at both become 1500.
                if (at < position) {
                    bytes += position - at;
                    count -= position - at;
                    at = position;
                }
                // Keeps a whole-file answer from running into the next slice, which another worker
                // may be writing.
                if (count > end - position) count = end - position;
                DWORD written = 0;
                SetLastError(0);
                const int w = data->Write(bytes, DWORD(count), &written);
                if (w == 0) {
                    result = SetSystemError(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
                    break;
                }
                position += count;
                at += count;
                // Reported after a full step or at the slice's end, not for each read. The last
                // argument is the growth since the previous report.
                if (!quiet && (position >= reported + step || position >= end)) {
                    Progress(start, position, size, position - reported);
                    reported = position;
                }
                // A write result of 2 ends the slice even if position is still short of the end.
                if (w == 2 || position >= end) {
                    data->FinishHash();
                    sliceDone = true;
                    break;
                }
            }
            // The answer ended before a complete part was seen. After a stop request this is no
            // error but an abort, so it isn't reported then.
            if (!partFound && result == 0 && !stopTransfer && !closing) result = SetErrorText(u"Error multipart Data.");
        } catch (VYK_WINHTTP::CInternetException* e) {
            // The code is copied first because Delete ends the exception object. A read that fails
            // while stopping is expected and is left to the abort handling below.
            const DWORD code = e->m_dwError;
            e->Delete();
            if (!stopTransfer && !closing) result = TakeRequestError(api, api.SetWinHttpError(code, u"Error read file."));
        } catch (...) {
            if (!stopTransfer && !closing) result = TakeRequestError(api, api.SetWinHttpError(E_FAIL, u"Error read file."));
        }
        busy = false;
        // A slice can be complete while the server is still sending, as with a whole-file answer,
        // so the request is closed before the next one starts.
        api.CloseRequest();
        // A slice that was finished when the stop came still goes on to NextSlice. The loop
        // condition then ends the download.
        if (!sliceDone && (stopTransfer || closing)) {
            aborted = true;
            break;
        }
        if (result) break;
        // The body ended before the slice was full. Without this test a cut connection would pass
        // for a finished slice.
        if (!sliceDone) {
            result = SetErrorText(u"Error read file.", u"The file ended early.");
            break;
        }
        if (!data->NextSlice(0)) {
            ended = true;
            break;
        }
    }
    if (!ended && result == 0) aborted = true;   // stopped between slices
    if (ended) return FinishSlicedDownload(*data, local, time, resume);
    // Closed before a possible delete, because Windows may refuse to delete a file that is still
    // open.
    data->Close();
    if (missing) {
        DeleteFileW(local);   // nothing of it was ours to keep
        if (resume) *resume = 0;
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    if (aborted) {
        SetErrorText(u"Aborted download.");   // the text stays the last error
        result = ERROR_CANCELLED;
    }
    // After a refusal by the server the partial file isn't continued; after an abort or a broken
    // transfer it is.
    if (resume) *resume = refused ? 0 : 1;
    if (info) DatePartialBack(local, time);
    return result;
}

// Fetches the whole file in one request, for a server that can't be asked for size or date. No
// range is sent, so an existing partial file isn't continued.
DWORD CSyncFileSysWebDav::PlainDownload(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int quiet,
                                        int* resume)
{
    if (resume) *resume = 0;
    std::u16string object;
    if (const DWORD r = FormObject(stored, false, object)) return r;
    closing = false;
    stopTransfer = false;
    api.RemoveAll();
    DWORD status = 0;
    DWORD r = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
    if (r) {
        api.CloseRequest();
        if (status == 404) {
            SetLastErrorCode(ERROR_FILE_NOT_FOUND);
            return ERROR_FILE_NOT_FOUND;
        }
        return r;
    }
    // A missing Content-Length gives 0, which stands for an unknown length: the completeness test
    // further down is then skipped.
    const uint64_t expected = std::strtoull(Utf8FromWide(ResponseHeader(api, u"Content-Length")).c_str(), nullptr, 10);
    if (!quiet) Progress(0, 0, expected, 0);
    // Written under a temporary name and renamed only when complete, so a
    // cut download never stands under the file's name.
    CTempTarget temp(local);
    HANDLE file = CreateFileW(temp.Path(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        api.CloseRequest();
        return SetSystemError(e);
    }
    std::vector<char> piece(kPlainPiece);
    uint64_t written = 0;
    busy = true;
    try {
        while (!stopTransfer && !closing) {
            const UINT n = api.GetCurrentRequest()->Read(piece.data(), kPlainPiece);
            if (n == 0) break;
            DWORD put = 0;
            // A short write counts as a failure too, and where the system gives no code,
            // ERROR_WRITE_FAULT is used.
            if (!WriteFile(file, piece.data(), n, &put, nullptr) || put != n) {
                r = SetSystemError(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
                break;
            }
            written += n;
            // The total is raised to what has arrived, so that progress can't exceed it when the
            // length is unknown.
            if (!quiet) Progress(0, written, std::max(expected, written), n);
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        const DWORD code = e->m_dwError;
        e->Delete();
        r = TakeRequestError(api, api.SetWinHttpError(code, u"Error read file."));
    } catch (...) {
        r = TakeRequestError(api, api.SetWinHttpError(E_FAIL, u"Error read file."));
    }
    busy = false;
    // The handle was opened without sharing, so it has to be closed before the file can be renamed
    // by Commit or removed with temp.
    CloseHandle(file);
    api.CloseRequest();
    if (r == 0 && (stopTransfer || closing)) {
        SetErrorText(u"Aborted download.");
        if (resume) *resume = 1;
        return ERROR_CANCELLED;   // the temporary file goes with temp
    }
    // A body shorter than announced is a cut download.
    if (r == 0 && expected && written != expected) r = SetErrorText(u"Error read file.", u"The file ended early.");
    if (r == 0) r = temp.Commit();
    if (r) {
        SetLastErrorCode(r);
        return r;
    }
    if (info) {
        // The caller had no size, so the counted bytes are handed back through all three size
        // fields.
        info->size = info->storedSize = info->reservedSize = written;
        if (HasTime(info->modified)) SetAllFileTimes(local, &info->modified);
    }
    SetLastErrorCode(0);
    return 0;
}

// Reads a file into memory. What the buffer held before is dropped first, and after a failed read
// it keeps the bytes received so far, so the result has to be checked. A maximum of 0 still sends
// the GET but reads no body.
DWORD CSyncFileSysWebDav::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int sizeFirst)
{
    closing = false;
    if (!out) return E_INVALIDARG;
    out->Free();
    const uint32_t readSize = maximum < kPiece ? maximum : kPiece;
    ULONGLONG total = 0;
    // Costs an extra request but gives progress a real total. Without it, the total reported grows
    // along with the bytes received.
    if (sizeFirst) {
        QueryFileSize(path, &total);
        Progress(0, 0, total, 0);
    }
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    api.RemoveAll();
    DWORD status = 0;
    DWORD r = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
    if (r) {
        api.CloseRequest();
        if (status == 404) {
            SetLastErrorCode(ERROR_FILE_NOT_FOUND);
            return ERROR_FILE_NOT_FOUND;
        }
        return r;
    }
    std::string piece(readSize ? readSize : 1, '\0');
    busy = true;
    try {
        while (out->Size() < maximum) {
            const UINT n = api.GetCurrentRequest() ? api.GetCurrentRequest()->Read(piece.data(), readSize) : 0;
            if (n == 0) break;
            // Append returns the number of bytes it took; a smaller number is treated as lack of
            // memory.
            if (out->Append(piece.data(), n) != n) {
                r = SetSystemError(E_OUTOFMEMORY);
                break;
            }
            if (!sizeFirst) Progress(0, out->Size(), out->Size(), n);
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        const DWORD code = e->m_dwError;
        e->Delete();
        r = TakeRequestError(api, api.SetWinHttpError(code, u"Error read file."));
    } catch (...) {
        r = TakeRequestError(api, api.SetWinHttpError(E_FAIL, u"Error read file."));
    }
    busy = false;
    api.CloseRequest();
    return r;
}

// --- uploads ---

DWORD CSyncFileSysWebDav::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    TakeProgressValues(info);
    FILETIME time = info ? info->modified : FILETIME{};
    // Without a usable date from the caller the local file's own is read, and a file that can't be
    // queried ends the upload before anything is sent.
    if (!info || !HasTime(time)) {
        ULONGLONG s = 0;
        DWORD attributes = 0;
        if (!QueryLocalFileInfo64(local, &time, &s, &attributes)) {
            const DWORD e = GetLastError();
            SetLastErrorCode(e);
            return e;
        }
    }
    std::u16string object;
    if (const DWORD r = FormObject(stored, false, object)) return r;
    // Every upload sends the whole file.
    const int hashKind = !info || info->verify == 0 ? TRANSFER_HASH_NONE
                         : info->verify == 1 || info->verify == 4 ? TRANSFER_HASH_MD5
                                                                   : 8;
    CTransferFile source;
    uint64_t size = 0;
    SetLastError(0);
    if (!source.Open(local, TRANSFER_OPEN_READ, hashKind == 8 ? TRANSFER_HASH_NONE : hashKind)) {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;
        // An empty source isn't an error: size stays 0 and an empty PUT creates the file on the
        // server.
        if (e != kErrorEmpty) return SetSystemError(e);
    } else {
        size = source.GetFileSize();
    }
    closing = false;
    stopTransfer = false;
    if (!quiet) Progress(0, 0, size, 0);
    api.RemoveAll();
    NotifyLog(2, (u"Upload: " + std::u16string(stored)).c_str());
    if (SupportMD5 && hashKind == TRANSFER_HASH_MD5) {
        uint8_t digest[16] = {};
        const uint64_t from = 0;
        if (size) {
            source.GetHash(TRANSFER_HASH_MD5, digest, &from, &size);
            // The hash covers the whole file from offset 0, so the source is put back to its start
            // before the upload reads it.
            source.Seek(0, 0);
        } else {
            // There is nothing to read from an empty source, so the digest of zero bytes is made
            // directly.
            Md5Context md5;
            Md5Init(&md5);
            Md5Final(&md5, digest);
        }
        api.SetHeader(0, u"Content-MD5", Md5Base64(digest).c_str());
    }
    if (info) {
        SYSTEMTIME st{};
        char date[64] = {};
        if (FileTimeToSystemTime(&time, &st) && FormatHttpDateA(&st, date, sizeof date))
            api.SetHeader(0, u"Last-Modified", WideFromUtf8(date).c_str());
    }
    std::vector<char> piece(kPiece);
    DWORD status = 0;
    DWORD result = 0;
    int resumeOut = 0;
    // Up to 512 KiB the body lies in memory, and SendRequest can send it again after a failure. A
    // larger file is streamed after the headers, and its body is sent once.
    if (size <= kPiece) {
        // The whole file goes with the request; the answer comes inside.
        DWORD n = 0;
        if (size && (!source.Read(piece.data(), DWORD(size), &n) || n != size)) {
            source.Close();
            return SetSystemError(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
        }
        if (size) source.AdvancePosition(piece.data(), n);
        busy = true;
        // An empty file passes a pointer to an empty string, so the body is not null even with
        // length 0.
        result = SendRequest(u"PUT", object.c_str(), size ? piece.data() : "", DWORD(size), size, nullptr, &status);
        busy = false;
        if (result == 0 && !quiet && size) Progress(0, size, size, size);
    } else {
        // Announces the full size but sends no body yet. Success here means that the request is
        // open for writing; the server's verdict comes from ReceiveStatus.
        result = SendRequest(u"PUT", object.c_str(), nullptr, 0, size, nullptr, &status);
        if (result == 0) {
            std::unique_ptr<CRateLimiterObject> limiter(rateLimiter ? new CRateLimiterObject(rateLimiter) : nullptr);
            const uint64_t step = ProgressStep(size);
            uint64_t position = 0, reported = 0;
            busy = true;
            try {
                while (position < size && !stopTransfer && !closing) {
                    const uint32_t want = LimiterQuota(
                        limiter.get(), 0, uint32_t(std::min<uint64_t>(kPiece, size - position)), stopTransfer, closing);
                    DWORD n = 0;
                    // A failed or empty read leaves position below size, which is turned into an
                    // error after the loop.
                    if (!source.Read(piece.data(), want, &n) || n == 0) break;
                    source.AdvancePosition(piece.data(), n);
                    api.GetCurrentRequest()->Write(piece.data(), n);
                    if (limiter) limiter->Consume(0, LONG(n));
                    position += n;
                    if (!quiet && (position >= reported + step || position >= size)) {
                        Progress(0, position, size, position - reported);
                        reported = position;
                    }
                }
            } catch (VYK_WINHTTP::CInternetException* e) {
                const DWORD code = e->m_dwError;
                e->Delete();
                if (!stopTransfer && !closing) result = TakeRequestError(api, api.SetWinHttpError(code, u"Error write file."));
                // Set for a break in the middle of the body, so the caller hears that another
                // attempt is worthwhile.
                resumeOut = 1;
            } catch (...) {
                if (!stopTransfer && !closing) result = TakeRequestError(api, api.SetWinHttpError(E_FAIL, u"Error write file."));
                resumeOut = 1;
            }
            busy = false;
            // Must come before ReceiveStatus: the server is still waiting for the rest of the
            // announced body. If all bytes are out when the stop comes, the upload is finished
            // normally.
            if (position < size && (stopTransfer || closing)) {
                api.CloseRequest();
                source.Close();
                SetErrorText(u"Aborted upload.");   // the text stays the last error
                if (resume) *resume = 1;
                return ERROR_CANCELLED;
            }
            if (result == 0 && position < size) result = SetSystemError(GetLastError() ? GetLastError() : ERROR_READ_FAULT);
            if (result == 0) {
                result = api.ReceiveStatus(&status);
                if (result || !Is2xx(status)) {
                    CBuf body;
                    api.ReadResponseBody(&body, 2);
                    // An error status without an error code becomes E_FAIL, so a refused upload
                    // can't return 0.
                    result = TakeRequestError(api, result ? result : E_FAIL);
                }
            }
        }
    }
    api.CloseRequest();
    if (result) {
        // A 403 is a refusal, so resume is cleared even if the transfer broke off before.
        if (status == 403) resumeOut = 0;
        source.Close();
        if (resume) *resume = resumeOut;
        SetLastErrorCode(result);
        return result;
    }
    const int closed = source.Close();
    if (resume) *resume = 0;
    // The server has accepted the file by now, but a result of 2 from closing the source still
    // makes the upload a partial copy.
    if (closed == 2) return ERROR_PARTIAL_COPY;
    if (closed != 1 && closed != 0) return SetSystemError(E_FAIL);
    // Needed when the server doesn't take the date from the upload, and tried only if SSTime_F is
    // not zero. The content is already stored, so -7 tells the caller that the date alone failed.
    if (info && !SetLastModifiedWhenUpload && SSTime_F != 0) {
        if (!ChangeFileTime(stored, &time)) {
            SetLastErrorCode(DWORD(-7));
            return DWORD(-7);
        }
    }
    SetLastErrorCode(0);
    return 0;
}

// Sends a buffer as one PUT that SendRequest may repeat, so the data must stay valid until the
// return. Length 0 creates an empty file, and data may then be null.
DWORD CSyncFileSysWebDav::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    closing = false;
    if (!quiet) Progress(0, 0, length, 0);
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    // Set after the path check, whose early return would otherwise leave the side marked as busy.
    busy = true;
    api.RemoveAll();
    DWORD status = 0;
    DWORD r = SendRequest(u"PUT", object.c_str(), length ? data : "", length, length, nullptr, &status);
    // These three refusals are merged into E_ACCESSDENIED, so callers can test one code for "not
    // writable". Other failures keep their own.
    if (r && (status == 401 || status == 403 || status == 405)) {
        SetLastErrorCode(E_ACCESSDENIED);
        r = E_ACCESSDENIED;
    } else if (r == 0 && !quiet) {
        Progress(0, length, length, length);
    }
    busy = false;
    api.CloseRequest();
    return r;
}
