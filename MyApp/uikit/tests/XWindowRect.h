// A top-level window's place and size as the X server has them, read by
// xwininfo (x11-utils), to set beside what the layer answers.
#pragma once

#include <regex>
#include <string>

#include "UiWindow.h"
#include "platform/winuser.h"
#include "support/ToolRun.h"

namespace kittest {

// Empty when the layer knows no such window.
inline RECT XRectOf(HWND hwnd)
{
    tvx_ui::CUiWnd* w = tvx_ui::Find(hwnd);
    if (!w) return RECT{};
    std::string info;
    RunTool("xwininfo -id " + std::to_string(static_cast<unsigned long>(tvx_ui::TopWidget(*w)->winId())) + " 2>&1", &info);
    auto field = [&](const char* name) {
        std::smatch m;
        return std::regex_search(info, m, std::regex(std::string(name) + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    return RECT{x, y, x + field("Width"), y + field("Height")};
}

inline bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline RECT LayerRectOf(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

} // namespace kittest
