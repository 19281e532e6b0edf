#include <cstdlib>
#include <cstring>

#include "tasks/TaskOptions.h"
#include "foundation/AttributedText.h"

namespace {

const uint32_t* OldPatternOf(const tag_RENAME_ITEM* item)
{
    return item && item->varData.data ? static_cast<const uint32_t*>(item->varData.data) : nullptr;
}

const uint32_t* NewPatternOf(const tag_RENAME_ITEM* item)
{
    const uint32_t* old = OldPatternOf(item);
    return old ? old + item->nOldSize / sizeof(uint32_t) : nullptr;
}

void CopyCells(uint32_t* out, int size, const uint32_t* cells)
{
    if (!out || size < 1) return;
    int n = 0;
    for (; cells && n < size - 1 && AttributedChar(cells[n]); ++n) out[n] = cells[n];
    out[n] = 0;
}

} // namespace

int tag_RENAME_ITEM::Compare(const tag_RENAME_ITEM* a, const tag_RENAME_ITEM* b)
{
    return CompareAttributedTextNoCase(OldPatternOf(a), OldPatternOf(b));
}

void* NewRenameRule(const uint32_t* oldPattern, const uint32_t* newPattern, uint32_t bContinue, tag_RENAME_ITEM* item)
{
    if (!item) return nullptr;
    const size_t oldCells = static_cast<size_t>(AttributedTextLength(oldPattern)) + 1;
    const size_t newCells = static_cast<size_t>(AttributedTextLength(newPattern)) + 1;
    auto* block = static_cast<uint32_t*>(std::calloc(oldCells + newCells, sizeof(uint32_t)));
    if (!block) return nullptr;
    if (oldPattern) std::memcpy(block, oldPattern, (oldCells - 1) * sizeof(uint32_t));
    if (newPattern) std::memcpy(block + oldCells, newPattern, (newCells - 1) * sizeof(uint32_t));
    *item = {};
    item->nOldSize = static_cast<int32_t>(oldCells * sizeof(uint32_t));
    item->bContinue = bContinue;
    item->varData.data = block;
    item->varData.dataSize = static_cast<uint32_t>((oldCells + newCells) * sizeof(uint32_t));
    return block;
}

bool tagSYNC_RENAME::AddRenameRule(const uint32_t* oldPattern, const uint32_t* newPattern, uint32_t bContinue)
{
    tag_RENAME_ITEM item;
    void* block = NewRenameRule(oldPattern, newPattern, bContinue, &item);
    if (!block) return false;
    for (int i = 0; i < RenameList.GetCount(); ++i) {
        if (tag_RENAME_ITEM::Compare(RenameList.GetAt(i), &item) == 0) {
            RenameList.RemoveAt(i);
            break;
        }
    }
    const int at = RenameList.InsertAt(item, RenameList.GetCount(), 1);
    std::free(block);
    return at >= 0;
}

bool tagSYNC_RENAME::GetRenameRule(int i, uint32_t* oldOut, int oldSize, uint32_t* newOut, int newSize,
                                   uint32_t& bContinue) const
{
    const tag_RENAME_ITEM* item = i >= 0 && i < RenameList.GetCount() ? RenameList.GetAt(i) : nullptr;
    CopyCells(oldOut, oldSize, OldPatternOf(item));
    CopyCells(newOut, newSize, NewPatternOf(item));
    bContinue = item ? item->bContinue : 0;
    return item != nullptr;
}

bool tagSYNC_RENAME::HasSubfolderRename() const
{
    for (int i = 0; i < RenameList.GetCount(); ++i) {
        // Both separators name a folder here; a file name holds neither.
        for (const uint32_t* c = NewPatternOf(RenameList.GetAt(i)); c && AttributedChar(*c); ++c)
            if (AttributedChar(*c) == u'\\' || AttributedChar(*c) == u'/') return true;
    }
    return false;
}

void tagSYNC_RENAME::SetDefaults()
{
    RenameList.RemoveAll();
    bAttachNumber = 0;
    bCopyToSameDirectory = 0;
}
