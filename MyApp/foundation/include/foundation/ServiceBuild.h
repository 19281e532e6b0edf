// Whether this process is the service program. The shared libraries are
// built once for both programs; the few operations that behave otherwise in
// the service (nobody to ask, no windows, fixed texts, extra log lines)
// test this. The service program sets it first thing.
#pragma once

void SetServiceBuild(bool on);
bool IsServiceBuild();
