// Helpers of the list tests: a parent window that records the lists'
// notifications, message pumping, the X clipboard read by xclip, screen
// pixels read by ImageMagick, and the per-user folders moved into a
// scratch folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/MessagePump.h"
#include "platform/commctrl.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace listtest {

// The -2000 notifications the parent got: index and the third field.
struct CNotice {
    int index;
    intptr_t value;
};
inline std::vector<CNotice>& Notices()
{
    static std::vector<CNotice> n;
    return n;
}

// A top-level parent for list children; records code -2000.
inline HWND MakeParent(int width, int height)
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpszClassName = u"ListTestParent";
        wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_NOTIFY) {
                const auto* h = reinterpret_cast<const NMHDR*>(lParam);
                if (static_cast<int>(h->code) == -2000) {
                    const int* fields = reinterpret_cast<const int*>(h + 1);
                    intptr_t value = 0;
                    // The message list gives an int, the monitor list a pointer.
                    std::memcpy(&value, fields + 2, sizeof(int));
                    Notices().push_back({fields[1], value});
                }
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        };
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    const HWND hwnd = CreateWindowExW(0, u"ListTestParent", u"Lists", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, width,
                                      height, nullptr, nullptr, nullptr, nullptr);
    return hwnd;
}

inline void Pump(DWORD ms) { SleepWithMessagePump(ms, TRUE); }

// Runs a shell command while this thread keeps serving its windows (the
// clipboard's owner answers the tool).
inline int RunWhilePumping(const std::string& command, std::string* output)
{
    int status = -1;
    bool done = false;
    std::thread t([&] {
        status = RunTool(command, output);
        __atomic_store_n(&done, true, __ATOMIC_SEQ_CST);
    });
    while (!__atomic_load_n(&done, __ATOMIC_SEQ_CST)) Pump(20);
    t.join();
    return status;
}

// Right-clicks at a screen point and chooses a context-menu item by its
// key. The menu's loop runs inside this thread's pumping; while it holds
// the thread (the heartbeat stands still) the key is pressed again, so a
// key that came before a slow menu was shown cannot leave the test hanging.
inline void ChooseFromContextMenu(POINT at, const std::string& key)
{
    unsigned beats = 0;
    bool done = false;
    std::thread t([&] {
        RunTool("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 3 sleep 0.7 key " + key);
        bool held = false;
        for (int i = 0; i < 40; ++i) {
            const unsigned before = __atomic_load_n(&beats, __ATOMIC_SEQ_CST);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (__atomic_load_n(&beats, __ATOMIC_SEQ_CST) == before) {
                held = true;   // the menu is open: choose again
                RunTool("xdotool key " + key);
            } else if (held || i >= 8) {
                break;         // the menu let go, or was chosen at once
            }
        }
        __atomic_store_n(&done, true, __ATOMIC_SEQ_CST);
    });
    while (!__atomic_load_n(&done, __ATOMIC_SEQ_CST)) {
        Pump(20);
        __atomic_add_fetch(&beats, 1u, __ATOMIC_SEQ_CST);
    }
    t.join();
}

inline std::string ClipboardText()
{
    std::string out;
    RunWhilePumping("timeout 10 xclip -o -selection clipboard", &out);
    return out;
}

// The screen's pixel as "#RRGGBB"; the picture is also kept under
// $TVX_UIKIT_SHOTS/name.png when that is set.
inline std::string ScreenPixel(const TempDir& dir, int x, int y, const std::string& name)
{
    const std::string shot = dir.Join(name + ".png");
    RunTool("import -window root '" + shot + "'");
    if (const char* keep = std::getenv("TVX_UIKIT_SHOTS")) RunTool("cp '" + shot + "' '" + std::string(keep) + "/'");
    std::string out;
    RunTool("convert '" + shot + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\\{6\\}'",
            &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline std::string Hex(COLORREF c)
{
    char s[8];
    std::snprintf(s, sizeof s, "#%02X%02X%02X", unsigned(c & 0xFF), unsigned((c >> 8) & 0xFF), unsigned((c >> 16) & 0xFF));
    return s;
}

// An environment variable for a scope.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv()
    {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// The user's data and settings folders in a scratch folder, and an opener
// that records the file it is asked to open.
struct CUserFolders {
    CUserFolders()
        : data("TARVENIX_USER_DATA_DIR", dir.Join("data")), config("TARVENIX_USER_CONFIG_DIR", dir.Join("config"))
    {
        const std::string opener = dir.Join("opener.sh");
        RunTool("printf '#!/bin/sh\\nprintf \"%%s\\\\n\" \"$1\" > \"" + dir.Join("opened") + "\"\\n' > '" + opener +
                "' && chmod +x '" + opener + "'");
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quorbel\\Tarvenix 2026", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        const std::u16string value(opener.begin(), opener.end());
        RegSetValueExW(key, u"Opener", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * 2));
        RegCloseKey(key);
    }
    // What the opener was given, waited for up to 10 s.
    std::string Opened()
    {
        std::string out;
        for (int i = 0; i < 100 && out.empty(); ++i) {
            Pump(100);
            RunTool("cat '" + dir.Join("opened") + "' 2>/dev/null", &out);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    TempDir dir;
    CScopedEnv data, config;
};

} // namespace listtest
