// Downloads (slice by slice through the shared transfer file), uploads of
// one request or of 50 MiB segments with their manifest, resumed by the
// segments' MD5, and the registration of the Swift side.
#include "objectstore/SyncFileSysRackspace.h"

#include "ObjectCore.h"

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
#include "foundation/Hex.h"
#include "foundation/RateLimiter.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::HttpDate;
using gcstext::Number;
using gcstext::TicksOf;

namespace {

// 0x3200000 is 52,428,800 bytes, or 50 MiB; a file of 120 MiB gives segments of 50, 50 and 20 MiB.
// Segments stored with another size no longer match their slices and are sent again by a resumed
// upload.
constexpr uint64_t kSegmentSize = 0x3200000;

std::u16string UpperHex(const uint8_t* digest)
{
    // Room for the 32 digits of a 16-byte digest and the terminator.
    WCHAR hex[33];
    BytesToHexW(digest, 16, hex, false);
    return hex;
}

} // namespace

// --- downloads ---

DWORD CSyncFileSys_Rackspace::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                        int quiet)
{
    ObjectCore::SlicedFetch how;
    how.maxSlice = DWORD(kSegmentSize);
    how.before = [&] { return m_account ? DWORD(0) : Fail(E_FAIL); };
    return ObjectCore::FetchSliced(*this, stored, local, info, resume, quiet, how);
}

// --- uploads ---

DWORD CSyncFileSys_Rackspace::PutStreamed(const std::u16string& request, uint64_t length,
                                          const std::function<bool(char*, DWORD, DWORD*)>& read, uint64_t base,
                                          uint64_t size, int quiet, bool* sent, DWORD* status)
{
    *status = 0;
    // Without a body there is nothing to stream, so one complete request does it and its status is
    // final.
    if (length == 0) return SendWithRetry(u"PUT", request, nullptr, 0, 0, nullptr, status, 1);
    DWORD result = SendWithRetry(u"PUT", request, nullptr, 0, length, nullptr, status, 0);
    // Ends here before any of the source is read, and *sent keeps its value.
    if (result || !Is2xx(*status)) {
        m_http.CloseRequest();
        return result ? result : Fail(E_FAIL);
    }
    bool stopped = false;
    const auto limiter = ObjectCore::Limiter(*this);
    // The range base to base + length is the part's place in the whole file: the second segment of
    // a 120 MiB file reports 50 to 100 of 120 MiB. *sent is only ever set, never reset, so it
    // tells whether any call with the same flag has sent data.
    result = ObjectCore::SendBody(
        *this, limiter.get(), base, base + length, size, quiet, u"Error transfer file.", true, read,
        [&](const char*, DWORD) { *sent = true; }, stopped);
    if (stopped) return result;
    if (result == 0) result = ObjectCore::ReceiveAnswer(*this, *status);
    m_http.CloseRequest();
    return result;
}

DWORD CSyncFileSys_Rackspace::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                        int quiet)
{
    if (!m_account) return Fail(E_FAIL);
    // Both ways of storing read info->size and info->modified without a check, so they get the
    // record that StoreSliced hands them and not the caller's own.
    return ObjectCore::StoreSliced(
        *this, local, info, false, kSegmentSize, 10000000, DWORD(kSegmentSize), DWORD(kSegmentSize), true,
        [&](tagTRANSFER_INFO* own) { return StoreSingle(local, stored, own, resume, quiet); },
        [&](tagTRANSFER_INFO* own) { return StoreSegmented(local, stored, own, resume, quiet); });
}

DWORD CSyncFileSys_Rackspace::StoreSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                          int quiet)
{
    ObjectCore::SingleRestarts(*this, stored, resume, info->size);
    CTransferFile source;
    uint64_t size = 0;
    if (const DWORD code = ObjectCore::OpenSource(*this, local, source, size, quiet)) return code;
    std::u16string request;
    if (!ObjectRequestPath(stored, false, request)) return SetErrorText(u"Bad path.");
    uint8_t digest[16] = {};
    // The digest has to be known before the request, as it goes out in the headers. This moves the
    // file position, hence the Seek at the start of each attempt.
    ObjectCore::SourceMd5(source, size, digest, false);
    // The last byte is size - 1, so 10 bytes show as 0-9. An empty file shows 0-0, because 0 - 1
    // would wrap to a huge number.
    NotifyLog(2, (u"Upload " + std::u16string(stored) + u"(Range: bytes=0-" + Number(size ? size - 1 : 0) + u")").c_str());
    m_cancel = false;
    DWORD status = 0, result = 0;
    bool sent = false;
    // 422: the service's MD5 differs from ours; the file goes once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        source.Seek(0, 0);
        m_http.RemoveAll();
        ObjectCore::WholeFileHeaders(*this, stored, u"X-Object-Meta-lastmodified", info->modified);
        // The service compares this MD5 with the data that arrived and answers 422 when they
        // differ.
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
    // An empty file sends no body and so causes no progress on the way; this one call takes its
    // place.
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
    // The old segments go only after the new object is stored, so a failed upload leaves the
    // earlier file with its parts.
    if (segmented) {
        std::vector<tagRACKSPACE_SEGMENT> segments;
        if (ListSegments(stored, segments)) DeleteSegments(stored, segments);
        std::lock_guard lock(m_account->lock);
        if (tagRACKSPACE_SEGMENTED* e = FindSegmented(stored)) e->segmented = false;
    }
    return 0;
}

// Compares the slices of the local file with the segments on the server and positions every slice
// this worker may touch. Gives 2 when none of them is left to send, otherwise 1; slices held by
// other workers do not count as missing.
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
    // The result is not needed: after a failed listing, segments are missing from the vector, and
    // their slices are simply sent again.
    ListSegments(stored, segments);
    std::vector<tagRACKSPACE_SEGMENT> surplus;
    for (const auto& seg : segments) {
        const unsigned number = seg.name.size() == 18 ? SegmentNumber(u"x" + seg.name) : 0;
        if (!number) continue;
        const int index = int(number) - 1;
        // Left over from a larger file: with 3 slices, segment 5 has index 4. It must go, because
        // the manifest joins whatever lies under its prefix.
        if (index >= count) {
            surplus.push_back(seg);
            continue;
        }
        if (state[size_t(index)] == 2 || !seg.hasMd5) continue;
        SHARED_RW_SLICE* s = files->GetSlice(h, index);
        // The cheap comparison of lengths comes first and spares reading up to 50 MiB for a digest
        // that could not match.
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
            // A finished slice stands at its end, which is how the loop in StoreSegmented
            // recognises that it can be skipped.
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
    // Up to three attempts, since all the data is already stored and only this small object is
    // missing. A 4xx answer ends them early.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_http.RemoveAll();
        m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(time).c_str());
        m_http.SetHeader(1, u"X-Object-Manifest", manifest.c_str());
        m_http.SetHeader(0, u"Content-Type", GetFileMimeType(stored));
        result = SendWithRetry(u"PUT", request, nullptr, 0, 0, nullptr, &status, 1);
        if (result == 0 && !Is2xx(status)) result = Fail(E_FAIL);
        if (result == 0) break;
        if (status >= 400 && status < 500) break;
    }
    if (result) return result;
    // A POST replaces the metadata: the manifest goes with the time again.
    m_http.RemoveAll();
    m_http.SetHeader(1, u"X-Object-Meta-lastmodified", HttpDate(time).c_str());
    m_http.SetHeader(1, u"X-Object-Manifest", manifest.c_str());
    // Its result is not checked: the PUT has already stored both the manifest and the time.
    SendWithRetry(u"POST", request, nullptr, 0, 0, nullptr, &status, 1);
    // Precision 3 marks the time as the file's own, which lets RenameFile carry it over to the new
    // manifest.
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
    // Fixed slices: a slice's number is its segment's, so none is split.
    SHARED_RW_OPEN record =
        ObjectCore::SliceRecord(local, stored, (resumeIn ? 0x41 : 0x49) | SHARED_RW_FIXED_SLICES, info, info->modified,
                                info->size, DWORD(kSegmentSize), DWORD(kSegmentSize));
    const uint64_t size = info->size;
    int fresh = 0;
    SHARED_RW_HANDLE* h = files->OpenFile(&record, &fresh);
    if (!h) {
        // Read at once, before another call can replace it; the three cases below depend on it.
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
    // Has to come before the progress report, which shows as done what this call has just
    // confirmed.
    const int stateOfSegments = ResumeSegments(stored, h);
    if (!quiet) ObjectCore::ReportDoneSlices(*this, files, h, size, true);
    m_cancel = false;
    DWORD result = 0;
    // Lives outside the loop, so a segment sent earlier still makes the upload resumable when a
    // later one fails.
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
            // A slice that ResumeSegments moved to its end is skipped. The second test lets an
            // empty slice through, where position and end are equal from the start although
            // nothing has been sent.
            if (position < end || start == end) {
                uint8_t digest[16] = {};
                files->GetRangeHash(h, SHARED_RW_MD5, digest, start, end);
                // Slices count from 0 and segments from 1, so slice 0 becomes segment 1.
                // ResumeSegments subtracts the 1 again.
                const std::u16string path = request + SegmentSuffix(unsigned(index + 1));
                NotifyLog(2, (u"Uploading " + std::u16string(stored) + u"/" + SegmentSuffix(unsigned(index + 1))).c_str());
                DWORD status = 0;
                for (int attempt = 0; attempt < 2; ++attempt) {
                    // A segment is one object and is always sent whole, so each attempt begins at
                    // the slice's start, wherever the last one stopped.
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
                    // Put back before the handle is closed, so that a resumed upload does not take
                    // a half-sent segment for a partly finished one.
                    files->Seek(h, start);
                    files->CloseFile(h);
                    if (resume) *resume = sentAny ? 1 : resumeOut;
                    return result;
                }
                if (sentAny) resumeOut = 1;
            }
            // The next slice is asked for through the current handle, which is closed only
            // afterwards. When there is none, h stays open for FinishSlices.
            SHARED_RW_HANDLE* next = files->NextSlice(h, 0);
            if (!next) break;
            files->CloseFile(h);
            h = next;
        }
    }
    // The manifest is written from this callback and not in the loop, since it makes the file
    // visible as a whole and has to follow its segments.
    return ObjectCore::FinishSlices(*this, files, h, resume, [&] {
        return PutManifest(stored, info->modified, size) ? Fail(E_FAIL) : DWORD(0);
    });
}

// --- the side kind ---

void RegisterRackspaceSideKind()
{
    // Static, so the entry stays valid after this function returns, however the registry keeps it.
    static const tagSIDE_KIND_ENTRY entry{SIDE_RACKSPACE, FILESYS_RACKSPACE, u"Rackspace", nullptr, 0,
                                          &ObjectCore::NewSide<CSyncFileSys_Rackspace>,
                                          &ObjectCore::PrepareSide<CSyncFileSys_Rackspace>, nullptr};
    RegisterSideKind(entry);
}
