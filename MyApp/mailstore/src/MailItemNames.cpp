#include "mailstore/MailItemNames.h"

#include <cstring>
#include <set>
#include <utility>

#include "foundation/Buffers.h"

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
    PercentUnescapeName(buffer, kMailSubjectEscapes);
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

bool DecodeSafeNameChars(const WCHAR* source, int length, std::u16string& out)
{
    out.clear();
    auto value = [](WCHAR c) -> int {
        if (c > 0x7F) return -1;
        const char* at = std::strchr(kSafeNameAlphabet, static_cast<char>(c));
        return at && c ? static_cast<int>(at - kSafeNameAlphabet) : -1;
    };
    auto triplet = [&](int at, WCHAR& c) {
        if (at + 3 > length) return false;
        const int a = value(source[at]), b = value(source[at + 1]), d = value(source[at + 2]);
        if (a < 0 || b < 0 || d < 0) return false;
        const long v = a + 41L * b + 1681L * d;
        if (v > 0xFFFF) return false;
        c = static_cast<WCHAR>(v);
        return true;
    };
    for (int i = 0; i < length;) {
        const WCHAR c = source[i];
        if (c == u'%') {
            WCHAR d = 0;
            if (!triplet(i + 1, d)) return false;
            out += d;
            i += 4;
        } else if (c == u'(') {
            ++i;
            int count = 0;
            while (i < length && source[i] != u')') {
                WCHAR d = 0;
                if (!triplet(i, d)) return false;
                out += d;
                i += 3;
                ++count;
            }
            if (i >= length || count == 0) return false;
            ++i;
        } else if (c == u')') {
            return false;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

std::u16string EscapeMailSubject(const std::u16string& subject)
{
    bool escape = HasInvalidNameCharsW(subject.c_str()) != 0;
    for (char16_t c : subject)
        if (c < 0x20 || c == 0x7F) escape = true;
    if (!escape) return subject;
    CBuf escaped;
    if (!PercentEscapeName(subject.c_str(), escaped, kMailSubjectEscapes)) return subject;
    return reinterpret_cast<const WCHAR*>(escaped.Data());
}

void MakeMailKeysUnique(std::vector<tagMAIL_KEY_SLOT>& slots)
{
    auto keyOf = [](const tagMAPI_NAME_KEY& k) {
        return std::make_pair(k.crc, (static_cast<uint64_t>(k.time.dwHighDateTime) << 32) | k.time.dwLowDateTime);
    };
    std::set<std::pair<uint32_t, uint64_t>> used;
    std::vector<size_t> losers;
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].changed = false;
        if (!used.insert(keyOf(*slots[i].key)).second) losers.push_back(i);
    }
    for (size_t i : losers) {
        tagMAPI_NAME_KEY& k = *slots[i].key;
        uint64_t t = keyOf(k).second;
        if (t == 0) t = slots[i].fallbackTime ? slots[i].fallbackTime : 1;
        while (used.count({k.crc, t})) ++t;
        used.insert({k.crc, t});
        k.time = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
        slots[i].changed = true;
    }
}
