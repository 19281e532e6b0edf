// The recent item lists' texts as "Tarvenix.ini" holds them, apart from the
// lists and the desktop layer (the fuzz target reads them alone).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/IniFile.h"

namespace itemlist {

// At most max UTF-16 units, never ending between the halves of a pair.
std::u16string Cut(std::u16string text, size_t max);
// A stored value: UTF-8 when its bytes are valid UTF-8, else the ANSI code
// page.
std::u16string DecodeValue(std::string_view bytes);
// The section's item texts in order: "Num" keys "Item1".. (32 when "Num"
// is missing, at most 32), each value read whole, decoded and cut to the
// lists' length. Empty values, values holding a NUL (no path or pattern
// has one) and exact repeats are left out.
std::vector<std::u16string> ReadTexts(IniFile* ini, const char* section);
// "Item1".. and "Num" as UTF-8, every value whole however long; false when
// one could not be set.
bool WriteTexts(IniFile* ini, const char* section, const std::vector<std::u16string>& texts);

}   // namespace itemlist
