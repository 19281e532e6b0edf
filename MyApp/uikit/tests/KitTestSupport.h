// Helpers of the kit's desktop tests: waiting for a window to be on the
// screen, pumping messages until something happened, the user's input
// played by xdotool on a thread of its own, screenshots.
#pragma once

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/winuser.h"
#include "support/ToolRun.h"

namespace kittest {

inline void PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

inline bool PumpUntil(const std::function<bool()>& done, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QTest::qWait(10);
        PumpMessages();
    }
    return done();
}

// The widget the screen shows at a window's client point.
inline QWidget* WidgetAt(HWND hwnd, POINT client)
{
    ClientToScreen(hwnd, &client);
    return QApplication::widgetAt(QPoint(client.x, client.y));
}

// Shows a top-level window and waits until the screen has it (a busy
// machine now and then never exposes the first map: map again).
inline bool ShowAndWait(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    RECT asked{};
    GetWindowRect(hwnd, &asked);
    const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) ShowWindow(hwnd, SW_HIDE);
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        UpdateWindow(hwnd);
        // The window manager's placement now and then reaches the toolkit
        // as the screen's corner: wait until the window's corner and middle
        // both are the window, else place it again where it was asked.
        const auto placed = [&] {
            QWidget* m = WidgetAt(hwnd, middle);
            QWidget* c = WidgetAt(hwnd, POINT{r.left + 2, r.top + 2});
            return m && c && m->window() == c->window();
        };
        for (int move = 0; move < 3 && !placed(); ++move) {
            if (PumpUntil(placed, 2)) break;
            SetWindowPos(hwnd, nullptr, asked.left + 1, asked.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            PumpUntil([] { return false; }, 0);
            SetWindowPos(hwnd, nullptr, asked.left, asked.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (placed() && QTest::qWaitForWindowExposed(WidgetAt(hwnd, middle)->window(), 7000)) return true;
    }
    return false;
}

// The user's input, played while this thread runs the drag.
inline std::thread Play(const std::string& xdotool)
{
    return std::thread([xdotool] { RunTool("xdotool " + xdotool); });
}

inline POINT ScreenPoint(HWND hwnd, int x, int y)
{
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    return p;
}

inline std::string At(POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

inline QImage Screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Kept when TVX_UI_SHOT_DIR names a folder.
inline void KeepShot(const QImage& shot, const char* name)
{
    if (const char* dir = std::getenv("TVX_UI_SHOT_DIR")) shot.save(QString::fromUtf8(dir) + "/" + name);
}

} // namespace kittest

namespace kittest {

// A press or release of a mouse button at a window's client point, as the
// toolkit gets it from the screen.
inline void Mouse(HWND hwnd, int x, int y, bool press, Qt::MouseButton button = Qt::LeftButton)
{
    const POINT screen = ScreenPoint(hwnd, x, y);
    QWidget* w = QApplication::widgetAt(QPoint(screen.x, screen.y));
    if (!w) return;
    const QPoint local = w->mapFromGlobal(QPoint(screen.x, screen.y));
    if (press) QTest::mousePress(w, button, Qt::NoModifier, local);
    else QTest::mouseRelease(w, button, Qt::NoModifier, local);
    PumpMessages();
}

inline void Click(HWND hwnd, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    Mouse(hwnd, x, y, true, button);
    Mouse(hwnd, x, y, false, button);
}

} // namespace kittest
