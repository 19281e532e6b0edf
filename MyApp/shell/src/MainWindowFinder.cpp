#include "shell/MainWindowFinder.h"

#include "platform/messages.h"
#include "platform/wstr.h"

std::u16string MainWindowClassName(unsigned n)
{
    std::u16string name = kMainWndClass;
    if (n % 10000 != 0) {
        name += u':';
        for (char c : std::to_string(n)) name += static_cast<char16_t>(c);
    }
    return name;
}

namespace {

// A main-window class of any instance: the plain name or "<name>:<digits>".
bool IsAnyMainWindowClass(const WCHAR* cls)
{
    const size_t n = WcsLen(kMainWndClass);
    if (WcsNICmp(cls, kMainWndClass, n) != 0) return false;
    if (cls[n] == 0) return true;
    if (cls[n] != u':' || cls[n + 1] == 0) return false;
    for (const WCHAR* p = cls + n + 1; *p; ++p)
        if (*p < u'0' || *p > u'9') return false;
    return true;
}

BOOL FindAnyMainWindowProc(HWND hwnd, LPARAM param)
{
    WCHAR cls[160] = {};
    if (GetClassNameW(hwnd, cls, 160) > 0 && IsAnyMainWindowClass(cls)) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

}   // namespace

HWND FindMainWindow(int n)
{
    if (n >= 0) return FindWindowW(MainWindowClassName(static_cast<unsigned>(n)).c_str(), nullptr);
    if (HWND plain = FindWindowW(kMainWndClass, nullptr)) return plain;
    HWND found = nullptr;
    EnumWindows(FindAnyMainWindowProc, reinterpret_cast<LPARAM>(&found));
    return found;
}
