// Helpers of the desktop tests: the widget behind a window, scripts of
// steps run inside a dialog's own modal loop, screenshots.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "UiWindow.h"
#include "platform/system.h"
#include "platform/winuser.h"

namespace uitest {

inline QWidget* WidgetOf(HWND hwnd)
{
    tvx_ui::CUiWnd* w = tvx_ui::Find(hwnd);
    return w ? w->widget : nullptr;
}

// Steps of a test run one at a time from the dialog's own message loop.
// Each step is posted after everything the previous one queued (input it
// sent and the characters its keys become) has been handled. A step that
// returns false waits until something calls Resume.
struct CScript {
    std::vector<std::function<bool(HWND)>> steps;
    size_t next = 0;
    std::vector<UINT> messages;                       // what the dialog procedure saw, in order
    std::vector<std::pair<WORD, WORD>> commands;      // WM_COMMAND ids and codes
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM, bool&)> extra;   // further handling
};

constexpr UINT WM_STEP = WM_APP + 100;
constexpr UINT WM_STEP_HOP = WM_APP + 101;

inline void Resume(HWND dialog) { PostMessageW(dialog, WM_STEP_HOP, 0, 0); }

// The dialog procedure that runs a CScript passed as the init parameter;
// OK and Cancel end the dialog with their ids.
INT_PTR ScriptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The messages seen before a script was attached (the first ones).
std::vector<UINT>& EarlyMessages();

// Registers a test window class with only a procedure.
inline bool RegisterTestClass(const WCHAR* name, WNDPROC proc)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0;
}

// Dispatches what is queued and what that queues in turn: two rounds, each
// ended by a thread message `done` posted behind it.
inline void PumpTwoRounds(UINT done)
{
    for (int round = 0; round < 2; ++round) {
        PostThreadMessageW(GetCurrentThreadId(), done, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && msg.message == done) break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The grey level of a pixel.
inline int Grey(QRgb c) { return (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100; }

// AE count of `compare -metric AE -fuzz <fuzz>` between two PNG files; -1
// when compare could not run.
long CompareImages(const std::string& a, const std::string& b, const std::string& fuzz);

} // namespace uitest
