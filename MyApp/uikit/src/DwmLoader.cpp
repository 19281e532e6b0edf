#include "uikit/DwmLoader.h"

#include <cstring>

#include "platform/winuser.h"

namespace {

using GetDpiForWindowFn = UINT (*)(HWND);
using GetSystemMetricsForDpiFn = int (*)(int, UINT);
using SystemParametersInfoForDpiFn = BOOL (*)(UINT, UINT, void*, UINT, UINT);
using DwmIsCompositionEnabledFn = HRESULT (*)(BOOL*);
using DwmGetWindowAttributeFn = HRESULT (*)(HWND, DWORD, void*, DWORD);
using DwmSetWindowAttributeFn = HRESULT (*)(HWND, DWORD, const void*, DWORD);

GetDpiForWindowFn g_pfnGetDpiForWindow = nullptr;
GetSystemMetricsForDpiFn g_pfnGetSystemMetricsForDpi = nullptr;
SystemParametersInfoForDpiFn g_pfnSystemParametersInfoForDpi = nullptr;
bool g_dpiApiReady = false;

// The window manager's functions are the desktop layer's own; binding
// them stands for loading the library.
DwmIsCompositionEnabledFn g_pfnDwmIsCompositionEnabled = nullptr;
DwmGetWindowAttributeFn g_pfnDwmGetWindowAttribute = nullptr;
DwmSetWindowAttributeFn g_pfnDwmSetWindowAttribute = nullptr;

static_assert(sizeof(NONCLIENTMETRICSW) == 504, "the metrics with iPaddedBorderWidth");

} // namespace

int g_screenDpiX = 96, g_screenDpiY = 96;
std::atomic<int> g_dwmLoadCount{0};
bool g_dwmCompositionEnabled = false;

void InitDpiApi()
{
    if (g_dpiApiReady) return;
    // The per-window DPI and metrics come from the desktop layer, which
    // always has them; nothing is loaded by name.
    g_pfnGetDpiForWindow = &GetDpiForWindow;
    g_pfnGetSystemMetricsForDpi = &GetSystemMetricsForDpi;
    g_pfnSystemParametersInfoForDpi = &SystemParametersInfoForDpi;
    if (HDC screen = GetDC(nullptr)) {
        g_screenDpiX = GetDeviceCaps(screen, LOGPIXELSX);
        g_screenDpiY = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    g_dpiApiReady = true;
}

void GetWindowDpiSafe(HWND hwnd, int& dpiX, int& dpiY)
{
    InitDpiApi();
    if (g_pfnGetDpiForWindow) {
        // No window answers 0: the screen's DPI then.
        const UINT v = g_pfnGetDpiForWindow(hwnd);
        dpiX = v ? static_cast<int>(v) : g_screenDpiX;
        dpiY = v ? static_cast<int>(v) : g_screenDpiY;
        return;
    }
    dpiX = g_screenDpiX;
    dpiY = g_screenDpiY;
}

int GetSystemMetricsSafe(int index, int dpi)
{
    if (!g_pfnGetSystemMetricsForDpi) InitDpiApi();
    if (g_pfnGetSystemMetricsForDpi)
        if (const int v = g_pfnGetSystemMetricsForDpi(index, static_cast<UINT>(dpi))) return v;
    return GetSystemMetrics(index);
}

BOOL GetNonClientMetricsSafe(NONCLIENTMETRICSW& ncm, int dpi)
{
    std::memset(&ncm, 0, sizeof ncm);
    ncm.cbSize = sizeof ncm;
    if (!g_pfnSystemParametersInfoForDpi) InitDpiApi();
    if (g_pfnSystemParametersInfoForDpi &&
        g_pfnSystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi)))
        return TRUE;
    return SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
}

HFONT CreateMenuFont(int dpi, BYTE charSet)
{
    NONCLIENTMETRICSW ncm;
    GetNonClientMetricsSafe(ncm, dpi);
    LOGFONTW lf = ncm.lfMenuFont;
    if (charSet) lf.lfCharSet = charSet;
    return CreateFontIndirectW(&lf);
}

CDwmLoader::~CDwmLoader()
{
    // Only a loader that holds loads gives one back: one that never
    // loaded must not take the binding from the others.
    if (IsLoaded() && m_loadCount > 0) Unload();
}

bool CDwmLoader::Load()
{
    ++m_loadCount;
    ++g_dwmLoadCount;
    if (g_pfnDwmSetWindowAttribute) return true;
    g_pfnDwmIsCompositionEnabled = &DwmIsCompositionEnabled;
    g_pfnDwmGetWindowAttribute = &DwmGetWindowAttribute;
    g_pfnDwmSetWindowAttribute = &DwmSetWindowAttribute;
    BOOL enabled = FALSE;
    g_dwmCompositionEnabled = g_pfnDwmIsCompositionEnabled(&enabled) == S_OK && enabled;
    return IsLoaded();
}

bool CDwmLoader::Unload()
{
    if (--m_loadCount >= 1) return false;
    m_loadCount = 0;
    if (g_dwmLoadCount.fetch_sub(1) > 1) return false;
    g_dwmLoadCount = 0;
    g_pfnDwmIsCompositionEnabled = nullptr;
    g_pfnDwmGetWindowAttribute = nullptr;
    g_pfnDwmSetWindowAttribute = nullptr;
    return true;
}

bool CDwmLoader::IsLoaded() const { return g_pfnDwmSetWindowAttribute != nullptr; }

HRESULT CDwmLoader::IsCompositionEnabled(BOOL* enabled)
{
    if (g_pfnDwmIsCompositionEnabled) return g_pfnDwmIsCompositionEnabled(enabled);
    if (enabled) *enabled = FALSE;
    return DWM_E_COMPOSITIONDISABLED;
}

HRESULT CDwmLoader::GetWindowAttribute(HWND hwnd, DWORD attribute, void* buffer, DWORD size)
{
    return g_pfnDwmGetWindowAttribute ? g_pfnDwmGetWindowAttribute(hwnd, attribute, buffer, size)
                                      : DWM_E_COMPOSITIONDISABLED;
}

HRESULT CDwmLoader::SetWindowAttribute(HWND hwnd, DWORD attribute, const void* buffer, DWORD size)
{
    return g_pfnDwmSetWindowAttribute ? g_pfnDwmSetWindowAttribute(hwnd, attribute, buffer, size)
                                      : DWM_E_COMPOSITIONDISABLED;
}

int ScaleToWindow(HWND hwnd, int px96)
{
    InitDpiApi();
    int x = g_screenDpiX, y = g_screenDpiY;
    GetWindowDpiSafe(hwnd, x, y);
    return MulDiv(px96, y, 96);
}
