// The GUI thread: its message queue waits inside the toolkit's event loop,
// the toolkit's input becomes window messages in that queue, and every
// window of the thread that is not message-only gets a widget.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <utility>
#include <unordered_map>

#include "../../posix/MsgQueue.h"
#include "../../posix/TestClock.h"
#include "../../posix/WindowHost.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/uiapp.h"
#include "platform/wstr.h"

namespace tvx_ui {

namespace {

// Zero until UiInitialize claims a thread. Other threads read it to learn that they are not the
// GUI thread, hence the atomic.
std::atomic<DWORD> g_guiThreadId{0};
QAbstractEventDispatcher* g_dispatcher = nullptr;
// Owns the CUiWnd of each window. HostDestroyed removes the entry, so a CUiWnd pointer may be
// stale after any SendMessageW; code that goes on afterwards has to ask Find again.
std::unordered_map<HWND, std::unique_ptr<CUiWnd>> g_windows;   // GUI thread only
// Number of CHandlerScope objects alive. CPump::Sleep frees widgets waiting for deletion only at
// zero, so none vanishes under a handler still running in it.
int g_handlerDepth = 0;
// Above zero while ReplayInput sends an event: CInputFilter then lets the event through to the
// widget instead of queueing it again.
thread_local int t_replay = 0;
// Read by threads whose input is attached to the GUI thread's.
std::atomic<HWND> g_focus{nullptr};
HWND g_capture = nullptr;
std::atomic<HWND> g_active{nullptr};
// Key states as of the last input message taken from the queue, set by HostRetrieved and read by
// GetKeyState.
std::array<bool, 256> g_keyDown{};
// Set when a first press of Alt is retrieved, cleared by another key press or a mouse button.
// TakeAltAlone reads and resets it.
bool g_altAlone = false;

// The toolkit's input event behind each input message, kept until the
// message reaches DefWindowProc of a control, where the control's widget
// gets it (once): the toolkit's own behaviour is then the control's.
struct CKeptInput {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Becomes null when the widget dies before the message is handled; ReplayInput then sends
    // nothing.
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
    bool replayed = false;
};
// PostInput adds here, TakeKept moves an entry to g_taken when its message is retrieved, and
// ReplayInput searches only g_taken.
std::deque<CKeptInput> g_kept;    // posted, not yet taken from the queue
std::deque<CKeptInput> g_taken;   // taken lately, newest last
constexpr size_t kKeptMax = 256;
constexpr size_t kTakenMax = 16;
HWND g_replayHwnd = nullptr;      // the control whose widget a replayed event is for
// The widget the window being made takes over (MakePartWindow).
struct CAdopt {
    QWidget* widget = nullptr;
    HWND partOf = nullptr;
} g_adopt;

// The wheel needs its own test because its number lies just past WM_MBUTTONDBLCLK. Character
// messages are not input here: they come from HostTranslate.
bool IsInputMessage(UINT m)
{
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ||
           (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) || m == WM_MOUSEWHEEL ||
           (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONDBLCLK);
}

// Posts the message and keeps a copy of the event behind it. A failed post keeps nothing, so no
// entry waits for a message that never comes.
void PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, QObject* receiver, QEvent* e)
{
    if (!PostMessageW(hwnd, message, wParam, lParam)) return;
    CKeptInput k;
    k.hwnd = hwnd;
    k.message = message;
    k.wParam = wParam;
    k.lParam = lParam;
    k.receiver = receiver;
    // A clone, since the toolkit's event lives only as long as its delivery, while the message is
    // handled later.
    k.event.reset(e->clone());
    g_kept.push_back(std::move(k));
    // With more than 256 waiting, the oldest event is dropped but its message still arrives;
    // ReplayInput then builds a substitute with EventOfMessage.
    if (g_kept.size() > kKeptMax) g_kept.pop_front();
}

// Compares all four message fields, oldest entry first, so two identical messages get their events
// in the order they were posted. A message without an entry was posted by the program itself.
void TakeKept(const MSG* msg)
{
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
        if (it->hwnd == msg->hwnd && it->message == msg->message && it->wParam == msg->wParam && it->lParam == msg->lParam) {
            g_taken.push_back(std::move(*it));
            g_kept.erase(it);
            if (g_taken.size() > kTakenMax) g_taken.pop_front();
            return;
        }
}

// Texts of key presses for TranslateMessage, by the id in the high half of
// the key message's lParam.
struct CKeyText {
    uint32_t id = 0;
    std::u16string text;
};
// A ring indexed by id modulo 256: id 300 reuses slot 44 from id 44. TakeKeyText compares the
// stored id, so a late message finds no text rather than another key's.
std::array<CKeyText, 256> g_keyTexts;
uint32_t g_nextKeyText = 1;

// Joins two event loops. While the layer's own loop waits, Sleep runs the toolkit's dispatcher;
// while the toolkit runs a loop of its own, Pump takes and dispatches the window messages. ownWait
// tells which case holds, so that Pump does not take messages a waiting loop of ours is about to
// read.
class CPump : public QObject {
public:
    QTimer sleepTimer;   // bounds a wait of our own loops
    QTimer queueTimer;   // the next message timer while the toolkit's loop runs
    std::atomic<bool> queued{false};
    // A counter and not a flag, because events handled inside one Sleep can lead to another.
    int ownWait = 0;

    CPump()
    {
        sleepTimer.setSingleShot(true);
        queueTimer.setSingleShot(true);
        QObject::connect(&queueTimer, &QTimer::timeout, this, [this] { Pump(); });
    }

    void Sleep(DWORD ms)
    {
        ++ownWait;
        // Widgets given to deleteLater by HostDestroyed are freed here explicitly, as the
        // dispatcher is driven directly and not from a QEventLoop.
        if (g_handlerDepth == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ms == 0) {
            g_dispatcher->processEvents(QEventLoop::AllEvents);
        } else {
            // The timer has no slot: its expiry alone ends the wait below. INFINITE starts none,
            // so only an event or InterruptHook ends it. The cap keeps the value within QTimer's
            // int.
            if (ms != INFINITE) sleepTimer.start(static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF)));
            g_dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
            sleepTimer.stop();
        }
        --ownWait;
    }

    // While the toolkit's own loop runs (no wait of ours is active), the
    // queue is pumped from here.
    void Pump()
    {
        // Cleared before the queue is read, so a wake that comes while messages are handled queues
        // another run instead of being lost.
        queued = false;
        if (ownWait) return;
        MSG msg;
        // At most 500 messages in a row, so a queue that refills itself cannot keep the toolkit
        // from painting and reading input.
        for (int n = 0; n < 500; ++n) {
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ArmQueueTimer();
                return;
            }
            // The quit message is already removed here, so it is turned into the end of the
            // toolkit's loop, with wParam as exit code.
            if (msg.message == WM_QUIT) {
                QCoreApplication::exit(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Schedule();   // more left: after the toolkit's own events
    }

    void Schedule()
    {
        // Many wakes before the next Pump make one queued call, as only the caller that finds the
        // flag false posts it. The queued connection runs Pump later from the event loop, not
        // inside the waker.
        if (!queued.exchange(true)) QMetaObject::invokeMethod(this, [this] { Pump(); }, Qt::QueuedConnection);
    }

    // Called once the queue is empty, so that a message timer still fires while no loop of ours
    // waits. ~0 means that no timer is set.
    void ArmQueueTimer()
    {
        const ULONGLONG due = GetThreadQueueNextTimerDue();
        // A standing test clock: moving it wakes the queue instead.
        if (due == ~0ULL || tvx_wait::TestClockOn()) {
            queueTimer.stop();
            return;
        }
        const ULONGLONG now = GetTickCount64();
        // The comparison comes before the subtraction because both values are unsigned: due 1000
        // at now 1200 would otherwise wrap to a huge wait. An overdue timer gets 0 and fires on
        // the next pass.
        queueTimer.start(static_cast<int>(due > now ? std::min<ULONGLONG>(due - now, 0x7FFFFFFF) : 0));
    }
};

CPump* g_pump = nullptr;

} // namespace

} // namespace tvx_ui

// What an HHOOK points to: SetWindowsHookExW creates it and UnhookWindowsHookEx deletes it.
struct CHookTag {
    HOOKPROC proc;
};

namespace tvx_ui {

namespace {

std::vector<CHookTag*> g_mouseHooks;   // newest first; GUI thread only
size_t g_hookRunning = 0;              // index of the hook being called

// Calls the one hook at index; the chain goes on only if that hook calls CallNextHookEx, which
// comes back here with the next index. Past the last hook the answer is 0, meaning that nobody
// objects.
LRESULT RunHooksFrom(size_t index, int code, WPARAM wParam, LPARAM lParam)
{
    if (index >= g_mouseHooks.size()) return 0;
    // Saved and restored, so that after a nested call the outer hook's own CallNextHookEx still
    // continues from its place.
    const size_t outer = std::exchange(g_hookRunning, index);
    const LRESULT r = g_mouseHooks[index]->proc(code, wParam, lParam);
    g_hookRunning = outer;
    return r;
}

// These reach the pump and dispatcher without a null test, so UiInitialize creates both before it
// registers the hooks.
void SleepHook(void*, DWORD ms) { g_pump->Sleep(ms); }
void InterruptHook(void*) { g_dispatcher->wakeUp(); }
void WakeHook(void*) { g_pump->Schedule(); }
const tvx_wait::CQueueSleeper g_sleeper{SleepHook, InterruptHook, nullptr};

// The widget of windows of registered classes and of dialogs: their client
// area is what their WM_PAINT drew into the backing image.
class CHostWidget : public QWidget {
public:
    CHostWidget(CUiWnd* w, QWidget* parent) : QWidget(parent), m_w(w)
    {
        // Each paint covers its whole area from the backing image, so the toolkit need not clear
        // it first, which would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking the toolkit reports moves only while a button is down, and hovering
        // would make no WM_MOUSEMOVE.
        setMouseTracking(true);
    }

protected:
    // Marks newly exposed area invalid, lets the window procedure draw into the backing image
    // through WM_PAINT, then copies the exposed rectangle and the caret to the screen.
    void paintEvent(QPaintEvent* e) override
    {
        CHandlerScope scope;
        const HWND hwnd = m_w->hwnd;
        // Area in refreshOnly needs only a new copy of the backing image. Whatever else the
        // toolkit asks for counts as exposed and must be drawn by the window procedure first.
        const QRegion exposed = e->region() - m_w->refreshOnly;
        m_w->refreshOnly -= e->region();
        // A paint that arrives while WM_PAINT is being handled just copies the backing image, so
        // the two cannot call each other endlessly.
        if (!m_w->inPaint) {
            if (!exposed.isEmpty()) {
                m_w->invalid += exposed;
                m_w->erase = true;
            }
            if (!m_w->invalid.isEmpty() && !PaintHeld(hwnd)) {
                // What EndPaint hands on is drawn below, in this same
                // paint: no further update, which would paint again.
                m_w->inPaint = true;
                SendMessageW(hwnd, WM_PAINT, 0, 0);
                // WM_PAINT may destroy the window and with it m_w; the saved handle is looked up
                // before m_w is touched again.
                if (Find(hwnd)) m_w->inPaint = false;
            }
        }
        if (!Find(hwnd)) return;   // destroyed while painting
        QPainter p(this);
        p.drawImage(e->rect().topLeft(), Backing(*m_w), e->rect());
        PaintCaret(*m_w, p);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        // Only a size change coming from the window system is reported here; sizes set through the
        // toolkit by this program are not spontaneous.
        if (e->spontaneous() && isWindow()) {
            CHandlerScope scope;
            SendMessageW(m_w->hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width(), height()));
        }
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The toolkit must not close the window itself: the window procedure decides when SC_CLOSE
        // arrives.
        e->ignore();
        CHandlerScope scope;
        SendMessageW(m_w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    CUiWnd* m_w;
};

// Letters and digits have the same codes on both sides. Some toolkit keys share one result, such
// as Return and Enter, so QtKeyOfVk searches a list with one preferred key each.
UINT VkOfQtKey(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Menu: return VK_APPS;
    default: return 0xE5;   // a key of the layout without a key code of its own: its text says it
    }
}

WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    WPARAM k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

// Climbs from a child through its parents to the top-level window; a disabled one on the way
// blocks the input. An owner is not asked, since the climb stops at the first window that is not a
// child.
bool InputAllowed(HWND hwnd)
{
    for (HWND h = hwnd; h; h = (StyleOf(h) & WS_CHILD) ? GetParent(h) : nullptr)
        if (StyleOf(h) & WS_DISABLED) return false;
    return true;
}

// Builds the key message as Windows lays it out and adds the id of the typed text in the upper 32
// bits of lParam, where HostTranslate finds it.
void PostKey(HWND hwnd, QObject* receiver, QKeyEvent* e, bool down)
{
    const UINT vk = VkOfQtKey(e->key());
    // Alt together with Ctrl is not taken as a system key, so text typed with both still becomes
    // WM_CHAR and not WM_SYSCHAR.
    const bool alt = (e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier);
    // VK_F1 + 9 is F10, which Windows also sends as a system key.
    const bool sys = alt || vk == VK_MENU || vk == VK_F1 + 9;
    // Bit 0 is a repeat count of 1, bits 16 to 23 the scan code, 29 Alt, 30 the key was down
    // before, 31 release. Releasing a key with scan code 0x1E gives 0xC01E0001.
    uint64_t lp = 1 | (static_cast<uint64_t>(e->nativeScanCode() & 0xFF) << 16);
    if (alt) lp |= 1u << 29;
    if (!down) lp |= (1u << 30) | (1u << 31);
    else if (e->isAutoRepeat()) lp |= 1u << 30;
    if (down && !e->text().isEmpty()) {
        const uint32_t id = g_nextKeyText++;
        // Zero means a key without text, so the counter skips it when it wraps.
        if (g_nextKeyText == 0) g_nextKeyText = 1;
        g_keyTexts[id % g_keyTexts.size()] = CKeyText{id, FromQ(e->text())};
        lp |= static_cast<uint64_t>(id) << 32;
    }
    const UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    PostInput(hwnd, msg, vk, static_cast<LPARAM>(lp), receiver, e);
}

LPARAM PointParam(QPoint p) { return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())); }

// Works out which window and which part of it the event is for, settles activation, asks the mouse
// hooks, and only then queues the message. Messages sent on the way can destroy the window, so it
// is looked up again before going on.
void PostMouse(HWND hwnd, QWidget* receiver, QMouseEvent* e)
{
    CUiWnd* w = Find(hwnd);
    const QPoint global = e->globalPosition().toPoint();
    // mapTo works only towards an ancestor. A receiver outside the client widget, such as the
    // frame, goes through screen coordinates instead.
    const bool inClient = receiver == w->widget || w->widget->isAncestorOf(receiver);
    QPoint pos = inClient ? receiver->mapTo(w->widget, e->position().toPoint()) : w->widget->mapFromGlobal(global);
    bool nonClient = w->frame && receiver == w->frame;   // outside the client area and the menu bar
    LRESULT hit = HTCLIENT;
    // A control's scroll bars are its non-client area, as on Windows.
    QScrollBar* bar = nullptr;
    // Climbs from the receiver to the window's own widget, as the event may have hit a part inside
    // a scroll bar.
    for (QWidget* p = receiver; p && p != w->widget && !bar; p = p->parentWidget()) bar = qobject_cast<QScrollBar*>(p);
    // In a window that paints itself only its own two bars count as non-client area. While another
    // window has the capture, the bar is not considered at all.
    if (bar && (!PaintsItself(w->kind) || bar == w->vbar || bar == w->hbar) && (!g_capture || g_capture == hwnd)) {
        nonClient = true;
        hit = bar->orientation() == Qt::Vertical ? HTVSCROLL : HTHSCROLL;
    }
    // With the capture elsewhere the message goes to that window as a client message, in its
    // coordinates, which may be negative or beyond its size.
    if (g_capture && g_capture != hwnd) {
        if (CUiWnd* c = Find(g_capture)) {
            pos = c->widget->mapFromGlobal(global);
            hwnd = g_capture;
            nonClient = false;
        }
    } else if (!g_capture && !bar && (nonClient || PaintsItself(w->kind))) {
        // The window procedure decides which part was hit. HTTRANSPARENT is handled as client
        // area, not passed to a window below.
        hit = SendMessageW(hwnd, WM_NCHITTEST, 0, PointParam(global));
        if (!Find(hwnd)) return;
        nonClient = hit != HTCLIENT && hit != HTTRANSPARENT;
    }
    const bool press = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
    UINT msg = nonClient ? WM_NCMOUSEMOVE : WM_MOUSEMOVE;
    if (e->type() != QEvent::MouseMove) {
        const Qt::MouseButton b = e->button();
        if (nonClient && b == Qt::MiddleButton) return;
        // A class without CS_DBLCLKS gets a second plain press in its client area instead of a
        // double click; the non-client area gets double clicks whatever the class.
        const bool dbl = e->type() == QEvent::MouseButtonDblClick &&
                         (nonClient || (GetClassLongPtrW(hwnd, GCL_STYLE) & CS_DBLCLKS));
        UINT base = b == Qt::RightButton ? WM_RBUTTONDOWN : b == Qt::MiddleButton ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
        if (nonClient) base = b == Qt::RightButton ? WM_NCRBUTTONDOWN : WM_NCLBUTTONDOWN;
        // Down, up and double click have consecutive numbers: WM_LBUTTONDOWN 0x201, then 0x202 and
        // 0x203. The same holds for the other buttons and the non-client set.
        msg = press ? (dbl ? base + 2 : base) : base + 1;
    }
    if (press && !g_capture) {
        // A click on another top-level window activates it unless it
        // declines (tool tips, drop-down lists).
        const HWND root = GetAncestor(hwnd, GA_ROOT);
        if (root != g_active && !(StyleOf(root) & WS_CHILD)) {
            const LRESULT r = SendMessageW(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                           MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(msg)));
            // Activation happens before the press is queued, so the window is active when it
            // handles the click. The two EAT answers swallow the press, and a window destroyed
            // meanwhile gets none.
            if ((r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) && IsWindow(root)) SetActiveWindow(root);
            if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT || !Find(hwnd)) return;
        }
    }
    if (MouseHooksDrop(msg, global, hwnd, hit)) return;
    // Non-client messages carry the hit code and screen coordinates, client messages the button
    // flags and client coordinates.
    if (nonClient) PostInput(hwnd, msg, static_cast<WPARAM>(hit), PointParam(global), receiver, e);
    else PostInput(hwnd, msg, MouseKeys(e->buttons(), e->modifiers()), PointParam(pos), receiver, e);
}

// An open combo list never has the focus: its keys go to the combo box or
// its edit line, whichever has it, else to the edit line of a box with one.
HWND ListKeyWindow(const CUiWnd& list)
{
    const HWND combo = list.partOf;
    if (g_focus && ControlOf(g_focus) == combo) return g_focus;
    for (const auto& [h, w] : g_windows)
        if (w->partOf == combo && w->kind == EKind::Edit) return h;
    return combo;
}

bool IsMenuBarPart(HWND hwnd, QWidget* receiver)
{
    CUiWnd* w = Find(hwnd);
    return w && w->menuBar && (receiver == w->menuBar || w->menuBar->isAncestorOf(receiver));
}

// Takes the toolkit's input to the windows of the layer and queues it as
// window messages.
class CInputFilter : public QObject {
protected:
    // Installed on the application, so it sees an event before its widget does. Returning true
    // withholds it: the widget gets it only later, when the message reaches ReplayInput.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Leave:
            break;
        default:
            return false;
        }
        if (t_replay) {
            // A replayed event stays within its control's widgets (a combo
            // box's and its parts' are one control's; the toolkit's popup
            // around a list has no window).
            // A key sent again is offered to the toolkit's shortcuts first:
            // a mnemonic of a control's text would act a second time after
            // the dialog's own answer.
            if (e->type() == QEvent::Shortcut) return true;
            if (!g_replayHwnd || !o->isWidgetType() || e->type() == QEvent::ShortcutOverride) return false;
            const HWND of = HwndOf(static_cast<QWidget*>(o));
            // The toolkit offers an event that a widget ignores to its parent widget. Once that
            // parent belongs to another control the event is stopped, as the parent window gets
            // its input through messages of its own.
            return of && ControlOf(of) != ControlOf(g_replayHwnd);
        }
        if (!o->isWidgetType() || e->type() == QEvent::Shortcut) return false;
        if (DragInput(e)) return true;
        QWidget* receiver = static_cast<QWidget*>(o);
        HWND hwnd = HwndOf(receiver);
        if (!hwnd) return false;
        if (IsMenuBarPart(hwnd, receiver) && e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease &&
            e->type() != QEvent::ShortcutOverride)
            return false;   // the toolkit's menu bar takes its own pointer input
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();   // every key reaches the window as a message, none becomes a shortcut
            return true;
        }
        if (e->type() == QEvent::Leave) {
            CUiWnd* w = Find(hwnd);
            if (w && w->trackLeave && receiver == w->widget) {
                // Each request to track the mouse gives one WM_MOUSELEAVE; the window has to ask
                // again for the next.
                w->trackLeave = false;
                PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
            }
            return false;
        }
        // Input for a disabled window is swallowed, not offered to its parent.
        if (!InputAllowed(hwnd)) return true;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Only the target window changes; the receiver stays the list's widget, as that is
            // where the toolkit delivered the key.
            if (CUiWnd* w = Find(hwnd); w && w->kind == EKind::ComboList && w->partOf) hwnd = ListKeyWindow(*w);
            PostKey(hwnd, receiver, static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
            break;
        case QEvent::Wheel: {
            auto* we = static_cast<QWheelEvent*>(e);
            const QPoint g = we->globalPosition().toPoint();
            if (MouseHooksDrop(WM_MOUSEWHEEL, g, hwnd, HTCLIENT)) break;
            // The wheel message carries screen coordinates. The distance is signed: -120 is stored
            // as 0xFF88 in the high word and cast back to short by EventOfMessage.
            PostInput(hwnd, WM_MOUSEWHEEL,
                      MAKEWPARAM(static_cast<WORD>(MouseKeys(we->buttons(), we->modifiers())),
                                 static_cast<WORD>(static_cast<short>(we->angleDelta().y()))),
                      MAKELPARAM(static_cast<WORD>(g.x()), static_cast<WORD>(g.y())), receiver, e);
            break;
        }
        default:
            PostMouse(hwnd, receiver, static_cast<QMouseEvent*>(e));
            break;
        }
        return true;
    }
};

CInputFilter* g_filter = nullptr;

Qt::WindowFlags TopLevelFlags(DWORD style, DWORD exStyle, bool hasOwner)
{
    Qt::WindowFlags f = hasOwner ? Qt::Dialog : Qt::Window;
    // Replaces the flag chosen above, so a tool window with an owner is a tool and not a dialog.
    if (exStyle & WS_EX_TOOLWINDOW) f = Qt::Tool;
    // WS_CAPTION consists of two bits, so it is compared and not merely tested: a popup with only
    // the border bit still loses its frame.
    if ((style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION) f |= Qt::FramelessWindowHint;
    // A frame that cannot be sized offers no maximising either.
    if (IsFixedFrame(style))
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
             ((style & WS_MINIMIZEBOX) ? Qt::WindowMinimizeButtonHint : Qt::WindowFlags());
    if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    if (exStyle & WS_EX_NOACTIVATE) f |= Qt::WindowDoesNotAcceptFocus;
    return f;
}

// Called while a window is being made: gives it a CUiWnd and either a widget of its own or the one
// MakePartWindow set aside. Windows of other threads and message-only windows get none, so Find
// returns null for them.
void HostCreated(HWND hwnd, const CREATESTRUCTW& cs)
{
    if (!IsGuiThread() || cs.hwndParent == HWND_MESSAGE) return;
    if (g_adopt.widget) {
        auto w = std::make_unique<CUiWnd>();
        w->hwnd = hwnd;
        w->kind = KindOfClass(hwnd);
        // Emptied at once, so that another window made during this creation does not take the same
        // widget.
        w->widget = std::exchange(g_adopt.widget, nullptr);
        w->adopted = true;
        w->partOf = g_adopt.partOf;
        // The way back from widget to window, read by HwndOf.
        w->widget->setProperty("tvx_hwnd", QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
        g_windows[hwnd] = std::move(w);
        return;
    }
    if (KindOfClass(hwnd) == EKind::ComboList) return;   // only a combo box makes its list
    const bool child = (cs.style & WS_CHILD) != 0;
    CUiWnd* parent = cs.hwndParent ? Find(cs.hwndParent) : nullptr;
    if (child && !parent) return;   // a child of a message-only window stays one too
    auto w = std::make_unique<CUiWnd>();
    w->hwnd = hwnd;
    w->kind = KindOfClass(hwnd);
    const DWORD style = static_cast<DWORD>(cs.style);
    QWidget* parentWidget = child ? parent->widget : nullptr;
    if (PaintsItself(w->kind)) w->widget = new CHostWidget(w.get(), parentWidget);
    else w->widget = MakeControlWidget(*w, style, parentWidget);
    QWidget* widget = w->widget;
    widget->setProperty("tvx_hwnd", QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
    // Neither a click nor Tab may move the toolkit's focus by itself; it follows SetFocus, which
    // keeps g_focus in step.
    widget->setFocusPolicy(Qt::NoFocus);
    if (!child) {
        widget->setWindowFlags(TopLevelFlags(style, cs.dwExStyle, parent != nullptr));
        if (cs.lpszName) widget->setWindowTitle(ToQ(cs.lpszName));
    }
    int x = cs.x, y = cs.y, cx = cs.cx, cy = cs.cy;
    // A default x sets y as well, and a default width sets the height, so the other value given is
    // ignored.
    if (x == CW_USEDEFAULT) x = y = child ? 0 : 100;
    if (cx == CW_USEDEFAULT) {
        cx = 600;
        cy = 400;
    }
    // A top-level window's rectangle is its frame's.
    if (!child) w->wmFrame = WmFrameFor(style, cs.dwExStyle, parent != nullptr);
    PlaceWindowRect(*w, QRect(x, y, std::max(cx, 0), std::max(PlacedHeight(*w, cy), 0)));
    if (child && (style & WS_DISABLED)) widget->setEnabled(false);
    CUiWnd* raw = w.get();
    // Registered before the menu bar and text are set, so that code reached from those steps can
    // find the window. From here on w is empty and raw is used.
    g_windows[hwnd] = std::move(w);
    if (!child && cs.hMenu && IsMenu(cs.hMenu)) AttachMenuBar(*raw, cs.hMenu, false);
    // A value below 0x10000 is a resource number and not a pointer, so it must not be read as
    // text.
    if (raw->kind != EKind::Generic && raw->kind != EKind::Dialog && cs.lpszName &&
        reinterpret_cast<uintptr_t>(cs.lpszName) >= 0x10000) {
        raw->quiet = true;   // a control's first text is no change its parent hears of
        SetWidgetText(*raw, cs.lpszName);
        raw->quiet = false;
    }
}

// Second half of creation. The steps in between may run window procedures that destroy the window,
// so it is looked up afresh after each. Size limits concern top-level windows only, and showing
// comes last, when the size is settled.
void HostAfterCreate(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (w && w->adopted) return;   // placed and shown by its control
    if (w) UpdateNonClient(*w);
    if ((w = Find(hwnd)) && !(StyleOf(hwnd) & WS_CHILD)) {
        const QRect r = WindowRectOf(*w);
        const QSize size = ApplySizeLimits(*w, r.size());
        if ((w = Find(hwnd)) && size != r.size()) PlaceWindowRect(*w, QRect(r.topLeft(), size));
    }
    if ((w = Find(hwnd)) && (StyleOf(hwnd) & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOW);
}

// Removes the record and every reference to the handle, then lets the widget go. Both find calls
// are needed: destroying the parts runs handlers that can change g_windows or remove this very
// window.
void HostDestroyed(HWND hwnd)
{
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return;
    // The parts that are no children of it (a combo box's list) go with it.
    std::vector<HWND> parts;
    // Collected first, because DestroyWindow comes back here and erases from the map, which would
    // break the loop.
    for (const auto& [h, p] : g_windows)
        if (p->partOf == hwnd) parts.push_back(h);
    for (HWND part : parts) DestroyWindow(part);
    it = g_windows.find(hwnd);
    if (it == g_windows.end()) return;
    // Taken out of the map before the clean-up: Find already answers null for this handle while
    // the record itself lives to the end of the function.
    std::unique_ptr<CUiWnd> w = std::move(it->second);
    g_windows.erase(it);
    if (g_focus == hwnd) g_focus = nullptr;
    // Drops kept events of this window, so that a later window given the same handle value cannot
    // match them.
    for (auto* list : {&g_kept, &g_taken})
        list->erase(std::remove_if(list->begin(), list->end(), [hwnd](const CKeptInput& k) { return k.hwnd == hwnd; }),
                    list->end());
    if (g_capture == hwnd) {
        g_capture = nullptr;
        w->widget->releaseMouse();
    }
    if (g_active == hwnd) g_active = nullptr;
    CaretWindowGone(hwnd);
    DropTargetWindowGone(hwnd);
    if (w->systemMenu) DestroyMenu(w->systemMenu);
    if (w->dialog && w->dialog->ownFont) DeleteObject(w->dialog->font);
    // The widget lives on until its deferred deletion, or as part of its control; without this
    // HwndOf would still return the dead handle.
    w->widget->setProperty("tvx_hwnd", QVariant());
    if (w->adopted) return;   // the widget stays its control's
    w->widget->hide();
    // Deferred, because the destruction may come from inside one of this widget's own event
    // handlers, such as its paintEvent.
    w->widget->deleteLater();
    if (w->frame) {
        w->frame->setProperty("tvx_hwnd", QVariant());
        w->frame->hide();
        w->frame->deleteLater();
    }
}

bool HostDefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return Find(hwnd) && DefProc(hwnd, message, wParam, lParam, result);
}

// Makes character messages from the text PostKey stored. The text can be taken once, so
// translating the same message twice adds no second set, and a key message without an id gives
// FALSE.
BOOL HostTranslate(const MSG* msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
    std::u16string text;
    if (!TakeKeyText(msg->lParam, text)) return FALSE;
    const UINT charMsg = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    std::vector<MSG> chars;
    // One message per UTF-16 unit, so a character beyond the basic plane makes two. The mask
    // removes the text id from lParam, leaving the 32 bits Windows defines.
    for (char16_t c : text)
        chars.push_back(MSG{msg->hwnd, charMsg, c, msg->lParam & 0xFFFFFFFF, GetTickCount(), msg->pt});
    return tvx_wait::PostMessagesNext(chars.data(), chars.size());
}

// The key state GetKeyState answers is that of the input taken from the
// queue so far, as on Windows: a handler sees the keys as they were when
// its message was made.
void HostRetrieved(const MSG* msg)
{
    if (!IsGuiThread()) return;
    // A timer that is always due (its handler outlasts its period) would
    // keep the toolkit's events, and so all input and resizes, waiting:
    // they are taken first, as timers come last on Windows.
    if (msg->message == WM_TIMER && g_pump) g_pump->Sleep(0);
    // Happens before the message is dispatched, so that ReplayInput finds the event among the
    // taken ones.
    if (IsInputMessage(msg->message) && !g_kept.empty()) TakeKept(msg);
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_MENU) {
            // Bit 30 is clear only on the first press, so the repeats of a held Alt do not set the
            // flag again after something cleared it.
            if (!(msg->lParam & (1 << 30))) g_altAlone = true;
        } else if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) {
            g_altAlone = false;
        }
        if (msg->wParam < g_keyDown.size())
            g_keyDown[msg->wParam] = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
        // System key messages carry Alt's state in bit 29, which overrides what the lines above
        // stored: releasing F10 without Alt leaves VK_MENU up.
        if (msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP) g_keyDown[VK_MENU] = (msg->lParam & (1 << 29)) != 0;
        return;
    default:
        // Mere movement does not count, so a mouse nudged during an Alt press does not spoil it; a
        // button does.
        if (msg->message > WM_MOUSEMOVE && msg->message <= WM_MBUTTONDBLCLK) g_altAlone = false;
        if (msg->message >= WM_MOUSEMOVE && msg->message <= WM_MBUTTONDBLCLK) {
            // Mouse messages state buttons, Shift and Ctrl themselves, which also corrects the
            // table when a press or release went to another program.
            g_keyDown[VK_LBUTTON] = (msg->wParam & MK_LBUTTON) != 0;
            g_keyDown[2] = (msg->wParam & MK_RBUTTON) != 0;
            g_keyDown[4] = (msg->wParam & MK_MBUTTON) != 0;
            g_keyDown[VK_SHIFT] = (msg->wParam & MK_SHIFT) != 0;
            g_keyDown[VK_CONTROL] = (msg->wParam & MK_CONTROL) != 0;
        }
        return;
    }
}

// Moves the widget under its new parent, or makes it a top-level one again. The frame is dropped
// first for a child, so that TopWidget then gives the widget that really moves.
void HostReparented(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return;
    const HWND parent = GetParent(hwnd);
    CUiWnd* p = parent ? Find(parent) : nullptr;
    const bool child = (StyleOf(hwnd) & WS_CHILD) && p;
    if (child) DropFrame(*w);
    // A top-level window moves with its frame, when it has one.
    QWidget* top = TopWidget(*w);
    // setParent hides the widget and may move it, so visibility and geometry are read before and
    // put back after.
    const bool visible = top->isVisible();
    const QRect geo = top->geometry();
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (child) top->setParent(p->widget);
    else top->setParent(nullptr, TopLevelFlags(StyleOf(hwnd), exStyle, p));
    w->wmFrame = child || w->layerNc ? QMargins() : WmFrameFor(StyleOf(hwnd), exStyle, p != nullptr);
    top->setGeometry(geo);
    top->setVisible(visible);
}

const tvx_wait::CWindowHost g_host{HostCreated,   HostAfterCreate, HostDestroyed, HostDefProc,
                                   HostTranslate, HostRetrieved,   HostReparented, StyleChanged};

} // namespace

QMargins WmFrameFor(DWORD style, DWORD exStyle, bool hasOwner)
{
    return WmFrameOf(TopLevelFlags(style, exStyle, hasOwner), IsFixedFrame(style));
}

// Null outside the GUI thread, which is why g_windows needs no lock. The pointer holds only until
// the window is destroyed.
CUiWnd* Find(HWND hwnd)
{
    if (!hwnd || !IsGuiThread()) return nullptr;
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.get();
}

// Finds the nearest widget upwards that belongs to a window, as input often hits an inner widget
// without a handle. It stops at a toolkit window, so a popup is not taken for the window it was
// opened from.
HWND HwndOf(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const QVariant v = widget->property("tvx_hwnd");
        if (v.isValid()) return reinterpret_cast<HWND>(v.value<quintptr>());
        if (widget->isWindow()) break;
    }
    return nullptr;
}

bool IsGuiThread() { return g_guiThreadId != 0 && GetCurrentThreadId() == g_guiThreadId; }

// Gives an existing widget, a part of the control partOf, a window handle of its own. The widget
// travels in g_adopt, since CreateWindowExW has no argument for it; HostCreated picks it up during
// the call.
HWND MakePartWindow(QWidget* widget, LPCWSTR cls, DWORD style, HWND parent, int id, HWND partOf)
{
    g_adopt = CAdopt{widget, partOf};
    const HWND hwnd = CreateWindowExW(0, cls, nullptr, style, 0, 0, 0, 0, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // Cleared even if the creation failed before HostCreated ran; a widget left here would go to
    // the next window made.
    g_adopt = CAdopt{};
    return hwnd;
}

// A part answers with its control, any other window with itself, so two handles can be compared to
// see whether they are one control.
HWND ControlOf(HWND hwnd)
{
    const CUiWnd* w = Find(hwnd);
    return w && w->partOf ? w->partOf : hwnd;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

CHandlerScope::CHandlerScope() { ++g_handlerDepth; }
CHandlerScope::~CHandlerScope() { --g_handlerDepth; }
CReplayScope::CReplayScope() { ++t_replay; }
CReplayScope::~CReplayScope() { --t_replay; }

// Hands out the text behind a key message once and clears the slot. False when the message has no
// id, the text was taken before, or 256 newer texts have reused the slot.
bool TakeKeyText(LPARAM lParam, std::u16string& text)
{
    const uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32);
    if (!id) return false;
    CKeyText& k = g_keyTexts[id % g_keyTexts.size()];
    if (k.id != id) return false;
    text = std::move(k.text);
    k.id = 0;
    return true;
}

// The reverse of VkOfQtKey, where the first match wins: VK_RETURN gives Return, not Enter. Shift,
// Ctrl and Alt are not listed and give 0, for which EventOfMessage makes no event.
int QtKeyOfVk(UINT vk)
{
    for (int key : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space, Qt::Key_PageUp,
                    Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right,
                    Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Menu})
        if (VkOfQtKey(key) == vk) return key;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return static_cast<int>(vk);
    if (vk >= VK_F1 && vk < VK_F1 + 24) return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    return 0;
}

HWND FocusWindow() { return g_focus; }

namespace {

// Client mouse messages bring Shift and Ctrl in wParam; the others need GetKeyState, which answers
// for the input retrieved so far. Alt is reported only for system keys with bit 29 set.
Qt::KeyboardModifiers ModifiersOf(UINT message, WPARAM wParam, LPARAM lParam)
{
    Qt::KeyboardModifiers m;
    const bool mouse = message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL;
    if (mouse ? (wParam & MK_SHIFT) != 0 : GetKeyState(VK_SHIFT) < 0) m |= Qt::ShiftModifier;
    if (mouse ? (wParam & MK_CONTROL) != 0 : GetKeyState(VK_CONTROL) < 0) m |= Qt::ControlModifier;
    if (!mouse && (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) && (lParam & (1 << 29))) m |= Qt::AltModifier;
    return m;
}

// An event for an input message the program made itself (no toolkit event
// behind it), for the control's widget; null when there is none.
QEvent* EventOfMessage(CUiWnd& w, UINT message, WPARAM wParam, LPARAM lParam, QObject*& receiver)
{
    const Qt::KeyboardModifiers mods = ModifiersOf(message, wParam, lParam);
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        const int key = QtKeyOfVk(static_cast<UINT>(wParam));
        if (!key) return nullptr;
        QString text;
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            text = (mods & Qt::ShiftModifier) ? QString(QChar(key)) : QString(QChar(key)).toLower();
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        // A proxy that is a window of its own (a combo box's edit line) has
        // its own keys.
        QWidget* proxy = w.widget->focusProxy();
        receiver = proxy && HwndOf(proxy) == w.hwnd ? proxy : w.widget;
        return new QKeyEvent(down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, text);
    }
    case WM_MOUSEWHEEL: {
        const QPoint global(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        QWidget* at = w.widget->childAt(w.widget->mapFromGlobal(global));
        receiver = at ? at : w.widget;
        // Wheel messages hold screen coordinates, while the button messages further down start
        // from client ones.
        const QPointF pos = static_cast<QWidget*>(receiver)->mapFromGlobal(QPointF(global));
        Qt::MouseButtons buttons;
        if (LOWORD(wParam) & MK_LBUTTON) buttons |= Qt::LeftButton;
        return new QWheelEvent(pos, QPointF(global), QPoint(), QPoint(0, static_cast<short>(HIWORD(wParam))), buttons,
                               mods, Qt::NoScrollPhase, false);
    }
    default:
        break;
    }
    if (message < WM_MOUSEMOVE || message > WM_MBUTTONDBLCLK) return nullptr;
    const QPoint local(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    QWidget* at = w.widget->childAt(local);
    QWidget* target = at ? at : w.widget;
    receiver = target;
    const QPointF pos = target->mapFrom(w.widget, QPointF(local));
    Qt::MouseButton button = Qt::NoButton;
    QEvent::Type type = QEvent::MouseMove;
    switch (message) {
    case WM_LBUTTONDOWN: button = Qt::LeftButton; type = QEvent::MouseButtonPress; break;
    case WM_LBUTTONUP: button = Qt::LeftButton; type = QEvent::MouseButtonRelease; break;
    case WM_LBUTTONDBLCLK: button = Qt::LeftButton; type = QEvent::MouseButtonDblClick; break;
    case WM_RBUTTONDOWN: button = Qt::RightButton; type = QEvent::MouseButtonPress; break;
    case WM_RBUTTONUP: button = Qt::RightButton; type = QEvent::MouseButtonRelease; break;
    case WM_RBUTTONDBLCLK: button = Qt::RightButton; type = QEvent::MouseButtonDblClick; break;
    case WM_MBUTTONDOWN: button = Qt::MiddleButton; type = QEvent::MouseButtonPress; break;
    case WM_MBUTTONUP: button = Qt::MiddleButton; type = QEvent::MouseButtonRelease; break;
    case WM_MBUTTONDBLCLK: button = Qt::MiddleButton; type = QEvent::MouseButtonDblClick; break;
    default: break;
    }
    Qt::MouseButtons buttons;
    if (wParam & MK_LBUTTON) buttons |= Qt::LeftButton;
    if (wParam & MK_RBUTTON) buttons |= Qt::RightButton;
    if (wParam & MK_MBUTTON) buttons |= Qt::MiddleButton;
    return new QMouseEvent(type, pos, w.widget->mapToGlobal(QPointF(local)), button, buttons, mods);
}

} // namespace

// Gives the control's widget the toolkit event behind a message, so that the toolkit's own
// behaviour runs when the message reaches default handling. False means that nothing was sent;
// accepted then stays false.
bool ReplayInput(CUiWnd& w, UINT message, WPARAM wParam, LPARAM lParam, bool* accepted)
{
    if (accepted) *accepted = false;
    if (!IsInputMessage(message)) return false;
    QObject* receiver = nullptr;
    std::unique_ptr<QEvent> own;
    QEvent* e = nullptr;
    // Searched from the newest, as an equal message taken earlier may still be in the list.
    for (auto it = g_taken.rbegin(); it != g_taken.rend(); ++it) {
        if (it->hwnd != w.hwnd || it->message != message || it->wParam != wParam || it->lParam != lParam) continue;
        // Stops here instead of falling through to EventOfMessage, which would make a second event
        // for input already handled.
        if (it->replayed || !it->receiver) return false;   // once only
        it->replayed = true;
        receiver = it->receiver;
        e = it->event.get();
        break;
    }
    if (!e) {
        own.reset(EventOfMessage(w, message, wParam, lParam, receiver));
        e = own.get();
    }
    if (!e || !receiver) return false;
    CHandlerScope scope;
    CReplayScope replay;
    // CInputFilter confines the event to this control by this handle. The former value is restored
    // because a replay can start inside another.
    const HWND outer = std::exchange(g_replayHwnd, w.hwnd);
    e->setAccepted(true);
    QCoreApplication::sendEvent(receiver, e);
    g_replayHwnd = outer;
    if (accepted) *accepted = e->isAccepted();
    return true;
}

bool TakeAltAlone() { return std::exchange(g_altAlone, false); }

// Runs the hooks from the newest on, before the message is queued; true tells the caller to
// discard it.
bool MouseHooksDrop(UINT message, QPoint global, HWND hwnd, LRESULT hit)
{
    if (g_mouseHooks.empty()) return false;
    MOUSEHOOKSTRUCT m{POINT{global.x(), global.y()}, hwnd, static_cast<UINT>(hit), 0};
    CHandlerScope scope;
    return RunHooksFrom(0, HC_ACTION, message, reinterpret_cast<LPARAM>(&m)) != 0;
}

// Adjusts the image to the widget's size when it is asked for. Old pixels stay at the top left and
// new area is white: going from 100 to 120 wide keeps 100 columns and adds 20 white ones. A widget
// of size zero still gets 1x1, so painting has a valid image.
QImage& Backing(CUiWnd& w)
{
    const QSize size = w.widget->size().expandedTo(QSize(1, 1));
    if (w.backing.size() != size) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(QColor(255, 255, 255));
        if (!w.backing.isNull()) QPainter(&img).drawImage(0, 0, w.backing);
        w.backing = img;
    }
    return w.backing;
}

QString ToQ(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// A negative count means the text ends at its terminator; otherwise exactly count units are taken.
// A null pointer gives an empty string.
QString ToQ(LPCWSTR s, int count)
{
    if (!s) return QString();
    return QString::fromUtf16(s, count < 0 ? static_cast<qsizetype>(WcsLen(s)) : count);
}

std::u16string FromQ(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

} // namespace tvx_ui

using namespace tvx_ui;

// Claims the calling thread as the GUI thread. Calling again on that thread changes nothing and
// succeeds; a call from another one fails with ERROR_ACCESS_DENIED.
BOOL UiInitialize(int& argc, char** argv)
{
    const DWORD self = GetCurrentThreadId();
    if (g_guiThreadId == self) return TRUE;
    if (g_guiThreadId != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!QCoreApplication::instance()) {
        // The toolkit ends the process when it finds no display, so the lack of one is detected
        // first and returned as an error.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        // The layer's coordinates are device pixels, as for a program that
        // is aware of the screen's DPI: the toolkit scales nothing itself.
        if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        // QApplication keeps the reference to argc and the argv pointer, so both must live as long
        // as it does.
        new QApplication(argc, argv);
    }
    // An application object made elsewhere is accepted only if it belongs to this thread, as
    // widgets must live on the application's thread.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    g_dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    g_pump = new CPump;
    g_filter = new CInputFilter;
    qApp->installEventFilter(g_filter);
    // Set before the host and the hooks are registered: HostCreated and Find do nothing for a
    // thread that is not the GUI thread.
    g_guiThreadId = self;
    tvx_wait::SetWindowHost(&g_host);
    tvx_wait::SetThreadQueueSleeper(&g_sleeper);
    SetThreadQueueWakeHook(WakeHook, nullptr);
    RegisterControlClasses();
    InstallInputMethod();
    InstallDpiWatch();
    InstallPlacementCheck();
    InstallSessionEndWatch();
    return TRUE;
}

BOOL UiIsGuiThread() { return IsGuiThread() ? TRUE : FALSE; }

// Moves the focus and tells both windows. Null takes the focus away from all; a window without a
// widget is refused. Setting the window that already has it sends no messages.
HWND SetFocus(HWND hwnd)
{
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const HWND old = g_focus;
    if (old == hwnd) return old;
    // Changed before the messages go out, so a handler of WM_KILLFOCUS that asks GetFocus sees the
    // new window.
    g_focus = hwnd;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The handler of WM_KILLFOCUS may have moved the focus on or destroyed the window; then the
    // new window is told nothing.
    if (CUiWnd* w = hwnd && g_focus == hwnd ? Find(hwnd) : nullptr) {
        if (!w->widget->window()->isActiveWindow() && w->widget->window()->isVisible())
            w->widget->window()->activateWindow();
        w->widget->setFocus(Qt::OtherFocusReason);
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        if (g_focus == hwnd) DialogFocusMoved(hwnd);
    }
    return old;
}

// A thread attached to the GUI thread's input shares its focus and active
// window.
static bool SharesGuiInput()
{
    return IsGuiThread() || (g_guiThreadId != 0 && IsThreadInputAttached(GetCurrentThreadId(), g_guiThreadId));
}

HWND GetFocus() { return SharesGuiInput() ? g_focus.load() : nullptr; }

// Without a valid window the capture stays as it is; ReleaseCapture is the way to give it up. The
// toolkit's grab brings in the events outside the widget, and PostMouse directs them to g_capture.
HWND SetCapture(HWND hwnd)
{
    const HWND old = g_capture;
    CUiWnd* w = Find(hwnd);
    if (!w) return old;
    if (old && old != hwnd) {
        if (CUiWnd* o = Find(old)) o->widget->releaseMouse();
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    }
    g_capture = hwnd;
    w->widget->grabMouse();
    return old;
}

BOOL ReleaseCapture()
{
    const HWND old = g_capture;
    if (!old) return TRUE;
    // Cleared before WM_CAPTURECHANGED is sent, so a handler that calls ReleaseCapture again
    // returns at once.
    g_capture = nullptr;
    if (CUiWnd* o = Find(old)) o->widget->releaseMouse();
    SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return IsGuiThread() ? g_capture : nullptr; }

HWND GetActiveWindow() { return SharesGuiInput() ? g_active.load() : nullptr; }

HWND GetForegroundWindow() { return g_active.load(); }

// Activates a top-level window: the old one hears of it first, then the new one is raised and
// told. The null result is ambiguous: it means a refused window as well as no earlier active one.
HWND SetActiveWindow(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w || (StyleOf(hwnd) & WS_CHILD)) return nullptr;
    const HWND old = g_active;
    if (old == hwnd) return old;
    // Set before any message or toolkit call, so a nested call for the same window returns early
    // instead of repeating the change.
    g_active = hwnd;
    // A change of activation draws both captions as they are.
    w->flashed = false;
    if (CUiWnd* o = Find(old)) o->flashed = false;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    // Handlers of the old window may have destroyed the new one, so the earlier pointer is not
    // used again.
    if (!(w = Find(hwnd))) return old;
    TopWidget(*w)->raise();
    TopWidget(*w)->activateWindow();
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

// A null from SetActiveWindow can also mean that no window was active before, so g_active has the
// last word.
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) || g_active == hwnd; }

// Sets only the high bit, which makes the result negative for a pressed key; the toggle state of
// keys like Caps Lock is not reported. Other threads and codes outside 0 to 255 get 0.
short GetKeyState(int vk)
{
    if (vk < 0 || vk >= static_cast<int>(g_keyDown.size()) || !IsGuiThread()) return 0;
    return g_keyDown[static_cast<size_t>(vk)] ? static_cast<short>(0x8000) : 0;
}

// Answers from the retrieved messages too, so a key pressed but still waiting in the queue does
// not show yet.
short GetAsyncKeyState(int vk) { return GetKeyState(vk); }

// Accepts only a mouse hook that the GUI thread sets for itself, given by its own thread id.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId)
{
    if (idHook != WH_MOUSE || !proc || !IsGuiThread() || threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = new CHookTag{proc};
    // Put at the front, so the newest hook runs first and passes on to the older ones behind it.
    g_mouseHooks.insert(g_mouseHooks.begin(), h);
    return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    // The handle is looked up among the live hooks before it is deleted, so null or an unknown
    // handle fails with ERROR_INVALID_HANDLE.
    auto it = std::find(g_mouseHooks.begin(), g_mouseHooks.end(), hook);
    if (!IsGuiThread() || it == g_mouseHooks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_mouseHooks.erase(it);
    delete hook;
    return TRUE;
}

// The hook after the one running now, whatever handle is given (as on
// Windows, where the handle is ignored).
LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam)
{
    if (!IsGuiThread()) return 0;
    return RunHooksFrom(g_hookRunning + 1, code, wParam, lParam);
}
