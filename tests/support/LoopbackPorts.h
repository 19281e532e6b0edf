// Ports on 127.0.0.1 for servers the tests start.
#pragma once

// A port no one listens on now (0 when none could be had).
unsigned FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool IsListeningOnLoopback(unsigned port);
