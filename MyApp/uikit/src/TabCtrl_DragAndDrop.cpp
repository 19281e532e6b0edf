/*
 * Adds two kinds of dragging to a tab control: OLE data dropped on a tab, and tabs reordered with
 * the mouse. For OLE drags, DragEnter keeps the data object, DragOver asks through notifications
 * whether the tab takes a format, and Drop delivers the data. For reordering, OnWndMsg holds a
 * press back until it proves to be a click, a long hold or a drag. The order of the tabs is not
 * changed here: the receiver of TDN_MOVETAB answers with the tab's new place.
 */
#include "uikit/TabCtrl_DragAndDrop.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/system.h"

namespace {

constexpr int kDragDistance = 3;    // a move past this starts reordering
constexpr DWORD kHoldMs = 300;      // a press held longer is an ordinary press
constexpr int kCursorInset = 16;    // the pointer's place on a moved tab

} // namespace

CTabCtrl_DragAndDrop::CTabCtrl_DragAndDrop() : m_hrOle(OleInitialize(nullptr)) {}

CTabCtrl_DragAndDrop::~CTabCtrl_DragAndDrop()
{
    RevokeTarget();
    // S_FALSE means OLE was already initialized on this thread, and that call needs its
    // OleUninitialize too. The drop target goes first, as it depends on OLE.
    if (m_hrOle == S_OK || m_hrOle == S_FALSE) OleUninitialize();
}

HRESULT CTabCtrl_DragAndDrop::RegisterDropTarget() { return RegisterTarget(m_hWnd); }

int CTabCtrl_DragAndDrop::SetDragFormats(int count, const CLIPFORMAT* formats) { return SetFormats(count, formats); }

LRESULT CTabCtrl_DragAndDrop::QueryTabDrop(int tab, CLIPFORMAT format)
{
    NMTDDQUERY nm{};
    nm.iTab = tab;
    nm.cfFormat = format;
    return NotifyRecord(nm.hdr, TDN_QUERYDROP);
}

LRESULT CTabCtrl_DragAndDrop::InsertDroppedData(int tab, CLIPFORMAT format, HGLOBAL data, int copy, BOOL foreign)
{
    return NotifyDropData(m_hWnd, TDN_INSERTDATA, tab, format, data, copy, foreign);
}

LRESULT CTabCtrl_DragAndDrop::NotifyTabMoved(int pressed, int hover)
{
    NMTDDMOVE nm{};
    nm.iPressed = pressed;
    nm.iHover = hover;
    return NotifyRecord(nm.hdr, TDN_MOVETAB);
}

HRESULT CTabCtrl_DragAndDrop::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect)
{
    HoldData(data);
    // No tab has this index, so DragOver must ask about the first one it meets.
    m_dropTab = -1;
    m_dropFormat = 0;
    return DragOver(keyState, pt, effect);
}

HRESULT CTabCtrl_DragAndDrop::DragOver(DWORD, POINTL pt, DWORD* effect)
{
    if (!effect) return E_INVALIDARG;
    POINT p{pt.x, pt.y};
    ScreenToClient(&p);
    const int tab = HitTest(p, nullptr);
    if (tab < 0) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    // The answer is kept per tab, so the questions aren't repeated for each small move. The order
    // of m_formats sets the preference: the first format that the data offers and the receiver
    // accepts is taken.
    if (tab != m_dropTab) {
        m_dropFormat = 0;
        for (CLIPFORMAT format : m_formats)
            if (QueryDataFormat(format) && QueryTabDrop(tab, format)) {
                m_dropFormat = format;
                break;
            }
        m_dropTab = tab;
    }
    if (!m_dropFormat) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    if (tab != GetCurSel() && ::GetParent(m_hWnd)) {
        // The parent shows the group under the pointer.
        SetCurSel(tab);
        Notify(TCN_SELCHANGE);
    }
    // On an accepted tab the effect stays as the caller passed it in.
    return S_OK;
}

HRESULT CTabCtrl_DragAndDrop::DragLeave()
{
    ReleaseData();
    m_dropTab = -1;
    m_dropFormat = 0;
    return S_OK;
}

HRESULT CTabCtrl_DragAndDrop::Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect)
{
    // Lets go of the object held since DragEnter; the delivery below works with the one passed to
    // this call.
    ReleaseData();
    m_dropTab = -1;
    m_dropFormat = 0;
    DWORD result = DROPEFFECT_NONE;
    POINT p{pt.x, pt.y};
    ScreenToClient(&p);
    const int tab = HitTest(p, nullptr);
    if (tab >= 0)
        result = DropFirstFormat(data, keyState, [&](CLIPFORMAT format, HGLOBAL handle, int copy, BOOL foreign) {
            return InsertDroppedData(tab, format, handle, copy, foreign);
        });
    // Stays at DROPEFFECT_NONE when the pointer is not over a tab.
    if (effect) *effect = result;
    return S_OK;
}

BOOL CTabCtrl_DragAndDrop::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN:
        *result = 0;
        // Presses on the scroll arrows or beside the tabs aren't held back and go to the control
        // at once.
        if (HitTestArrows(pt) < 0) {
            m_dragging = false;
            m_pressedTab = HitTest(pt, nullptr);
            if (m_pressedTab >= 0) {
                // Held back: a click, a hold or the start of a reordering.
                m_pressTime = GetTickCount();
                m_pressPt = pt;
                SetCapture();
                return TRUE;
            }
        }
        OnLButtonDown(pt);
        return TRUE;
    case WM_MOUSEMOVE:
        if (m_pressedTab >= 0) {
            if (!m_dragging) {
                // Each axis is tested alone: 3 pixels are still a click, 4 start the drag.
                if (std::abs(pt.x - m_pressPt.x) > kDragDistance || std::abs(pt.y - m_pressPt.y) > kDragDistance) {
                    m_dragging = true;
                } else if (GetTickCount() - m_pressTime > kHoldMs) {
                    m_pressedTab = -1;
                    ReleaseCapture();
                    // The control gets the delayed press at the point where it happened, not where
                    // the pointer is now.
                    OnLButtonDown(m_pressPt);
                }
            }
            if (m_dragging && m_pressedTab >= 0) {
                const int hover = HitTest(pt, nullptr);
                if (hover >= 0 && hover != m_pressedTab) {
                    const LRESULT r = NotifyTabMoved(m_pressedTab, hover);
                    // The reply is the new index plus one, so 0 can mean refused: with 5 tabs, 3
                    // puts the tab at index 2, and 6 is ignored.
                    if (r > 0 && r - 1 < GetItemCount()) {
                        // Must be worked out before m_pressedTab takes the new index.
                        const bool toRight = hover > m_pressedTab;
                        m_pressedTab = static_cast<int>(r - 1);
                        RECT tab{};
                        GetItemRect(m_pressedTab, &tab);
                        const int width = tab.right - tab.left;
                        // Keeps the point inside narrow tabs: a width of 40 gives 16, a width of
                        // 10 gives 8.
                        const int inset = width >= kCursorInset ? kCursorInset : std::max(width - 2, 0);
                        m_pressPt = POINT{toRight ? tab.right - inset : tab.left + inset, (tab.top + tab.bottom) / 2};
                        // The pointer stays on the moved tab.
                        POINT screen = m_pressPt;
                        ClientToScreen(&screen);
                        // With tabs of different widths the pointer could otherwise end up over
                        // the neighbour, and the next move would swap the two back.
                        SetCursorPos(screen.x, screen.y);
                        SetCurSel(m_pressedTab);
                        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
                    }
                }
            }
        }
        OnMouseMove(pt);
        *result = 0;
        return TRUE;
    case WM_LBUTTONUP:
        if (m_pressedTab >= 0) {
            m_pressedTab = -1;
            ReleaseCapture();
            // A click selects the tab on release.
            if (!m_dragging) OnLButtonDown(m_pressPt);
        }
        m_dragging = false;
        m_pressTime = 0;
        OnLButtonUp(pt);
        return FALSE;
    default:
        // The drop target is tied to the window handle, so it is revoked while the window still
        // exists.
        if (message == WM_DESTROY) RevokeTarget();
        return CVykTabControl::OnWndMsg(message, wParam, lParam, result);
    }
}
