// The transfer object of one slice of a file that several workers of a
// task transfer at once: every operation goes through the task's
// shared-file manager on the object's current slice.
#pragma once

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TransferData.h"

class CTransferFileSlicely : public ITransferData {
public:
    // The manager is not owned; it outlives the object.
    explicit CTransferFileSlicely(CSharedReadWriteFileMngr* manager) : m_manager(manager) {}
    ~CTransferFileSlicely() override;

    // Opens or joins the shared file and takes a free slice; *resumed tells
    // whether earlier state is continued. False when no slice was had.
    bool Open(const SHARED_RW_OPEN* record, int* resumed);

    // Verify mode compares with the file (statuses as CTransferFile's).
    int Write(const void* data, DWORD length, DWORD* written) override;
    int Read(void* buffer, DWORD length, DWORD* read) override;
    int AdvancePosition(const void* data, DWORD length) override;
    void FinishHash() override;
    // Inside the current slice only; -1 for an offset outside it.
    int64_t Seek(int64_t offset, int method) override;
    uint64_t GetPosition() override;
    uint64_t GetFileSize() override;
    void SetExpectedSize(int64_t size, int fixed) override;
    int64_t GetExpectedSize(int* fixed) override;
    uint64_t GetTotalSize() override;
    int GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done) override;
    int NextSlice(int flag) override;
    // 1 the file is complete, 2 it is not, 0 without a slice.
    int Close() override;

    virtual void MarkRangeDone(uint64_t start, uint64_t end);
    virtual int IsFileComplete();
    virtual int IsLastSlice();
    // Kinds 1 MD5, 2 CRC-32, 4 SHA-256 over [start, end) of the file.
    virtual int GetSliceHash(int kind, uint64_t start, uint64_t end, void* digest);
    virtual uint64_t GetSliceLength(int index);   // 0 for an unknown index
    // Bytes moved so far in the slice of that index (0 for an unknown one).
    uint64_t GetSliceMoved(int index);
    int GetSliceIndex();
    void TrimFileEnd();

private:
    SHARED_RW_HANDLE* m_slice = nullptr;
    int32_t m_mode = 0;
    CSharedReadWriteFileMngr* m_manager;
};

// The ASCII-mode twin: the same slices (the manager converts line ends
// when its open record asks for it).
class CTransferFileSlicelyAscii final : public CTransferFileSlicely {
public:
    explicit CTransferFileSlicelyAscii(CSharedReadWriteFileMngr* manager) : CTransferFileSlicely(manager) {}
};
