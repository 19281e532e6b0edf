// Downloads (slice by slice through the shared transfer file) and uploads
// (one Put Blob, or one block per slice of the shared transfer file and a
// block list) of the Azure side, and its registration with the engine's
// factory.
#include "objectstore/SyncFileSysAzure.h"

#include "GcsText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Base64.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "foundation/Xml.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::ChildText;
using gcstext::HasTime;
using gcstext::HttpDate;
using gcstext::IsSuccess;
using gcstext::MinusTwoMinutes;
using gcstext::Number;
using gcstext::Quota;
using gcstext::ReportStep;
using gcstext::SkipDeclaration;
using gcstext::TicksOf;

namespace {

constexpr uint32_t kBlock = 0x80000;
constexpr uint64_t kSinglePutLimit = 0x300000;
constexpr DWORD kSlice = 0x300000;
constexpr DWORD kMinSlice = 0x500000, kMaxSlice = 0x3200000;
constexpr DWORD kMaxBlocks = 50000;
constexpr DWORD kErrorEmpty = 4306;

bool IsRefusal(DWORD status) { return status >= 400 && status <= 599; }

std::u16string Md5Text(const uint8_t* digest)
{
    return WideFromUtf8(Base64EncodeString(std::string(reinterpret_cast<const char*>(digest), 16), 0, true));
}

} // namespace

std::u16string CSyncFileSys_Azure::BlockId(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "Block%05u", unsigned(index + 1));
    return WideFromUtf8(Base64EncodeString(text, 0, true));
}

// --- downloads ---

DWORD CSyncFileSys_Azure::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    // The blob is asked first: a missing one leaves no local file.
    FILETIME remoteTime{};
    ULONGLONG size = 0;
    BYTE precision = 0;
    const int found = QueryFileInfo(stored, &remoteTime, &size, nullptr, &precision);
    if (found != 1) {
        if (resume) *resume = 0;
        const DWORD code = GetLastErrorCode();
        return found == 0 && code && code != ERROR_FILE_NOT_FOUND ? code : Fail(ERROR_FILE_NOT_FOUND);
    }
    // The file's own time kept with the object, where the listing showed
    // when it was stored; handed back so the run records it.
    const bool own = precision == 3 && HasTime(remoteTime);
    if (own && info) info->modified = remoteTime;
    const FILETIME time = own || !info || !HasTime(info->modified) ? remoteTime : info->modified;
    if (size == 0) {
        CTransferFile empty;
        if (!empty.Open(local, TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE)) return SetSystemError(0);
        empty.Close();
        if (HasTime(time)) SetAllFileTimes(local, &time);
        if (resume) *resume = 0;
        if (!quiet) Progress(0, 0, 0, 0);
        return 0;
    }
    std::unique_ptr<CTransferFileSlicely, void (*)(CTransferFileSlicely*)> slices(
        new CTransferFileSlicely(Files()), [](CTransferFileSlicely* s) { s->Release(); });
    SHARED_RW_OPEN record{};
    record.path = local;
    record.sourcePath = stored;
    record.mode = resumeIn ? 0x63 : 0x6B;
    record.id = info ? DWORD(info->taskId) : 0;
    record.attributes = info && info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = TicksOf(time);
    record.size = size;
    // With a record the workers share 3 MiB slices; alone, larger ones.
    record.sliceCount = info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1;
    record.minSliceSize = info ? kSlice : kMinSlice;
    record.maxSliceSize = info ? kSlice : kMaxSlice;
    record.keep = 1;
    int resumed = 0;
    if (!slices->Open(&record, &resumed)) {
        // Every slice taken by other workers, or already done by them.
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES || code == 0) return ERROR_PARTIAL_COPY;
        return SetSystemError(code);
    }
    const std::u16string encoded = Encode(stored, false);
    std::u16string blob;
    if (!SplitContainer(encoded, blob)) {
        slices->Close();
        return SetErrorText(u"Bad path.");
    }
    m_cancel = false;
    const uint64_t step = ReportStep(size);
    std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
    std::vector<char> buffer(kBlock + 2);
    DWORD result = 0;
    int resumeOut = resumeIn;
    bool ended = false, cancelled = false, first = true;
    for (;;) {
        uint64_t start = 0, position = 0, end = 0, done = 0;
        slices->GetProgress(&start, &position, &end, &done);
        m_http.RemoveAll();
        m_http.SetHeader(0, u"Connection", u"Keep-Alive");
        m_http.SetHeader(0, u"Cache-Control", u"no-cache");
        if (position != 0 || end < size)
            m_http.SetHeader(0, u"Range", (u"bytes=" + Number(position) + u"-" + Number(end - 1)).c_str());
        NotifyLog(2, (u"Download " + std::u16string(stored) + u"(Range: bytes=" + Number(position) + u"-" +
                      Number(end ? end - 1 : 0) + u")")
                         .c_str());
        DWORD status = 0;
        result = SendWithRetry(u"GET", encoded.c_str(), nullptr, 0, 0, nullptr, &status, 0);
        if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
        if (result) {
            m_http.CloseRequest();
            if (m_cancel || m_aborted) cancelled = true;
            break;
        }
        if (!quiet) {
            if (first && resumed == 0) Progress(0, 0, size, 0);
            if (first && position > start) Progress(start, position, size, 0);
        }
        first = false;
        uint64_t reported = position;
        bool sliceDone = false;
        m_busy = true;
        try {
            while (!m_cancel) {
                const uint32_t want =
                    Quota(limiter.get(), 1, uint32_t(std::min<uint64_t>(kBlock, end - position)), m_cancel);
                if (want == 0) {
                    sliceDone = true;
                    break;
                }
                const UINT n = m_http.GetCurrentRequest()->Read(buffer.data(), want);
                if (limiter) limiter->Consume(1, LONG(n));
                if (n == 0) {
                    result = SetErrorText(u"Error read file.", u"The blob ended early.");
                    break;
                }
                DWORD written = 0;
                const int w = slices->Write(buffer.data(), n, &written);
                if (w == 0) {
                    result = SetSystemError(0);
                    break;
                }
                position += n;
                if (!quiet && (position >= reported + step || position >= end)) {
                    Progress(start, position, size, position - reported);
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
            result = m_cancel ? 0 : Fail(m_http.SetWinHttpError(code, u"Error read file."));
        }
        m_busy = false;
        m_http.CloseRequest();
        if (m_cancel && !sliceDone) {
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
            result = answer == 2 ? DWORD(ERROR_PARTIAL_COPY) : Fail(E_FAIL);
        }
        resumeOut = 0;
    } else {
        slices->Close();
        if (cancelled) {
            SetErrorText(u"Aborted download.");
            result = Fail(ERROR_CANCELLED);
            resumeOut = 1;
        }
        if (info && HasTime(time)) {
            const FILETIME earlier = MinusTwoMinutes(time);
            SetAllFileTimes(local, &earlier);
        }
    }
    if (resume) *resume = resumeOut;
    return result;
}

// --- uploads ---

DWORD CSyncFileSys_Azure::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    tagTRANSFER_INFO own;
    InitTransferInfo(&own);
    if (info) CopyTransferInfo(&own, info);
    if (!info || info->size == uint64_t(-1) || !HasTime(own.modified)) {
        FILETIME time{};
        ULONGLONG size = 0;
        DWORD attributes = 0;
        if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) {
            FreeTransferInfo(&own);
            return SetSystemError(0);
        }
        own.modified = time;
        own.size = size;
        own.attributes = attributes;
        if (!info) {
            own.slicesWanted = 1;
            own.taskId = 1;
        }
    }
    DWORD count = 1;
    if (own.size > kSinglePutLimit)
        CalcSliceCount(own.slicesWanted > 0 ? DWORD(own.slicesWanted) : 1, own.size, kMaxBlocks, kSlice, kSlice, &count);
    own.slicesWanted = int32_t(count);
    if (info) info->slicesWanted = int32_t(count);
    const DWORD result = count < 2 ? UploadSingle(local, stored, &own, resume, quiet)
                                   : UploadBlocks(local, stored, &own, resume, quiet);
    FreeTransferInfo(&own);
    return result;
}

DWORD CSyncFileSys_Azure::UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    int resumeFlag = resume ? *resume : 0;
    if (resumeFlag) {
        // One Put Blob always starts over; a larger blob is not this file's start.
        ULONGLONG remote = 0;
        if (QueryFileSize(stored, &remote) && remote > info->size)
            SetErrorText(u"File size mismatch. Resume from beginning.");
        resumeFlag = 0;
    }
    CTransferFile source;
    uint64_t size = 0;
    if (!source.Open(local, TRANSFER_OPEN_READ, TRANSFER_HASH_NONE)) {
        const DWORD code = GetLastError();
        if (code != kErrorEmpty) return SetSystemError(code);
    } else {
        size = source.GetFileSize();
    }
    if (!quiet) Progress(0, 0, size, 0);
    const std::u16string encoded = Encode(stored, false);
    std::u16string blob;
    if (!SplitContainer(encoded, blob)) return SetErrorText(u"Bad path.");

    // The service checks the body against its MD5.
    uint8_t digest[16] = {};
    const uint64_t from = 0;
    if (size) {
        source.GetHash(TRANSFER_HASH_MD5, digest, &from, &size);
        source.Seek(0, 0);
    } else {
        Md5Context md5;
        Md5Init(&md5);
        Md5Final(&md5, digest);
    }
    m_http.RemoveAll();
    m_http.SetHeader(0, u"Content-Type", GetFileMimeType(stored));
    m_http.SetHeader(0, u"Connection", u"Keep-Alive");
    m_http.SetHeader(0, u"Cache-Control", u"no-cache");
    m_http.SetHeader(1, u"x-ms-meta-lastmodified", HttpDate(info->modified).c_str());
    m_http.SetHeader(1, u"x-ms-blob-type", u"BlockBlob");
    if (m_metadata.GetCount(0) || m_metadata.GetCount(1)) m_http.AppendFrom(m_metadata);
    m_http.SetHeader(0, u"Content-MD5", Md5Text(digest).c_str());
    NotifyLog(2, (u"Upload " + std::u16string(stored) + u"(Range: bytes=0-" + Number(size ? size - 1 : 0) + u")").c_str());
    m_cancel = false;
    DWORD status = 0;
    DWORD result;
    if (size == 0) {
        result = SendWithRetry(u"PUT", encoded.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        if (result == 0 && !quiet) Progress(0, 0, 0, 0);
    } else {
        result = SendWithRetry(u"PUT", encoded.c_str(), nullptr, 0, size, nullptr, &status, 0);
        if (result == 0) {
            std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
            std::vector<char> buffer(kBlock);
            const uint64_t step = ReportStep(size);
            uint64_t position = 0, reported = 0;
            m_busy = true;
            try {
                while (position < size && !m_cancel) {
                    const uint32_t want =
                        Quota(limiter.get(), 0, uint32_t(std::min<uint64_t>(kBlock, size - position)), m_cancel);
                    DWORD n = 0;
                    if (!source.Read(buffer.data(), want, &n) || n == 0) break;
                    source.AdvancePosition(buffer.data(), n);
                    m_http.GetCurrentRequest()->Write(buffer.data(), n);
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
                if (!m_cancel) result = Fail(m_http.SetWinHttpError(code, u"Error write file."));
            }
            m_busy = false;
            if (m_cancel && position < size) {
                m_http.CloseRequest();
                SetErrorText(u"Aborted upload.");
                if (resume) *resume = 1;
                return Fail(ERROR_CANCELLED);
            }
            if (result == 0) {
                result = Fail(m_http.ReceiveStatus(&status));
                CBuf body(0, true);
                m_http.ReadResponseBody(&body, 2);
                if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
            }
        }
    }
    m_http.CloseRequest();
    if (resume) *resume = result && !IsRefusal(status) ? resumeFlag : 0;
    return result;
}

DWORD CSyncFileSys_Azure::UploadBlocks(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    int resumeOut = resumeIn;
    const std::u16string encoded = Encode(stored, false);
    std::u16string blob;
    if (!SplitContainer(encoded, blob)) return SetErrorText(u"Bad path.");
    CSharedReadWriteFileMngr* files = Files();
    SHARED_RW_OPEN record{};
    record.path = local;
    record.sourcePath = stored;
    record.mode = resumeIn ? 0x41 : 0x49;
    record.id = DWORD(info->taskId);
    record.attributes = info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = TicksOf(info->modified);
    record.size = info->size;
    record.sliceCount = DWORD(info->slicesWanted);
    record.minSliceSize = kSlice;
    record.maxSliceSize = kSlice;
    record.keep = 1;

    int fresh = 0;
    SHARED_RW_HANDLE* h = files->OpenFile(&record, &fresh);
    if (!h) {
        const DWORD code = GetLastError();
        if (code == 0 || code == ERROR_NO_MORE_FILES) {
            // Every block is sent: the worker that finds it so commits.
            SHARED_RW_HANDLE* attached = files->AttachFile(local, stored, record.mode, record.id);
            if (attached && files->IsFileComplete(attached)) {
                const bool ok = PutBlockList(encoded, attached, info->modified);
                files->CloseFile(attached);
                if (resume) *resume = 0;
                return ok ? 0 : Fail(E_FAIL);
            }
            if (attached) files->CloseFile(attached);
            if (code == ERROR_NO_MORE_FILES) return ERROR_NO_MORE_FILES;
            return Fail(E_FAIL);
        }
        return SetSystemError(code);
    }

    // The first worker of a continued upload asks which blocks the service
    // still holds.
    if (!fresh) {
        const int mine = files->GetSliceIndex(h);
        bool firstOpener = true;
        for (int i = 0; i < files->GetSliceCount(h); ++i) {
            SHARED_RW_SLICE* s = files->GetSlice(h, i);
            if (i != mine && s && s->file != INVALID_HANDLE_VALUE) firstOpener = false;
        }
        if (firstOpener) QueryBlockList(encoded, h);
    }
    const uint64_t size = info->size;
    if (!quiet) {
        Progress(0, 0, size, 0);
        for (int i = 0; i < files->GetSliceCount(h); ++i) {
            SHARED_RW_SLICE* s = files->GetSlice(h, i);
            if (s && s->position >= s->end && s->end > s->start && i != files->GetSliceIndex(h))
                Progress(s->start, s->end, size, s->end - s->start);
        }
    }

    std::vector<char> buffer(kBlock);
    std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
    const uint64_t step = ReportStep(size);
    m_cancel = false;
    int failures = 0;
    DWORD result = 0;
    for (;;) {
        if (m_closing || m_cancel) {
            result = 0;
            break;
        }
        const int index = files->GetSliceIndex(h);
        ULONGLONG start = 0, position = 0, end = 0, done = 0;
        files->GetSliceRange(h, &start, &position, &end, &done);
        // A block is always sent whole.
        uint8_t digest[16] = {};
        files->GetRangeHash(h, 1, digest, start, end);
        files->Seek(h, start);
        const std::u16string sentMd5 = Md5Text(digest);
        m_http.RemoveAll();
        m_http.SetHeader(0, u"Content-MD5", sentMd5.c_str());
        char line[32];
        std::snprintf(line, sizeof line, "Block%05u", unsigned(index + 1));
        NotifyLog(2, (u"Upload " + std::u16string(stored) + u", BlockID=" + WideFromUtf8(line)).c_str());
        // Escaped in the query (a value with '=' in it is not one parameter
        // for every reader of it); signed unescaped.
        std::u16string id;
        for (WCHAR c : BlockId(index)) id += c == u'=' ? u"%3D" : c == u'+' ? u"%2B" : c == u'/' ? u"%2F" : std::u16string(1, c);
        const std::u16string path = encoded + u"?comp=block&blockid=" + id;
        DWORD status = 0;
        result = SendWithRetry(u"PUT", path.c_str(), nullptr, 0, end - start, nullptr, &status, 0);
        bool sent = false;
        if (result == 0 && IsSuccess(status)) {
            uint64_t at = start, reported = start;
            m_busy = true;
            try {
                while (at < end && !m_cancel) {
                    const uint32_t want =
                        Quota(limiter.get(), 0, uint32_t(std::min<uint64_t>(kBlock, end - at)), m_cancel);
                    DWORD n = 0;
                    if (!files->Read(h, buffer.data(), want, &n) || n == 0) {
                        result = SetSystemError(0);
                        break;
                    }
                    m_http.GetCurrentRequest()->Write(buffer.data(), n);
                    resumeOut = 1;
                    if (limiter) limiter->Consume(0, LONG(n));
                    files->AdvancePosition(h, buffer.data(), n);
                    at += n;
                    if (!quiet && (at >= reported + step || at >= end)) {
                        Progress(start, at, size, at - reported);
                        reported = at;
                    }
                }
            } catch (VYK_WINHTTP::CInternetException* e) {
                const DWORD code = e->m_dwError;
                e->Delete();
                if (!m_cancel) result = Fail(m_http.SetWinHttpError(code, u"Error transfer file."));
            }
            m_busy = false;
            if (m_cancel && at < end) {
                m_http.CloseRequest();
                files->MarkRangeDone(h, start, start);
                SetErrorText(u"Aborted upload.");
                result = Fail(ERROR_CANCELLED);
                break;
            }
            if (result == 0) {
                result = Fail(m_http.ReceiveStatus(&status));
                sent = result == 0 && IsSuccess(status);
            }
        }
        if (sent) {
            CHttpExtHeaders answer(3);
            m_http.GetResponseHeaders(&answer);
            const WCHAR* md5 = answer.GetHeader(0, u"content-md5");
            CBuf body(0, true);
            m_http.ReadResponseBody(&body, 2);
            m_http.CloseRequest();
            // The service tells the MD5 of what it got.
            if (md5 && *md5 && sentMd5 != md5) {
                sent = false;
                result = SetErrorText(u"The block's MD5 differs.");
            }
        } else {
            CBuf body(0, true);
            m_http.ReadResponseBody(&body, 2);
            m_http.CloseRequest();
        }
        if (!sent) {
            files->MarkRangeDone(h, start, start);
            if (!failures++ && !m_cancel && !m_closing) continue;
            if (result == 0) result = Fail(E_FAIL);
            break;
        }
        SHARED_RW_HANDLE* next = files->NextSlice(h, 0);
        if (next) {
            files->CloseFile(h);
            h = next;
            continue;
        }
        // No free slice: the last worker of a complete file commits it.
        if (files->IsFileComplete(h)) {
            const bool ok = PutBlockList(encoded, h, info->modified);
            const int closed = files->CloseFile(h);
            h = nullptr;
            if (resume) *resume = 0;
            if (!ok) return GetLastErrorCode() ? GetLastErrorCode() : Fail(E_FAIL);
            return closed == 1 ? 0 : Fail(E_FAIL);
        }
        files->CloseFile(h);
        if (resume) *resume = 0;
        return ERROR_PARTIAL_COPY;
    }
    if (h) files->CloseFile(h);
    if (resume) *resume = resumeOut;
    if (result == 0) result = Fail(ERROR_CANCELLED);
    return result;
}

bool CSyncFileSys_Azure::PutBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle, const FILETIME& time)
{
    NotifyLog(2, (u"MultiPart Upload Complete-" + blobPath).c_str());
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (int i = 0; i < Files()->GetSliceCount(handle); ++i) body += "<Latest>" + Utf8FromWide(BlockId(i)) + "</Latest>";
    body += "</BlockList>";
    DWORD status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_http.RemoveAll();
        m_http.SetHeader(1, u"x-ms-meta-lastmodified", HttpDate(time).c_str());
        CBuf answer(0, true);
        const DWORD result = SendWithRetry(u"PUT", (blobPath + u"?comp=blocklist").c_str(), body.data(),
                                           DWORD(body.size()), body.size(), &answer, &status, 0);
        m_http.CloseRequest();
        if (result == 0 && IsSuccess(status)) return true;
        if (result) SetLastError(result);
        if (status >= 400 && status < 500) break;
    }
    return false;
}

bool CSyncFileSys_Azure::QueryBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle)
{
    CSharedReadWriteFileMngr* files = Files();
    const int count = files->GetSliceCount(handle);
    std::vector<bool> kept(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        kept[size_t(i)] = s && s->file != INVALID_HANDLE_VALUE;
    }
    m_http.RemoveAll();
    CBuf body(0, true);
    DWORD status = 0;
    const DWORD result =
        SendWithRetry(u"GET", (blobPath + u"?comp=blocklist&blocklisttype=all").c_str(), nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    // Unknown: the slices stay as they are.
    if (result || !IsSuccess(status)) {
        SetLastError(result ? result : DWORD(E_FAIL));
        return false;
    }
    if (!body.Data()) {
        SetLastError(E_FAIL);
        return false;
    }
    const char* cursor = SkipDeclaration(reinterpret_cast<const char*>(body.Data()));
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0 || !root.name || !XmlNameEquals(root.name, "BlockList", true)) return false;
    for (int i = 0; i < root.ChildCount(); ++i) {
        const CXmlTag* list = root.Child(i);
        if (!list || !list->name) continue;
        if (!XmlNameEquals(list->name, "CommittedBlocks", true) && !XmlNameEquals(list->name, "UncommittedBlocks", true))
            continue;
        for (int j = 0; j < list->ChildCount(); ++j) {
            const CXmlTag* block = list->Child(j);
            if (!block || !block->name || !XmlNameEquals(block->name, "Block", true)) continue;
            const char* name = ChildText(block, "Name");
            const char* sizeText = ChildText(block, "Size");
            if (!name || !sizeText || std::strlen(name) >= 32) continue;
            char decoded[40] = {};
            const int32_t n = Base64Decode(name, decoded);
            if (n < 6 || std::strncmp(decoded, "Block", 5) != 0) continue;
            const long number = std::strtol(decoded + 5, nullptr, 10);
            const ULONGLONG blockSize = std::strtoull(sizeText, nullptr, 10);
            ULONGLONG length = 0;
            if (number < 1 || number > count || blockSize == 0) continue;
            if (files->GetSliceLength(handle, int(number - 1), &length) && length == blockSize) kept[size_t(number - 1)] = true;
        }
    }
    // Every block the service does not hold as it was sent goes again.
    for (int i = 0; i < count; ++i) {
        if (kept[size_t(i)]) continue;
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        if (s) files->MarkRangeDone(handle, s->start, s->start);
    }
    return true;
}

// --- the side kind ---

namespace {

CSyncFileSys* NewAzureSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSys_Azure(); }

void PrepareAzureSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* azure = dynamic_cast<CSyncFileSys_Azure*>(fileSys);
    if (!azure) return;
    CHttpProxyInfo proxy;
    if (CHttpProxyInfo::LoadHttpProxySettings(&proxy)) azure->SetProxy(proxy);
    if (args.engine) azure->SetRateLimiter(args.engine->GetRateLimiter());
}

} // namespace

void RegisterAzureSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_AZURE, FILESYS_AZURE, u"Azure", nullptr, 0,
                                          &NewAzureSide, &PrepareAzureSide, nullptr};
    RegisterSideKind(entry);
}
