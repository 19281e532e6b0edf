// Geometry, visibility, text, enabling and painting of the windows with
// widgets, and DefWindowProcW for them.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>

#include "../../posix/WindowHost.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/monitors.h"
#include "platform/wstr.h"

using namespace tvx_ui;

namespace {

// A RECT's right and bottom lie one past the last pixel, so the size is the plain difference: 10,
// 10, 30, 20 becomes 20 wide and 10 high.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// QRect::right() is left + width - 1, so the outer edges are built from the size: left 10 and
// width 20 give 30, where r.right() would give 29.
RECT FromQRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

bool IsTopLevel(HWND hwnd) { return !(StyleOf(hwnd) & WS_CHILD); }

// Writes the whole style word back with one bit changed, so the other bits stay as StyleOf read
// them.
void SetStyleBit(HWND hwnd, DWORD bit, bool on)
{
    const DWORD style = StyleOf(hwnd);
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(on ? style | bit : style & ~bit));
}

// A window without a widget (message-only, or of a thread without a
// display) is valid but has no area.
CUiWnd* FindOrFail(HWND hwnd, bool& valid)
{
    // Three outcomes: a window with a widget (pointer, valid), one without (null, valid, no error
    // set) and a dead handle (null, not valid, last error set). Callers that return valid on a
    // null pointer thus succeed quietly for the second.
    CUiWnd* w = Find(hwnd);
    valid = w || IsWindow(hwnd);
    if (!valid) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// The brush WM_ERASEBKGND fills with: a dialog gets the button face whatever its class says,
// another window its class's brush. With null the handler leaves its answer at 0, and BeginPaint
// then sets fErase.
HBRUSH BackgroundBrush(CUiWnd& w)
{
    if (w.kind == EKind::Dialog) return GetSysColorBrush(COLOR_BTNFACE);
    const ULONG_PTR b = GetClassLongPtrW(w.hwnd, GCLP_HBRBACKGROUND);
    if (b == 0) return nullptr;
    // A class may give a system colour in place of a brush: COLOR_WINDOW is 5, so a class that
    // stores 6 gets the brush of colour 5. Anything above 31 is taken as a real handle.
    if (b <= 31) return GetSysColorBrush(static_cast<int>(b - 1));   // COLOR_* + 1
    return reinterpret_cast<HBRUSH>(b);
}

} // namespace

// Returns whether the window was visible before, not whether the call worked. The style bit
// changes before the widget does, so code that runs from within the show or hide already finds the
// new state in IsWindowVisible.
BOOL ShowWindow(HWND hwnd, int cmd)
{
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return FALSE;
    const bool was = (StyleOf(hwnd) & WS_VISIBLE) != 0;
    const bool show = cmd != SW_HIDE;
    // Sent only when the visibility changes: maximizing a window already shown sends none.
    if (show != was) SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The procedure may have destroyed the window while it handled the message, so the pointer
    // from before is not used again.
    if (!(w = Find(hwnd))) return was;
    SetStyleBit(hwnd, WS_VISIBLE, show);
    QWidget* widget = TopWidget(*w);
    if (!show) {
        widget->hide();
        return was;
    }
    // WS_EX_NOACTIVATE wins over the command: with it even SW_SHOW leaves the active window alone.
    const bool noActivate = cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINIMIZED ||
                            (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    if (IsTopLevel(hwnd)) {
        // Set on each show, false as well as true, or one quiet show would leave the attribute on
        // for a later one that should activate. The toolkit reads it while showing, so it comes
        // first.
        widget->setAttribute(Qt::WA_ShowWithoutActivating, noActivate);
        if (cmd == SW_SHOWMAXIMIZED) widget->showMaximized();
        else if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) widget->showMinimized();
        else if (cmd == SW_RESTORE) widget->showNormal();
        else widget->show();
        // A QWindow exists only once a widget is native, so this waits until after the show; an
        // owner that has none yet is passed over. The transient parent lets the window manager
        // keep the window above its owner.
        if (const HWND owner = GetParent(hwnd))
            if (CUiWnd* o = Find(owner); o && widget->windowHandle() && TopWidget(*o)->window()->windowHandle())
                widget->windowHandle()->setTransientParent(TopWidget(*o)->window()->windowHandle());
        if (!noActivate) SetActiveWindow(hwnd);
    } else {
        widget->show();
    }
    return was;
}

// The caption counts as drawn active when exactly one of active and flashed holds. An inactive
// window flashed with invert TRUE first returns FALSE, turns flashed on and raises the alert; the
// next such call returns TRUE and turns it off. invert FALSE goes back to the real state.
BOOL FlashWindow(HWND hwnd, BOOL invert)
{
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return FALSE;
    const bool active = GetActiveWindow() == hwnd;
    const bool wasDrawnActive = active != w->flashed;
    w->flashed = invert ? !w->flashed : false;
    // The desktop cannot draw a caption in the other state: an inactive
    // window asks for attention once instead.
    if (w->flashed && !active) QApplication::alert(TopWidget(*w), 1000);
    return wasDrawnActive ? TRUE : FALSE;
}

// A window is visible only when it and its ancestors up to the top-level one have WS_VISIBLE: for
// a shown button in a hidden dialog the second step returns FALSE. A window without a widget is
// not visible either.
BOOL IsWindowVisible(HWND hwnd)
{
    for (HWND h = hwnd; h; h = GetParent(h)) {
        const DWORD style = StyleOf(h);
        if (!(style & WS_VISIBLE) || !Find(h)) return FALSE;
        if (!(style & WS_CHILD) || !GetParent(h)) return TRUE;   // a child of the desktop (a combo box's list)
    }
    // Reached with a null handle only: for another the loop returns before the parents run out.
    return FALSE;
}

namespace tvx_ui {

// The size limits of a top-level window for the window manager: a frame
// that cannot be sized is fixed at its size, another gets the limits its
// procedure gives in WM_GETMINMAXINFO. size: the window's size about to be
// set, frame included; the manager is told the client's.
QSize ApplySizeLimits(CUiWnd& w, QSize size)
{
    const DWORD style = StyleOf(w.hwnd);
    QWidget* top = TopWidget(w);
    const QSize frame(w.wmFrame.left() + w.wmFrame.right(), w.wmFrame.top() + w.wmFrame.bottom());
    // The toolkit's limits are for the client, so the frame comes off, stopping at 0: with a frame
    // of 8 by 38, a size of 100 by 30 becomes 92 by 0.
    auto inner = [frame](QSize s) { return (s - frame).expandedTo(QSize(0, 0)); };
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a window
    // with just a border has no caption.
    if ((style & WS_CHILD) || (style & WS_CAPTION) != WS_CAPTION) {
        // Only framed top-level windows have limits for the window manager.
        if (top->minimumSize() != QSize(0, 0) || top->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
            // Drops limits left from a time when the window had a caption, which would otherwise
            // go on holding its size.
            top->setMinimumSize(0, 0);
            top->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        return size;
    }
    if (IsFixedFrame(style)) {
        // Minimum and maximum become equal, so a later resize by the program has to pass through
        // here first to shift both, as SetWindowPos does.
        top->setFixedSize(inner(size));
        return size;
    }
    const QRect avail = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                         : QRect(0, 0, 1024, 768);
    // The procedure finds defaults filled in and may change them. Only the two track sizes are
    // read back, so a window whose procedure changes nothing may have any size from 1 by 1 up to
    // the toolkit's largest.
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{avail.width(), avail.height()};
    mmi.ptMaxPosition = POINT{avail.x(), avail.y()};
    mmi.ptMinTrackSize = POINT{1, 1};
    mmi.ptMaxTrackSize = POINT{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    SendMessageW(w.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    if (!Find(w.hwnd)) return size;
    const QSize low(std::max<LONG>(0, mmi.ptMinTrackSize.x), std::max<LONG>(0, mmi.ptMinTrackSize.y));
    // The largest size is kept from falling below the smallest: an answer of 300 for the minimum
    // and 200 for the maximum gives 300 for both.
    const QSize high(std::clamp<LONG>(mmi.ptMaxTrackSize.x, low.width(), QWIDGETSIZE_MAX),
                     std::clamp<LONG>(mmi.ptMaxTrackSize.y, low.height(), QWIDGETSIZE_MAX));
    top->setMinimumSize(inner(low));
    // The toolkit's own maximum means no limit and is passed on as it is; taking the frame off it
    // would make a real limit just below.
    top->setMaximumSize(high.width() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : inner(high).width(),
                        high.height() >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : inner(high).height());
    return size.expandedTo(low).boundedTo(high);
}

} // namespace tvx_ui

// Runs in a fixed order: the procedure may revise the request, the size is limited, the widget
// placed and restacked, then frame and visibility follow. WM_WINDOWPOSCHANGED comes last, so its
// handler sees the final state.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return valid;
    QWidget* widget = TopWidget(*w);
    const QRect old = WindowRectOf(*w);
    if (!(flags & SWP_NOSENDCHANGING)) {
        // The procedure may change the place, size and flags asked for
        // (its smallest size, say) before anything happens.
        WINDOWPOS ask{hwnd, insertAfter, (flags & SWP_NOMOVE) ? old.x() : x, (flags & SWP_NOMOVE) ? old.y() : y,
                      (flags & SWP_NOSIZE) ? old.width() : cx, (flags & SWP_NOSIZE) ? old.height() : cy, flags};
        SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&ask));
        if (!(w = Find(hwnd))) return FALSE;
        widget = TopWidget(*w);
        // Place and size are read back even under SWP_NOMOVE or SWP_NOSIZE. The fields held the
        // old values then, so a handler that clears a flag and sets just one field keeps the
        // other.
        insertAfter = ask.hwndInsertAfter;
        x = ask.x;
        y = ask.y;
        cx = ask.cx;
        cy = ask.cy;
        flags = ask.flags;
    }
    QRect geo = old;
    if (!(flags & SWP_NOMOVE)) geo.moveTo(x, y);
    // PlacedHeight has its say on the height before the floor of 0, which keeps a negative request
    // from making an invalid QRect.
    if (!(flags & SWP_NOSIZE)) geo.setSize(QSize(std::max(cx, 0), std::max(PlacedHeight(*w, cy), 0)));
    // A plain move skips the limits and so sends no WM_GETMINMAXINFO. If the limits bring the size
    // back to the old one and the place is the same, nothing is placed below and no
    // WM_WINDOWPOSCHANGED goes out.
    if (geo.size() != old.size()) {
        geo.setSize(ApplySizeLimits(*w, geo.size()));
        if (!(w = Find(hwnd))) return FALSE;
        widget = TopWidget(*w);
    }
    if (geo != old) {
        PlaceWindowRect(*w, geo);
        LayOutFrame(*w, false);
    }
    if (!(flags & SWP_NOZORDER)) {
        // The layer's own order goes first, since it can refuse insertAfter; the widgets are
        // restacked only once it has accepted, so the two orders stay alike.
        if (!tvx_wait::SetWindowZOrder(hwnd, insertAfter)) return FALSE;
        if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) widget->raise();
        else if (insertAfter == HWND_BOTTOM) widget->lower();
        else if (CUiWnd* a = Find(insertAfter)) widget->stackUnder(TopWidget(*a));
    }
    if (flags & SWP_FRAMECHANGED) UpdateNonClient(*w);
    // SW_SHOW ends in SetActiveWindow, SW_SHOWNA does not, which is how SWP_NOACTIVATE is kept.
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    if (geo != old) {
        // Carries the rectangle reached, limits included, not the one asked for. A move from 10,
        // 10 to 20, 10 at the same size gets SWP_NOSIZE added, so DefProc follows it with WM_MOVE
        // alone.
        WINDOWPOS pos{hwnd, insertAfter, geo.x(), geo.y(), geo.width(), geo.height(), flags};
        if (geo.topLeft() == old.topLeft()) pos.flags |= SWP_NOMOVE;
        if (geo.size() == old.size()) pos.flags |= SWP_NOSIZE;
        SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint)
{
    // The null insertAfter is never acted on, as SWP_NOZORDER skips the restacking.
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT{0, 0, 0, 0};
    // The rectangle is already zero here, so a window without a widget gives an empty area and
    // TRUE, a dead handle an empty area and FALSE.
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (w) *rect = RECT{0, 0, w->widget->width(), w->widget->height()};
    // A control's frame and shown scroll bars are no part of its client area.
    if (auto* area = w ? qobject_cast<QAbstractScrollArea*>(w->widget) : nullptr) {
        // A control 200 by 100 with a frame of 2 and a shown vertical bar 16 wide gives 180 by 96.
        // The floors of 0 keep a tiny control from giving a negative area.
        const int f = area->frameWidth();
        rect->right = std::max(0, rect->right - 2 * f);
        rect->bottom = std::max(0, rect->bottom - 2 * f);
        if (area->verticalScrollBar()->isVisible()) rect->right = std::max(0, rect->right - area->verticalScrollBar()->width());
        if (area->horizontalScrollBar()->isVisible())
            rect->bottom = std::max(0, rect->bottom - area->horizontalScrollBar()->height());
    }
    return valid;
}

// Fills in the whole structure, length included, so nothing the caller put there is read or kept.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement)
{
    if (!placement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return FALSE;
    QWidget* widget = TopWidget(*w);
    *placement = WINDOWPLACEMENT{};
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->showCmd = widget->isMinimized() ? SW_SHOWMINIMIZED : widget->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = placement->ptMaxPosition = POINT{-1, -1};
    RECT r{};
    GetWindowRect(hwnd, &r);
    // A minimized or maximized window's present rectangle is not the one it returns to, so the
    // remembered one takes its place, grown by the frame because it covers the client alone. If
    // that is not valid, GetWindowRect's answer stands.
    if (placement->showCmd != SW_SHOWNORMAL && widget->isWindow() && widget->normalGeometry().isValid())
        r = FromQRect(widget->normalGeometry().marginsAdded(w->wmFrame));
    placement->rcNormalPosition = r;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement)
{
    if (!placement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool valid;
    if (!FindOrFail(hwnd, valid)) return FALSE;
    RECT r = placement->rcNormalPosition;
    const int cx = r.right - r.left, cy = r.bottom - r.top;
    // An empty or inverted rectangle leaves the window where it is, and only the show state is
    // applied.
    if (cx > 0 && cy > 0) {
        // A rectangle on no screen (one that is gone) comes onto the nearest.
        if (!MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) {
            // Only the place changes, not the size: a window of 400 by 300 remembered at 3000, 100
            // on a screen since removed goes to the top left of the nearest work area, still 400
            // by 300.
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            if (GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi))
                r = RECT{mi.rcWork.left, mi.rcWork.top, mi.rcWork.left + cx, mi.rcWork.top + cy};
        }
        MoveWindow(hwnd, r.left, r.top, cx, cy, TRUE);
    }
    // Comes after the move, so the normal rectangle is set before the window is maximized or
    // minimized over it.
    ShowWindow(hwnd, static_cast<int>(placement->showCmd));
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT{0, 0, 0, 0};
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return valid;
    QWidget* widget = TopWidget(*w);
    // While no frame margins are known, the toolkit's own frameGeometry answers. A child has no
    // window manager's frame, so its rectangle is its widget's, mapped to the screen from its top
    // left corner.
    if (widget->isWindow()) *rect = FromQRect(w->wmFrame.isNull() ? widget->frameGeometry() : WindowRectOf(*w));
    else *rect = FromQRect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !pt) return FALSE;
    // Maps from the client's widget, not from TopWidget, so 0, 0 is the corner of the client area
    // and not that of the frame around it.
    const QPoint g = w->widget->mapToGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{g.x(), g.y()};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !pt) return FALSE;
    const QPoint c = w->widget->mapFromGlobal(QPoint(pt->x, pt->y));
    *pt = POINT{c.x(), c.y()};
    return TRUE;
}

HWND WindowFromPoint(POINT pt)
{
    // Widgets may be looked up on the GUI thread only, so another thread gets null, as if no
    // window lay there.
    if (!IsGuiThread()) return nullptr;
    return HwndOf(QApplication::widgetAt(QPoint(pt.x, pt.y)));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text travels as a message, so a procedure can change or refuse it before DefProc sets it
    // on the widget. Null is sent as an empty string.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax < 1) return 0;
    // Ended before the message goes out, so a procedure that does not answer leaves an empty
    // string and not what was in the buffer.
    buffer[0] = 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(bufferMax),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// Returns whether the window was disabled before, so FALSE may mean either that it was enabled or
// that the handle is dead; the last error tells them apart.
BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool wasDisabled = (StyleOf(hwnd) & WS_DISABLED) != 0;
    // True when the window already is as asked: disabled and enable FALSE, or enabled and enable
    // TRUE. No WM_ENABLE is sent then.
    if (wasDisabled == !enable) return wasDisabled;
    SetStyleBit(hwnd, WS_DISABLED, !enable);
    // A disabled top-level window only stops taking input; its controls
    // keep their look, as with a dialog's owner.
    if (CUiWnd* w = Find(hwnd); w && !IsTopLevel(hwnd)) w->widget->setEnabled(enable != FALSE);
    // A disabled window must not go on getting keys, so the focus is dropped if it or a window
    // inside it has it. The style is already changed, so handlers of the focus loss see the window
    // as disabled.
    if (!enable && FocusWindow() && (FocusWindow() == hwnd || IsChild(hwnd, FocusWindow()))) SetFocus(nullptr);
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) { return IsWindow(hwnd) && !(StyleOf(hwnd) & WS_DISABLED); }

// The area is noted twice: invalid is what BeginPaint later hands out as the paint region, and the
// widget's update makes the toolkit come round to painting. With just one of them there would be
// no paint, or one with nothing to do.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return IsWindow(hwnd);
    const QRect r = rect ? ToQRect(*rect) : w->widget->rect();
    w->invalid += r;
    // Only turned on here: a later call without erase does not take back an erase still owed,
    // which BeginPaint clears.
    if (erase) w->erase = true;
    w->widget->update(r);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return IsWindow(hwnd);
    // Takes the area off what WM_PAINT owes. An update the toolkit already has pending is not
    // withdrawn, and an erase still owed stays owed.
    if (rect) w->invalid -= ToQRect(*rect);
    else w->invalid = QRegion();
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    // The test below keeps a paint from starting inside another, leaves controls that do not paint
    // themselves to the toolkit, and holds back windows under LockWindowUpdate, whose area waits
    // in invalid until the unlock.
    CUiWnd* w = Find(hwnd);
    if (!w) return IsWindow(hwnd);
    // WM_PAINT now, as on Windows, whether or not the toolkit has shown
    // the window yet; EndPaint hands the picture on to the widget.
    if (!w->invalid.isEmpty() && !w->inPaint && PaintsItself(w->kind) && !PaintHeld(hwnd))
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL)
{
    CUiWnd* w = Find(hwnd);
    // The bounding box may take in valid parts: 0, 0, 10, 10 and 90, 90, 100, 100 give 0, 0, 100,
    // 100. Asking validates nothing.
    const QRect r = w ? w->invalid.boundingRect() : QRect();
    if (rect) *rect = r.isEmpty() ? RECT{0, 0, 0, 0} : FromQRect(r);
    return r.isEmpty() ? FALSE : TRUE;
}

// Applies the flags to one window and, with children, to the tree below it. area is in this
// window's client coordinates, null for all of it. Given both, RDW_INVALIDATE wins over
// RDW_VALIDATE.
static void RedrawOne(HWND hwnd, const QRegion* area, UINT flags, bool children)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return;
    const QRegion r = area ? *area & QRegion(w->widget->rect()) : QRegion(w->widget->rect());
    if (flags & RDW_INVALIDATE) {
        w->invalid += r;
        if (flags & RDW_ERASE) w->erase = true;
        w->widget->update(r);
    } else if (flags & RDW_VALIDATE) {
        w->invalid -= r;
        if (flags & RDW_NOERASE) w->erase = false;
    }
    if ((flags & RDW_FRAME) && w->frame) w->frame->update();
    // UpdateWindow paints now, so a parent's background is down before its children draw over it;
    // the other way round it could cover them.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(hwnd);   // the parent before its children
    if (children)
        for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            CUiWnd* cw = Find(c);
            if (!cw || !(StyleOf(c) & WS_CHILD)) continue;
            // Null is passed on as it is, so that each child takes its own whole area and not the
            // parent's.
            if (!area) {
                RedrawOne(c, nullptr, flags, true);
                continue;
            }
            // Into the child's coordinates: a strip that starts at x 50 in the parent starts at x
            // 10 in a child placed at x 40.
            const QRegion inChild = area->translated(-cw->widget->pos());
            RedrawOne(c, &inChild, flags, true);
        }
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags)
{
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return valid;
    QRegion area;
    const QRegion* areaPtr = nullptr;
    // With both given, the rectangle wins and the region is not looked at. The region is just read
    // and stays the caller's; with neither, the null pointer stands for the whole client area.
    if (rect) {
        area = QRegion(ToQRect(*rect));
        areaPtr = &area;
    } else if (region) {
        if (!RegionOf(region, area)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        areaPtr = &area;
    }
    // Children take part with RDW_ALLCHILDREN only; a window of a registered
    // class draws its own picture, the built-in controls theirs.
    RedrawOne(hwnd, areaPtr, flags, (flags & RDW_ALLCHILDREN) && !(flags & RDW_NOCHILDREN));
    return TRUE;
}

// Shifts the picture in the backing image instead of painting it anew. A client of 100 by 100
// scrolled by dy -10 keeps its rows 10 to 99 as rows 0 to 89, and the strip from 90 to 99 is
// uncovered. That strip is what region, update and the returned kind of region describe.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN region, RECT* update,
                   UINT flags)
{
    bool valid;
    CUiWnd* w = FindOrFail(hwnd, valid);
    if (!w) return RGN_ERROR;
    const QRect client = w->widget->rect();
    const QRect source = (scroll ? ToQRect(*scroll) : client) & client;
    const QRect bounds = (clip ? ToQRect(*clip) : client) & client;
    const QRect area = source & bounds;
    // Where the shifted pixels land, cut to the clip; empty when the distance is larger than the
    // area, and then all of it is uncovered.
    const QRect moved = source.translated(dx, dy) & bounds;
    QImage& backing = Backing(*w);
    if (!moved.isEmpty()) {
        // Taken out as a copy first, because the place the pixels come from and the place they go
        // to usually overlap in the same image.
        const QImage copy = backing.copy(moved.translated(-dx, -dy));
        QPainter(&backing).drawImage(moved.topLeft(), copy);
    }
    // Parts still waiting for WM_PAINT move with the pixels.
    const QRegion waiting = w->invalid & QRegion(source);
    // The old area comes out and the shifted part goes back in, cut to the clip. Without this
    // WM_PAINT would repair the old place, while the stale pixels stayed at their new one. waiting
    // has to be read before this line overwrites invalid.
    w->invalid = (w->invalid - QRegion(area)) | (waiting.translated(dx, dy) & QRegion(bounds));
    const QRegion uncovered = QRegion(area) - QRegion(moved);
    Refresh(*w, QRegion(area));
    if (flags & SW_INVALIDATE) {
        // Without SW_INVALIDATE the strip keeps its old pixels, and the caller has to paint it
        // from what region or update reports.
        w->invalid += uncovered;
        if (flags & SW_ERASE) w->erase = true;
        w->widget->update(uncovered);
    }
    if (flags & SW_SCROLLCHILDREN)
        for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            CUiWnd* cw = Find(c);
            if (!cw || !(StyleOf(c) & WS_CHILD)) continue;
            const QRect g = cw->widget->geometry();
            // With a scroll rectangle only the children that touch it move along; without one each
            // child with a widget does.
            if (scroll && !g.intersects(source)) continue;
            SetWindowPos(c, nullptr, g.x() + dx, g.y() + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    if (region) SetRegion(region, uncovered);
    if (update) *update = uncovered.isEmpty() ? RECT{0, 0, 0, 0} : FromQRect(uncovered.boundingRect());
    return uncovered.isEmpty() ? NULLREGION : uncovered.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip)
{
    // Children move only when the whole client area scrolls; with a rectangle just the pixels do.
    const UINT flags = SW_INVALIDATE | SW_ERASE | (rect ? 0 : SW_SCROLLCHILDREN);
    return ScrollWindowEx(hwnd, dx, dy, rect, clip, nullptr, nullptr, flags) != RGN_ERROR;
}

HDC GetDC(HWND hwnd)
{
    if (!hwnd) return CreateCompatibleDC(nullptr);   // the screen: its device caps, nothing to draw on
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDC(*w, nullptr);
}

int ReleaseDC(HWND hwnd, HDC dc)
{
    if (!dc) return 0;
    // Asked before the DC is freed, since the handle means nothing afterwards.
    const bool nonClient = IsNonClientDC(dc);
    FreeWindowDC(dc);
    CUiWnd* w = Find(hwnd);
    // What was drawn through the DC reaches the screen by an update of the frame or of the client.
    // None is asked for during a paint, where it would only lead to the next paint, without end.
    if (w && nonClient && !w->ncPainting) TopWidget(*w)->update();
    else if (w && !nonClient && !w->inPaint) w->widget->update();
    return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !ps) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    *ps = PAINTSTRUCT{};
    const QRegion region = w->invalid.intersected(QRegion(w->widget->rect()));
    // Cleared before the erase and the drawing, not in EndPaint, so that whatever is invalidated
    // during the paint is kept for the next WM_PAINT. The erase flag is taken the same way.
    w->invalid = QRegion();
    const bool erase = w->erase;
    w->erase = false;
    ps->hdc = MakeWindowDC(*w, &region);
    ps->rcPaint = region.isEmpty() ? RECT{0, 0, 0, 0} : FromQRect(region.boundingRect());
    // fErase tells the caller that the background is still to be done: TRUE when the procedure
    // answered 0, FALSE when it erased or no erase was owed.
    if (erase) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) ? FALSE : TRUE;
    return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps || !ps->hdc) return FALSE;
    FreeWindowDC(ps->hdc);
    // A paint begun by UpdateWindow runs outside the toolkit's own, so the widget still has to be
    // told to show the result. Inside a toolkit paint that is already under way.
    if (CUiWnd* w = Find(hwnd); w && !w->inPaint)
        w->widget->update(ToQRect(ps->rcPaint));
    return TRUE;
}

// Where a screen point lies: the client area, the menu bar, or the rest
// of a window's own non-client area.
static LRESULT HitTest(CUiWnd& w, QPoint global)
{
    if (w.widget->rect().contains(w.widget->mapFromGlobal(global))) return HTCLIENT;
    if (w.menuBar && w.menu && w.menuBar->isVisible() && w.menuBar->rect().contains(w.menuBar->mapFromGlobal(global)))
        return HTMENU;
    for (QScrollBar* bar : {w.vbar, w.hbar})
        if (bar && bar->isVisible() && bar->rect().contains(bar->mapFromGlobal(global)))
            return bar == w.vbar ? HTVSCROLL : HTHSCROLL;
    // Asked last, so a point that also lies on the menu bar or a scroll bar is named for that
    // part.
    if (w.frame && w.frame->rect().contains(w.frame->mapFromGlobal(global))) return HTBORDER;
    return HTNOWHERE;
}

// The popup of the menu bar whose mnemonic is ch (0: the first one).
static void KeyMenu(HWND hwnd, char16_t ch)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !w->menu) return;
    // Counts from 0 along the bar. Without a letter the separators in front are passed over, so a
    // bar of a separator and File opens File at 1. A negative position from MenuMnemonic opens
    // nothing.
    int position = 0;
    if (ch) position = MenuMnemonic(w->menu, ch);
    else
        while (position < GetMenuItemCount(w->menu) && (GetMenuState(w->menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR))
            ++position;
    if (position >= 0) OpenMenuBarItem(*w, position);
}

namespace tvx_ui {

// The default answer to a message: true means it is dealt with, with the answer in result, which
// is 0 unless a case sets it; false leaves it to the caller. The input method is asked first, then
// input goes back to the widgets that replay it, and last comes the switch.
bool DefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return false;
    *result = 0;
    if (InputMethodDefProc(hwnd, message, wParam, lParam, result)) return true;
    bool taken = false;
    if (ReplaysInput(w->kind)) {
        // taken tells the wheel case below whether the widget used the input; without it a list
        // that has scrolled would scroll its parent too.
        ReplayInput(*w, message, wParam, lParam, &taken);
        // The replayed input may have closed the window, and the message then counts as handled.
        if (!(w = Find(hwnd))) return true;
    } else if ((w->vbar || w->hbar) && (static_cast<LRESULT>(wParam) == HTVSCROLL || static_cast<LRESULT>(wParam) == HTHSCROLL) &&
               (message == WM_NCLBUTTONDOWN || message == WM_NCLBUTTONUP || message == WM_NCLBUTTONDBLCLK ||
                message == WM_NCMOUSEMOVE)) {
        // The standard bars take their own clicks and drags.
        ReplayInput(*w, message, wParam, lParam, &taken);
        return true;
    }
    switch (message) {
    // A wheel the window does not use goes up to its parent.
    case WM_MOUSEWHEEL:
        // Climbs one parent at a time: the parent's own default handling passes it on again, until
        // a window uses it or the top-level one is reached.
        if (!taken && (StyleOf(hwnd) & WS_CHILD) && GetParent(hwnd))
            *result = SendMessageW(GetParent(hwnd), message, wParam, lParam);
        return true;
    case WM_SETTEXT:
        SetWidgetText(*w, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        *result = TRUE;
        return true;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        // A wParam of 0 leaves no room even for the terminator, and wParam - 1 below would wrap
        // round to a huge count.
        if (!buffer || wParam == 0) return true;
        const std::u16string text = WidgetText(*w);
        // wParam counts the terminator: with 4, Hello is cut to Hel and the answer is 3.
        const size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
        *result = static_cast<LRESULT>(n);
        return true;
    }
    case WM_GETTEXTLENGTH:
        *result = static_cast<LRESULT>(WidgetText(*w).size());
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // A procedure that does not paint must still have its invalid area cleared and its
        // background erased, and BeginPaint does both. Otherwise each UpdateWindow would send
        // WM_PAINT for the same area again.
        if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
        return true;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = BackgroundBrush(*w);
        if (!brush) return true;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
        *result = 1;
        return true;
    }
    case WM_SETFONT:
        w->font = reinterpret_cast<HFONT>(wParam);
        ApplyWindowFont(*w);
        // The low word of lParam is the sender's wish for a redraw at once.
        if (LOWORD(static_cast<DWORD_PTR>(lParam))) w->widget->update();
        return true;
    case WM_GETFONT:
        *result = reinterpret_cast<LRESULT>(w->font);
        return true;
    case WM_SYSCOMMAND:
        // The low four bits of wParam belong to the system and are masked off: 0xF063 still counts
        // as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
        if ((wParam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
        if ((wParam & 0xFFF0) == SC_MAXIMIZE) ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        if ((wParam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
        // lParam is the letter typed with Alt, as WM_SYSCHAR below sends it, or 0 for Alt or F10
        // alone, which opens the first menu.
        if ((wParam & 0xFFF0) == SC_KEYMENU) KeyMenu(hwnd, static_cast<char16_t>(LOWORD(static_cast<DWORD_PTR>(lParam))));
        return true;
    // Keyboard access to the menu bar: Alt or F10 alone, or Alt and a
    // mnemonic letter, reach the top-level window as SC_KEYMENU.
    case WM_SYSKEYDOWN:
        // A GetKeyState below 0 means the key is down. Shift and F10 ask for the context menu,
        // with -1 in place of a point to say that the keyboard asked. Bit 29 of lParam is set
        // while Alt is down, so F4 closes with Alt only.
        if (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0) SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        else if (wParam == VK_F10) SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
        else if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    case WM_SYSKEYUP:
        // The menu waits for Alt's release, since at its press nobody can tell yet whether another
        // key will follow.
        if (wParam == VK_MENU && TakeAltAlone()) SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return true;
    case WM_SYSCHAR:
        SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return true;
    case WM_KEYDOWN:
        // F1 with Ctrl or Shift is left to the program. The window with the key is asked first,
        // and WM_HELP below climbs from it to its parents.
        if (wParam == VK_F1 && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_SHIFT) >= 0) {
            POINT at{};
            GetCursorPos(&at);
            HELPINFO help{sizeof(HELPINFO), HELPINFO_WINDOW, GetDlgCtrlID(hwnd), hwnd, 0, at};
            SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
        }
        return true;
    case WM_KEYUP:
        if (wParam == VK_APPS) SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        return true;
    case WM_RBUTTONUP: {
        // The click comes in client coordinates, WM_CONTEXTMENU carries screen ones. The casts to
        // WORD keep a negative place, as on a screen left of the primary: -5 travels as 0xFFFB,
        // and GET_X_LPARAM reads -5 again.
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &at);
        SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
        return true;
    }
    // Both go up to the top-level window until one takes them.
    case WM_CONTEXTMENU:
    case WM_HELP:
        // wParam is passed on unchanged, so a parent that shows the menu still learns in which
        // window it was asked for.
        if ((StyleOf(hwnd) & WS_CHILD) && GetParent(hwnd)) *result = SendMessageW(GetParent(hwnd), message, wParam, lParam);
        return true;
    case WM_NCACTIVATE:
        if (w->layerNc && w->frame) w->frame->update();
        *result = TRUE;
        return true;
    case WM_SETICON: {
        // The handle held until now is the answer, read before it is overwritten, so the sender
        // can destroy it. The window shows the big icon if there is one, otherwise the small one.
        HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
        *result = reinterpret_cast<LRESULT>(slot);
        slot = reinterpret_cast<HICON>(lParam);
        if (HICON shown = w->bigIcon ? w->bigIcon : w->smallIcon)
            TopWidget(*w)->setWindowIcon(QIcon(QPixmap::fromImage(IconImage(shown))));
        else
            TopWidget(*w)->setWindowIcon(QIcon());
        if (w->layerNc && w->frame) w->frame->update();
        return true;
    }
    case WM_GETICON:
        *result = reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
        return true;
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // WM_MOVE and WM_SIZE come from here alone in this handling: a procedure that takes
        // WM_WINDOWPOSCHANGED without passing it on gets neither for that change.
        if (!(pos->flags & SWP_NOMOVE)) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos->x), static_cast<WORD>(pos->y)));
        if (!(pos->flags & SWP_NOSIZE))   // the client area's size, less any menu bar
            SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                         MAKELPARAM(static_cast<WORD>(w->widget->width()), static_cast<WORD>(w->widget->height())));
        return true;
    }
    case WM_NCHITTEST:
        *result = HitTest(*w, QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return true;
    case WM_ACTIVATE:
        // An activated window takes the focus unless one of its own
        // windows has it already.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd)) {
            const HWND focus = FocusWindow();
            if (focus != hwnd && !IsChild(hwnd, focus)) SetFocus(hwnd);
        }
        return true;
    // The top-level window's style decides, not the clicked child's: a button in a
    // WS_EX_NOACTIVATE window can be pressed without activating it.
    case WM_MOUSEACTIVATE:
        *result = (GetWindowLongPtrW(GetAncestor(hwnd, GA_ROOT), GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE
                                                                                                  : MA_ACTIVATE;
        return true;
    case WM_NCCALCSIZE: {
        // The menu bar and the standard bars are the non-client parts the
        // layer itself keeps.
        RECT* r = !lParam ? nullptr : wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
        // wParam tells which structure lParam points to; in both the rectangle is shrunk in place
        // from the window's to the client's. The limits keep it from turning inside out: a menu
        // bar 25 high in a rectangle 10 high leaves a height of 0.
        if (r && w->menu && w->menuBar) r->top = std::min(r->bottom, r->top + static_cast<LONG>(w->menuBar->sizeHint().height()));
        if (r && HasLayerBars(*w)) {
            const DWORD style = StyleOf(hwnd);
            if (style & WS_VSCROLL) r->right = std::max(r->left, r->right - GetSystemMetrics(SM_CXVSCROLL));
            if (style & WS_HSCROLL) r->bottom = std::max(r->top, r->bottom - GetSystemMetrics(SM_CYHSCROLL));
        }
        return true;
    }
    case WM_NCPAINT:
        if (w->layerNc) {
            QImage& nc = NcBacking(*w);
            const COLORREF face = GetSysColor(COLOR_BTNFACE);
            QPainter(&nc).fillRect(nc.rect(), QColor(GetRValue(face), GetGValue(face), GetBValue(face)));
        }
        return true;
    case WM_NCLBUTTONDOWN:
        // HTLEFT to HTBOTTOMRIGHT are the eight sizing codes, 10 to 17 without a gap. A maximized
        // window is not sized by its edges, but its caption still starts a drag.
        if (wParam == HTCAPTION || (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT))
            if (!(wParam != HTCAPTION && (IsZoomed(GetAncestor(hwnd, GA_ROOT)))))
                BeginDrag(hwnd, static_cast<LRESULT>(wParam), QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return true;
    case WM_NCLBUTTONUP: {
        const HWND root = GetAncestor(hwnd, GA_ROOT);
        // The caption's buttons act on release, by where the pointer is then, so sliding off
        // before letting go calls the action off. It goes out as WM_SYSCOMMAND, which the
        // top-level procedure can refuse.
        if (wParam == HTCLOSE) SendMessageW(root, WM_SYSCOMMAND, SC_CLOSE, lParam);
        else if (wParam == HTMINBUTTON) SendMessageW(root, WM_SYSCOMMAND, SC_MINIMIZE, lParam);
        else if (wParam == HTMAXBUTTON) SendMessageW(root, WM_SYSCOMMAND, IsZoomed(root) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        return true;
    }
    case WM_NCLBUTTONDBLCLK:
        if (wParam == HTCAPTION && (StyleOf(GetAncestor(hwnd, GA_ROOT)) & WS_MAXIMIZEBOX)) {
            const HWND root = GetAncestor(hwnd, GA_ROOT);
            SendMessageW(root, WM_SYSCOMMAND, IsZoomed(root) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        }
        return true;
    // Here and for the other controls below, the brush returned matches the background colour set
    // on the DC; otherwise text would stand in boxes of another colour than the control.
    case WM_CTLCOLOREDIT:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        return true;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNTEXT));
        *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        return true;
    default:
        return false;
    }
}

// Makes the text as the user sees it: &File gives File, and Save && Exit gives Save & Exit. A
// single & at the very end is dropped.
QString StripPrefixes(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace tvx_ui

namespace {

// The form under which properties are stored and sought. A value below 0x10000 is an atom and not
// an address, so it must not be read as a string. Names are turned to upper case, so Owner and
// OWNER are one property.
std::u16string PropKey(LPCWSTR name)
{
    const auto v = reinterpret_cast<uintptr_t>(name);
    if (v < 0x10000) return u"#" + std::u16string(1, static_cast<char16_t>(v));
    std::u16string key;
    for (const WCHAR* p = name; *p; ++p) key.push_back(WcsToUpperChar(*p));
    return key;
}

} // namespace

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !name) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const std::u16string key = PropKey(name);
    for (auto& [k, v] : w->props)
        if (k == key) {
            // Replaces the value in place, so a key stands in the list just once; RemovePropW
            // relies on that when it stops at the first match.
            v = value;
            return TRUE;
        }
    w->props.emplace_back(key, value);
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !name) return nullptr;
    const std::u16string key = PropKey(name);
    for (const auto& [k, v] : w->props)
        if (k == key) return v;
    // The same answer as for a property stored with a null value, so the caller cannot tell the
    // two apart.
    return nullptr;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !name) return nullptr;
    const std::u16string key = PropKey(name);
    for (auto it = w->props.begin(); it != w->props.end(); ++it)
        if (it->first == key) {
            // Read before the erase, which makes the iterator invalid. The value goes back to the
            // caller, who can then free what it refers to.
            HANDLE v = it->second;
            w->props.erase(it);
            return v;
        }
    return nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track)
{
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CUiWnd* w = Find(track->hwndTrack);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(track->dwFlags & TME_LEAVE)) return TRUE;
    // A cancel carries TME_LEAVE as well, so it has to be caught before the code that starts the
    // tracking.
    if (track->dwFlags & TME_CANCEL) {
        w->trackLeave = false;
        return TRUE;
    }
    // Already outside: the leave comes at once, as on Windows.
    if (!w->widget->underMouse()) {
        // Posted, not sent, so the leave arrives after the caller's present handler has returned.
        // trackLeave is not set, as this message already answers the request.
        PostMessageW(w->hwnd, WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    w->trackLeave = true;
    return TRUE;
}
