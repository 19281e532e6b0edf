/*
 * Lets a block of memory take the place of a file in a transfer, as source or as target. A source
 * is attached and then read in pairs of Read and AdvancePosition; a target gets its expected size
 * first and grows with each Write. Two positions are kept, the confirmed one and the buffer's own,
 * and Read brings them together when they differ.
 */
#include "ftp/TransferMem.h"

#include "platform/errors.h"

namespace nsFTP {

CTransferMem::CTransferMem() = default;

CTransferMem::~CTransferMem() = default;

void CTransferMem::Attach(const void* data, uint32_t length)
{
    m_bytes.Attach(const_cast<void*>(data), length);
    // The memory stays the caller's and must live as long as it is read here.
    m_bytes.ownsData = false;
    m_totalSize = length;
    m_counted = m_position = m_bufferPosition = 0;
}

// Returns 0 on failure, 1 for more to come and 2 once the expected size is reached. With 100
// expected and 90 present, 20 bytes are cut to 10 and answered with 2.
int CTransferMem::Write(const void* data, DWORD length, DWORD* written)
{
    DWORD take = length;
    int status = 1;
    if (!m_openEnded) {
        const uint64_t have = m_bytes.Size();
        const uint64_t missing = m_expectedSize > have ? m_expectedSize - have : 0;
        if (have + length >= m_expectedSize) {
            take = static_cast<DWORD>(missing < length ? missing : length);
            status = 2;
        }
    }
    if (take && m_bytes.Append(data, take) != take) {
        if (written) *written = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    m_counted += take, m_position += take, m_bufferPosition += take;
    if (written) *written = take;
    return status;
}

int CTransferMem::Read(void* buffer, DWORD length, DWORD* read)
{
    // Reading twice without AdvancePosition in between goes back and delivers the same bytes
    // again.
    if (m_position != m_bufferPosition) {
        m_bytes.Seek(0, static_cast<int64_t>(m_position), false);
        m_bufferPosition = m_bytes.Cursor();
    }
    const uint32_t n = m_bytes.ReadAvailable(buffer, length);
    m_counted += n, m_bufferPosition += n;
    if (read) *read = n;
    return n == 0 ? 2 : 1;
}

int CTransferMem::AdvancePosition(const void*, DWORD length)
{
    m_position += length;
    return m_position < m_bytes.Size() ? 1 : 2;
}

int64_t CTransferMem::Seek(int64_t offset, int method)
{
    const uint32_t at = m_bytes.Seek(method, offset, true);
    m_position = m_bufferPosition = at;
    return at;
}

void CTransferMem::SetExpectedSize(int64_t size, int openEnded)
{
    m_expectedSize = m_totalSize = static_cast<uint64_t>(size);
    m_openEnded = openEnded;
}

int64_t CTransferMem::GetExpectedSize(int* openEnded)
{
    if (openEnded) *openEnded = m_openEnded;
    return static_cast<int64_t>(m_expectedSize);
}

int CTransferMem::GetProgress(uint64_t* start, uint64_t* position, uint64_t* end, uint64_t* done)
{
    if (start) *start = 0;
    if (position) *position = m_position;
    if (end) *end = m_expectedSize;
    if (done) *done = m_counted;
    return 1;
}

int CTransferMem::Close()
{
    // Only the counters are reset; the bytes remain available after closing.
    m_counted = m_position = m_bufferPosition = 0;
    return 1;
}

}   // namespace nsFTP
