// Downloads (slice by slice through the shared transfer file) and uploads
// (one streamed PUT with the file's MD5 and time) of the GCS side, and its
// registration with the engine's factory.
#include "objectstore/SyncFileSysGcs.h"

#include "GcsText.h"

#include <algorithm>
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
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::HasTime;
using gcstext::HttpDate;
using gcstext::IsSuccess;
using gcstext::MinusTwoMinutes;
using gcstext::Number;
using gcstext::Quota;
using gcstext::ReportStep;
using gcstext::TicksOf;

namespace {

constexpr uint32_t kBlock = 0x80000;
constexpr DWORD kMinSlice = 0x500000, kMaxSlice = 0x3200000;
constexpr DWORD kErrorEmpty = 4306;

bool IsRefusal(DWORD status) { return status >= 400 && status <= 599; }

} // namespace

// --- downloads ---

DWORD CSyncFileSys_GoogleStorage::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info,
                                            int* resume, int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    // The object is asked first: a missing one leaves no local file.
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
    record.sliceCount = info && info->slicesWanted > 0 ? DWORD(info->slicesWanted) : 1;
    record.minSliceSize = kMinSlice;
    record.maxSliceSize = kMaxSlice;
    record.keep = 1;
    int resumed = 0;
    if (!slices->Open(&record, &resumed)) {
        // Every slice taken by other workers, or already done by them.
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES || code == 0) return ERROR_PARTIAL_COPY;
        return SetSystemError(code);
    }
    std::u16string object;
    if (!SplitBucket(Encode(stored, false), object)) {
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
        result = SendWithRetry(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status, 0);
        if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
        if (result) {
            m_http.CloseRequest();
            if (m_cancel || m_aborted) cancelled = true;
            else if (IsRefusal(status)) resumeOut = 0;   // refused or unreachable: start again next time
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
                    result = SetErrorText(u"Error read file.", u"The object ended early.");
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

DWORD CSyncFileSys_GoogleStorage::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                            int* resume, int quiet)
{
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    FILETIME time = info ? info->modified : FILETIME{};
    if (!info || info->size == uint64_t(-1) || !HasTime(time)) {
        ULONGLONG size = 0;
        DWORD attributes = 0;
        if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) return SetSystemError(0);
    }
    if (resume && *resume) {
        // One PUT always starts over; a larger object is not this file's start.
        ULONGLONG remote = 0, localSize = 0;
        FILETIME unused{};
        DWORD attributes = 0;
        QueryLocalFileInfo64(local, &unused, &localSize, &attributes);
        if (QueryFileSize(stored, &remote) && remote > localSize)
            SetErrorText(u"File size mismatch. Resume from beginning.");
    }
    int resumeOut = 0;
    CTransferFile source;
    uint64_t size = 0;
    if (!source.Open(local, TRANSFER_OPEN_READ, TRANSFER_HASH_NONE)) {
        const DWORD code = GetLastError();
        if (code != kErrorEmpty) return SetSystemError(code);
    } else {
        size = source.GetFileSize();
    }
    if (!quiet) Progress(0, 0, size, 0);
    std::u16string object;
    if (!SplitBucket(Encode(stored, false), object)) return SetErrorText(u"Bad path.");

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
    m_http.SetHeader(1, u"x-goog-meta-lastmodified", HttpDate(time).c_str());
    if (m_metadata.GetCount(0) || m_metadata.GetCount(1)) m_http.AppendFrom(m_metadata);
    m_http.SetHeader(0, u"Content-MD5",
                     WideFromUtf8(Base64EncodeString(std::string(reinterpret_cast<char*>(digest), 16), 0, true)).c_str());
    NotifyLog(2, (u"Upload " + std::u16string(stored) + u"(Range: bytes=0-" + Number(size ? size - 1 : 0) + u")").c_str());
    m_cancel = false;
    DWORD status = 0;
    DWORD result;
    if (size == 0) {
        result = SendWithRetry(u"PUT", object.c_str(), nullptr, 0, 0, nullptr, &status, 1);
        if (result == 0 && !quiet) Progress(0, 0, 0, 0);
    } else {
        result = SendWithRetry(u"PUT", object.c_str(), nullptr, 0, size, nullptr, &status, 0);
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
    if (result && IsRefusal(status)) resumeOut = 0;
    m_http.CloseRequest();
    if (resume) *resume = resumeOut;
    return result;
}

// --- the side kind ---

namespace {

CSyncFileSys* NewGoogleStorageSide(const tagSIDE_FACTORY_ARGS&)
{
    return new (std::nothrow) CSyncFileSys_GoogleStorage();
}

void PrepareGoogleStorageSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* gcs = dynamic_cast<CSyncFileSys_GoogleStorage*>(fileSys);
    if (!gcs) return;
    CHttpProxyInfo proxy;
    if (CHttpProxyInfo::LoadHttpProxySettings(&proxy)) gcs->SetProxy(proxy);
    if (args.engine) gcs->SetRateLimiter(args.engine->GetRateLimiter());
}

} // namespace

void RegisterGoogleStorageSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_GOOGLE_STORAGE, FILESYS_GCS, u"GoogleStorage", nullptr, 0,
                                          &NewGoogleStorageSide, &PrepareGoogleStorageSide, nullptr};
    RegisterSideKind(entry);
}
