// The texts that identify a running program: its version string and the
// operating system it runs on (application log, about page, support mail).
#pragma once

#include "platform/wintypes.h"

// The built-in version, one byte per part, most significant first: the
// same four numbers as the program's version resource.
DWORD BuiltInVersion();

// "<text 5121 of the active language module> Ver<a.b.c.d>", for example
// "English Version Ver26.0.0.1", cut to the buffer. Nonzero when the
// numbers came from the program file's version resource; 0 when the
// built-in version was used, or for a null buffer or a size below 1
// (nothing written then).
int GetVersionString(LPWSTR buffer, int size);

// The distribution and kernel: "<distribution>, 64-bit (kernel <release>)",
// for example "Debian GNU/Linux 12 (bookworm), 64-bit (kernel 6.1.0-18-amd64)";
// ", 32-bit" on x86, no width on other processors. The distribution is
// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), else NAME and
// VERSION, else the kernel's name. 1 when built; 0 with "Unknown Linux"
// when the kernel cannot be asked. Cut to the buffer.
int OsEditionName(LPWSTR buffer, int size);

// The same text from its parts: the os-release file's text (may be null),
// the kernel's name, processor (uname -m) and release (uname -r).
int OsEditionNameFrom(const char* osRelease, const char* sysName, const char* machine, const char* release,
                      LPWSTR buffer, int size);
