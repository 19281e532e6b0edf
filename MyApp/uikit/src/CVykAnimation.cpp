#include "uikit/CVykAnimation.h"

#include "platform/winuser.h"
#include "uikit/HslColor.h"

void MakeTintMatrix(COLORREF color, Gdiplus::ColorMatrix& matrix)
{
    double hue = 0, saturation = 0, lightness = 0;
    RgbToHsl(color, hue, saturation, lightness);
    if (lightness < 0.3) lightness = 0.3;
    const COLORREF raised = HslToRgb(hue, lightness, saturation);
    matrix = {};
    matrix.m[0][0] = static_cast<Gdiplus::REAL>(GetRValue(raised) / 255.0);
    matrix.m[1][1] = static_cast<Gdiplus::REAL>(GetGValue(raised) / 255.0);
    matrix.m[2][2] = static_cast<Gdiplus::REAL>(GetBValue(raised) / 255.0);
    matrix.m[3][3] = 1;
    matrix.m[4][4] = 1;
}

CVykAnimation::CVykAnimation() { SetTint(m_tint); }

CVykAnimation::~CVykAnimation()
{
    Stop();
    m_main.Free();
    m_overlay.Free();
}

bool CVykAnimation::LoadStrips(HMODULE module, LPCWSTR mainName, LPCWSTR overlayName, int frameWidth, int frameHeight,
                               bool horizontal)
{
    const bool mainLoaded = m_main.Load(module, nullptr, mainName);
    m_overlay.Load(module, nullptr, overlayName);
    m_frameWidth = frameWidth;
    m_frameHeight = frameHeight;
    m_horizontal = horizontal;
    const CResourceImage* strip = mainLoaded ? &m_main : m_overlay.IsLoaded() ? &m_overlay : nullptr;
    if (strip && frameWidth > 0 && frameHeight > 0)
        m_frameCount = horizontal ? strip->GetWidth() / frameWidth : strip->GetHeight() / frameHeight;
    return mainLoaded;
}

void CVykAnimation::SetTint(COLORREF color)
{
    m_tint = color;
    MakeTintMatrix(color, m_matrix);
}

void CVykAnimation::DrawStrips(Gdiplus::Graphics& graphics, int x, int y, int frame)
{
    const int srcX = m_horizontal ? frame * m_frameWidth : 0;
    const int srcY = m_horizontal ? 0 : frame * m_frameHeight;
    const Gdiplus::Rect dest(x, y, m_frameWidth, m_frameHeight);
    if (m_main.IsLoaded()) {
        Gdiplus::ImageAttributes tint;
        tint.SetColorMatrix(&m_matrix);
        graphics.DrawImage(m_main.GetImage(), dest, srcX, srcY, m_frameWidth, m_frameHeight, Gdiplus::UnitPixel, &tint);
    }
    if (m_drawOverlay && m_overlay.IsLoaded())
        graphics.DrawImage(m_overlay.GetImage(), dest, srcX, srcY, m_frameWidth, m_frameHeight, Gdiplus::UnitPixel);
}

void CVykAnimation::DrawFrame(HDC hdc, int x, int y, int frame)
{
    if (!HasStrips() || frame < 0 || frame >= m_frameCount) return;
    Gdiplus::Graphics graphics(hdc);
    DrawStrips(graphics, x, y, frame);
}

void CVykAnimation::Start(HWND window, int x, int y, HBITMAP background, int srcX, int srcY, bool forward, int runs)
{
    delete m_background;
    m_background = nullptr;
    // A timer runs on its own window; another window gets a new one.
    if (m_timerId && window != m_window) {
        KillTimer(m_window, m_timerId);
        m_timerId = 0;
    }
    if (m_frameWidth <= 0 || m_frameHeight <= 0) return;
    auto* under = new Gdiplus::Bitmap(m_frameWidth, m_frameHeight, Gdiplus::PixelFormat32bppARGB);
    if (under->GetLastStatus() != Gdiplus::Ok) {
        delete under;
        Stop();
        return;
    }
    if (background) {
        Gdiplus::Bitmap source(background, nullptr);
        Gdiplus::Graphics into(under);
        into.DrawImage(&source, Gdiplus::Rect(0, 0, m_frameWidth, m_frameHeight), srcX, srcY, m_frameWidth,
                       m_frameHeight, Gdiplus::UnitPixel);
    } else if (HDC windowDC = GetDC(window)) {
        // What the window shows there now.
        HDC memDC = CreateCompatibleDC(windowDC);
        HBITMAP copy = CreateCompatibleBitmap(windowDC, m_frameWidth, m_frameHeight);
        HGDIOBJ old = SelectObject(memDC, copy);
        BitBlt(memDC, 0, 0, m_frameWidth, m_frameHeight, windowDC, x, y, SRCCOPY);
        SelectObject(memDC, old);
        {
            Gdiplus::Bitmap source(copy, nullptr);
            Gdiplus::Graphics into(under);
            into.DrawImage(&source, 0, 0);
        }
        DeleteObject(copy);
        DeleteDC(memDC);
        ReleaseDC(window, windowDC);
    }
    m_background = under;
    m_window = window;
    m_x = x;
    m_y = y;
    m_forward = forward;
    m_runs = runs;
    m_runsDone = 0;
    StartTimer();
}

void CVykAnimation::StartTimer()
{
    if (!HasStrips()) return;
    if (!m_frameBuffer) {
        m_frameBuffer = new Gdiplus::Bitmap(m_frameWidth, m_frameHeight, Gdiplus::PixelFormat32bppARGB);
        if (m_frameBuffer->GetLastStatus() != Gdiplus::Ok) {
            Stop();
            return;
        }
    }
    m_runsDone = 0;
    m_frame = m_forward ? 0 : m_frameCount - 1;
    if (!m_timerId) m_timerId = SetTimer(m_window, reinterpret_cast<UINT_PTR>(this), m_interval, &TimerProc);
}

void CVykAnimation::Stop()
{
    if (m_timerId) KillTimer(m_window, m_timerId);
    m_timerId = 0;
    delete m_background;
    m_background = nullptr;
    delete m_frameBuffer;
    m_frameBuffer = nullptr;
}

void CVykAnimation::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    reinterpret_cast<CVykAnimation*>(id)->Step();
}

void CVykAnimation::Step()
{
    if (!HasStrips() || !m_frameBuffer) return;
    if (m_frameCount <= 0) {
        Stop();
        return;
    }
    {
        Gdiplus::Graphics buffer(m_frameBuffer);
        buffer.Clear(Gdiplus::Color(0, 0, 0, 0));
        if (m_background) buffer.DrawImage(m_background, 0, 0);
        DrawStrips(buffer, 0, 0, m_frame);
        buffer.Flush();
    }
    if (HDC dc = GetDC(m_window)) {
        Gdiplus::Graphics window(dc);
        window.DrawImage(m_frameBuffer, m_x, m_y);
        ReleaseDC(m_window, dc);
    }
    bool runEnded = false;
    if (m_forward) {
        if (++m_frame >= m_frameCount) {
            m_frame = 0;
            runEnded = true;
        }
    } else if (--m_frame < 0) {
        m_frame = m_frameCount - 1;
        runEnded = true;
    }
    if (runEnded && ++m_runsDone >= m_runs) Stop();
}
