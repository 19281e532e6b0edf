// "Tarvenix.ini" sits in the user's data folder, where a person may edit it
// or another program may write it in another code page. Any bytes must
// load into lists that hold what the lists promise (at most 32 texts, none
// empty, repeated, longer than the lists keep, holding a NUL or a broken
// surrogate pair), what is saved must load back the same, a byte-order
// mark in front must change nothing, and a value that is UTF-8 must decode
// to exactly its characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../src/ItemListText.h"
#include "FuzzFolder.h"
#include "platform/codepage.h"
#include "uikit/ItemMngr.h"

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool WellFormed(const std::u16string& t)
{
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsLow(t[i])) return false;
        if (IsHigh(t[i]) && (++i == t.size() || !IsLow(t[i]))) return false;
    }
    return true;
}

void CheckTexts(const std::vector<std::u16string>& texts)
{
    if (texts.size() > static_cast<size_t>(CItemMngr::kMaxItems)) std::abort();
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::u16string& t = texts[i];
        if (t.empty() || t.size() > static_cast<size_t>(CItemMngr::kItemTextMax)) std::abort();
        if (t.find(u'\0') != std::u16string::npos || !WellFormed(t)) std::abort();
        for (size_t k = 0; k < i; ++k)
            if (texts[k] == t) std::abort();
    }
}

// What the lists save, read again from the written text (in memory: a
// save to disk only copies the text).
std::vector<std::u16string> ReadBack(const char* section, const std::vector<std::u16string>& texts)
{
    IniFile ini;
    IniFileInit(&ini);
    IniFileLoad(&ini, nullptr);
    if (!itemlist::WriteTexts(&ini, section, texts)) std::abort();
    std::vector<std::u16string> back = itemlist::ReadTexts(&ini, section);
    IniFileFree(&ini);
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A single-byte, a double-byte and the UTF-8 ANSI code page, picked by
    // the input's length so that no byte of the file is spent on it.
    static const UINT kPages[] = {1252, 932, CP_UTF8};
    SetProcessACP(kPages[size % 3]);

    FuzzClearFolder();
    const std::string path = FuzzPath("Tarvenix.ini");
    FuzzWriteFile(path, data, size);
    // The same bytes behind an editor's UTF-8 byte-order mark read alike.
    const std::string marked = FuzzPath("marked.ini");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string withMark = bom + std::string(reinterpret_cast<const char*>(data), size);
    FuzzWriteFile(marked, withMark.data(), withMark.size());
    const bool hasMark = size >= 3 && std::string_view(reinterpret_cast<const char*>(data), 3) == bom;
    IniFile ini, markedIni;
    IniFileInit(&ini);
    IniFileInit(&markedIni);
    IniFileLoad(&ini, WideFromUtf8(path).c_str());
    IniFileLoad(&markedIni, WideFromUtf8(marked).c_str());
    for (const char* section : {"Folders", "Types"}) {
        const std::vector<std::u16string> texts = itemlist::ReadTexts(&ini, section);
        CheckTexts(texts);
        if (ReadBack(section, texts) != texts) std::abort();
        if (!hasMark && itemlist::ReadTexts(&markedIni, section) != texts) std::abort();
    }
    IniFileFree(&ini);
    IniFileFree(&markedIni);

    // The input as one value.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = itemlist::DecodeValue(bytes);
    const bool utf8 = size > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                      static_cast<int>(size), nullptr, 0) > 0;
    if (utf8 && Utf8FromWide(text) != bytes) std::abort();
    for (size_t max : {size_t{0}, size_t{1}, size / 2, static_cast<size_t>(CItemMngr::kItemTextMax)}) {
        const std::u16string cut = itemlist::Cut(text, max);
        if (cut.size() > max || text.compare(0, cut.size(), cut) != 0) std::abort();
        if (cut.size() < text.size() && (cut.size() + 1 < max || (!cut.empty() && IsHigh(cut.back()))))
            std::abort();
    }
    return 0;
}
