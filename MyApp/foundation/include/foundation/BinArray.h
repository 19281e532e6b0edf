// Sorted array of fixed-size records with a caller-supplied comparator, and
// the record search and sort it is built on.
#pragma once

#include <cstdint>

// Compares a key record with a stored record: negative, zero or positive.
using RecordCompare = int (*)(const void* key, const void* stored);

// Bisection over count records: returns the last comparison (0 = found at
// *position; < 0 the key belongs before *position; > 0 after it). count 0,
// a null key or null records give position 0 and -1.
int BinarySearchRecords(uint32_t* position, const void* key, const void* records, uint32_t count,
                        uint32_t recordSize, RecordCompare compare);
// Ascending exchange sort for short lists; 0 when there is nothing to sort
// or no memory for the temporary record.
int SortRecords(void* records, uint32_t count, uint32_t recordSize, RecordCompare compare);

class CBinArray {
public:
    CBinArray() = default;
    virtual ~CBinArray();
    CBinArray(const CBinArray&) = delete;
    CBinArray& operator=(const CBinArray&) = delete;

    int Init(RecordCompare compare, uint16_t recordSize);
    // 1 inserted, 2 an equal record overwritten, 0 failure. By index, *index
    // is the position and direction says before (< 0), after (> 0) or
    // overwrite (0); *index receives where the record now lies.
    int Insert(const void* record, bool byIndex, int direction, int* index);
    // 1 removed; 2 empty or not found; 0 no comparator or bad position. With
    // wantNeighbour the record taking the removed one's place is copied into
    // *record first (zeros when none is left).
    int Remove(void* record, bool byIndex, uint32_t position, bool wantNeighbour);
    int RemoveMatch(const void* key, RecordCompare compare);
    int RemoveAt(uint32_t position);
    void RemoveAll();
    bool Lookup(void* record, int* found, int* comparison, uint32_t* position) const;
    void* FindPtr(const void* key, RecordCompare compare) const;
    int FindIndex(const void* key, RecordCompare compare) const;

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    uint16_t RecordSize() const { return m_recordSize; }
    void* At(uint32_t position) const { return position < m_count ? m_records + position * m_recordSize : nullptr; }

private:
    static constexpr uint32_t kGrowBy = 16;
    int Search(const void* key, RecordCompare compare, uint32_t* position) const;

    uint8_t* m_records = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    uint16_t m_recordSize = 0;
    RecordCompare m_compare = nullptr;
};
