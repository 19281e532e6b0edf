/*
 * Expands %NAME% in wide text from the process environment, trying each name as written and then
 * in capitals. Inserted values are not expanded again.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

bool Lookup(const std::u16string& name, std::u16string& value)
{
    std::string narrow = Utf8FromWide(name);
    const char* v = std::getenv(narrow.c_str());
    if (!v) {
        for (char& c : narrow)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        v = std::getenv(narrow.c_str());
    }
    if (!v) return false;
    value = WideFromUtf8(v);
    return true;
}

} // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view text(source);
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string_view::npos;
        std::u16string value;
        // An empty or unknown name keeps its percent sign, and its closing sign may open the next
        // name: with only B set, to x, "%A%B%" becomes "%Ax".
        if (close != std::u16string_view::npos && close > i + 1 &&
            Lookup(std::u16string(text.substr(i + 1, close - i - 1)), value)) {
            out += value;
            i = close + 1;
        } else {
            out.push_back(text[i++]);
        }
    }
    if (CopyPathToBuffer(out, destination, size) != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    // Counts the terminator, and is returned even when the copy fails.
    return static_cast<DWORD>(out.size() + 1);
}
