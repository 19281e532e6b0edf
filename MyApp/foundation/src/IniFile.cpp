/*
 * Reads, changes and writes back an INI file whose narrow text is held in memory by an IniFile.
 * The shared ini helpers do the searching and editing, while the functions here add the char type,
 * the size limits and the conversions to wide text and numbers. A structure must be initialised
 * before its first load, because loading closes whatever it held. Changes reach the disk through a
 * save, which closing is handed as its callback.
 */
#include "foundation/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "IniText.h"
#include "foundation/Hex.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/replacefile.h"

namespace {

constexpr LONGLONG kMaxFileBytes = 0xFFFFFF;
constexpr int kGrowthExtra = 2;

} // namespace

void IniFileInit(IniFile* ini)
{
    if (ini) ini::Init(ini);
}

INT IniFileLoad(IniFile* ini, LPCWSTR path)
{
    if (!ini) return 0;
    IniFileClose(ini);
    return ini::Load<IniFile, char>(ini, path, OPEN_ALWAYS, kMaxFileBytes, [ini](const std::string& bytes) {
        // Rounds up to whole 1024-byte steps and adds 4: 1000 bytes get a capacity of 1028, an
        // empty file 4.
        const int capacity = static_cast<int>((bytes.size() + 1023) / 1024 * 1024 + 4);
        ini::AdoptText(ini, bytes.data(), bytes.size(), capacity);
    });
}

// Having nothing to write counts as success. The modified flag is cleared only after the file was
// replaced, so a failed save can be repeated.
INT IniFileSave(IniFile* ini)
{
    if (!ini || !ini->modified || !ini->text) return 1;
    if (!ReplaceFileContentsW(ini->path, ini->text, static_cast<size_t>(ini->length))) return 0;
    ini->modified = 0;
    return 1;
}

INT IniFileClose(IniFile* ini)
{
    return ini ? ini::Close(ini, IniFileSave) : 0;
}

void IniFileFree(IniFile* ini) { IniFileClose(ini); }

INT IniFileGetString(IniFile* ini, const char* section, const char* key, const char* defaultValue, char* buffer,
                     INT capacity)
{
    if (!ini) return 0;
    std::string value;
    if (ini::GetValue(ini, section, key, &value)) return ini::CopyOut(value.data(), value.size(), buffer, capacity);
    // Without a default, a missing key returns 0 and leaves the buffer untouched.
    if (!defaultValue) return 0;
    return ini::CopyOut(defaultValue, std::strlen(defaultValue), buffer, capacity);
}

INT IniFileGetStringW(IniFile* ini, const char* section, const char* key, LPCWSTR defaultValue, LPWSTR buffer,
                      INT capacity)
{
    if (!ini) return 0;
    std::string value;
    if (ini::GetValue(ini, section, key, &value)) {
        // The stored text is in the ANSI code page, so only a found value is converted; the
        // default is already wide.
        const std::u16string wide = WideFromNarrow(CP_ACP, value);
        return ini::CopyOut(wide.data(), wide.size(), buffer, capacity);
    }
    if (!defaultValue) return 0;
    return ini::CopyOut(defaultValue, ini::Len(defaultValue), buffer, capacity);
}

INT IniFileGetInt(IniFile* ini, const char* section, const char* key, INT defaultValue)
{
    std::string text;
    if (!ini || !ini::GetValue(ini, section, key, &text)) return defaultValue;
    // Only the first 31 characters take part in the number.
    text.resize(std::min<size_t>(text.size(), 31));
    // "0x1F" gives 31. Other text is read as decimal up to the first non-digit, so "12abc" gives
    // 12 and "abc" gives 0, not the default.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<INT>(HexToUInt32A(text.c_str()));
    return static_cast<INT>(std::strtol(text.c_str(), nullptr, 10));
}

INT IniFileSetString(IniFile* ini, const char* section, const char* key, const char* value)
{
    if (!ini) return 0;
    return ini::SetString(ini, section, key, value ? value : "", false, kGrowthExtra);
}

INT IniFileSetStringW(IniFile* ini, const char* section, const char* key, LPCWSTR value)
{
    // A null value becomes an empty string, as in the narrow form.
    const std::string narrow = value ? NarrowFromWide(CP_ACP, std::u16string_view(value, ini::Len(value))) : std::string();
    return IniFileSetString(ini, section, key, narrow.c_str());
}

INT IniFileSetInt(IniFile* ini, const char* section, const char* key, INT value)
{
    // The longest value, -2147483648, needs 12 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return IniFileSetString(ini, section, key, text);
}
