// Thread message queues, message-only windows, timers and registered
// messages. One model for the service (no display at all) and the desktop
// program: every thread that calls a message function, waits on a handle or
// was started with CreateThread has a queue; a window is a message target
// owned by the thread that created it, and its procedure runs on that thread.
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

using LPMSG = struct MSG*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// Messages the layer itself generates or handles.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// The parent of a message-only window.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Queue-status bits of the wake masks.
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_RAWINPUT = 0x0400;
constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
constexpr UINT SMTO_ERRORONEXIT = 0x0020;
// A thread that has not looked at its queue for this long is hung.
constexpr DWORD kHungThreadMs = 5000;

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Registered message numbers and class atoms come from 0xC000 ... 0xFFFF.
constexpr UINT kFirstRegisteredMessage = 0xC000;

// Posting. Fail with ERROR_INVALID_THREAD_ID (no such thread, or its queue
// has ended), ERROR_INVALID_WINDOW_HANDLE, or ERROR_NOT_ENOUGH_QUOTA when
// the target's queue already holds 10000 posted messages. A null window
// posts to the calling thread.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sets the calling thread's quit flag: WM_QUIT (wParam = the code) is
// retrieved once no posted message is left before it.
void PostQuitMessage(int exitCode);

// Retrieval. Sent messages addressed to the thread are handled first (and
// never returned); then posted messages in their order, then WM_QUIT, then
// due timers (one WM_TIMER per timer, however many periods have passed).
// The window filter: null = any window of the thread and thread messages,
// (HWND)-1 = thread messages only, else that window. The range 0, 0 takes
// every message; WM_QUIT is taken whatever the filter.
// GetMessageW: 1, 0 for WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// The time (GetTickCount) of the message the calling thread took last with
// GetMessageW or PeekMessageW (PM_REMOVE).
LONG GetMessageTime();
// Waits until input arrives that the thread has not seen yet.
BOOL WaitMessage();
// Key messages of a desktop thread post their WM_CHAR (or WM_SYSCHAR)
// messages, TRUE; FALSE for anything else and without a display.
BOOL TranslateMessage(const MSG* msg);
// Calls the window's procedure (or the timer procedure of a WM_TIMER) on
// the calling thread, which must own the window; 0 otherwise.
LRESULT DispatchMessageW(const MSG* msg);

// Sending. To a window of the calling thread the procedure is called
// directly. To a window of another thread the caller waits until that
// thread has handled it and returns its answer; while waiting it handles the
// messages other threads send to it, so two threads that send to each other
// do not deadlock. 0 when the window is invalid or its thread ends first.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW with a time-out: nonzero when handled (the answer in
// *result), 0 with ERROR_TIMEOUT or ERROR_INVALID_WINDOW_HANDLE. SMTO_BLOCK:
// does not handle sends to the caller while waiting. SMTO_ABORTIFHUNG:
// fails at once when the target thread is hung. SMTO_NOTIMEOUTIFNOTHUNG:
// the time-out ends the wait only while the target thread is hung. A message
// that timed out is still handled later; its answer is dropped.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);

// Timers of the calling thread. With a window (owned by the calling
// thread) the timer is (window, id) and replaces one of the same pair; with
// a null window the id of an existing thread timer replaces it, otherwise a
// new id is made. The period is clamped to USER_TIMER_MINIMUM ...
// USER_TIMER_MAXIMUM. Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// One number per name (names compare ignoring case) in all the user's
// processes that share a runtime folder (a table there, under its lock;
// for the process alone when the folder cannot be used), 0xC000 ...
// 0xFFFF; 0 with ERROR_INVALID_PARAMETER for an empty name,
// ERROR_NOT_ENOUGH_MEMORY once the range is used up.
UINT RegisterWindowMessageW(LPCWSTR name);

// The user's other processes (of one runtime folder) see this process's
// top-level windows, whose handles are unique among them: FindWindowW,
// EnumWindows, EnumThreadWindows, IsWindow, GetClassNameW and GetWindowThreadProcessId
// answer for them, and PostMessageW, SendMessageW and
// SendMessageTimeoutW reach them over a socket of the owning process
// (checked to be of the same user both ways). Only integers cross:
// messages below WM_USER whose parameters may be pointers are refused
// (ERROR_MESSAGE_SYNC_ONLY when posted, ERROR_INVALID_PARAMETER when
// sent), except WM_COPYDATA, whose bytes (at most 1 MiB) the receiver
// gets as a copy of its own, valid while it handles the message.
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    LPVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;
// A top-level window (not message-only) of this process, else of another
// one, whose class (a name or an atom of this process) and title match,
// ignoring case; null for any. Null with ERROR_FILE_NOT_FOUND when none.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// Every top-level window: this process's, then the others'. The
// procedure returns FALSE to stop (the result is then FALSE).
BOOL EnumWindows(BOOL (*proc)(HWND, LPARAM), LPARAM lParam);
// The top-level windows a thread (of any of these processes) made.
BOOL EnumThreadWindows(DWORD threadId, BOOL (*proc)(HWND, LPARAM), LPARAM lParam);

// Window classes, per process; class names compare ignoring case.
// Fails with ERROR_CLASS_ALREADY_EXISTS or ERROR_INVALID_PARAMETER.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it
// exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// The class name may be an atom (MAKEINTATOM). The window belongs to the
// calling thread. WM_NCCREATE and WM_CREATE are sent with the
// CREATESTRUCTW; FALSE from the first or -1 from the second destroys the
// window and the result is null. ERROR_CANNOT_FIND_WND_CLASS for an unknown
// class.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window (else ERROR_ACCESS_DENIED).
// WM_DESTROY, then the windows whose parent it is, then WM_NCDESTROY; its
// timers end and its posted messages are dropped.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// WM_NCCREATE: TRUE; WM_CLOSE: DestroyWindow; everything else 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The GWLP_ and GWL_ indexes above, or a byte offset into the window's
// cbWndExtra bytes (ERROR_INVALID_INDEX beyond them). SetWindowLongPtrW
// returns the previous value.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// The thread that owns the window (0 for an invalid window); the process id
// through processId when not null.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Shares (attach TRUE) or stops sharing the input state (focus, active
// window) of two threads that both have a message queue. FALSE with
// ERROR_INVALID_PARAMETER for one thread twice, a thread without a queue,
// or a detach of threads that are not attached. A thread's attachments end
// with its queue.
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach);
// Whether the two threads share their input (attached either way round).
BOOL IsThreadInputAttached(DWORD a, DWORD b);

// The window tree. Siblings are in the order they were made (a new one
// below the others) until SetWindowPos restacks them: that is the Z order
// GetWindow walks and the tab order of a dialog's controls.
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// The parent of a child window, the owner of a top-level one.
HWND GetParent(HWND hwnd);
// Returns the previous parent; HWND_MESSAGE makes it message-only.
// ERROR_INVALID_PARAMETER when the new parent is the window or below it.
HWND SetParent(HWND hwnd, HWND parent);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetAncestor(HWND hwnd, UINT flags);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int bufferMax);
int GetDlgCtrlID(HWND hwnd);
// The direct child with that id; ERROR_CONTROL_ID_NOT_FOUND.
HWND GetDlgItem(HWND dialog, int id);

// What the window's class was registered with.
constexpr int GCLP_HBRBACKGROUND = -10;
constexpr int GCLP_HCURSOR = -12;
constexpr int GCLP_HICON = -14;
constexpr int GCLP_WNDPROC = -24;
constexpr int GCL_STYLE = -26;
constexpr int GCW_ATOM = -32;
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index);

inline LPCWSTR MAKEINTATOM(ATOM atom)
{
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom));
}

// For the event loop of the desktop program: the calling thread's queue
// calls hook(context) on the thread that added input (a post, a send, a
// quit, a new timer), without any lock of the layer held, so that loop can
// wake up and pump the queue with PeekMessageW. Null removes the hook.
using QueueWakeHook = void (*)(void* context);
void SetThreadQueueWakeHook(QueueWakeHook hook, void* context);
// The next moment (GetTickCount64 milliseconds) a timer of the calling
// thread falls due, or ~0 when it has none: that loop arms its own timer.
ULONGLONG GetThreadQueueNextTimerDue();

// Waits on the handles (as WaitForMultipleObjects) or for queue input of
// the calling thread that the wake mask selects: WAIT_OBJECT_0 + count when
// input ended the wait. Input counts only when it arrived after the
// thread last looked at its queue, unless MWMO_INPUTAVAILABLE is given.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);
