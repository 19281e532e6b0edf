// System metrics and the DPI functions. A window's DPI is its screen's
// (WindowDpi.cpp); sizes for another DPI are scaled from the screen DPI
// the toolkit reads. Parts
// the toolkit draws itself (scroll bars, the menu bar) are measured from
// its style, the rest are the usual sizes at 96 dots per inch.
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/monitors.h"

using namespace tvx_ui;

namespace {

bool HaveGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) && IsGuiThread(); }

// A size at the screen's DPI for another DPI.
int FromScreenDpi(int value, int dpi) { return MulDiv(value, dpi, ScreenDpi()); }

int ScrollBarExtent()
{
    return HaveGui() ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 17;
}

int MenuBarHeight()
{
    static int height = 0;
    if (height) return height;
    if (!HaveGui()) return MulDiv(20, ScreenDpi(), 96);
    QMenuBar bar;
    bar.setNativeMenuBar(false);
    bar.addAction(QStringLiteral("Xg"));
    height = bar.sizeHint().height();
    return height;
}

bool IsScrollMetric(int index)
{
    switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return true;
    default: return false;
    }
}

// Sizes at 96 DPI; -1 for an index the layer does not know.
int At96(int index)
{
    switch (index) {
    case SM_CYCAPTION: return 23;
    case SM_CYSMCAPTION: return 22;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 15;
    default: return -1;
    }
}

LOGFONTW UiFont(int dpi, int points)
{
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(points, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    std::copy_n(u"Segoe UI", 9, lf.lfFaceName);
    return lf;
}

} // namespace

int GetSystemMetricsForDpi(int index, UINT dpi)
{
    if (dpi == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int d = static_cast<int>(dpi);
    switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        // The screen is as large as it is, at any DPI.
        QScreen* s = HaveGui() ? QGuiApplication::primaryScreen() : nullptr;
        if (!s) return index == SM_CXSCREEN ? 1024 : 768;
        return index == SM_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
    case SM_CYMENU: return FromScreenDpi(MenuBarHeight(), d);
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;   // a line of one pixel at every DPI
    default: break;
    }
    if (IsScrollMetric(index)) return FromScreenDpi(ScrollBarExtent(), d);
    const int v = At96(index);
    return v < 0 ? 0 : MulDiv(v, d, 96);
}

int GetSystemMetrics(int index) { return GetSystemMetricsForDpi(index, static_cast<UINT>(ScreenDpi())); }

UINT GetDpiForWindow(HWND hwnd) { return IsWindow(hwnd) ? static_cast<UINT>(WindowDpi(hwnd)) : 0; }

UINT GetDoubleClickTime() { return HaveGui() ? static_cast<UINT>(QApplication::doubleClickInterval()) : 500; }

BOOL SystemParametersInfoForDpi(UINT action, UINT uiParam, void* pvParam, UINT, UINT dpi)
{
    if (action != SPI_GETNONCLIENTMETRICS) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
    if (!m || dpi == 0 || m->cbSize < sizeof(NONCLIENTMETRICSW) || (uiParam && uiParam < sizeof(NONCLIENTMETRICSW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int d = static_cast<int>(dpi);
    const UINT size = m->cbSize;
    *m = NONCLIENTMETRICSW{};
    m->cbSize = size;
    m->iBorderWidth = 1;
    m->iScrollWidth = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi);
    m->iScrollHeight = GetSystemMetricsForDpi(SM_CYHSCROLL, dpi);
    m->iCaptionWidth = MulDiv(36, d, 96);
    m->iCaptionHeight = GetSystemMetricsForDpi(SM_CYCAPTION, dpi) - 1;
    m->lfCaptionFont = UiFont(d, 9);
    m->iSmCaptionWidth = MulDiv(22, d, 96);
    m->iSmCaptionHeight = GetSystemMetricsForDpi(SM_CYSMCAPTION, dpi) - 1;
    m->lfSmCaptionFont = UiFont(d, 9);
    m->iMenuWidth = MulDiv(19, d, 96);
    m->iMenuHeight = GetSystemMetricsForDpi(SM_CYMENU, dpi) - 1;
    m->lfMenuFont = UiFont(d, 9);
    m->lfStatusFont = UiFont(d, 9);
    m->lfMessageFont = UiFont(d, 9);
    m->iPaddedBorderWidth = MulDiv(4, d, 96);
    return TRUE;
}
