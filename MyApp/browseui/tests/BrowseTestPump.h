// The window thread's messages handled until a condition holds.
#pragma once

#include "platform/messages.h"

// 20 s at most; the condition's value.
template <class F>
bool PumpUntil(F done, int ms = 20000)
{
    for (int i = 0; i < ms / 5; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    return done();
}
