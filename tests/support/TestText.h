// Helpers for UTF-16 text in test assertions.
#pragma once

#include <string>

#include "platform/codepage.h"

inline std::string U8(std::u16string_view s) { return Utf8FromWide(s); }
