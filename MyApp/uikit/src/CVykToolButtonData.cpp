/*
 * Holds the data behind toolbar buttons and the lists they form: a record carries ids, text, style
 * and state bits and may point to a sublist, so lists nest into a tree. The flags m_ownsItems,
 * m_ownsSubList and m_ownsOwnerDraw decide whether a pointer's target is deleted here or left to
 * another holder. Inserting, replacing, moving and removing pass through BecomeOwning before the
 * array changes, so a list that borrows its records works on copies. Records and arrays are
 * allocated with std::nothrow, so a failure shows as a null pointer to be tested, not as an
 * exception.
 */
#include "uikit/CVykToolButtonData.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "uikit/CVykToolButtonOwnerDraw.h"

namespace {

// Counts up to the terminating zero; the text must not be null.
size_t TextLength(LPCWSTR text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The source needs no terminator at length, so a part of a buffer can be copied. The result
// belongs to the caller, who frees it with delete[]; null means there was no memory.
WCHAR* DuplicateText(LPCWSTR text, size_t length)
{
    WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
    if (!copy) return nullptr;
    std::copy(text, text + length, copy);
    copy[length] = 0;
    return copy;
}

} // namespace

// ---- CVykToolButtonData ----

CVykToolButtonData::CVykToolButtonData(const CVykToolButtonData& other) { CopyFrom(other); }

// Sublist and owner-draw object go only if their flag says they are owned. The child window is
// merely referred to and is not destroyed here.
CVykToolButtonData::~CVykToolButtonData()
{
    delete[] m_text;
    if (m_ownsSubList) delete m_subList;
    if (m_ownsOwnerDraw) delete m_ownerDraw;
}

// The copy is made before the old text is freed: text may point into the current buffer, and when
// memory runs out the old text stays. A null text clears the record's own.
bool CVykToolButtonData::ReplaceText(LPCWSTR text)
{
    WCHAR* copy = nullptr;
    if (text && !(copy = DuplicateText(text, TextLength(text)))) return false;
    delete[] m_text;
    m_text = copy;
    return true;
}

// Copies the plain fields, then text and sublist. A failed text copy does not stop the sublist
// from being set, so false can mean a partly copied record. The source is not const because
// VTB_COPY_TAKE clears its ownership flag.
bool CVykToolButtonData::CopyFrom(CVykToolButtonData& source, int copyMode)
{
    if (&source == this) return true;
    m_id = source.m_id;
    m_image = source.m_image;
    m_textId = source.m_textId;
    m_tipId = source.m_tipId;
    m_style = source.m_style;
    m_state = source.m_state;
    m_rect = source.m_rect;
    m_fixedSize = source.m_fixedSize;
    m_textColor = source.m_textColor;
    m_itemData = source.m_itemData;
    m_childWnd = source.m_childWnd;
    // An object this record owned stays owned when the source shares it.
    if (m_ownerDraw != source.m_ownerDraw) {
        if (m_ownsOwnerDraw) delete m_ownerDraw;
        m_ownerDraw = source.m_ownerDraw;
        // The pointer is only shared, whatever the copy mode, so the source's object must outlive
        // its use here.
        m_ownsOwnerDraw = 0;
    }
    const bool textCopied = ReplaceText(source.m_text);
    bool listSet;
    if (copyMode == VTB_COPY_TAKE) {
        // Only what the source owned can be handed on; a list it merely
        // refers to stays a reference here too.
        const bool sourceOwned = source.m_subList && source.m_ownsSubList;
        listSet = SetSubList(source.m_subList, sourceOwned ? VTB_COPY_TAKE : VTB_COPY_REFERENCE);
        // Without this both records would delete the same list. The source still points to it, but
        // now as a reference.
        if (sourceOwned) source.m_ownsSubList = 0;
    } else {
        listSet = SetSubList(source.m_subList, copyMode);
    }
    return textCopied && listSet;
}

// Text is loaded on first use: a record that only has a text id gets its string here. When nothing
// could be loaded, the next call tries again.
LPCWSTR CVykToolButtonData::GetText()
{
    return m_text ? m_text : LoadText();
}

LPCWSTR CVykToolButtonData::LoadText()
{
    return LoadTextResource() ? m_text : nullptr;
}

// Returns false only when memory runs out; a missing id or string counts as success and leaves
// m_text as it was.
bool CVykToolButtonData::LoadTextResource()
{
    if (!m_textId) return true;
    // Grown by 128 while the string fills the buffer.
    for (UINT size = 128;; size += 128) {
        std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[size]);
        if (!buffer) return false;
        const int n = AfxLoadString(m_textId, buffer.get(), size);
        if (n <= 0) return true;   // no such string: the text stays
        // A result of size - 1 characters may have been cut off, so it is read again with more
        // room. With size 128, a count of 127 leads to a second try at 256, even if the string is
        // exactly 127 long.
        if (static_cast<UINT>(n) >= size - 1) continue;
        const WCHAR* start = buffer.get();
        // Only the part after the first line break is kept. For "Open a file\nOpen", n is 16 and
        // the break is at 11, so start is at 12 and 4 characters are copied: "Open". Without a
        // break the whole string is used.
        for (int i = 0; i < n; ++i)
            if (buffer[i] == u'\n') {
                start = buffer.get() + i + 1;
                break;
            }
        WCHAR* text = DuplicateText(start, static_cast<size_t>(buffer.get() + n - start));
        if (!text) return false;
        delete[] m_text;
        m_text = text;
        return true;
    }
}

bool CVykToolButtonData::SetTextId(UINT textId)
{
    // The same id again keeps the present text, even one given by SetText. Id 0 is never skipped,
    // so it clears the text in any case.
    if (textId && textId == m_textId) return true;
    m_textId = textId;
    delete[] m_text;
    m_text = nullptr;
    return LoadTextResource();
}

bool CVykToolButtonData::SetText(LPCWSTR text)
{
    // Compares addresses, not contents: handing back the pointer got from GetText costs no copy.
    if (text == m_text) return true;
    return ReplaceText(text);
}

// A null window drops the child style but leaves a fixed size set earlier in force.
void CVykToolButtonData::SetChildWindow(HWND hwnd, bool useWindowSize)
{
    m_childWnd = hwnd;
    if (!hwnd) {
        m_style &= ~VTBS_CHILD;
        return;
    }
    m_style |= VTBS_CHILD;
    RECT r;
    if (useWindowSize && GetWindowRect(hwnd, &r)) SetFixedSize(r.right - r.left, r.bottom - r.top);
}

void CVykToolButtonData::SetFixedSize(int cx, int cy)
{
    m_style |= VTBS_FIXED_SIZE;
    m_fixedSize = {cx, cy};
}

// VTB_COPY_TAKE and VTB_COPY_REFERENCE store the pointer itself and differ only in who deletes it.
// Any other mode makes a deep copy, and a null list then removes the sublist.
bool CVykToolButtonData::SetSubList(CVykToolButtonDataList* list, int copyMode)
{
    bool ok = true;
    if (copyMode == VTB_COPY_TAKE || copyMode == VTB_COPY_REFERENCE) {
        // Handing over the list already held must not delete it; then only the ownership flag
        // changes.
        if (list != m_subList && m_ownsSubList) delete m_subList;
        m_ownsSubList = copyMode == VTB_COPY_TAKE;
        m_subList = list;
    } else if (list) {
        // Copied aside first: the given list may lie inside the one replaced.
        CVykToolButtonDataList copy;
        ok = copy.CopyFrom(*list);
        // A list that is only referred to belongs to another record, so it is not overwritten: a
        // new one is made for this record.
        if (!m_subList || !m_ownsSubList) {
            m_subList = new (std::nothrow) CVykToolButtonDataList;
            m_ownsSubList = 1;
        }
        if (m_subList) {
            // The existing list object stays, for whoever shows it.
            std::swap(m_subList->m_items, copy.m_items);
            std::swap(m_subList->m_count, copy.m_count);
            std::swap(m_subList->m_ownsItems, copy.m_ownsItems);
            m_subList->m_baseData = copy.m_baseData;
        } else {
            ok = false;
        }
    } else {
        if (m_ownsSubList) delete m_subList;
        m_subList = nullptr;
        m_ownsSubList = 1;
    }
    // Without a sublist there is nothing left to drop down, so the button must not stay marked as
    // dropped.
    if (!m_subList) m_state &= ~VTBST_DROPPED;
    return ok;
}

// Only fields named in desc.mask are touched; the others keep their values.
bool CVykToolButtonData::Apply(const tagTOOLBUTTON_DESC& desc)
{
    bool ok = true;
    if (desc.mask & VTBDM_ID) m_id = desc.id;
    if (desc.mask & VTBDM_IMAGE) m_image = desc.image;
    if (desc.mask & VTBDM_TEXT_ID) {
        m_textId = desc.textId;
        // When both text and text id are given, the explicit text wins and the resource is not
        // read. The id is still stored, so a later ReloadTexts can replace that text.
        if (!(desc.mask & VTBDM_TEXT)) LoadText();
    }
    if (desc.mask & VTBDM_TEXT) ok = ReplaceText(desc.text);
    if (desc.mask & VTBDM_TIP_ID) m_tipId = desc.tipId;
    // Only bits inside styleMask change. Style 0110 with mask 0011 and value 0001 keeps 0100, adds
    // 0001 and ends as 0101. The state below is merged the same way.
    if (desc.mask & VTBDM_STYLE) m_style = (m_style & ~desc.styleMask) | (desc.styleValue & desc.styleMask);
    if (desc.mask & VTBDM_STATE) m_state = (desc.stateValue & desc.stateMask) | (m_state & ~desc.stateMask);
    if (desc.mask & VTBDM_ITEM_DATA) m_itemData = desc.itemData;
    return ok;
}

// ---- CVykToolButtonDataList ----

CVykToolButtonDataList::CVykToolButtonDataList(const CVykToolButtonDataList& other) { CopyFrom(other); }

CVykToolButtonDataList::~CVykToolButtonDataList() { RemoveAll(); }

// The old records are freed before the source is read, so the source must not lie in a sublist of
// this list; SetSubList copies aside for that reason.
bool CVykToolButtonDataList::CopyFrom(const CVykToolButtonDataList& source)
{
    if (&source == this) return true;
    RemoveAll();
    m_baseData = source.m_baseData;
    return AssignItems(source.m_count, source.m_items, true);
}

// Without deepCopy the list borrows the caller's array and records, which must outlive that use.
// In both modes items must not be this list's own array, as RemoveAll comes first.
bool CVykToolButtonDataList::AssignItems(int count, CVykToolButtonData** items, bool deepCopy)
{
    RemoveAll();
    if (count <= 0 || !items) return true;
    if (!deepCopy) {
        m_ownsItems = 0;
        m_items = items;
        m_count = count;
        return true;
    }
    m_ownsItems = 1;
    // The trailing parentheses set every slot to null, so empty slots of the source stay empty and
    // can be skipped or deleted without harm.
    m_items = new (std::nothrow) CVykToolButtonData*[count]();
    if (!m_items) return false;
    m_count = count;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        if (!items[i]) continue;
        m_items[i] = new (std::nothrow) CVykToolButtonData;
        // ok stands last so that an earlier failure does not keep later records from being copied.
        ok = m_items[i] && m_items[i]->CopyFrom(*items[i], VTB_COPY_DEEP) && ok;
    }
    return ok;
}

// A list that shows another's records gets copies of its own before it
// changes: the shown records stay as they are, their owner keeps them.
bool CVykToolButtonDataList::BecomeOwning()
{
    if (m_ownsItems) return true;
    CVykToolButtonData** copies = m_count ? new (std::nothrow) CVykToolButtonData*[m_count]() : nullptr;
    if (m_count && !copies) return false;
    for (int i = 0; i < m_count; ++i) {
        if (!m_items[i]) continue;
        copies[i] = new (std::nothrow) CVykToolButtonData;
        if (!copies[i] || !copies[i]->CopyFrom(*m_items[i], VTB_COPY_DEEP)) {
            for (int j = 0; j <= i; ++j) delete copies[j];
            delete[] copies;
            return false;
        }
    }
    // The old array is not freed, as another holder owns it. Record pointers fetched before this
    // point still lead to that holder's records, not to the copies.
    m_items = copies;
    m_ownsItems = 1;
    return true;
}

// Ids may repeat when duplicates were allowed; the lowest index wins.
int CVykToolButtonDataList::FindIndexById(UINT id) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] && m_items[i]->m_id == id) return i;
    return -1;
}

// The result 0 also stands for an empty list or one where every record is leading.
int CVykToolButtonDataList::GetFirstFlowIndex() const
{
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] && !(m_items[i]->m_style & VTBS_LEADING)) return i;
    return 0;
}

// Yields the index of the tail record nearest the end, or m_count, one past the last index, when
// there is none.
int CVykToolButtonDataList::GetTailStartIndex() const
{
    for (int i = m_count - 1; i >= 0; --i)
        if (m_items[i] && (m_items[i]->m_style & VTBS_TAIL)) return i;
    return m_count;
}

CVykToolButtonData* CVykToolButtonDataList::FindById(UINT id) const
{
    const int i = FindIndexById(id);
    return i < 0 ? nullptr : m_items[i];
}

// This level is searched before any sublist, so an outer record hides a nested one with the same
// id. On success holder receives the list that directly contains the record; otherwise it is left
// untouched. A sublist must not lead back to a list above it, or the search for an absent id would
// not end.
CVykToolButtonData* CVykToolButtonDataList::FindByIdDeep(UINT id, CVykToolButtonDataList** holder) const
{
    if (CVykToolButtonData* found = FindById(id)) {
        if (holder) *holder = const_cast<CVykToolButtonDataList*>(this);
        return found;
    }
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] && m_items[i]->m_subList)
            if (CVykToolButtonData* found = m_items[i]->m_subList->FindByIdDeep(id, holder)) return found;
    return nullptr;
}

int CVykToolButtonDataList::Append(CVykToolButtonData& record, BOOL allowDuplicate, int copyMode)
{
    return InsertAt(record, m_count, allowDuplicate, copyMode);
}

int CVykToolButtonDataList::AppendRecord(const tagTOOLBUTTON_DESC& desc, BOOL allowDuplicate)
{
    return InsertRecord(desc, m_count, allowDuplicate);
}

// Returns the index where the record ended up, or -1. If duplicates are not allowed and the id
// exists, that record is overwritten in place and index is ignored.
int CVykToolButtonDataList::InsertAt(CVykToolButtonData& record, int index, BOOL allowDuplicate, int copyMode)
{
    if (!allowDuplicate) {
        const int existing = FindIndexById(record.m_id);
        if (existing >= 0) return ReplaceAt(record, existing, copyMode) ? existing : -1;
    }
    if (!BecomeOwning()) return -1;
    auto stored = std::unique_ptr<CVykToolButtonData>(new (std::nothrow) CVykToolButtonData);
    // Both allocations come before CopyFrom, so a lack of memory here is noticed while the record
    // still owns its sublist.
    CVykToolButtonData** grown = new (std::nothrow) CVykToolButtonData*[m_count + 1];
    if (!stored || !grown) {
        delete[] grown;
        return -1;
    }
    // A negative index or a tail record goes to the end, and a too large index is cut to m_count.
    // With 4 records, index 1 moves records 1 to 3 to slots 2 to 4, and index 9 becomes 4.
    const int position = index < 0 || (record.m_style & VTBS_TAIL) ? m_count : std::min(index, m_count);
    if (!stored->CopyFrom(record, copyMode)) {
        delete[] grown;
        return -1;
    }
    std::copy(m_items, m_items + position, grown);
    std::copy(m_items + position, m_items + m_count, grown + position + 1);
    grown[position] = stored.release();
    delete[] m_items;
    m_items = grown;
    ++m_count;
    return position;
}

int CVykToolButtonDataList::InsertRecord(const tagTOOLBUTTON_DESC& desc, int index, BOOL allowDuplicate)
{
    CVykToolButtonData record;
    if (!record.Apply(desc)) return -1;
    // The local record dies on return, so whatever it owns is handed over.
    return InsertAt(record, index, allowDuplicate, VTB_COPY_TAKE);
}

// Returns 1 only if every record went in; a failed one is skipped and the rest still follow.
int CVykToolButtonDataList::InsertRecords(CVykToolButtonDataList& source, int index, BOOL allowDuplicate, int copyMode)
{
    // The records as they are now: inserting may reallocate the source's
    // array when the source is this list.
    const std::vector<CVykToolButtonData*> records(source.m_items, source.m_items + source.m_count);
    int all = 1;
    int position = index;
    for (CVykToolButtonData* record : records) {
        if (!record) continue;
        const int at = InsertAt(*record, position, allowDuplicate, copyMode);
        if (at < 0) {
            all = 0;
            continue;
        }
        // Keeps the records in order: starting at 2, three new plain records land at 2, 3 and 4. A
        // negative position stays negative, so each one is appended.
        if (position >= 0) position = at + 1;
    }
    return all;
}

// The record object in the slot is kept and refilled, so pointers to it stay valid if the list
// already owned it. An empty slot gets a new record.
int CVykToolButtonDataList::ReplaceAt(CVykToolButtonData& record, int index, int copyMode)
{
    if (index < 0 || index >= m_count || !BecomeOwning()) return 0;
    if (!m_items[index] && !(m_items[index] = new (std::nothrow) CVykToolButtonData)) return 0;
    return m_items[index]->CopyFrom(record, copyMode) ? 1 : 0;
}

int CVykToolButtonDataList::MoveById(UINT id, int newIndex)
{
    const int index = FindIndexById(id);
    return index < 0 ? -1 : MoveTo(index, newIndex);
}

// A new index that is negative or too large means the last place. Returns the final index, or -1
// on failure.
int CVykToolButtonDataList::MoveTo(int index, int newIndex)
{
    if (index < 0 || index >= m_count) return -1;
    if (newIndex < 0 || newIndex > m_count - 1) newIndex = m_count - 1;
    if (newIndex == index) return index;
    if (!BecomeOwning()) return -1;
    CVykToolButtonData* moving = m_items[index];
    // The records between shift by one to close the gap. With A B C D, moving 1 to 3 gives A C D
    // B, and 3 to 1 gives A D B C. The second shift runs from the back, since copying forwards
    // would overwrite records not yet moved.
    if (newIndex > index)
        std::copy(m_items + index + 1, m_items + newIndex + 1, m_items + index);
    else
        std::copy_backward(m_items + newIndex, m_items + index, m_items + index + 1);
    m_items[newIndex] = moving;
    return newIndex;
}

// An unknown id gives index -1, which RemoveAt answers with 0.
int CVykToolButtonDataList::RemoveById(UINT id) { return RemoveAt(FindIndexById(id)); }

int CVykToolButtonDataList::RemoveAt(int index)
{
    if (index < 0 || index >= m_count || !BecomeOwning()) return 0;
    // BecomeOwning has run by now, so a borrowed list deletes its own copy and not the other
    // holder's record.
    delete m_items[index];
    std::copy(m_items + index + 1, m_items + m_count, m_items + index);
    if (--m_count == 0) {
        delete[] m_items;
        m_items = nullptr;
    }
    return 1;
}

CVykToolButtonData* CVykToolButtonDataList::GetAt(int index) const
{
    return index < 0 || index >= m_count ? nullptr : m_items[index];
}

// Borrowed records are merely forgotten. The emptied list counts as owning again, so later inserts
// need no copying first.
void CVykToolButtonDataList::RemoveAll()
{
    if (m_ownsItems) {
        for (int i = 0; i < m_count; ++i) delete m_items[i];
        delete[] m_items;
    }
    m_items = nullptr;
    m_count = 0;
    m_ownsItems = 1;
}

// Reaches buttons in sublists too, and returns 0 if the id is unknown. Only the data changes; no
// redraw is asked for here.
int CVykToolButtonDataList::SetStateBit(UINT id, UINT bit, bool on)
{
    CVykToolButtonData* button = FindByIdDeep(id);
    if (!button) return 0;
    button->m_state = on ? button->m_state | bit : button->m_state & ~bit;
    return 1;
}

// The bit records the opposite of the argument, hence the negation; EnableButton works alike.
int CVykToolButtonDataList::ShowButton(UINT id, BOOL show) { return SetStateBit(id, VTBST_HIDDEN, !show); }

int CVykToolButtonDataList::EnableButton(UINT id, BOOL enable) { return SetStateBit(id, VTBST_DISABLED, !enable); }

// An unknown id gives 0, the same as a disabled button.
int CVykToolButtonDataList::IsButtonEnabled(UINT id) const
{
    const CVykToolButtonData* button = FindByIdDeep(id);
    return button && !(button->m_state & VTBST_DISABLED) ? 1 : 0;
}

int CVykToolButtonDataList::CheckButton(UINT id, BOOL check) { return SetStateBit(id, VTBST_CHECKED, check != 0); }

int CVykToolButtonDataList::SetButtonTextColor(UINT id, COLORREF color)
{
    CVykToolButtonData* button = FindByIdDeep(id);
    if (!button) return 0;
    button->m_textColor = color;
    return 1;
}

int CVykToolButtonDataList::SetButtonTextId(UINT id, UINT textId)
{
    CVykToolButtonData* button = FindByIdDeep(id);
    return button && button->SetTextId(textId) ? 1 : 0;
}

// Records without a text id keep their text, and so do those whose string is not found. Sublists
// are reloaded too, including ones only referred to.
void CVykToolButtonDataList::ReloadTexts()
{
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] && m_items[i]->m_textId) m_items[i]->LoadText();
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] && m_items[i]->m_subList) m_items[i]->m_subList->ReloadTexts();
}
