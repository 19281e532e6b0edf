#include "foundation/Buffers.h"

#include <cstdlib>
#include <cstring>

CAutoFreeMem::CAutoFreeMem(uint64_t elementSize) : m_elementSize(elementSize ? elementSize : 1) {}

CAutoFreeMem::CAutoFreeMem(uint64_t elementSize, uint64_t count) : m_elementSize(elementSize ? elementSize : 1)
{
    Reset(count);
}

CAutoFreeMem::~CAutoFreeMem() { std::free(m_block); }

void* CAutoFreeMem::GetBuffer(uint64_t n)
{
    if (m_count >= n) return m_block;
    if (n > SIZE_MAX / m_elementSize) {
        std::free(m_block);
        m_block = nullptr;
        m_count = 0;
        return nullptr;
    }
    void* grown = std::realloc(m_block, n * m_elementSize);
    if (!grown) {
        std::free(m_block);
        m_block = nullptr;
        m_count = 0;
        return nullptr;
    }
    std::memset(static_cast<char*>(grown) + m_count * m_elementSize, 0, (n - m_count) * m_elementSize);
    m_block = grown;
    m_count = n;
    return m_block;
}

void* CAutoFreeMem::Reset(uint64_t n)
{
    if (m_count == n) return m_block;
    std::free(m_block);
    m_block = nullptr;
    m_count = 0;
    if (n == 0) return nullptr;
    if (n > SIZE_MAX / m_elementSize) return nullptr;
    m_block = std::calloc(n, m_elementSize);
    if (m_block) m_count = n;
    return m_block;
}
