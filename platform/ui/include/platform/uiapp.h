// The desktop program's GUI thread. Everything of platform/winuser.h and
// platform/wingdi.h that shows windows needs it; the service never links it.
#pragma once

#include "platform/messages.h"
#include "platform/monitors.h"
#include "platform/wintypes.h"

// Makes the calling thread the GUI thread: creates the toolkit's
// application object when there is none yet (from argc and argv, which
// must outlive it), registers the built-in window classes and has the
// thread's message queue pumped by the toolkit's event loop, so that every
// wait of this thread for messages also draws and takes input. FALSE when
// no display can be opened or another thread is the GUI thread already.
BOOL UiInitialize(int& argc, char** argv);
BOOL UiIsGuiThread();

// The modal loops of dialogs and message boxes offer each message to the
// calling thread's filter first (the place of a framework's
// PreTranslateMessage); TRUE takes the message. Null: no filter.
using UiModalFilter = BOOL (*)(MSG* msg);
void UiSetModalFilter(UiModalFilter filter);

// A clock for tests. On: GetTickCount64, GetTickCount, message times
// (GetMessageTime), the window and thread timers of every thread and the
// waits of the modal loops and the message pump measure time with it, and
// it stands still; timers fall due only when it moves. Off again: the
// clock runs on from where it stood (never backwards).
void UiSetTestClock(BOOL on);
// Moves the test clock on by ms: on its way it stops at each moment a
// timer of the calling thread falls due, in order, and dispatches the
// WM_TIMER messages due then (sent messages are handled too; posted ones
// stay for the loop that runs). Timers of other threads are woken and fire
// in their own loops. Nothing sleeps. FALSE when the test clock is off.
BOOL UiAdvanceTestClock(DWORD ms);

// A test's screen DPI: the monitor's DPI becomes dpi, and each top-level
// window on it whose DPI that changes gets WM_DPICHANGED, as when the
// window moves to a screen of that DPI. The toolkit reads one DPI for all
// screens of an X display, so nothing else changes a screen's DPI.
BOOL UiSetMonitorDpiForTest(HMONITOR monitor, UINT dpi);

// The desktop program's one look wherever it runs (the toolkit's Fusion
// style and its standard palette), so that screenshots compare: before
// UiInitialize for the style; the palette follows once the application
// object exists.
void UiUseStandardLook();
