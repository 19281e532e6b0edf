// The transfer object over memory: folder listings and the small files an
// FTP side reads or writes whole. Bytes written are appended; bytes read
// come from the start (or the acknowledged position after a restart).
#pragma once

#include <cstdint>

#include "filesys/TransferData.h"
#include "foundation/Buffers.h"

namespace nsFTP {

class CTransferMem final : public ITransferData {
public:
    CTransferMem();
    ~CTransferMem() override;

    // Takes the caller's bytes without copying (an upload source); they
    // must outlive the object.
    void Attach(const void* data, uint32_t length);
    CBuf& Bytes() { return m_bytes; }

    // Open-ended: any amount is taken; otherwise 2 once the expected size
    // is reached.
    int Write(const void* data, DWORD length, DWORD* written) override;
    int Read(void* buffer, DWORD length, DWORD* read) override;
    int AdvancePosition(const void* data, DWORD length) override;
    void FinishHash() override {}
    int64_t Seek(int64_t offset, int method) override;
    uint64_t GetPosition() override { return m_position; }
    uint64_t GetFileSize() override { return m_bytes.Size(); }
    void SetExpectedSize(int64_t size, int openEnded) override;
    int64_t GetExpectedSize(int* openEnded) override;
    uint64_t GetTotalSize() override { return m_totalSize; }
    int GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done) override;
    int NextSlice(int) override { return 0; }
    int Close() override;
    void SetTotalSize(uint64_t size) { m_totalSize = size; }

private:
    CBuf m_bytes{0, true};
    uint64_t m_expectedSize = UINT64_MAX;
    uint64_t m_totalSize = 0;
    uint64_t m_counted = 0;
    uint64_t m_position = 0;
    uint64_t m_bufferPosition = 0;
    int32_t m_openEnded = 1;
};

}   // namespace nsFTP
