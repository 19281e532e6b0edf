/*
 * Gives the transfer interface over one slice of a file that several transfers may share through
 * m_manager. The object holds one slice handle at a time: Open gets it, NextSlice trades it for
 * another and Close gives it back. Positions, sizes and hashes are not kept here but asked from
 * the manager. Open sets m_slice only when there is a manager, so the other methods test m_slice
 * alone and return a neutral value without one.
 */
#include "filesys/TransferSlices.h"

#include <cstring>

#include "platform/errors.h"

CTransferFileSlicely::~CTransferFileSlicely() { CTransferFileSlicely::Close(); }

bool CTransferFileSlicely::Open(const SHARED_RW_OPEN* record, int* resumed)
{
    Close();
    // Starts at 1 so that a new file is the default; *resumed becomes 1 only when a slice was
    // opened and fresh came back as 0.
    int fresh = 1;
    m_slice = m_manager && record ? m_manager->OpenFile(record, &fresh) : nullptr;
    if (resumed) *resumed = m_slice && !fresh;
    if (!m_slice) return false;
    m_mode = static_cast<int32_t>(record->mode & SHARED_RW_MODE_MASK);
    return true;
}

// In verify mode the result is a comparison status and *written is the full length, even for a
// difference, unless the comparison itself failed. Otherwise the manager reports both.
int CTransferFileSlicely::Write(const void* data, DWORD length, DWORD* written)
{
    if (written) *written = 0;
    if (!m_slice) {
        SetLastError(ERROR_OPEN_FAILED);
        return 0;
    }
    if (m_mode == SHARED_RW_VERIFY) {
        const int status = m_manager->Compare(m_slice, data, length);
        if (status != TRANSFER_COMPARE_FAILED && written) *written = length;
        return status;
    }
    return m_manager->Write(m_slice, data, length, written);
}

int CTransferFileSlicely::Read(void* buffer, DWORD length, DWORD* read)
{
    if (read) *read = 0;
    return m_slice ? m_manager->Read(m_slice, buffer, length, read) : 0;
}

int CTransferFileSlicely::AdvancePosition(const void* data, DWORD length)
{
    return m_slice ? m_manager->AdvancePosition(m_slice, data, length) : 0;
}

void CTransferFileSlicely::FinishHash()
{
    if (m_slice) m_manager->FinishHash(m_slice);
}

// Works out an absolute target and accepts it only inside the current slice, both ends included.
// With a slice from 400 to 900 and the position at 500, method 1 with -100 gives 400 and succeeds,
// while -101 gives 399 and returns -1. The result is the position read back from the manager.
int64_t CTransferFileSlicely::Seek(int64_t offset, int method)
{
    if (!m_slice) return -1;
    ULONGLONG start = 0, position = 0, end = 0, done = 0;
    m_manager->GetSliceRange(m_slice, &start, &position, &end, &done);
    int64_t target;
    switch (method) {
    // A negative absolute offset counts as 0, which still fails the range test if the slice starts
    // later.
    case 0: target = offset < 0 ? 0 : offset; break;
    case 1: target = static_cast<int64_t>(position) + offset; break;
    case 2: target = static_cast<int64_t>(GetFileSize()) + offset; break;
    default: return -1;
    }
    if (target < static_cast<int64_t>(start) || target > static_cast<int64_t>(end)) return -1;
    if (!m_manager->Seek(m_slice, static_cast<ULONGLONG>(target))) return -1;
    return static_cast<int64_t>(GetPosition());
}

uint64_t CTransferFileSlicely::GetPosition()
{
    ULONGLONG position = 0;
    if (m_slice) m_manager->GetSliceRange(m_slice, nullptr, &position, nullptr, nullptr);
    return position;
}

uint64_t CTransferFileSlicely::GetFileSize()
{
    ULONGLONG size = 0;
    if (m_slice) m_manager->GetFileSize(m_slice, &size);
    return size;
}

void CTransferFileSlicely::SetExpectedSize(int64_t size, int fixed)
{
    // A size is passed on only if it is fixed, not negative and the mode has bit 2 set; otherwise
    // the call does nothing.
    if (m_slice && (m_mode & 2) && fixed && size >= 0) m_manager->SetFileSize(m_slice, static_cast<ULONGLONG>(size));
}

int64_t CTransferFileSlicely::GetExpectedSize(int* fixed)
{
    // The size counts as fixed in just those modes in which SetExpectedSize can set it.
    if (fixed) *fixed = (m_mode & 2) ? 1 : 0;
    return static_cast<int64_t>(GetFileSize());
}

uint64_t CTransferFileSlicely::GetTotalSize() { return GetFileSize(); }

int CTransferFileSlicely::GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done)
{
    // The locals start at 0, so without a slice the caller gets zeros and still a result of 1.
    ULONGLONG a = 0, b = 0, c = 0, d = 0;
    if (m_slice) m_manager->GetSliceRange(m_slice, &a, &b, &c, &d);
    if (start) *start = a;
    if (position) *position = b;
    if (end) *end = c;
    if (done) *done = d;
    return 1;
}

// Moves on to another slice. Returns 0 and keeps the current slice if the manager offers none.
int CTransferFileSlicely::NextSlice(int flag)
{
    if (!m_slice) return 0;
    SHARED_RW_HANDLE* next = m_manager->NextSlice(m_slice, flag);
    if (!next) return 0;
    // The old handle is closed only now because the manager needed it to find the next one.
    m_manager->CloseFile(m_slice);
    m_slice = next;
    return 1;
}

int CTransferFileSlicely::Close()
{
    const int result = m_slice ? m_manager->CloseFile(m_slice) : 0;
    // Clearing the handle keeps a later Close or the destructor from closing it twice.
    m_slice = nullptr;
    m_mode = 0;
    return result;
}

int CTransferFileSlicely::IsFileComplete() { return m_slice ? m_manager->IsFileComplete(m_slice) : 0; }
int CTransferFileSlicely::IsLastSlice() { return m_slice ? m_manager->IsLastSlice(m_slice) : 0; }

int CTransferFileSlicely::GetSliceHash(int kind, uint64_t start, uint64_t end, void* digest)
{
    // The manager takes the digest before the range, the other way round from this method.
    return m_slice ? m_manager->GetRangeHash(m_slice, kind, static_cast<BYTE*>(digest), start, end) : 0;
}

uint64_t CTransferFileSlicely::GetSliceLength(int index)
{
    ULONGLONG length = 0;
    // 0 also stands for no slice or a failed query, so it does not prove that the slice is empty.
    if (!m_slice || !m_manager->GetSliceLength(m_slice, index, &length)) return 0;
    return length;
}

uint64_t CTransferFileSlicely::GetSliceMoved(int index)
{
    ULONGLONG moved = 0;
    if (!m_slice || !m_manager->GetSliceMoved(m_slice, index, &moved)) return 0;
    return moved;
}

void CTransferFileSlicely::MarkRangeDone(uint64_t start, uint64_t end)
{
    if (m_slice) m_manager->MarkRangeDone(m_slice, start, end);
}

void CTransferFileSlicely::TrimFileEnd()
{
    if (m_slice) m_manager->TrimFileEnd(m_slice);
}

// Without a slice the index is -1, while the neighbouring queries return 0.
int CTransferFileSlicely::GetSliceIndex() { return m_slice ? m_manager->GetSliceIndex(m_slice) : -1; }
