/*
 * Converts between plain UTF-16 text and text with entity references, from one fixed table of
 * names and codes. There are two dialects: the table modes, in which encoding and DecodeEntities
 * use the table's own characters, and XML, in which ENTITY_XML writes and XmlTextToWide reads
 * standard references. Both encoding passes, counting and writing, go through EncodeItem, so they
 * agree on what is replaced. EntityBuf wraps the conversions with a heap buffer that grows as
 * needed and is reused, so each result in it lasts until the next call that uses the buffer.
 */
#include "foundation/XmlEntities.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"

namespace {

// code is the number used in a reference, character is what DecodeEntities writes and what the
// table modes look for when encoding. They differ in two rows: "nbsp" decodes to a plain space,
// and "middot" (183) decodes to U+2022, so U+2022 is also what gets encoded as "&middot;".
struct Row {
    int32_t code;
    int32_t character;
    const char* name;
};

// Rows 0-7 are the basic set.
constexpr Row kRows[] = {
    {34, 34, "quot"}, {38, 38, "amp"}, {39, 39, "apos"}, {60, 60, "lt"}, {62, 62, "gt"},
    {10, 10, "lf"}, {13, 13, "cr"}, {160, 0x20, "nbsp"},
    {161, 161, "iexcl"}, {162, 162, "cent"}, {163, 163, "pound"}, {164, 164, "curren"}, {165, 165, "yen"},
    {166, 166, "brvbar"}, {167, 167, "sect"}, {168, 168, "uml"}, {169, 169, "copy"}, {170, 170, "ordf"},
    {171, 171, "laquo"}, {172, 172, "not"}, {173, 173, "shy"}, {174, 174, "reg"}, {175, 175, "macr"},
    {176, 176, "deg"}, {177, 177, "plusmn"}, {178, 178, "sup2"}, {179, 179, "sup3"}, {180, 180, "acute"},
    {181, 181, "micro"}, {182, 182, "para"}, {183, 0x2022, "middot"}, {184, 184, "cedil"}, {185, 185, "sup1"},
    {186, 186, "ordm"}, {187, 187, "raquo"}, {188, 188, "frac14"}, {189, 189, "frac12"}, {190, 190, "frac34"},
    {191, 191, "iquest"}, {192, 192, "Agrave"}, {193, 193, "Aacute"}, {194, 194, "Acirc"}, {195, 195, "Atilde"},
    {196, 196, "Auml"}, {197, 197, "Aring"}, {198, 198, "AElig"}, {199, 199, "Ccedil"}, {200, 200, "Egrave"},
    {201, 201, "Eacute"}, {202, 202, "Ecirc"}, {203, 203, "Euml"}, {204, 204, "Igrave"}, {205, 205, "Iacute"},
    {206, 206, "Icirc"}, {207, 207, "Iuml"}, {208, 208, "ETH"}, {209, 209, "Ntilde"}, {210, 210, "Ograve"},
    {211, 211, "Oacute"}, {212, 212, "Ocirc"}, {213, 213, "Otilde"}, {214, 214, "Ouml"}, {215, 215, "times"},
    {216, 216, "Oslash"}, {217, 217, "Ugrave"}, {218, 218, "Uacute"}, {219, 219, "Ucirc"}, {220, 220, "Uuml"},
    {221, 221, "Yacute"}, {222, 222, "THORN"}, {223, 223, "szlig"}, {224, 224, "agrave"}, {225, 225, "aacute"},
    {226, 226, "acirc"}, {227, 227, "atilde"}, {228, 228, "auml"}, {229, 229, "aring"}, {230, 230, "aelig"},
    {231, 231, "ccedil"}, {232, 232, "egrave"}, {233, 233, "eacute"}, {234, 234, "ecirc"}, {235, 235, "euml"},
    {236, 236, "igrave"}, {237, 237, "iacute"}, {238, 238, "icirc"}, {239, 239, "iuml"}, {240, 240, "eth"},
    {241, 241, "ntilde"}, {242, 242, "ograve"}, {243, 243, "oacute"}, {244, 244, "ocirc"}, {245, 245, "otilde"},
    {246, 246, "ouml"}, {247, 247, "divide"}, {248, 248, "oslash"}, {249, 249, "ugrave"}, {250, 250, "uacute"},
    {251, 251, "ucirc"}, {252, 252, "uuml"}, {253, 253, "yacute"}, {254, 254, "thorn"}, {255, 255, "yuml"},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// FindByCharacter scans this many leading rows in ENTITY_BASIC, so a row added to the basic set
// must go in front and raise the count.
constexpr int kBasicCount = 8;
static_assert(kRowCount == 103);

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the order does not depend on the locale. The loop ends at the first
// difference or at the end both names share.
int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int d = static_cast<unsigned char>(Lower(*a)) - static_cast<unsigned char>(Lower(*b));
        if (d || !*a) return d;
    }
}

// Built once on first use; read-only afterwards (a function-local static is
// initialised exactly once even when two threads arrive together).
struct Tables {
    // Same order as kRows, so a row number means the same entry in both arrays and in the three
    // index arrays.
    tagXML_ENTITY rows[kRowCount];
    int byName[kRowCount];        // case-insensitive name order
    int byCharacter[kRowCount];
    int byCode[kRowCount];

    Tables()
    {
        for (int i = 0; i < kRowCount; ++i) {
            rows[i].code = kRows[i].code;
            rows[i].character = kRows[i].character;
            std::strncpy(rows[i].name, kRows[i].name, sizeof(rows[i].name) - 1);
            rows[i].name[sizeof(rows[i].name) - 1] = 0;
            rows[i].nameLength = static_cast<int32_t>(std::strlen(rows[i].name));
            byName[i] = byCharacter[i] = byCode[i] = i;
        }
        // Names that differ only in case compare equal here, and the stable sort keeps them in
        // table order: "Agrave" (192) stays ahead of "agrave" (224). FindByName relies on that for
        // its fallback.
        std::stable_sort(byName, byName + kRowCount,
                         [](int a, int b) { return CompareNoCase(kRows[a].name, kRows[b].name) < 0; });
        std::sort(byCharacter, byCharacter + kRowCount,
                  [](int a, int b) { return kRows[a].character < kRows[b].character; });
        std::sort(byCode, byCode + kRowCount, [](int a, int b) { return kRows[a].code < kRows[b].code; });
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

// An exact match wins; otherwise the first row that matches without regard to case is taken.
// "agrave" gives 224, while "AGRAVE" matches neither spelling and falls back to "Agrave", 192.
int FindByName(const char* name)
{
    const Tables& t = T();
    const int* lo = std::lower_bound(t.byName, t.byName + kRowCount, name,
                                     [](int row, const char* key) { return CompareNoCase(kRows[row].name, key) < 0; });
    int first = -1;
    for (const int* p = lo; p < t.byName + kRowCount && CompareNoCase(kRows[*p].name, name) == 0; ++p) {
        if (std::strcmp(kRows[*p].name, name) == 0) return *p;
        if (first < 0) first = *p;
    }
    return first;
}

int FindByCode(int32_t code)
{
    const Tables& t = T();
    const int* p = std::lower_bound(t.byCode, t.byCode + kRowCount, code,
                                    [](int row, int32_t key) { return kRows[row].code < key; });
    return p < t.byCode + kRowCount && kRows[*p].code == code ? *p : -1;
}

// The row whose character is c within the mode's set, or -1.
int FindByCharacter(int32_t c, int32_t mode)
{
    if (mode == ENTITY_BASIC) {
        for (int i = 0; i < kBasicCount; ++i)
            if (kRows[i].character == c) return i;
        return -1;
    }
    const Tables& t = T();
    const int* p = std::lower_bound(t.byCharacter, t.byCharacter + kRowCount, c,
                                    [](int row, int32_t key) { return kRows[row].character < key; });
    return p < t.byCharacter + kRowCount && kRows[*p].character == c ? *p : -1;
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A reference the table knows at text[0] == '&': its length and row.
int RecogniseTable(const WCHAR* text, const WCHAR* end, int* row)
{
    // The body is 1 to 9 letters or digits, digits only after '#', and the ';' is required.
    // "&#160;" has the length 6; "&#x41;" is refused here, since hexadecimal belongs to
    // RecogniseXml.
    const WCHAR* p = text + 1;
    const bool numeric = p < end && *p == u'#';
    if (numeric) ++p;
    char name[10];
    int n = 0;
    // The loop may count a tenth character, but does not store it; n == 10 then marks the body as
    // too long. With at most 9 digits, atoi's result fits an int.
    for (; p < end && n < 10; ++p, ++n) {
        if (*p == u';') break;
        if (!IsDigit(*p) && (numeric || !IsLetter(*p))) return 0;
        if (n < 9) name[n] = static_cast<char>(*p);
    }
    if (n == 0 || n > 9 || p >= end || *p != u';') return 0;
    name[n] = 0;
    *row = numeric ? FindByCode(std::atoi(name)) : FindByName(name);
    if (*row < 0) return 0;
    return static_cast<int>(p + 1 - text);
}

// U+FFFE and U+FFFF are written as references to these (hexadecimal);
// other readers accept them, ours reads them back as U+FFFE and U+FFFF.
constexpr uint32_t kXmlFormOfFFFE = 0xEFFFE;

// A reference in XML's sense: the table's names, and decimal or
// hexadecimal character references to any character XML allows.
int RecogniseXml(const WCHAR* text, const WCHAR* end, uint32_t* character)
{
    if (text + 1 < end && text[1] == u'#') {
        const WCHAR* p = text + 2;
        const bool hex = p < end && (*p == u'x' || *p == u'X');
        if (hex) ++p;
        uint32_t v = 0;
        int digits = 0;
        for (; p < end && *p != u';'; ++p, ++digits) {
            int d;
            if (IsDigit(*p)) d = *p - u'0';
            else if (hex && *p >= u'a' && *p <= u'f') d = *p - u'a' + 10;
            else if (hex && *p >= u'A' && *p <= u'F') d = *p - u'A' + 10;
            else return 0;
            v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            // Checked after each digit, so v stays small enough that the next multiplication by 16
            // or 10 cannot overflow 32 bits, however many digits follow.
            if (v > 0x10FFFF) return 0;
        }
        // Refuses a reference without digits or without ';', the zero character, and the surrogate
        // range, which is no character by itself.
        if (digits == 0 || p >= end || v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        // The writer's form of U+FFFE and U+FFFF, which XML allows in no form.
        if (hex && (v == kXmlFormOfFFFE || v == kXmlFormOfFFFE + 1)) v -= kXmlFormOfFFFE - 0xFFFE;
        *character = v;
        return static_cast<int>(p + 1 - text);
    }
    int row = -1;
    const int n = RecogniseTable(text, end, &row);
    // Takes the code, not the character, unlike DecodeEntities: "&nbsp;" becomes U+00A0 here and a
    // plain space there.
    if (n) *character = static_cast<uint32_t>(kRows[row].code);
    return n;
}

// A positive n is taken as the length, zeros inside included. Zero or less means the text ends at
// its terminator, so 0 does not stand for an empty text.
const WCHAR* EndOf(const WCHAR* text, int32_t n)
{
    if (!text) return text;
    if (n > 0) return text + n;
    const WCHAR* p = text;
    while (*p) ++p;
    return p;
}

// One encoded item for the character at p, or 0 when it is copied as is;
// *skip is how many input characters the item covers.
int EncodeItem(const WCHAR* p, const WCHAR* begin, const WCHAR* end, int32_t mode, WCHAR* item, int* skip)
{
    *skip = 1;
    const WCHAR c = *p;
    auto put = [&](const char* s) {
        int n = 0;
        for (; s[n]; ++n) item[n] = static_cast<WCHAR>(s[n]);
        return n;
    };
    // In this mode '&' is escaped even when it begins a reference, so reading the text back gives
    // exactly the characters that were there: "&lt;" is written as "&amp;lt;".
    if (mode == ENTITY_XML) {
        switch (c) {
        case u'&': return put("&amp;");
        case u'<': return put("&lt;");
        case u'>': return put("&gt;");
        case u'"': return put("&quot;");
        case u'\'': return put("&apos;");
        default: break;
        }
        if (c == 0xFFFE || c == 0xFFFF) {
            // Other readers see the noncharacters U+EFFFE and U+EFFFF.
            char s[16];
            std::snprintf(s, sizeof(s), "&#x%X;", static_cast<unsigned>(kXmlFormOfFFFE + (c - 0xFFFE)));
            return put(s);
        }
        // A space at either end is written as "&#32;", because readers such as CXmlTag trim the
        // white space around text. Spaces in between are copied.
        const bool edgeSpace = c == u' ' && (p == begin || p + 1 == end);
        if (c < 0x20 || edgeSpace) {
            char s[16];
            std::snprintf(s, sizeof(s), "&#%d;", static_cast<int>(c));
            return put(s);
        }
        return 0;
    }
    // In the table modes a reference that is already there passes through whole, so encoding twice
    // does not turn "&amp;" into "&amp;amp;". It has at most 12 units ("&#", 9 digits, ';'), which
    // fits the callers' 16-unit item.
    if (c == u'&') {
        int row;
        const int n = RecogniseTable(p, end, &row);
        if (n) {
            for (int i = 0; i < n; ++i) item[i] = p[i];
            *skip = n;
            return n;
        }
    }
    const int row = FindByCharacter(c, mode);
    // The "nbsp" row has a space as its character; without this test each ordinary space would be
    // written as "&nbsp;".
    if (row < 0 || c == u' ') return 0;
    item[0] = u'&';
    int n = 1;
    for (const char* s = kRows[row].name; *s; ++s) item[n++] = static_cast<WCHAR>(*s);
    item[n++] = u';';
    return n;
}

} // namespace

const tagXML_ENTITY* EntityTable(int* count)
{
    if (count) *count = kRowCount;
    return T().rows;
}

// Counts the characters that encoding would replace. Zero tells EntityBufEncode that the text can
// be used unchanged.
int32_t CountEncodableChars(const WCHAR* text, int32_t n, int32_t mode)
{
    if (!text) return 0;
    const WCHAR* end = EndOf(text, n);
    int32_t count = 0;
    WCHAR item[16];
    for (const WCHAR* p = text; p < end;) {
        int skip;
        const int len = EncodeItem(p, text, end, mode, item, &skip);
        // A reference left as it stands needs no room of its own.
        if (len && !(skip > 1)) ++count;
        p += skip;
    }
    return count;
}

// Returns the units written, without the terminator. The buffers must not overlap, since the
// output can run ahead of the input.
int32_t EncodeEntities(const WCHAR* text, int32_t n, WCHAR* out, int32_t outCapacity, int32_t mode)
{
    if (!out || outCapacity <= 0) return 0;
    out[0] = 0;
    if (!text) return 0;
    const WCHAR* end = EndOf(text, n);
    int32_t written = 0;
    WCHAR item[16];
    for (const WCHAR* p = text; p < end;) {
        int skip;
        int len = EncodeItem(p, text, end, mode, item, &skip);
        const WCHAR* from = item;
        if (len == 0) {
            from = p;
            len = 1;
        }
        // An item goes in whole or the output ends before it, so no reference is cut. With room
        // for 6 units "a&b" gives just "a", as "&amp;" would leave no place for the terminator;
        // the full result needs 8.
        if (written + len >= outCapacity) break;
        std::memcpy(out + written, from, static_cast<size_t>(len) * sizeof(WCHAR));
        written += len;
        p += skip;
    }
    out[written] = 0;
    return written;
}

// Makes a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. An '&' that starts
// no known reference is copied. out must not be text itself, because its first unit is cleared
// before the text is read.
int32_t DecodeEntities(const WCHAR* text, int32_t n, WCHAR* out, int32_t outCapacity)
{
    if (!out || outCapacity <= 0) return 0;
    out[0] = 0;
    if (!text) return 0;
    const WCHAR* end = EndOf(text, n < 0 ? 0 : n);
    int32_t written = 0;
    for (const WCHAR* p = text; p < end && written + 1 < outCapacity;) {
        int row;
        const int len = *p == u'&' ? RecogniseTable(p, end, &row) : 0;
        if (len) {
            // Each table character fits one unit, so the result is never longer than the input;
            // EntityBufDecode sizes its buffer by that.
            out[written++] = static_cast<WCHAR>(kRows[row].character);
            p += len;
        } else {
            out[written++] = *p++;
        }
    }
    out[written] = 0;
    return written;
}

// Does not release an earlier block, so a buffer in use goes through EntityBufFree first. A
// capacity of zero or less allocates nothing; Grow then makes the block when it is first needed.
bool EntityBufInit(EntityBuf* buffer, int32_t capacity, int32_t mode)
{
    if (!buffer) return false;
    T();
    buffer->mode = mode;
    buffer->text = nullptr;
    buffer->capacity = 0;
    if (capacity <= 0) return true;
    buffer->text = static_cast<WCHAR*>(std::calloc(static_cast<size_t>(capacity), sizeof(WCHAR)));
    if (!buffer->text) return false;
    buffer->capacity = capacity;
    return true;
}

void EntityBufFree(EntityBuf* buffer)
{
    if (!buffer) return;
    std::free(buffer->text);
    buffer->text = nullptr;
    buffer->capacity = 0;
}

namespace {

// Enlarges and never shrinks. On failure the old block and its capacity stay valid; on success the
// block may have moved, so pointers returned earlier must not be used any more.
bool Grow(EntityBuf* buffer, int64_t capacity)
{
    if (capacity <= buffer->capacity) return true;
    if (capacity > INT32_MAX / 2) return false;
    auto* grown = static_cast<WCHAR*>(std::realloc(buffer->text, static_cast<size_t>(capacity) * sizeof(WCHAR)));
    if (!grown) return false;
    buffer->text = grown;
    buffer->capacity = static_cast<int32_t>(capacity);
    return true;
}

} // namespace

// Returns text itself when nothing needs encoding, the buffer's block when something does, and
// null when the block cannot grow. The caller therefore must not free the result, and text must
// not point into this buffer.
const WCHAR* EntityBufEncode(EntityBuf* buffer, const WCHAR* text, int32_t n)
{
    if (!buffer || !text) return text;
    const int32_t count = CountEncodableChars(text, n, buffer->mode);
    if (count == 0) return text;
    const int64_t length = EndOf(text, n) - text;
    // Each counted character has 1 unit in length and gets 10 more, while the longest replacement,
    // "&#xEFFFE;", takes 9. For "a&b" this asks for 3 + 10 + 1 = 14 units, of which 8 are used.
    if (!Grow(buffer, length + 10 * int64_t{count} + 1)) return nullptr;
    EncodeEntities(text, static_cast<int32_t>(length), buffer->text, buffer->capacity, buffer->mode);
    return buffer->text;
}

// Unlike EntityBufEncode this copies even when there is nothing to decode, so a result that is not
// null lies in the buffer.
const WCHAR* EntityBufDecode(EntityBuf* buffer, const WCHAR* text, int32_t n)
{
    if (!buffer || !text) return nullptr;
    const int64_t length = EndOf(text, n < 0 ? 0 : n) - text;
    if (!Grow(buffer, length + 1)) return nullptr;
    DecodeEntities(text, static_cast<int32_t>(length), buffer->text, buffer->capacity);
    return buffer->text;
}

// The bytes become UTF-16 first and references are resolved after that, in one pass. An '&' that
// begins no valid reference stays as it is.
int32_t XmlTextToWide(const char* utf8, WCHAR* out, int32_t outCapacity)
{
    if (!out || outCapacity <= 0) return 0;
    out[0] = 0;
    if (!utf8 || !*utf8) return 0;
    const std::u16string wide = WideFromUtf8(utf8);
    const WCHAR* end = wide.data() + wide.size();
    int32_t written = 0;
    for (const WCHAR* p = wide.data(); p < end;) {
        uint32_t c = *p;
        int len = 1;
        if (c == u'&') {
            const int n = RecogniseXml(p, end, &c);
            if (n) len = n;
            else c = u'&';
        }
        const int units = c > 0xFFFF ? 2 : 1;
        if (written + units >= outCapacity) break;
        if (units == 2) {
            // Splits a character above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600, which
            // gives 0xD83D and 0xDE00. The room for both was checked above, so the pair is not
            // cut.
            c -= 0x10000;
            out[written++] = static_cast<WCHAR>(0xD800 + (c >> 10));
            out[written++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            out[written++] = static_cast<WCHAR>(c);
        }
        p += len;
    }
    out[written] = 0;
    return written;
}
