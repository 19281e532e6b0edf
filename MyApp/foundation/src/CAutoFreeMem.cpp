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

WCHAR* CAutoFreeMem::SetAsciiEscapedPath(const WCHAR* path)
{
    if (!path) return nullptr;
    uint64_t n = 0;
    while (path[n]) ++n;
    // The block counts elements of its own size; reserve bytes for 6 wide
    // characters per input character and the terminator.
    uint64_t bytes = (n * 6 + 1) * sizeof(WCHAR);
    if (!GetBuffer((bytes + m_elementSize - 1) / m_elementSize)) return nullptr;
    WCHAR* out = static_cast<WCHAR*>(m_block);
    static const char hex[] = "0123456789abcdef";
    for (uint64_t i = 0; i < n; ++i) {
        WCHAR c = path[i];
        if (c == '\\') {
            *out++ = '/';
        } else if (c < 128) {
            *out++ = c;
        } else {
            *out++ = '\\';
            *out++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) *out++ = WCHAR(hex[(c >> shift) & 15]);
        }
    }
    *out = 0;
    return static_cast<WCHAR*>(m_block);
}
