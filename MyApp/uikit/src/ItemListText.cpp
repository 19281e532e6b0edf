#include "ItemListText.h"

#include "platform/codepage.h"
#include "platform/wstr.h"
#include "uikit/ItemMngr.h"

namespace itemlist {

namespace {

// The whole value however long (bounded by the INI object's file size):
// whether it is UTF-8 is decided over all of it.
std::string WholeValue(IniFile* ini, const char* section, const char* key)
{
    std::string value(static_cast<size_t>(CItemMngr::kItemTextMax) * 3 + 2, '\0');
    for (;;) {
        const int n = IniFileGetString(ini, section, key, "", value.data(), static_cast<int>(value.size()));
        if (static_cast<size_t>(n) + 1 < value.size() || value.size() > (1u << 30)) {
            value.resize(static_cast<size_t>(n));
            return value;
        }
        value.resize(value.size() * 2);
    }
}

std::string Key(int k)
{
    char key[16];
    StrPrintf(key, sizeof key, "Item%d", k);
    return key;
}

}   // namespace

std::u16string Cut(std::u16string text, size_t max)
{
    if (text.size() <= max) return text;
    const bool splitsPair = max > 0 && text[max - 1] >= 0xD800 && text[max - 1] <= 0xDBFF;
    text.resize(splitsPair ? max - 1 : max);
    return text;
}

std::u16string DecodeValue(std::string_view bytes)
{
    if (bytes.empty()) return {};
    const int length = static_cast<int>(bytes.size());
    UINT cp = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(cp, flags, bytes.data(), length, nullptr, 0);
    if (n <= 0) {
        cp = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(cp, flags, bytes.data(), length, nullptr, 0);
        if (n <= 0) return {};
    }
    std::u16string out(static_cast<size_t>(n), u'\0');
    out.resize(static_cast<size_t>(MultiByteToWideChar(cp, flags, bytes.data(), length, out.data(), n)));
    return out;
}

std::vector<std::u16string> ReadTexts(IniFile* ini, const char* section)
{
    std::vector<std::u16string> texts;
    int n = IniFileGetInt(ini, section, "Num", CItemMngr::kMaxItems);
    if (n > CItemMngr::kMaxItems) n = CItemMngr::kMaxItems;
    for (int k = 1; k <= n; ++k) {
        const std::string value = WholeValue(ini, section, Key(k).c_str());
        if (value.find('\0') != std::string::npos) continue;
        std::u16string text = Cut(DecodeValue(value), CItemMngr::kItemTextMax);
        if (text.empty()) continue;
        bool seen = false;
        for (size_t i = 0; i < texts.size() && !seen; ++i) seen = texts[i] == text;
        if (!seen) texts.push_back(std::move(text));
    }
    return texts;
}

bool WriteTexts(IniFile* ini, const char* section, const std::vector<std::u16string>& texts)
{
    bool ok = true;
    int k = 0;
    for (const std::u16string& text : texts) {
        const std::string key = Key(++k);
        // A new key's line is cut at the INI object's line length; a value
        // set over an existing key is not.
        ok = IniFileSetString(ini, section, key.c_str(), "") && ok;
        ok = IniFileSetString(ini, section, key.c_str(), Utf8FromWide(text).c_str()) && ok;
    }
    return IniFileSetInt(ini, section, "Num", k) && ok;
}

}   // namespace itemlist
