/*
 * Sorts path text into kinds and converts names between 16-bit Windows form and the bytes the
 * kernel uses, without touching the disk. GetPathType makes the decision, and the root length,
 * share splitting and native conversion build on it, so a new prefix has to be handled in all of
 * them alike. WideNameFromNative and NativeNameFromWide are a pair: what has no direct wide form
 * is moved to the U+F000 range and moved back, so a name read from a folder can be used to open it
 * again. Failures come back as error codes, with 0 for success, and the last error is left to the
 * callers.
 */
#include "platform/paths.h"

#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

// Counted in bytes after conversion: 128 letters of two UTF-8 bytes each are already too long.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPathBytes = 4096;   // PATH_MAX, with the terminator

bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool StartsWith(std::u16string_view s, std::u16string_view prefix)
{
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Ignores case, but folds only A to Z, which is all the prefix needs.
bool StartsWithSmb(std::u16string_view s)
{
    if (s.size() < 6) return false;
    static constexpr char16_t kSmb[] = u"smb://";
    for (size_t i = 0; i < 6; ++i) {
        WCHAR c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
        if (c != kSmb[i]) return false;
    }
    return true;
}

// Characters a Windows name cannot hold; shown as U+F000 + c.
bool IsForbiddenInName(uint32_t c)
{
    return (c >= 1 && c <= 31) || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

// The private-use characters that go back to the kernel as one byte.
bool IsMappedBack(uint32_t c)
{
    if (c < 0xF000 || c > 0xF0FF) return false;
    const uint32_t low = c - 0xF000;
    // Zero and "/" are left out, so U+F000 and U+F02F can never turn into a terminator or a
    // separator in a native name; they are encoded as ordinary characters.
    return low >= 0x80 || (low != '/' && IsForbiddenInName(low));
}

// Where the share name ends in a share path, starting after its prefix.
size_t ShareRootEnd(std::u16string_view path, size_t start)
{
    // For "\\srv\share\dir" with start 2, the server ends at 5 and the share at 11, which is
    // returned. Without a share name the whole length is the root.
    size_t i = start;
    while (i < path.size() && !IsSeparator(path[i])) ++i;   // server
    if (i >= path.size()) return path.size();
    ++i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;   // share
    return i;
}

size_t SharePrefixLength(std::u16string_view path)
{
    // The long prefix is tested before the general answer of 2, since it begins with the same two
    // backslashes.
    if (StartsWith(path, u"\\\\?\\UNC\\") || StartsWith(path, u"\\\\?\\UNC/")) return 8;
    if (StartsWithSmb(path)) return 6;
    return 2;
}

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
size_t DecodeOne(std::string_view s, size_t i, uint32_t& cp)
{
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
    // below inside s.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF would decode to
    // 0x2F, a slash, but that is below the two-byte minimum of 0x80. When 0 is returned, cp holds
    // no usable value.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

PathType GetPathType(std::u16string_view path)
{
    if (path.empty()) return PathType::Empty;
    // Must come before the plain "\\" test, which this prefix also satisfies and which would make
    // every such path a share.
    if (StartsWith(path, u"\\\\?\\")) {
        std::u16string_view rest = path.substr(4);
        if (rest.size() >= 4 && (rest[0] == u'U' || rest[0] == u'u') && (rest[1] == u'N' || rest[1] == u'n') &&
            (rest[2] == u'C' || rest[2] == u'c') && IsSeparator(rest[3]))
            return PathType::Share;
        if (!rest.empty() && rest[0] == u'/') return PathType::Local;
        return PathType::Drive;   // X: or a volume name: no such volume here
    }
    if (StartsWith(path, u"\\\\")) return PathType::Share;
    if (StartsWithSmb(path)) return PathType::Share;
    if (IsSeparator(path[0])) return PathType::Local;
    // "C:name" without a separator counts as a drive path too.
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') return PathType::Drive;
    return PathType::Relative;
}

size_t GetPathRootLength(std::u16string_view path)
{
    switch (GetPathType(path)) {
    case PathType::Empty:
    case PathType::Relative: return 0;
    // The long form is the four prefix characters and the slash, as in "\\?\/home".
    case PathType::Local: return StartsWith(path, u"\\\\?\\") ? 5 : 1;
    case PathType::Drive:
        // "\\?\C:" has a root of 6; with a volume name only the prefix of 4 counts.
        if (StartsWith(path, u"\\\\?\\")) return path.size() >= 6 && path[5] == u':' ? 6 : 4;
        return 2;
    case PathType::Share: return ShareRootEnd(path, SharePrefixLength(path));
    }
    return 0;
}

// "\\srv\share\a" gives "srv", "share" and "\a", so the rest keeps its leading separator. Each
// output may be null, and none is written unless both names are present.
bool SplitSharePath(std::u16string_view path, std::u16string* server, std::u16string* share,
                    std::u16string* rest)
{
    if (GetPathType(path) != PathType::Share) return false;
    const size_t start = SharePrefixLength(path);
    size_t i = start;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    const std::u16string_view srv = path.substr(start, i - start);
    if (srv.empty() || i >= path.size()) return false;
    const size_t shareStart = i + 1;
    const size_t end = ShareRootEnd(path, start);
    const std::u16string_view shr = path.substr(shareStart, end - shareStart);
    if (shr.empty()) return false;
    if (server) *server = srv;
    if (share) *share = shr;
    if (rest) *rest = path.substr(end);
    return true;
}

// The caller's array needs room for name.size() units. That is enough, because no byte yields more
// than one unit: a four-byte sequence becomes two, and a stray byte one. No terminator is written.
size_t WideNameFromNative(std::string_view name, char16_t* out)
{
    char16_t* const start = out;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t n = DecodeOne(name, i, cp);
        if (n == 0 || IsMappedBack(cp)) {
            // Not UTF-8, or a character that would come back as something
            // else: keep each byte, so the name goes back unchanged.
            const size_t count = n == 0 ? 1 : n;
            for (size_t k = 0; k < count; ++k) *out++ = static_cast<char16_t>(0xF000 + static_cast<unsigned char>(name[i + k]));
            i += count;
            continue;
        }
        // A colon, legal in a native name, becomes U+F03A, and NativeNameFromWide turns it back
        // into one byte.
        if (IsForbiddenInName(cp)) cp += 0xF000;
        if (cp < 0x10000) {
            *out++ = static_cast<char16_t>(cp);
        } else {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += n;
    }
    return static_cast<size_t>(out - start);
}

std::u16string WideNameFromNative(std::string_view name)
{
    std::u16string out(name.size(), u'\0');
    out.resize(WideNameFromNative(name, out.data()));
    return out;
}

// Refuses what it cannot represent instead of replacing it, so two different wide names do not
// silently become one file. After an error, out may hold part of the name.
DWORD NativeNameFromWide(std::u16string_view name, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A surrogate without its partner has no UTF-8 form, so the name is refused.
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return ERROR_INVALID_NAME;
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return ERROR_INVALID_NAME;
        }
        // Forbidden characters are accepted only in their moved form: ":" fails here, while U+F03A
        // passes and yields ":".
        if (c == 0 || c == '/' || IsForbiddenInName(c)) return ERROR_INVALID_NAME;
        if (IsMappedBack(c))
            out.push_back(static_cast<char>(c - 0xF000));
        else
            AppendUtf8CodePoint(c, out);
    }
    if (out.size() > kMaxNameBytes) return ERROR_FILENAME_EXCED_RANGE;
    return 0;
}

// Separators are merged and become "/", so "a\\b\" gives "a/b/". The parts "." and ".." are passed
// on for the kernel to resolve.
DWORD NativePathFromWide(std::u16string_view path, std::string& out)
{
    out.clear();
    const PathType type = GetPathType(path);
    switch (type) {
    case PathType::Share: return ERROR_BAD_NETPATH;
    case PathType::Drive:
    case PathType::Empty: return ERROR_PATH_NOT_FOUND;
    case PathType::Local:
    case PathType::Relative: break;
    }
    size_t i = 0;
    if (type == PathType::Local) {
        i = GetPathRootLength(path);
        out.push_back('/');
    }
    std::string name;
    // Keeps a relative path from gaining a leading slash, and a local one from doubling the root
    // slash.
    bool first = true;
    while (i < path.size()) {
        if (IsSeparator(path[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (DWORD rc = NativeNameFromWide(path.substr(i, end - i), name)) return rc;
        if (!first) out.push_back('/');
        out += name;
        first = false;
        i = end;
    }
    // A trailing separator stays: it tells the kernel a folder is meant.
    if (!first && IsSeparator(path.back())) out.push_back('/');
    // The limit includes the terminator, so 4095 bytes is the longest path accepted.
    if (out.size() >= kMaxPathBytes) return ERROR_FILENAME_EXCED_RANGE;
    return 0;
}

// Splits at "/" before converting, so a backslash inside a native name becomes U+F05C and is not
// taken for a separator later. Repeated slashes are kept.
std::u16string WidePathFromNative(std::string_view path)
{
    std::u16string out;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            out.push_back(u'/');
            ++i;
            continue;
        }
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        out += WideNameFromNative(path.substr(i, end - i));
        i = end;
    }
    return out;
}

// The size counts the terminator, so five characters need 6. On failure a buffer with any room is
// emptied, so that no stale text is read from it. The text must not overlap the buffer.
DWORD CopyPathToBuffer(std::u16string_view text, LPWSTR buffer, size_t size)
{
    if (!buffer || text.size() + 1 > size) {
        if (buffer && size > 0) buffer[0] = 0;
        return ERROR_FILENAME_EXCED_RANGE;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return 0;
}
