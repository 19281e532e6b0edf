// Each top-level window's DPI is its screen's: a window whose screen
// changes to one of another DPI (or whose screen's DPI changes) gets
// WM_DPICHANGED with its rectangle scaled to the new DPI.
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <map>
#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/monitors.h"
#include "platform/uiapp.h"

using namespace tvx_ui;

namespace {

const char* const kDpiProperty = "tvx_dpi";   // the DPI a top-level widget last had

std::map<QScreen*, int> g_screenDpi;   // a test's DPI of a screen; GUI thread only

int DpiOfScreen(QScreen* screen)
{
    const auto it = g_screenDpi.find(screen);
    return it != g_screenDpi.end() ? it->second : ScreenDpi();
}

QScreen* ScreenOf(QWidget* top)
{
    QScreen* s = QGuiApplication::screenAt(top->geometry().center());
    return s ? s : top->screen();
}

// The top-level window behind a widget the toolkit shows as a window.
HWND TopLevelOf(QWidget* widget)
{
    if (!widget->isWindow()) return nullptr;
    const HWND hwnd = HwndOf(widget);
    CUiWnd* w = Find(hwnd);
    return w && TopWidget(*w) == widget && !(StyleOf(hwnd) & WS_CHILD) ? hwnd : nullptr;
}

// Tells the window when its screen's DPI is not the one it had.
void Check(QWidget* top)
{
    const HWND hwnd = TopLevelOf(top);
    if (!hwnd) return;
    const int now = DpiOfScreen(ScreenOf(top));
    const QVariant before = top->property(kDpiProperty);
    top->setProperty(kDpiProperty, now);
    if (!before.isValid()) return;   // first seen: it was made at this DPI
    const int old = before.toInt();
    if (old == now) return;
    CUiWnd* w = Find(hwnd);
    const QRect r = WindowRectOf(*w);
    RECT suggested{r.x(), r.y(), r.x() + MulDiv(r.width(), now, old), r.y() + MulDiv(r.height(), now, old)};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(now), static_cast<WORD>(now)),
                 reinterpret_cast<LPARAM>(&suggested));
}

class CDpiFilter : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o->isWidgetType() && (e->type() == QEvent::ScreenChangeInternal || e->type() == QEvent::Move))
            Check(static_cast<QWidget*>(o));
        return false;
    }
};

} // namespace

namespace tvx_ui {

void InstallDpiWatch() { qApp->installEventFilter(new CDpiFilter); }

int WindowDpi(HWND hwnd)
{
    CUiWnd* w = IsGuiThread() ? Find(GetAncestor(hwnd, GA_ROOT)) : nullptr;
    if (!w) return ScreenDpi();
    QWidget* top = TopWidget(*w);
    const QVariant known = top->property(kDpiProperty);
    return known.isValid() ? known.toInt() : DpiOfScreen(ScreenOf(top));
}

} // namespace tvx_ui

BOOL UiSetMonitorDpiForTest(HMONITOR monitor, UINT dpi)
{
    QScreen* screen = nullptr;
    if (IsGuiThread())
        for (QScreen* s : QGuiApplication::screens())
            if (s == monitor) screen = s;
    if (!screen || dpi < 48 || dpi > 480) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // What each window has before the change.
    std::vector<QPointer<QWidget>> tops;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (const HWND hwnd = TopLevelOf(top)) {
            if (!top->property(kDpiProperty).isValid()) top->setProperty(kDpiProperty, WindowDpi(hwnd));
            tops.emplace_back(top);
        }
    g_screenDpi[screen] = static_cast<int>(dpi);
    for (const QPointer<QWidget>& top : tops)
        if (top && ScreenOf(top) == screen) Check(top);
    return TRUE;
}
