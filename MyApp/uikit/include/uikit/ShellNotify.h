// The main frame's watch for attached and removed volumes: the shell's
// drive and media notices arrive as "WM_SHELL_NOTIFY", which the owner
// hands to HandleNotify; each becomes "WM_VOLUME_CHANGE" sent to the
// window, wParam 2 for an added volume or inserted medium and 0 for a
// removed one, lParam the path (valid only during the send: copy it).
#pragma once

#include "platform/shellnotify.h"
#include "platform/wintypes.h"

// The registered messages "WM_SHELL_NOTIFY" and "WM_VOLUME_CHANGE".
UINT ShellNotifyMessage();
UINT VolumeChangeMessage();

class CShellNotify {
public:
    CShellNotify() = default;
    CShellNotify(const CShellNotify&) = delete;
    CShellNotify& operator=(const CShellNotify&) = delete;
    virtual ~CShellNotify();

    // True when registered (already, or now).
    bool Register(HWND window);
    // SHChangeNotifyDeregister's result; 0 when not registered.
    BOOL Unregister();
    // wParam and lParam of "WM_SHELL_NOTIFY"; 1.
    LRESULT HandleNotify(WPARAM idListPair, LPARAM event);

private:
    HWND m_window = nullptr;
    ULONG m_id = 0;
    LPITEMIDLIST m_desktop = nullptr;
};
