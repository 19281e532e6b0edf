// The field editor's edits: the one edit routine, undo and redo, the
// selection and the clipboard.
#include <algorithm>

#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "uikit/DataEditor.h"

namespace {

// Changes the text of the current field and keeps the history, selection and clipboard in step
// with it. Typing, pasting, cutting, undo and redo all end in ApplyEdit, which edits at m_sel,
// fills an undo record, lays the fields out again and notifies. Undo and Redo take a record from
// m_undo, restore a selection and call ApplyEdit with mode -1 or 1, so nothing new is recorded.
// Text travels as a pointer in an LPARAM, so its buffer must end in a zero cell and outlive the
// call. m_sel, m_anchor and m_active describe one selection and have to change together.
CCells Terminated(CCells cells)
{
    cells.push_back(0);
    return cells;
}

// Null counts as empty. The end is the first cell whose character is zero, whatever else that cell
// holds.
int TextLength(const DCHAR* text)
{
    int n = 0;
    if (text)
        while (CellChar(text[n])) ++n;
    return n;
}

// Registering a name gives the same id in every process of the session, so cells can pass between
// programs that use this editor.
UINT PrivateFormat()
{
    static const UINT format = RegisterClipboardFormatW(kDataEditorClipFormat);
    return format;
}

} // namespace

// The meaning of arg depends on code: a cell for the character edits, a pointer to terminated
// cells for the text edits, start | end << 16 for EDIT_DELETE_RANGE, target field | position << 16
// for EDIT_MOVE. Mode 0 records and counts the edit, 1 (redo) counts it, -1 (undo) does neither.
void CDataEditor::ApplyEdit(UINT code, LPARAM arg, int mode)
{
    CEditField* f = Current();
    if (m_readOnly || !f || !f->IsEditable()) return;
    const int field = m_sel.field;
    const int oldBottom = f->GetRect().bottom;
    const int oldStart = m_sel.start;
    const CCells oldText = f->m_text;

    tagEDIT_UNDO rec;
    rec.op = static_cast<uint16_t>(code);
    rec.before = m_sel;
    bool selectionDeleted = false;
    int caret = m_sel.start;
    int relayoutField = field;
    bool moved = false;

    // For codes with this bit a non-empty selection goes first. Its cells are saved as kind 2,
    // which tells Undo to put text back rather than a single value.
    if ((code & 0x2000) && m_sel.start < m_sel.end) {
        rec.beforeData = {2, 0, f->CopyRange(m_sel.start, m_sel.end)};
        caret = f->DeleteAt(m_sel.start, m_sel.end - m_sel.start);
        selectionDeleted = true;
    } else {
        // The old contents must be saved here, before the second switch changes the field. Where
        // there is no cell to save, 0 is stored, and Undo takes that as nothing to restore.
        switch (code) {
        case EDIT_OVERWRITE_CHAR:
        case EDIT_DELETE_NEXT:
            rec.beforeData = {1, caret < f->Count() ? f->m_text[caret] : 0u, {}};
            break;
        case EDIT_DELETE_PREV:
            rec.beforeData = {1, caret > 0 ? f->m_text[caret - 1] : 0u, {}};
            break;
        case EDIT_OVERWRITE_TEXT:
            // Cells past the end don't exist yet and aren't saved: three characters written at 4
            // in a field of 5 save the range 4 to min(5, 7) = 5.
            rec.beforeData = {2, 0, f->CopyRange(caret, std::min(f->Count(), caret + TextLength(reinterpret_cast<const DCHAR*>(arg))))};
            break;
        case EDIT_DELETE_RANGE:
            rec.beforeData = {2, 0, f->CopyRange(static_cast<int>(arg & 0xFFFF), static_cast<int>(arg >> 16 & 0xFFFF))};
            break;
        case EDIT_MOVE:
            rec.beforeData = {1, static_cast<uint32_t>(arg), {}};
            break;
        default:
            break;
        }
    }

    // A single deletion that takes more than the one character (a rename
    // pattern's number goes with its wildcard) is recorded as the range it
    // removed, so that undo brings the wildcard back.
    const auto recordRange = [&](int start, int end) {
        // With the caret at 3, an ordinary delete spans 3 to 4 and a backspace 2 to 3; both keep
        // their single-character record.
        if (end - start == 1 && (code == EDIT_DELETE_NEXT ? start == caret : end == caret)) return;
        rec.op = EDIT_DELETE_RANGE;
        rec.before = {field, start, start};
        rec.beforeData = {2, 0, f->CopyRange(start, end)};
        // Packed the way EDIT_DELETE_RANGE expects its arg, so Redo can pass it straight on: start
        // 3 and end 7 give 7 << 16 | 3 = 458755.
        rec.afterData = {1, static_cast<uint32_t>(end << 16 | start), {}};
    };

    switch (code) {
    case EDIT_INSERT_CHAR:
    case EDIT_OVERWRITE_CHAR: {
        const DCHAR c = static_cast<DCHAR>(arg);
        // Over a selection the character takes the selection's place.
        caret = code == EDIT_INSERT_CHAR || selectionDeleted ? f->InsertAt(caret, &c, 1) : f->OverwriteAt(caret, &c, 1);
        rec.afterData = {1, c, {}};
        break;
    }
    case EDIT_INSERT_TEXT:
    case EDIT_OVERWRITE_TEXT: {
        const auto* text = reinterpret_cast<const DCHAR*>(arg);
        const int n = TextLength(text);
        caret = code == EDIT_INSERT_TEXT || selectionDeleted ? f->InsertAt(caret, text, n) : f->OverwriteAt(caret, text, n);
        // The cells are copied because the caller's buffer may be gone by the time Redo needs
        // them.
        rec.afterData = {2, 0, CCells(text, text + n)};
        break;
    }
    case EDIT_DELETE_NEXT:
    case EDIT_DELETE_PREV:
        // If a selection was removed above, that was the whole deletion; the character next to it
        // stays.
        if (!selectionDeleted) {
            const int count = code == EDIT_DELETE_NEXT ? 1 : -1;
            if (code == EDIT_DELETE_NEXT ? caret < f->Count() : caret > 0) {
                int start, end;
                // The span has to be known before DeleteAt runs, while its cells can still be
                // copied into the record.
                f->DeletionSpan(caret, count, start, end);
                recordRange(start, end);
                caret = f->DeleteAt(caret, count);
            }
        }
        break;
    case EDIT_DELETE_RANGE: {
        const int start = static_cast<int>(arg & 0xFFFF), end = static_cast<int>(arg >> 16 & 0xFFFF);
        caret = f->DeleteAt(start, end - start);
        rec.afterData = {1, static_cast<uint32_t>(arg), {}};
        break;
    }
    case EDIT_MOVE: {
        const int s = m_sel.start, e = m_sel.end;
        const int targetField = static_cast<int>(arg & 0xFFFF), target = static_cast<int>(arg >> 16 & 0xFFFF);
        CEditField* t = GetField(targetField);
        // Leaving here changes nothing. Dropping strictly inside the moved text is refused, while
        // its two edges are allowed.
        if (s >= e || !t || !t->IsEditable() || (targetField == field && target > s && target < e)) return;
        const CCells text = f->CopyRange(s, e);
        const int len = e - s;
        int start, end;
        // Moving forward inserts first, because deleting first would shift the target. Moving 1 to
        // 3 of "abcdef" to 5 gives "abcdebcf" with end 7; deleting at 1 leaves "adebcf", and the
        // moved text lies at 3 to 5.
        if (targetField == field && target >= e) {
            const int before = f->Count();
            end = f->InsertAt(target, text.data(), len);
            const int n = f->Count() - before;
            f->DeleteAt(s, len);
            end -= len;
            start = end - n;
        } else {
            // Here the target lies before the text or in another field, so deleting first doesn't
            // shift it. The start is taken from how much the field grew, not from len.
            f->DeleteAt(s, len);
            const int before = t->Count();
            end = t->InsertAt(target, text.data(), len);
            start = end - (t->Count() - before);
        }
        // Where undo puts it back: behind the text it moved before.
        const int back = targetField == field && target <= s ? s + (end - start) : s;
        // Moving 4 to 6 to position 1 pushes the cells between two places right, so the way back
        // is 4 + 2 = 6. After a forward move or one to another field it is simply s.
        rec.afterData = {1, static_cast<uint32_t>(back << 16 | field), {}};
        m_sel = {targetField, start, end};
        m_anchor = start;
        m_active = end;
        // Fields follow one another in the layout, so it must restart at the earlier of the two.
        relayoutField = std::min(field, targetField);
        moved = true;
        break;
    }
    default:
        return;
    }

    if (!moved) {
        m_sel = {field, caret, caret};
        m_anchor = m_active = caret;
        // Nothing changed (a refused character, Backspace at the start):
        // no history, no count, no notification.
        if (f->m_text == oldText) {
            UpdateCaret();
            return;
        }
    }
    rec.after = m_sel;
    // Undo and redo walk through existing records; adding one for them would put their own steps
    // into the history.
    if (mode == 0) {
        m_undo.m_pending = std::move(rec);
        m_undo.AddPending();
    }
    // Repainting starts at the lower position: a backspace at 5 leaves the caret at 4, typing at 5
    // leaves it at 6 but changed cell 5.
    RelayoutFrom(relayoutField, std::min(oldStart, m_sel.start), moved || f->GetRect().bottom != oldBottom);
    ScrollIntoView(m_sel.field, m_sel.end);
    if (mode >= 0) ++m_changeCount;   // an undo counts once, in Undo
    // Asked for again because a move may have made another field the current one.
    const CEditField* changed = Current();
    Notify(DEN_CHANGE, m_pressedField, changed ? changed->m_id : -1);
}

void CDataEditor::Undo()
{
    const tagEDIT_UNDO* r = m_undo.StepBack();
    if (!r) {
        MessageBeep(MB_OK);
        return;
    }
    // Copied because the pointer belongs to m_undo, while the edits below notify the owner, whose
    // handler may change the history.
    const tagEDIT_UNDO rec = *r;
    // One undo can take two ApplyEdit calls, so the count goes down here, once, and not in them.
    --m_changeCount;
    if (m_sel.start != m_sel.end) CollapseSelection();
    SelectRange(rec.after.field, rec.after.start, rec.after.end);
    const bool textBefore = rec.beforeData.kind == 2;
    // Puts removed cells back at a position. The terminated copy is a local that lives until
    // ApplyEdit returns.
    const auto reinsert = [&](int at) {
        if (rec.beforeData.text.empty()) return;
        SelectRange(rec.before.field, at, at);
        const CCells text = Terminated(rec.beforeData.text);
        ApplyEdit(EDIT_INSERT_TEXT, reinterpret_cast<LPARAM>(text.data()), -1);
    };
    switch (rec.op) {
    case EDIT_MOVE:
        ApplyEdit(EDIT_MOVE, rec.afterData.value, -1);
        break;
    case EDIT_INSERT_CHAR:
    case EDIT_OVERWRITE_CHAR:
        // The caret stands behind the overwritten character, so with the caret at 4 the old one
        // goes back into cell 3. A saved 0 means the character was added at the end, and it is
        // deleted instead.
        if (rec.op == EDIT_OVERWRITE_CHAR && !textBefore && rec.beforeData.value) {
            SelectRange(rec.after.field, rec.after.start - 1, rec.after.start - 1);
            ApplyEdit(EDIT_OVERWRITE_CHAR, rec.beforeData.value, -1);
        } else {
            ApplyEdit(EDIT_DELETE_PREV, 0, -1);
        }
        if (textBefore) reinsert(rec.before.start);
        break;
    case EDIT_INSERT_TEXT:
    case EDIT_OVERWRITE_TEXT:
        // What went in runs from the old start to the new caret; selecting it lets one delete take
        // it all.
        SelectRange(rec.after.field, rec.before.start, rec.after.start);
        ApplyEdit(EDIT_DELETE_NEXT, 0, -1);
        if (textBefore) reinsert(rec.before.start);
        break;
    case EDIT_DELETE_NEXT:
    case EDIT_DELETE_PREV:
        if (textBefore) {
            reinsert(rec.before.start);
        } else {
            // After a backspace the caret already stands where the character was, so just the
            // forward delete sets its position anew.
            if (rec.op == EDIT_DELETE_NEXT) SelectRange(rec.before.field, rec.before.start, rec.before.start);
            ApplyEdit(EDIT_INSERT_CHAR, rec.beforeData.value, -1);
        }
        break;
    case EDIT_DELETE_RANGE:
        reinsert(static_cast<int>(rec.afterData.value & 0xFFFF));
        break;
    default:
        break;
    }
}

// Restores the selection the edit started from and runs the same code again, so ApplyEdit repeats
// its steps, including the removal of a selection.
void CDataEditor::Redo()
{
    const tagEDIT_UNDO* r = m_undo.StepForward();
    if (!r) {
        MessageBeep(MB_OK);
        return;
    }
    const tagEDIT_UNDO rec = *r;
    if (m_sel.start != m_sel.end) CollapseSelection();
    SelectRange(rec.before.field, rec.before.start, rec.before.end);
    switch (rec.op) {
    // For a move the original target is kept in beforeData; afterData holds the way back.
    case EDIT_MOVE:
        ApplyEdit(EDIT_MOVE, rec.beforeData.value, 1);
        break;
    case EDIT_INSERT_TEXT:
    case EDIT_OVERWRITE_TEXT: {
        const CCells text = Terminated(rec.afterData.text);
        ApplyEdit(rec.op, reinterpret_cast<LPARAM>(text.data()), 1);
        break;
    }
    default:
        ApplyEdit(rec.op, rec.afterData.value, 1);
        break;
    }
}

// Positions are clamped to the field and put in order, and a negative end means the field's end:
// 2, -1 in a field of 5 selects 2 to 5. It neither repaints nor moves the caret, which is left to
// the caller.
void CDataEditor::SelectRange(int field, int start, int end)
{
    CEditField* f = GetField(field);
    if (!f) return;
    const int n = f->Count();
    if (end < 0) end = n;
    start = std::clamp(start, 0, n);
    end = std::clamp(end, 0, n);
    if (start > end) std::swap(start, end);
    m_sel = {field, start, end};
    m_anchor = start;
    m_active = end;
}

void CDataEditor::SetSelection(const tagEDIT_SELECTION& byId)
{
    const int index = FindFieldIndex(byId.field);
    if (index < 0) return;
    // The first call repaints the old range while m_sel still names it, the second the new one.
    InvalidateSelection();
    SelectRange(index, byId.start, byId.end);
    InvalidateSelection();
    UpdateCaret();
}

std::u16string CDataEditor::GetSelectedText() const
{
    std::u16string text;
    for (DCHAR c : GetSelectedAttributedText()) text += CellChar(c);
    return text;
}

CCells CDataEditor::GetSelectedAttributedText() const
{
    const CEditField* f = Current();
    if (!f || m_sel.start >= m_sel.end) return {};
    return f->CopyRange(m_sel.start, m_sel.end);
}

void CDataEditor::CollapseSelection()
{
    InvalidateSelection();
    m_sel.end = m_sel.start;
    m_anchor = m_active = m_sel.start;
    UpdateCaret();
}

// Covers the current field alone. The old highlight needs no repaint of its own, as it lies within
// the new one.
void CDataEditor::SelectAll()
{
    if (!Current()) return;
    SelectRange(m_sel.field, 0, -1);
    InvalidateSelection();
    UpdateCaret();
}

// Offers the selection both as plain text and as cells with their fonts. An empty selection
// returns before the clipboard is emptied.
void CDataEditor::Copy()
{
    const CCells cells = GetSelectedAttributedText();
    if (cells.empty() || !OpenClipboard(m_hWnd)) return;
    EmptyClipboard();
    const size_t n = cells.size();
    if (HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, (n + 1) * sizeof(WCHAR))) {
        auto* p = static_cast<WCHAR*>(GlobalLock(text));
        for (size_t i = 0; i < n; ++i) p[i] = CellChar(cells[i]);
        p[n] = 0;
        GlobalUnlock(text);
        // Once SetClipboardData succeeds the system owns the memory, so it is freed here on
        // failure only.
        if (!SetClipboardData(CF_UNICODETEXT, text)) GlobalFree(text);
    }
    if (HGLOBAL own = GlobalAlloc(GMEM_MOVEABLE, (n + 1) * sizeof(DCHAR))) {
        auto* p = static_cast<DCHAR*>(GlobalLock(own));
        std::copy(cells.begin(), cells.end(), p);
        p[n] = 0;
        GlobalUnlock(own);
        if (!SetClipboardData(PrivateFormat(), own)) GlobalFree(own);
    }
    CloseClipboard();
}

bool CDataEditor::CanPaste() const
{
    return IsClipboardFormatAvailable(PrivateFormat()) || IsClipboardFormatAvailable(CF_UNICODETEXT) ||
           IsClipboardFormatAvailable(CF_TEXT);
}

void CDataEditor::Paste()
{
    if (m_readOnly || !Current() || !OpenClipboard(m_hWnd)) return;
    // The memory behind the handles belongs to the clipboard, so the text is copied out before
    // CloseClipboard and the handles are not freed. The private format comes first because it
    // keeps the fonts.
    CCells cells;
    // Whatever another program offers is read within its size only.
    if (HANDLE own = GetClipboardData(PrivateFormat())) {
        const size_t room = GlobalSize(own) / sizeof(DCHAR);
        if (const auto* p = static_cast<const DCHAR*>(GlobalLock(own))) {
            for (size_t i = 0; i < room && CellChar(p[i]); ++i) cells.push_back(p[i]);
            GlobalUnlock(own);
        }
    } else if (HANDLE text = GetClipboardData(CF_UNICODETEXT)) {
        // The size is in bytes and rounds down to whole characters, so 7 bytes allow 3 and a
        // missing terminator can't lead past the block.
        const size_t room = GlobalSize(text) / sizeof(WCHAR);
        if (const auto* p = static_cast<const WCHAR*>(GlobalLock(text))) {
            for (size_t i = 0; i < room && p[i]; ++i) cells.push_back(p[i]);
            GlobalUnlock(text);
        }
    } else if (HANDLE ansi = GetClipboardData(CF_TEXT)) {
        const size_t room = GlobalSize(ansi);
        if (const auto* p = static_cast<const char*>(GlobalLock(ansi))) {
            const int n = static_cast<int>(std::find(p, p + room, '\0') - p);
            // MB_COMPOSITE may turn one character into a base and a combining mark, hence two
            // units for each byte: 10 bytes reserve 21.
            std::u16string wide(static_cast<size_t>(n) * 2 + 1, u'\0');
            const int w = n ? MultiByteToWideChar(CP_ACP, MB_COMPOSITE, p, n, wide.data(), static_cast<int>(wide.size())) : 0;
            for (int i = 0; i < w && wide[i]; ++i) cells.push_back(wide[i]);
            GlobalUnlock(ansi);
        }
    }
    // Closed before the edit, because ApplyEdit notifies the owner, which may want the clipboard
    // itself.
    CloseClipboard();
    if (cells.empty()) return;
    cells.push_back(0);
    ApplyEdit(m_insert ? EDIT_INSERT_TEXT : EDIT_OVERWRITE_TEXT, reinterpret_cast<LPARAM>(cells.data()), 0);
}

void CDataEditor::Cut()
{
    // Without this check EDIT_DELETE_NEXT would delete the character after the caret.
    if (m_sel.start >= m_sel.end) return;
    Copy();
    ApplyEdit(EDIT_DELETE_NEXT, 0, 0);
}

void CDataEditor::TypeChar(WCHAR ch)
{
    if (ch == VK_BACK) return;   // on key-down
    // Ctrl with a letter is a command (Alt with it, AltGr, still types).
    if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) return;
    // A space over a selection asks the input method to convert it again instead of replacing it.
    if (ch == u' ' && m_sel.start < m_sel.end) {
        Reconvert(nullptr, false);
        return;
    }
    // Printable whatever the C library's locale: no control characters.
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) return;
    const int font = m_markerMode ? kMarkFont : m_inputLang;
    ApplyEdit(m_insert ? EDIT_INSERT_CHAR : EDIT_OVERWRITE_CHAR, MakeCell(ch, font, 0), 0);
    const CEditField* f = Current();
    // A negative maximum means no limit. Otherwise a full field passes the input on: with a
    // maximum of 4, the fourth character selects the whole of the next editable field. If none
    // follows, the caret stays.
    if (!f || f->m_maxLength < 0 || f->Count() < f->m_maxLength) return;
    for (int i = m_sel.field + 1; i < GetFieldCount(); ++i)
        if (m_fields[i]->IsEditable()) {
            InvalidateSelection();
            SelectRange(i, 0, -1);
            // Switches the keyboard to the new field's language, if it has one.
            EnterField(i);
            InvalidateSelection();
            UpdateCaret();
            break;
        }
}
