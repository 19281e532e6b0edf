// Date and time pickers over the toolkit's date-time editor: SYSTEMTIME
// in and out, a range, custom formats in the platform's letters, and
// DTN_DATETIMECHANGE for the user's edits.
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>

#include "CommonControls.h"
#include "UiWindow.h"

using namespace tvx_ui;

namespace {

// Connects a window handle that speaks the platform's date-time messages to a Qt editor that holds
// the value. The editor is the only store: get messages read it and set messages write it, with
// the SYSTEMTIME conversions in between. A message that writes raises the window's quiet flag
// around the change, because the editor's change signal would otherwise be reported to the parent
// as a user edit. Keys and clicks that arrive as window messages are rebuilt as Qt events and sent
// to the editor inside a replay scope.
QDateTime FromSystemTime(const SYSTEMTIME& st)
{
    const QDate d(st.wYear, st.wMonth, st.wDay);
    const QTime t(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    // One bad half, such as 30 February or hour 24, makes the whole result null, and callers test
    // it with isValid(). wDayOfWeek is not consulted.
    return d.isValid() && t.isValid() ? QDateTime(d, t) : QDateTime();
}

SYSTEMTIME ToSystemTime(const QDateTime& dt)
{
    SYSTEMTIME st{};
    const QDate d = dt.date();
    const QTime t = dt.time();
    st.wYear = static_cast<WORD>(d.year());
    st.wMonth = static_cast<WORD>(d.month());
    // Qt counts Monday as 1 to Sunday as 7, so the remainder changes Sunday alone.
    st.wDayOfWeek = static_cast<WORD>(d.dayOfWeek() % 7);   // Sunday 0
    st.wDay = static_cast<WORD>(d.day());
    st.wHour = static_cast<WORD>(t.hour());
    st.wMinute = static_cast<WORD>(t.minute());
    st.wSecond = static_cast<WORD>(t.second());
    st.wMilliseconds = static_cast<WORD>(t.msec());
    return st;
}

// The platform's format letters as the toolkit's: the same but for the
// 12-hour marker and quoting.
QString ToolkitFormat(const QString& f)
{
    QString out;
    for (int i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c == u'\'') {
            const int end = f.indexOf(u'\'', i + 1);
            // A quoted run is copied with both quotes, so letters inside it are not translated: "h
            // 'at' tt" becomes "h 'at' AP". Without a closing quote the rest of the string is
            // copied and the loop ends.
            out += f.mid(i, end < 0 ? -1 : end - i + 1);
            if (end < 0) break;
            i = end;
        } else if (c == u't') {
            // "t" and "tt" both give one AP; the second letter is skipped so that it does not add
            // another.
            if (i + 1 < f.size() && f[i + 1] == u't') ++i;
            out += QStringLiteral("AP");
        } else {
            out += c;
        }
    }
    return out;
}

QString StyleFormat(DWORD style)
{
    const QLocale locale;
    // DTS_TIMEFORMAT shares a bit with DTS_UPDOWN, so the whole mask is compared; a plain bit test
    // would take an up-down date picker for a time picker. A locale whose short time has no
    // seconds gets HH:mm:ss.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) return locale.timeFormat(QLocale::ShortFormat).contains(u's') ? locale.timeFormat(QLocale::ShortFormat) : QStringLiteral("HH:mm:ss");
    if (style & DTS_LONGDATEFORMAT) return locale.dateFormat(QLocale::LongFormat);
    QString f = locale.dateFormat(QLocale::ShortFormat);
    if ((style & DTS_SHORTDATECENTURYFORMAT) == DTS_SHORTDATECENTURYFORMAT && !f.contains(QStringLiteral("yyyy")))
        f.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return f;
}

// Null for an unknown handle and for a window whose widget is of another kind.
QDateTimeEdit* EditOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? qobject_cast<QDateTimeEdit*>(w->widget) : nullptr;
}

LRESULT DatePickerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QDateTimeEdit* e = EditOf(hwnd);
    CUiWnd* w = Find(hwnd);
    if (!e || !w) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case DTM_GETSYSTEMTIME:
        if (!lParam) return GDT_ERROR;
        *reinterpret_cast<SYSTEMTIME*>(lParam) = ToSystemTime(e->dateTime());
        return static_cast<LRESULT>(GDT_VALID);
    case DTM_SETSYSTEMTIME: {
        if (wParam != GDT_VALID || !lParam) return FALSE;   // no "none" state here
        const QDateTime dt = FromSystemTime(*reinterpret_cast<const SYSTEMTIME*>(lParam));
        if (!dt.isValid()) return FALSE;
        // setDateTime emits the change signal before it returns, so the flag has to be up before
        // the call and may drop right after it.
        w->quiet = true;
        e->setDateTime(dt);
        w->quiet = false;
        return TRUE;
    }
    case DTM_GETRANGE: {
        if (!lParam) return 0;
        auto* range = reinterpret_cast<SYSTEMTIME*>(lParam);
        range[0] = ToSystemTime(e->minimumDateTime());
        range[1] = ToSystemTime(e->maximumDateTime());
        // The editor has both limits at any time, so both flags are returned even if no range was
        // ever set.
        return GDTR_MIN | GDTR_MAX;
    }
    case DTM_SETRANGE: {
        if (!lParam) return FALSE;
        const auto* range = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // A narrower range can push the current value to a limit, which emits the change signal
        // too.
        w->quiet = true;
        // A missing flag removes that limit, while a flag with an invalid date leaves the old
        // limit as it was.
        if (wParam & GDTR_MIN) {
            const QDateTime lo = FromSystemTime(range[0]);
            if (lo.isValid()) e->setMinimumDateTime(lo);
        } else {
            e->clearMinimumDateTime();
        }
        if (wParam & GDTR_MAX) {
            const QDateTime hi = FromSystemTime(range[1]);
            if (hi.isValid()) e->setMaximumDateTime(hi);
        } else {
            e->clearMaximumDateTime();
        }
        w->quiet = false;
        return TRUE;
    }
    case DTM_SETFORMATW: {
        // The value stays whole whatever the format shows of it.
        const QDateTime value = e->dateTime();
        w->quiet = true;
        // A null lParam goes back to the format that follows from the window's style.
        e->setDisplayFormat(lParam ? ToolkitFormat(ToQ(reinterpret_cast<LPCWSTR>(lParam)))
                                   : StyleFormat(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE))));
        e->setDateTime(value);
        w->quiet = false;
        return TRUE;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // The input the layer took from the editor goes back to it.
    case WM_KEYDOWN:
    case WM_CHAR: {
        if (message == WM_CHAR && (wParam < 0x20 || wParam == 0x7F)) return 0;   // control keys came as WM_KEYDOWN
        // The message carries no modifiers, so they are read from the key state.
        const Qt::KeyboardModifiers mods = (GetKeyState(VK_SHIFT) < 0 ? Qt::ShiftModifier : Qt::NoModifier) |
                                           (GetKeyState(VK_CONTROL) < 0 ? Qt::ControlModifier : Qt::NoModifier);
        const QString text = message == WM_CHAR ? QString(QChar(static_cast<char16_t>(wParam))) : QString();
        // A character travels as text with key 0, a key press as a key code with no text.
        QKeyEvent k(QEvent::KeyPress, message == WM_CHAR ? 0 : QtKeyOfVk(static_cast<UINT>(wParam)), mods, text);
        // sendEvent is synchronous, so the scope and the event on the stack both last for the
        // whole handling.
        CReplayScope replay;
        QCoreApplication::sendEvent(e, &k);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        if (message == WM_LBUTTONDOWN) SetFocus(hwnd);
        const QPointF pos(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        const bool down = message == WM_LBUTTONDOWN;
        // On release the left button is the cause of the event but no longer among the buttons
        // held.
        QMouseEvent m(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, pos, e->mapToGlobal(pos),
                      Qt::LeftButton, down ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton, Qt::NoModifier);
        CReplayScope replay;
        QCoreApplication::sendEvent(e, &m);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

namespace tvx_ui {

void RegisterDatePickerClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DatePickerProc;
    wc.lpszClassName = DATETIMEPICK_CLASSW;
    RegisterClassExW(&wc);
}

QWidget* MakeDatePickerWidget(CUiWnd& w, DWORD style, QWidget* parent)
{
    auto* e = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
    e->setDisplayFormat(StyleFormat(style));
    // A time picker or an up-down picker gets no drop-down calendar.
    e->setCalendarPopup(!(style & DTS_UPDOWN) && (style & DTS_TIMEFORMAT) != DTS_TIMEFORMAT);
    // The handler keeps the handle and looks the window up at each signal, so it holds no
    // reference that could outlive the window. The starting value was set before connecting and
    // therefore notifies nobody.
    const HWND hwnd = w.hwnd;
    QObject::connect(e, &QDateTimeEdit::dateTimeChanged, e, [hwnd](const QDateTime& dt) {
        CUiWnd* cw = Find(hwnd);
        if (!cw || cw->quiet) return;
        NMDATETIMECHANGE nm{};
        nm.dwFlags = static_cast<DWORD>(GDT_VALID);
        nm.st = ToSystemTime(dt);
        NotifyParent(hwnd, DTN_DATETIMECHANGE, nm.nmhdr);
    });
    return e;
}

} // namespace tvx_ui
