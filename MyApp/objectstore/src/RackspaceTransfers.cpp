// Downloads (slice by slice through the shared transfer file), uploads of
// one request or of 50 MiB segments with their manifest, resumed by the
// segments' MD5, and the registration of the Swift side.
#include "objectstore/SyncFileSysRackspace.h"

#include "GcsText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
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
constexpr uint64_t kSegmentSize = 0x3200000;
constexpr DWORD kErrorEmpty = 4306;

bool IsRefusal(DWORD status) { return status >= 400 && status <= 599; }

std::u16string UpperHex(const uint8_t* digest)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string out;
    for (int i = 0; i < 16; ++i) {
        out += char16_t(digits[digest[i] >> 4]);
        out += char16_t(digits[digest[i] & 15]);
    }
    return out;
}

std::u16string SegmentSuffix(unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05u", number);
    return u"%23_kv_%23segment" + WideFromUtf8(text);
}

unsigned NumberOf(const std::u16string& relative)
{
    if (relative.size() != 18 || relative.compare(0, 13, kRackspaceSegmentMarker) != 0) return 0;
    unsigned n = 0;
    for (size_t i = 13; i < relative.size(); ++i) {
        if (relative[i] < u'0' || relative[i] > u'9') return 0;
        n = n * 10 + unsigned(relative[i] - u'0');
    }
    return n;
}

} // namespace

// --- downloads ---

DWORD CSyncFileSys_Rackspace::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                        int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!m_account) return Fail(E_FAIL);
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
    record.minSliceSize = 0x500000;
    record.maxSliceSize = DWORD(kSegmentSize);
    record.keep = 1;
    int resumed = 0;
    if (!slices->Open(&record, &resumed)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES || code == 0) return ERROR_PARTIAL_COPY;
        return SetSystemError(code);
    }
    std::u16string request;
    if (!ObjectRequestPath(stored, false, request)) {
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
        result = SendWithRetry(u"GET", request, nullptr, 0, 0, nullptr, &status, 0);
        if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
        if (result) {
            m_http.CloseRequest();
            if (m_cancel || m_aborted) cancelled = true;
            else if (IsRefusal(status)) resumeOut = 0;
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

DWORD CSyncFileSys_Rackspace::PutStreamed(const std::u16string& request, uint64_t length,
                                          const std::function<bool(char*, DWORD, DWORD*)>& read, uint64_t base,
                                          uint64_t size, int quiet, bool* sent, DWORD* status)
{
    *status = 0;
    if (length == 0) return SendWithRetry(u"PUT", request, nullptr, 0, 0, nullptr, status, 1);
    DWORD result = SendWithRetry(u"PUT", request, nullptr, 0, length, nullptr, status, 0);
    if (result || !IsSuccess(*status)) {
        m_http.CloseRequest();
        return result ? result : Fail(E_FAIL);
    }
    std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
    std::vector<char> buffer(kBlock);
    const uint64_t step = ReportStep(size);
    uint64_t at = 0, reported = 0;
    m_busy = true;
    try {
        while (at < length && !m_cancel) {
            const uint32_t want = Quota(limiter.get(), 0, uint32_t(std::min<uint64_t>(kBlock, length - at)), m_cancel);
            DWORD n = 0;
            if (!read(buffer.data(), want, &n) || n == 0) {
                result = SetSystemError(0);
                break;
            }
            m_http.GetCurrentRequest()->Write(buffer.data(), n);
            *sent = true;
            if (limiter) limiter->Consume(0, LONG(n));
            at += n;
            if (!quiet && (at >= reported + step || at >= length)) {
                Progress(base, base + at, size, at - reported);
                reported = at;
            }
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        const DWORD code = e->m_dwError;
        e->Delete();
        if (!m_cancel) result = Fail(m_http.SetWinHttpError(code, u"Error transfer file."));
    }
    m_busy = false;
    if (m_cancel && at < length) {
        m_http.CloseRequest();
        SetErrorText(u"Aborted upload.");
        return Fail(ERROR_CANCELLED);
    }
    if (result == 0) {
        result = Fail(m_http.ReceiveStatus(status));
        CBuf body(0, true);
        m_http.ReadResponseBody(&body, 2);
        if (result == 0 && !IsSuccess(*status)) result = Fail(E_FAIL);
    }
    m_http.CloseRequest();
    return result;
}

DWORD CSyncFileSys_Rackspace::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                        int quiet)
{
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!m_account) return Fail(E_FAIL);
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
        if (!info) own.slicesWanted = 1;
    }
    DWORD count = 1;
    if (own.size > kSegmentSize)
        CalcSliceCount(own.slicesWanted > 0 ? DWORD(own.slicesWanted) : 1, own.size, 10000000, DWORD(kSegmentSize),
                       DWORD(kSegmentSize), &count);
    if (own.size > kSegmentSize && count < 2) count = 2;
    own.slicesWanted = int32_t(count);
    if (info) info->slicesWanted = int32_t(count);
    const DWORD result = count < 2 ? StoreSingle(local, stored, &own, resume, quiet)
                                   : StoreSegmented(local, stored, &own, resume, quiet);
    FreeTransferInfo(&own);
    return result;
}

DWORD CSyncFileSys_Rackspace::StoreSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                          int quiet)
{
    if (resume && *resume) {
        // One PUT always starts over; a larger object is not this file's start.
        ULONGLONG remote = 0;
        if (QueryFileSize(stored, &remote) && remote > info->size)
            SetErrorText(u"File size mismatch. Resume from beginning.");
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
    std::u16string request;
    if (!ObjectRequestPath(stored, false, request)) return SetErrorText(u"Bad path.");
    uint8_t digest[16] = {};
    const uint64_t from = 0;
    if (size) {
        source.GetHash(TRANSFER_HASH_MD5, digest, &from, &size);
    } else {
        Md5Context md5;
        Md5Init(&md5);
        Md5Final(&md5, digest);
    }
    NotifyLog(2, (u"Upload " + std::u16string(stored) + u"(Range: bytes=0-" + Number(size ? size - 1 : 0) + u")").c_str());
    m_cancel = false;
    DWORD status = 0, result = 0;
    bool sent = false;
    // 422: the service's MD5 differs from ours; the file goes once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        source.Seek(0, 0);
        m_http.RemoveAll();
        m_http.SetHeader(0, u"Content-Type", GetFileMimeType(stored));
        m_http.SetHeader(0, u"Connection", u"Keep-Alive");
        m_http.SetHeader(0, u"Cache-Control", u"no-cache");
        m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(info->modified).c_str());
        if (m_metadata.GetCount(0) || m_metadata.GetCount(1)) m_http.AppendFrom(m_metadata);
        m_http.SetHeader(0, u"ETag", UpperHex(digest).c_str());
        result = PutStreamed(
            request, size,
            [&](char* buffer, DWORD want, DWORD* n) {
                if (!source.Read(buffer, want, n)) return false;
                source.AdvancePosition(buffer, *n);
                return true;
            },
            0, size, quiet, &sent, &status);
        if (status != 422 || m_cancel) break;
    }
    if (result == 0 && size == 0 && !quiet) Progress(0, 0, 0, 0);
    if (resume) *resume = result == ERROR_CANCELLED ? 1 : 0;
    if (result) return result;
    // A file that was stored as segments before: they are no part of it now.
    bool segmented = false;
    {
        std::lock_guard lock(m_account->lock);
        const tagRACKSPACE_SEGMENTED* e = FindSegmented(stored);
        segmented = e && e->segmented;
    }
    if (segmented) {
        std::vector<tagRACKSPACE_SEGMENT> segments;
        if (ListSegments(stored, segments)) DeleteSegments(stored, segments);
        std::lock_guard lock(m_account->lock);
        if (tagRACKSPACE_SEGMENTED* e = FindSegmented(stored)) e->segmented = false;
    }
    return 0;
}

int CSyncFileSys_Rackspace::ResumeSegments(const WCHAR* stored, SHARED_RW_HANDLE* h)
{
    CSharedReadWriteFileMngr* files = Files();
    const int count = files->GetSliceCount(h);
    const int mine = files->GetSliceIndex(h);
    std::vector<int> state(size_t(count), 0);   // 0 not done, 1 done, 2 another worker's
    for (int i = 0; i < count; ++i) {
        SHARED_RW_SLICE* s = files->GetSlice(h, i);
        if (i != mine && s && s->file != INVALID_HANDLE_VALUE) state[size_t(i)] = 2;
    }
    std::vector<tagRACKSPACE_SEGMENT> segments;
    ListSegments(stored, segments);
    std::vector<tagRACKSPACE_SEGMENT> surplus;
    for (const auto& seg : segments) {
        const unsigned number = NumberOf(seg.name);
        if (!number) continue;
        const int index = int(number) - 1;
        if (index >= count) {
            surplus.push_back(seg);
            continue;
        }
        if (state[size_t(index)] == 2 || !seg.hasMd5) continue;
        SHARED_RW_SLICE* s = files->GetSlice(h, index);
        if (!s || seg.size != s->end - s->start) continue;
        uint8_t md5[16] = {};
        // Its answer tells nothing; an unread digest stays zero and matches no MD5.
        files->GetRangeHash(h, SHARED_RW_MD5, md5, s->start, s->end);
        if (std::memcmp(md5, seg.md5, 16) == 0) state[size_t(index)] = 1;
    }
    if (!surplus.empty()) DeleteSegments(stored, surplus);
    bool all = true;
    for (int i = 0; i < count; ++i) {
        if (state[size_t(i)] == 2) continue;
        SHARED_RW_SLICE* s = files->GetSlice(h, i);
        if (!s) continue;
        if (state[size_t(i)] == 1) {
            h->file->Seek(s, s->end);
            s->done = s->end - s->start;
        } else {
            h->file->Seek(s, s->start);
            s->done = 0;
            all = false;
        }
    }
    return all ? 2 : 1;
}

DWORD CSyncFileSys_Rackspace::PutManifest(const WCHAR* stored, const FILETIME& time, uint64_t size)
{
    NotifyLog(2, (u"MultiPart Upload Manifest-" + std::u16string(stored)).c_str());
    std::u16string request, object;
    if (!ObjectRequestPath(stored, false, request, &object)) return SetErrorText(u"Bad path.");
    const std::u16string manifest = ManifestValue(object);
    DWORD result = E_FAIL, status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_http.RemoveAll();
        m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(time).c_str());
        m_http.SetHeader(1, u"X-Object-Manifest", manifest.c_str());
        m_http.SetHeader(0, u"Content-Type", GetFileMimeType(stored));
        result = SendWithRetry(u"PUT", request, nullptr, 0, 0, nullptr, &status, 1);
        if (result == 0 && !IsSuccess(status)) result = Fail(E_FAIL);
        if (result == 0) break;
        if (status >= 400 && status < 500) break;
    }
    if (result) return result;
    // A POST replaces the metadata: the manifest goes with the time again.
    m_http.RemoveAll();
    m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(time).c_str());
    m_http.SetHeader(1, u"X-Object-Manifest", manifest.c_str());
    SendWithRetry(u"POST", request, nullptr, 0, 0, nullptr, &status, 1);
    NoteSegmented(stored, size, time, 3);
    return 0;
}

DWORD CSyncFileSys_Rackspace::StoreSegmented(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                             int* resume, int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    int resumeOut = resumeIn;
    std::u16string request;
    if (!ObjectRequestPath(stored, false, request)) return SetErrorText(u"Bad path.");
    CSharedReadWriteFileMngr* files = Files();
    SHARED_RW_OPEN record{};
    record.path = local;
    record.sourcePath = stored;
    // Fixed slices: a slice's number is its segment's, so none is split.
    record.mode = (resumeIn ? 0x41 : 0x49) | SHARED_RW_FIXED_SLICES;
    record.id = DWORD(info->taskId);
    record.attributes = info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = TicksOf(info->modified);
    record.size = info->size;
    record.sliceCount = DWORD(info->slicesWanted);
    record.minSliceSize = DWORD(kSegmentSize);
    record.maxSliceSize = DWORD(kSegmentSize);
    record.keep = 1;
    const uint64_t size = info->size;
    int fresh = 0;
    SHARED_RW_HANDLE* h = files->OpenFile(&record, &fresh);
    if (!h) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;
        if (code == 0) {
            // Every slice is sent: only the manifest is missing.
            const DWORD r = PutManifest(stored, info->modified, size);
            if (resume) *resume = 0;
            return r;
        }
        return SetSystemError(code);
    }
    const int stateOfSegments = ResumeSegments(stored, h);
    if (!quiet) {
        Progress(0, 0, size, 0);
        for (int i = 0; i < files->GetSliceCount(h); ++i) {
            SHARED_RW_SLICE* s = files->GetSlice(h, i);
            if (s && s->position >= s->end && s->end > s->start) Progress(s->start, s->end, size, s->end - s->start);
        }
    }
    m_cancel = false;
    DWORD result = 0;
    bool sentAny = false;
    if (stateOfSegments != 2) {
        for (;;) {
            if (m_closing || m_cancel) {
                files->CloseFile(h);
                if (resume) *resume = sentAny ? 1 : resumeOut;
                SetErrorText(u"Aborted upload.");
                return Fail(ERROR_CANCELLED);
            }
            const int index = files->GetSliceIndex(h);
            ULONGLONG start = 0, position = 0, end = 0, done = 0;
            files->GetSliceRange(h, &start, &position, &end, &done);
            if (position < end || start == end) {
                uint8_t digest[16] = {};
                files->GetRangeHash(h, SHARED_RW_MD5, digest, start, end);
                const std::u16string path = request + SegmentSuffix(unsigned(index + 1));
                NotifyLog(2, (u"Uploading " + std::u16string(stored) + u"/" + SegmentSuffix(unsigned(index + 1))).c_str());
                DWORD status = 0;
                for (int attempt = 0; attempt < 2; ++attempt) {
                    files->Seek(h, start);
                    m_http.RemoveAll();
                    m_http.SetHeader(0, u"ETag", UpperHex(digest).c_str());
                    m_http.SetHeader(1, u"X-Object-Meta-KvIsSegment", u"1");
                    result = PutStreamed(
                        path, end - start,
                        [&](char* buffer, DWORD want, DWORD* n) {
                            if (!files->Read(h, buffer, want, n)) return false;
                            files->AdvancePosition(h, buffer, *n);
                            return true;
                        },
                        start, size, quiet, &sentAny, &status);
                    if (status != 422 || m_cancel) break;
                }
                if (result) {
                    files->Seek(h, start);
                    files->CloseFile(h);
                    if (resume) *resume = sentAny ? 1 : resumeOut;
                    return result;
                }
                if (sentAny) resumeOut = 1;
            }
            SHARED_RW_HANDLE* next = files->NextSlice(h, 0);
            if (!next) break;
            files->CloseFile(h);
            h = next;
        }
    }
    if (!files->IsFileComplete(h)) {
        files->CloseFile(h);
        if (resume) *resume = 0;
        return ERROR_PARTIAL_COPY;
    }
    result = PutManifest(stored, info->modified, size);
    const int closed = files->CloseFile(h);
    if (resume) *resume = 0;
    if (result) return Fail(E_FAIL);
    return closed == 1 ? 0 : Fail(E_FAIL);
}

// --- the side kind ---

namespace {

CSyncFileSys* NewRackspaceSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSys_Rackspace(); }

void PrepareRackspaceSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* swift = dynamic_cast<CSyncFileSys_Rackspace*>(fileSys);
    if (!swift) return;
    CHttpProxyInfo proxy;
    if (CHttpProxyInfo::LoadHttpProxySettings(&proxy)) swift->SetProxy(proxy);
    if (args.engine) swift->SetRateLimiter(args.engine->GetRateLimiter());
}

} // namespace

void RegisterRackspaceSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_RACKSPACE, FILESYS_RACKSPACE, u"Rackspace", nullptr, 0,
                                          &NewRackspaceSide, &PrepareRackspaceSide, nullptr};
    RegisterSideKind(entry);
}
