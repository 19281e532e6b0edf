/*
 * Answers Win32 monitor queries from Qt's screen list, with the QScreen pointer itself serving as
 * the HMONITOR. Rectangles and points go through Pick, which prefers the largest overlap and then
 * lets the flags decide; windows are matched by their centre instead. GetMonitorInfoW takes the
 * resulting handle back and looks it up again among the current screens.
 */
#include "platform/monitors.h"

#include <QGuiApplication>
#include <QScreen>

#include "UiWindow.h"
#include "platform/errors.h"

namespace {

// RECT ends one past the last pixel while QRect::right() is the last pixel, hence x + width: a
// 1920 wide screen at 0 gives right = 1920, not 1919.
RECT RectOf(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

} // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags)
{
    QScreen* screen = nullptr;
    if (tvx_ui::CUiWnd* w = tvx_ui::Find(hwnd)) {
        const QWidget* top = w->widget->window();
        screen = QGuiApplication::screenAt(top->geometry().center());
        if (!screen) screen = top->screen();
    }
    if (!screen && flags != MONITOR_DEFAULTTONULL) screen = QGuiApplication::primaryScreen();
    return screen;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info)
{
    QScreen* screen = nullptr;
    // The handle is only compared with the live screens and not dereferenced, so one whose screen
    // has gone ends in ERROR_INVALID_PARAMETER.
    for (QScreen* s : QGuiApplication::screens())
        if (s == monitor) screen = s;
    if (!screen || !info || info->cbSize < sizeof(MONITORINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = RectOf(screen->geometry());
    info->rcWork = RectOf(screen->availableGeometry());
    info->dwFlags = screen == QGuiApplication::primaryScreen() ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

namespace {

QRect QRectOf(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

bool HaveScreens() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Squared gap between the rectangles, 0 on an axis where they overlap. With an area spanning 0 to
// 1919 and r starting at 2000, dx is 81. Squares are enough because Pick only compares them.
long long Distance(const QRect& area, const QRect& r)
{
    const long long dx = r.right() < area.left() ? area.left() - r.right()
                         : r.left() > area.right() ? r.left() - area.right()
                                                   : 0;
    const long long dy = r.bottom() < area.top() ? area.top() - r.bottom()
                         : r.top() > area.bottom() ? r.top() - area.bottom()
                                                   : 0;
    return dx * dx + dy * dy;
}

HMONITOR Pick(const QRect& r, DWORD flags)
{
    if (!HaveScreens()) return nullptr;
    QScreen* best = nullptr;
    long long bestShare = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(r);
        const long long share = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        // The strict comparison keeps the earlier screen on equal shares, and a screen without
        // overlap is not chosen here.
        if (share > bestShare) best = s, bestShare = share;
    }
    if (best) return best;
    if (flags == MONITOR_DEFAULTTOPRIMARY) return QGuiApplication::primaryScreen();
    if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
    long long bestDistance = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const long long d = Distance(s->geometry(), r);
        if (bestDistance < 0 || d < bestDistance) best = s, bestDistance = d;
    }
    return best;
}

} // namespace

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags)
{
    if (!rect) return nullptr;
    QRect r = QRectOf(*rect);
    // An empty or inverted rectangle would intersect nothing, so it is looked up as the single
    // pixel at its left top corner.
    if (r.width() <= 0 || r.height() <= 0) r.setSize(QSize(1, 1));
    return Pick(r, flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) { return Pick(QRect(pt.x, pt.y, 1, 1), flags); }

BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni)
{
    if (action == SPI_GETNONCLIENTMETRICS)
        return SystemParametersInfoForDpi(action, uiParam, pvParam, winIni, static_cast<UINT>(tvx_ui::ScreenDpi()));
    if (action != SPI_GETWORKAREA) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    QScreen* s = HaveScreens() ? QGuiApplication::primaryScreen() : nullptr;
    if (!s || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<RECT*>(pvParam) = RectOf(s->availableGeometry());
    return TRUE;
}
