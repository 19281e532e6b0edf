// RFC 3986 percent-encoding for URLs, query strings and form bodies:
// A-Z a-z 0-9 - . _ ~ stay, everything else becomes %XX (upper case).
#pragma once

#include "foundation/Strings.h"

// Each byte by itself (UTF-8 text comes out as RFC 3986 asks). With
// keepPercent a '%' is copied (text that is already encoded). The output
// is replaced, never appended to.
void UrlEncodeA(const char* text, CMString& output, int keepPercent);
// Other characters go out as the %XX of their UTF-8 bytes.
void UrlEncodeW(const WCHAR* text, CWString& output, int keepPercent);
