#include "platform/sessionpower.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QSessionManager>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/winuser.h"

namespace {

thread_local std::u16string t_sessionError;

constexpr int kLogindTimeoutMs = 5000;

// A method of logind's manager; TRUE when it answered without an error.
BOOL CallLogind(const char* method, const QList<QVariant>& args)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        t_sessionError = u"The system bus cannot be reached" +
                         (why.isEmpty() ? std::u16string() : u": " + why.toStdU16String()) + u".";
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QString::fromLatin1(method));
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kLogindTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        t_sessionError = (QStringLiteral("The login manager refused %1: %2 (%3)")
                              .arg(QString::fromLatin1(method), reply.errorMessage(), name))
                             .toStdU16String();
        const bool absent = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                            name == QLatin1String("org.freedesktop.DBus.Error.NoReply");
        SetLastError(absent ? ERROR_SERVICE_NOT_ACTIVE : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    t_sessionError.clear();
    return TRUE;
}

}   // namespace

BOOL ExitWindowsEx(UINT flags, DWORD)
{
    if ((flags & 0xF) != EWX_POWEROFF && (flags & 0xF) != EWX_SHUTDOWN) {
        t_sessionError = u"Only powering off is supported.";
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Not interactive: no password question from the system.
    return CallLogind("PowerOff", {QVariant(false)});
}

BOOL LockWorkStation()
{
    // The caller's own session; "auto" lets logind find it from the caller.
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    return CallLogind("LockSession", {QVariant(id.isEmpty() ? QStringLiteral("auto") : QString::fromUtf8(id))});
}

std::u16string SessionManagerError() { return t_sessionError; }

namespace {

bool g_endingSession = false;

// Every top-level window is asked in turn; the first that objects keeps
// the session (the rest are not asked). Then each asked window hears
// whether it ends: the main window closes its document and so the program.
bool EndSessionOfWindows()
{
    if (g_endingSession) return false;
    g_endingSession = true;
    std::vector<HWND> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (const HWND hwnd = tvx_ui::HwndOf(top); hwnd && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            windows.push_back(hwnd);
    bool agreed = true;
    std::vector<HWND> asked;
    for (HWND hwnd : windows) {
        if (!IsWindow(hwnd)) continue;
        asked.push_back(hwnd);
        if (!SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0)) {
            agreed = false;
            break;
        }
    }
    for (HWND hwnd : asked)
        if (IsWindow(hwnd)) SendMessageW(hwnd, WM_ENDSESSION, agreed ? TRUE : FALSE, 0);
    g_endingSession = false;
    return agreed;
}

// A sleep announced or ended: every top-level window hears it as a power
// event (going to sleep first as the question, then as the suspend).
void PowerEventToWindows(bool sleeping)
{
    std::vector<HWND> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (const HWND hwnd = tvx_ui::HwndOf(top); hwnd && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD))
            windows.push_back(hwnd);
    const std::vector<WPARAM> events = sleeping ? std::vector<WPARAM>{0, 4} : std::vector<WPARAM>{7};
    for (const WPARAM event : events)
        for (HWND hwnd : windows)
            if (IsWindow(hwnd)) SendMessageW(hwnd, WM_POWERBROADCAST, event, 0);
}

}   // namespace

void tvx_ui::InstallSessionEndWatch()
{
    // The login manager's PrepareForShutdown(true). Its bool reaches a
    // checkable action's slot (no meta-object compiler here); the action
    // is unchecked again at once, so every announcement is heard.
    auto* relay = new QAction(qApp);
    relay->setCheckable(true);
    QObject::connect(relay, &QAction::toggled, relay, [relay](bool starting) {
        if (!starting) return;
        {
            const QSignalBlocker quiet(relay);
            relay->setChecked(false);
        }
        EndSessionOfWindows();
    });
    // A connection of its own by the bus's address: asking for the system
    // bus by its type would fix the process's system bus at this moment
    // (the bus library keeps the first address it resolves).
    const QByteArray set = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const QString address = set.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : QString::fromUtf8(set);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("tvx-session-end"));
    if (bus.isConnected())
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"), relay,
                    SLOT(setChecked(bool)));
    // PrepareForSleep(true) before a sleep, (false) after the resume: the
    // action's state follows it, so each change is heard once.
    auto* sleep = new QAction(qApp);
    sleep->setCheckable(true);
    QObject::connect(sleep, &QAction::toggled, sleep, [](bool sleeping) { PowerEventToWindows(sleeping); });
    if (bus.isConnected())
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), sleep,
                    SLOT(setChecked(bool)));
    // The X session manager closing the session: a refusal cancels it.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager& manager) {
        if (!EndSessionOfWindows() && manager.allowsInteraction()) manager.cancel();
    });
}
