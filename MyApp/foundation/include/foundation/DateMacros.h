// Date and time macros in user texts: "<date:PICTURE>" and "<time:PICTURE>"
// in English, "<DATE:...>" and "<TIME:...>" (any other mix of case) in the
// user's locale. A date picture may end with "-N" or "- N": N days back.
#pragma once

#include "platform/wintypes.h"

// The longest picture is one character less than this.
constexpr int kDateMacroPictureLimit = 128;

// *length: output size in characters on entry, the whole expanded length on
// return. out may be null to measure. time null: the current local time,
// taken once per call. Returns 0 no macro, 1 expanded, -1 a macro keyword
// without '>', -2 a picture too long (length 0), -3 out too small (cut).
int ExpandDateMacros(const WCHAR* text, WCHAR* out, int* length, const SYSTEMTIME* time);
