// What the tool-button tests share: the test module with its pictures, a
// memory DC over a white bitmap, a plain window to paint on, and pixel
// probes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/gdiplus.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

namespace tbtest {

// The kit's test module (texts and pictures), loaded for one test.
struct CTestModule {
    HMODULE module = nullptr;
    CTestModule()
    {
        const std::string path = TVX_UIKIT_TEST_LANGUAGE;
        module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    ~CTestModule()
    {
        if (module) FreeLibrary(module);
    }
};

// A memory DC over a white bitmap.
struct CCanvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap;
    HGDIOBJ old;
    int width, height;
    explicit CCanvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : width(w), height(h)
    {
        bitmap = CreateCompatibleBitmap(dc, w, h);
        old = SelectObject(dc, bitmap);
        Fill(fill);
    }
    ~CCanvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void Fill(COLORREF color, RECT r = {0, 0, 0, 0})
    {
        if (r.right == 0) r = {0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    // Pixels in [left, right) x [top, bottom) darker than grey level 100.
    int Dark(int left, int top, int right, int bottom) const
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                n += (GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11) / 100 < 100;
            }
        return n;
    }
    // A PNG of the canvas for looking at.
    bool Save(const std::u16string& path) const
    {
        SelectObject(dc, old);
        Gdiplus::Bitmap picture(bitmap, nullptr);
        SelectObject(dc, bitmap);
        UINT count = 0, size = 0;
        Gdiplus::GetImageEncodersSize(&count, &size);
        std::string table(size, '\0');
        auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(table.data());
        Gdiplus::GetImageEncoders(count, size, encoders);
        for (UINT i = 0; i < count; ++i)
            if (std::u16string(encoders[i].MimeType) == u"image/png")
                return picture.Save(path.c_str(), &encoders[i].Clsid) == Gdiplus::Ok;
        return false;
    }
};

// A shown window whose paint fills it with the colour in its user data.
inline LRESULT SolidProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CTestWindow {
    HWND hwnd = nullptr;
    explicit CTestWindow(COLORREF color = RGB(255, 255, 255), int w = 300, int h = 80)
    {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = SolidProc;
            wc.lpszClassName = u"TvxUikitToolButtonTest";
            return RegisterClassExW(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        hwnd = CreateWindowExW(0, u"TvxUikitToolButtonTest", u"Tool buttons", WS_POPUP | WS_VISIBLE, 40, 40, w, h,
                               nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(color));
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    }
    ~CTestWindow()
    {
        if (hwnd) DestroyWindow(hwnd);
    }
    COLORREF At(int x, int y) const
    {
        HDC dc = GetDC(hwnd);
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(hwnd, dc);
        return c;
    }
};

// A GDI bitmap of one colour (the caller deletes it).
inline HBITMAP SolidBitmap(int w, int h, COLORREF color)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

} // namespace tbtest
