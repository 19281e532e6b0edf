/*
 * Divides one file into byte ranges, the slices, that workers read, write or compare in parallel,
 * each through its own handle. Open records the request and hands out the first slice; further
 * workers use TakeSlice or TakeNextSlice, and CloseSlice keeps a slice's position so that it can
 * be taken again. Position is the logical progress, filePointer is where the handle stands, and
 * the running digests cover start up to position while runningValid holds. Nested calls such as
 * TakeSlice, OpenSlice, Seek enter m_lock again, so it must be re-entrant. Slice pointers last
 * until FreeSlices or Redivide deletes them.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "filesys/SharedReadWriteFile.h"
#include "foundation/Crc32.h"
#include "foundation/FileRangeDigests.h"
#include "foundation/ScopedLock.h"
#include "foundation/SharedObjects.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/wstr.h"

namespace {

// Serialises the pre-sizing of files across shared files and processes.
constexpr const WCHAR* kPresizeMutex = u"{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}";
// Linux has no allocation granularity; splitting uses the usual 64 KiB.
constexpr ULONGLONG kGranularity = 0x10000;
// Computed slice lengths are rounded up to a multiple of this, 256 KiB, before the caller's
// minimum and maximum are applied.
constexpr ULONGLONG kDivisionUnit = 0x40000;
constexpr DWORD kRebuildChunk = 8192;

bool SeekTo(HANDLE file, ULONGLONG offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

} // namespace

CSharedReadWriteFileSlice::CSharedReadWriteFileSlice()
{
    InitializeCriticalSection(&m_lock);
    m_mutex = CreateGlobalMutex(FALSE, kPresizeMutex, TRUE);
}

CSharedReadWriteFileSlice::~CSharedReadWriteFileSlice()
{
    // FreeSlices still enters m_lock, so the critical section has to be deleted after it.
    FreeSlices();
    if (m_mutex) CloseHandle(m_mutex);
    DeleteCriticalSection(&m_lock);
}

void CSharedReadWriteFileSlice::FreeSlices()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices) {
        if (s->file != INVALID_HANDLE_VALUE) CloseHandle(s->file);
        delete s;
    }
    m_slices.clear();
}

// Answers 2 and frees nothing while a slice is unfinished, 1 after freeing. An empty list counts
// as complete. After a 1, slice pointers held by callers are dangling.
int CSharedReadWriteFileSlice::FreeSlicesIfComplete()
{
    if (!IsComplete()) return 2;
    FreeSlices();
    return 1;
}

void CSharedReadWriteFileSlice::ResetDigests(SHARED_RW_SLICE* s)
{
    Md5Init(&s->md5State);
    Sha256Init(&s->sha256State, 0);
    // The CRC starts from all ones and is inverted in FinishDigests, as the usual CRC-32 requires.
    s->crcRunning = 0xFFFFFFFFu;
    s->finishedKinds = 0;
    // Fresh digests cover no bytes, so they only fit a slice that stands at its start. Callers
    // must therefore set position before resetting.
    s->runningValid = s->position == s->start;
}

SHARED_RW_SLICE* CSharedReadWriteFileSlice::NewSlice(ULONGLONG start, ULONGLONG end)
{
    auto* s = new SHARED_RW_SLICE;
    s->start = s->position = s->filePointer = start;
    s->end = end;
    ResetDigests(s);
    return s;
}

// Rounds the even share up to whole division units, then applies the minimum and last the maximum,
// so the maximum wins if they conflict. For 10,000,000 bytes and 4 slices the share of 2,500,000
// becomes 2,621,440, which gives three full slices and a last one of 2,135,680. With a maximum of
// 1,048,576 the same file gets 10 slices, so count is a wish and not a limit.
ULONGLONG SliceDivisionLength(ULONGLONG fileSize, DWORD count, DWORD minSize, DWORD maxSize)
{
    if (!count) count = 1;
    ULONGLONG size = (fileSize + count - 1) / count;
    size = (size + kDivisionUnit - 1) / kDivisionUnit * kDivisionUnit;
    size = std::max<ULONGLONG>(size, minSize);
    // All ones means no maximum. A maximum of zero makes size zero, and the return below then
    // falls back to one slice for the whole file; callers step through the file by this value, so
    // zero would loop forever.
    if (maxSize != 0xFFFFFFFFu) size = std::min<ULONGLONG>(size, maxSize);
    return size ? size : fileSize;
}

// Returns 0 or an error code, and sets *first to the opened slice only on success. The settings
// are stored before TakeSlice runs, because both the division into slices and the opening of
// handles read them from the members.
DWORD CSharedReadWriteFileSlice::Open(const SHARED_RW_OPEN& r, SHARED_RW_SLICE** first)
{
    if (first) *first = nullptr;
    const DWORD mode = r.mode & SHARED_RW_MODE_MASK;
    if (mode == 0 || mode > SHARED_RW_VERIFY || !r.path) return static_cast<DWORD>(E_INVALIDARG);
    m_path = r.path;
    m_hasSourcePath = r.sourcePath != nullptr;
    m_sourcePath = r.sourcePath ? r.sourcePath : u"";
    m_convertLineEnds = (r.mode & SHARED_RW_CONVERT_LINE_ENDS) ? 1 : 0;
    m_autoAdvance = (r.mode & SHARED_RW_AUTO_ADVANCE) ? 1 : 0;
    m_fixedSlices = (r.mode & SHARED_RW_FIXED_SLICES) ? 1 : 0;
    m_id = r.id;
    m_attributes = r.attributes;
    m_digestKinds = r.digestKinds & (SHARED_RW_MD5 | SHARED_RW_CRC32 | SHARED_RW_SHA256);
    m_sliceCount = r.sliceCount ? r.sliceCount : 1;
    m_minSliceSize = r.minSliceSize;
    m_maxSliceSize = r.maxSliceSize;
    m_identityTime = r.lastWrite;
    m_identitySize = r.size;
    m_fileSize = r.size;

    bool exists = false;
    HANDLE probe = CreateFileW(r.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        probe = CreateFileW(r.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        exists = true;
        // Readers take size, time and attributes from the file on disk in place of the caller's
        // values. Writers keep the requested ones, since a file still being filled does not have
        // its final size or time yet.
        if (mode == SHARED_RW_READ || mode == SHARED_RW_VERIFY) {
            LARGE_INTEGER size{};
            FILETIME t{};
            if (GetFileSizeEx(probe, &size)) m_identitySize = m_fileSize = static_cast<ULONGLONG>(size.QuadPart);
            if (GetFileTime(probe, nullptr, nullptr, &t))
                m_identityTime = t.dwLowDateTime | (static_cast<ULONGLONG>(t.dwHighDateTime) << 32);
            m_attributes = GetFileAttributesW(r.path);
        }
        CloseHandle(probe);
    }
    m_mode = mode;
    switch (mode) {
    case SHARED_RW_READ:
    case SHARED_RW_VERIFY:
        m_access = GENERIC_READ;
        m_share = FILE_SHARE_READ;
        m_disposition = OPEN_EXISTING;
        break;
    default:
        m_access = mode == SHARED_RW_WRITE ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
        // Writers share reading too: rebuilding a continued slice's digests
        // reads the file while the other slices are written.
        m_share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        // CREATE_ALWAYS empties the file, so it serves for the first handle only; OpenSlice
        // changes it to OPEN_ALWAYS once that handle exists.
        m_disposition = exists ? OPEN_ALWAYS : CREATE_ALWAYS;
        if (!exists) m_mode |= SHARED_RW_CREATED;
        break;
    }
    SHARED_RW_SLICE* s = TakeSlice();
    if (!s) return GetLastError();
    if (first) *first = s;
    return 0;
}

// The first call builds the slice list and takes its front. Later calls prefer the first
// unfinished slice without a handle, and otherwise, unless slices are fixed, split the open slice
// with the most bytes left. Null with last error ERROR_NO_MORE_FILES means others are still
// working but nothing can be handed out; null with 0 means every slice is finished.
SHARED_RW_SLICE* CSharedReadWriteFileSlice::TakeSlice()
{
    CScopedLock lock(&m_lock);
    SHARED_RW_SLICE* taken = nullptr;
    try {
        if (m_slices.empty()) {
            // An empty file still needs one slice of zero length: the division loop would produce
            // none, and front() below needs an element.
            if ((!m_fixedSlices && m_sliceCount <= 1) || m_fileSize == 0) {
                m_slices.push_back(NewSlice(0, m_fileSize));
            } else {
                const ULONGLONG size = SliceDivisionLength(m_fileSize, m_sliceCount, m_minSliceSize, m_maxSliceSize);
                for (ULONGLONG at = 0; at < m_fileSize; at += size)
                    m_slices.push_back(NewSlice(at, std::min(at + size, m_fileSize)));
            }
            taken = m_slices.front();
        } else {
            SHARED_RW_SLICE* candidate = nullptr;
            size_t candidateAt = 0;
            bool unfinished = false;
            for (size_t i = 0; i < m_slices.size() && !taken; ++i) {
                SHARED_RW_SLICE* s = m_slices[i];
                if (s->position >= s->end) continue;
                unfinished = true;
                if (s->file == INVALID_HANDLE_VALUE) {
                    taken = s;
                } else if (!m_fixedSlices && (!candidate || s->end - s->position > candidate->end - candidate->position)) {
                    candidate = s;
                    candidateAt = i;
                }
            }
            // Splitting is only worth it with more than 2 MiB left. The cut lies a multiple of 64
            // KiB beyond the current position: with position 1,000,000 and end 5,000,000, half is
            // 2,000,000, rounded down to 1,966,080, so the split falls at 2,966,080.
            if (!taken && candidate && candidate->end - candidate->position > 32 * kGranularity) {
                const ULONGLONG half = (candidate->end - candidate->position) / 2;
                const ULONGLONG split = candidate->position + half - (half % kGranularity);
                taken = NewSlice(split, candidate->end);
                // The worker on this slice is not told; it finds the nearer end at its next Read,
                // Write or Compare. Its running digests stay right, because they cover only the
                // bytes before position.
                candidate->end = split;
                // The new slice goes directly behind the one it was cut from, which keeps the list
                // in file order. TakeNextSlice and the tests on front() and back() depend on that
                // order.
                m_slices.insert(m_slices.begin() + static_cast<long>(candidateAt) + 1, taken);
            }
            if (!taken) {
                SetLastError(unfinished ? ERROR_NO_MORE_FILES : 0);
                return nullptr;
            }
        }
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }
    // If opening fails, the slice stays in the list without a handle, so a later call can pick it
    // up again.
    if (DWORD e = OpenSlice(taken)) {
        SetLastError(e);
        return nullptr;
    }
    return taken;
}

// Lets a worker go on with the directly following slice. It never splits, and gives null when that
// slice is finished, already has a handle or does not exist; an unknown slice is answered the same
// way.
SHARED_RW_SLICE* CSharedReadWriteFileSlice::TakeNextSlice(SHARED_RW_SLICE* after)
{
    CScopedLock lock(&m_lock);
    const int at = IndexOfSlice(after);
    if (at < 0 || static_cast<size_t>(at) + 1 >= m_slices.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    SHARED_RW_SLICE* next = m_slices[static_cast<size_t>(at) + 1];
    if (next->position >= next->end || next->file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    if (DWORD e = OpenSlice(next)) {
        SetLastError(e);
        return nullptr;
    }
    return next;
}

// Gives the slice a handle placed at its position and brings its digests in line with that
// position. Returns 0 or an error code. It takes no lock itself, so callers must hold m_lock.
DWORD CSharedReadWriteFileSlice::OpenSlice(SHARED_RW_SLICE* s)
{
    if (s->file == INVALID_HANDLE_VALUE) {
        HANDLE h = CreateFileW(m_path.c_str(), m_access, m_share, nullptr, m_disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A file being continued may be held with other sharing; it is never
        // created anew when only read or verified.
        const bool writes = (m_access & GENERIC_WRITE) != 0;
        if (h == INVALID_HANDLE_VALUE && s->position != 0) {
            const DWORD disposition = writes ? OPEN_ALWAYS : OPEN_EXISTING;
            h = CreateFileW(m_path.c_str(), m_access | GENERIC_READ, m_share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
            if (h == INVALID_HANDLE_VALUE)
                h = CreateFileW(m_path.c_str(), m_access | GENERIC_READ, m_share | FILE_SHARE_READ, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        // A second slice opened with CREATE_ALWAYS would wipe what the first one has already
        // written.
        if (m_disposition == CREATE_ALWAYS) m_disposition = OPEN_ALWAYS;
        s->file = h;
        s->filePointer = 0;
    }
    if (s->position != 0 || s->filePointer != 0) {
        // Seeking to the slice's own position looks idle, but it moves the new handle there and,
        // if the running digests are not valid, rebuilds them from the bytes on disk. A slice
        // continued at an offset therefore fails to open when those earlier bytes cannot be read.
        if (!Seek(s, s->position)) {
            const DWORD e = GetLastError();
            CloseHandle(s->file);
            s->file = INVALID_HANDLE_VALUE;
            // A rebuild that meets the end of the file too early may leave no last error, and
            // returning 0 would report success for a slice without a handle.
            return e ? e : static_cast<DWORD>(E_FAIL);
        }
    } else if (!s->runningValid) {
        ResetDigests(s);
    }
    // The first and last slices bring the file to its full length; slices between them skip this.
    // The file is only extended, never cut, and the mutex keeps the size check and the extension
    // together when several writers start at once.
    if ((m_access & GENERIC_WRITE) && (s == m_slices.front() || s == m_slices.back())) {
        // Parallel writers write into a file that already has its length.
        if (m_mutex) WaitForSingleObject(m_mutex, INFINITE);
        LARGE_INTEGER size{};
        const ULONGLONG want = std::max(m_fileSize, s->end);
        if (GetFileSizeEx(s->file, &size) && static_cast<ULONGLONG>(size.QuadPart) < want && SeekTo(s->file, want))
            SetEndOfFile(s->file);
        // Extending the file moved this handle to the end, so it has to go back before the slice
        // is used.
        SeekTo(s->file, s->position);
        if (m_mutex) ReleaseMutex(m_mutex);
    }
    s->filePointer = s->position;
    return 0;
}

// Answers 1 if a handle was closed and 2 if there was none. The digests are finished only when
// position has reached the end; otherwise the running state is kept so that a reopened slice can
// continue from it.
int CSharedReadWriteFileSlice::CloseSlice(SHARED_RW_SLICE* s, int* complete)
{
    CScopedLock lock(&m_lock);
    if (complete) *complete = s->position >= s->end;
    if (s->position >= s->end) FinishDigests(s);
    if (s->file == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(s->file);
    s->file = INVALID_HANDLE_VALUE;
    return 1;
}

void CSharedReadWriteFileSlice::UpdateDigests(SHARED_RW_SLICE* s, const void* data, DWORD size)
{
    if (!size) return;
    if (m_digestKinds & SHARED_RW_MD5) Md5Update(&s->md5State, data, size);
    if (m_digestKinds & SHARED_RW_SHA256) Sha256Update(&s->sha256State, data, size);
    if (m_digestKinds & SHARED_RW_CRC32) Crc32Update(data, size, &s->crcRunning);
}

// Finished digests only describe a slice whose running digests covered
// all of it.
void CSharedReadWriteFileSlice::FinishDigests(SHARED_RW_SLICE* s)
{
    if (s->finishedKinds || !m_digestKinds || !s->runningValid || s->position < s->end) return;
    if (m_digestKinds & SHARED_RW_MD5) {
        // Finalising alters a context, so it is done on a copy and the running state stays as it
        // was.
        Md5Context copy = s->md5State;
        Md5Final(&copy, s->md5);
    }
    if (m_digestKinds & SHARED_RW_SHA256) {
        Sha256Context copy = s->sha256State;
        Sha256Final(&copy, s->sha256);
    }
    if (m_digestKinds & SHARED_RW_CRC32) s->crc = ~s->crcRunning;
    s->finishedKinds = m_digestKinds;
}

// Recomputes the running digests over start up to offset by reading the file again. Seek calls
// this with m_lock held, so work on the other slices waits until the range has been read. A
// failure leaves runningValid false, which keeps FinishDigests from publishing a digest with gaps.
bool CSharedReadWriteFileSlice::RebuildDigests(SHARED_RW_SLICE* s, ULONGLONG offset)
{
    const ULONGLONG oldPosition = s->position;
    // ResetDigests compares position with start, so position is moved to the start for that call
    // and then put back; the real move is left to Seek.
    s->position = s->start;
    ResetDigests(s);
    s->position = oldPosition;
    // A write-only handle cannot read back: read through a handle of our own.
    HANDLE reader = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE || !SeekTo(reader, s->start)) {
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        s->runningValid = false;
        return false;
    }
    std::vector<BYTE> buffer(kRebuildChunk);
    bool ok = true;
    for (ULONGLONG at = s->start; at < offset;) {
        const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(kRebuildChunk, offset - at));
        DWORD got = 0;
        // Zero bytes before offset means the file is shorter than the progress claimed for it,
        // which counts as failure just like a read error.
        if (!ReadFile(reader, buffer.data(), want, &got, nullptr) || got == 0) {
            ok = false;
            break;
        }
        UpdateDigests(s, buffer.data(), got);
        at += got;
    }
    CloseHandle(reader);
    s->runningValid = ok;
    return ok;
}

// Limits offset to the file and to the slice, then moves there. Without a handle only the numbers
// change, and OpenSlice does the digest work later. With a handle, a changed position makes the
// digests be rebuilt from disk; if that fails the answer is 0 although the position may still have
// moved.
int CSharedReadWriteFileSlice::Seek(SHARED_RW_SLICE* s, ULONGLONG offset)
{
    CScopedLock lock(&m_lock);
    offset = std::min(offset, m_fileSize);
    // std::clamp is undefined when its upper bound is below the lower one, hence the max.
    offset = std::clamp(offset, s->start, std::max(s->start, s->end));
    if (s->file == INVALID_HANDLE_VALUE) {
        if (offset != s->position) {
            s->position = offset;
            s->finishedKinds = 0;
            s->runningValid = offset == s->start;
            if (s->runningValid) ResetDigests(s);
        }
        s->filePointer = offset;
        return 1;
    }
    int result = 1;
    const bool keep = !m_digestKinds || (offset == s->position && s->runningValid);
    if (!keep) {
        s->finishedKinds = 0;
        if (!RebuildDigests(s, offset)) result = 0;
    }
    if (!SeekTo(s->file, offset)) return 0;
    s->position = s->filePointer = offset;
    return result;
}

// Answers 0 on failure, 1 when more is left, and 2 at the end of the slice or when no byte came.
// Without auto-advance only filePointer moves, so calling again seeks back and returns the same
// bytes until AdvancePosition accepts them.
int CSharedReadWriteFileSlice::Read(SHARED_RW_SLICE* s, void* buffer, DWORD size, DWORD* read)
{
    CScopedLock lock(&m_lock);
    if (read) *read = 0;
    if (s->file == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_OPEN_FAILED);
        return 0;
    }
    if (s->position != s->filePointer && !SeekTo(s->file, s->position)) return 0;
    s->filePointer = s->position;
    if (s->position >= s->end) return 2;
    const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(size, s->end - s->position));
    DWORD got = 0;
    if (!ReadFile(s->file, buffer, want, &got, nullptr)) return 0;
    if (m_autoAdvance) {
        UpdateDigests(s, buffer, got);
        s->position += got;
    }
    s->filePointer += got;
    s->done += got;
    if (read) *read = got;
    if (got && s->position < s->end) return 1;
    if (m_autoAdvance) FinishDigests(s);
    return 2;
}

// Answers 0 on failure, 1 when the slice can take more and 2 when it is full. A slice with others
// behind it never writes past its end: in a slice 0 to 1000 of a 5000-byte file, 300 bytes at
// position 900 are cut to 100, and *written tells the caller that 200 belong elsewhere.
int CSharedReadWriteFileSlice::Write(SHARED_RW_SLICE* s, const void* data, DWORD size, DWORD* written)
{
    CScopedLock lock(&m_lock);
    if (written) *written = 0;
    if (s->file == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_OPEN_FAILED);
        return 0;
    }
    if (s->position != s->filePointer && !SeekTo(s->file, s->position)) return 0;
    s->filePointer = s->position;
    DWORD n = size;
    bool movedEnd = false;
    if (s->position + n > s->end) {
        // An end below the file size means that another slice owns the bytes beyond. Such a slice
        // may already be full because TakeSlice moved its end closer, and then nothing is written.
        if (s->end < m_fileSize) {
            if (s->position >= s->end) return 2;
            n = static_cast<DWORD>(s->end - s->position);
        } else {
            // The last slice grows with the file.
            s->end = m_fileSize = s->position + n;
            movedEnd = true;
        }
    }
    DWORD put = 0;
    const BOOL wrote = WriteFile(s->file, data, n, &put, nullptr);
    if (!wrote || put != n) {
        // A write that did not take every byte fails the slice (a full or
        // failing disk): its position stays, so those bytes are written again.
        if (wrote) SetLastError(ERROR_WRITE_FAULT);
        // This follows the handle while position stays behind; the difference makes the next call
        // seek back first.
        s->filePointer += put;
        if (movedEnd) s->end = m_fileSize = s->position;
        return 0;
    }
    if (m_autoAdvance) UpdateDigests(s, data, put);
    else if (put) s->runningValid = false;
    s->position += put;
    s->filePointer += put;
    s->done += put;
    if (written) *written = put;
    if (s->position < s->end) return 1;
    if (m_autoAdvance) FinishDigests(s);
    // A slice that just grew cannot know whether more will follow, so it asks for more. With a
    // file of 1000 bytes, 100 bytes written at 950 make the end 1050 and the answer is 1.
    return movedEnd ? 1 : 2;
}

// Compares the slice's next bytes with data and moves on by itself, whatever the auto-advance
// setting. Answers 0 on a read error, 2 at the end and 3 at a difference.
int CSharedReadWriteFileSlice::Compare(SHARED_RW_SLICE* s, const void* data, DWORD size)
{
    CScopedLock lock(&m_lock);
    if (s->file == INVALID_HANDLE_VALUE) return 1;
    if (s->position != s->filePointer && !SeekTo(s->file, s->position)) return 0;
    s->filePointer = s->position;
    if (s->position >= s->end) {
        FinishDigests(s);
        return 2;
    }
    // One buffer serves all slices, which works because m_lock is held for the whole comparison.
    if (m_compare.size() < 0x8000) m_compare.resize(0x8000);
    const auto* theirs = static_cast<const BYTE*>(data);
    DWORD left = static_cast<DWORD>(std::min<ULONGLONG>(size, s->end - s->position));
    while (left) {
        const DWORD want = std::min<DWORD>(left, 0x8000);
        DWORD got = 0;
        if (!ReadFile(s->file, m_compare.data(), want, &got, nullptr)) return 0;
        if (got == 0) {
            FinishDigests(s);
            return 2;
        }
        DWORD length = got;
        if (m_convertLineEnds) {
            // CR LF and lone CR become LF, in place.
            DWORD out = 0;
            // The write index never passes the read index, so no unread byte is overwritten. The
            // six bytes a CR LF b CR c become the five bytes a LF b LF c.
            for (DWORD i = 0; i < got; ++i) {
                if (m_compare[i] == '\r') {
                    m_compare[out++] = '\n';
                    if (i + 1 < got && m_compare[i + 1] == '\n') ++i;
                } else {
                    m_compare[out++] = m_compare[i];
                }
            }
            length = out;
        }
        // Digests and comparison use the converted bytes, while position counts the bytes as they
        // lie in the file: in the example above 5 are hashed and position moves by 6.
        UpdateDigests(s, m_compare.data(), length);
        s->position += got;
        s->filePointer += got;
        s->done += got;
        if (std::memcmp(m_compare.data(), theirs, length) != 0) {
            // HasMismatch reports this for the whole file, and a later matching block does not
            // clear it.
            s->mismatch = 1;
            return 3;
        }
        theirs += length;
        left -= got;
    }
    if (s->position < s->end) return 1;
    FinishDigests(s);
    return 2;
}

// Changes only the bookkeeping; the length on disk is left to TrimFileEnd or to writers. With
// slices 0-400, 400-800 and 800-1000, a new size of 600 gives 0-400, 400-600 and an empty 600-600.
// When the file grows, the last slice takes the whole gain.
int CSharedReadWriteFileSlice::SetFileSize(ULONGLONG size)
{
    CScopedLock lock(&m_lock);
    if (m_path.empty()) return 0;
    if (size == m_fileSize) return 1;
    for (size_t i = 0; i < m_slices.size(); ++i) {
        SHARED_RW_SLICE* s = m_slices[i];
        if (s->start >= size) s->start = s->end = size;
        else if (s->end > size || i + 1 == m_slices.size()) s->end = size;
        if (s->position > s->end) {
            s->position = s->filePointer = size;
            if (s->file != INVALID_HANDLE_VALUE) SeekTo(s->file, size);
        }
    }
    m_fileSize = size;
    return 1;
}

// Ends the file where the last slice stopped: with that slice at 600-1000 and position 850, the
// file becomes 850 bytes long. Gaps in earlier slices are not looked at.
int CSharedReadWriteFileSlice::TrimFileEnd()
{
    CScopedLock lock(&m_lock);
    if (m_slices.empty()) return 0;
    SHARED_RW_SLICE* last = m_slices.back();
    if (last->position < last->end && last->end == m_fileSize) {
        m_fileSize = last->end = last->position;
        if (last->start > last->position) last->start = last->position;
    }
    // Only ever cut: a file shorter than its slices lost bytes, and zeros
    // in their place would pass for them.
    if (SizeOnDisk() < m_fileSize) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    if (last->file != INVALID_HANDLE_VALUE) {
        if (!SeekTo(last->file, m_fileSize) || !SetEndOfFile(last->file)) return 0;
        // The cut moved the handle to the new end, so it is returned to where filePointer says it
        // stands.
        SeekTo(last->file, last->filePointer);
        return 1;
    }
    HANDLE h = CreateFileW(m_path.c_str(), m_access | GENERIC_WRITE, m_share, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const bool cut = SeekTo(h, m_fileSize) && SetEndOfFile(h);
    CloseHandle(h);
    return cut ? 1 : 0;
}

// Records bytes that are already present, for slices that start within the range; a slice that
// began before start is skipped. With slices 0-400 and 400-800, the range 0 to 600 puts the first
// at 400 and the second at 600. On a slice without a handle Seek reads nothing, and the digests
// follow when it is opened.
int CSharedReadWriteFileSlice::MarkRangeDone(ULONGLONG start, ULONGLONG end)
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices) {
        if (s->start < start || s->start > end) continue;
        if (end < s->end) {
            if (s->position != end) Seek(s, end);
        } else if (s->position != s->end) {
            Seek(s, s->end);
            s->done = s->position - s->start;
        }
    }
    return 1;
}

int CSharedReadWriteFileSlice::MarkSliceDone(int index)
{
    CScopedLock lock(&m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_slices.size()) return 0;
    SHARED_RW_SLICE* s = m_slices[static_cast<size_t>(index)];
    if (s->position != s->end) Seek(s, s->end);
    s->done = s->position - s->start;
    return 1;
}

// An offset at or beyond the end of the file gives the last slice; null comes back only for an
// empty list.
SHARED_RW_SLICE* CSharedReadWriteFileSlice::FindSliceAt(ULONGLONG offset)
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->start <= offset && offset < s->end) return s;
    return m_slices.empty() ? nullptr : m_slices.back();
}

int CSharedReadWriteFileSlice::HasMismatch()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->mismatch) return 1;
    return 0;
}

// Accepts bytes from an earlier Read when auto-advance is off, hashing them if data is given. With
// auto-advance on, Read and Write have already moved position, so this only reports 1 for more or
// 2 for the end.
int CSharedReadWriteFileSlice::AdvancePosition(SHARED_RW_SLICE* s, const void* data, DWORD size)
{
    CScopedLock lock(&m_lock);
    if (s->file == INVALID_HANDLE_VALUE) return 0;
    if (!m_autoAdvance) {
        if (data) UpdateDigests(s, data, size);
        else s->runningValid = false;
        s->position += size;
    }
    // Position may not pass what the handle has really moved. After a Read of 100 bytes from 0,
    // accepting 60 leaves position at 60 and the next Read starts there, while accepting 150 stops
    // at 100.
    s->position = std::min(s->position, s->filePointer);
    if (s->position < s->end) return 1;
    if (!m_autoAdvance) FinishDigests(s);
    return 2;
}

void CSharedReadWriteFileSlice::FinishHash(SHARED_RW_SLICE* s)
{
    CScopedLock lock(&m_lock);
    if (s->file != INVALID_HANDLE_VALUE && !m_autoAdvance) FinishDigests(s);
}

int CSharedReadWriteFileSlice::GetSliceRange(SHARED_RW_SLICE* s, ULONGLONG* start, ULONGLONG* position,
                                             ULONGLONG* end, ULONGLONG* done)
{
    CScopedLock lock(&m_lock);
    if (start) *start = s->start;
    if (position) *position = s->position;
    if (end) *end = s->end;
    if (done) *done = s->done;
    if (s->end > m_fileSize) s->end = m_fileSize;
    return 1;
}

int CSharedReadWriteFileSlice::GetSliceCount() { return static_cast<int>(m_slices.size()); }

// An index holds only until TakeSlice inserts a split slice or Redivide rebuilds the list; the
// pointer stays good across a split.
SHARED_RW_SLICE* CSharedReadWriteFileSlice::GetSlice(int index)
{
    return index >= 0 && static_cast<size_t>(index) < m_slices.size() ? m_slices[static_cast<size_t>(index)] : nullptr;
}

int CSharedReadWriteFileSlice::GetSliceLength(int index, ULONGLONG* length)
{
    SHARED_RW_SLICE* s = GetSlice(index);
    if (!s) return 0;
    if (length) *length = s->end - s->start;
    return 1;
}

int CSharedReadWriteFileSlice::GetSliceMoved(int index, ULONGLONG* moved)
{
    CScopedLock lock(&m_lock);
    SHARED_RW_SLICE* s = GetSlice(index);
    if (!s) return 0;
    // Measured from position, so it includes bytes credited by Seek or the Mark methods, whereas
    // done is also raised by each transfer.
    if (moved) *moved = s->position - s->start;
    return 1;
}

int CSharedReadWriteFileSlice::SetSliceTag(int index, const WCHAR* tag)
{
    SHARED_RW_SLICE* s = GetSlice(index);
    if (!s) return 0;
    s->tag = tag ? tag : u"";
    return 1;
}

// The text belongs to the slice, so the pointer is good only until the tag is set again or the
// slice is deleted.
const WCHAR* CSharedReadWriteFileSlice::GetSliceTag(int index)
{
    SHARED_RW_SLICE* s = GetSlice(index);
    return s ? s->tag.c_str() : nullptr;
}

int CSharedReadWriteFileSlice::IndexOfSlice(SHARED_RW_SLICE* s)
{
    for (size_t i = 0; i < m_slices.size(); ++i)
        if (m_slices[i] == s) return static_cast<int>(i);
    return -1;
}

// Writes one digest to out, which must hold 16 bytes for MD5, 32 for SHA-256 or 4 for CRC-32. If
// several kinds are set, MD5 goes before SHA-256 and SHA-256 before CRC-32. The slice may be null;
// it only allows a finished digest to be reused or stored when the range is exactly that slice.
int CSharedReadWriteFileSlice::GetRangeHash(SHARED_RW_SLICE* s, int kind, BYTE* out, ULONGLONG start, ULONGLONG end)
{
    CScopedLock lock(&m_lock);
    if (!out) return 0;
    DWORD k = kind == -1 ? m_digestKinds : kind == 8 ? SHARED_RW_MD5 : static_cast<DWORD>(kind);
    if (k & SHARED_RW_MD5) k = SHARED_RW_MD5;
    else if (k & SHARED_RW_SHA256) k = SHARED_RW_SHA256;
    else if (k & SHARED_RW_CRC32) k = SHARED_RW_CRC32;
    else return 0;
    const bool whole = s && start == s->start && end == s->end;
    if (whole && (s->finishedKinds & k)) {
        if (k == SHARED_RW_MD5) std::memcpy(out, s->md5, 16);
        else if (k == SHARED_RW_SHA256) std::memcpy(out, s->sha256, 32);
        else std::memcpy(out, &s->crc, 4);
        return 1;
    }
    // From the file itself, through a read handle of our own so that no
    // worker's file pointer moves.
    // The range forms answer 1 when the whole range was read.
    int read = 0;
    uint32_t crc = 0;
    const auto from = static_cast<LONGLONG>(start), to = static_cast<LONGLONG>(end);
    if (k == SHARED_RW_MD5) read = Md5FileRangeByName(m_path.c_str(), from, to, out);
    else if (k == SHARED_RW_SHA256) read = Sha256FileRangeByName(m_path.c_str(), from, to, out);
    else {
        read = Crc32FileRangeByName(m_path.c_str(), from, to, &crc);
        std::memcpy(out, &crc, 4);
    }
    if (!read) return 0;
    // The file can have its full length before its content is written, so a digest read from disk
    // is kept only for a slice whose position has reached the end.
    if (whole && s->position >= s->end) {
        if (k == SHARED_RW_MD5) std::memcpy(s->md5, out, 16);
        else if (k == SHARED_RW_SHA256) std::memcpy(s->sha256, out, 32);
        else s->crc = crc;
        s->finishedKinds |= k;
    }
    return 1;
}

ULONGLONG CSharedReadWriteFileSlice::SizeOnDisk()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A failed query counts as size 0, which makes TrimFileEnd refuse and IsWhole answer no for
    // any file that should have bytes.
    if (!GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A mode without the write bit is whole at once. For writers the length alone proves nothing,
// because OpenSlice extends the file early, so each slice must be finished as well.
int CSharedReadWriteFileSlice::IsWhole()
{
    CScopedLock lock(&m_lock);
    if ((m_mode & SHARED_RW_WRITE) == 0) return 1;
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->position < s->end) return 0;
    return SizeOnDisk() == m_fileSize;
}

int CSharedReadWriteFileSlice::IsComplete()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->position < s->end) return 0;
    return 1;
}

int CSharedReadWriteFileSlice::IsLastSlice(SHARED_RW_SLICE* s)
{
    CScopedLock lock(&m_lock);
    return !m_slices.empty() && m_slices.back() == s;
}

// Answers no when a slice with bytes in it is finished or when a slice other than the given one
// has a handle. A partly done slice without a handle does not count, and neither does an empty
// one.
int CSharedReadWriteFileSlice::IsUntouched(SHARED_RW_SLICE* slice)
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices) {
        if (s->position >= s->end && s->end > s->start) return 0;
        if (s != slice && s->file != INVALID_HANDLE_VALUE) return 0;
    }
    return 1;
}

int CSharedReadWriteFileSlice::HasPartialSlice()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->start < s->position && s->position < s->end) return 1;
    return 0;
}

int CSharedReadWriteFileSlice::AllSlicesClosed()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->file != INVALID_HANDLE_VALUE) return 0;
    return 1;
}

// Sends each slice back to its start without a handle, ready for TakeSlice. Boundaries and tags
// stay as they are.
void CSharedReadWriteFileSlice::ResetSlices()
{
    CScopedLock lock(&m_lock);
    for (SHARED_RW_SLICE* s : m_slices) {
        if (s->file != INVALID_HANDLE_VALUE) CloseHandle(s->file);
        s->file = INVALID_HANDLE_VALUE;
        s->position = s->start;
        s->done = 0;
        s->filePointer = 0;
        ResetDigests(s);
    }
}

// Divides the file anew before work has begun: progress or a tag on any slice refuses it. Workers
// may already hold pointers to open slices, so those objects are reused for the first ranges and
// only slices without a handle are replaced.
int CSharedReadWriteFileSlice::Redivide(DWORD count)
{
    CScopedLock lock(&m_lock);
    if (!m_fixedSlices || m_fileSize == 0) return 0;
    std::vector<SHARED_RW_SLICE*> open;
    for (SHARED_RW_SLICE* s : m_slices) {
        if (s->position != s->start || s->done || !s->tag.empty()) return 0;
        if (s->file != INVALID_HANDLE_VALUE) open.push_back(s);
    }
    const ULONGLONG size = SliceDivisionLength(m_fileSize, count, m_minSliceSize, m_maxSliceSize);
    // Each open slice needs a range of its own, so a division into fewer parts than there are open
    // slices is refused.
    if ((m_fileSize + size - 1) / size < open.size()) return 0;
    std::vector<SHARED_RW_SLICE*> slices;
    try {
        // New slices are allocated before any existing one is changed, so running out of memory
        // leaves the old division in force. The entries below open.size() are the reused objects,
        // which is why the cleanup starts after them.
        for (ULONGLONG at = 0; at < m_fileSize; at += size)
            slices.push_back(slices.size() < open.size() ? open[slices.size()] : NewSlice(at, std::min(at + size, m_fileSize)));
    } catch (const std::bad_alloc&) {
        for (size_t i = open.size(); i < slices.size(); ++i) delete slices[i];
        return 0;
    }
    for (size_t i = 0; i < open.size(); ++i) {
        SHARED_RW_SLICE* s = open[i];
        // The filePointer is left alone; where it differs from the new position, the next Read,
        // Write or Compare seeks first. For 10,000,000 bytes in 4 parts, the second open slice
        // gets 2,621,440 to 5,242,880.
        s->start = s->position = i * size;
        s->end = std::min((i + 1) * size, m_fileSize);
        ResetDigests(s);
    }
    for (SHARED_RW_SLICE* s : m_slices)
        if (s->file == INVALID_HANDLE_VALUE) delete s;
    m_slices.swap(slices);
    m_sliceCount = count;
    return 1;
}

// The +8 of a file created new is left out of the comparison: otherwise
// an interrupted download could never be continued.
int CSharedReadWriteFileSlice::Matches(const SHARED_RW_OPEN& r)
{
    if (!r.path || (r.mode & SHARED_RW_MODE_MASK) == 0) return 0;
    if (r.id != m_id || (r.mode & SHARED_RW_MODE_MASK) != (m_mode & SHARED_RW_MODE_MASK)) return 0;
    if (WcsICmp(r.path, m_path.c_str()) != 0) return 0;
    // The source path only counts when both sides have one.
    if (r.sourcePath && m_hasSourcePath && WcsICmp(r.sourcePath, m_sourcePath.c_str()) != 0) return 0;
    // Compared with the size and time noted in Open, not with m_fileSize, which changes as the
    // last slice grows or the file is trimmed.
    return r.size == m_identitySize && r.lastWrite == m_identityTime;
}
