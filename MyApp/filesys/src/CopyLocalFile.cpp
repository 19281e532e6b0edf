#include "filesys/LocalFileOps.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filesys/TempTarget.h"
#include "foundation/Crc32.h"
#include "foundation/PathUtils.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/handles.h"

namespace {

constexpr DWORD kChunk = 0x10000;                 // read and write when the bytes are seen (files below 1 MiB)
constexpr ULONGLONG kKernelChunk = kChunk;        // kernel copy between progress calls, as agreed

using Handle = CScopedHandle;

struct Buffer {
    explicit Buffer(size_t n) : p(static_cast<BYTE*>(std::malloc(n))) {}
    ~Buffer() { std::free(p); }
    BYTE* p;
};

bool ReadFull(HANDLE h, BYTE* into, DWORD n, DWORD& got)
{
    got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!ReadFile(h, into + got, n - got, &r, nullptr)) return false;
        if (r == 0) break;
        got += r;
    }
    return true;
}

// True when the first length bytes of both open files are equal; folds
// them into the running CRC-32. Both files end up positioned at length.
bool SamePrefix(HANDLE source, HANDLE target, ULONGLONG length, BYTE* a, uint32_t* crc)
{
    Buffer other(kChunk);
    if (!other.p) return false;
    ULONGLONG done = 0;
    while (done < length) {
        const DWORD want = static_cast<DWORD>(length - done < kChunk ? length - done : kChunk);
        DWORD gotA = 0, gotB = 0;
        if (!ReadFull(source, a, want, gotA) || !ReadFull(target, other.p, want, gotB)) return false;
        if (gotA != want || gotB != want || std::memcmp(a, other.p, want) != 0) return false;
        Crc32Update(a, want, crc);
        done += want;
    }
    return true;
}

// The CRC-32 of a whole open file from its first byte; false when it
// cannot be read.
bool HandleCrc(HANDLE h, BYTE* buffer, uint32_t& crc)
{
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
    uint32_t running = 0xFFFFFFFFu;
    while (true) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, kChunk, &got, nullptr)) return false;
        if (got == 0) break;
        Crc32Update(buffer, got, &running);
    }
    crc = ~running;
    return true;
}

// The same for a file read through the layer by its path.
bool FileCrc(LPCWSTR path, BYTE* buffer, uint32_t& crc)
{
    Handle h(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return h.Valid() && HandleCrc(h.Get(), buffer, crc);
}

// The outcome of the copy's body; the last error is set only once every
// handle and temporary name of the body is gone (closing or removing them
// would change it).
struct Outcome {
    DWORD error = 0;
};

BOOL Finish(BOOL result, DWORD error, Outcome& outcome)
{
    outcome.error = error;
    return result;
}

ULONGLONG U64(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

} // namespace

namespace {

BOOL CopyBody(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel, DWORD flags,
              Outcome& outcome)
{
    Buffer buffer(kChunk);
    if (!buffer.p) return Finish(FALSE, static_cast<DWORD>(E_OUTOFMEMORY), outcome);

    Handle in(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!in.Valid())
        in.Reset(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!in.Valid()) return Finish(FALSE, GetLastError(), outcome);
    LARGE_INTEGER sourceSize{};
    FILETIME created{}, accessed{}, written{};
    if (!GetFileSizeAndTimes(in.Get(), &sourceSize, &created, &accessed, &written))
        return Finish(FALSE, GetLastError(), outcome);
    const ULONGLONG total = static_cast<ULONGLONG>(sourceSize.QuadPart);

    const bool verify = flags & kCopyVerifyCrc;
    uint32_t crc = 0xFFFFFFFFu;
    ULONGLONG copied = 0;
    DWORD earlierAttributes = INVALID_FILE_ATTRIBUTES;
    std::unique_ptr<CTempTarget> temp;   // before out: removed only once out is closed
    Handle out;
    if (flags & kCopyContinuePartial) {
        WIN32_FILE_ATTRIBUTE_DATA existing{};
        if (GetFileAttributesExW(target, GetFileExInfoStandard, &existing) &&
            !(existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const ULONGLONG size = (static_cast<ULONGLONG>(existing.nFileSizeHigh) << 32) | existing.nFileSizeLow;
            if (size <= total && U64(existing.ftLastWriteTime) >= U64(written)) {
                out.Reset(CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, PendingFileSecurity(), OPEN_ALWAYS,
                                      0, nullptr));
                // Only a target holding the source's first bytes is a partial
                // copy of it; anything else is copied anew.
                if (out.Valid() && SamePrefix(in.Get(), out.Get(), size, buffer.p, &crc)) {
                    copied = size;
                    earlierAttributes = existing.dwFileAttributes;
                } else {
                    out.Close();
                    crc = 0xFFFFFFFFu;
                    LARGE_INTEGER zero{};
                    SetFilePointerEx(in.Get(), zero, nullptr, FILE_BEGIN);
                }
            }
        }
    }
    // A whole-only target: an unnamed file named at the end, else a
    // temporary name renamed at the end.
    const bool whole = (flags & kCopyWholeTarget) && !(flags & kCopyContinuePartial);
    bool unnamed = false;
    LPCWSTR writing = target;
    if (whole) {
        const WCHAR* name = GetFileNamePart(target);
        const std::u16string folder = name > target ? std::u16string(target, name) : std::u16string(u".");
        out.Reset(CreateUnnamedFileW(folder.c_str()));
        unnamed = out.Valid();
        if (!unnamed) {
            if (GetLastError() != ERROR_NOT_SUPPORTED) return Finish(FALSE, GetLastError(), outcome);
            temp = std::make_unique<CTempTarget>(target);
            writing = temp->Path();
        }
    }
    if (!out.Valid()) {
        out.Reset(CreateFileW(writing, GENERIC_READ | GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_ALWAYS, 0, nullptr));
        if (!out.Valid()) return Finish(FALSE, GetLastError(), outcome);
    }

    LARGE_INTEGER totalSize, done, zero{};
    totalSize.QuadPart = static_cast<LONGLONG>(total);
    done.QuadPart = static_cast<LONGLONG>(copied);
    if (progress)
        progress(totalSize, done, totalSize, done, 1, CALLBACK_STREAM_SWITCH, in.Get(), out.Get(), data);
    (void)zero;

    // Without a CRC nothing here needs to see the bytes: the kernel moves them.
    bool kernelCopy = !verify;
    // The size seen at the start is the copy's end: an empty file has no
    // data to move.
    if (cancel && *cancel) return Finish(FALSE, ERROR_CANCELLED, outcome);
    while (copied < total) {
        if (cancel && *cancel) return Finish(FALSE, ERROR_CANCELLED, outcome);
        ULONGLONG got = 0;
        if (kernelCopy) {
            if (!CopyFileData(in.Get(), out.Get(), kKernelChunk, &got)) {
                if (GetLastError() != ERROR_NOT_SUPPORTED) return Finish(FALSE, GetLastError(), outcome);
                kernelCopy = false;
                continue;
            }
        } else {
            DWORD read = 0;
            if (!ReadFile(in.Get(), buffer.p, kChunk, &read, nullptr)) return Finish(FALSE, GetLastError(), outcome);
            if (verify) Crc32Update(buffer.p, read, &crc);
            DWORD put = 0;
            if (read && (!WriteFile(out.Get(), buffer.p, read, &put, nullptr) || put != read))
                return Finish(FALSE, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT, outcome);
            got = read;
        }
        if (got == 0) break;
        copied += got;
        // The size seen at the start is the copy's end, as with progress
        // below: no further call only to learn that the file ended.
        if (!progress) {
            if (copied >= total) break;
            continue;
        }
        done.QuadPart = static_cast<LONGLONG>(copied);
        const DWORD answer =
            progress(totalSize, done, totalSize, done, 1, CALLBACK_CHUNK_FINISHED, in.Get(), out.Get(), data);
        if (copied >= total) break;
        if (answer == PROGRESS_CANCEL) {
            out.Close();
            if (!whole) DeleteFileW(target);   // a whole-only copy leaves nothing anyway
            return Finish(FALSE, ERROR_CANCELLED, outcome);
        }
        if (answer == PROGRESS_STOP) return Finish(FALSE, ERROR_CANCELLED, outcome);
    }

    if (!SetFileTime(out.Get(), &created, &accessed, &written)) SetFileTime(out.Get(), nullptr, nullptr, &written);
    CopyFileMode(in.Get(), out.Get());
    if (whole) {
        // Checked before it gets the target's name: a bad copy is never seen.
        if (verify) {
            uint32_t targetCrc = 0;
            if (!HandleCrc(out.Get(), buffer.p, targetCrc)) return Finish(FALSE, GetLastError(), outcome);
            if (targetCrc != ~crc) return Finish(FALSE, kCopyCrcMismatch, outcome);
        }
        if (unnamed && !LinkUnnamedFileW(out.Get(), target, TRUE)) return Finish(FALSE, GetLastError(), outcome);
        out.Close();
        in.Close();
        if (temp) {
            if (const DWORD error = temp->Commit()) return Finish(FALSE, error, outcome);
        }
        return Finish(TRUE, 0, outcome);
    }
    out.Close();
    in.Close();
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (earlierAttributes != INVALID_FILE_ATTRIBUTES && (earlierAttributes & kKept)) {
        const DWORD sourceAttributes = GetFileAttributesW(source);
        if (sourceAttributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(target, (earlierAttributes & kKept) | sourceAttributes);
    }
    if (verify) {
        uint32_t targetCrc = 0;
        if (!FileCrc(target, buffer.p, targetCrc)) return Finish(FALSE, GetLastError(), outcome);
        if (targetCrc != ~crc) return Finish(FALSE, kCopyCrcMismatch, outcome);
    }
    return Finish(TRUE, 0, outcome);
}

} // namespace

BOOL CopyLocalFile(LPCWSTR source, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                   DWORD flags)
{
    Outcome outcome;
    const BOOL result = CopyBody(source, target, progress, data, cancel, flags, outcome);
    SetLastError(outcome.error);
    return result;
}
