// The field editor's window: creation and attachment, focus and caret,
// keyboard, mouse, context menu and scrolling.
#include <algorithm>

#include "platform/clipboard.h"
#include "platform/resources.h"
#include "platform/wstr.h"
#include "uikit/DataEditor.h"

namespace {

constexpr UINT kArrow = 32512;
constexpr UINT kIBeam = 32513;
// The move pointer: the system has no cursor 12006 here.
constexpr UINT kMovePointer = 32646;

bool KeyDown(int vk) { return GetKeyState(vk) < 0; }

bool IsWildcard(WCHAR c) { return c == u'*' || c == u'?' || c == u'#'; }

} // namespace

BOOL CDataEditor::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id)
{
    m_scrolling = (style & WS_VSCROLL) != 0;
    return CWnd::Create(className, windowName, style, rect, parent, id);
}

BOOL CDataEditor::AttachDlgItem(CWnd* dialog, UINT id)
{
    if (!dialog || !SubclassDlgItem(id, dialog)) return FALSE;
    m_attached = true;
    m_scrolling = (GetStyle() & WS_VSCROLL) != 0;
    Initialize();
    return TRUE;
}

BOOL CDataEditor::AttachWindow(HWND hwnd)
{
    if (!hwnd || !SubclassWindow(hwnd)) return FALSE;
    m_attached = true;
    m_scrolling = (GetStyle() & WS_VSCROLL) != 0;
    Initialize();
    return TRUE;
}

void CDataEditor::DetachWindow()
{
    if (!m_attached) return;
    if (m_caretShown) ::HideCaret(m_hWnd);
    m_caretShown = false;
    m_attached = false;
    UnsubclassWindow();
}

void CDataEditor::Initialize()
{
    WCHAR name[64] = {};
    const HWND parent = ::GetParent(m_hWnd);
    m_dialogParent = parent && GetClassNameW(parent, name, 64) && !WcsICmp(name, u"#32770");
    SetInputLanguage(nullptr);
    UpdateInnerRect();
    name[0] = 0;
    GetClassNameW(m_hWnd, name, 64);
    m_passThrough = m_attached && WcsICmp(name, u"edit") != 0;
}

BOOL CDataEditor::LoadImages(HINSTANCE module, UINT bitmapId, int imageWidth, COLORREF mask)
{
    const HIMAGELIST list =
        ImageList_LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(bitmapId)), imageWidth, 2, mask, IMAGE_BITMAP,
                             LR_CREATEDIBSECTION);
    if (!list) return FALSE;
    if (m_images) ImageList_Destroy(m_images);
    m_images = list;
    return TRUE;
}

SIZE CDataEditor::GetImageSize() const
{
    int cx = 0, cy = 0;
    if (m_images) ImageList_GetIconSize(m_images, &cx, &cy);
    return SIZE{cx, cy};
}

void CDataEditor::SetCursorShape(UINT cursorId)
{
    if (!cursorId || cursorId == m_cursorId) return;
    m_cursorId = cursorId;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(cursorId))));
    if (m_hWnd) {
        // The shape is the program's until the pointer leaves.
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m_hWnd, 0};
        TrackMouseEvent(&t);
    }
}

void CDataEditor::UpdateCaret(int field, int pos)
{
    CEditField* f = GetField(field < 0 ? m_sel.field : field);
    if (field < 0 && pos < 0) pos = m_active >= m_sel.start && m_active <= m_sel.end ? m_active : m_sel.end;
    if (!f) {
        if (m_caretShown && m_hWnd) ::HideCaret(m_hWnd);
        m_caretShown = false;
        return;
    }
    if (pos < 0) pos = m_sel.end;
    pos = std::clamp(pos, 0, f->Count());
    int font = m_caretFont;
    if (f->m_kind == kFieldPatternManual) {
        UpdateMarkerMode(*f, pos);
        font = m_caretFont;
    } else {
        // At a field's start its language's font, when it has one.
        const bool own = f->m_language >= 1 && f->m_language <= 4;
        font = pos > 0 ? CellFont(f->m_text[pos - 1]) : own ? f->m_language : 0;
    }
    if (font > 5) font = 0;
    if (font != m_caretFont) RecreateCaret(font);
    if (!m_hWnd) return;
    if (m_caretCreated && f->IsEditable() && !m_readOnly) {
        const CEditField::CCaretPoint cp = f->CaretPoint(pos);
        const int fontHeight = static_cast<int>(GetFontMetrics(m_caretFont).cy);
        const POINT at = ContentToClient(POINT{cp.x, cp.y + std::max(0, cp.height - fontHeight)});
        SetCaretPos(at.x, at.y);
        if (!m_caretShown) ::ShowCaret(m_hWnd);
        m_caretShown = true;
    } else if (m_caretShown) {
        ::HideCaret(m_hWnd);
        m_caretShown = false;
    }
}

// Kind 10: the character before the caret decides marker mode and the
// caret's font.
void CDataEditor::UpdateMarkerMode(CEditField& f, int pos)
{
    const int n = f.Count();
    if (pos <= 0) {
        m_markerMode = false;
        m_caretFont = 0;
        return;
    }
    const DCHAR prev = f.m_text[pos - 1];
    const bool atMarked = pos < n && f.IsMarked(pos);
    if (IsWildcard(CellChar(prev)) && !f.IsMarked(pos - 1)) {
        const bool oneMarked = atMarked && (pos + 1 >= n || !f.IsMarked(pos + 1));
        if (!atMarked || oneMarked) m_markerMode = true;
        m_caretFont = kMarkFont;
    } else if (CellFont(prev) == kMarkFont) {
        m_caretFont = !m_markerMode && pos < n && !atMarked ? CellFont(f.m_text[pos]) : kMarkFont;
    } else {
        m_markerMode = false;
        m_caretFont = CellFont(prev);
    }
    if (m_caretFont > 5) m_caretFont = 0;
}

void CDataEditor::OnSetFocus()
{
    if (m_readOnly) return;
    if (!ImmGetContext(m_hWnd)) {
        m_ownImc = ImmCreateContext();
        ImmAssociateContext(m_hWnd, m_ownImc);
    }
    SetInputLanguage(nullptr);
    const int h = static_cast<int>(GetFontMetrics(m_inputLang).cy);
    if (::CreateCaret(m_hWnd, nullptr, 2, std::max(8, h - 2))) {
        m_caretCreated = true;
        m_caretShown = false;
        m_caretFont = m_inputLang;
    }
    m_focused = true;
    UpdateCaret();
    Invalidate(FALSE);
}

void CDataEditor::OnKillFocus()
{
    if (m_caretCreated) {
        if (m_caretShown) ::HideCaret(m_hWnd);
        ::DestroyCaret();
    }
    m_caretCreated = m_caretShown = false;
    m_focused = false;
    Invalidate(FALSE);
    const CEditField* f = Current();
    Notify(DEN_KILLFOCUS, m_sel.field, f ? f->m_id : -1);
}

void CDataEditor::OnKeyDown(UINT vk)
{
    CEditField* f = Current();
    if (!f) return;
    const bool ctrl = KeyDown(VK_CONTROL), shift = KeyDown(VK_SHIFT), alt = KeyDown(VK_MENU);
    switch (vk) {
    case VK_BACK:
        if (alt) Undo();
        else if (!ctrl) ApplyEdit(EDIT_DELETE_PREV, 0, 0);
        return;
    case 'Z':
        if (ctrl) Undo();
        return;
    case 'Y':
        if (ctrl) Redo();
        return;
    case VK_INSERT:
        if (shift) Paste();
        else if (ctrl) Copy();
        else m_insert = !m_insert;
        return;
    case VK_DELETE:
        if (shift) Cut();
        else if (ctrl) {
            if (m_sel.start < f->Count())
                ApplyEdit(EDIT_DELETE_RANGE, static_cast<LPARAM>(f->Count() << 16 | m_sel.start), 0);
        } else {
            ApplyEdit(EDIT_DELETE_NEXT, 0, 0);
        }
        return;
    case 'A':
        if (ctrl) SelectAll();
        return;
    case 'C':
        if (ctrl) Copy();
        return;
    case 'V':
        if (ctrl) Paste();
        return;
    case 'X':
        if (ctrl) Cut();
        return;
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        MoveCaret(vk, shift, ctrl);
        return;
    default:
        return;
    }
}

void CDataEditor::MoveCaret(UINT vk, bool shift, bool ctrl)
{
    CEditField* f = Current();
    const bool vertical = vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT;
    if (vertical && ctrl && f->m_kind == kFieldPatternManual) {
        // Only the mode: the next character typed is marked or not.
        m_markerMode = vk != VK_UP;
        RecreateCaret(m_markerMode ? kMarkFont : m_inputLang);
        return;
    }
    InvalidateSelection();
    if (shift) {
        if (m_sel.start == m_sel.end) m_anchor = m_active = m_sel.start;
    } else if (m_sel.start < m_sel.end) {
        m_sel.end = m_sel.start;
        m_anchor = m_active = m_sel.start;
    }
    int field = m_sel.field;
    int pos = shift ? m_active : m_sel.start;
    const int n = f->Count();
    const auto editableFrom = [&](int from, int step) {
        for (int i = from; i >= 0 && i < GetFieldCount(); i += step)
            if (m_fields[i]->IsEditable()) return i;
        return -1;
    };
    switch (vk) {
    case VK_HOME:
        pos = 0;
        break;
    case VK_END:
        pos = n;
        break;
    case VK_LEFT:
        if (pos > 0) {
            --pos;
        } else if (!shift) {
            const int prev = editableFrom(field - 1, -1);
            if (prev >= 0) {
                field = prev;
                pos = m_fields[prev]->Count();
            }
        }
        break;
    case VK_RIGHT:
        if (pos < n) {
            ++pos;
        } else if (!shift) {
            const int next = editableFrom(field + 1, 1);
            if (next >= 0) {
                field = next;
                pos = 0;
            }
        }
        break;
    default: {
        const CEditField::CCaretPoint cp = f->CaretPoint(pos);
        const int h = cp.height;
        const int innerH = m_inner.bottom - m_inner.top;
        const bool up = vk == VK_UP || vk == VK_PRIOR;
        int y = vk == VK_UP     ? std::max(0, cp.y - h - h / 3)
                : vk == VK_DOWN ? cp.y + h + h / 3
                : vk == VK_PRIOR ? std::max(0, cp.y - innerH)
                                 : cp.y + innerH;
        // A page down stops on the last line.
        if (vk == VK_NEXT) y = std::min(y, std::max(0, static_cast<int>(m_content.bottom) - 1));
        int hitField = -1, hitPos = 0;
        if (HitTest(POINT{cp.x, y}, hitField, hitPos)) {
            const CEditField* t = GetField(hitField);
            if (t && t->IsEditable() && (!shift || hitField == field)) {
                field = hitField;
                pos = hitPos;
            } else {
                pos = up ? 0 : n;
            }
        } else {
            pos = up ? std::max(0, pos - 1) : std::min(n, pos + 1);
        }
        break;
    }
    }
    ScrollIntoView(field, pos);
    if (shift) {
        m_active = pos;
        m_sel = {field, std::min(m_anchor, m_active), std::max(m_anchor, m_active)};
    } else {
        const bool entered = field != m_sel.field;
        m_sel = {field, pos, pos};
        m_anchor = m_active = pos;
        if (entered) EnterField(field);
    }
    InvalidateSelection();
    UpdateCaret();
}

void CDataEditor::OnLButtonDown(POINT client)
{
    ::SetFocus(m_hWnd);
    m_mouseState = 0;
    // The indicator lies outside the fields' rectangle (a lone field
    // would otherwise take every press).
    if (OverIndicator(client)) {
        DrawImeIndicator(nullptr, 2);
        ::SetCapture(m_hWnd);
        return;
    }
    const POINT pt = ClientToContent(client);
    int fi = -1, pos = 0;
    if (HitTest(pt, fi, pos)) {
        CEditField& f = *m_fields[fi];
        m_pressedField = fi;
        const int kind = f.m_kind;
        if (kind == kFieldButton || kind == kFieldLink || kind == kFieldRadio || kind == kFieldCheck) {
            if (kind == kFieldButton || kind == kFieldLink) f.m_state = 1;
            m_mouseState = 3;
            ::SetCapture(m_hWnd);
            RedrawField(fi);
            return;
        }
        if (f.m_id == -1 || !f.IsEditable()) return;
        if (fi != m_sel.field) {
            if (m_sel.start < m_sel.end) CollapseSelection();
            EnterField(fi);
        } else if (m_sel.start < m_sel.end && pos >= m_sel.start && pos < m_sel.end) {
            m_mouseState = 2;
            if (!m_readOnly) SetCursorShape(kMovePointer);
        } else if (m_sel.start < m_sel.end) {
            CollapseSelection();
        }
        if (m_mouseState != 2) {
            m_mouseState = 1;
            m_sel = {fi, pos, pos};
            UpdateCaret();
        }
        m_anchor = m_active = pos;
        if (m_mouseState == 2) {
            m_anchor = m_sel.start;
            m_active = m_sel.end;
        }
        ::SetCapture(m_hWnd);
    }
}

void CDataEditor::OnMouseMove(POINT client)
{
    const POINT pt = ClientToContent(client);
    int fi = -1, pos = 0;
    const bool hit = HitTest(pt, fi, pos);
    switch (m_mouseState) {
    case 0: {
        if (OverIndicator(client)) {
            SetCursorShape(kArrow);
            if (m_indicatorState == 0) DrawImeIndicator(nullptr, 1);
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m_hWnd, 0};
            TrackMouseEvent(&t);
            break;
        }
        if (m_indicatorState == 1) DrawImeIndicator(nullptr, 0);
        const CEditField* f = hit ? GetField(fi) : nullptr;
        const bool text = f && f->IsEditable() && f->m_kind != kFieldLink && pt.x >= f->m_left + f->m_marginLeft + f->ImageAllowance();
        SetCursorShape(f && text ? kIBeam : kArrow);
        break;
    }
    case 1: {
        const CEditField* f = Current();
        if (!f) break;
        int to = pos;
        if (!hit) to = pt.y < f->m_top ? 0 : f->Count();
        else if (fi < m_sel.field) to = 0;
        else if (fi > m_sel.field) to = f->Count();
        if (to == m_active) break;
        InvalidateSelection();
        m_active = to;
        m_sel.start = std::min(m_anchor, m_active);
        m_sel.end = std::max(m_anchor, m_active);
        InvalidateSelection();
        UpdateCaret();
        break;
    }
    case 2:
        if (m_readOnly) break;
        if (hit && GetField(fi)->IsEditable() && (fi != m_sel.field || pos < m_sel.start || pos > m_sel.end)) {
            SetCursorShape(kMovePointer);
            UpdateCaret(fi, pos);
        } else {
            SetCursorShape(kArrow);
            UpdateCaret();
        }
        break;
    default:
        break;
    }
}

void CDataEditor::OnLButtonUp(POINT client)
{
    const int state = m_mouseState;
    m_mouseState = 0;
    if (m_indicatorState == 2) {
        ::ReleaseCapture();
        DrawImeIndicator(nullptr, 1);
        if (OverIndicator(client)) Notify(DEN_INDICATOR, 0, 0);
        return;
    }
    if (GetCapture() == m_hWnd) ::ReleaseCapture();
    const POINT pt = ClientToContent(client);
    switch (state) {
    case 1:
        m_mouseState = 1;
        OnMouseMove(client);
        m_mouseState = 0;
        break;
    case 2: {
        const CEditField* cur = Current();
        if (m_readOnly) {
            Notify(DEN_READONLYDROP, m_sel.field, cur ? cur->m_id : -1);
        } else {
            int fi = -1, pos = 0;
            if (HitTest(pt, fi, pos) && GetField(fi)->IsEditable()) {
                if (fi != m_sel.field || pos < m_sel.start || pos > m_sel.end) {
                    ApplyEdit(EDIT_MOVE, static_cast<LPARAM>(pos << 16 | fi), 0);
                } else {
                    // A click inside the selection without a drag puts the caret there.
                    InvalidateSelection();
                    m_sel = {fi, pos, pos};
                    m_anchor = m_active = pos;
                    UpdateCaret();
                }
            } else {
                UpdateCaret();
            }
        }
        SetCursorShape(kArrow);
        break;
    }
    case 3: {
        CEditField* f = GetField(m_pressedField);
        if (!f) break;
        switch (f->m_kind) {
        case kFieldButton:
        case kFieldLink:
            f->m_state = 0;
            break;
        case kFieldCheck:
            f->m_state = !f->m_state;
            break;
        case kFieldRadio:
            SetFieldCheck(f->m_id, 1);
            break;
        default:
            break;
        }
        RedrawField(m_pressedField);
        Notify(DEN_CLICK, m_pressedField, f->m_id);
        break;
    }
    default:
        break;
    }
}

void CDataEditor::OnContextMenu(POINT screen)
{
    SetForegroundWindow(m_hWnd);
    if (screen.x == -1 && screen.y == -1) {
        POINT caret{0, 0};
        if (const CEditField* f = Current()) {
            const CEditField::CCaretPoint cp = f->CaretPoint(m_sel.end);
            caret = ContentToClient(POINT{cp.x, cp.y + cp.height});
        }
        ::ClientToScreen(m_hWnd, &caret);
        screen = caret;
    }
    const LPCWSTR name = MAKEINTRESOURCEW(kEditorMenuId);
    const HMENU menu = LoadMenuW(AfxFindResourceHandle(name, RT_MENU), name);
    if (!menu) return;
    if (const HMENU popup = GetSubMenu(menu, m_readOnly ? 0 : 1))
        TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
    DestroyMenu(menu);
}

void CDataEditor::OnInitMenuPopup(HMENU menu)
{
    const bool paste = !m_readOnly && CanPaste();
    EnableMenuItem(menu, kEditorCmdPaste, MF_BYCOMMAND | (paste ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, kEditorCmdCopy, MF_BYCOMMAND | (m_sel.start < m_sel.end ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, kEditorCmdDelete, MF_BYCOMMAND | (!m_readOnly ? MF_ENABLED : MF_GRAYED));
}

BOOL CDataEditor::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    const POINT client{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const auto passOn = [&] {
        if (m_passThrough) DefWindowProc(message, wParam, lParam);
    };
    switch (message) {
    case WM_CREATE:
        Initialize();
        return TRUE;
    case WM_SIZE:
        UpdateInnerRect();
        return TRUE;
    case WM_DESTROY:
        // The pointer shape set for this window is not left to others.
        if (m_cursorId) SetCursor(nullptr);
        m_cursorId = 0;
        return FALSE;
    case WM_PAINT:
        OnPaint();
        return TRUE;
    case WM_ERASEBKGND: {
        if (!m_backBrush) m_backBrush = CreateSolidBrush(m_background);
        RECT r;
        ::GetClientRect(m_hWnd, &r);
        RECT inside{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        FillRect(reinterpret_cast<HDC>(wParam), &inside, m_backBrush);
        *result = 1;
        return TRUE;
    }
    case WM_SETFOCUS:
        DefWindowProc(message, wParam, lParam);
        OnSetFocus();
        return TRUE;
    case WM_KILLFOCUS:
        DefWindowProc(message, wParam, lParam);
        OnKillFocus();
        return TRUE;
    case WM_GETDLGCODE:
        *result = DefWindowProc(message, wParam, lParam) | DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS;
        return TRUE;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam));
        return TRUE;
    case WM_SYSKEYDOWN:
        if (wParam == VK_BACK) {
            Undo();
            return TRUE;
        }
        return FALSE;
    case WM_CHAR:
        TypeChar(static_cast<WCHAR>(wParam));
        return TRUE;
    case WM_LBUTTONDOWN:
        OnLButtonDown(client);
        passOn();
        return TRUE;
    case WM_LBUTTONUP:
        OnLButtonUp(client);
        passOn();
        return TRUE;
    case WM_LBUTTONDBLCLK: {
        int fi = -1, pos = 0;
        if (!HitTest(ClientToContent(client), fi, pos)) fi = m_sel.field;
        const CEditField* f = GetField(fi);
        *result = Notify(DEN_DBLCLK, fi, f ? f->m_id : -1);
        passOn();
        return TRUE;
    }
    case WM_MOUSEMOVE:
        OnMouseMove(client);
        passOn();
        return TRUE;
    case WM_MOUSELEAVE:
        if (m_indicatorState) DrawImeIndicator(nullptr, 0);
        if (m_cursorId && m_mouseState == 0) {
            SetCursor(nullptr);
            m_cursorId = 0;
        }
        return TRUE;
    case WM_MOUSEWHEEL: {
        // A turn away from the user shows what is above, as everywhere.
        const int delta = static_cast<short>(HIWORD(static_cast<DWORD>(wParam)));
        SetScrollPosition(m_view.top - delta * m_defLineHeight / 120);
        *result = 0;
        return TRUE;
    }
    case WM_VSCROLL:
        OnVScroll(LOWORD(static_cast<DWORD>(wParam)), static_cast<short>(HIWORD(static_cast<DWORD>(wParam))));
        return TRUE;
    case WM_CONTEXTMENU:
        OnContextMenu(client);
        return TRUE;
    case WM_INITMENUPOPUP:
        DefWindowProc(message, wParam, lParam);
        OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(static_cast<DWORD>(wParam))) {
        case kEditorCmdCopy: Copy(); return TRUE;
        case kEditorCmdPaste: Paste(); return TRUE;
        case kEditorCmdDelete: DeleteSelection(); return TRUE;
        default: return FALSE;
        }
    default:
        return OnImeMessage(message, wParam, lParam, result);
    }
}
