// The program's icon in the desktop's tray: its tip and balloon in the
// language in use (":n" added for a numbered instance), its clicks as the
// owner's callback message. Added and deleted many times a run.
#pragma once

#include "platform/shellapi.h"

class CShellNotifyIcon {
public:
    CShellNotifyIcon() = default;
    CShellNotifyIcon(const CShellNotifyIcon&) = delete;
    CShellNotifyIcon& operator=(const CShellNotifyIcon&) = delete;
    virtual ~CShellNotifyIcon();

    // The icon index + 1 as its id; texts by string id, balloon only with
    // balloon set. TRUE when the tray took it.
    BOOL AddIcon(UINT index, HWND owner, UINT callbackMessage, UINT iconId, UINT balloonIconId, BOOL balloon,
                 UINT tipId, UINT balloonTitleId, UINT balloonTextId);
    // These do nothing before the icon was added.
    BOOL ModifyIcon(UINT index, UINT iconId);
    BOOL DeleteIcon(UINT index);
    BOOL FocusIcon(UINT index);
    bool IsAdded() const { return m_data.cbSize != 0; }

private:
    NOTIFYICONDATAW m_data{};
};
