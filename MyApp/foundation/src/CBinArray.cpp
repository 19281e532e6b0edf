#include "foundation/BinArray.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t BinaryDigits(uint32_t v)
{
    uint32_t n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

} // namespace

int BinarySearchRecords(uint32_t* position, const void* key, const void* records, uint32_t count,
                        uint32_t recordSize, RecordCompare compare)
{
    if (count == 0 || !key || !records || !compare) {
        if (position) *position = 0;
        return -1;
    }
    const auto* base = static_cast<const uint8_t*>(records);
    const uint32_t probes = BinaryDigits(count) + 1;
    uint32_t lo = 0, hi = count, mid = 0;
    int r = -1;
    for (uint32_t i = 0; i < probes; ++i) {
        mid = lo + (hi - lo) / 2;
        r = compare(key, base + static_cast<size_t>(mid) * recordSize);
        if (r == 0) break;
        if (r < 0) hi = mid;
        else lo = mid;
    }
    if (position) *position = mid;
    return r;
}

int SortRecords(void* records, uint32_t count, uint32_t recordSize, RecordCompare compare)
{
    if (count == 0 || !records || !compare) return 0;
    void* temp = std::malloc(recordSize);
    if (!temp) return 0;
    auto* base = static_cast<uint8_t*>(records);
    for (uint32_t i = 0; i + 1 < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j) {
            uint8_t* a = base + static_cast<size_t>(i) * recordSize;
            uint8_t* b = base + static_cast<size_t>(j) * recordSize;
            if (compare(a, b) > 0) {
                std::memcpy(temp, a, recordSize);
                std::memcpy(a, b, recordSize);
                std::memcpy(b, temp, recordSize);
            }
        }
    std::free(temp);
    return 1;
}

CBinArray::~CBinArray() { RemoveAll(); }

int CBinArray::Init(RecordCompare compare, uint16_t recordSize)
{
    if (!compare || recordSize == 0) return 0;
    m_compare = compare;
    m_recordSize = recordSize;
    return 1;
}

int CBinArray::Search(const void* key, RecordCompare compare, uint32_t* position) const
{
    return BinarySearchRecords(position, key, m_records, m_count, m_recordSize, compare);
}

int CBinArray::Insert(const void* record, bool byIndex, int direction, int* index)
{
    if (!m_compare || !record) return 0;
    if (m_count == 0) {
        if (m_capacity == 0) {
            auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(kGrowBy) * m_recordSize));
            if (!block) return 0;
            m_records = block;
            m_capacity = kGrowBy;
        }
        std::memcpy(m_records, record, m_recordSize);
        m_count = 1;
        if (index) *index = 0;
        return 1;
    }
    uint32_t mid = 0;
    int r;
    if (!byIndex) {
        r = Search(record, m_compare, &mid);
        if (r == 0) {
            std::memcpy(m_records + static_cast<size_t>(mid) * m_recordSize, record, m_recordSize);
            if (index) *index = static_cast<int>(mid);
            return 2;
        }
    } else {
        const int wanted = index ? *index : 0;
        r = direction;
        if (direction >= 0) {
            mid = wanted < 0 ? 0 : static_cast<uint32_t>(wanted);
            if (mid >= m_count) mid = m_count - 1;
            if (direction == 0) {
                std::memcpy(m_records + static_cast<size_t>(mid) * m_recordSize, record, m_recordSize);
                if (index) *index = static_cast<int>(mid);
                return 2;
            }
        } else {
            mid = wanted < 0 ? 0 : static_cast<uint32_t>(wanted);
            if (mid > m_count) mid = m_count;
        }
    }
    if (m_count + 1 > m_capacity) {
        const uint64_t bytes = static_cast<uint64_t>(m_capacity + kGrowBy) * m_recordSize;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_records, bytes));
        if (!grown) return 0;
        m_records = grown;
        m_capacity += kGrowBy;
    }
    const uint32_t at = r > 0 ? mid + 1 : mid;
    std::memmove(m_records + static_cast<size_t>(at + 1) * m_recordSize, m_records + static_cast<size_t>(at) * m_recordSize,
                 static_cast<size_t>(m_count - at) * m_recordSize);
    std::memcpy(m_records + static_cast<size_t>(at) * m_recordSize, record, m_recordSize);
    ++m_count;
    if (index) *index = static_cast<int>(at);
    return 1;
}

int CBinArray::Remove(void* record, bool byIndex, uint32_t position, bool wantNeighbour)
{
    if (!m_compare) return 0;
    if (m_count == 0) return 2;
    uint32_t at = position;
    if (byIndex) {
        if (position >= m_count) return 0;
    } else {
        if (!record || Search(record, m_compare, &at) != 0) return 2;
    }
    if (record && wantNeighbour) {
        if (m_count == 1) std::memset(record, 0, m_recordSize);
        else if (at + 1 < m_count) std::memcpy(record, m_records + static_cast<size_t>(at + 1) * m_recordSize, m_recordSize);
        else std::memcpy(record, m_records + static_cast<size_t>(at - 1) * m_recordSize, m_recordSize);
    }
    RemoveAt(at);
    return 1;
}

int CBinArray::RemoveMatch(const void* key, RecordCompare compare)
{
    const int at = FindIndex(key, compare);
    if (at < 0) return 0;
    RemoveAt(static_cast<uint32_t>(at));
    return 1;
}

int CBinArray::RemoveAt(uint32_t position)
{
    if (position >= m_count) return 2;
    if (m_count == 1) {
        RemoveAll();
        return 1;
    }
    std::memmove(m_records + static_cast<size_t>(position) * m_recordSize,
                 m_records + static_cast<size_t>(position + 1) * m_recordSize,
                 static_cast<size_t>(m_count - position - 1) * m_recordSize);
    --m_count;
    if (m_capacity > kGrowBy && m_count < m_capacity - kGrowBy) {
        auto* shrunk = static_cast<uint8_t*>(std::realloc(m_records, static_cast<size_t>(m_capacity - kGrowBy) * m_recordSize));
        if (shrunk) {
            m_records = shrunk;
            m_capacity -= kGrowBy;
        }
    }
    return 1;
}

void CBinArray::RemoveAll()
{
    std::free(m_records);
    m_records = nullptr;
    m_count = m_capacity = 0;
}

bool CBinArray::Lookup(void* record, int* found, int* comparison, uint32_t* position) const
{
    if (!m_compare) {
        if (found) *found = 0;
        if (comparison) *comparison = -1;
        if (position) *position = 0;
        return false;
    }
    uint32_t at = 0;
    const int r = Search(record, m_compare, &at);
    if (found) *found = 1;
    if (comparison) *comparison = r;
    if (position) *position = at;
    if (r != 0) return false;
    std::memcpy(record, m_records + static_cast<size_t>(at) * m_recordSize, m_recordSize);
    return true;
}

void* CBinArray::FindPtr(const void* key, RecordCompare compare) const
{
    const int at = FindIndex(key, compare);
    return at < 0 ? nullptr : m_records + static_cast<size_t>(at) * m_recordSize;
}

int CBinArray::FindIndex(const void* key, RecordCompare compare) const
{
    uint32_t at = 0;
    if (!compare || Search(key, compare, &at) != 0) return -1;
    return static_cast<int>(at);
}
