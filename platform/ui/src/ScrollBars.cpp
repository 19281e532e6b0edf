// Scroll bar values of windows: a control's own bars (the toolkit's
// scroll area) or the values a window keeps for its own drawing, and the
// observer that hears every change.
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/scrollbar.h"

using namespace tvx_ui;

namespace {

// Values by the Win32 convention: max is inclusive and the page lies within the range, so the last
// reachable position is max - page + 1. A window that has set nothing reads these defaults.
struct CBar {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
};

// Guards g_bars and g_observer. It is not recursive, so no observer may be called while it is
// held.
std::mutex g_lock;
std::map<std::pair<HWND, int>, CBar> g_bars;   // windows without a scroll area of their own
UiScrollObserver g_observer = nullptr;
thread_local bool t_setting = false;   // our own change of a toolkit bar is reported once, before it

QScrollBar* ToolkitBar(HWND hwnd, int bar)
{
    CUiWnd* w = Find(hwnd);
    auto* area = w ? qobject_cast<QAbstractScrollArea*>(w->widget) : nullptr;
    if (!area) return nullptr;
    return bar == SB_HORZ ? area->horizontalScrollBar() : area->verticalScrollBar();
}

CBar FromToolkit(const QScrollBar& q)
{
    CBar b;
    b.min = q.minimum();
    b.page = static_cast<UINT>(std::max(0, q.pageStep()));
    // Qt's maximum is the last reachable position, the Win32 one also covers the page: maximum 90
    // with page 11 becomes 90 + 11 - 1 = 100. ShowOnBar does the reverse.
    b.max = q.maximum() + static_cast<int>(b.page) - (b.page ? 1 : 0);
    b.pos = q.value();
    return b;
}

// Limits a position to what the page leaves reachable: with 0 to 100 and page 11, 95 becomes 90.
// The inner max keeps the upper bound from falling below min, which std::clamp does not allow.
int Clamped(const CBar& b, int pos)
{
    const int last = b.max - std::max(0, static_cast<int>(b.page) - 1);
    return std::clamp(pos, b.min, std::max(b.min, last));
}

void Observe(HWND hwnd, int bar, const SCROLLINFO& info, BOOL redraw)
{
    // The pointer is copied under the lock and called after it is released, so the observer can
    // itself read or set scroll values without a deadlock.
    UiScrollObserver observer;
    {
        std::lock_guard<std::mutex> g(g_lock);
        observer = g_observer;
    }
    if (observer) observer(hwnd, bar, &info, redraw);
}

// Sets the last error itself, so callers just return their failure value. SB_BOTH is refused here;
// ShowScrollBar does its own check for it.
bool ValidBar(HWND hwnd, int bar)
{
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (bar != SB_HORZ && bar != SB_VERT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The bar PlaceLayerBars made for a window that draws its own content; null until then.
QScrollBar* LayerBar(HWND hwnd, int bar)
{
    CUiWnd* w = Find(hwnd);
    return w ? (bar == SB_VERT ? w->vbar : w->hbar) : nullptr;
}

void ShowOnBar(QScrollBar* q, const CBar& b)
{
    // The previous flag is restored rather than cleared, so a nested call does not end the outer
    // one's silence.
    const bool outer = std::exchange(t_setting, true);
    const int page = static_cast<int>(b.page);
    q->setRange(b.min, std::max(b.min, b.max - (page ? page - 1 : 0)));
    q->setPageStep(std::max(1, page));
    q->setValue(b.pos);
    q->setSliderPosition(b.pos);
    t_setting = outer;
}

// A toolkit bar is its own store; otherwise g_bars decides. A layer bar is not consulted, as it
// merely displays those values.
CBar Current(HWND hwnd, int bar)
{
    if (QScrollBar* q = ToolkitBar(hwnd, bar)) return FromToolkit(*q);
    std::lock_guard<std::mutex> g(g_lock);
    const auto it = g_bars.find({hwnd, bar});
    return it == g_bars.end() ? CBar{} : it->second;
}

void Store(HWND hwnd, int bar, const CBar& b)
{
    if (QScrollBar* q = ToolkitBar(hwnd, bar)) {
        ShowOnBar(q, b);
        return;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        const bool fresh = g_bars.find({hwnd, bar}) == g_bars.end();
        g_bars[{hwnd, bar}] = b;
        // The clean-up is connected when a bar's entry is first made. It drops both entries with
        // the widget, so a later window that gets the same handle value does not inherit old
        // positions.
        if (fresh)
            if (CUiWnd* w = Find(hwnd))
                QObject::connect(w->widget, &QObject::destroyed, [hwnd] {
                    std::lock_guard<std::mutex> g2(g_lock);
                    g_bars.erase({hwnd, SB_HORZ});
                    g_bars.erase({hwnd, SB_VERT});
                });
    }
    if (QScrollBar* q = LayerBar(hwnd, bar)) ShowOnBar(q, b);
}

// What the user did to a standard bar, as its scroll code; the position
// stays the program's to set.
void OnBarAction(HWND hwnd, int bar, QScrollBar* q, int action)
{
    if (t_setting) return;
    WORD code;
    switch (action) {
    // The vertical names serve both directions, as SB_LINELEFT and the other horizontal codes have
    // the same values.
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    default: return;
    }
    const int track = q->sliderPosition();
    // Qt has already moved the slider but not yet taken over its value when this signal arrives.
    // Putting the slider back cancels Qt's own step, so the window's handler alone decides the new
    // position.
    if (code != SB_THUMBTRACK) q->setSliderPosition(Current(hwnd, bar).pos);
    CHandlerScope scope;
    // The message carries 16 bits of the position: 70000 arrives as 4464. A handler gets the full
    // value from GetScrollInfo with SIF_TRACKPOS.
    SendMessageW(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(code == SB_THUMBTRACK ? track : 0)), 0);
    // The handler may have destroyed the window and this bar, so q is touched only if the window
    // still lists it. The position is read anew because the handler may have set it.
    if (code != SB_THUMBTRACK && LayerBar(hwnd, bar) == q) q->setSliderPosition(Current(hwnd, bar).pos);
}

// End of a drag: first the final position, then SB_ENDSCROLL. Afterwards the thumb returns to the
// stored position, so it springs back if the program did not accept the new one.
void OnBarReleased(HWND hwnd, int bar, QScrollBar* q)
{
    const int track = q->sliderPosition();
    CHandlerScope scope;
    const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(hwnd, message, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(track)), 0);
    if (LayerBar(hwnd, bar) != q) return;
    SendMessageW(hwnd, message, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
    if (LayerBar(hwnd, bar) == q) ShowOnBar(q, Current(hwnd, bar));
}

} // namespace

namespace tvx_ui {

bool HasLayerBars(const CUiWnd& w)
{
    return (w.kind == EKind::Generic || w.kind == EKind::Dialog) && (StyleOf(w.hwnd) & (WS_VSCROLL | WS_HSCROLL));
}

void PlaceLayerBars(CUiWnd& w, const QRect& client)
{
    const DWORD style = StyleOf(w.hwnd);
    for (const int bar : {SB_VERT, SB_HORZ}) {
        QScrollBar*& q = bar == SB_VERT ? w.vbar : w.hbar;
        const bool wanted = w.frame && HasLayerBars(w) && (style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL));
        // An unwanted bar is hidden, not deleted, and is reused when the style bit comes back.
        if (!wanted) {
            if (q) q->hide();
            continue;
        }
        if (!q) {
            q = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, w.frame);
            q->setFocusPolicy(Qt::NoFocus);
            const HWND hwnd = w.hwnd;
            // q is a reference to the window's field, so the handlers capture a copy of the
            // pointer.
            QScrollBar* made = q;
            QObject::connect(q, &QAbstractSlider::actionTriggered, q, [hwnd, bar, made](int action) { OnBarAction(hwnd, bar, made, action); });
            QObject::connect(q, &QAbstractSlider::sliderReleased, q, [hwnd, bar, made] { OnBarReleased(hwnd, bar, made); });
            // Values set before the bar existed are in the store and are shown now.
            ShowOnBar(q, Current(hwnd, bar));
        }
        // QRect's right() and bottom() are the last pixels inside, so + 1 puts the bar directly
        // outside the client area.
        q->setGeometry(bar == SB_VERT ? QRect(client.right() + 1, client.top(), GetSystemMetrics(SM_CXVSCROLL), client.height())
                                      : QRect(client.left(), client.bottom() + 1, client.width(), GetSystemMetrics(SM_CYHSCROLL)));
        q->show();
    }
}

void WatchScrollBars(HWND hwnd, QAbstractScrollArea* area)
{
    const auto watch = [hwnd](QScrollBar* q, int bar) {
        // The toolkit sets the range before the page: one report of the
        // whole state once its changes are done.
        auto pending = std::make_shared<bool>(false);
        const auto report = [hwnd, q, bar, pending] {
            // Changes made through ShowOnBar are skipped, since SetScrollInfo has already reported
            // them.
            if (t_setting || *pending) return;
            *pending = true;
            // The state is read when the queued call runs, so several changes yield one report
            // with the final values. With q as context the call is dropped if the bar is destroyed
            // first.
            QMetaObject::invokeMethod(q, [hwnd, q, bar, pending] {
                *pending = false;
                const CBar b = FromToolkit(*q);
                const SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, b.min, b.max, b.page, b.pos, q->sliderPosition()};
                Observe(hwnd, bar, info, TRUE);
            }, Qt::QueuedConnection);
        };
        QObject::connect(q, &QScrollBar::rangeChanged, q, report);
        QObject::connect(q, &QScrollBar::valueChanged, q, report);
    };
    watch(area->horizontalScrollBar(), SB_HORZ);
    watch(area->verticalScrollBar(), SB_VERT);
}

} // namespace tvx_ui

// Returns the previous observer, so a caller can put it back; null turns reporting off.
UiScrollObserver UiSetScrollObserver(UiScrollObserver observer)
{
    std::lock_guard<std::mutex> g(g_lock);
    return std::exchange(g_observer, observer);
}

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw)
{
    if (!info || info->cbSize < sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ValidBar(hwnd, bar)) return 0;
    // The observer hears the request as given, before any limiting, with only the fields in fMask
    // meaningful.
    Observe(hwnd, bar, *info, redraw);
    CBar b = Current(hwnd, bar);
    if (info->fMask & SIF_RANGE) {
        b.min = info->nMin;
        // An inverted range shrinks to its minimum: 10 to 5 becomes 10 to 10.
        b.max = std::max(info->nMin, info->nMax);
    }
    if (info->fMask & SIF_PAGE) b.page = std::min<UINT>(info->nPage, static_cast<UINT>(b.max - b.min + 1));
    if (info->fMask & SIF_POS) b.pos = info->nPos;
    // Runs after range and page are settled, and also without SIF_POS: position 80 moves to 40
    // when the range becomes 0 to 50 with page 11.
    b.pos = Clamped(b, b.pos);
    Store(hwnd, bar, b);
    return b.pos;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show)
{
    if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH)) {
        SetLastError(IsWindow(hwnd) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    const DWORD style = StyleOf(hwnd);
    const DWORD wanted = show ? (style | bits) : (style & ~bits);
    if (wanted == style) return TRUE;
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wanted));
    // Position, size, order and activation stay as they are; SWP_FRAMECHANGED has the frame worked
    // out again for the new style bits.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info)
{
    if (!info || info->cbSize < sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidBar(hwnd, bar)) return FALSE;
    const CBar b = Current(hwnd, bar);
    if (info->fMask & SIF_RANGE) {
        info->nMin = b.min;
        info->nMax = b.max;
    }
    if (info->fMask & SIF_PAGE) info->nPage = b.page;
    if (info->fMask & SIF_POS) info->nPos = b.pos;
    // During a drag the slider can be ahead of the stored position; without a bar the two are the
    // same.
    if (info->fMask & SIF_TRACKPOS) {
        QScrollBar* q = ToolkitBar(hwnd, bar);
        if (!q) q = LayerBar(hwnd, bar);
        info->nTrackPos = q ? q->sliderPosition() : b.pos;
    }
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw)
{
    if (!ValidBar(hwnd, bar)) return 0;
    const int before = Current(hwnd, bar).pos;
    SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &info, redraw);
    return before;
}

int GetScrollPos(HWND hwnd, int bar) { return ValidBar(hwnd, bar) ? Current(hwnd, bar).pos : 0; }

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw)
{
    // Checked here because SetScrollInfo returns a position, and its 0 may mean failure or a valid
    // position 0.
    if (!ValidBar(hwnd, bar)) return FALSE;
    SCROLLINFO info{sizeof info, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    SetScrollInfo(hwnd, bar, &info, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos)
{
    if (!minPos || !maxPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidBar(hwnd, bar)) return FALSE;
    const CBar b = Current(hwnd, bar);
    *minPos = b.min;
    *maxPos = b.max;
    return TRUE;
}
