// The array templates: CArrayT (plain, insertion by index, linear search),
// CPntrArray (sorted pointers, binary search) and CVarArray (sorted records,
// each owning a variable-length block in one shared pool). None of them
// owns what pointer elements point to. Elements are copied bytewise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/heap.h"

namespace tvx_arrays {

inline int BinaryDigits(uint32_t v)
{
    int n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

// The bisection of the sorted arrays: probes = binary digits of (count + 1);
// lo moves to mid (not mid + 1) on a positive result. compare(i) compares
// the key with element i. Returns the last result, *position the probe.
template <class Compare>
int Bisect(int count, Compare compare, int* position)
{
    const int probes = BinaryDigits(static_cast<uint32_t>(count) + 1);
    int lo = 0, hi = count, mid = 0, r = -1;
    for (int i = 0; i < probes; ++i) {
        mid = lo + (hi - lo) / 2;
        r = compare(mid);
        if (r == 0) break;
        if (r < 0) hi = mid;
        else lo = mid;
    }
    if (position) *position = mid;
    return r;
}

// Blocks on a private heap come zero-filled; on the ordinary heap they are
// not cleared.
inline void* Allocate(HANDLE heap, size_t bytes)
{
    return heap ? HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes) : std::malloc(bytes);
}
inline void* Reallocate(HANDLE heap, void* block, size_t bytes)
{
    if (!block) return Allocate(heap, bytes);
    return heap ? HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, bytes) : std::realloc(block, bytes);
}
inline void Release(HANDLE heap, void* block)
{
    if (!block) return;
    if (heap) HeapFree(heap, 0, block);
    else std::free(block);
}

// heap -1 asks for a private heap owned by the array; null is the
// ordinary heap; anything else is a caller's heap.
inline HANDLE SetupHeap(HANDLE requested, bool& owns)
{
    owns = false;
    if (requested == INVALID_HANDLE_VALUE) {
        HANDLE h = HeapCreate(0, 0, 0);
        owns = h != nullptr;
        return h;
    }
    return requested;
}

} // namespace tvx_arrays

template <class T>
class CArrayT {
    static_assert(std::is_trivially_copyable_v<T>, "CArrayT copies elements bytewise");

public:
    using Compare = int (*)(const T* a, const T* b);   // 0 for equal

    CArrayT() { std::memset(static_cast<void*>(&m_empty), 0, sizeof(T)); }
    virtual ~CArrayT() { std::free(m_elements); }
    CArrayT(const CArrayT&) = delete;
    CArrayT& operator=(const CArrayT&) = delete;

    void SetComparator(Compare compare) { m_compare = compare; }
    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    T* GetData() const { return m_elements; }

    // The empty (zero) element for positions outside the array.
    const T& GetAt(int position) const
    {
        return position < 0 || position >= m_count ? m_empty : m_elements[position];
    }

    int InsertAt(const T& element, int position)
    {
        if (m_count >= m_capacity) {
            const int grown = m_capacity + m_growBy;
            T* block = static_cast<T*>(std::realloc(m_elements, static_cast<size_t>(grown) * sizeof(T)));
            if (!block) return -1;
            std::memset(static_cast<void*>(block + m_capacity), 0, static_cast<size_t>(m_growBy) * sizeof(T));
            m_elements = block;
            m_capacity = grown;
        }
        if (position < 0 || position >= m_count) {
            position = m_count;
        } else {
            std::memmove(static_cast<void*>(m_elements + position + 1), m_elements + position,
                         static_cast<size_t>(m_count - position) * sizeof(T));
        }
        std::memcpy(static_cast<void*>(m_elements + position), &element, sizeof(T));
        ++m_count;
        return position;
    }

    int Add(const T& element) { return InsertAt(element, -1); }

    int RemoveAt(int position)
    {
        if (position < 0 || position >= m_count) return 0;
        if (m_count == 1) {
            RemoveAll();
            return 1;
        }
        std::memmove(static_cast<void*>(m_elements + position), m_elements + position + 1,
                     static_cast<size_t>(m_count - position - 1) * sizeof(T));
        --m_count;
        return 1;
    }

    void RemoveAll()
    {
        std::free(m_elements);
        m_elements = nullptr;
        m_count = m_capacity = 0;
    }

    int Find(const T& element) const
    {
        for (int i = 0; i < m_count; ++i)
            if (Equal(&element, m_elements + i)) return i;
        return -1;
    }

private:
    bool Equal(const T* a, const T* b) const
    {
        if (m_compare) return m_compare(a, b) == 0;
        if constexpr (requires(const T& x) { x == x; }) return *a == *b;
        else return std::memcmp(a, b, sizeof(T)) == 0;
    }

    T m_empty;
    int m_count = 0;
    T* m_elements = nullptr;
    int m_capacity = 0;
    int m_growBy = 1;
    Compare m_compare = nullptr;
};

template <class T>
class CPntrArray {
public:
    // Compares a key with a stored item: negative, zero or positive.
    using Compare = int (*)(const void* key, const T* stored);

    explicit CPntrArray(int growStep = 1) : m_growStep(growStep <= 0 ? 1 : growStep) {}
    virtual ~CPntrArray()
    {
        RemoveAll();
        if (m_ownsHeap) HeapDestroy(m_heap);
    }
    CPntrArray(const CPntrArray&) = delete;
    CPntrArray& operator=(const CPntrArray&) = delete;

    void SetComparator(Compare compare) { m_compare = compare; }
    // As CVarArray::Setup: -1 a private heap of the array's own, null the
    // ordinary heap. Only on an empty array (0 otherwise).
    int SetHeap(HANDLE heap)
    {
        if (m_count) return 0;
        RemoveAll();
        if (m_ownsHeap) HeapDestroy(m_heap);
        m_heap = tvx_arrays::SetupHeap(heap, m_ownsHeap);
        return 1;
    }

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    HANDLE GetHeap() const { return m_heap; }   // null: the ordinary heap
    T* GetAt(int position) const
    {
        return position < 0 || position >= m_capacity ? nullptr : m_items[position];
    }

    // Bisection; see BinarySearchRecords. *position gets the probe.
    int Search(const void* key, int* position) const
    {
        if (m_count == 0 || !key || !m_items) {
            if (position) *position = 0;
            return -1;
        }
        return tvx_arrays::Bisect(m_count, [&](int i) { return CompareWith(key, m_items[i]); }, position);
    }

    // An equal item is replaced.
    int InsertSorted(T* item)
    {
        int position = 0;
        const int r = Search(item, &position);
        if (m_count == 0) return InsertAt(item, 0, -1);
        return InsertAt(item, position, r);
    }

    int Append(T* item) { return InsertAt(item, m_count - 1, 1); }

    // Room for at least capacity pointers at once, so that adding many
    // items does not grow the block one step at a time. 0 without memory.
    int Reserve(int capacity)
    {
        if (capacity <= m_capacity) return 1;
        auto** block = static_cast<T**>(tvx_arrays::Reallocate(m_heap, m_items, static_cast<size_t>(capacity) * sizeof(T*)));
        if (!block) return 0;
        m_items = block;
        m_capacity = capacity;
        return 1;
    }

    int InsertAt(T* item, int position, int direction)
    {
        if (direction == 0 && position >= 0 && position < m_count) {
            m_items[position] = item;
            return position;
        }
        int at;
        if (position < 0) at = 0;
        else if (position >= m_count) at = m_count;
        else at = direction < 0 ? position : position + 1;
        if (direction == 0 && position < 0) at = 0;
        if (m_count >= m_capacity) {
            const int grown = m_capacity + m_growStep;
            auto** block = static_cast<T**>(tvx_arrays::Reallocate(m_heap, m_items, static_cast<size_t>(grown) * sizeof(T*)));
            if (!block) return -1;
            m_items = block;
            m_capacity = grown;
        }
        std::memmove(m_items + at + 1, m_items + at, static_cast<size_t>(m_count - at) * sizeof(T*));
        m_items[at] = item;
        ++m_count;
        return at;
    }

    int RemoveAt(int position)
    {
        if (position < 0 || position >= m_count) return 0;
        if (m_count == 1) {
            RemoveAll();
            return 1;
        }
        std::memmove(m_items + position, m_items + position + 1, static_cast<size_t>(m_count - position - 1) * sizeof(T*));
        --m_count;
        if (m_capacity - m_count > m_growStep) {
            const int wanted = (m_count + m_growStep - 1) / m_growStep * m_growStep;
            auto** block = static_cast<T**>(tvx_arrays::Reallocate(m_heap, m_items, static_cast<size_t>(wanted) * sizeof(T*)));
            if (block) {
                m_items = block;
                m_capacity = wanted;
            }
        }
        return 1;
    }

    void RemoveAll()
    {
        tvx_arrays::Release(m_heap, m_items);
        m_items = nullptr;
        m_count = m_capacity = 0;
    }

private:
    int CompareWith(const void* key, const T* stored) const
    {
        if (m_compare) return m_compare(key, stored);
        const T* k = static_cast<const T*>(key);
        if constexpr (requires(const T& x) { x < x; }) return *k < *stored ? -1 : (*stored < *k ? 1 : 0);
        else return k < stored ? -1 : (stored < k ? 1 : 0);
    }

    int m_count = 0;
    T** m_items = nullptr;
    int m_capacity = 0;
    int m_growStep;
    HANDLE m_heap = nullptr;
    bool m_ownsHeap = false;
    Compare m_compare = nullptr;
};

// The variable-length part every CVarArray record carries, conventionally
// as its last member named varData.
struct tagVAR_DATA {
    void* data;          // into the array's pool; null when the record has no block
    uint32_t dataSize;   // bytes as given by the caller
    uint32_t dataOffset; // position of the block in the pool
};

// T: a trivially copyable record with a member `tagVAR_DATA varData`, and,
// for sorted use, `static int Compare(const T* a, const T* b)`.
template <class T>
class CVarArray {
    static_assert(std::is_trivially_copyable_v<T>, "CVarArray copies records bytewise");

public:
    explicit CVarArray(int recordGrowStep = 8, int poolGrowStep = 512, HANDLE heap = nullptr,
                       bool duplicatesAllowed = false)
    {
        Setup(recordGrowStep, poolGrowStep, heap, duplicatesAllowed);
    }
    virtual ~CVarArray()
    {
        RemoveAll();
        if (m_ownsHeap) HeapDestroy(m_heap);
    }
    CVarArray(const CVarArray& other) : CVarArray(other.m_recordGrowStep, other.m_poolGrowStep, nullptr, other.m_duplicates)
    {
        CopyFrom(other);
    }
    // Records and pool are duplicated; the heap setting stays this array's.
    CVarArray& operator=(const CVarArray& other)
    {
        if (this != &other) {
            RemoveAll();
            m_recordGrowStep = other.m_recordGrowStep;
            m_poolGrowStep = other.m_poolGrowStep;
            m_duplicates = other.m_duplicates;
            CopyFrom(other);
        }
        return *this;
    }

    // Repeating the setup works only on an empty array (0 otherwise).
    int Setup(int recordGrowStep, int poolGrowStep, HANDLE heap, bool duplicatesAllowed)
    {
        if (m_count) return 0;
        RemoveAll();
        if (m_ownsHeap) HeapDestroy(m_heap);
        m_recordGrowStep = recordGrowStep < 1 ? 1 : recordGrowStep;
        m_poolGrowStep = poolGrowStep < 4 ? 4 : poolGrowStep;
        m_duplicates = duplicatesAllowed;
        m_heap = tvx_arrays::SetupHeap(heap, m_ownsHeap);
        return 1;
    }

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    int GetPoolUsed() const { return m_poolUsed; }
    int GetPoolCapacity() const { return m_poolCapacity; }
    const uint8_t* GetPool() const { return m_pool; }
    T* GetAt(int position) const { return position < 0 || position >= m_capacity ? nullptr : m_records + position; }

    int Search(const T* key, int* position) const
    {
        if (m_count == 0 || !key || !m_records) {
            if (position) *position = 0;
            return -1;
        }
        return tvx_arrays::Bisect(m_count, [&](int i) { return T::Compare(key, m_records + i); }, position);
    }

    // The first record equal to record by T::Compare, searched from the
    // first one (the array need not be sorted); -1 when none.
    int Find(const T& record) const
    {
        for (int i = 0; i < m_count; ++i)
            if (T::Compare(&record, m_records + i) == 0) return i;
        return -1;
    }

    // Sorted insertion: an equal record is replaced, or with duplicates
    // allowed the new one goes after the last equal one.
    int Add(const T& record)
    {
        if (m_count == 0) return InsertAt(record, 0, -1);
        int mid = 0;
        const int r = Search(&record, &mid);
        if (r != 0) return InsertAt(record, mid, r);
        if (!m_duplicates) return InsertAt(record, mid, 0);
        while (mid + 1 < m_count && T::Compare(&record, m_records + mid + 1) == 0) ++mid;
        return InsertAt(record, mid, 1);
    }

    int InsertAt(const T& record, int position, int direction)
    {
        // The caller's block may lie in our own pool, which can move.
        const void* data = record.varData.data;
        const uint32_t size = record.varData.data ? record.varData.dataSize : 0;
        void* copy = nullptr;
        if (data && size && m_pool && static_cast<const uint8_t*>(data) >= m_pool &&
            static_cast<const uint8_t*>(data) < m_pool + m_poolCapacity) {
            copy = std::malloc(size);
            if (!copy) return -1;
            std::memcpy(copy, data, size);
            data = copy;
        }
        const int result = InsertCopied(record, position, direction, data, size);
        std::free(copy);
        return result;
    }

    int SetItemData(int n, const void* data, uint32_t size)
    {
        if (n < 0 || n >= m_count) return 0;
        T& rec = m_records[n];
        const int64_t oldPadded = Round4(rec.varData.dataSize);
        const int64_t newPadded = Round4(size);
        const int64_t diff = newPadded - oldPadded;
        if (diff > 0 || !m_pool) {
            if (!m_pool || m_poolUsed + diff > m_poolCapacity) {
                const int64_t step = m_poolGrowStep;
                const int64_t roundedDiff = (diff + step - 1) / step * step;
                int64_t wanted = m_pool ? m_poolCapacity + roundedDiff : (roundedDiff > step ? roundedDiff : step);
                if (wanted > INT32_MAX) return 0;
                auto* pool = static_cast<uint8_t*>(tvx_arrays::Reallocate(m_heap, m_pool, static_cast<size_t>(wanted)));
                if (!pool) return 0;
                m_pool = pool;
                m_poolCapacity = static_cast<int>(wanted);
                RebasePointers();
            }
        }
        const int64_t oldEnd = static_cast<int64_t>(rec.varData.dataOffset) + oldPadded;
        if (diff != 0 && oldEnd < m_poolUsed) {
            std::memmove(m_pool + oldEnd + diff, m_pool + oldEnd, static_cast<size_t>(m_poolUsed - oldEnd));
            for (int i = 0; i < m_count; ++i) {
                if (i == n || m_records[i].varData.dataOffset < oldEnd) continue;
                m_records[i].varData.dataOffset = static_cast<uint32_t>(m_records[i].varData.dataOffset + diff);
                if (m_records[i].varData.data) m_records[i].varData.data = m_pool + m_records[i].varData.dataOffset;
            }
        }
        uint8_t* block = m_pool + rec.varData.dataOffset;
        if (size) {
            if (data) std::memcpy(block, data, size);
            else std::memset(block, 0, size);
        }
        if (newPadded > size) std::memset(block + size, 0, static_cast<size_t>(newPadded - size));
        rec.varData.dataSize = size;
        rec.varData.data = (size == 0 && !data) ? nullptr : block;
        m_poolUsed = static_cast<int>(m_poolUsed + diff);
        return 1;
    }

    int RemoveAt(int n)
    {
        if (n < 0 || n >= m_count) return 0;
        if (m_count == 1) {
            RemoveAll();
            return 1;
        }
        const T& rec = m_records[n];
        const uint32_t padded = Round4(rec.varData.dataSize);
        const uint32_t end = rec.varData.dataOffset + padded;
        if (padded && static_cast<int64_t>(end) < m_poolUsed) {
            std::memmove(m_pool + rec.varData.dataOffset, m_pool + end, static_cast<size_t>(m_poolUsed - end));
            m_poolUsed -= static_cast<int>(padded);
            for (int i = 0; i < m_count; ++i) {
                if (i == n || m_records[i].varData.dataOffset < end) continue;
                m_records[i].varData.dataOffset -= padded;
                if (m_records[i].varData.data) m_records[i].varData.data = m_pool + m_records[i].varData.dataOffset;
            }
        }
        std::memmove(static_cast<void*>(m_records + n), m_records + n + 1, static_cast<size_t>(m_count - n - 1) * sizeof(T));
        --m_count;
        return 1;
    }

    void RemoveAll()
    {
        tvx_arrays::Release(m_heap, m_records);
        tvx_arrays::Release(m_heap, m_pool);
        m_records = nullptr;
        m_pool = nullptr;
        m_count = m_capacity = m_poolUsed = m_poolCapacity = 0;
    }

private:
    static uint32_t Round4(uint32_t n) { return (n + 3u) & ~3u; }

    void RebasePointers()
    {
        for (int i = 0; i < m_count; ++i)
            if (m_records[i].varData.data) m_records[i].varData.data = m_pool + m_records[i].varData.dataOffset;
    }

    int InsertCopied(const T& record, int position, int direction, const void* data, uint32_t size)
    {
        if (direction == 0 && position >= 0 && position < m_count) {
            // Replace: keep the old block for SetItemData to resize in place.
            const tagVAR_DATA kept = m_records[position].varData;
            std::memcpy(static_cast<void*>(m_records + position), &record, sizeof(T));
            m_records[position].varData = kept;
            return SetItemData(position, data, size) ? position : -1;
        }
        if (m_count + 1 > m_capacity) {
            const int64_t grown = static_cast<int64_t>(m_capacity) + m_recordGrowStep;
            if (grown * static_cast<int64_t>(sizeof(T)) > INT32_MAX) return -1;
            auto* block = static_cast<T*>(tvx_arrays::Reallocate(m_heap, m_records, static_cast<size_t>(grown) * sizeof(T)));
            if (!block) return -1;
            m_records = block;
            m_capacity = static_cast<int>(grown);
        }
        int at;
        if (position < 0) at = 0;
        else if (position >= m_count) at = m_count;
        else at = direction < 0 ? position : position + 1;
        std::memmove(static_cast<void*>(m_records + at + 1), m_records + at, static_cast<size_t>(m_count - at) * sizeof(T));
        std::memcpy(static_cast<void*>(m_records + at), &record, sizeof(T));
        m_records[at].varData.data = nullptr;
        m_records[at].varData.dataSize = 0;
        m_records[at].varData.dataOffset = static_cast<uint32_t>(m_poolUsed);
        ++m_count;
        if (!SetItemData(at, data, size)) {
            std::memmove(static_cast<void*>(m_records + at), m_records + at + 1, static_cast<size_t>(m_count - at - 1) * sizeof(T));
            --m_count;
            return -1;
        }
        return at;
    }

    void CopyFrom(const CVarArray& other)
    {
        if (!other.m_count) return;
        m_records = static_cast<T*>(tvx_arrays::Allocate(m_heap, static_cast<size_t>(other.m_capacity) * sizeof(T)));
        m_pool = other.m_poolCapacity ? static_cast<uint8_t*>(tvx_arrays::Allocate(m_heap, static_cast<size_t>(other.m_poolCapacity)))
                                      : nullptr;
        if (!m_records || (other.m_poolCapacity && !m_pool)) {
            RemoveAll();
            return;
        }
        std::memcpy(static_cast<void*>(m_records), other.m_records, static_cast<size_t>(other.m_count) * sizeof(T));
        if (m_pool) std::memcpy(m_pool, other.m_pool, static_cast<size_t>(other.m_poolUsed));
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        m_poolUsed = other.m_poolUsed;
        m_poolCapacity = other.m_poolCapacity;
        RebasePointers();
    }

    int m_count = 0;
    T* m_records = nullptr;
    int m_poolUsed = 0;
    uint8_t* m_pool = nullptr;
    int m_capacity = 0;
    int m_poolCapacity = 0;
    HANDLE m_heap = nullptr;
    int m_recordGrowStep = 8;
    int m_poolGrowStep = 512;
    bool m_ownsHeap = false;
    bool m_duplicates = false;
};
