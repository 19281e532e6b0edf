/*
 * Listens for drives and media coming and going, and passes each change to one window as a simpler
 * message. Register asks the shell to post ShellNotifyMessage to that window; the window's owner
 * hands its parameters to HandleNotify, which sends VolumeChangeMessage back with the path.
 */
#include "uikit/ShellNotify.h"

#include <memory>

#include "foundation/ShellApi.h"
#include "platform/istream.h"
#include "platform/messages.h"

UINT ShellNotifyMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_SHELL_NOTIFY");
    return message;
}

UINT VolumeChangeMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_VOLUME_CHANGE");
    return message;
}

CShellNotify::~CShellNotify() { Unregister(); }

bool CShellNotify::Register(HWND window)
{
    // A second call keeps the first window, whatever window it passes; Unregister must come first
    // to change it.
    if (m_id) return true;
    LPITEMIDLIST desktop = nullptr;
    ShellApi_AddRef();
    const HRESULT hr = ShellApi_GetFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
    ShellApi_Release();
    if (hr != S_OK || !desktop) return false;
    // Frees the list left by an earlier attempt whose registration failed.
    CoTaskMemFree(m_desktop);
    m_desktop = desktop;
    m_window = window;
    const SHChangeNotifyEntry entry{m_desktop, TRUE};
    m_id = SHChangeNotifyRegister(window, 0xFF, SHCNE_MEDIAINSERTED | SHCNE_DRIVEREMOVED | SHCNE_DRIVEADD |
                                                    SHCNE_DRIVEADDGUI | SHCNE_INTERRUPT,
                                  ShellNotifyMessage(), 1, &entry);
    return m_id != 0;
}

BOOL CShellNotify::Unregister()
{
    if (!m_id) return 0;
    const BOOL result = SHChangeNotifyDeregister(m_id);
    m_id = 0;
    CoTaskMemFree(m_desktop);
    m_desktop = nullptr;
    m_window = nullptr;
    return result;
}

LRESULT CShellNotify::HandleNotify(WPARAM idListPair, LPARAM event)
{
    // The interrupt flag may be set along with the event, so it is masked off before the
    // comparison.
    const LONG kind = static_cast<LONG>(event) & ~SHCNE_INTERRUPT;
    if (kind != SHCNE_MEDIAINSERTED && kind != SHCNE_DRIVEREMOVED && kind != SHCNE_DRIVEADD &&
        kind != SHCNE_DRIVEADDGUI)
        return 1;
    const auto* pair = reinterpret_cast<const LPCITEMIDLIST*>(idListPair);
    if (!pair || !pair[0] || !m_window) return 1;
    auto path = std::make_unique<WCHAR[]>(MAX_PATH);
    if (!ShellApi_GetPathFromIDList(pair[0], path.get()) || !path[0]) return 1;
    // wParam is 0 for a removed drive and 2 for an arrival. The path lives only until this call
    // returns, so the receiver must copy what it keeps.
    SendMessageW(m_window, VolumeChangeMessage(), kind == SHCNE_DRIVEREMOVED ? 0 : 2,
                 reinterpret_cast<LPARAM>(path.get()));
    return 1;
}
