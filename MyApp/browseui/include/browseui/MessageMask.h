// What a protocol line may show: the secrets a back-end should already
// have masked are masked again before a line reaches a window.
#pragma once

#include <string>

#include "platform/wintypes.h"

// At any level: a line starting with "PASS " (any case) shows as
// "PASS *****", one starting with "AUTH PLAIN " (or any "AUTH <mechanism>
// <response>") keeps "AUTH PLAIN " (the mechanism) and
// one holding "Authorization:" keeps what comes before it, each followed
// by "*****". Other lines stay as they are.
std::u16string MaskProtocolSecrets(int level, const WCHAR* text);
