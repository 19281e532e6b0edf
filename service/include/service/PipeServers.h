// The service's command and notify pipes as the module and the main loop
// call them. Until their servers are built these calls fail cleanly: no
// command thread is started and no desktop program is notified.
#pragma once

#include <string>

#include "platform/wintypes.h"

// One detached thread serving one command connection; 1, or 0 when none
// could be started.
int StartCommandPipeThread();
int StartNotifyServer();
void StopNotifyServer();
// The client side: request (sent with its NUL byte), the reply of at most
// replySize bytes within timeoutMs; false with the last error set.
bool CallServiceCommandPipe(const std::string& request, std::string* reply, size_t replySize, DWORD timeoutMs);
