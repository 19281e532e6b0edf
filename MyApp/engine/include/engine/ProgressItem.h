// The per-file progress list of the windows that show a running task file
// by file: one row per file being transferred, with the parts of it that
// are done. A file moved in slices by several workers at once has several
// done ranges, so a row keeps a sorted list of disjoint ranges rather than
// one number. Rows are fed from OnItemProgress events (engine/SyncNotify.h)
// and read when a view draws its progress bars; the list holds no window,
// so it is the same object in a view and in a test.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CFileTreeItem;

// The flags of a report: the low 4 bits are its progress kind.
constexpr WORD PROGRESS_KIND_MASK = 0x0F;
constexpr WORD PROGRESS_KIND_ANY = 0xFFFF;   // FindRow: any kind
constexpr WORD PROGRESS_FILE_DONE = 0x10;
// Ranges are in hundredths of a per cent.
constexpr WORD PROGRESS_WHOLE = 10000;
constexpr int kMaxProgressRanges = 100;

struct FILE_ITEM_PROGRESS {
    CFileTreeItem* item;
    WORD kind;        // the low 4 bits: the kind of the report that made or last reset the row
    WORD rangeCount;  // 0 ... 100
    // Sorted by start, disjoint and not adjacent.
    WORD ranges[kMaxProgressRanges][2];
};

class CProgressItem {
public:
    CProgressItem() = default;
    virtual ~CProgressItem() = default;
    CProgressItem(const CProgressItem&) = delete;
    CProgressItem& operator=(const CProgressItem&) = delete;

    // The first row of item whose kind has the low 4 bits of kind
    // (PROGRESS_KIND_ANY: any), or -1.
    int FindRow(const CFileTreeItem* item, WORD kind) const;
    // Records one report: flags are the kind and PROGRESS_FILE_DONE; start
    // and end the transferred range.
    void UpdateProgress(CFileTreeItem* item, WORD flags, WORD start, WORD end);
    // False for an index out of range.
    bool IsRowComplete(int index) const;
    // A row counts as complete when its ranges cover more than 9999 of
    // 10000; no row at all is complete.
    static bool IsRangeComplete(const FILE_ITEM_PROGRESS* row);

    int GetRowCount() const { return m_rows.GetCount(); }
    // The row at index; a zeroed row for any index out of range.
    const FILE_ITEM_PROGRESS& GetRow(int index) const { return m_rows.GetAt(index); }

private:
    static void MergeRange(FILE_ITEM_PROGRESS* row, WORD start, WORD end);

    CArrayT<FILE_ITEM_PROGRESS> m_rows;
};
