// A short frame animation from PNG strips, played at one place of a
// window over a copy of what lies beneath, one frame per window-timer
// tick. The main strip is tinted, an optional overlay strip is drawn over
// it as it is.
#pragma once

#include "platform/gdiplus.h"
#include "platform/wingdi.h"
#include "uikit/Dib24.h"

// The colour matrix that multiplies each channel by the colour's (its HSL
// lightness raised to at least 0.3 first); alpha is kept.
void MakeTintMatrix(COLORREF color, Gdiplus::ColorMatrix& matrix);

class CVykAnimation {
public:
    CVykAnimation();
    CVykAnimation(const CVykAnimation&) = delete;
    CVykAnimation& operator=(const CVykAnimation&) = delete;
    virtual ~CVykAnimation();

    // Loads both strips ("PNG" resources, else bitmaps); the frame count
    // comes from the main strip, else from the overlay. The main strip's
    // result.
    bool LoadStrips(HMODULE module, LPCWSTR mainName, LPCWSTR overlayName, int frameWidth, int frameHeight,
                    bool horizontal);
    void SetTint(COLORREF color);
    // One frame, still; nothing without strips or for a frame out of range.
    void DrawFrame(HDC hdc, int x, int y, int frame);
    // Plays runs runs at (x, y) of window's client area over the part of
    // background at (srcX, srcY), or without one over what the window
    // shows there now. A start while playing keeps the running timer and
    // begins again from the new first frame.
    void Start(HWND window, int x, int y, HBITMAP background, int srcX, int srcY, bool forward, int runs = 1);
    void Stop();

    bool HasStrips() const { return m_main.IsLoaded() || m_overlay.IsLoaded(); }
    bool IsPlaying() const { return m_timerId != 0; }
    int GetFrameCount() const { return m_frameCount; }
    // The frame the next tick draws.
    int GetCurrentFrame() const { return m_frame; }

private:
    void StartTimer();
    void Step();
    void DrawStrips(Gdiplus::Graphics& graphics, int x, int y, int frame);
    static void TimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

    CResourceImage m_main;
    CResourceImage m_overlay;
    int m_drawOverlay = 1;
    UINT m_interval = 50;
    int m_frameWidth = 0, m_frameHeight = 0;
    int m_frameCount = 0;
    int m_horizontal = 1;
    COLORREF m_tint = 0xE8E800;
    Gdiplus::ColorMatrix m_matrix{};
    HWND m_window = nullptr;
    UINT_PTR m_timerId = 0;
    Gdiplus::Bitmap* m_background = nullptr;    // owned
    Gdiplus::Bitmap* m_frameBuffer = nullptr;   // owned
    int m_forward = 1;
    int m_runs = 1, m_runsDone = 0;
    int m_frame = 0;
    int m_x = 0, m_y = 0;
};
