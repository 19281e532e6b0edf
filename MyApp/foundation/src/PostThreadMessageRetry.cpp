#include "foundation/PostThreadMessageRetry.h"

#include "platform/messages.h"
#include "platform/system.h"

BOOL PostThreadMessageRetry(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, int attempts)
{
    BOOL posted = PostThreadMessageW(threadId, message, wParam, lParam);
    for (int tries = 1; !posted && tries < attempts; ++tries) {
        Sleep(1);
        posted = PostThreadMessageW(threadId, message, wParam, lParam);
    }
    return posted;
}
