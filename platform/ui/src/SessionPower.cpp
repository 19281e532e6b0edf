#include "platform/sessionpower.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include "platform/errors.h"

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
