/*
 * Moves one local file's bytes for a transfer through a single handle and hashes them as they
 * pass. Open picks the access and resets counters and hash; Write stores incoming data or, in
 * verify mode, compares it with the file; Read hands data out, and AdvancePosition then confirms
 * it. m_position is the confirmed offset, m_handlePosition the place where the handle stands. The
 * hash runs in file order from offset 0, so Seek has to rebuild it. GetHash gives out the running
 * result only once FinishHash has closed it, and otherwise rereads the file.
 */
#include "filesys/TransferData.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Crc32.h"
#include "foundation/FileRangeDigests.h"
#include "foundation/FileUtils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/sync.h"

namespace {
constexpr DWORD kCompareBuffer = 0x8000;
constexpr DWORD kRehashBuffer = 8192;
} // namespace

LONG ITransferData::AddRef() { return InterlockedIncrement(&m_refCount); }

LONG ITransferData::Release()
{
    // The count is kept in a local because m_refCount is gone once the object deletes itself.
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
}

CTransferFile::~CTransferFile()
{
    // The qualified name skips virtual dispatch: by now a derived class's part is already
    // destroyed.
    CTransferFile::Close();
    std::free(m_path);
    std::free(m_compare);
}

void CTransferFile::ResetHash()
{
    Md5Init(&m_md5);
    // CRC-32 starts from all ones and is inverted at the end; m_runningCrc stays uninverted so
    // that FeedHash can go on with it.
    m_runningCrc = 0xFFFFFFFFu;
    m_hashFinished = 0;
}

void CTransferFile::FeedHash(const void* data, DWORD length)
{
    if (length == 0) return;
    if (m_hashKind == TRANSFER_HASH_MD5) Md5Update(&m_md5, data, length);
    if (m_hashKind == TRANSFER_HASH_CRC32) Crc32Update(data, length, &m_runningCrc);
}

bool CTransferFile::Open(const WCHAR* path, int mode, int hashKind)
{
    CTransferFile::Close();   // the handle only: an ASCII object keeps its copy
    m_hashKind = hashKind;
    m_verify = mode == TRANSFER_OPEN_VERIFY;
    // The compare buffer is allocated on the first verify open and kept for later ones until the
    // destructor.
    if (m_verify && !m_compare) {
        m_compare = static_cast<BYTE*>(std::malloc(kCompareBuffer));
        if (!m_compare) return false;
    }
    // A caller may pass m_path itself to reopen the same file; copying a string onto itself is
    // skipped.
    if (path != m_path) AssignStringDupW(&m_path, path);
    m_done = m_position = m_handlePosition = 0;
    ResetHash();

    DWORD access = 0, creation = 0;
    bool retry = true;
    switch (mode) {
    case TRANSFER_OPEN_READ:
    case TRANSFER_OPEN_VERIFY: access = GENERIC_READ, creation = OPEN_EXISTING; break;
    case TRANSFER_OPEN_WRITE: access = GENERIC_WRITE, creation = CREATE_ALWAYS, retry = false; break;
    case TRANSFER_OPEN_CONTINUE: access = GENERIC_READ | GENERIC_WRITE, creation = OPEN_ALWAYS; break;
    default: return false;
    }
    m_handle = CreateFileW(path, access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The second try also shares writing, which lets it open a file that another handle already
    // has open for writing. TRANSFER_OPEN_WRITE gets no second try, so it does not truncate a file
    // somebody else is writing.
    if (m_handle == INVALID_HANDLE_VALUE && retry)
        m_handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) return false;
    if (mode != TRANSFER_OPEN_WRITE) {
        m_end = GetFileSize();
        // When continuing, the size on disk is only the part that has arrived, so the expected
        // size is left as it was.
        if (mode != TRANSFER_OPEN_CONTINUE) m_expectedSize = static_cast<int64_t>(m_end);
    }
    return true;
}

// Checks data against the file from the handle's current place, in pieces of at most 32768 bytes:
// 70000 bytes go as 32768, 32768 and 4464. The hash takes the local file's bytes, not the incoming
// ones, and takes them before the comparison, so a differing piece is hashed too. ENDED means that
// the file ran out while what it held still matched.
int CTransferFile::Compare(const BYTE* data, DWORD length)
{
    DWORD offset = 0;
    while (offset < length) {
        const DWORD piece = length - offset < kCompareBuffer ? length - offset : kCompareBuffer;
        DWORD got = 0;
        if (!ReadFile(m_handle, m_compare, piece, &got, nullptr)) return TRANSFER_COMPARE_FAILED;
        FeedHash(m_compare, got);
        if (got == 0) {
            FinishHash();
            return TRANSFER_COMPARE_ENDED;
        }
        // A short read is the local file ending: what it holds must match.
        if (std::memcmp(m_compare, data + offset, got) != 0) return TRANSFER_COMPARE_DIFFERS;
        if (got < piece) {
            FinishHash();
            return TRANSFER_COMPARE_ENDED;
        }
        offset += piece;
    }
    return TRANSFER_COMPARE_EQUAL;
}

// The result has two meanings: a TRANSFER_COMPARE_ value in verify mode, otherwise 1 or 0. A
// partial write returns 1, so a caller must look at *written to see how much was taken.
int CTransferFile::Write(const void* data, DWORD length, DWORD* written)
{
    if (m_verify) {
        const int status = Compare(static_cast<const BYTE*>(data), length);
        if (status == TRANSFER_COMPARE_FAILED) return status;
        // The counters move by the full length even when the file differs or has ended; only a
        // failed read leaves them alone.
        m_done += length;
        m_position += length;
        m_handlePosition += length;
        if (written) *written = length;
        return status;
    }
    DWORD count = 0;
    if (!WriteFile(m_handle, data, length, &count, nullptr)) count = 0;
    FeedHash(data, count);
    m_done += count;
    m_position += count;
    m_handlePosition += count;
    if (written) *written = count;
    return count != 0;
}

int CTransferFile::Read(void* buffer, DWORD length, DWORD* read)
{
    // Read moves the handle but not m_position. After 4096 bytes from offset 0 the handle stands
    // at 4096; if AdvancePosition(4096) follows, the two agree and no seek is needed, otherwise
    // the next Read goes back to 0.
    if (m_position != m_handlePosition) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(m_position);
        if (!SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN)) {
            if (read) *read = 0;
            return 0;
        }
        m_handlePosition = m_position;
    }
    DWORD count = 0;
    if (!ReadFile(m_handle, buffer, length, &count, nullptr)) count = 0;
    FeedHash(buffer, count);
    // Asking for bytes and getting none closes the hash; a request for zero bytes must not.
    if (count == 0 && length != 0) FinishHash();
    m_done += count;
    m_handlePosition += count;
    if (read) *read = count;
    return count != 0;
}

int CTransferFile::AdvancePosition(const void*, DWORD length)
{
    m_position += length;
    // 1 means more is to come, 2 that the confirmed position has reached m_end.
    return m_position < m_end ? 1 : 2;
}

void CTransferFile::FinishHash()
{
    // Finishing twice would run Md5Final on a used context, so repeated calls do nothing until
    // ResetHash.
    if (m_hashFinished) return;
    if (m_hashKind == TRANSFER_HASH_MD5) Md5Final(&m_md5, m_md5Digest);
    if (m_hashKind == TRANSFER_HASH_CRC32) m_crc32 = ~m_runningCrc;
    m_hashFinished = 1;
}

// Moves the handle and, if a hash is kept, rebuilds it over the bytes before the new place. With a
// target of 20000 it rereads 8192, 8192 and 3616 bytes. Returns the absolute offset, or -1.
int64_t CTransferFile::Seek(int64_t offset, int method)
{
    if (m_handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    // The real move comes first because it turns an offset relative to the current place or the
    // end into the absolute target that the rehash needs.
    if (!SetFilePointerEx(m_handle, to, &now, static_cast<DWORD>(method))) return -1;
    const uint64_t target = static_cast<uint64_t>(now.QuadPart);
    if (m_hashKind != TRANSFER_HASH_NONE) {
        BYTE* buffer = static_cast<BYTE*>(std::malloc(kRehashBuffer));
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (buffer && SetFilePointerEx(m_handle, zero, nullptr, FILE_BEGIN)) {
            ResetHash();
            uint64_t at = 0;
            while (at < target) {
                const DWORD want = target - at < kRehashBuffer ? static_cast<DWORD>(target - at) : kRehashBuffer;
                DWORD got = 0;
                if (!ReadFile(m_handle, buffer, want, &got, nullptr) || got == 0) break;
                FeedHash(buffer, got);
                at += got;
            }
            // The rehash has moved the handle, so it is put back on the target.
            SetFilePointerEx(m_handle, now, nullptr, FILE_BEGIN);
        }
        std::free(buffer);
    }
    m_done = m_position = m_handlePosition = target;
    return static_cast<int64_t>(target);
}

uint64_t CTransferFile::GetPosition() { return m_position; }

uint64_t CTransferFile::GetFileSize()
{
    LARGE_INTEGER size;
    // 0 stands for a closed handle and a failed query as well as for an empty file.
    if (m_handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_handle, &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

void CTransferFile::SetExpectedSize(int64_t size, int fixed)
{
    m_expectedSize = size;
    m_sizeFixed = fixed;
}

int64_t CTransferFile::GetExpectedSize(int* fixed)
{
    if (fixed) *fixed = m_sizeFixed;
    return m_expectedSize;
}

uint64_t CTransferFile::GetTotalSize() { return m_end; }

int CTransferFile::GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done)
{
    if (start) *start = 0;
    if (position) *position = m_position;
    // The end reported here is the expected size, not m_end, so it can lie beyond what is on disk.
    if (end) *end = static_cast<uint64_t>(m_expectedSize);
    if (done) *done = m_done;
    return 1;
}

int CTransferFile::NextSlice(int) { return 0; }

int CTransferFile::Close()
{
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    // Resetting the handle makes a second Close harmless. m_path stays, which lets GetHash reopen
    // the file by name.
    m_handle = INVALID_HANDLE_VALUE;
    return 1;
}

void CTransferFile::SetTotalSize(uint64_t size) { m_end = size; }

// A kind of -1 means the kind given to Open; a null start means 0 and a null end means m_end. The
// digest buffer must hold 16 bytes for MD5 or 4 for CRC-32.
int CTransferFile::GetHash(int kind, void* digest, const uint64_t* start, const uint64_t* end)
{
    if (kind == -1) kind = m_hashKind;
    if (kind != TRANSFER_HASH_MD5 && kind != TRANSFER_HASH_CRC32) return 0;
    const uint64_t from = start ? *start : 0;
    const uint64_t to = end ? *end : m_end;
    // The running digest covers the file from 0 on, so it answers only for its own kind and the
    // whole range, and only once finished.
    if (m_hashFinished && kind == m_hashKind && from == 0 && to == m_end) {
        if (kind == TRANSFER_HASH_MD5)
            std::memcpy(digest, m_md5Digest, 16);
        else
            std::memcpy(digest, &m_crc32, 4);
        return 1;
    }
    const LONGLONG a = static_cast<LONGLONG>(from), b = static_cast<LONGLONG>(to);
    if (m_handle != INVALID_HANDLE_VALUE) {
        return kind == TRANSFER_HASH_MD5 ? Md5FileRange(m_handle, a, b, static_cast<uint8_t*>(digest))
                                         : Crc32FileRange(m_handle, a, b, static_cast<uint32_t*>(digest));
    }
    return kind == TRANSFER_HASH_MD5 ? Md5FileRangeByName(m_path, a, b, static_cast<uint8_t*>(digest))
                                     : Crc32FileRangeByName(m_path, a, b, static_cast<uint32_t*>(digest));
}
