// Tray icons over the toolkit's system tray icon (a status notifier item
// where the desktop has a host for them); their events are posted to the
// owner window as its callback message. When the desktop's status
// notifier host comes back (a restarted panel), the icons are gone as on
// Windows and every top-level window hears "TaskbarCreated" to add its
// own again.
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>
#include <memory>
#include <vector>

#include "PeerWindows.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/shellapi.h"

using namespace tvx_ui;

namespace {

// One icon, identified by owner and id together. callback stays 0, meaning no messages, until
// NIF_MESSAGE sets it; version stays 0 until NIM_SETVERSION.
struct CTrayIcon {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callback = 0;
    UINT version = 0;
    std::unique_ptr<QSystemTrayIcon> icon;
};

// Held by pointer because the signal handlers keep a CTrayIcon's address, which must not move when
// the vector grows.
std::vector<std::unique_ptr<CTrayIcon>> g_icons;   // GUI thread only

CTrayIcon* FindIcon(HWND owner, UINT id)
{
    for (auto& t : g_icons)
        if (t->owner == owner && t->id == id) return t.get();
    return nullptr;
}

// Runs when the owner's widget is destroyed. With no icon left it erases nothing, so an owner
// connected more than once does no harm.
void Forget(HWND owner)
{
    std::erase_if(g_icons, [owner](const std::unique_ptr<CTrayIcon>& t) { return t->owner == owner; });
}

void Notify(const CTrayIcon& t, UINT event)
{
    // The owner may be gone by the time the toolkit reports an event.
    if (!t.callback || !IsWindow(t.owner)) return;
    const QPoint at = QCursor::pos();
    // Version 4 packs the pointer position into wParam and event plus id into lParam: WM_LBUTTONUP
    // for id 7 at (100, 50) posts 0x00320064 and 0x00070202. Older versions get the whole id in
    // wParam and the event alone in lParam.
    if (t.version >= NOTIFYICON_VERSION_4)
        PostMessageW(t.owner, t.callback, MAKEWPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y())),
                     MAKELPARAM(static_cast<WORD>(event), static_cast<WORD>(t.id)));
    else
        PostMessageW(t.owner, t.callback, t.id, static_cast<LPARAM>(event));
}

void Activated(const CTrayIcon& t, QSystemTrayIcon::ActivationReason reason)
{
    // The toolkit reports a click as one activation, so the press and release a Windows program
    // expects are both posted from here.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        Notify(t, WM_LBUTTONDOWN);
        Notify(t, WM_LBUTTONUP);
        if (t.version >= NOTIFYICON_VERSION_4) Notify(t, NIN_SELECT);
        Notify(t, WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::DoubleClick:
        Notify(t, WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::Context:
        Notify(t, WM_RBUTTONDOWN);
        Notify(t, WM_RBUTTONUP);
        if (t.version >= NOTIFYICON_VERSION) Notify(t, WM_CONTEXTMENU);
        break;
    case QSystemTrayIcon::MiddleClick:
        Notify(t, WM_MBUTTONDOWN);
        Notify(t, WM_MBUTTONUP);
        break;
    default:
        break;
    }
}

// A text field of the record, which may lack its terminator.
QString Field(const WCHAR* text, size_t size)
{
    // Without a terminator std::find returns the end of the array, so a full field keeps all its
    // characters.
    const WCHAR* end = std::find(text, text + size, u'\0');
    return ToQ(text, static_cast<int>(end - text));
}

QIcon IconOf(HICON icon)
{
    const QImage image = IconImage(icon);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// Changes only what uFlags names, so NIM_MODIFY can update one property and leave the rest alone.
// NIM_ADD goes through here too.
void Apply(CTrayIcon& t, const NOTIFYICONDATAW& d)
{
    QSystemTrayIcon& q = *t.icon;
    if (d.uFlags & NIF_MESSAGE) t.callback = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON) q.setIcon(IconOf(d.hIcon));
    if (d.uFlags & NIF_TIP) q.setToolTip(Field(d.szTip, std::size(d.szTip)));
    // The state bit counts only when the mask names it; a mask of 0 leaves the visibility as it
    // was.
    if ((d.uFlags & NIF_STATE) && (d.dwStateMask & NIS_HIDDEN)) q.setVisible(!(d.dwState & NIS_HIDDEN));
    // An empty szInfo shows no balloon and posts no NIN_BALLOONSHOW. Timeouts are clamped below:
    // 3000 becomes 10000, 60000 becomes 30000.
    if ((d.uFlags & NIF_INFO) && d.szInfo[0]) {
        const DWORD kind = d.dwInfoFlags & NIIF_ICON_MASK;
        const QString title = Field(d.szInfoTitle, std::size(d.szInfoTitle));
        const QString text = Field(d.szInfo, std::size(d.szInfo));
        // The desktop's bounds of a balloon's time on screen.
        const int ms = static_cast<int>(std::clamp<UINT>(d.uTimeout, 10000, 30000));
        if (kind == NIIF_USER) {
            // A shorter, older record ends before hBalloonIcon, so cbSize is checked before that
            // field is read; otherwise the tray icon's own picture serves.
            const HICON balloon = d.cbSize >= sizeof(NOTIFYICONDATAW) && d.hBalloonIcon ? d.hBalloonIcon : d.hIcon;
            q.showMessage(title, text, IconOf(balloon), ms);
        } else {
            const auto icon = kind == NIIF_INFO      ? QSystemTrayIcon::Information
                              : kind == NIIF_WARNING ? QSystemTrayIcon::Warning
                              : kind == NIIF_ERROR   ? QSystemTrayIcon::Critical
                                                     : QSystemTrayIcon::NoIcon;
            q.showMessage(title, text, icon, ms);
        }
        Notify(t, NIN_BALLOONSHOW);
    }
}

// The host's return: the icons of the old host are dropped and every
// top-level window of the process is told.
void HostReturned()
{
    for (auto& t : g_icons) t->icon->hide();
    // Emptied before the broadcast: an old entry would make the owner's new NIM_ADD fail with
    // ERROR_ALREADY_EXISTS.
    g_icons.clear();
    const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    std::vector<tvx_peer::CTopLevel> windows;
    tvx_peer::LocalTopLevels(windows);
    for (const tvx_peer::CTopLevel& w : windows) PostMessageW(w.hwnd, created, 0, 0);
}

void WatchHost()
{
    // One watcher for the life of the process; a second would repeat the broadcast for each return
    // of the host.
    static QDBusServiceWatcher* watcher = nullptr;
    if (watcher) return;
    watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
                                      QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, [](const QString&) { HostReturned(); });
}

} // namespace

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data)
{
    if (!data || data->cbSize < NOTIFYICONDATAW_V3_SIZE || !IsGuiThread()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Message-only windows and those of other threads are not found, so they cannot own icons.
    CUiWnd* w = Find(data->hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // NIM_ADD needs this to be null, every other message needs it set.
    CTrayIcon* t = FindIcon(data->hWnd, data->uID);
    if (message == NIM_ADD) {
        if (t) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        WatchHost();
        auto added = std::make_unique<CTrayIcon>();
        added->owner = data->hWnd;
        added->id = data->uID;
        added->icon = std::make_unique<QSystemTrayIcon>();
        // Stays valid after the move into g_icons, which hands over the pointer and not the
        // object. The connections end with the icon that sends the signals.
        CTrayIcon* raw = added.get();
        QObject::connect(added->icon.get(), &QSystemTrayIcon::activated,
                         [raw](QSystemTrayIcon::ActivationReason r) { Activated(*raw, r); });
        QObject::connect(added->icon.get(), &QSystemTrayIcon::messageClicked,
                         [raw] { Notify(*raw, NIN_BALLOONUSERCLICK); });
        // The icons go with their owner window.
        const HWND owner = data->hWnd;
        // Tested before the push_back, or the new entry itself would count and the owner would
        // never be connected.
        if (std::none_of(g_icons.begin(), g_icons.end(), [owner](const auto& i) { return i->owner == owner; }))
            QObject::connect(w->widget, &QObject::destroyed, [owner] { Forget(owner); });
        g_icons.push_back(std::move(added));
        NOTIFYICONDATAW first = *data;
        first.uFlags &= ~NIF_INFO;   // the balloon once the icon shows
        Apply(*raw, first);
        // Shown unless flag, mask and state all ask for hidden.
        if (!((data->uFlags & NIF_STATE) && (data->dwStateMask & NIS_HIDDEN) && (data->dwState & NIS_HIDDEN)))
            raw->icon->show();
        if (data->uFlags & NIF_INFO) {
            first = *data;
            // Only the balloon is left to apply; the other fields were handled in the first pass.
            first.uFlags = NIF_INFO;
            Apply(*raw, first);
        }
        return TRUE;
    }
    if (!t) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    switch (message) {
    case NIM_MODIFY:
        Apply(*t, *data);
        return TRUE;
    case NIM_DELETE:
        t->icon->hide();
        // Destroys the entry, so t must not be used after this.
        std::erase_if(g_icons, [t](const std::unique_ptr<CTrayIcon>& i) { return i.get() == t; });
        return TRUE;
    case NIM_SETFOCUS:
        return TRUE;
    case NIM_SETVERSION:
        // Versions 0 to 4 are taken; a higher one fails with ERROR_INVALID_PARAMETER and the icon
        // keeps its current version.
        if (data->uVersion > NOTIFYICON_VERSION_4) break;
        t->version = data->uVersion;
        return TRUE;
    default:
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
