#include "mailstore/MailItemNames.h"

#include <cstring>

#include "foundation/Crc32.h"
#include "foundation/NameRules.h"
#include "foundation/PathUtils.h"

// Five signs beyond digits and capitals: valid in file names, none of the
// coding's own '%', '(' and ')'.
const char kSafeNameAlphabet[42] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_!#$";
static_assert(sizeof(kSafeNameAlphabet) == 42);

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

void AppendHexBytes(std::u16string& out, const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
}

int HexDigit(WCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool ReadHexBytes(const WCHAR* text, void* out, size_t count)
{
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        p[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool IsSafeNameChar(WCHAR c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' ||
           c == u'&' || c == u',' || c == u'.' || c == u';' || c == u'@';
}

} // namespace

int BuildMailItemName(std::u16string& out, const WCHAR* subject, const tagMAPI_NAME_KEY* key, int flags)
{
    out.clear();
    if (key) {
        out += u'@';
        if (flags & MAIL_NAME_CRC) AppendHexBytes(out, &key->crc, 4);
        if (flags & MAIL_NAME_TIME) {
            AppendHexBytes(out, &key->time.dwLowDateTime, 4);
            AppendHexBytes(out, &key->time.dwHighDateTime, 4);
        }
        out += u'@';
    }
    if ((flags & MAIL_NAME_SUBJECT) && subject && *subject) {
        out += subject;
        const WCHAR last = out.back();
        if (last == u' ' || last == u'.') {
            size_t end = out.size();
            while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'.')) --end;
            out.resize(end);
        }
    }
    if (flags & MAIL_NAME_MSG)
        out += u".msg";
    else if (flags & MAIL_NAME_EML)
        out += u".eml";
    return 1;
}

int ParseMailItemName(const WCHAR* path, tagMAPI_NAME_KEY* key, int* flags, const WCHAR** title)
{
    if (flags) *flags = 0;
    if (!path) return 0;
    const WCHAR* name = GetFileNamePart(path);
    if (name[0] != u'@') return 0;
    const WCHAR* second = name + 1;
    while (*second && *second != u'@') ++second;
    if (!*second) return 0;
    const size_t position = static_cast<size_t>(second - name);
    if ((position - 1) % 8 != 0) return 0;
    tagMAPI_NAME_KEY parsed{};
    int found = 0;
    if (position == 9 || position == 17) {
        if (!ReadHexBytes(name + 1, &parsed.crc, 4)) return 0;
        found = 1;
    } else if (position == 25 || position == 33) {
        if (!ReadHexBytes(name + 1, &parsed.crc, 4) || !ReadHexBytes(name + 9, &parsed.time.dwLowDateTime, 4) ||
            !ReadHexBytes(name + 17, &parsed.time.dwHighDateTime, 4))
            return 0;
        found = 3;
    } else {
        return 0;
    }
    if (key) *key = parsed;
    if (flags) *flags = found;
    if (title) *title = second + 1;
    return 1;
}

int GetMailItemTitle(const WCHAR* name, WCHAR* buffer, int size)
{
    if (!name) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    if (!buffer || size <= 0) return 1;
    const WCHAR* start = name;
    const WCHAR* end = nullptr;
    if (name[0] == u'@') {
        const WCHAR* second = name + 1;
        while (*second && *second != u'@') ++second;
        if (*second) {
            start = second + 1;
            for (const WCHAR* p = start; *p; ++p)
                if (*p == u'.') end = p;
        }
    }
    if (!end) end = start + std::char_traits<char16_t>::length(start);
    size_t count = static_cast<size_t>(end - start);
    if (count > static_cast<size_t>(size - 1)) count = static_cast<size_t>(size - 1);
    std::memcpy(buffer, start, count * sizeof(WCHAR));
    buffer[count] = 0;
    PercentUnescapeName(buffer, kEscapeSlashes | kEscapeInvalid | kEscapeLeadingDot);
    return 1;
}

int EncodeSafeNameChars(const WCHAR* source, int length, WCHAR* out, int maximum)
{
    int n = 0;
    bool inRun = false;
    for (int i = 0; i < length; ++i) {
        const WCHAR c = source[i];
        if (IsSafeNameChar(c)) {
            if (inRun) {
                if (n >= maximum) break;
                out[n++] = u')';
                inRun = false;
            }
            if (n >= maximum) break;
            out[n++] = c;
            continue;
        }
        if (n + 4 >= maximum) break;
        if (!inRun) {
            const bool run = i + 1 < length && !IsSafeNameChar(source[i + 1]);
            out[n++] = run ? u'(' : u'%';
            inRun = run;
        }
        out[n++] = static_cast<WCHAR>(kSafeNameAlphabet[c % 41]);
        out[n++] = static_cast<WCHAR>(kSafeNameAlphabet[(c / 41) % 41]);
        out[n++] = static_cast<WCHAR>(kSafeNameAlphabet[c / 1681]);
    }
    if (inRun && n < maximum) out[n++] = u')';
    out[n] = 0;
    return n;
}
