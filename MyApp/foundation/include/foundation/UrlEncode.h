// RFC 3986 percent-encoding for URLs, query strings and form bodies:
// A-Z a-z 0-9 - . _ ~ stay, everything else becomes %XX (upper case).
#pragma once

#include <string>

#include "foundation/Strings.h"

// Appends text to out, each byte by itself (UTF-8 text comes out as RFC 3986
// asks); out is never cleared. With encodeSlash 0 a '/' is copied (paths).
// With encodePercent 0 a '%' is copied, so text that is already encoded
// passes through; callers with raw text (a key that may hold a literal '%')
// pass encodePercent 1, or escape '%' themselves first.
void UrlEncodeAppendA(const char* text, std::string& out, int encodeSlash, int encodePercent);
// Other characters go out as the %XX of their UTF-8 bytes; '/' is always
// encoded. With keepPercent a '%' is copied. The output is replaced.
void UrlEncodeW(const WCHAR* text, CWString& output, int keepPercent);
