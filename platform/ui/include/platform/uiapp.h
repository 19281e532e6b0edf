// The desktop program's GUI thread. Everything of platform/winuser.h and
// platform/wingdi.h that shows windows needs it; the service never links it.
#pragma once

#include "platform/messages.h"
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
