// Folder tree items and nodes.
#include "filesys/FileTree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "filesys/MarkedNames.h"
#include "platform/heap.h"
#include "platform/wstr.h"

namespace {

// Holds a folder tree in memory: a node keeps a sorted list of items, an item describes one name
// on two sides, and an item that owns a child node stands for a folder. Entries come in through
// AddEntry, AddItem, MergeItem or CopyTree, which look the name up by binary search, fill or copy
// the side records and put the item at its sorted place, so whatever changes a name or a kind has
// to take the item out and insert it again. Items are packed: extra records, a log record and the
// name follow the item in the same memory, and less common values go to a separate block made on
// demand. Item memory comes from the node's heap, from counted runs shared by many items, or from
// the C heap, and FreeItem gives it back the same way. Only the run counts, the layout bytes and
// the second result are handled atomically, and the block list under a lock; the item lists have
// no lock of their own.
constexpr uint32_t kNameOffsetMask = 0x7FF;

// _wcsicmp over counted texts.
int ICompareN(const WCHAR* a, size_t la, const WCHAR* b, size_t lb)
{
    // Only the common length is compared unit by unit; the lengths decide at the end, so neither
    // text needs a terminator.
    const size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        WCHAR ca = a[i], cb = b[i];
        if (ca == cb) continue;
        // ASCII inline; the layer's tables for the rest.
        if (ca < 0x80 && cb < 0x80) {
            // Folding goes down to lower case, which fixes where the signs between the two letter
            // ranges sort: '_' (0x5F) comes before 'A', since that counts as 'a' (0x61).
            if (ca >= u'A' && ca <= u'Z') ca = static_cast<WCHAR>(ca + 32);
            if (cb >= u'A' && cb <= u'Z') cb = static_cast<WCHAR>(cb + 32);
        } else {
            // As soon as one of the two units is outside ASCII, both go through the same table, so
            // the pair is compared under one rule.
            ca = WcsToLowerChar(ca);
            cb = WcsToLowerChar(cb);
        }
        // Both units are widened before the subtraction, so the sign is right over the whole
        // 16-bit range.
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    }
    // A text that is the beginning of the other sorts first: "ab" comes before "abc".
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

bool StartsWithI(const WCHAR* s, size_t n, const char16_t* prefix)
{
    // The length test comes before the compare, which would otherwise read past the end of a text
    // shorter than the prefix.
    const size_t p = WcsLen(prefix);
    return n >= p && ICompareN(s, p, prefix, p) == 0;
}

// Names rarely begin with '_': the marker test stays cheap.
bool StartsWithMarker(const WCHAR* s, size_t n) { return n >= 5 && s[0] == u'_' && StartsWithI(s, n, u"_KV8_"); }

bool EndsWithI(const WCHAR* s, size_t n, const char16_t* suffix)
{
    // The suffix is compared at s + n - p, which lies inside the text only because n >= p is
    // tested first.
    const size_t p = WcsLen(suffix);
    return n >= p && ICompareN(s + n - p, p, suffix, p) == 0;
}

// A borrowed piece of a name: it owns nothing and ends by length, not by a zero, so it must not go
// to functions that look for a terminator, nor outlive the name it points into.
struct NameView {
    const WCHAR* text;
    size_t length;
};

// Drops the marker of a marked stored name and cuts it before ".KV_".
bool Unmark(NameView& v)
{
    // An unmarked name is left as it is; the return value lets CompareNames keep marked and plain
    // names in separate groups.
    if (!StartsWithMarker(v.text, v.length)) return false;
    v.text += 5;
    v.length -= 5;
    // Five units or more are asked for, so that a text that is only ".KV_" is not cut down to an
    // empty name.
    if (v.length >= 5 && EndsWithI(v.text, v.length, u".KV_")) {
        // The cut falls at the first ".KV_", not the last: "_KV8_abc.KV_" becomes "abc", and
        // "_KV8_a.KV_b.KV_" becomes "a".
        for (size_t i = 0; i + 4 <= v.length; ++i) {
            if (std::memcmp(v.text + i, u".KV_", 4 * sizeof(WCHAR)) == 0) {
                v.length = i;
                break;
            }
        }
    }
    return true;
}

// A tag runs from a leading '@' (not "@@") to the next '@'; the position of
// that closing '@', or npos.
size_t TagEnd(const NameView& v)
{
    // The two units read here need a length of at least 2; "@@x" counts as a name without a tag.
    if (v.length < 2 || v.text[0] != u'@' || v.text[1] == u'@') return static_cast<size_t>(-1);
    // For "@ab@name" the result is 3, the index of the closing '@'; "@ab" has none and so counts
    // as untagged.
    for (size_t i = 1; i < v.length; ++i)
        if (v.text[i] == u'@') return i;
    return static_cast<size_t>(-1);
}

// Names equal without regard to case, in their own order.
int ExactCompareN(const WCHAR* a, const WCHAR* b, size_t n)
{
    // Reads n units of both texts, so the caller must know that both are at least that long.
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return 0;
}

// Orders two names by a chain of rules, the first difference deciding: plain before marked,
// desktop.ini after the others, then the text as the mode wants it. Mode 0 compares the whole
// names, mode 1 only the leading tag where there is one, and mode 2 on files the text after the
// tag first and the tag second. The views come by value, because Unmark and the tag cuts change
// them.
int CompareNames(int folder, NameView a, NameView b, int mode)
{
    // The flag is taken out of the mode before the call to itself, so that call does not come back
    // here. Case is only a tie-breaker: "a" and "B" keep their usual order, while "A" and "a",
    // otherwise equal, are told apart by their units.
    if (mode & kTreeCompareExactCase) {
        const NameView ea = a, eb = b;
        const int r = CompareNames(folder, a, b, mode & ~kTreeCompareExactCase);
        // Equal without case means equal length: the first parts compare
        // unit by unit.
        return r || ea.length != eb.length ? r : ExactCompareN(ea.text, eb.text, ea.length);
    }
    const bool ma = Unmark(a), mb = Unmark(b);
    // One of the two is 1 and the other 0, so a plain name gives -1 against a marked one and the
    // marked names stand after the plain ones.
    if (ma != mb) return static_cast<int>(ma) - static_cast<int>(mb);
    const bool da = a.length == 11 && ICompareN(a.text, a.length, u"desktop.ini", 11) == 0;
    const bool db = b.length == 11 && ICompareN(b.text, b.length, u"desktop.ini", 11) == 0;
    // Both groups, plain and marked, keep their desktop.ini as the last entry, since the marker
    // was compared before.
    if (da != db) return da ? 1 : -1;
    // For files "@b@x" sorts before "@a@y" here, because "x" is before "y". Folders skip this step
    // and are ordered in mode 2 just as in mode 1.
    if (mode == 2 && !folder) {
        const size_t ta = TagEnd(a), tb = TagEnd(b);
        NameView ra = ta == static_cast<size_t>(-1) ? a : NameView{a.text + ta + 1, a.length - ta - 1};
        NameView rb = tb == static_cast<size_t>(-1) ? b : NameView{b.text + tb + 1, b.length - tb - 1};
        // Only names with equal text after the tag go on; with mode set to 1 the tags decide
        // between them, so "@a@x" stands before "@b@x".
        if (int r = ICompareN(ra.text, ra.length, rb.text, rb.length)) return r;
        mode = 1;
    }
    // The length is cut before the closing '@': "@ab@one" and "@ab@two" are both compared as "@ab"
    // and come out equal, while an untagged name is compared in full.
    if (mode == 1 || mode == 2) {
        const size_t ta = TagEnd(a), tb = TagEnd(b);
        if (ta != static_cast<size_t>(-1)) a.length = ta;
        if (tb != static_cast<size_t>(-1)) b.length = tb;
    }
    return ICompareN(a.text, a.length, b.text, b.length);
}

// An item's first name part and its second part (null when none).
NameView FirstPart(const CFileTreeItem* item, const WCHAR** second)
{
    const WCHAR* n = item->GetName();
    // The low 11 bits of secondPartOffset are a byte offset into the name; the bits above them
    // belong to something else and have to be masked off before use and kept on writing.
    const uint32_t offset = item->secondPartOffset & kNameOffsetMask;
    *second = nullptr;
    // An offset of 0 means no second part. One at or past nameSize is ignored, so that a name that
    // has become shorter is not read beyond its end. For "a==>b" the offset is 2 bytes: the first
    // part is one unit long, and the second starts after the three units of the separator.
    if (offset && offset < item->nameSize) {
        *second = n + offset / 2 + 3;
        return {n, offset / 2};
    }
    return {n, WcsLen(n)};
}

// The second parts only break a tie of the first parts. They are compared with their case, unlike
// the first parts, and an item without a second part stands before one that has it.
int CompareParts(int folder, NameView a, const WCHAR* secondA, NameView b, const WCHAR* secondB, int mode)
{
    int r = CompareNames(folder, a, b, mode);
    if (r == 0) {
        if (secondA) r = secondB ? WcsCmp(secondA, secondB) : 1;
        else if (secondB) r = -1;
    }
    return r;
}

uint64_t SideValueForColumn(const CFileTreeItem* item, int column, bool sizes)
{
    const tagSIDE_INFO* side;
    // Columns 1 and 2 name a fixed side, and a side where the item is absent counts as 0. With
    // another column the item's own action picks the side, and its value is taken without asking
    // whether the item is present there.
    if (column == 1 || column == 2) {
        side = column == 1 ? &item->side1 : &item->side2;
        if (side->Current() == 0) return 0;
    } else {
        side = (item->action == 2 || item->action == 8) ? &item->side2 : &item->side1;
    }
    return sizes ? side->size : side->time;
}

} // namespace

// ---- side and extra records ------------------------------------------------

void ResetExtraRecord(tagEXTRA_RECORD* r)
{
    // Clears the low three state bits and 0x40 and keeps the others, so the record's memory has to
    // hold a defined state before the first call. The second size becomes all ones, the value that
    // stands for an unknown size elsewhere too.
    if (!r) return;
    r->state &= static_cast<uint8_t>(~(7 | 0x40));
    r->time = r->size = 0;
    r->value = 0;
    r->secondSize = ~0ULL;
    r->word = ~0ULL;
}

// Reduces the flag pairs to one state of 0, 1 or 2. The pairs are asked in order of rank, and the
// first one that is set decides: 0x9 gives 0 through bits 0-1, although bits 2-3 alone would give
// 2. No flags at all, or bit 0x40, give 1 before any pair is looked at.
int GetFilterState(uint32_t flags)
{
    if (flags == 0 || (flags & 0x40)) return 1;
    if ((flags & 3) == 2) return 2;
    if ((flags & 3) == 1) return 0;
    if ((flags & 0xC) == 8) return 2;
    if ((flags & 0xC) == 4) return 0;
    if ((flags & 0x30) == 0x10) return 0;
    if ((flags & 0x300) == 0x100) return 0;
    return 1;
}

// Changes the bits under mask unless a stronger decision stands: bits 0-1 yield only to a mask
// that covers them, and bits 2-3 only to one that covers bits 0-3 in some part. With keepShared, a
// weaker mask also leaves bits alone that are already set. The value is not cut to the mask, so it
// must have no bits outside it.
void SetFilterFlags(CFileTreeItem* item, uint32_t mask, uint32_t value, int keepShared)
{
    if (!item) return;
    const uint32_t f = item->filterFlags;
    if (!(mask & 3)) {
        // With flags 0x1 and mask 0xC nothing changes: the item's bits 0-1 outrank the request.
        if (f & 3) return;
        if (!(mask & 0xC) && ((f & 0xC) || (keepShared && (f & mask)))) return;
    }
    item->filterFlags = static_cast<uint16_t>(value | (f & ~mask));
}

// ---- names and order -------------------------------------------------------

int CompareTreeNames(int folder, const WCHAR* a, const WCHAR* b, int mode)
{
    // One pointer given twice is equal without reading it; this also settles two nulls. A single
    // null is compared as an empty name.
    if (a == b) return 0;
    if (!a) a = u"";
    if (!b) b = u"";
    return CompareNames(folder, {a, WcsLen(a)}, {b, WcsLen(b)}, mode);
}

int CompareTreeItemsMode1(const CFileTreeItem* a, const CFileTreeItem* b) { return a->Compare(b, 1); }
int CompareTreeItemsMode2(const CFileTreeItem* a, const CFileTreeItem* b) { return a->Compare(b, 2); }
// The left side is the address of a list slot, the right side the item itself, unlike the two
// comparers above.
int CompareTreeItemPtrs(const CFileTreeItem* const* a, const CFileTreeItem* b) { return (*a)->Compare(b, 0); }

namespace {

// A search key split once: its first part and its second part.
struct TreeKey {
    const WCHAR* text;
    NameView first;
    const WCHAR* second;
};

TreeKey MakeKey(const WCHAR* key)
{
    TreeKey k{key, {key ? key : u"", 0}, nullptr};
    k.first.length = WcsLen(k.first.text);
    // The separators are tried in this order, not by their place in the text: "a / b==>c" splits
    // at "==>" into "a / b" and "c". All three are three units long, which the step of 3 below and
    // the one in FirstPart rely on.
    for (const char16_t* sep : {u"==>", u"<==", u" / "}) {
        if (const WCHAR* at = WcsStr(k.first.text, sep)) {
            k.second = at + 3;
            k.first.length = static_cast<size_t>(at - k.first.text);
            break;
        }
    }
    return k;
}

int CompareKeyWithItem(int folder, const TreeKey& key, const CFileTreeItem* item, int mode)
{
    // A key that is the item's own stored name matches at once. The original pointer is kept in
    // the key for this test, since first.text may stand for a null.
    if (key.text == item->Name()) return 0;
    // Folders stand before files, so a folder key lies before any file. This must agree with
    // CFileTreeItem::Compare, by which the list was sorted, or the binary search goes the wrong
    // way.
    if (folder && !item->IsFolder()) return -1;
    if (!folder && item->IsFolder()) return 1;
    const WCHAR* itemSecond;
    const NameView itemFirst = FirstPart(item, &itemSecond);
    return CompareParts(folder, key.first, key.second, itemFirst, itemSecond, mode);
}

} // namespace

int CompareNameWithTreeItem(int folder, const WCHAR* key, const CFileTreeItem* item, int mode)
{
    // Splits the key on each call; a search over many items does that once and calls
    // CompareKeyWithItem directly.
    return CompareKeyWithItem(folder, MakeKey(key), item, mode);
}

int CompareTreeItemTimes(const CFileTreeItem* a, const CFileTreeItem* b, int column)
{
    // A column outside 0 to 2 makes all items equal, and column 0 takes the time of the side that
    // the item's action selects.
    if (column < 0 || column > 2) return 0;
    const uint64_t ta = SideValueForColumn(a, column, false), tb = SideValueForColumn(b, column, false);
    return ta == tb ? 0 : (ta < tb ? -1 : 1);
}

int IsTreeItemMarked(const CFileTreeItem* item) { return item && (item->itemFlags & 3) ? 1 : 0; }
// The result -1 is what Reset writes before a run, so neither it nor 0 counts as a failure.
int IsTreeItemFailed(const CFileTreeItem* item) { return item && item->result != 0 && item->result != -1 ? 1 : 0; }

// ---- items -----------------------------------------------------------------

CFileTreeItem::CFileTreeItem(CFileTreeNode* ownerNode) : CFileTreeItem(ownerNode, 0, 0) {}

// The layout goes in first, because the places of the extra records and of the name are worked out
// from it. The record count takes the 9 bits from bit 3 on, enough for the 256 records a node can
// ask for. The sides are zeroed before ResetSide, which keeps some of the old bits.
CFileTreeItem::CFileTreeItem(CFileTreeNode* ownerNode, uint16_t extraAtAlloc, uint8_t logRecord) : owner(ownerNode)
{
    SetLayout((logRecord ? kLayoutLogRecord : 0) | uint32_t(extraAtAlloc & 0x1FF) << 3);
    std::memset(&side1, 0, sizeof side1);
    std::memset(&side2, 0, sizeof side2);
    ResetSide(0);
    ResetSide(1);
    Reset();
}

CFileTreeItem::~CFileTreeItem()
{
    // The name goes before the rare values: a name kept apart is reached only through m_rare.
    FreeName();
    std::free(m_rare);
    m_rare = nullptr;
    // Deleting the child node frees the whole sub-tree, so a child that has been handed to another
    // item must be set to null here first.
    delete child;
    child = nullptr;
}

void CFileTreeItem::SetLayout(uint32_t v)
{
    // The 24 layout bits are stored as three single bytes, each one atomic, since other threads
    // may ask for the second result while it is being set. Bits above 24 would be lost.
    __atomic_store_n(&m_layout[0], static_cast<uint8_t>(v), __ATOMIC_RELAXED);
    __atomic_store_n(&m_layout[1], static_cast<uint8_t>(v >> 8), __ATOMIC_RELAXED);
    __atomic_store_n(&m_layout[2], static_cast<uint8_t>(v >> 16), __ATOMIC_RELEASE);
}

size_t CFileTreeItem::NameRoom() const
{
    // The room is made for the first name's size, and a name kept there
    // is never longer: the size now is room enough.
    return (Layout() & kLayoutNameApart) ? 0 : (static_cast<size_t>(nameSize) + 3) & ~size_t(3);
}

WCHAR* CFileTreeItem::InlineName() const
{
    // Behind the item come its extra records, then the log record if there is one, then the name.
    // The count from the allocation is used, not the owner's present one, as that can change later
    // while the memory stays as it was made. The address is valid to compute before a name is
    // stored there.
    auto* base = reinterpret_cast<BYTE*>(const_cast<CFileTreeItem*>(this));
    return reinterpret_cast<WCHAR*>(base + sizeof(CFileTreeItem) + ExtraAtAlloc() * sizeof(tagEXTRA_RECORD) +
                                    ((Layout() & kLayoutLogRecord) ? sizeof(tagITEM_LOG_RECORD) : 0));
}

WCHAR* CFileTreeItem::Name() const
{
    // The layout is read once, so both tests see the same state. Null means that the item has no
    // name at present.
    const uint32_t layout = Layout();
    if (layout & kLayoutNameInline) return InlineName();
    return (layout & kLayoutNameApart) ? m_rare->name : nullptr;
}

tagITEM_LOG_RECORD* CFileTreeItem::LogRecord() const
{
    if (!(Layout() & kLayoutLogRecord)) return nullptr;
    auto* base = reinterpret_cast<BYTE*>(const_cast<CFileTreeItem*>(this));
    return reinterpret_cast<tagITEM_LOG_RECORD*>(base + sizeof(CFileTreeItem) + ExtraAtAlloc() * sizeof(tagEXTRA_RECORD));
}

void CFileTreeItem::FreeName()
{
    // An inline name only loses its flag and its bytes stay where they are; SetName counts on that
    // when it writes the new text before calling this.
    if (Layout() & kLayoutNameApart) {
        std::free(m_rare->name);
        m_rare->name = nullptr;
    }
    SetLayout(Layout() & ~(kLayoutNameInline | kLayoutNameApart));
}

// ---- rare values -----------------------------------------------------------

namespace {
// While an item has no rare values, the side's flags say what its logical
// sizes are: bits 2-3 the current one, 4-5 the saved one.
constexpr uint8_t kLogicalZero = 0, kLogicalUnknown = 1, kLogicalSameAsSize = 2;
// Each logical size has a two-bit code in the side's flags. The low two bits have another use and
// are handled apart from these.
int LogicalShift(bool saved) { return saved ? 4 : 2; }
}   // namespace

// Makes the block of rare values on first need, or returns null without memory and leaves the item
// as it was. Once made, the block stays until the item is destroyed, and from then on the codes in
// the side flags no longer count.
tagITEM_RARE_VALUES* CFileTreeItem::Rare()
{
    if (m_rare) return m_rare;
    auto* rare = static_cast<tagITEM_RARE_VALUES*>(std::calloc(1, sizeof(tagITEM_RARE_VALUES)));
    if (!rare) return nullptr;
    for (int s = 0; s < 2; ++s) {
        // The logical sizes are worked out from the flags and must be carried over before m_rare
        // is set, since Logical reads the block as soon as there is one. The other values start at
        // zero, which is what they mean without a block.
        rare->secondSize[s] = Logical(false, s);
        rare->savedSecondSize[s] = Logical(true, s);
    }
    // Whole before other threads may see it. The slot is on an 8-byte
    // boundary (items are placed on one), which the packed layout does not
    // tell the compiler: without it one compiler calls out to a lock-based
    // atomic library.
    auto** slot = static_cast<tagITEM_RARE_VALUES**>(__builtin_assume_aligned(static_cast<void*>(&m_rare), 8));
    __atomic_store_n(slot, rare, __ATOMIC_RELEASE);
    return rare;
}

uint64_t CFileTreeItem::Logical(bool saved, int side) const
{
    if (m_rare) return saved ? m_rare->savedSecondSize[side & 1] : m_rare->secondSize[side & 1];
    const tagSIDE_INFO* r = Side(side & 1);
    // A size of 100 with the code "same as size" reads as 100 with no further storage. The answer
    // follows r->size, so a bare change of that field changes the logical size as well.
    switch ((r->flags >> LogicalShift(saved)) & 3) {
    case kLogicalUnknown: return ~0ULL;
    case kLogicalSameAsSize: return saved ? r->savedSize : r->size;
    default: return 0;
    }
}

bool CFileTreeItem::SetLogical(bool saved, int side, uint64_t value)
{
    side &= 1;
    tagSIDE_INFO* r = Side(side);
    // With size 100, the values 0, all ones and 100 fit into the code, while 60 needs the rare
    // block. Zero is tested before the size, so a zero stays zero when the size changes later.
    if (!m_rare) {
        // The values nearly every item has need no rare values.
        int code = -1;
        if (value == 0) code = kLogicalZero;
        else if (value == ~0ULL) code = kLogicalUnknown;
        else if (value == (saved ? r->savedSize : r->size)) code = kLogicalSameAsSize;
        if (code >= 0) {
            const int shift = LogicalShift(saved);
            r->flags = static_cast<uint8_t>((r->flags & ~(3 << shift)) | (code << shift));
            return true;
        }
    }
    // Reached when the block exists already or when no code fits the value. Without memory the
    // function returns false and the old value stays.
    tagITEM_RARE_VALUES* rare = Rare();
    if (!rare) return false;
    (saved ? rare->savedSecondSize : rare->secondSize)[side] = value;
    return true;
}

uint64_t CFileTreeItem::SecondSize(int side) const { return Logical(false, side); }
uint64_t CFileTreeItem::SavedSecondSize(int side) const { return Logical(true, side); }
bool CFileTreeItem::SetSecondSize(int side, uint64_t value) { return SetLogical(false, side, value); }
bool CFileTreeItem::SetSavedSecondSize(int side, uint64_t value) { return SetLogical(true, side, value); }

bool CFileTreeItem::SetSize(int side, uint64_t value)
{
    // The logical size is read before the size changes and written back after, because a code
    // "same as size" would follow the new size. From 100/100, setting the size to 50 keeps the
    // logical 100, which then moves to the rare block.
    const uint64_t logical = SecondSize(side);
    Side(side)->size = value;
    return SetSecondSize(side, logical);
}

bool CFileTreeItem::SetTag(int side, uint32_t value)
{
    // Without a rare block the tag already reads as zero, so storing a zero costs no memory. The
    // store time and the view data below follow the same rule.
    if (!m_rare && !value) return true;
    tagITEM_RARE_VALUES* rare = Rare();
    if (!rare) return false;
    rare->tag[side & 1] = value;
    return true;
}

bool CFileTreeItem::SetStoreTime(int side, uint64_t value)
{
    if (!m_rare && !value) return true;
    tagITEM_RARE_VALUES* rare = Rare();
    if (!rare) return false;
    rare->storeTime[side & 1] = value;
    return true;
}

bool CFileTreeItem::SetViewData(uint64_t value)
{
    if (!m_rare && !value) return true;
    tagITEM_RARE_VALUES* rare = Rare();
    if (!rare) return false;
    rare->viewData = value;
    return true;
}

int32_t CFileTreeItem::SecondResult() const
{
    // The pending flag stands for -1, so an item waiting for its result needs no rare block;
    // without flag and block the result is 0.
    if (Layout() & kLayoutSecondPending) return -1;
    // Asked by other workers while this item's own worker sets it.
    const auto* const* slot =
        static_cast<tagITEM_RARE_VALUES* const*>(__builtin_assume_aligned(static_cast<const void*>(&m_rare), 8));
    // Pairs with the release store in Rare(): a thread that sees the pointer also sees the block
    // filled in.
    const tagITEM_RARE_VALUES* rare = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    return rare ? __atomic_load_n(&rare->secondResult, __ATOMIC_RELAXED) : 0;
}

bool CFileTreeItem::SetSecondResult(int32_t value)
{
    bool stored = true;
    // A -1 is kept as a flag only, and a 0 needs a place only when the block exists and may hold
    // an older number. The number is written before the pending flag is cleared.
    if (value != -1 && (m_rare || value != 0)) {
        if (tagITEM_RARE_VALUES* rare = Rare()) {
            __atomic_store_n(&rare->secondResult, value, __ATOMIC_RELAXED);
        } else {
            // Without memory the item stays pending, so readers get -1, not a wrong 0, and the
            // caller learns of it through the return value.
            value = -1;
            stored = false;
        }
    }
    // Written only when it changes: the compare sets it on every item.
    const uint32_t layout = Layout() & ~kLayoutSecondPending;
    const uint32_t next = value == -1 ? layout | kLayoutSecondPending : layout;
    if (next != Layout()) SetLayout(next);
    return stored;
}

// Both sides' rare values of another item, after its side records were
// copied; the name and the view's value stay.
void CFileTreeItem::AssignRare(const CFileTreeItem* from)
{
    for (int s = 0; s < 2; ++s) {
        SetTag(s, from->Tag(s));
        // The flag bits that came with the copied side records may be codes from before the source
        // had rare values. Each logical size is therefore set anew, and only after the sizes it is
        // compared with are in place.
        SetSecondSize(s, from->SecondSize(s));
        SetSavedSecondSize(s, from->SavedSecondSize(s));
        SetStoreTime(s, from->StoreTime(s));
    }
    uint64_t time = 0, size = 0;
    uint32_t attributes = 0;
    from->GetBackupRecord(&time, &size, &attributes);
    SetBackupRecord(time, size, attributes);
}

// A time of 0 means that there is no backup record; size and attributes are then stored as 0 too,
// so nothing of an older record stays behind.
bool CFileTreeItem::SetBackupRecord(uint64_t time, uint64_t size, uint32_t attributes)
{
    if (!m_rare && !time) return true;
    tagITEM_RARE_VALUES* rare = Rare();
    if (!rare) return false;
    rare->backupTime = time;
    rare->backupSize = time ? size : 0;
    rare->backupAttributes = time ? attributes : 0;
    return true;
}

bool CFileTreeItem::GetBackupRecord(uint64_t* time, uint64_t* size, uint32_t* attributes) const
{
    // All three outputs are written in any case, with zeros when no record is kept, so the
    // pointers must not be null.
    const bool kept = m_rare && m_rare->backupTime;
    *time = kept ? m_rare->backupTime : 0;
    *size = kept ? m_rare->backupSize : 0;
    *attributes = kept ? m_rare->backupAttributes : 0;
    return kept;
}

// ---- side records ----------------------------------------------------------

void CFileTreeItem::ResetSide(int side)
{
    tagSIDE_INFO* r = Side(side);
    // Resets only the bits this record's contents use; the upper bits of state, mark, listing
    // word, time flags and origin outlive the reset.
    r->state &= 0xC0;
    r->mark = static_cast<uint8_t>((r->mark & 0xE0) | 0x18);
    r->SetListingWord(r->ListingWord() & 0xF00000u);
    r->timeFlags = static_cast<uint8_t>((r->timeFlags & 0xE0) | 3);
    r->origin &= 0x80;
    // Only the low two bits are cleared here. The codes of the logical sizes in bits 2-5 are
    // replaced by the two setters at the end, which give an unknown current size and a zero saved
    // one.
    r->flags &= static_cast<uint8_t>(~3);
    r->attributes = 0;
    r->time = r->size = 0;
    r->savedTime = 0;
    r->savedSize = ~0ULL;
    SetTag(side, 0);
    SetSecondSize(side, ~0ULL);
    SetSavedSecondSize(side, 0);
    SetStoreTime(side, 0);
}

// Copies bit groups from one side to another and keeps the target's upper bits. A partial copy
// stops after the current state, times and size and leaves the saved state, the listing word and
// both logical sizes of the target as they were.
void CFileTreeItem::CopySide(int side, const CFileTreeItem* from, int fromSide, int partial)
{
    if (!from) return;
    tagSIDE_INFO* t = Side(side);
    const tagSIDE_INFO* s = from->Side(fromSide);
    t->state = static_cast<uint8_t>((t->state & ~7) | (s->state & 7));
    t->timeFlags = static_cast<uint8_t>((t->timeFlags & ~0x1F) | (s->timeFlags & 0x1F));
    t->attributes = s->attributes;
    t->time = s->time;
    // SetSize keeps the target's own logical size through the change; a full copy replaces it
    // further down.
    SetSize(side, s->size);
    SetStoreTime(side, from->StoreTime(fromSide));
    t->mark = static_cast<uint8_t>((t->mark & ~0x18) | (s->mark & 0x18));
    t->flags = static_cast<uint8_t>((t->flags & ~3) | (s->flags & 3));
    t->origin = static_cast<uint8_t>((t->origin & ~0x70) | (s->origin & 0x70));
    if (partial) return;
    t->state = static_cast<uint8_t>((t->state & ~0x38) | (s->state & 0x38));
    t->mark = static_cast<uint8_t>((t->mark & ~7) | (s->mark & 7));
    t->SetListingWord((t->ListingWord() & 0xF00000u) | (s->ListingWord() & 0xFFFFFu));
    t->origin = static_cast<uint8_t>((t->origin & ~0x0F) | (s->origin & 0x0F));
    SetSecondSize(side, from->SecondSize(fromSide));
    t->savedTime = s->savedTime;
    // The saved size has to be in place before the saved logical size is set, because the latter
    // may be stored as "same as saved size".
    t->savedSize = s->savedSize;
    SetSavedSecondSize(side, from->SavedSecondSize(fromSide));
}

// Takes over the whole record, including the upper bits that CopySide leaves alone. The values
// that can live in the rare block are read first and set again after the copy, since the copied
// flags alone need not describe them.
void CFileTreeItem::TakeSide(int side, const CFileTreeItem* from, int fromSide)
{
    if (!from) return;
    const uint32_t tag = from->Tag(fromSide);
    const uint64_t logical = from->SecondSize(fromSide), savedLogical = from->SavedSecondSize(fromSide);
    const uint64_t store = from->StoreTime(fromSide);
    *Side(side) = *from->Side(fromSide);
    SetTag(side, tag);
    SetSecondSize(side, logical);
    SetSavedSecondSize(side, savedLogical);
    SetStoreTime(side, store);
}

// Moves a side's current state into its saved one, or sets the saved state directly; selector 2
// means both sides. The state that was saved before is kept in the low bits of mark, so code -3
// can undo one step.
void CFileTreeItem::UpdateSideInfo(int selector, int code)
{
    for (int side = 0; side < 2; ++side) {
        if (selector != side && selector != 2) continue;
        tagSIDE_INFO* r = Side(side);
        // The code is read as a signed byte, so 0xFE means -2 just as a plain -2 does.
        const int8_t c = static_cast<int8_t>(code);
        auto setSaved = [r](int v) { r->state = static_cast<uint8_t>((r->state & ~0x38) | ((v & 7) << 3)); };
        if (c == -3) {
            // Only the saved state comes back; the saved time and sizes keep what the last step
            // wrote. With saved 1 and current 2, code -1 gives saved 2, and a following -3 gives
            // saved 1 again.
            setSaved(r->mark & 7);
            continue;
        }
        // Has to run before the saved state is overwritten below, or there would be nothing to go
        // back to.
        r->mark = static_cast<uint8_t>((r->mark & ~7) | r->Saved());
        if (c == -1 || c == -2) {
            setSaved(r->Current());
            const uint64_t logical = SecondSize(side);
            r->savedTime = r->time;
            r->savedSize = r->size;
            SetSavedSecondSize(side, logical);
            if (c == -2) {
                // Code -2 saves as -1 does and then empties the current state for a new listing,
                // but the states 3 and 4 stay.
                if (r->Current() != 3 && r->Current() != 4) r->state &= static_cast<uint8_t>(~7);
                r->SetListingWord(r->ListingWord() & ~0x1Fu);
                r->mark |= 0x18;
            }
        } else {
            // Any other code is itself the new saved state, cut to three bits; the saved time and
            // sizes are not touched.
            setSaved(c & 7);
        }
    }
}

// ---- names -----------------------------------------------------------------

void CFileTreeItem::Reset()
{
    // Bits 0x60 of the marks and the low five item flags outlive a reset, while the action and the
    // results of the last run go.
    marks &= 0x60;
    action = actionExtra = 0;
    for (int i = 0, n = GetExtraRecordCount(); i < n; ++i) GetExtraRecord(i)->value = 0;
    itemFlags &= 0x1F;
    result = -1;
    SetBackupRecord(0, 0, 0);   // a version of an earlier run
    const uint32_t offset = secondPartOffset & kNameOffsetMask;
    if (offset) {
        if (WCHAR* n = Name(); n && offset < nameSize) {
            // The second part is cut off in place: "a==>b" with offset 2 gets a zero at unit 1 and
            // a nameSize of 4 bytes, the 'a' and its terminator.
            n[offset / 2] = 0;
            nameSize = static_cast<uint16_t>(offset + 2);
        }
        secondPartOffset &= static_cast<uint16_t>(~kNameOffsetMask);
    }
}

// Stores a copy of the text, in the item's own room when it fits and else in a block of its own,
// and returns the stored name. A null text, a text that is too long or missing memory leave the
// item without a name and return null. The item does not move in its node's list, so the caller
// takes it out before and inserts it after.
const WCHAR* CFileTreeItem::SetName(const WCHAR* text)
{
    WCHAR* name = Name();
    if (!text) {
        FreeName();
        nameSize = 0;
        return nullptr;
    }
    // A text equal to the stored one, case included, costs nothing and keeps the old pointer
    // valid.
    if (text == name || (name && WcsCmp(text, name) == 0)) return name;
    const size_t length = WcsLen(text);
    const size_t bytes = (length + 1) * sizeof(WCHAR);
    // nameSize has 16 bits and counts bytes with the terminator, so the longest name has 32766
    // units.
    if (bytes > 0xFFFF) {
        FreeName();
        nameSize = 0;
        return nullptr;
    }
    if (bytes <= NameRoom()) {
        // The text may lie in the old name, which is freed only after.
        WCHAR* inlineName = InlineName();
        // The new text can be a piece of the very name it replaces, so the two may overlap, which
        // memcpy does not allow.
        std::memmove(inlineName, text, bytes);
        FreeName();
        SetLayout(Layout() | kLayoutNameInline);
        name = inlineName;
    } else {
        // The pointer to a separate name is kept in the rare values, so both allocations must work
        // before the old name is given up to the new one.
        tagITEM_RARE_VALUES* rare = Rare();
        auto* target = rare ? static_cast<WCHAR*>(std::malloc(bytes)) : nullptr;
        if (!target) {
            FreeName();
            nameSize = 0;
            return nullptr;
        }
        // The copy comes before FreeName, because the text may point into the block that FreeName
        // releases.
        std::memcpy(target, text, bytes);
        FreeName();
        rare->name = target;
        SetLayout(Layout() | kLayoutNameApart);
        name = target;
    }
    nameSize = static_cast<uint16_t>(bytes);
    return name;
}

WCHAR* CFileTreeItem::GetSecondNamePart() const
{
    const uint32_t offset = secondPartOffset & kNameOffsetMask;
    WCHAR* name = Name();
    if (!offset || !name) return nullptr;
    // The offset counts bytes. The result starts at the separator, "==>b" for "a==>b", while
    // FirstPart steps over it.
    return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(name) + offset);
}

// Everything but the child pointer; the node decides about the child.
int CFileTreeItem::AssignFrom(const CFileTreeItem* from, int withName)
{
    CFileTreeItem* to = this;
    to->action = from->action;
    to->actionExtra = from->actionExtra;
    to->result = from->result;
    to->SetSecondResult(from->SecondResult());
    to->filterFlags = from->filterFlags;
    to->marks = from->marks;
    // Bit 0x20 of the item flags and the upper bits of secondPartOffset belong to the target and
    // are not copied.
    to->itemFlags = static_cast<uint8_t>((from->itemFlags & ~0x20) | (to->itemFlags & 0x20));
    to->secondPartOffset =
        static_cast<uint16_t>((to->secondPartOffset & ~kNameOffsetMask) | (from->secondPartOffset & kNameOffsetMask));
    // The log record is part of the allocation, so it cannot be added now: a target without one
    // drops the data, and a target whose source has none gets an empty one.
    if (tagITEM_LOG_RECORD* log = to->LogRecord()) {
        const tagITEM_LOG_RECORD* given = from->LogRecord();
        *log = given ? *given : tagITEM_LOG_RECORD{};
    }
    to->spareByte = from->spareByte;
    to->side1 = from->side1;
    to->side2 = from->side2;
    // Must follow the two side copies above, since logical sizes are stored relative to the sizes
    // next to them.
    to->AssignRare(from);
    int ok = 0;
    const int n = to->GetExtraRecordCount();
    // Extra records are copied only between items with the same count. Otherwise the result is 0
    // and, even with withName, the source's name is not taken.
    if (n == from->GetExtraRecordCount()) {
        for (int i = 0; i < n; ++i) *to->GetExtraRecord(i) = *from->GetExtraRecord(i);
        ok = 1;
    }
    if (withName && ok && from->Name()) ok = to->SetName(from->Name()) ? 1 : 0;
    else if (withName && !from->Name()) to->SetName(nullptr);
    return ok;
}

int CFileTreeItem::Assign(const CFileTreeItem* other, int withName)
{
    if (other == this) return 1;
    if (!other) return 0;
    // The child is taken over: both items name it until the caller gives
    // one of them another (the node's operations always do).
    if (child != other->child) delete child;
    child = other->child;
    return AssignFrom(other, withName);
}

int CFileTreeItem::GetDepth() const
{
    int depth = 0;
    for (const CFileTreeNode* node = owner; node; node = node->m_parentItem ? node->m_parentItem->owner : nullptr)
        ++depth;
    // An item directly in the root node has depth 1, and one without an owner has 0.
    return depth;
}

int CFileTreeItem::Compare(const CFileTreeItem* other, int mode) const
{
    if (other == this) return 0;
    // The kind decides before the name, whatever the mode, so in a list all folders stand before
    // all files.
    if (IsFolder() != other->IsFolder()) return IsFolder() ? -1 : 1;
    const WCHAR *secondA, *secondB;
    const NameView a = FirstPart(this, &secondA);
    const NameView b = FirstPart(other, &secondB);
    return CompareParts(IsFolder(), a, secondA, b, secondB, mode);
}

int CFileTreeItem::CompareSizes(const CFileTreeItem* other, int column, int option) const
{
    auto value = [&](const CFileTreeItem* item, bool folderRule) -> uint64_t {
        if (!folderRule) return SideValueForColumn(item, column, true);
        // With an option above 1 a folder is measured by its side records, and outside columns 1
        // and 2 by the larger of the two. Otherwise a total kept in its child node counts.
        if (option > 1) {
            if (column == 1) return item->side1.size;
            if (column == 2) return item->side2.size;
            return item->side1.size > item->side2.size ? item->side1.size : item->side2.size;
        }
        return item->child ? item->child->engineTotals[4] : 0;
    };
    // Columns 1 and 2: this item alone decides between the rules.
    const bool folderA = IsFolder();
    const bool folderB = (column == 1 || column == 2) ? folderA : other->IsFolder();
    const uint64_t a = value(this, folderA), b = value(other, folderB);
    return a == b ? 0 : (a > b ? 1 : -1);
}

int CFileTreeItem::ClearCurrentState(int selector)
{
    int cleared = 0;
    for (int s = 0; s < 2; ++s) {
        if (!(selector == s || selector == 2)) continue;
        tagSIDE_INFO* r = Side(s);
        const int cur = r->Current();
        // States 3 and 4 are left alone, as in code -2 of UpdateSideInfo. The return value tells
        // whether a side was really changed.
        if (cur != 0 && cur != 3 && cur != 4) {
            r->state &= static_cast<uint8_t>(~7);
            cleared = 1;
        }
    }
    return cleared;
}

// Side 0 asks about side2, and any other value about side1.
int CFileTreeItem::IsOnOtherSide(int side) const { return (side == 0 ? side2 : side1).Current() != 0 ? 1 : 0; }

int CFileTreeItem::HasPendingAncestor(int side) const
{
    // Walks up from the nearest folder, and the first one with any state on this side decides:
    // present now gives 0, only saved gives 1. A folder with neither passes the question on to its
    // parent.
    for (const CFileTreeNode* node = owner; node && node->m_parentItem; node = node->m_parentItem->owner) {
        const tagSIDE_INFO& r = side == 1 ? node->m_parentItem->side2 : node->m_parentItem->side1;
        if (r.Current() != 0) return 0;
        if (r.Saved() != 0) return 1;
    }
    return 0;
}

// The smaller of two counts holds: the node's count can be raised after the item was made, but the
// item has room only for the records it was made with. With 4 on the node and 2 made, 2 are
// usable. An item without an owner reports none.
int CFileTreeItem::GetExtraRecordCount() const
{
    if (!owner) return 0;
    const int n = owner->m_extraCount;
    const int made = ExtraAtAlloc();
    return n < made ? n : made;
}

tagEXTRA_RECORD* CFileTreeItem::GetExtraRecord(int index) const
{
    // Null for an index out of range, which SetExtraValue and FillSide use as their range check.
    if (index < 0 || index >= GetExtraRecordCount()) return nullptr;
    auto* base = reinterpret_cast<BYTE*>(const_cast<CFileTreeItem*>(this)) + sizeof(CFileTreeItem);
    return reinterpret_cast<tagEXTRA_RECORD*>(base) + index;
}

int CFileTreeItem::HasExtraState() const
{
    const int n = GetExtraRecordCount();
    // An item without extra records counts as having a state, so the caller's test does not rule
    // it out.
    if (n == 0) return 1;
    for (int i = 0; i < n; ++i)
        if (GetExtraRecord(i)->state & 7) return 1;
    return 0;
}

void CFileTreeItem::SetExtraValue(int selector, uint32_t value)
{
    // Selectors from 3 on name single extra records, 3 being the first. Lower ones give a negative
    // index and therefore no record, so nothing is written.
    if (selector == kSideAllExtra) {
        for (int i = 0, n = GetExtraRecordCount(); i < n; ++i) GetExtraRecord(i)->value = value;
    } else if (tagEXTRA_RECORD* r = GetExtraRecord(selector - 3)) {
        r->value = value;
    }
}

void CFileTreeItem::SetAction(uint32_t value)
{
    // The action is repeated in all extra records, so they agree with the item right after the
    // call.
    action = value;
    SetExtraValue(kSideAllExtra, value);
}

// ---- nodes -----------------------------------------------------------------

CFileTreeNode::CFileTreeNode(const CFileTreeNode* t)
{
    // Takes over the order and the shape of the items, not the items themselves, so a child node
    // sorts and allocates like its parent.
    if (t) {
        m_compare = t->m_compare;
        m_compareMode = t->m_compareMode;
        m_logRecords = t->m_logRecords;
        SetExtraRecordCount(t->m_extraCount);
    }
}

CFileTreeNode::~CFileTreeNode()
{
    // The items are freed first, then the node's own share in its run. A run lasts until both the
    // node and its last item have left it, whichever comes last.
    RemoveAll();
    DropRun();
    std::free(m_extraCounters);
}

CFileTreeNode* NewFileTreeNode(const CFileTreeNode* templateNode)
{
    // Returns null when there is no memory, so callers test the result.
    return new (std::nothrow) CFileTreeNode(templateNode);
}

CFileTreeNode* CFileTreeNode::CreateChildNode(const char*, int) { return NewFileTreeNode(this); }

size_t CFileTreeNode::ItemBytes(uint16_t nameSize) const
{
    // Whole 8-byte units, so each item of a run starts on an 8-byte boundary.
    return (sizeof(CFileTreeItem) + static_cast<size_t>(m_extraCount) * sizeof(tagEXTRA_RECORD) +
            (m_logRecords ? sizeof(tagITEM_LOG_RECORD) : 0) + ((static_cast<size_t>(nameSize) + 3) & ~size_t(3)) + 7) &
           ~size_t(7);
}

// The memory must be zeroed and at least ItemBytes(nameSize) long, as ResetExtraRecord keeps part
// of the state bits it finds. nameSize is set before there is a name, to tell NameRoom how much
// room follows the item.
CFileTreeItem* CFileTreeNode::MakeItemAt(void* memory, uint16_t nameSize)
{
    // The extra records and the name's room sit after the item.
    auto* item = new (memory) CFileTreeItem(this, static_cast<uint16_t>(m_extraCount), static_cast<uint8_t>(m_logRecords));
    item->nameSize = nameSize;
    for (int i = 0; i < m_extraCount; ++i) ResetExtraRecord(item->GetExtraRecord(i));
    return item;
}

namespace {
// A run of items in one allocation starts with the count of its items
// still alive, and one more while its node still makes items in it; the
// last one to leave frees the run. The next word marks a run of a block. An item's place in its run is kept in
// 11 bits of 8-byte units.
constexpr size_t kRunHead = 16;
// 16 KiB are 2048 units of 8 bytes, so offsets from 0 to 2047 just fit into 11 bits; a larger run
// would need more layout bits.
constexpr size_t kRunBytes = 16 * 1024;
static_assert(kRunBytes / 8 <= 0x800);

// Fresh memory faults in page by page as the items are made, and a fault
// costs several times what one call mapping the run's pages together does.
void PrefaultRun(BYTE* run, size_t size)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the run are touched, so the start is rounded up and the end down.
    // With 4096-byte pages, a run of 0x4000 bytes at 0x1010 gives 0x2000 to 0x5000, three pages.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(run) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(run) + size) & ~(page - 1);
    // The result is not needed: where the system does not do this, the pages come in one by one as
    // they are written.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// Full runs come from blocks of 2 MiB that the system may back with one
// huge page: touching the pages of a large tree one by one costs several
// microseconds a page, a huge page maps 512 of them at once. A slot never
// handed out is still zero; a block whose runs are all gone is unmapped.
class CRunBlocks {
public:
    static constexpr size_t kBlock = 2u << 20;
    // 2 MiB over 16 KiB gives 128 slots, so the map of returned slots takes two 64-bit words.
    static constexpr size_t kSlots = kBlock / kRunBytes;

    // A zeroed run of kRunBytes, or null (then from the heap): without huge
    // pages a block would only hold memory the tree may never use.
    BYTE* Take()
    {
        // Asked once per process; a later change of the system setting has no effect here.
        static const bool huge = HugePagesOffered();
        if (!huge) return nullptr;
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            // The search starts at the block that last had room and goes once around, so full
            // blocks at the front are not passed on each call.
            Block& b = m_blocks[(m_hint + i) % m_blocks.size()];
            if (b.used == kSlots) continue;
            m_hint = (m_hint + i) % m_blocks.size();
            return TakeFrom(b);
        }
        Block b;
        // When the mapping fails the caller gets null and takes the run from the C heap.
        if (!Map(b)) return nullptr;
        m_blocks.push_back(b);
        m_hint = m_blocks.size() - 1;
        return TakeFrom(m_blocks.back());
    }
    void Give(BYTE* run)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            Block& b = m_blocks[i];
            // A run does not know its block, so the block is found by address range.
            if (run < b.base || run >= b.base + kBlock) continue;
            const size_t slot = static_cast<size_t>(run - b.base) / kRunBytes;
            // Slot 70, for instance, is bit 6 of word 1.
            b.free[slot / 64] |= 1ull << (slot % 64);
            if (--b.used == 0) {
                munmap(b.base, kBlock);
                m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
                // Erasing shifts the later blocks down, so the old hint could point past the end
                // or at another block.
                m_hint = 0;
            }
            return;
        }
    }
    uint64_t MappedBytes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return static_cast<uint64_t>(m_blocks.size()) * kBlock;
    }
    // The pages of the slots never handed out go back to the system (they
    // read as zero again if they are handed out later).
    void Trim()
    {
        static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        std::lock_guard<std::mutex> hold(m_lock);
        for (Block& b : m_blocks) {
            // The start is rounded up, so that with pages larger than a slot the page shared with
            // the last slot handed out is not thrown away. Slots that were used and given back lie
            // below this point and keep their pages.
            const uintptr_t from = (reinterpret_cast<uintptr_t>(b.base) + kRunBytes * b.fresh + page - 1) & ~(page - 1);
            const uintptr_t end = reinterpret_cast<uintptr_t>(b.base) + kBlock;
            if (from < end) madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
        }
    }

private:
    struct Block {
        BYTE* base = nullptr;
        size_t used = 0;
        size_t fresh = 0;               // slots below it were never handed out
        // One bit for each slot given back. Such slots hold old data, unlike those from fresh on,
        // which are still zero.
        uint64_t free[kSlots / 64] = {};  // given back
    };
    static bool HugePagesOffered()
    {
#if defined(__SANITIZE_ADDRESS__)
        return false;   // the sanitizer watches the heap's runs, not blocks of our own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        return false;
#endif
#endif
        char mode[128] = {};
        // The file names all modes and puts the active one in brackets, as in "always [madvise]
        // never". If it cannot be opened, runs come from the heap.
        FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f) return false;
        // One byte less than the buffer is read, which leaves room for the terminator that strstr
        // needs.
        const size_t n = std::fread(mode, 1, sizeof mode - 1, f);
        std::fclose(f);
        mode[n] = 0;
        return std::strstr(mode, "[always]") || std::strstr(mode, "[madvise]");
    }
    static bool Map(Block& b)
    {
        // Twice the size, so that a 2 MiB boundary falls inside.
        void* p = mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        BYTE* raw = static_cast<BYTE*>(p);
        // A mapping of 4 MiB at 0x300000 gives base 0x400000. The parts 0x300000-0x400000 and
        // 0x600000-0x700000 are then unmapped, so exactly one aligned block stays.
        BYTE* base = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(raw) + kBlock - 1) & ~(uintptr_t(kBlock) - 1));
        if (base > raw) munmap(raw, static_cast<size_t>(base - raw));
        if (base + kBlock < raw + 2 * kBlock) munmap(base + kBlock, static_cast<size_t>(raw + 2 * kBlock - (base + kBlock)));
        // Mapped in one call: one huge page where the system gives one,
        // else its small pages together.
        madvise(base, kBlock, MADV_HUGEPAGE);
        madvise(base, kBlock, MADV_POPULATE_WRITE);
        b.base = base;
        return true;
    }
    static BYTE* TakeFrom(Block& b)
    {
        ++b.used;
        // Fresh slots go first, as they are zero already and need no clearing.
        if (b.fresh < kSlots) return b.base + kRunBytes * b.fresh++;
        for (size_t w = 0; w < kSlots / 64; ++w) {
            if (!b.free[w]) continue;
            const int bit = __builtin_ctzll(b.free[w]);
            // Clears the lowest set bit, the one just found: 0b1100 gives bit 2 and leaves 0b1000.
            b.free[w] &= b.free[w] - 1;
            BYTE* run = b.base + kRunBytes * (w * 64 + static_cast<size_t>(bit));
            // The slot carries what its last run left there, and callers expect zeroed memory.
            std::memset(run, 0, kRunBytes);
            return run;
        }
        --b.used;
        return nullptr;
    }
    std::mutex m_lock;
    std::vector<Block> m_blocks;
    size_t m_hint = 0;
};

CRunBlocks& RunBlocks()
{
    // Made on first use and not destroyed at exit, so trees torn down late can still give their
    // runs back.
    static CRunBlocks* blocks = new CRunBlocks;
    return *blocks;
}

void LeaveRun(BYTE* run)
{
    // The caller that brings the count to 0 is the only one left and may free the run. The
    // ordering makes the writes of all earlier leavers visible to it first. A null run is ignored.
    if (!run || __atomic_sub_fetch(reinterpret_cast<uint32_t*>(run), 1u, __ATOMIC_ACQ_REL) != 0) return;
    // The second word, written when the run was made, tells which of the two allocators it came
    // from.
    if (reinterpret_cast<uint32_t*>(run)[1]) RunBlocks().Give(run);
    else std::free(run);
}
}   // namespace

uint64_t TreeRunBlockBytes() { return RunBlocks().MappedBytes(); }

void TrimTreeRunBlocks() { RunBlocks().Trim(); }

void CFileTreeNode::DropRun()
{
    // Gives up only the node's own share; items still in the run keep it alive.
    LeaveRun(m_run);
    m_run = nullptr;
    m_runUsed = m_runSize = 0;
}

int CFileTreeNode::ReserveItems(int more, uint64_t nameRoom)
{
    // Announces items to come: the list gets its slots at once, and with a nameRoom, the bytes for
    // all names together, the budget for runs is set. Without it the budget stays as it was.
    if (more <= 0) return 1;
    if (nameRoom) m_runBudget = static_cast<uint64_t>(more) * ItemBytes(0) + nameRoom;
    return m_items.Reserve(m_items.GetCount() + more);
}

// Makes an item with room for a name of nameSize bytes, not yet in the list. A node with a heap
// uses that alone; else the item goes into the current run, into a new one if the budget allows,
// or into a C heap block of its own. Null means that no memory was left.
CFileTreeItem* CFileTreeNode::NewItem(uint16_t nameSize, const char*, int)
{
    const size_t bytes = ItemBytes(nameSize);
    HANDLE heap = m_items.GetHeap();
    if (heap) {
        void* memory = HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes);
        return memory ? MakeItemAt(memory, nameSize) : nullptr;
    }
    // Items announced by ReserveItems are made in runs, without a heap
    // block's overhead each.
    if ((!m_run || m_runSize - m_runUsed < bytes) && m_runBudget >= bytes && kRunHead + bytes <= kRunBytes) {
        DropRun();
        // The run is no larger than what is still expected: a budget of 1000 gives 1016 bytes, and
        // anything from 16368 on gives a full 16 KiB, the only size that block slots have.
        const size_t size = kRunHead + (m_runBudget < kRunBytes - kRunHead ? m_runBudget : kRunBytes - kRunHead);
        BYTE* run = size == kRunBytes ? RunBlocks().Take() : nullptr;
        const uint32_t fromBlock = run ? 1 : 0;
        if (!run && (run = static_cast<BYTE*>(std::malloc(size)))) {
            PrefaultRun(run, size);
            std::memset(run, 0, size);
        }
        if (run) {
            // The node's own share. Without it the run would be freed as soon as its first items
            // go, while m_run still points there.
            reinterpret_cast<uint32_t*>(run)[0] = 1;
            reinterpret_cast<uint32_t*>(run)[1] = fromBlock;
            m_run = run;
            m_runUsed = kRunHead;
            m_runSize = static_cast<uint32_t>(size);
        }
    }
    // The item is charged to the budget wherever it ends up, and the subtraction stops at 0 so the
    // unsigned value cannot wrap.
    m_runBudget = m_runBudget > bytes ? m_runBudget - bytes : 0;
    if (m_run && m_runSize - m_runUsed >= bytes) {
        CFileTreeItem* item = MakeItemAt(m_run + m_runUsed, nameSize);
        // The offset goes in from bit 12 on, in units of 8 bytes. The first item lies at byte 16,
        // so it gets 2; the head makes 0 impossible for an item of a run, which leaves 0 to mean a
        // block of its own.
        item->SetLayout(item->Layout() | static_cast<uint32_t>(m_runUsed / 8) << 12);
        __atomic_add_fetch(reinterpret_cast<uint32_t*>(m_run), 1u, __ATOMIC_ACQ_REL);
        m_runUsed += static_cast<uint32_t>(bytes);
        return item;
    }
    void* memory = std::calloc(1, bytes);
    return memory ? MakeItemAt(memory, nameSize) : nullptr;
}

// Makes all items or none: after a failure those already made are freed again and 0 is returned.
// The pointers left in out are then no longer valid.
int CFileTreeNode::NewItems(const uint16_t* nameSizes, int count, CFileTreeItem** out)
{
    if (count <= 0) return 1;
    // The sizes are summed up first, so that the runs can be laid out for just these items.
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += ItemBytes(nameSizes[i]);
    m_runBudget = total;
    for (int i = 0; i < count; ++i) {
        out[i] = NewItem(nameSizes[i]);
        if (!out[i]) {
            while (i > 0) FreeItem(out[--i]);
            return 0;
        }
    }
    return 1;
}

// Copies an item without its sub-tree and without inserting it; the caller adds a child and sorts
// it in. The new item belongs to this node, whatever node the source is in.
CFileTreeItem* CFileTreeNode::CopyItem(const CFileTreeItem* source, const char* file, int line)
{
    if (!source) return nullptr;
    CFileTreeItem* item = NewItem(source->nameSize, file, line);
    if (!item) return nullptr;
    item->AssignFrom(source, 0);
    // The name is copied whatever the extra-record counts of the two nodes.
    if (source->Name()) item->SetName(source->Name());
    // A source with a name must not become a nameless copy when memory runs out, as the copy is
    // then sorted by its name.
    if (source->Name() && !item->Name()) {
        FreeItem(item);
        return nullptr;
    }
    item->child = nullptr;
    if (tagITEM_LOG_RECORD* log = item->LogRecord()) log->viewData2 = 0;
    return item;
}

void CFileTreeNode::FreeItem(CFileTreeItem* item)
{
    if (!item) return;
    // Read before the destructor runs, since the offset is kept inside the item.
    const size_t inRun = item->RunOffset();
    item->nameSize = 0;
    item->~CFileTreeItem();
    if (inRun) {
        LeaveRun(reinterpret_cast<BYTE*>(item) - inRun);
        return;
    }
    // Apart from the run offset an item does not say where its memory came from, so it has to be
    // freed by a node with the same heap as the one that made it.
    HANDLE heap = m_items.GetHeap();
    if (heap) HeapFree(heap, 0, item);
    else std::free(item);
}

int CFileTreeNode::CompareItems(const CFileTreeItem* a, const CFileTreeItem* b) const
{
    // SearchName compares by m_compareMode alone, so a comparer set in m_compare has to sort names
    // the same way for them to be found again.
    return m_compare ? m_compare(a, b) : a->Compare(b, m_compareMode);
}

// Returns 0 with the place of the name, or -1 with the place where it would have to be inserted.
// The list must be sorted in the node's own mode.
int CFileTreeNode::SearchName(const WCHAR* name, int folder, int* position) const
{
    const TreeKey key = MakeKey(name);
    int lo = 0, hi = m_items.GetCount();
    // Stored trees come back in order: a name after the last one is found
    // to be new by one comparison.
    if (hi > 0 && CompareKeyWithItem(folder, key, m_items.GetAt(hi - 1), m_compareMode) > 0) {
        *position = hi;
        return -1;
    }
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int r = CompareKeyWithItem(folder, key, m_items.GetAt(mid), m_compareMode);
        if (r == 0) {
            *position = mid;
            return 0;
        }
        if (r < 0) hi = mid;
        else lo = mid + 1;
    }
    *position = lo;
    return -1;
}

int CFileTreeNode::InsertSorted(CFileTreeItem* item)
{
    // Returns the item's new place, or -1 if the list already has an equal item; the item then
    // still belongs to the caller. Setting lo to hi skips the search when it sorts after the last
    // one, the usual case for sorted input.
    int lo = 0, hi = m_items.GetCount();
    if (hi > 0 && CompareItems(item, m_items.GetAt(hi - 1)) > 0) lo = hi;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int r = CompareItems(item, m_items.GetAt(mid));
        if (r == 0) return -1;   // a name stands once per kind
        if (r < 0) hi = mid;
        else lo = mid + 1;
    }
    // InsertAt with direction -1 places the item before position lo.
    if (lo >= m_items.GetCount()) return m_items.InsertAt(item, m_items.GetCount(), -1);
    return m_items.InsertAt(item, lo, -1);
}

int CFileTreeNode::IndexOfItem(const CFileTreeItem* item) const
{
    // Compares pointers and does not use the order, so it also finds an item whose name no longer
    // fits its place.
    for (int i = 0, n = m_items.GetCount(); i < n; ++i)
        if (m_items.GetAt(i) == item) return i;
    return -1;
}

int CFileTreeNode::FindIndex(const WCHAR* name, int lookupMode) const
{
    // Mode 0 looks for files only, mode 1 for folders only, and any other mode for a folder first
    // and then for a file. An empty name matches nothing.
    if (!name || !*name) return -1;
    int position = 0;
    if (lookupMode != 0 && SearchName(name, 1, &position) == 0) return position;
    if (lookupMode != 1 && SearchName(name, 0, &position) == 0) return position;
    return -1;
}

CFileTreeItem* CFileTreeNode::FindItemByChild(const CFileTreeNode* node) const
{
    if (!node) return nullptr;
    for (int i = 0, n = m_items.GetCount(); i < n; ++i)
        if (m_items.GetAt(i)->child == node) return m_items.GetAt(i);
    return nullptr;
}

static void FillSide(CFileTreeItem* item, int selector, uint64_t time, uint64_t size, uint32_t attributes,
                     uint64_t secondSize, uint8_t timeFlags, uint8_t extraBits, uint16_t extraWord, uint8_t origin,
                     uint32_t tag, bool keepSnapshotBit)
{
    if (selector == 0 || selector == 1) {
        tagSIDE_INFO* r = item->Side(selector);
        // State 1 means that this listing has the entry; AddEntry later takes it as the sign that
        // the side was already filled.
        r->state = static_cast<uint8_t>((r->state & ~7) | 1);
        const uint8_t kept = keepSnapshotBit ? (r->timeFlags & 0x10) : 0;
        r->timeFlags = static_cast<uint8_t>((r->timeFlags & 0xE0) | kept | (timeFlags & 0x0F));
        // Bits 0-4 take extraBits, bits 5-19 the low 15 bits of extraWord, and bits 20-23 stay: 3
        // and 2 give 0x43.
        r->SetListingWord((r->ListingWord() & 0xF00000u) | (extraBits & 0x1Fu) | ((extraWord & 0x7FFFu) << 5));
        r->mark |= 0x08;
        if ((extraBits & 0x1F) == 0) r->mark |= 0x10;
        else r->mark &= static_cast<uint8_t>(~0x10);
        r->origin = static_cast<uint8_t>((r->origin & 0xF0) | (origin & 0x0F));
        r->attributes = attributes;
        item->SetTag(selector, tag);
        r->time = time;
        // The size is written directly, not through SetSize, because the logical size is set right
        // after it and would otherwise be kept for nothing.
        r->size = size;
        item->SetSecondSize(selector, secondSize);
        return;
    }
    // Extra records take only the state, time and the two sizes; the other arguments have no place
    // in them.
    auto fillExtra = [&](tagEXTRA_RECORD* e) {
        if (!e) return;
        e->state = static_cast<uint8_t>((e->state & ~7) | 1);
        e->time = time;
        e->size = size;
        e->secondSize = secondSize;
    };
    if (selector >= 3 && selector < kSideAllExtra) fillExtra(item->GetExtraRecord(selector - 3));
    else if (selector == kSideAllExtra)
        for (int i = 0, n = item->GetExtraRecordCount(); i < n; ++i) fillExtra(item->GetExtraRecord(i));
}

// Looks at items that still have a child node after listing. One stays a folder if a side that has
// it now lists a directory, or if neither side has it at all, and then its sub-tree is gone
// through as well.
void CFileTreeNode::SettleKinds()
{
    for (int i = 0; i < m_items.GetCount(); ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        if (!item->child) continue;
        auto folderOn = [](const tagSIDE_INFO& r) { return r.Current() && (r.attributes & FILE_ATTRIBUTE_DIRECTORY); };
        if (folderOn(item->side1) || folderOn(item->side2) || (!item->side1.Current() && !item->side2.Current())) {
            item->child->SettleKinds();
            continue;
        }
        // A folder of the last run that both sides now list as files.
        delete item->child;
        item->child = nullptr;
        m_items.RemoveAt(i);
        if (InsertSorted(item) < 0) {
            FreeItem(item);
            continue;
        }
        i = -1;   // the order changed: from the start
    }
}

int CFileTreeNode::AddEntry(const WCHAR* name, int folder, int selector, uint64_t time, uint64_t size,
                            uint32_t attributes, int copyName, uint64_t secondSize, uint8_t timeFlags, int* newItem,
                            uint8_t extraBits, uint16_t extraWord, uint8_t origin, uint32_t tag, const char* file,
                            int line)
{
    if (!name || !*name) return -1;
    // Finds or makes the item for one listed entry, fills the given side and returns its index, or
    // -1. The index holds only until the next insertion or removal. The kind asked for is looked
    // up first, and the other kind only for a real side.
    int index = FindIndex(name, folder ? 1 : 0);
    const bool sideSelector = selector == 0 || selector == 1;
    if (index < 0 && sideSelector) {
        // The name as the other kind: one item whose kind changes, or a
        // conflict when the other side (or this one already) has it.
        const int other = FindIndex(name, folder ? 0 : 1);
        if (other >= 0) {
            CFileTreeItem* item = m_items.GetAt(other);
            // This side has already delivered the name as the other kind, so the item keeps its
            // data and is only marked as a conflict.
            if (item->Side(selector)->Current() == 1) {
                item->result = kFileFolderConflict;
                if (newItem) *newItem = 0;
                return other;
            }
            index = other;
        }
    }
    if (index < 0) {
        const size_t bytes = (WcsLen(name) + 1) * sizeof(WCHAR);
        if (bytes > 0xFFFF) return -1;
        CFileTreeItem* item = NewItem(static_cast<uint16_t>(bytes), file, line);
        if (!item) return -1;
        // The data is filled in before the item is in the list, so a failure further on needs no
        // more than FreeItem.
        FillSide(item, selector, time, size, attributes, secondSize, timeFlags, extraBits, extraWord, origin, tag,
                 false);
        if (!item->SetName(name)) {
            FreeItem(item);
            return -1;
        }
        // A folder gets its node first, so that it sorts as a folder.
        if (folder) {
            item->child = CreateChildNode(file, line);
            if (!item->child) {
                FreeItem(item);
                return -1;
            }
            item->child->m_parentItem = item;
        }
        index = InsertSorted(item);
        if (index < 0) {
            FreeItem(item);
            return -1;
        }
        if (newItem) *newItem = 1;
        return index;
    }

    CFileTreeItem* item = m_items.GetAt(index);
    // Must be asked before FillSide sets the state. An item left from an earlier run and present
    // on neither side also counts as new.
    if (newItem) *newItem = item->side1.Current() == 0 && item->side2.Current() == 0 ? 1 : 0;
    const uint32_t offset = item->secondPartOffset & kNameOffsetMask;
    // An old second part is dropped, as in Reset, because the listing has just given the plain
    // name.
    if (offset) {
        if (WCHAR* n = item->Name(); n && offset < item->nameSize) {
            n[offset / 2] = 0;
            item->nameSize = static_cast<uint16_t>(offset + 2);
        }
        item->secondPartOffset &= static_cast<uint16_t>(~kNameOffsetMask);
    }
    // A case-sensitive side can hold two names that differ only in case;
    // the second one is reported on the item, never silently merged. A
    // side lists a file once, so a second entry is the twin even when it
    // has the spelling the other side gave the item (a folder's name comes
    // again for each entry of a listing by paths).
    if (sideSelector && item->Side(selector)->Current() == 1 && item->Name() &&
        (!folder || WcsCmp(item->Name(), name) != 0)) {
        item->result = kFileFolderConflict;
        return index;
    }
    // Names that match without regard to case may differ in spelling. With equal lengths the new
    // spelling is written over the old one in place, and the terminator stays.
    if (copyName && item->Name() && WcsLen(item->Name()) == WcsLen(name))
        std::memcpy(item->Name(), name, WcsLen(name) * sizeof(WCHAR));
    // The mask leaves bits 0-1 and 4-7 alone: 0x118 becomes 0x10. An item with bits 0-1 set keeps
    // all its flags.
    SetFilterFlags(item, 0xFFFFFF0Cu, 0, 0);
    FillSide(item, selector, time, size, attributes, secondSize, timeFlags, extraBits, extraWord, origin, tag, false);

    const bool otherSide = sideSelector && item->IsOnOtherSide(selector);
    const bool otherFolder = otherSide && (item->Side(1 - selector)->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Taken before the child is added or deleted, so that the test at the end sees a change of
    // kind.
    const bool wasFolder = item->IsFolder();
    if (folder && !item->child) {
        if (otherSide) item->result = kFileFolderConflict;
        item->child = CreateChildNode(file, line);
        if (item->child) item->child->m_parentItem = item;
    } else if (folder && otherSide && !otherFolder) {
        // The other side's file kept the folder's last states here.
        item->result = kFileFolderConflict;
    } else if (!folder && item->child) {
        // The other side really has a folder here, so its sub-tree stays and the file on this side
        // is reported as a conflict.
        if (otherFolder) {
            item->result = kFileFolderConflict;
        } else if (!otherSide && sideSelector && item->Side(1 - selector)->Saved()) {
            // The other side, not listed yet, may still hold the folder:
            // its last states stay until it is (SettleKinds).
        } else {
            delete item->child;
            item->child = nullptr;
        }
    }
    if (item->IsFolder() != wasFolder) {
        // Folders sort before files: the item moves to its new place.
        m_items.RemoveAt(index);
        index = InsertSorted(item);
        if (index < 0) {
            FreeItem(item);
            return -1;
        }
    }
    return index;
}

int CFileTreeNode::AddItem(const CFileTreeItem* source, int folder, const char* file, int line)
{
    // A new name is copied in, a folder with an empty child node. For a known name the entry takes
    // over the source's data and sub-tree, so the source is changed in spite of its const.
    if (!source) return -1;
    const int index = FindIndex(source->GetName(), folder ? 1 : 0);
    if (index < 0) {
        CFileTreeItem* copy = CopyItem(source, file, line);
        if (!copy) return -1;
        if (folder) {
            copy->child = CreateChildNode(file, line);
            if (!copy->child) {
                FreeItem(copy);
                return -1;
            }
            copy->child->m_parentItem = copy;
        }
        copy->owner = this;
        const int at = InsertSorted(copy);
        if (at < 0) FreeItem(copy);
        return at;
    }
    // The entry takes over the given item's sub-tree, which leaves it.
    CFileTreeItem* entry = m_items.GetAt(index);
    auto* given = const_cast<CFileTreeItem*>(source);
    // Both may already point to the same child, which must then not be deleted.
    if (entry->child != given->child) delete entry->child;
    entry->child = given->child;
    // Without this the given item's destructor would free the sub-tree that now belongs to the
    // entry.
    given->child = nullptr;
    entry->AssignFrom(given, 1);
    if (entry->child) entry->child->m_parentItem = entry;
    return index;
}

int CFileTreeNode::MergeItem(CFileTreeNode* childNode, const CFileTreeItem* source, int withName, const char* file,
                             int line)
{
    // Works on folder entries only. On success childNode belongs to the entry and the sub-tree it
    // replaces is deleted; on -1 it is still the caller's.
    if (!source) return -1;
    int index = FindIndex(source->GetName(), 1);
    CFileTreeItem* entry;
    if (index < 0) {
        entry = CopyItem(source, file, line);
        if (!entry) return -1;
        entry->child = childNode ? childNode : CreateChildNode(file, line);
        if (!entry->child) {
            FreeItem(entry);
            return -1;
        }
        entry->owner = this;
        index = InsertSorted(entry);
        if (index < 0) {
            if (childNode) entry->child = nullptr;   // still the caller's
            FreeItem(entry);
            return -1;
        }
    } else {
        entry = m_items.GetAt(index);
        entry->AssignFrom(source, withName);
        if (childNode && entry->child != childNode) {
            delete entry->child;
            entry->child = childNode;
        }
    }
    // The way up from a node goes over m_parentItem, so depth and ancestor questions depend on
    // this link being set.
    if (entry->child) entry->child->m_parentItem = entry;
    return index;
}

void CFileTreeNode::PruneItems(int ignoreSaved)
{
    // Works from the bottom up: the sub-tree is pruned first, and a folder that still has an
    // included, present entry stays without a look at its own state. After a removal i is not
    // raised, since the next item has moved into its place.
    for (int i = 0; i < m_items.GetCount();) {
        CFileTreeItem* item = m_items.GetAt(i);
        if (item->child) {
            item->child->PruneItems(ignoreSaved);
            if (item->child->HasIncludedItemsOnSide(-1, 1)) {
                ++i;
                continue;
            }
        }
        const bool present = item->side1.Current() || item->side2.Current();
        const bool saved = !ignoreSaved && (item->side1.Saved() || item->side2.Saved());
        if (present || saved) ++i;
        else RemoveAt(i);
    }
}

void CFileTreeNode::UpdateSideInfoAll(int selector, int code, int recursive)
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        item->UpdateSideInfo(selector, code);
        if (recursive && item->child) item->child->UpdateSideInfoAll(selector, code, recursive);
    }
}

// Code -2 saves the current state before clearing it; ResetItemStateAll clears without saving.
void CFileTreeNode::ClearSideInfoAll(int selector, int recursive) { UpdateSideInfoAll(selector, -2, recursive); }

void CFileTreeNode::ResetItemStateAll(int selector, int recursive)
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        item->ClearCurrentState(selector);
        if (recursive && item->child) item->child->ResetItemStateAll(selector, recursive);
    }
}

int CFileTreeNode::HasPendingAncestor(int side) const
{
    // The item's walk starts above its owner, so the first folder looked at is the one that
    // contains m_parentItem.
    return m_parentItem ? m_parentItem->HasPendingAncestor(side) : 0;
}

void CFileTreeNode::MarkAllChanged(uint32_t action)
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        item->SetAction(action);
        item->marks |= kMarkChanged;
        if (item->child) item->child->MarkAllChanged(action);
    }
}

void CFileTreeNode::SetFilterFlagsAll(uint32_t mask, uint32_t value, int keepShared)
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        // Bits 0-1 on a folder protect its whole sub-tree, as the recursion is skipped too.
        if (item->filterFlags & 3) continue;
        SetFilterFlags(item, mask, value, keepShared);
        if (item->child) item->child->SetFilterFlagsAll(mask, value, keepShared);
    }
}

void CFileTreeNode::ResetItemsAll()
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        item->Reset();
        if (item->child) item->child->ResetItemsAll();
    }
}

void CFileTreeNode::ClearVisitMarksAll()
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        item->marks &= static_cast<uint8_t>(~kMarkVisit);
        if (item->child) item->child->ClearVisitMarksAll();
    }
}

void CFileTreeNode::RemoveAll()
{
    // The list holds dead pointers until it is emptied on the next line, so nothing may read it in
    // between. The current run is kept for items to come.
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) FreeItem(m_items.GetAt(i));
    m_items.RemoveAll();
}

int CFileTreeNode::RemoveByName(const WCHAR* name, int lookupMode)
{
    const int index = FindIndex(name, lookupMode);
    if (index < 0) return -1;
    RemoveAt(index);
    return index;
}

void CFileTreeNode::RemoveAt(int index)
{
    if (index < 0 || index >= m_items.GetCount()) return;
    CFileTreeItem* item = m_items.GetAt(index);
    // Out of the list first, so that it does not hold a freed item.
    m_items.RemoveAt(index);
    FreeItem(item);
}

CFileTreeItem* CFileTreeNode::FindMarkedItem(const WCHAR* digest) const
{
    if (!digest) return nullptr;
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        if (item->IsFolder()) continue;
        const WCHAR* second;
        const NameView first = FirstPart(item, &second);
        // The first part may end in the middle of the stored name, so it is copied to get the
        // terminator that the compare below needs.
        std::u16string plain(first.text, first.length);
        if (CompareWithMarkedName(plain.c_str(), digest) == 0) return item;
    }
    return nullptr;
}

// Looks through the marked files for those that stand for a plain name and returns the first whole
// one; the first slice goes to slice if that is asked for. Either may be missing without the
// other, so the two results are tested separately.
CFileTreeItem* CFileTreeNode::FindStoredItems(const WCHAR* plainName, CFileTreeItem** slice) const
{
    if (slice) *slice = nullptr;
    if (!plainName) return nullptr;
    WCHAR key[33] = {};
    // The digest of the plain name is computed once, and only when a stored name with a digest
    // turns up. The key has room for 32 characters and the terminator.
    bool keyMade = false;
    CFileTreeItem* whole = nullptr;
    const size_t plainLength = WcsLen(plainName);
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        if (item->IsFolder()) continue;
        const WCHAR* stored = item->GetName();
        if (WcsNICmp(stored, u"_KV8_", 5) != 0) continue;
        WCHAR shortName[kMarkedShortNameChars + 1];
        const WCHAR* digest = nullptr;
        ParseMarkedName(stored, 0, shortName, &digest);
        // The text after the marker: a slice ends in "._slice_", and
        // without a digest the plain name is what stands before ".KV_".
        std::u16string cut(stored + 5);
        bool isSlice = false;
        // "._slice_" has 8 units and at least one must stand before it. "_KV8_a.txt.KV_._slice_"
        // becomes "a.txt.KV_" here and is then compared as "a.txt".
        if (cut.size() >= 9 && cut.compare(cut.size() - 8, 8, u"._slice_") == 0) {
            isSlice = true;
            cut.resize(cut.size() - 8);
        }
        if (cut.size() >= 5 && EndsWithI(cut.c_str(), cut.size(), u".KV_")) cut.resize(cut.find(u".KV_"));
        bool match;
        if (digest) {
            if (!keyMade) {
                GetNameDigestHex(plainName, key);
                keyMade = true;
            }
            match = WcsNICmp(digest, key, 32) == 0;
        } else {
            match = cut.size() == plainLength && WcsICmp(cut.c_str(), plainName) == 0;
        }
        if (!match) continue;
        if (isSlice) {
            if (slice && !*slice) *slice = item;
        } else if (!whole) {
            whole = item;
        }
        // Stops as soon as everything asked for is found; without a slice pointer the whole file
        // is enough.
        if (whole && (!slice || *slice)) break;
    }
    return whole;
}

int CFileTreeNode::CountFolders(int recursive) const
{
    int count = 0;
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if (!item->child) continue;
        ++count;
        if (recursive) count += item->child->CountFolders(1);
    }
    return count;
}

int CFileTreeNode::HasChangedItems() const
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if ((item->marks & kMarkChanged) || (item->child && item->child->HasChangedItems())) return 1;
    }
    return 0;
}

int CFileTreeNode::HasActionItems() const
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if ((item->marks & kMarkAction) || (item->child && item->child->HasActionItems())) return 1;
    }
    return 0;
}

// Bit 1 stands for side 1 and bit 2 for side 2. A bit stays set if no item looked at remains on
// that side: each one is absent there or marked as changed with an action that leaves the side.
// With mask 3 and a single unchanged item on side 1 the result is 2.
int CFileTreeNode::GetSettledSides(int sideMask, int recursive) const
{
    int remaining = sideMask & 3;
    for (int i = 0, n = m_items.GetCount(); i < n && remaining; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        for (int side = 1; side <= 2; ++side) {
            if (!(remaining & side)) continue;
            const tagSIDE_INFO& r = side == 1 ? item->side1 : item->side2;
            const uint32_t mask = side == 1 ? ITEM_ACTION_LEAVES_1 : ITEM_ACTION_LEAVES_2;
            if (r.Current() != 0 && !((item->marks & kMarkChanged) && (item->action & mask))) remaining &= ~side;
        }
        // The sub-tree gets only the bits still open, so it can clear bits but not set them again.
        if (remaining && recursive && item->child && (item->side1.Current() || item->side2.Current()))
            remaining &= item->child->GetSettledSides(remaining, 1);
    }
    return remaining;
}

int CFileTreeNode::HasIncludedItemsOnSide(int side, int foldersCount) const
{
    // Side 0 or 1 asks for that side, and -1 for either of them. Only this level is looked at; a
    // folder counts by its own state, and only with foldersCount.
    if (side < -1 || side > 1) return 0;
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if (IsFilteredOut(item->filterFlags)) continue;
        const bool present = side == 0   ? item->side1.Current() != 0
                             : side == 1 ? item->side2.Current() != 0
                                         : (item->side1.Current() || item->side2.Current());
        if (present && (!item->IsFolder() || foldersCount)) return 1;
    }
    return 0;
}

int CFileTreeNode::AreAllFilteredOut(int recursive) const
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if (item->IsFolder() && recursive) {
            // In a recursive call a folder is judged by its contents and not by its own flags, so
            // an empty folder counts as filtered out.
            if (!item->child->AreAllFilteredOut(1)) return 0;
        } else if (!IsFilteredOut(item->filterFlags)) {
            return 0;
        }
    }
    return 1;
}

int CFileTreeNode::IsAncestorOfItem(const CFileTreeNode* node, const CFileTreeItem* item)
{
    if (!node || !item) return 0;
    // The item's own node counts as an ancestor as well.
    for (const CFileTreeNode* n = item->owner; n; n = n->m_parentItem ? n->m_parentItem->owner : nullptr)
        if (n == node) return 1;
    return 0;
}

int CFileTreeNode::SetExtraRecordCount(int count)
{
    // Up to 256 records are allowed, which fits the 9 bits an item has for the count. A change
    // starts with new counters at zero, and without memory the old state stays. Items already made
    // keep their room, so GetExtraRecordCount takes the smaller number.
    if (count < 0 || count > 256) return 0;
    if (count == m_extraCount) return 1;
    int32_t* counters = count ? static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t))) : nullptr;
    if (count && !counters) return 0;
    std::free(m_extraCounters);
    m_extraCounters = counters;
    m_extraCount = count;
    return 1;
}

void CFileTreeNode::ClearExtraDoneMarks(uint32_t mask)
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        if (item->child) {
            item->child->ClearExtraDoneMarks(mask);
            continue;
        }
        // The mask has 32 bits, so records from index 32 on are not reached, and a larger shift
        // would be undefined.
        for (int j = 0, e = item->GetExtraRecordCount(); j < e && j < 32; ++j)
            if (mask & (1u << j)) item->GetExtraRecord(j)->state &= static_cast<uint8_t>(~0x40);
    }
}

int CFileTreeNode::AreChangedExtrasDone(int passed, int recordIndex) const
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* item = m_items.GetAt(i);
        if (IsFilteredOut(item->filterFlags)) continue;
        if (item->child) {
            if (!item->child->AreChangedExtrasDone(passed, recordIndex)) return 0;
            continue;
        }
        if (!(item->marks & kMarkChanged) || recordIndex > 255) continue;
        const tagEXTRA_RECORD* r = item->GetExtraRecord(recordIndex);
        // A single record with a state but without bit 0x40 makes the answer 0. Filtered and
        // unchanged files do not count, nor do items without this record.
        if (r && (r->state & 7) && !(r->state & 0x40)) return 0;
    }
    return 1;
}

const WCHAR* CFileTreeNode::RenameItem(CFileTreeItem* item, const WCHAR* newName)
{
    if (!item || !newName || !*newName) return nullptr;
    // The entry of the item's own kind: a folder and a file of one name
    // are two entries, and renaming one leaves the other alone.
    const int index = FindIndex(item->GetName(), item->IsFolder() ? 1 : 0);
    if (index >= 0) {
        CFileTreeItem* entry = m_items.GetAt(index);
        // The item leaves its old place while it still has its old name, as the search would not
        // find it there afterwards.
        m_items.RemoveAt(index);
        if (entry != item) FreeItem(entry);
    }
    // A rename over an existing name of the same kind replaces that item.
    const int existing = FindIndex(newName, item->IsFolder() ? 1 : 0);
    if (existing >= 0 && m_items.GetAt(existing) != item) RemoveAt(existing);
    // If this or the insertion below fails, the item is in no list and is not freed, so it stays
    // with the caller.
    if (!item->SetName(newName)) return nullptr;
    item->owner = this;
    if (InsertSorted(item) < 0) return nullptr;
    return item->Name();
}

void CFileTreeNode::SetOwnerAll()
{
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) m_items.GetAt(i)->owner = this;
}

void CFileTreeNode::CopyTree(const CFileTreeNode* source)
{
    // Copying a node onto itself has to stop here, because RemoveAll would free the source.
    if (!source || source == this) return;
    RemoveAll();
    // The record count and the log setting come before the items, as ItemBytes reads both when it
    // sizes them.
    if (source->m_extraCount != m_extraCount) SetExtraRecordCount(source->m_extraCount);
    m_logRecords = source->m_logRecords;
    if (m_extraCounters && source->m_extraCounters)
        std::memcpy(m_extraCounters, source->m_extraCounters, static_cast<size_t>(m_extraCount) * sizeof(int32_t));
    std::memcpy(engineTotals, source->engineTotals, sizeof engineTotals);
    listingResult = source->listingResult;
    flagB = source->flagB;
    word = source->word;
    flagA = 0;
    for (int i = 0, n = source->m_items.GetCount(); i < n; ++i) {
        const CFileTreeItem* from = source->m_items.GetAt(i);
        CFileTreeItem* copy = CopyItem(from);
        if (!copy) continue;
        if (from->child) {
            // Made from this node and not from the source's child, so the copy follows this tree's
            // order at all levels.
            copy->child = CreateChildNode();
            if (!copy->child) {
                FreeItem(copy);
                continue;
            }
            copy->child->m_parentItem = copy;
            copy->child->CopyTree(from->child);
        }
        // Sorted in again, not appended: this node may use another order than the source. An item
        // equal to one already there under this order is dropped.
        if (InsertSorted(copy) < 0) FreeItem(copy);
    }
}

uint64_t CFileTreeNode::MemoryUse(uint64_t* nameBytes) const
{
    HANDLE heap = m_items.GetHeap();
    auto usable = [heap](void* block) -> uint64_t {
        if (!block) return 0;
        // A C heap block costs its usable size plus the allocator's header.
        return heap ? HeapSize(heap, 0, block) : malloc_usable_size(block) + sizeof(size_t);
    };
    // Adds up the node, its list and counters, the items and their sub-trees. Slots of a block
    // that no node uses are not part of it; TreeRunBlockBytes counts whole blocks.
    uint64_t total = sizeof(*this) + static_cast<uint64_t>(m_items.GetCapacity()) * sizeof(void*) +
                     static_cast<uint64_t>(m_extraCount) * sizeof(int32_t);
    // The room a run still holds for items to come.
    if (m_run) total += m_runSize - m_runUsed;
    for (int i = 0, n = m_items.GetCount(); i < n; ++i) {
        CFileTreeItem* item = m_items.GetAt(i);
        // An item of a run costs its slot there.
        total += item->RunOffset() ? (sizeof(CFileTreeItem) + item->ExtraAtAlloc() * sizeof(tagEXTRA_RECORD) +
                                          (item->LogRecord() ? sizeof(tagITEM_LOG_RECORD) : 0) + item->NameRoom() + 7) &
                                             ~size_t(7)
                                   : usable(item);
        if (item->m_rare) {
            total += malloc_usable_size(item->m_rare) + sizeof(size_t);
            if (item->m_rare->name) total += malloc_usable_size(item->m_rare->name) + sizeof(size_t);
        }
        // Added to what the caller passed in, so the variable must be set to 0 before the
        // outermost call.
        if (nameBytes) *nameBytes += item->nameSize;
        if (item->child) total += item->child->MemoryUse(nameBytes);
    }
    return total;
}

int CompareLowDwords(const void* a, const void* b)
{
    uint32_t x, y;
    // The four bytes are copied out, so the values may stand at any address.
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return static_cast<int>(x - y);
}

void ClearLoadRequest(tagLOAD_REQUEST* r)
{
    // The name is not freed here, only its pointer is lost, so whoever owns it must have dealt
    // with it before.
    if (r) std::memset(r, 0, sizeof *r);
}

int CopyLoadRequest(const tagLOAD_REQUEST* source, tagLOAD_REQUEST* target)
{
    if (!source || !target) return 0;
    // The target must be a cleared or filled record, because its old name is freed, and it must
    // not be the source itself, whose name is read after this.
    std::free(target->name);
    target->object = source->object;
    target->item = source->item;
    target->value = source->value;
    target->name = source->name ? WcsDup(source->name) : nullptr;
    return 1;
}

int LoadRequestDiffers(const tagLOAD_REQUEST* a, const tagLOAD_REQUEST* b)
{
    if (a->object != b->object || a->item != b->item || a->value != b->value) return 1;
    // A missing name equals only another missing one; two names that are present are compared
    // without regard to case.
    if (!a->name || !b->name) return a->name != b->name;
    return WcsICmp(a->name, b->name) != 0 ? 1 : 0;
}
