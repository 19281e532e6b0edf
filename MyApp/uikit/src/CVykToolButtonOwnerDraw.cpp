#include "uikit/CVykToolButtonOwnerDraw.h"

#include <utility>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "uikit/CVykToolBarBaseData.h"
#include "uikit/CVykToolButtonData.h"

CVykToolButtonDrawTurningPage::CVykToolButtonDrawTurningPage(const CVykToolBarBaseData* look,
                                                             VykDrawBackground background)
    : m_bar(look), m_background(std::move(background))
{
    m_animation.LoadStrips(AfxGetInstanceHandle(), u"TurnPage", u"TurnPen", kFrameSize, kFrameSize, true);
}

int CVykToolButtonDrawTurningPage::DrawButton(HDC hdc, CVykToolButtonData* button)
{
    if (!button) return 1;
    const int hot = (button->m_state & VTBST_HOT) ? 1 : 0;
    // The corner overlaps the bar's top edge by 3 pixels.
    const int x = button->m_rect.right - kFrameSize, y = button->m_rect.top - 3;
    if (hot == m_lastHot) {
        m_animation.DrawFrame(hdc, x, y, hot ? m_animation.GetFrameCount() - 1 : 0);
        return 1;
    }
    m_lastButton = button;
    m_lastHot = hot;
    HWND window = m_bar ? m_bar->m_hWnd : nullptr;
    RECT client{0, 0, 0, 0};
    if (!window || !GetClientRect(window, &client)) return 1;
    // The bar's background as it is under the page, for every frame.
    HDC memDC = CreateCompatibleDC(hdc);
    HBITMAP snapshot = CreateCompatibleBitmap(hdc, client.right - client.left, client.bottom - client.top);
    if (memDC && snapshot) {
        HGDIOBJ old = SelectObject(memDC, snapshot);
        if (m_background) m_background(memDC, &client);
        SelectObject(memDC, old);
        m_animation.Start(window, x, y, snapshot, x, y, hot != 0, 1);
    }
    if (snapshot) DeleteObject(snapshot);
    if (memDC) DeleteDC(memDC);
    return 1;
}
