#include "foundation/MessagePump.h"

#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/threads.h"

#include <atomic>

namespace {

constexpr DWORD kMaxSleepMs = 60000;

std::atomic<MessagePumpClock> g_clock{nullptr};

ULONGLONG Now()
{
    const MessagePumpClock clock = g_clock.load();
    return clock ? clock() : GetTickCount64();
}

bool Signalled(DWORD r) { return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0; }

int PumpWait(HWND hwnd, HANDLE handle, DWORD timeoutMs, bool dispatchThreadMessages)
{
    // 64-bit ticks do not wrap, so a wait never ends early nor runs long
    // across a wrap of the 32-bit counter.
    const ULONGLONG start = Now();
    auto expired = [&] { return timeoutMs != INFINITE && Now() - start >= timeoutMs; };
    while (!hwnd || IsWindow(hwnd)) {
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG elapsed = Now() - start;
            wait = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
        }
        const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, wait, QS_ALLINPUT);
        if (Signalled(r)) return 1;
        if (r == WAIT_FAILED) return 0;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(0);
                    return 0;
                }
                if (msg.hwnd || dispatchThreadMessages) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                const DWORD p = WaitForSingleObject(handle, 0);
                if (Signalled(p)) return 1;
                if (p == WAIT_FAILED) return 0;
                if (expired()) return 0;
                if (hwnd && !IsWindow(hwnd)) return 0;
            }
        }
        if (expired()) return 0;
    }
    return 0;
}

} // namespace

void SetMessagePumpClock(MessagePumpClock clock) { g_clock = clock; }

int WaitWithMessagePump(HANDLE handle, DWORD timeoutMs) { return PumpWait(nullptr, handle, timeoutMs, true); }

int WaitWithMessagePumpForWindow(HWND hwnd, HANDLE handle, DWORD timeoutMs)
{
    return PumpWait(hwnd, handle, timeoutMs, true);
}

int SleepWithMessagePump(DWORD timeMs, BOOL dispatchAll)
{
    // The thread's own pseudo handle never becomes signalled while it waits.
    PumpWait(nullptr, GetCurrentThread(), timeMs > kMaxSleepMs ? kMaxSleepMs : timeMs, dispatchAll != FALSE);
    return 0;
}
