#include "foundation/Buffers.h"

#include <cstdlib>
#include <cstring>

CBuf::CBuf(uint32_t initialCapacity, bool owns) : ownsData(owns)
{
    if (initialCapacity) {
        m_data = static_cast<uint8_t*>(std::malloc(initialCapacity));
        if (m_data) m_capacity = initialCapacity;
    }
}

CBuf::~CBuf()
{
    if (ownsData) std::free(m_data);
}

uint32_t CBuf::Fail(uint32_t result)
{
    if (throwOnFailure) throw -1;
    return result;
}

bool CBuf::Reallocate(uint32_t newCapacity)
{
    uint8_t* grown;
    if (ownsData) {
        grown = static_cast<uint8_t*>(std::realloc(m_data, newCapacity));
    } else {
        // An attached block is not ours to grow: continue in a copy.
        grown = static_cast<uint8_t*>(std::malloc(newCapacity));
        if (grown && m_data) std::memcpy(grown, m_data, m_size);
    }
    if (!grown) return false;
    m_data = grown;
    m_capacity = newCapacity;
    ownsData = true;
    return true;
}

uint32_t CBuf::Append(const void* bytes, uint32_t n)
{
    if (!bytes || n == 0) return 0;
    const uint64_t end = static_cast<uint64_t>(m_cursor) + n;
    if (end > UINT32_MAX) return Fail(0);
    if (end > m_capacity) {
        const uint64_t wanted = (static_cast<uint64_t>(m_capacity) + n + 255) / 256 * 256;
        if (wanted > UINT32_MAX || !Reallocate(static_cast<uint32_t>(wanted))) return Fail(0);
    }
    std::memmove(m_data + m_cursor, bytes, n);
    m_cursor += n;
    if (m_cursor > m_size) m_size = m_cursor;
    return n;
}

uint32_t CBuf::Read(void* destination, uint32_t n)
{
    if (n == 0) return 0;
    if (m_size - m_cursor < n || !destination) return Fail(0);
    std::memcpy(destination, m_data + m_cursor, n);
    m_cursor += n;
    return n;
}

uint32_t CBuf::ReadAvailable(void* destination, uint32_t n)
{
    const uint32_t take = n < m_size - m_cursor ? n : m_size - m_cursor;
    if (take == 0 || !destination) return 0;
    std::memcpy(destination, m_data + m_cursor, take);
    m_cursor += take;
    return take;
}

uint32_t CBuf::Seek(int origin, int64_t offset, bool grow)
{
    int64_t base = origin == 1 ? m_cursor : origin == 2 ? m_size : 0;
    int64_t pos = base + offset;
    if (pos < 0) pos = 0;
    if (pos > UINT32_MAX) {
        if (grow) return Fail(m_cursor);
        pos = m_capacity;
    }
    if (pos > m_capacity) {
        if (grow) {
            if (!Reallocate(static_cast<uint32_t>(pos))) return Fail(m_cursor);
        } else {
            pos = m_capacity;
        }
    }
    const uint32_t p = static_cast<uint32_t>(pos);
    // Bytes that become valid by seeking were never written: make them zero
    // rather than whatever the allocation held.
    if (p > m_size) {
        std::memset(m_data + m_size, 0, p - m_size);
        m_size = p;
    }
    m_cursor = p;
    return p;
}

int CBuf::DiscardFront(uint32_t n)
{
    if (n >= m_size) {
        m_size = 0;
        m_cursor = 0;
        return 1;
    }
    std::memmove(m_data, m_data + n, m_size - n);
    m_size -= n;
    m_cursor = m_cursor > n ? m_cursor - n : 0;
    return 1;
}

void CBuf::Attach(void* data, uint32_t n)
{
    if (!data || n == 0) {
        Free();
        return;
    }
    if (ownsData) std::free(m_data);
    m_data = static_cast<uint8_t*>(data);
    m_size = m_capacity = n;
    m_cursor = 0;
    ownsData = false;
}

void CBuf::Free()
{
    if (ownsData) std::free(m_data);
    m_data = nullptr;
    m_cursor = m_size = m_capacity = 0;
    ownsData = true;
}
