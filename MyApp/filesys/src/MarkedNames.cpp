// Marked names of files being written.
#include "filesys/MarkedNames.h"

#include <cstring>
#include <string>

#include "foundation/Base64.h"
#include "foundation/Digests.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

const char16_t kHex[] = u"0123456789ABCDEF";

// H(number): bytes from the most significant, leading zero bytes left out.
std::u16string HexBytes(uint64_t v, int bytes)
{
    std::u16string out;
    bool started = false;
    for (int i = bytes - 1; i >= 0; --i) {
        const unsigned b = static_cast<unsigned>(v >> (8 * i)) & 0xFF;
        // The test i > 0 keeps the last byte even when it is zero: 0 gives "00", 0x100 gives
        // "0100" and 0x1234 gives "1234". The result therefore has an even number of digits, which
        // ReadMarkedHexField insists on.
        if (!b && !started && i > 0) continue;
        started = true;
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

const WCHAR* Extension(const WCHAR* name)
{
    const WCHAR* dot = nullptr;
    for (const WCHAR* p = name; *p; ++p) {
        // A separator forgets the dots before it, so "a.b\c" has no extension, while "x.tar.gz"
        // gives ".gz". The result points into name.
        if (*p == u'\\' || *p == u'/') dot = nullptr;
        else if (*p == u'.') dot = p;
    }
    return dot;
}

bool EndsWithI(const std::u16string& s, const char16_t* suffix)
{
    const size_t n = WcsLen(suffix);
    return s.size() >= n && WcsNICmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

std::string ShortNameUtf8(const WCHAR* name)
{
    size_t n = WcsLen(name);
    if (n > kMarkedShortNameChars) {
        n = kMarkedShortNameChars;
        // Never split a surrogate pair.
        if (name[n - 1] >= 0xD800 && name[n - 1] < 0xDC00) --n;
    }
    return Utf8FromWide(std::u16string_view(name, n));
}

} // namespace

int GetMarkedNameFixedLength()
{
    // This budget covers everything but the extension. MakeMarkedName uses it both to refuse a
    // small buffer and to work out how much of the short name fits.
    return static_cast<int>(Base32EncodedLength(32, false) + Base32EncodedLength(8, false)) + 117;
}

void GetNameDigestHex(const WCHAR* name, WCHAR* output33)
{
    if (!output33) return;
    // A null name is digested as the empty text. The output takes 32 hex digits and a NUL.
    const std::string utf8 = Utf8FromWide(name ? name : u"");
    Md5HexW(output33, utf8.c_str());
}

int EncodeMarkedShortName(const WCHAR* name, WCHAR* output, int room)
{
    const std::string utf8 = ShortNameUtf8(name ? name : u"");
    uint32_t count = 0;
    // The first call passes no buffer and just asks for the encoded length.
    Base32Encode(utf8.data(), static_cast<uint32_t>(utf8.size()), nullptr, &count, false);
    const int full = static_cast<int>(count);
    if (!output || room <= 0) return full;
    std::u16string text(count + 1, u'\0');
    uint32_t capacity = count + 1;
    if (!utf8.empty()) Base32Encode(utf8.data(), static_cast<uint32_t>(utf8.size()), text.data(), &capacity, false);
    // The text is cut to fit but the full length is returned, so a caller can tell. With full 16
    // and room 10, nine characters and a NUL are written and 16 comes back.
    const int copied = full < room - 1 ? full : room - 1;
    std::memcpy(output, text.data(), static_cast<size_t>(copied) * sizeof(WCHAR));
    output[copied] = 0;
    return full;
}

void DecodeMarkedShortName(const WCHAR* text, WCHAR* output17)
{
    if (!output17) return;
    // Emptied first, so that each failure below leaves an empty string rather than old content.
    output17[0] = 0;
    if (!text) return;
    size_t n = 0;
    while (text[n] && text[n] != u'.') ++n;
    // 112 Base32 characters carry 560 bits, which are the 70 bytes accepted below. The scan above
    // stops at a dot, so ".KV_" and the extension are not decoded.
    if (!n || n > 112) return;
    uint8_t bytes[72];
    uint32_t count = sizeof bytes;
    if (!Base32Decode(text, static_cast<int32_t>(n), bytes, &count) || count > 70) return;
    const std::u16string wide = WideFromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), count));
    const size_t keep = wide.size() < kMarkedShortNameChars ? wide.size() : kMarkedShortNameChars;
    std::memcpy(output17, wide.data(), keep * sizeof(WCHAR));
    output17[keep] = 0;
}

int MakeMarkedName(WCHAR* name, int capacity, const void* time8, const void* size8, uint32_t task, uint32_t extra)
{
    // The buffer is both input and output: it holds the plain name on entry and is overwritten in
    // the last step, so a return of 0 leaves it as it was.
    if (!name || !*name || capacity <= 1 || !time8 || !size8) return 0;
    const WCHAR* ext = Extension(name);
    const std::u16string extension = ext ? std::u16string(ext) : std::u16string();
    // The needed capacity depends on the extension alone, not on how long the number fields turn
    // out.
    const int needed = GetMarkedNameFixedLength() + static_cast<int>(extension.size()) + 1;
    if (capacity < needed) return 0;

    // The result reads _KV8_time_size_task_extra_MD5_digest_shortname.KV_ and then the original
    // extension. A size of 0x1234 with task 1 and extra 0 gives "_1234_01_00_MD5_" in the middle.
    std::u16string out = u"_KV8_";
    WCHAR b32[16];
    uint32_t count = 16;
    if (!Base32Encode(time8, 8, b32, &count, false)) return 0;
    out.append(b32, count);
    uint64_t size;
    std::memcpy(&size, size8, 8);
    out += u"_" + HexBytes(size, 8) + u"_" + HexBytes(task, 4) + u"_" + HexBytes(extra, 4) + u"_MD5_";
    WCHAR digest[33];
    // The digest covers the whole plain name with its extension; it still tells names apart when
    // their short names are cut to the same text.
    GetNameDigestHex(name, digest);
    out += digest;
    out += u"_";
    // The 4 is the length of ".KV_". The room includes a NUL, so a short name that fills it brings
    // the result to exactly the needed size.
    const int room = needed - static_cast<int>(out.size()) - 4 - static_cast<int>(extension.size());
    std::u16string shortName(static_cast<size_t>(room > 0 ? room : 1), u'\0');
    EncodeMarkedShortName(name, shortName.data(), room > 0 ? room : 1);
    out += shortName.c_str();
    out += u".KV_";
    out += extension;
    if (static_cast<int>(out.size()) + 1 > capacity) return 0;
    std::memcpy(name, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    return 1;
}

int GetMarkedNameKind(const WCHAR* name)
{
    if (!name) return 0;
    std::u16string base(name);
    if (const WCHAR* ext = Extension(name)) {
        // MakeMarkedName puts the original extension behind ".KV_", so a foreign last extension is
        // cut off before the ending is tested. When the plain name had none, ".KV_" is itself the
        // last extension and stays.
        if (WcsICmp(ext, u".KV_") != 0 && WcsICmp(ext, u"._slice_") != 0) base.resize(static_cast<size_t>(ext - name));
    }
    // Gives -1 when the prefix differs, 0 when it fits but the ending does not, whole for ".KV_"
    // and whole + 1 for "._slice_". Case is ignored.
    auto kindFor = [&](const char16_t* prefix, int whole) -> int {
        const size_t p = WcsLen(prefix);
        if (base.size() < p || WcsNICmp(base.c_str(), prefix, p) != 0) return -1;
        if (EndsWithI(base, u".KV_")) return whole;
        if (EndsWithI(base, u"._slice_")) return whole + 1;
        return 0;
    };
    // Nine characters would be the prefix and ".KV_" with nothing between them.
    if (base.size() > 9) {
        const int k = kindFor(u"_KV8_", 1);
        if (k > 0) return k;
    }
    if (base.size() <= 18) return 0;
    for (auto [prefix, whole] : {std::pair{u"_KV7_", 17}, std::pair{u"_KVT_", 9}, std::pair{u"_tarvenix_tmp_", 5}}) {
        const int k = kindFor(prefix, whole);
        if (k >= 0) return k;
    }
    return 0;
}

int GetCompanionNameKind(const WCHAR* name)
{
    // Names rarely begin with '_': the common answer costs one compare.
    if (!name || name[0] != u'_') return 0;
    const int kind = GetMarkedNameKind(name);
    // Kinds 1 and 2 are the two endings of "_KV8_" names, whose five prefix characters are skipped
    // next.
    if (kind != 1 && kind != 2) return 0;
    const WCHAR* field = name + 5;
    uint8_t time[8];
    uint64_t size = 0, task = 0, extra = 0;
    // The order follows MakeMarkedName. Each reader moves field past its closing underscore, so
    // after the fourth one it stands on "MD5_".
    if (!ReadMarkedBase32Field(&field, time) || !ReadMarkedHexField(&field, &size, 1) ||
        !ReadMarkedHexField(&field, &task, 1) || !ReadMarkedHexField(&field, &extra, 1))
        return 0;
    // The digest follows at once.
    if (WcsNCmp(field, u"MD5_", 4) != 0) return 0;
    const WCHAR* digest = nullptr;
    // The general parser searches for the digest marker instead of walking the fields. Both must
    // arrive at the same place; a malformed digest leaves null here and gives 0.
    ParseMarkedName(name, 0, nullptr, &digest);
    return digest == field + 4 ? kind : 0;
}

const WCHAR* ParseMarkedName(const WCHAR* name, int skipMarker, WCHAR* shortName, const WCHAR** digest)
{
    if (shortName) shortName[0] = 0;
    if (digest) *digest = nullptr;
    if (!name) return name;
    const WCHAR* pos = name;
    const char16_t* digestMarker = u"_MD5_";
    if (!skipMarker && WcsNICmp(name, u"_KV8_", 5) == 0) {
        // Starting at the 'K' makes the underscore that closes the prefix the first one found, so
        // the marker search begins right behind "_KV8_".
        pos = name + 1;
    } else if (!skipMarker && WcsNICmp(name, u"_KV7_", 5) == 0) {
        // The length is checked before the jump, which would otherwise pass the end of a shorter
        // name.
        if (WcsLen(name) < 14) return name;
        pos = name + 14;
        digestMarker = u"~MD5~";
    }
    const WCHAR* underscore = WcsChr(pos, u'_');
    if (!underscore) return name;
    const WCHAR* md5 = WcsStr(underscore + 1, digestMarker);
    if (!md5) return name;
    // A NUL is no hex digit, so a name that ends early stops the loop before anything behind its
    // end is read.
    for (int i = 5; i < 37; ++i) {
        const WCHAR c = md5[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (!hex) return name;
    }
    if (md5[37] != u'_') return name;
    if (digest) *digest = md5 + 5;
    if (!shortName) return name;
    // Marker 5, digest 32 and underscore 1 put the short name at offset 38. The buffer is returned
    // even when the decoding leaves it empty.
    DecodeMarkedShortName(md5 + 38, shortName);
    return shortName;
}

int ReadMarkedBase32Field(const WCHAR** text, void* output8)
{
    if (output8) std::memset(output8, 0, 8);
    if (!text || !*text || !output8) return 0;
    const WCHAR* end = WcsChr(*text, u'_');
    if (!end || end == *text) return 0;
    uint8_t bytes[16];
    uint32_t count = sizeof bytes;
    // The field has to decode to exactly 8 bytes. Until then *text has not moved, so a failed read
    // leaves the caller's position unchanged.
    if (!Base32Decode(*text, static_cast<int32_t>(end - *text), bytes, &count) || count != 8) return 0;
    std::memcpy(output8, bytes, 8);
    *text = end + 1;
    return 1;
}

int ReadMarkedHexField(const WCHAR** text, uint64_t* value, int kind)
{
    if (value) *value = 0;
    if (!text || !*text || !value) return 0;
    // Either way *text ends up one character behind the start of the terminator; with "~MD5~" that
    // is the 'M'.
    const WCHAR* end = (kind & kMarkedKindNumberEndsAtMd5Tilde) ? WcsStr(*text, u"~MD5~") : WcsChr(*text, u'_');
    if (!end) return 0;
    const size_t n = static_cast<size_t>(end - *text);
    // Digits come in pairs, and 16 of them fill 64 bits, so the shifts below lose nothing. "0100"
    // reads as 256; lower-case digits are refused.
    if (n == 0 || n % 2 || n > 16) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const WCHAR c = (*text)[i];
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return 0;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    *text = end + 1;
    return 1;
}

int CompareWithMarkedName(const WCHAR* plainName, const WCHAR* digest)
{
    // A null plain name sorts first, even against a null digest.
    if (!plainName || !digest) return plainName ? 1 : -1;
    WCHAR shortName[kMarkedShortNameChars + 1];
    // The digest points into a marked name, where an underscore and the short name follow its 32
    // digits. Without that underscore the short name counts as empty.
    DecodeMarkedShortName(digest[32] == u'_' ? digest + 33 : u"", shortName);
    // Only the short name's length is compared, since it may be a cut form of the full name. On a
    // tie the digests decide, and they also give the order.
    if (int r = WcsNICmp(plainName, shortName, WcsLen(shortName))) return r;
    WCHAR own[33];
    GetNameDigestHex(plainName, own);
    return WcsNICmp(own, digest, 32);
}
