/*
 * Keeps an INI file in memory as one UTF-16 text and edits it there. Loading decodes the file's
 * bytes and records which form they had; the get, set and delete calls work on the text through
 * the shared ini helpers; saving encodes the text back into the recorded form and replaces the
 * file. Init has to come first, because Load begins by closing whatever the object holds.
 */
#include "foundation/IniFile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "IniText.h"
#include "foundation/Hex.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/replacefile.h"

namespace {

// Files are read whole; the object is meant for small files.
constexpr LONGLONG kMaxFileBytes = 64LL << 20;
constexpr int kGrowthExtra = 0;

// The text of the file's bytes and the form they were in: a byte-order
// mark decides UTF-16LE or UTF-8, anything else is the ANSI code page.
std::u16string Decode(const std::string& bytes, INT* encoding)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        *encoding = kIniEncodingUtf16;
        // The two mark bytes are left out and an odd last byte is dropped: 7 bytes give (7 - 2) /
        // 2 = 2 units.
        std::u16string text((n - 2) / 2, u'\0');
        std::memcpy(text.data(), b + 2, text.size() * 2);
        return text;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *encoding = kIniEncodingUtf8;
        return WideFromUtf8(std::string_view(bytes).substr(3));
    }
    *encoding = kIniEncodingAnsi;
    return WideFromNarrow(CP_ACP, bytes);
}

} // namespace

void WideIniFileInit(WideIniFile* ini)
{
    if (ini) ini::Init(ini);
}

// A missing file is not created; saved later, it takes the form this
// object last read, ANSI at first.
INT WideIniFileLoad(WideIniFile* ini, LPCWSTR path)
{
    if (!ini) return 0;
    WideIniFileClose(ini);
    return ini::Load<WideIniFile, WCHAR>(ini, path, OPEN_EXISTING, kMaxFileBytes, [ini](const std::string& bytes) {
        INT encoding = kIniEncodingAnsi;
        const std::u16string text = Decode(bytes, &encoding);
        // The 1024 units on top leave room for edits: 100 ANSI bytes ask for a capacity of 1124.
        const int capacity = static_cast<int>(std::max(bytes.size(), text.size()) + 1024);
        // The form changes only once the text is adopted; after a failed adoption the object still
        // saves in its earlier form.
        if (ini::AdoptText(ini, text.data(), text.size(), capacity)) ini->encoding = encoding;
    });
}

// Having nothing to write also counts as success. After a failure modified stays set, so a later
// call tries again.
INT WideIniFileSave(WideIniFile* ini)
{
    if (!ini || !ini->modified || !ini->text) return 1;
    const std::u16string_view text(ini->text, static_cast<size_t>(ini->length));
    std::string bytes;
    if (ini->encoding == kIniEncodingUtf16) {
        bytes = "\xFF\xFE";
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    } else if (ini->encoding == kIniEncodingUtf8) {
        bytes = "\xEF\xBB\xBF" + Utf8FromWide(text);
    } else {
        bytes = NarrowFromWide(CP_ACP, text);
        if (bytes.empty() && !text.empty()) return 0;   // the conversion failed
    }
    if (!ReplaceFileContentsW(ini->path, bytes.data(), bytes.size())) return 0;
    ini->modified = 0;
    return 1;
}

INT WideIniFileClose(WideIniFile* ini)
{
    return ini ? ini::Close(ini, WideIniFileSave) : 0;
}

void WideIniFileFree(WideIniFile* ini) { WideIniFileClose(ini); }

INT WideIniFileGetString(WideIniFile* ini, LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                         INT capacity)
{
    if (!ini) return 0;
    std::u16string value;
    if (ini::GetValue(ini, section, key, &value)) return ini::CopyOut(value.data(), value.size(), buffer, capacity);
    if (!defaultValue) return 0;
    return ini::CopyOut(defaultValue, ini::Len(defaultValue), buffer, capacity);
}

INT WideIniFileGetInt(WideIniFile* ini, LPCWSTR section, LPCWSTR key, INT defaultValue)
{
    std::u16string text;
    // The default is for a value that is not found; text that is found gets converted whatever it
    // holds.
    if (!ini || !ini::GetValue(ini, section, key, &text)) return defaultValue;
    text.resize(std::min<size_t>(text.size(), 63));
    // The prefix picks the base: "0x10" goes to the hexadecimal reader, while "010" is read in
    // base 10 and gives 10.
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        return static_cast<INT>(HexToUInt32W(text.c_str()));
    return static_cast<INT>(WcsToL(text.c_str(), nullptr, 10));
}

INT WideIniFileSetString(WideIniFile* ini, LPCWSTR section, LPCWSTR key, LPCWSTR value)
{
    if (!ini) return 0;
    return ini::SetString(ini, section, key, value ? value : u"", true, kGrowthExtra);
}

// Cuts the section out together with the line ends and spaces behind it, so no gap stays where it
// stood.
INT WideIniFileDeleteSection(WideIniFile* ini, LPCWSTR section)
{
    if (!ini || !ini->text || !ini->loaded || !ini->open) return 0;
    int start, end;
    if (!ini::FindSection(ini, section, false, &start, &end)) return 0;
    while (end < ini->length && (ini->text[end] == u'\n' || ini->text[end] == u'\r' || ini->text[end] == u' ')) ++end;
    ini::Forget(ini);
    return ini::Replace(ini, start, end, u"", 0, kGrowthExtra);
}
