#include "platform/monitors.h"

#include <QGuiApplication>
#include <QScreen>

#include "UiWindow.h"
#include "platform/errors.h"

namespace {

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
