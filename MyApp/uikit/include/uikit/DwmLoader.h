// DPI and desktop composition bound at run time, with the same fall-backs
// for every caller: per-window DPI, metrics and a menu font for a DPI,
// and a reference-counted binding of the desktop window manager.
#pragma once

#include <atomic>

#include "platform/dwmapi.h"
#include "platform/monitors.h"
#include "platform/wingdi.h"

// Binds the DPI functions once and reads the screen's DPI; later calls
// return at once.
void InitDpiApi();
// The window's DPI on both axes. The window's DPI leaves both unchanged
// when it answers 0 (no window): callers set both to 96 first. Unbound:
// the screen's.
void GetWindowDpiSafe(HWND hwnd, int& dpiX, int& dpiY);
// A size of 96 dots per inch at the window's DPI (the screen's for none).
int ScaleToWindow(HWND hwnd, int px96);
// The metric for the DPI, else (unbound or 0) at the system DPI.
int GetSystemMetricsSafe(int index, int dpi);
// The non-client metrics for the DPI (cbSize 504, with
// iPaddedBorderWidth), else at the system DPI. FALSE when neither answers.
BOOL GetNonClientMetricsSafe(NONCLIENTMETRICSW& ncm, int dpi);
// The system menu font at the DPI (the caller deletes it); a non-zero
// charSet replaces its character set.
HFONT CreateMenuFont(int dpi, BYTE charSet);

// The screen's LOGPIXELSX and LOGPIXELSY; 96 until InitDpiApi has run.
extern int g_screenDpiX, g_screenDpiY;

// Loads by all loaders, and the composition state read when the manager
// was bound (a later Load does not refresh it).
extern std::atomic<int> g_dwmLoadCount;
extern bool g_dwmCompositionEnabled;

// One object's loads of the window manager's functions. The binding goes
// only with an Unload that brings both this object's count and the
// process-wide count down: a window that loads more often than it
// unloads keeps it for the rest of the process.
class CDwmLoader {
public:
    CDwmLoader() = default;
    CDwmLoader(const CDwmLoader&) = delete;
    CDwmLoader& operator=(const CDwmLoader&) = delete;
    virtual ~CDwmLoader();

    // Counted on every call; true when bound.
    bool Load();
    // True when this call freed the binding.
    bool Unload();
    bool IsLoaded() const;
    int GetLoadCount() const { return m_loadCount; }

    // DWM_E_COMPOSITIONDISABLED (enabled FALSE) when unbound.
    HRESULT IsCompositionEnabled(BOOL* enabled);
    HRESULT GetWindowAttribute(HWND hwnd, DWORD attribute, void* buffer, DWORD size);
    HRESULT SetWindowAttribute(HWND hwnd, DWORD attribute, const void* buffer, DWORD size);

private:
    int m_loadCount = 0;
};
