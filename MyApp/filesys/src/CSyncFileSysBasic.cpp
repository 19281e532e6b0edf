/*
 * Implements the file system for local paths, where fetching and storing are the same copy with
 * the roles of the paths swapped. Methods that change something first pass the path through
 * CBeneathPath with m_writeRoot and from then on use the path it returns. LocalCopy sends small
 * files to CopyLocal and the others to BlockCopy, followed by VerifyFile if asked. Partial data
 * stays under a temporary name until Commit, and the resume flag tells the next call to continue
 * it. Abort sets a flag that the running copy or comparison polls.
 */
#include "filesys/SyncFileSysBasic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filesys/BeneathPath.h"
#include "filesys/LocalFileOps.h"
#include "filesys/StoredFileHeader.h"
#include "filesys/TempTarget.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/reparse.h"

namespace {

constexpr uint64_t kSmallFileLimit = 0x100000;   // records below take CopyLocalFile
constexpr DWORD kBlockSize = 0x100000;
constexpr uint64_t kKernelChunk = kBlockSize;   // per kernel copy: progress in the agreed blocks, cancel in between
constexpr DWORD kBackupAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

using CHandle = CScopedHandle;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CBlock = std::unique_ptr<BYTE, FreeDeleter>;

// Some failures, such as a short write, may leave the last error at 0, which callers would take
// for success; the fallback prevents that. Call it directly after the failed call, before another
// one changes the last error.
DWORD LastErrorOr(DWORD fallback)
{
    const DWORD error = GetLastError();
    return error ? error : fallback;
}

// Source opens read sequentially and share reads; a file another program
// writes is opened sharing writes too.
HANDLE OpenSource(const WCHAR* path, bool retryShared)
{
    constexpr DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && retryShared && GetLastError() == ERROR_SHARING_VIOLATION)
        h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    return h;
}

bool SeekTo(HANDLE h, uint64_t position)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != FALSE;
}

// Reads until the buffer is full or the file ends.
bool ReadFull(HANDLE h, BYTE* buffer, DWORD length, DWORD* got)
{
    *got = 0;
    // ReadFile may deliver less than asked before the end, hence the loop. Reaching the end is no
    // failure: the result is true with *got below length, so callers have to look at *got.
    while (*got < length) {
        DWORD n = 0;
        if (!ReadFile(h, buffer + *got, length - *got, &n, nullptr)) return false;
        if (n == 0) break;
        *got += n;
    }
    return true;
}

// The length of a partial target that may be continued: not longer than
// the source and ending with the source's bytes at the same place (its
// last block is compared, so a partial copy of another file starts over).
uint64_t ContinuableLength(HANDLE source, HANDLE partial, uint64_t sourceSize, BYTE* buffer)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(partial, &size) || size.QuadPart <= 0) return 0;
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    if (length > sourceSize) return 0;
    // The two tails share the one block, half each. A partial of 10 MiB has its last 512 KiB
    // compared, while one of 1000 bytes is compared whole.
    const DWORD tail = static_cast<DWORD>(length < kBlockSize / 2 ? length : kBlockSize / 2);
    BYTE* mine = buffer;
    BYTE* theirs = buffer + kBlockSize / 2;
    DWORD a = 0, b = 0;
    // Both file pointers end up wherever the comparison left them, so the caller must seek again
    // before copying.
    if (!SeekTo(source, length - tail) || !SeekTo(partial, length - tail) || !ReadFull(source, mine, tail, &a) ||
        !ReadFull(partial, theirs, tail, &b) || a != tail || b != tail || std::memcmp(mine, theirs, tail) != 0)
        return 0;
    return length;
}

// Partial copies under their temporary names are no items of the folder.
void DropTemporaryItems(BYTE* list, int32_t capacity)
{
    CFileListWalk walk(list, capacity);
    // The list begins with a 32-bit item count, so the first record lies at offset 4. Kept records
    // are moved down over dropped ones: with records of 40, 30 and 50 bytes and the second
    // dropped, the third moves from offset 74 to 44 and the count becomes 2.
    int64_t write = 4;
    int32_t kept = 0;
    while (FILE_LIST_ITEM* item = walk.Next()) {
        if (!item->folder && IsTemporaryName(item->Name())) continue;
        // Taken before the move, because source and destination can overlap and the item's own
        // bytes may be overwritten.
        const int32_t size = item->RecordSize();
        if (reinterpret_cast<BYTE*>(item) != list + write) std::memmove(list + write, item, size);
        write += size;
        ++kept;
    }
    if (list) *reinterpret_cast<int32_t*>(list) = kept;
}

} // namespace

DWORD CSyncFileSysBasic::GetFileSysType() { return FILESYS_LOCAL; }
int CSyncFileSysBasic::IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) { return 1; }
int CSyncFileSysBasic::IsLocalStorage() { return 1; }
int CSyncFileSysBasic::HasVtiCnfFiles() { return 0; }
int CSyncFileSysBasic::CanOpenInPlace() { return 1; }
int CSyncFileSysBasic::WritesWholeFiles(int) { return kWritesWholeNew; }

int CSyncFileSysBasic::LoadSettings(CVykPropertyBag* settings)
{
    // Clears an earlier Abort, so the object can be used again. The settings are copied; a null
    // pointer empties them.
    __atomic_store_n(&m_cancel, FALSE, __ATOMIC_RELAXED);
    if (settings)
        m_settings = *settings;
    else
        m_settings.RemoveAll();
    return 1;
}

int CSyncFileSysBasic::Connect() { return 1; }

int CSyncFileSysBasic::Flush()
{
    // A null argument flushes the output streams of the C library in the whole process, not just
    // those of this object.
    std::fflush(nullptr);
    return 1;
}

int CSyncFileSysBasic::Disconnect() { return 1; }
// Meant for a copy in progress: CopyLocal, BlockCopy and VerifyFile each clear the flag when they
// start. Relaxed order is enough because no other data is handed over with the flag.
void CSyncFileSysBasic::Abort() { __atomic_store_n(&m_cancel, TRUE, __ATOMIC_RELAXED); }
int CSyncFileSysBasic::IsConnected() { return 1; }

DWORD CSyncFileSysBasic::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    if (!path || !*path) return ERROR_INVALID_NAME;
    std::u16string pattern(path);
    if (pattern.back() == u'\\' || pattern.back() == u'/') pattern += u'*';
    const DWORD result = ListLocalFolder(pattern.c_str(), list, capacity, 0, flags);
    if (result == 0) DropTemporaryItems(list, capacity);
    return result;
}

const WCHAR* CSyncFileSysBasic::FindNamePart(const WCHAR* path) { return GetFileNamePart(path); }
const WCHAR* CSyncFileSysBasic::FindLastSeparator(const WCHAR* path) { return FindLastPathSeparator(path); }

int CSyncFileSysBasic::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    return QueryFileInfo(path, modified, nullptr, nullptr, precision) != 0;
}

// A link is timed, and never given attributes, as a link: what it leads
// to may lie outside the side.
static bool IsLinkPath(const WCHAR* path)
{
    // A path whose attributes can't be read counts as no link; the call that follows then reports
    // the error itself.
    const DWORD attributes = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int CSyncFileSysBasic::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    const CBeneathPath at(m_writeRoot, path);
    // The method can return only 0 or 1, so the reason for a refused path travels in the last
    // error.
    if (at.Error()) return SetLastErrorCode(at.Error()), 0;
    if (IsLinkPath(at.Path())) return modified && SetSymbolicLinkTime(at.Path(), modified) == 0;
    return SetAllFileTimes(at.Path(), modified);
}

int CSyncFileSysBasic::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr) != 0;
}

// Returns the kind found in the file's header and the logical size stored there. For a file
// without such a header the result is 0 and *size is its real length. If the file can't be opened
// or read, or is empty, the result is also 0 but *size is left alone, so set it beforehand.
int CSyncFileSysBasic::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CHandle file(h);
    BYTE header[512] = {};
    DWORD read = 0;
    if (!ReadFile(h, header, sizeof(header), &read, nullptr) || read == 0) return 0;
    uint64_t logical = 0;
    const int kind = ParseStoredFileHeader(header, read, &logical, nullptr, nullptr);
    if (kind != 0) {
        *size = logical;
        return kind;
    }
    LARGE_INTEGER stored;
    *size = GetFileSizeEx(h, &stored) ? static_cast<ULONGLONG>(stored.QuadPart) : 0;
    return 0;
}

// Returns 0 on failure, 1 for a file and 2 for a folder; callers that need a plain yes or no
// compare with 0. Each output pointer may be null.
int CSyncFileSysBasic::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                     BYTE* precision)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    if (modified) *modified = data.ftLastWriteTime;
    // The size comes in two halves: a high part of 1 and a low part of 5 make 4294967301. The cast
    // must come before the shift, which would otherwise be done in 32 bits.
    if (size) *size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (attributes) *attributes = data.dwFileAttributes;
    if (precision) *precision = 3;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

int CSyncFileSysBasic::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return SetLastErrorCode(at.Error()), 0;
    if (IsLinkPath(at.Path())) return 0;
    return SetFileAttributesW(at.Path(), attributes) ? 1 : 0;
}

DWORD CSyncFileSysBasic::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (!buffer || length == 0) return static_cast<DWORD>(E_INVALIDARG);
    const DWORD n = GetFullPathNameW(u".", length, buffer, nullptr);
    // On success the length excludes the terminating null, so n is below length. A larger n is the
    // size needed, with no error code of its own, hence the fallback.
    if (n == 0 || n >= length) return LastErrorOr(ERROR_FILENAME_EXCED_RANGE);
    return 0;
}

DWORD CSyncFileSysBasic::MakeFolder(const WCHAR* path)
{
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return at.Error();
    return MakeDirectory(at.Path(), nullptr);
}

DWORD CSyncFileSysBasic::RemoveFolder(const WCHAR* path)
{
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return at.Error();
    if (RemoveDirectoryW(at.Path())) return 0;
    const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
    // Sets the code again for callers that read the last error instead of the result.
    SetLastErrorCode(error);
    return error;
}

DWORD CSyncFileSysBasic::MakeFolderTree(const WCHAR* path, int namesFile, int, int notify)
{
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return at.Error();
    return CreateDirectoryTree(at.Path(), namesFile, notify);
}

DWORD CSyncFileSysBasic::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    return LocalCopy(stored, local, info, resume, quiet);
}

DWORD CSyncFileSysBasic::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    return LocalCopy(local, stored, info, resume, quiet);
}

DWORD CSyncFileSysBasic::LocalCopy(const WCHAR* source, const WCHAR* written, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    // Must live until the copy is done, because target points to the path it provides.
    const CBeneathPath at(m_writeRoot, written);
    if (at.Error()) return at.Error();
    const WCHAR* target = at.Path();
    // The choice rests on the size the caller gave in info, not on the file itself. Without info
    // the block copy is taken.
    if (info && info->size < kSmallFileLimit) return CopyLocal(source, target, info, resume, quiet);
    DWORD result = BlockCopy(source, target, info, resume, quiet);
    if (result == 0 && info && info->verify) {
        result = VerifyFile(source, target, info, resume, quiet);
        // A verification that isn't available does not turn a finished copy into a failure.
        if (result == static_cast<DWORD>(E_NOTIMPL)) result = 0;
    }
    return result;
}

DWORD CSyncFileSysBasic::SmallCopyProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER,
                                           LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE, LPVOID data)
{
    auto* self = static_cast<CSyncFileSysBasic*>(data);
    if (reason == CALLBACK_CHUNK_FINISHED) {
        const uint64_t done = static_cast<uint64_t>(transferred.QuadPart);
        // The callback gets running totals while Progress also wants the bytes added since the
        // last record. Totals of 100 and 250 give 100 and 150. This works only because CopyLocal
        // resets m_reportedBytes first.
        self->Progress(0, done, static_cast<uint64_t>(total.QuadPart), done - self->m_reportedBytes);
        self->m_reportedBytes = done;
    }
    return self->Cancelled() ? PROGRESS_STOP : PROGRESS_CONTINUE;
}

// Copies a small file in one of two ways: directly to the target as a whole, or through a
// temporary file when continuing or when the target itself has a temporary name. On return *resume
// is 0 after success and 1 after failure, and the next call takes it as its input.
DWORD CSyncFileSysBasic::CopyLocal(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    m_reportedBytes = 0;
    TakeProgressValues(info);
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);
    __atomic_store_n(&m_cancel, FALSE, __ATOMIC_RELAXED);
    const bool continuing = resume && *resume;
    if (!continuing && !IsTemporaryName(target)) {
        // A small new file appears whole or not at all; nothing partial is
        // kept to continue (the caller's temporary names keep theirs).
        if (!CopyLocalFile(source, target, &CSyncFileSysBasic::SmallCopyProgress, this, &m_cancel, kCopyWholeTarget)) {
            const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
            if (resume) *resume = 1;
            return error == ERROR_CANCELLED ? TRANSFER_CANCELLED : error;
        }
        DWORD result = 0;
        // The data is already in place at this point, so a failure to copy the security gives a
        // warning instead of an error.
        if (info && info->copySecurity && CopyFileSecurity(source, target) != 0) result = TRANSFER_WARN_SECURITY;
        if (resume) *resume = 0;
        return result;
    }
    CTempTarget temp(target);
    const DWORD flags = continuing ? kCopyContinuePartial : 0;
    if (!CopyLocalFile(source, temp.Path(), &CSyncFileSysBasic::SmallCopyProgress, this, &m_cancel, flags)) {
        DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // One cancel result for both copy paths.
        if (error == ERROR_CANCELLED) error = TRANSFER_CANCELLED;
        WIN32_FILE_ATTRIBUTE_DATA partial;
        // Either half of the size being nonzero is enough. An empty partial file holds nothing to
        // continue and is not kept.
        if (GetFileAttributesExW(temp.Path(), GetFileExInfoStandard, &partial) &&
            (partial.nFileSizeLow | partial.nFileSizeHigh) != 0)
            temp.Keep();   // a partial copy for the next resume
        if (resume) *resume = 1;
        return error;
    }
    // The security is copied after this step because it goes to the final name.
    if (const DWORD error = temp.Commit()) {
        if (resume) *resume = 1;
        return error;
    }
    DWORD result = 0;
    if (info && info->copySecurity && CopyFileSecurity(source, target) != 0) result = TRANSFER_WARN_SECURITY;
    if (resume) *resume = 0;
    return result;
}

// Fills a temporary file block by block, continuing an earlier one if it matches, then sets its
// times and mode and commits it under the target's name. Failures before the temporary file is
// opened leave *resume as it was; later ones set it to 1.
DWORD CSyncFileSysBasic::BlockCopy(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    const bool continuing = resume && *resume;
    __atomic_store_n(&m_cancel, FALSE, __ATOMIC_RELAXED);
    m_reportedBytes = 0;
    TakeProgressValues(info);
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);

    CBlock buffer(static_cast<BYTE*>(std::malloc(kBlockSize)));
    if (!buffer) return static_cast<DWORD>(E_OUTOFMEMORY);
    CHandle in(OpenSource(source, true));
    if (!in.Valid()) return LastErrorOr(ERROR_GEN_FAILURE);
    LARGE_INTEGER sourceSize;
    FILETIME created, accessed, written;
    if (!GetFileSizeAndTimes(in.Get(), &sourceSize, &created, &accessed, &written))
        return LastErrorOr(ERROR_GEN_FAILURE);
    const DWORD sourceAttributes = GetFileAttributesW(source);
    const uint64_t size = static_cast<uint64_t>(sourceSize.QuadPart);

    // Declared before the output handle so that on an early return the handle is closed before
    // temp is destroyed.
    CTempTarget temp(target);
    // Read access is needed because ContinuableLength reads the partial data back. OPEN_ALWAYS
    // keeps those bytes for a continued copy, while CREATE_ALWAYS starts empty.
    CHandle out(CreateFileW(temp.Path(), GENERIC_READ | GENERIC_WRITE, 0, PendingFileSecurity(), continuing ? OPEN_ALWAYS : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        if (resume) *resume = 1;
        return error;
    }
    uint64_t position = continuing ? ContinuableLength(in.Get(), out.Get(), size, buffer.get()) : 0;
    DWORD result = 0;
    // Cut only what is there to cut: on some file systems (ext4) a file cut
    // to nothing is flushed to disk when closed.
    LARGE_INTEGER existing{};
    // SetEndOfFile cuts at the file pointer, so the seek has to come first. A partial file of 8
    // MiB that doesn't match gives position 0 and is cut to nothing; a matching one already ends
    // at position and isn't cut.
    if (!GetFileSizeEx(out.Get(), &existing) || !SeekTo(out.Get(), position) ||
        (static_cast<uint64_t>(existing.QuadPart) != position && !SetEndOfFile(out.Get())) ||
        !SeekTo(in.Get(), position))
        result = LastErrorOr(ERROR_GEN_FAILURE);

    const uint64_t step = ProgressStep(size);
    const uint64_t startedAt = position;
    // Bytes from the earlier run are reported as one first amount, so that the amounts still add
    // up to the file size.
    if (result == 0 && !quiet && position != 0) Progress(0, position, size, position);
    uint64_t running = 0;
    bool kernelCopy = true;
    while (result == 0 && position < size) {
        if (Cancelled()) {
            result = TRANSFER_CANCELLED;
            break;
        }
        const uint64_t left = size - position;
        uint64_t got = 0;
        if (kernelCopy) {
            // Nothing here needs to see the bytes: the kernel moves them.
            if (!CopyFileData(in.Get(), out.Get(), left < kKernelChunk ? left : kKernelChunk, &got)) {
                if (GetLastError() == ERROR_NOT_SUPPORTED) {
                    kernelCopy = false;
                    // Goes round again at the same position, now with the buffer, and stays with
                    // it for the rest of the file.
                    continue;
                }
                result = LastErrorOr(ERROR_WRITE_FAULT);
                break;
            }
        } else {
            DWORD read = 0;
            if (!ReadFull(in.Get(), buffer.get(), left < kBlockSize ? static_cast<DWORD>(left) : kBlockSize, &read)) {
                result = LastErrorOr(ERROR_READ_FAULT);
                break;
            }
            DWORD put = 0;
            if (read && (!WriteFile(out.Get(), buffer.get(), read, &put, nullptr) || put != read)) {
                result = LastErrorOr(ERROR_WRITE_FAULT);
                break;
            }
            got = read;
        }
        if (got == 0) {
            // The source shrank while being copied: the copy would be short.
            result = ERROR_HANDLE_EOF;
            break;
        }
        position += got;
        // Collects the bytes since the last record, so that blocks without a record of their own
        // are still counted in the next one.
        running += got;
        if (!quiet && (position == size || position > startedAt + step)) {
            Progress(0, position, size, running);
            running = 0;
        }
    }
    // Catches an Abort that arrives during the last block, before the target is replaced.
    if (result == 0 && Cancelled()) result = TRANSFER_CANCELLED;

    if (result != 0) {
        in.Close();
        out.Close();
        // Position also counts bytes taken over from an earlier run, so a resumed copy that fails
        // at once doesn't lose them.
        if (position > 0) temp.Keep();
        if (resume) *resume = 1;
        return result;
    }
    // Times first, on the still open handle; all three, else the last write.
    if (!SetFileTime(out.Get(), &created, &accessed, &written)) SetFileTime(out.Get(), nullptr, nullptr, &written);
    CopyFileMode(in.Get(), out.Get());
    in.Close();
    out.Close();
    // Both handles are closed by now; the output was opened without sharing, which could block the
    // rename.
    if (const DWORD error = temp.Commit()) {
        if (resume) *resume = 1;
        return error;
    }
    if (info && info->copySecurity && CopyFileSecurity(source, target) != 0) result = TRANSFER_WARN_SECURITY;
    // Set last, because a read-only target could refuse the steps before.
    if (sourceAttributes != INVALID_FILE_ATTRIBUTES && (sourceAttributes & kBackupAttributes))
        SetFileAttributesW(target, sourceAttributes);
    if (!quiet && size != 0) Progress(0, size, size, 0);
    if (resume) *resume = 0;
    return result;
}

// Compares both files block by block. The result is 0 when they are equal and TRANSFER_WARN_VERIFY
// when size or content differs; other values report a cancel or an error.
DWORD CSyncFileSysBasic::VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int*, int quiet)
{
    __atomic_store_n(&m_cancel, FALSE, __ATOMIC_RELAXED);
    TakeProgressValues(info);
    // Must follow TakeProgressValues, which would overwrite it with the stage from info.
    m_progressStage = -1;   // every record of a verification
    CBlock buffer(static_cast<BYTE*>(std::malloc(2 * static_cast<size_t>(kBlockSize))));
    if (!buffer) return static_cast<DWORD>(E_OUTOFMEMORY);
    CHandle source(OpenSource(local, false));
    if (!source.Valid()) return LastErrorOr(ERROR_GEN_FAILURE);
    HANDLE h = CreateFileW(stored, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_GEN_FAILURE);
    CHandle target(h);
    LARGE_INTEGER sourceSize, targetSize;
    if (!GetFileSizeEx(source.Get(), &sourceSize) || !GetFileSizeEx(target.Get(), &targetSize))
        return LastErrorOr(ERROR_GEN_FAILURE);
    const uint64_t size = static_cast<uint64_t>(sourceSize.QuadPart);
    if (!quiet) Progress(0, 0, size, 0);
    if (sourceSize.QuadPart != targetSize.QuadPart) return TRANSFER_WARN_VERIFY;

    BYTE* mine = buffer.get();
    BYTE* theirs = buffer.get() + kBlockSize;
    const uint64_t step = ProgressStep(size);
    uint64_t position = 0, running = 0;
    while (position < size) {
        if (Cancelled()) return TRANSFER_CANCELLED;
        DWORD a = 0, b = 0;
        // ReadFull fills each block up to the end of its file, so different counts mean different
        // lengths and not merely a short read.
        if (!ReadFull(source.Get(), mine, kBlockSize, &a) || !ReadFull(target.Get(), theirs, kBlockSize, &b))
            return LastErrorOr(ERROR_READ_FAULT);
        if (a != b || std::memcmp(mine, theirs, a) != 0) return TRANSFER_WARN_VERIFY;
        // Without this exit the loop would never end, since position could no longer reach size.
        if (a == 0) break;   // both shrank alike while compared
        position += a;
        running += a;
        if (!quiet && (position == size || position > step)) {
            Progress(0, position, size, running);
            running = 0;
        }
    }
    if (!quiet) Progress(0, size, size, 0);
    return 0;
}

void CSyncFileSysBasic::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    *work = (flags & 1) ? 2 * size : size;
}

void CSyncFileSysBasic::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    *work = (flags & 1) ? 2 * size : size;
}

// The data goes to a temporary file first, so existing content stays under the name until Commit.
// A length of 0 skips the write and gives an empty file.
DWORD CSyncFileSysBasic::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    if (!quiet) NotifyProgress(0, 0, length, 0, m_progressStage, 0, m_progressFlag);
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return at.Error();
    CTempTarget temp(at.Path());
    CHandle out(CreateFileW(temp.Path(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return LastErrorOr(ERROR_GEN_FAILURE);
    DWORD written = 0;
    if (length && !WriteFile(out.Get(), data, length, &written, nullptr)) return LastErrorOr(ERROR_WRITE_FAULT);
    if (written != length) return ERROR_WRITE_FAULT;
    if (!quiet) NotifyProgress(0, length, length, written, m_progressStage, 0, m_progressFlag);
    out.Close();
    return temp.Commit();
}

// Reads at most maximum bytes from the start of the file. For an empty file, or a maximum of 0, it
// returns 0 without touching out, so the caller has to pass it in a known state.
DWORD CSyncFileSysBasic::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    CHandle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!in.Valid()) return LastErrorOr(ERROR_GEN_FAILURE);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(in.Get(), &size)) return LastErrorOr(ERROR_GEN_FAILURE);
    if (size.QuadPart == 0) return 0;
    // The whole 64-bit size: a file of 4 GiB or more is not misread as small.
    const DWORD asked = static_cast<uint64_t>(size.QuadPart) < maximum ? static_cast<DWORD>(size.QuadPart) : maximum;
    if (!quiet) Progress(0, 0, static_cast<uint64_t>(size.QuadPart), 0);
    if (asked == 0) return 0;
    CBlock block(static_cast<BYTE*>(std::malloc(asked)));
    if (!block) return static_cast<DWORD>(E_OUTOFMEMORY);
    DWORD read = 0;
    if (!ReadFull(in.Get(), block.get(), asked, &read)) return LastErrorOr(ERROR_READ_FAULT);
    if (read == 0) return 0;
    // The release keeps the block from being freed here as well, since out holds it from now on.
    out->Attach(block.release(), read);
    out->ownsData = true;   // handed over
    if (!quiet) Progress(0, asked, asked, read);
    return 0;
}

DWORD CSyncFileSysBasic::RemoveFile(const WCHAR* path, int, int)
{
    const CBeneathPath at(m_writeRoot, path);
    if (at.Error()) return at.Error();
    return DeleteFileW(at.Path()) ? 0 : LastErrorOr(ERROR_GEN_FAILURE);
}

DWORD CSyncFileSysBasic::RenameFile(const WCHAR* fromPath, const WCHAR* toPath)
{
    // Both ends of the rename are checked before anything is moved; if both are refused, the error
    // of the old path is returned.
    const CBeneathPath from(m_writeRoot, fromPath), to(m_writeRoot, toPath);
    if (from.Error() || to.Error()) return from.Error() ? from.Error() : to.Error();
    const WCHAR* oldPath = from.Path();
    const WCHAR* newPath = to.Path();
    // MOVEFILE_COPY_ALLOWED lets a file move to another volume, where it is copied and then
    // deleted.
    if (MoveFileExW(oldPath, newPath, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
    // Taken when the replacing move was refused because the new name exists. The result of the
    // delete needs no check, as the second move fails if the name is still taken.
    if (error == ERROR_ALREADY_EXISTS) {
        DeleteFileW(newPath);
        if (MoveFileExW(oldPath, newPath, MOVEFILE_COPY_ALLOWED)) return 0;
        error = LastErrorOr(ERROR_GEN_FAILURE);
    }
    SetLastErrorCode(error);
    return error;
}
