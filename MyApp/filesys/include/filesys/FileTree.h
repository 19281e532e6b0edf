// The folder tree the engine compares and the views show: one
// CFileTreeNode per folder holding a sorted array of CFileTreeItem, one per
// name found on either side. Laid out lean, since a run can hold millions
// of items: an item, its extra records and its name share one allocation,
// and the records are packed to 4-byte alignment.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CBuf;
class CFileTreeNode;
// The scan cache's buffered tree stream (CFileTreeSnapshot.cpp).
class CTreeStreamIn;
class CTreeStreamOut;
struct IStream;

// The three stored forms of the tree (side snapshot, tree stream, marked
// log tree) are written with this version; readers take older ones.
constexpr uint32_t kTreeFormatVersion = 0x3B000102;
constexpr uint32_t kSideSnapshotMagic = 0xAA5555AA;
constexpr uint16_t kTreeStreamMarker = 0xAA55;
// Stored trees come from other machines and stores: deeper nesting is
// refused instead of running out of stack.
constexpr int kMaxStoredTreeDepth = 1024;

// Item action bits: what the compare plans for an item and the execution
// walk carries out (several may combine). The tree tests some of them, the
// engine sets and reads all of them.
constexpr uint32_t ITEM_ACTION_COPY_1TO2 = 0x1;
constexpr uint32_t ITEM_ACTION_COPY_2TO1 = 0x2;
constexpr uint32_t ITEM_ACTION_DELETE_1 = 0x4;
constexpr uint32_t ITEM_ACTION_DELETE_2 = 0x8;
constexpr uint32_t ITEM_ACTION_SET_TIME_2 = 0x10;
constexpr uint32_t ITEM_ACTION_ENCRYPT = 0x20;
constexpr uint32_t ITEM_ACTION_DECRYPT = 0x40;
constexpr uint32_t ITEM_ACTION_RENAME_1 = 0x80;
constexpr uint32_t ITEM_ACTION_RENAME_2 = 0x100;
constexpr uint32_t ITEM_ACTION_BACKUP_1 = 0x200;
constexpr uint32_t ITEM_ACTION_BACKUP_2 = 0x400;
constexpr uint32_t ITEM_ACTION_COPY_TIME_1TO2 = 0x800;
// In an allowed-actions mask only: copying to side 1 / side 2 is not allowed.
constexpr uint32_t ITEM_ACTION_NO_COPY_TO_1 = 0x1000;
constexpr uint32_t ITEM_ACTION_NO_COPY_TO_2 = 0x2000;
constexpr uint32_t ITEM_ACTION_TIME_1TO2 = 0x4000;
constexpr uint32_t ITEM_ACTION_TIME_2TO1 = 0x8000;
constexpr uint32_t ITEM_ACTION_MOVE_1TO2 = 0x10000;
constexpr uint32_t ITEM_ACTION_MOVE_2TO1 = 0x20000;
constexpr uint32_t ITEM_ACTION_MOVE_IN_1 = 0x40000;
constexpr uint32_t ITEM_ACTION_MOVE_IN_2 = 0x80000;
// Name re-encoding (a code in 0x700000, not bits): store side 1's / side
// 2's plain name encoded, or its encoded name plain.
constexpr uint32_t ITEM_ACTION_NAME_MASK = 0x700000;
constexpr uint32_t ITEM_ACTION_NAME_ENCODE_1 = 0x100000;
constexpr uint32_t ITEM_ACTION_NAME_ENCODE_2 = 0x200000;
constexpr uint32_t ITEM_ACTION_NAME_PLAIN_1 = 0x300000;
constexpr uint32_t ITEM_ACTION_NAME_PLAIN_2 = 0x400000;
constexpr uint32_t ITEM_ACTION_ALL = 0x27FC9FF;
// A qualifier the action texts pass over.
constexpr uint32_t ITEM_ACTION_TEXT_QUALIFIER = 0x1000000;

// Named combinations.
constexpr uint32_t ITEM_ACTION_COPIES = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_COPY_2TO1;
constexpr uint32_t ITEM_ACTION_DELETES = ITEM_ACTION_DELETE_1 | ITEM_ACTION_DELETE_2;
constexpr uint32_t ITEM_ACTION_COPIES_AND_DELETES = ITEM_ACTION_COPIES | ITEM_ACTION_DELETES;
constexpr uint32_t ITEM_ACTION_RENAMES = ITEM_ACTION_RENAME_1 | ITEM_ACTION_RENAME_2;
constexpr uint32_t ITEM_ACTION_BACKUPS = ITEM_ACTION_BACKUP_1 | ITEM_ACTION_BACKUP_2;
// A copy onto a side with the backup of what it overwrites there.
constexpr uint32_t ITEM_ACTION_COPY_1TO2_BACKUP = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_BACKUP_2;
constexpr uint32_t ITEM_ACTION_COPY_2TO1_BACKUP = ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_BACKUP_1;
// A deletion with the backup of what it deletes.
constexpr uint32_t ITEM_ACTION_DELETE_1_BACKUP = ITEM_ACTION_DELETE_1 | ITEM_ACTION_BACKUP_1;
constexpr uint32_t ITEM_ACTION_DELETE_2_BACKUP = ITEM_ACTION_DELETE_2 | ITEM_ACTION_BACKUP_2;
// The item's content goes to side 2 / side 1 (copied or moved there).
constexpr uint32_t ITEM_ACTION_TO_2 = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2;
constexpr uint32_t ITEM_ACTION_TO_1 = ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1;
// The item leaves side 1 (delete 1, move 1-->2, move 1-->1) / side 2.
constexpr uint32_t ITEM_ACTION_LEAVES_1 = ITEM_ACTION_DELETE_1 | ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_MOVE_IN_1;
constexpr uint32_t ITEM_ACTION_LEAVES_2 = ITEM_ACTION_DELETE_2 | ITEM_ACTION_MOVE_2TO1 | ITEM_ACTION_MOVE_IN_2;
constexpr uint32_t ITEM_ACTION_MOVES =
    ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_MOVE_2TO1 | ITEM_ACTION_MOVE_IN_1 | ITEM_ACTION_MOVE_IN_2;
constexpr uint32_t ITEM_ACTION_DELETES_AND_MOVES = ITEM_ACTION_DELETES | ITEM_ACTION_MOVES;
static_assert(ITEM_ACTION_LEAVES_1 == 0x50004 && ITEM_ACTION_LEAVES_2 == 0xA0008);
static_assert(ITEM_ACTION_DELETES_AND_MOVES == 0xF000C);

// The result of an item listed as a folder on one side and a file on the
// other (string resource 1740), and of two names on one case-sensitive side
// that differ only in case.
constexpr int32_t kFileFolderConflict = static_cast<int32_t>(0x84D406CCu);

// A compare-mode bit (CFileTreeNode::SetCompareMode) for runs whose sides
// both tell names apart by case: "a.txt" and "A.txt" are two items, sorted
// side by side. Without it they are one item, and a side listing both
// marks it with kFileFolderConflict.
constexpr int kTreeCompareExactCase = 0x100;

// Side selectors.
constexpr int kSideFirst = 0;
constexpr int kSideSecond = 1;
constexpr int kSideBoth = 2;
constexpr int kSideAllExtra = 259;   // 3 + i: extra record i

#pragma pack(push, 4)
// What every item keeps per side; the values few items have (reparse tag,
// logical sizes, store time) are the item's rare values.
struct tagSIDE_INFO {
    uint8_t state;        // bits 0-2 current, 3-5 saved, 6-7 kept
    uint8_t mark;         // bits 0-2 backup of the saved state, 3 listed, 4 listing's extra bits 0
    uint8_t timeFlags;    // bits 0-3 the listing's, bit 4 time taken from the snapshot
    uint8_t origin;       // bits 0-3 the listing's, 4-6 further marks
    uint8_t flags;        // bits 0-1; 2-5 the item's (CFileTreeItem::SecondSize)
    uint8_t listing[3];   // the listing word: bits 0-4 extra bits, 5-19 extra word, 20-23 kept
    // The times and sizes right after the 8 bytes above: in the item's first
    // side record they sit on 8-byte boundaries.
    uint64_t time;
    // The logical sizes may be kept as "the same as size" and "the same as
    // savedSize": where a size changes alone, CFileTreeItem::SetSize keeps
    // the logical size as it was.
    uint64_t size;
    uint64_t savedTime;
    uint64_t savedSize;
    uint32_t attributes;

    int Current() const { return state & 7; }
    int Saved() const { return (state >> 3) & 7; }
    uint32_t ListingWord() const { return listing[0] | uint32_t(listing[1]) << 8 | uint32_t(listing[2]) << 16; }
    void SetListingWord(uint32_t v)
    {
        listing[0] = static_cast<uint8_t>(v);
        listing[1] = static_cast<uint8_t>(v >> 8);
        listing[2] = static_cast<uint8_t>(v >> 16);
    }
};

// The values a task log's tree keeps beside the side records; only items
// of nodes that asked for them (CFileTreeNode::SetLogRecords) carry one, so
// a run's tree does not pay for them.
struct tagITEM_LOG_RECORD {
    uint64_t time;
    uint64_t size;
    uint64_t viewData2;   // copied by Assign, zero on copies
    uint32_t attributes;
};

struct tagEXTRA_RECORD {
    uint8_t state;        // bits 0-2 state, bit 6 done mark
    uint8_t reserved[3];
    uint32_t value;       // the per-record action
    uint64_t time;
    uint64_t size;
    uint64_t secondSize;
    uint64_t word;        // -1 after reset
};
#pragma pack(pop)

void ResetExtraRecord(tagEXTRA_RECORD* record);

// 0 excluded, 1 undecided, 2 included.
int GetFilterState(uint32_t flags);
inline int IsFilteredOut(uint32_t flags) { return GetFilterState(flags) == 0; }

// An item's values that few items ever set, made on the first write that
// needs them: a run's items stay lean. The logical sizes are here only
// when they are not 0, ~0 or the record's size.
struct tagITEM_RARE_VALUES {
    uint64_t secondSize[2];
    uint64_t savedSecondSize[2];
    uint64_t storeTime[2];
    uint64_t viewData;
    uint32_t tag[2];
    int32_t secondResult;   // the backup result when neither -1 nor 0
    WCHAR* name;   // a name longer than the item's own room
    // The version the run backed up (time 0: none), the task log's values.
    uint64_t backupTime;
    uint64_t backupSize;
    uint32_t backupAttributes;
};

#pragma pack(push, 4)
class CFileTreeItem {
public:
    // Only a node makes items, in zeroed memory (CFileTreeNode::NewItem).
    explicit CFileTreeItem(CFileTreeNode* owner);
    // Frees the name and the child node with its whole sub-tree. Items are
    // never derived from, so the destructor is not virtual: no table
    // pointer in millions of items.
    ~CFileTreeItem();
    CFileTreeItem(const CFileTreeItem&) = delete;
    CFileTreeItem& operator=(const CFileTreeItem&) = delete;

    void Reset();
    const WCHAR* SetName(const WCHAR* text);
    const WCHAR* GetName() const { const WCHAR* n = Name(); return n ? n : u""; }
    WCHAR* Name() const;   // null without a name
    WCHAR* GetSecondNamePart() const;
    int Assign(const CFileTreeItem* other, int withName);
    int GetDepth() const;

    int Compare(const CFileTreeItem* other, int mode) const;
    int CompareDefault(const CFileTreeItem* other) const { return Compare(other, 0); }
    int CompareSizes(const CFileTreeItem* other, int column, int option) const;

    int GetFilterState() const { return ::GetFilterState(filterFlags); }
    // code -3 restores the saved state from its backup; -1 commits; -2
    // commits and clears; another code sets the saved state to its low
    // three bits.
    void UpdateSideInfo(int selector, int code);
    // A side as never listed.
    void ResetSide(int side);
    // A side from another item's side: partial takes only what the listing
    // gave, not the previous run's values.
    void CopySide(int side, const CFileTreeItem* from, int fromSide, int partial);
    // A side as another item's side is, its rare values with it.
    void TakeSide(int side, const CFileTreeItem* from, int fromSide);
    int ClearCurrentState(int selector);
    int IsOnOtherSide(int side) const;
    int HasPendingAncestor(int side) const;
    int GetExtraRecordCount() const;
    int HasExtraState() const;
    void SetExtraValue(int selector, uint32_t value);
    void SetAction(uint32_t value);
    tagEXTRA_RECORD* GetExtraRecord(int index) const;   // null out of range
    tagSIDE_INFO* Side(int side) { return side ? &side2 : &side1; }
    const tagSIDE_INFO* Side(int side) const { return side ? &side2 : &side1; }
    bool IsFolder() const { return child != nullptr; }

    // The rare values of a side: the reparse tag, the logical size (~0
    // not known), the previous run's logical size and the remembered store
    // time; and a view's value of the item. A setter returns false only
    // when memory for the value is lacking.
    uint32_t Tag(int side) const { return m_rare ? m_rare->tag[side & 1] : 0; }
    uint64_t SecondSize(int side) const;
    uint64_t SavedSecondSize(int side) const;
    uint64_t StoreTime(int side) const { return m_rare ? m_rare->storeTime[side & 1] : 0; }
    uint64_t ViewData() const { return m_rare ? m_rare->viewData : 0; }
    bool SetTag(int side, uint32_t value);
    bool SetSecondSize(int side, uint64_t value);
    bool SetSavedSecondSize(int side, uint64_t value);
    bool SetStoreTime(int side, uint64_t value);
    bool SetViewData(uint64_t value);
    // The backup result (second result): -1 pending, as nearly every
    // compared item has it, costs no room. A value that finds no memory
    // stays pending, never reads as a success.
    int32_t SecondResult() const;
    bool SetSecondResult(int32_t value);
    // A side's size, its logical size staying what it was.
    bool SetSize(int side, uint64_t value);
    // The version the run put into the backup (its time, logical size and
    // attributes): the task log keeps it as the item's log values, so that
    // a restore can tell a damaged copy. False without memory for it.
    bool SetBackupRecord(uint64_t time, uint64_t size, uint32_t attributes);
    bool GetBackupRecord(uint64_t* time, uint64_t* size, uint32_t* attributes) const;

    CFileTreeNode* owner = nullptr;
    CFileTreeNode* child = nullptr;
private:
    // Published to other threads by one atomic store: kept on an 8-byte
    // boundary (items are placed on one), where such a store never splits.
    tagITEM_RARE_VALUES* m_rare = nullptr;
public:
    uint32_t action = 0;
    uint32_t actionExtra = 0;
    int32_t result = -1;
    uint16_t filterFlags = 0;       // only the low 16 bits are kept
    uint16_t nameSize = 0;          // bytes with the NUL; 0 without a name
    uint8_t marks = 0;              // 0 changed, 2 action mark, 4 visit mark, 7 kept
    uint8_t itemFlags = 0;
    uint16_t secondPartOffset = 0;  // low 11 bits: byte offset of the second part
    uint8_t spareByte = 0;          // conflict byte: 0-1 conflict kind, 2-4 backup copy, 6-7 busy
private:
    // Bits 0-2 kLayout* below, 3-11 the extra records laid out after the
    // item, 12-22 its place in a run of items (8-byte units; 0 alone), 23
    // the second result pending.
    uint8_t m_layout[3] = {};
public:
    tagSIDE_INFO side1;
    tagSIDE_INFO side2;

    // The task log's values, or null for an item of a run's tree.
    tagITEM_LOG_RECORD* LogRecord() const;

private:
    friend class CFileTreeNode;
    static constexpr uint32_t kLayoutLogRecord = 0x1;   // a log record after the extra records
    static constexpr uint32_t kLayoutNameInline = 0x2;  // the name in the room after them
    static constexpr uint32_t kLayoutNameApart = 0x4;   // the name in the rare values
    static constexpr uint32_t kLayoutSecondPending = 0x800000;
    CFileTreeItem(CFileTreeNode* owner, uint16_t extraAtAlloc, uint8_t logRecord);
    // Other threads read the layout (the name's place) while a worker sets
    // the second result's bit: each byte is read and replaced whole, the
    // last one publishing the second result.
    uint32_t Layout() const
    {
        return __atomic_load_n(&m_layout[0], __ATOMIC_RELAXED) |
               uint32_t(__atomic_load_n(&m_layout[1], __ATOMIC_RELAXED)) << 8 |
               uint32_t(__atomic_load_n(&m_layout[2], __ATOMIC_ACQUIRE)) << 16;
    }
    void SetLayout(uint32_t v);
    int ExtraAtAlloc() const { return static_cast<int>((Layout() >> 3) & 0x1FF); }
    size_t RunOffset() const { return size_t((Layout() >> 12) & 0x7FF) * 8; }
    // The room after the item: at least the name's size, as allocated.
    size_t NameRoom() const;
    WCHAR* InlineName() const;
    void FreeName();
    tagITEM_RARE_VALUES* Rare();
    bool SetLogical(bool saved, int side, uint64_t value);
    uint64_t Logical(bool saved, int side) const;
    void AssignRare(const CFileTreeItem* from);
    // Everything but the child pointer; the node decides about the child.
    int AssignFrom(const CFileTreeItem* from, int withName);
};
#pragma pack(pop)

constexpr uint8_t kMarkChanged = 0x01;
constexpr uint8_t kMarkAction = 0x04;
constexpr uint8_t kMarkVisit = 0x10;

int CompareTreeNames(int folder, const WCHAR* a, const WCHAR* b, int mode);
int CompareTreeItemsMode1(const CFileTreeItem* a, const CFileTreeItem* b);
int CompareTreeItemsMode2(const CFileTreeItem* a, const CFileTreeItem* b);
int CompareTreeItemPtrs(const CFileTreeItem* const* a, const CFileTreeItem* b);
int CompareNameWithTreeItem(int folder, const WCHAR* key, const CFileTreeItem* item, int mode);
int CompareTreeItemTimes(const CFileTreeItem* a, const CFileTreeItem* b, int column);
void SetFilterFlags(CFileTreeItem* item, uint32_t mask, uint32_t value, int keepShared);

// For the result views' tree search.
int IsTreeItemMarked(const CFileTreeItem* item);   // item flags bits 0-1 not both 0
int IsTreeItemFailed(const CFileTreeItem* item);   // result neither 0 nor -1

class CFileTreeNode {
public:
    using ItemCompare = int (*)(const CFileTreeItem* a, const CFileTreeItem* b);

    explicit CFileTreeNode(const CFileTreeNode* templateNode = nullptr);
    virtual ~CFileTreeNode();
    CFileTreeNode(const CFileTreeNode&) = delete;
    CFileTreeNode& operator=(const CFileTreeNode&) = delete;

    virtual CFileTreeNode* CreateChildNode(const char* file = nullptr, int line = 0);
    virtual int AddItem(const CFileTreeItem* item, int folder, const char* file = nullptr, int line = 0);
    virtual int AddEntry(const WCHAR* name, int folder, int selector, uint64_t time, uint64_t size, uint32_t attributes,
                         int copyName, uint64_t secondSize, uint8_t timeFlags, int* newItem, uint8_t extraBits,
                         uint16_t extraWord, uint8_t origin, uint32_t tag, const char* file = nullptr, int line = 0);
    // Once both sides are merged: an item that kept its folder's last
    // states for a side not listed yet, and that no side lists as a
    // folder, becomes a file item; the same below.
    void SettleKinds();
    virtual int MergeItem(CFileTreeNode* child, const CFileTreeItem* item, int withName, const char* file = nullptr,
                          int line = 0);
    virtual void PruneItems(int ignoreSaved);
    virtual void UpdateSideInfoAll(int selector, int code, int recursive);
    virtual void ClearSideInfoAll(int selector, int recursive);
    virtual void ResetItemStateAll(int selector, int recursive);
    virtual int HasPendingAncestor(int side) const;
    virtual void MarkAllChanged(uint32_t action);
    virtual void SetFilterFlagsAll(uint32_t mask, uint32_t value, int keepShared);
    virtual void ResetItemsAll();
    virtual void ClearVisitMarksAll();
    virtual void RemoveAll();
    virtual int RemoveByName(const WCHAR* name, int lookupMode);
    virtual void RemoveAt(int index);
    // One side's snapshot into or out of buffer; 1 success, 0 failure.
    // Reading merges the recorded times into this freshly listed node.
    virtual int SerializeNode(CBuf* buffer, int side, int write);
    // Both sides of every listed item (the scan cache); read into an empty
    // node. 0 or an error code. The pass-through values go unchanged to the
    // child blocks.
    virtual int SerializeNodeStream(IStream* stream, int write, uintptr_t pass1, uintptr_t pass2, int keepCurrent);
    // The visit-marked items for the task log. A read takes the version
    // of the log it comes from; it governs this read only.
    virtual int SerializeMarkedNodeStream(IStream* stream, int write, uintptr_t pass,
                                          uint32_t logVersion = kTreeFormatVersion);

    CFileTreeItem* NewItem(uint16_t nameSize, const char* file = nullptr, int line = 0);
    // count items at once, in runs (a stored folder's items); each is
    // freed by FreeItem like any other, a run with the last of its items.
    // 0 without memory (nothing made).
    int NewItems(const uint16_t* nameSizes, int count, CFileTreeItem** out);
    CFileTreeItem* CopyItem(const CFileTreeItem* item, const char* file = nullptr, int line = 0);
    void FreeItem(CFileTreeItem* item);

    int GetCount() const { return m_items.GetCount(); }
    CFileTreeItem* GetItem(int index) const
    {
        return index < 0 || index >= m_items.GetCount() ? nullptr : m_items.GetAt(index);
    }
    int IndexOfItem(const CFileTreeItem* item) const;
    // Room for more items to come (a listing's count): 0 without memory.
    // Given the room of their names (each with its NUL, rounded up to 4
    // bytes), the items are made in runs of many together, without a heap
    // block's overhead each.
    int ReserveItems(int more, uint64_t nameRoom = 0);
    // Lookup modes: 0 files, 1 folders, else folders then files.
    int FindIndex(const WCHAR* name, int lookupMode) const;
    CFileTreeItem* FindItem(const WCHAR* name, int lookupMode) const { return GetItem(FindIndex(name, lookupMode)); }
    CFileTreeItem* FindItemByChild(const CFileTreeNode* node) const;
    // The first file item whose name (before a second part) the marked
    // name of digest matches (CompareWithMarkedName).
    CFileTreeItem* FindMarkedItem(const WCHAR* digest) const;
    CFileTreeItem* FindStoredItems(const WCHAR* plainName, CFileTreeItem** slice) const;
    int CountFolders(int recursive) const;
    int HasChangedItems() const;
    int HasActionItems() const;
    int GetSettledSides(int sideMask, int recursive) const;
    int HasIncludedItemsOnSide(int side, int foldersCount) const;
    int AreAllFilteredOut(int recursive) const;
    static int IsAncestorOfItem(const CFileTreeNode* node, const CFileTreeItem* item);
    int SetExtraRecordCount(int count);
    int GetExtraRecordCount() const { return m_extraCount; }
    // Items made from now on carry a log record (a task log's tree); child
    // nodes made from this one inherit it.
    void SetLogRecords(int on) { m_logRecords = on ? 1 : 0; }
    int HasLogRecords() const { return m_logRecords; }
    void ClearExtraDoneMarks(uint32_t mask);
    int AreChangedExtrasDone(int passed, int recordIndex) const;
    const WCHAR* RenameItem(CFileTreeItem* item, const WCHAR* newName);
    void SetOwnerAll();
    void CopyTree(const CFileTreeNode* source);

    void SetCompareMode(int mode) { m_compareMode = mode; }
    int GetCompareMode() const { return m_compareMode; }
    void SetCompareCallback(ItemCompare compare) { m_compare = compare; }
    // A private heap for the item array and the items (-1 a heap of the
    // array's own; only on an empty node).
    int SetHeap(HANDLE heap) { return m_items.SetHeap(heap); }
    CFileTreeItem* GetParentItem() const { return m_parentItem; }
    // Bytes of this node and its sub-tree, names included, as allocated.
    uint64_t MemoryUse(uint64_t* nameBytes) const;

    uint64_t engineTotals[5] = {};   // the fifth: the folder's total size
    uint32_t listingResult = 0;
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    uint32_t word = 0;

private:
    friend class CFileTreeItem;
    int CompareItems(const CFileTreeItem* a, const CFileTreeItem* b) const;
    int SearchName(const WCHAR* name, int folder, int* position) const;
    int InsertSorted(CFileTreeItem* item);
    void DestroyItem(CFileTreeItem* item);
    int SnapshotAt(CBuf* buffer, int side, int write, int depth);
    int StreamOut(CTreeStreamOut& out, int keepCurrent, int depth);
    int StreamIn(CTreeStreamIn& in, int depth);
    // Bytes StreamOut writes for this node and its sub-tree, added to total.
    bool StreamBytes(int keepCurrent, int depth, uint64_t* total) const;
    int MarkedStreamAt(IStream* stream, int write, uintptr_t pass, uint32_t logVersion, int depth);
    size_t ItemBytes(uint16_t nameSize) const;
    CFileTreeItem* MakeItemAt(void* memory, uint16_t nameSize);
    void DropRun();

    int m_extraCount = 0;
    int m_logRecords = 0;
    int m_compareMode = 0;
    CPntrArray<CFileTreeItem> m_items{4};
    ItemCompare m_compare = nullptr;
    CFileTreeItem* m_parentItem = nullptr;
    int32_t* m_extraCounters = nullptr;
    uint64_t m_workValue = 0;
    uint32_t m_workValue2 = 0;
    // The run new items are made in, and the bytes of items announced.
    BYTE* m_run = nullptr;
    uint32_t m_runUsed = 0;
    uint32_t m_runSize = 0;
    uint64_t m_runBudget = 0;
};

CFileTreeNode* NewFileTreeNode(const CFileTreeNode* templateNode);
// Bytes mapped outside the heap for the items of large folders (blocks
// that huge pages can back), for every tree of the process.
uint64_t TreeRunBlockBytes();
// Gives back the memory of the blocks' room not used yet: called when a
// tree is complete, so that the last block of a large tree holds only what
// its items use.
void TrimTreeRunBlocks();
// Compares the first 32-bit words of two elements.
int CompareLowDwords(const void* a, const void* b);

// A request of the browse tree's background loader.
struct tagLOAD_REQUEST {
    void* object;
    WCHAR* name;   // owned
    CFileTreeItem* item;
    uintptr_t value;
};
void ClearLoadRequest(tagLOAD_REQUEST* request);
int CopyLoadRequest(const tagLOAD_REQUEST* source, tagLOAD_REQUEST* target);
int LoadRequestDiffers(const tagLOAD_REQUEST* a, const tagLOAD_REQUEST* b);
