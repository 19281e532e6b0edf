#include "engine/ProgressItem.h"

#include <algorithm>
#include <cstring>

namespace {

void ResetRow(FILE_ITEM_PROGRESS* row, WORD kind, WORD start, WORD end)
{
    row->kind = kind;
    row->rangeCount = 1;
    row->ranges[0][0] = start;
    row->ranges[0][1] = end;
}

// Opens a place at position (the ranges above move up); false when the row
// is full.
bool InsertRange(FILE_ITEM_PROGRESS* row, int position, WORD start, WORD end)
{
    if (row->rangeCount >= kMaxProgressRanges) return false;
    std::memmove(row->ranges[position + 1], row->ranges[position],
                 static_cast<size_t>(row->rangeCount - position) * sizeof row->ranges[0]);
    row->ranges[position][0] = start;
    row->ranges[position][1] = end;
    ++row->rangeCount;
    return true;
}

// Joins the ranges after position that now overlap or touch it.
void AbsorbFollowing(FILE_ITEM_PROGRESS* row, int position)
{
    WORD* r = row->ranges[position];
    int next = position + 1;
    while (next < row->rangeCount && row->ranges[next][0] <= r[1] + 1) {
        r[1] = std::max(r[1], row->ranges[next][1]);
        ++next;
    }
    const int joined = next - position - 1;
    if (!joined) return;
    std::memmove(row->ranges[position + 1], row->ranges[next],
                 static_cast<size_t>(row->rangeCount - next) * sizeof row->ranges[0]);
    row->rangeCount = static_cast<WORD>(row->rangeCount - joined);
}

}   // namespace

int CProgressItem::FindRow(const CFileTreeItem* item, WORD kind) const
{
    const FILE_ITEM_PROGRESS* rows = m_rows.GetData();
    for (int i = 0; i < m_rows.GetCount(); ++i) {
        if (rows[i].item != item) continue;
        if (kind == PROGRESS_KIND_ANY || (rows[i].kind & PROGRESS_KIND_MASK) == (kind & PROGRESS_KIND_MASK)) return i;
    }
    return -1;
}

void CProgressItem::MergeRange(FILE_ITEM_PROGRESS* row, WORD start, WORD end)
{
    for (int i = 0; i < row->rangeCount; ++i) {
        WORD* r = row->ranges[i];
        if (r[1] < start) continue;
        if (start < r[0]) {
            if (end < r[0]) {
                InsertRange(row, i, start, end);
                return;
            }
            // The new range reaches into range i: it takes both, and
            // whatever the union now touches.
            r[0] = start;
            if (end > r[1]) {
                r[1] = end;
                AbsorbFollowing(row, i);
            }
            return;
        }
        if (end <= r[1]) return;   // already covered
        r[1] = end;
        AbsorbFollowing(row, i);
        return;
    }
    InsertRange(row, row->rangeCount, start, end);
}

void CProgressItem::UpdateProgress(CFileTreeItem* item, WORD flags, WORD start, WORD end)
{
    const WORD e = std::max(start, end);
    const WORD kind = static_cast<WORD>(flags & PROGRESS_KIND_MASK);
    const int index = FindRow(item, PROGRESS_KIND_ANY);
    if (index < 0) {
        if (flags & PROGRESS_FILE_DONE) return;
        FILE_ITEM_PROGRESS row;
        std::memset(&row, 0, sizeof row);
        row.item = item;
        ResetRow(&row, kind, start, e);
        m_rows.Add(row);
        return;
    }
    FILE_ITEM_PROGRESS* row = m_rows.GetData() + index;
    if (start == 0 && end == PROGRESS_WHOLE) {
        m_rows.RemoveAt(index);
        return;
    }
    if (flags & PROGRESS_FILE_DONE) {
        // A file in several slices whose slices are not all in yet stays.
        if (row->rangeCount > 1 && !IsRangeComplete(row)) return;
        m_rows.RemoveAt(index);
        return;
    }
    const bool sameKind = (row->kind & PROGRESS_KIND_MASK) == kind;
    if (start == 0 && end == 0) {
        if (!sameKind) ResetRow(row, kind, 0, 0);
        return;
    }
    if (!sameKind) {
        // A report of another kind starts the row again.
        ResetRow(row, kind, start, e);
        return;
    }
    MergeRange(row, start, e);
}

bool CProgressItem::IsRowComplete(int index) const
{
    if (index < 0 || index >= m_rows.GetCount()) return false;
    return IsRangeComplete(m_rows.GetData() + index);
}

bool CProgressItem::IsRangeComplete(const FILE_ITEM_PROGRESS* row)
{
    if (!row) return true;
    uint32_t covered = 0;
    for (int i = 0; i < row->rangeCount; ++i) covered += static_cast<uint32_t>(row->ranges[i][1] - row->ranges[i][0]);
    return covered > 9999;
}
