/*
 * Builds a status bar on the tool bar by keeping each pane as a button record in the inherited
 * list, with special records for the message text and the size grip. New text ends in either a
 * fresh layout or the redraw of one button. A pane's progress control is made on first use, hidden
 * rather than destroyed, and freed on WM_DESTROY. Dragging the grip resizes the parent window,
 * tracked through OnWndMsg from button press to release.
 */
#include "uikit/CVykStatusBar.h"

#include "platform/afxcmn.h"
#include "platform/gdiplus.h"
#include "uikit/Dib24.h"
#include "uikit/DwmLoader.h"
#include "uikit/KitWindowClass.h"

namespace {

// Kept until the process ends: loaded on the first bar's creation.
CResourceImage* SizerImage()
{
    // Loading is tried once; after a failure later calls return null and DrawButton draws no grip.
    static CResourceImage* image = [] {
        auto* i = new CResourceImage;
        i->Load(AfxGetInstanceHandle(), u"PNG", u"Sizer");
        return i;
    }();
    return image->IsLoaded() ? image : nullptr;
}

// A caller that adds text or an image must set the mask bit along with the field, as AddSizeGrip
// and SetMessageText do.
tagTOOLBUTTON_DESC PaneDesc(UINT id, UINT styleMask, UINT styleValue)
{
    tagTOOLBUTTON_DESC d;
    d.mask = VTBDM_ID | VTBDM_STYLE | VTBDM_TIP_ID;
    d.id = id;
    d.tipId = 0;
    d.styleMask = styleMask;
    d.styleValue = styleValue;
    return d;
}

} // namespace

CVykStatusBar::CVykStatusBar()
{
    m_baseData.m_kind = VTB_KIND_STATUS_BAR;
    m_baseData.m_iconSize = SIZE{16, 16};
    m_baseData.m_largeIconSize = SIZE{16, 16};
}

CVykStatusBar::~CVykStatusBar() = default;

BOOL CVykStatusBar::PreCreateWindow(CREATESTRUCTW& cs)
{
    // Registration runs once; a failure is remembered and makes each later creation fail too.
    static const bool registered = RegisterKitWindowClass(VSB_STATUSBAR_CLASS);
    if (!registered) return FALSE;
    cs.lpszClass = VSB_STATUSBAR_CLASS;
    return TRUE;
}

void CVykStatusBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

void CVykStatusBar::ApplyThemeColors() {}

void CVykStatusBar::Relayout()
{
    if (!CWnd::m_hWnd) return;
    // At the bar's present size: a bar not yet sized by its frame has no
    // layout rectangle of its own.
    if (!(m_baseData.m_flags & VTBL_NON_CLIENT)) ::GetClientRect(CWnd::m_hWnd, &m_layoutRect);
    RecalcLayout(m_layoutRect);
    ::InvalidateRect(CWnd::m_hWnd, nullptr, TRUE);
}

// Adds to the panes already there. A nonzero id present in the list is skipped, so {0, 5, 5, 0}
// adds two records with id 0 and one with id 5.
int CVykStatusBar::SetIndicators(const UINT* ids, int count)
{
    for (int i = 0; i < count; ++i) {
        const UINT id = ids[i];
        if (id && m_list->FindIndexById(id) >= 0) continue;
        if (id == VSB_ID_MESSAGE) AppendRecord(PaneDesc(id, 0x205F, 0x2044), TRUE);
        else AppendRecord(PaneDesc(id, 0x5F, 0x44), TRUE);
    }
    Relayout();
    return 1;
}

int CVykStatusBar::AddSizeGrip()
{
    int index = m_list->FindIndexById(VSB_ID_SIZE_GRIP);
    if (index >= 0) {
        // An existing grip is moved instead of added twice, and its index is looked up again
        // because the move can change it.
        m_list->MoveById(VSB_ID_SIZE_GRIP, -1);
        index = m_list->FindIndexById(VSB_ID_SIZE_GRIP);
    } else {
        tagTOOLBUTTON_DESC d = PaneDesc(VSB_ID_SIZE_GRIP, 0x8404, 0x8404);
        d.mask |= VTBDM_IMAGE;
        d.image = -1;
        index = AppendRecord(d, FALSE);
    }
    CVykToolButtonData* grip = m_list->GetAt(index);
    if (!grip) return -1;
    grip->SetFixedSize(ScaleToWindow(CWnd::m_hWnd, 18), ScaleToWindow(CWnd::m_hWnd, 16));
    grip->m_ownerDraw = this;
    return index;
}

// Returns 0 for an unknown pane. A stretching pane lays the bar out again even when redraw is
// FALSE; without a window the text is just stored.
int CVykStatusBar::SetPaneText(int index, LPCWSTR text, BOOL redraw)
{
    CVykToolButtonData* pane = m_list->GetAt(index);
    if (!pane) return 0;
    pane->SetText(text);
    if (!CWnd::m_hWnd) return 1;
    if (pane->m_style & VTBS_STRETCH) Relayout();
    else if (redraw) RedrawButton(index);
    return 1;
}

// A width of -1 makes the pane stretch; other widths are used as given, while the height is scaled
// to the DPI. No layout is run here.
void CVykStatusBar::SetPaneWidth(int index, int width)
{
    CVykToolButtonData* pane = m_list->GetAt(index);
    if (!pane) return;
    if (width == -1) pane->m_style |= VTBS_STRETCH;
    else pane->SetFixedSize(width, ScaleToWindow(CWnd::m_hWnd, 16));
}

void CVykStatusBar::SetMessageText(LPCWSTR text)
{
    const int index = m_list->FindIndexById(VSB_ID_MESSAGE);
    if (index >= 0) {
        m_list->GetAt(index)->SetText(text);
        if (CWnd::m_hWnd) RedrawButton(index);
        return;
    }
    tagTOOLBUTTON_DESC d = PaneDesc(VSB_ID_MESSAGE, 0x205F, 0x2044);
    d.mask |= VTBDM_TEXT;
    d.text = text;
    InsertRecord(d, m_list->GetFirstFlowIndex(), FALSE);
    Relayout();
}

void CVykStatusBar::SetMessageTextId(UINT id)
{
    // Starts empty, so a missing string resource clears the message; a longer text is cut to 511
    // characters.
    WCHAR text[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 512);
    SetMessageText(text);
}

// Hiding keeps the control for the next show. m_itemData owns the CProgressCtrl and m_childWnd is
// its window, so a pane used here must not keep other item data.
void CVykStatusBar::ShowPaneProgress(int index, BOOL show)
{
    CVykToolButtonData* pane = m_list->GetAt(index);
    if (!pane) return;
    if (!show) {
        if (pane->m_childWnd) ::ShowWindow(pane->m_childWnd, SW_HIDE);
        pane->SetTextId(VSB_IDLE_TEXT);
        if (CWnd::m_hWnd) RedrawButton(index);
        return;
    }
    if (pane->m_childWnd) {
        ::ShowWindow(pane->m_childWnd, SW_SHOW);
        return;
    }
    if (!CWnd::m_hWnd) return;
    auto* progress = new CProgressCtrl;
    if (!progress->Create(WS_CHILD | WS_VISIBLE, pane->m_rect, this, 1)) {
        delete progress;
        return;
    }
    ::SendMessageW(progress->GetSafeHwnd(), PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
    pane->m_itemData = reinterpret_cast<ULONG_PTR>(progress);
    pane->SetChildWindow(progress->GetSafeHwnd(), false);
}

// Values run from 0 to 10000, so 2500 fills a quarter; a negative one hides the control.
void CVykStatusBar::SetPaneProgress(int index, int value)
{
    CVykToolButtonData* pane = m_list->GetAt(index);
    if (!pane) return;
    if (value < 0) {
        ShowPaneProgress(index, FALSE);
        return;
    }
    if (!pane->m_childWnd || !::IsWindowVisible(pane->m_childWnd)) ShowPaneProgress(index, TRUE);
    // Read after ShowPaneProgress, which fills it, and checked because creation can fail.
    if (auto* progress = reinterpret_cast<CProgressCtrl*>(pane->m_itemData); progress && progress->GetSafeHwnd())
        ::SendMessageW(progress->GetSafeHwnd(), PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

bool CVykStatusBar::IsInSizeGrip(POINT p) const
{
    RECT client{};
    ::GetClientRect(CWnd::m_hWnd, &client);
    // A quarter circle of radius 16 at the client's bottom right corner: 10 left and 12 up gives
    // 244 and is inside, 12 and 12 gives 288 and is outside.
    const long dx = p.x - client.right, dy = p.y - client.bottom;
    return dx * dx + dy * dy <= 256;
}

int CVykStatusBar::DrawButton(HDC hdc, CVykToolButtonData* button)
{
    if (!button || button->m_id != VSB_ID_SIZE_GRIP) return 1;
    CResourceImage* sizer = SizerImage();
    if (!sizer) return 0;
    Gdiplus::Graphics graphics(hdc);
    const int size = ScaleToWindow(CWnd::m_hWnd, 16);
    const Gdiplus::Rect dest(button->m_rect.right - size - 1, button->m_rect.bottom - size - 1, size, size);
    graphics.DrawImage(sizer->GetImage(), dest, 0, 0, 16, 16, Gdiplus::UnitPixel, nullptr);
    return 1;
}

BOOL CVykStatusBar::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const HWND hwnd = CWnd::m_hWnd;
    switch (message) {
    case WM_CREATE: {
        // The bar's thickness follows its panes' size at the window's DPI.
        const int size = ScaleToWindow(hwnd, 16);
        m_baseData.m_iconSize = SIZE{size, size};
        m_baseData.m_imageMode = VTB_IMAGES_NORMAL;
        SizerImage();
        break;   // then the tool bar's own handling
    }
    case WM_LBUTTONDOWN:
        if (m_list->FindIndexById(VSB_ID_SIZE_GRIP) >= 0 && IsInSizeGrip(pt)) {
            m_resizing = 1;
            m_resizeParent = ::GetParent(hwnd);
            // Converted to screen coordinates next, since the bar itself moves as the parent
            // grows.
            m_dragStart = pt;
            ::ClientToScreen(hwnd, &m_dragStart);
            ::GetWindowRect(m_resizeParent, &m_parentRect);
            ::SetCapture(hwnd);
            *result = 0;
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE:
        if (m_resizing) {
            POINT s = pt;
            ::ClientToScreen(hwnd, &s);
            // The size is the starting rectangle plus the whole distance dragged, so steps do not
            // accumulate: a parent at 100..500 dragged from x 490 to 520 becomes 430 wide.
            const RECT& r = m_parentRect;
            ::SetWindowPos(m_resizeParent, nullptr, r.left, r.top, r.right + (s.x - m_dragStart.x) - r.left,
                           r.bottom + (s.y - m_dragStart.y) - r.top, SWP_NOZORDER);
            *result = 0;
            return TRUE;
        }
        if (IsInSizeGrip(pt)) SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
        break;
    case WM_LBUTTONUP:
        if (m_resizing) {
            ::ReleaseCapture();
            m_resizing = 0;
            *result = 0;
            return TRUE;
        }
        break;
    case WM_DESTROY:
        // In place of the tool bar's own: the panes' progress controls go.
        for (int i = 0; i < m_list->GetCount(); ++i) {
            CVykToolButtonData* pane = m_list->GetAt(i);
            // The item data is deleted as a CProgressCtrl, so a pane's child window must come from
            // ShowPaneProgress. The window goes before the object that wraps it.
            if (!pane || !pane->m_childWnd) continue;
            ::DestroyWindow(pane->m_childWnd);
            pane->SetChildWindow(nullptr, false);
            delete reinterpret_cast<CProgressCtrl*>(pane->m_itemData);
            pane->m_itemData = 0;
        }
        return CControlBar::OnWndMsg(message, wParam, lParam, result);
    default:
        break;
    }
    return CVykToolBar::OnWndMsg(message, wParam, lParam, result);
}
