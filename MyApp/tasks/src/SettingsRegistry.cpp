/*
 * Reads registry values with a size limit and copies text into fixed buffers; the DWORD and text
 * readers both go through QuerySettingBytes, which reports the type of a value to nobody.
 */
#include "SettingsRegistry.h"

#include <cstring>

bool QuerySettingBytes(HKEY key, const WCHAR* name, DWORD maxBytes, std::vector<BYTE>* data)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first call asks only for the size, so an oversized value is refused before memory is
    // taken for it.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size > maxBytes)
        return false;
    data->assign(size, 0);
    if (size == 0) return true;
    if (RegQueryValueExW(key, name, nullptr, &type, data->data(), &size) != ERROR_SUCCESS) return false;
    // The value may have shrunk between the two calls; size now holds what was really read.
    data->resize(size);
    return true;
}

bool QuerySettingDword(HKEY key, const WCHAR* name, DWORD* value)
{
    std::vector<BYTE> data;
    if (!QuerySettingBytes(key, name, sizeof(DWORD), &data)) return false;
    DWORD v = 0;
    // A value shorter than four bytes fills the low bytes and the rest stay zero: the single byte
    // 05 gives 5.
    std::memcpy(&v, data.data(), data.size());
    *value = v;
    return true;
}

bool QuerySettingText(HKEY key, const WCHAR* name, DWORD maxBytes, std::u16string* text)
{
    std::vector<BYTE> data;
    if (!QuerySettingBytes(key, name, maxBytes, &data)) return false;
    text->clear();
    // Bytes pair up low byte first, and an odd last byte is ignored: 41 00 42 00 00 gives "AB".
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text->push_back(c);
    }
    return true;
}

bool CopyCut(WCHAR* buffer, size_t size, std::u16string_view text)
{
    if (size == 0) return text.empty();
    // One unit is kept for the terminator: with size 4, "abc" fits whole, while "abcd" becomes
    // "abc" and returns false.
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n == text.size();
}

bool CopyCutNarrow(char* buffer, size_t size, std::string_view text)
{
    if (size == 0) return text.empty();
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n == text.size();
}
