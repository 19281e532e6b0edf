// Ports on 127.0.0.1 for servers the tests start.
#pragma once

// A port no one listens on now (0 when none could be had).
unsigned FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool IsListeningOnLoopback(unsigned port);
// A machine-wide claim on a name, held until close() of the descriptor or
// the process's end; -1 while another process holds it (wait: try again
// until it is free). No file is made: the name lives in the kernel.
int ClaimMachineName(const char* name, bool wait);
