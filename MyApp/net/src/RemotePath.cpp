#include "net/RemotePath.h"

#include <cstring>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/NameRules.h"
#include "foundation/XmlEntities.h"
#include "net/HttpText.h"
#include "platform/codepage.h"

void RemotePathEncoder_Init(RemotePathEncoder* e, UINT codePage, DWORD flags)
{
    *e = RemotePathEncoder{};
    e->codePage = codePage;
    e->flags = flags;
}

void RemotePathEncoder_Free(RemotePathEncoder* e)
{
    e->block.clear();
    e->narrow.clear();
    e->wide.clear();
}

namespace {

// The steps shared by Encode and EncodeUrl: restore, separators, slash.
void Prepare(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash)
{
    e->block.assign(path);
    if (e->flags & RPE_INVALID_CHARS) {
        e->block.push_back(0);
        DWORD f = kEscapeInvalid | ((e->flags & RPE_LEADING_DOT) ? kEscapeLeadingDot : 0);
        int n = PercentUnescapeName(e->block.data(), f);
        e->block.resize(size_t(n));
    }
    if (e->flags & RPE_SEPARATORS)
        for (auto& c : e->block)
            if (c == '\\') c = '/';
    if (trailingSlash && (e->block.empty() || e->block.back() != '/')) e->block.push_back('/');
}

}  // namespace

const char* RemotePathEncoder_EncodeUrl(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash)
{
    if (!path) return nullptr;
    Prepare(e, path, trailingSlash);
    std::string converted = NarrowFromWide(e->codePage, e->block);
    DWORD options = ((e->flags & RPE_ONE_SEGMENT) ? URL_ESCAPE_SEGMENT_ONLY : 0) |
                    ((e->flags & RPE_ESCAPE_PERCENT) ? URL_ESCAPE_PERCENT_SIGN : 0) |
                    ((e->flags & RPE_ESCAPE_RESERVED) ? URL_ESCAPE_RESERVED : 0);
    DWORD size = DWORD(converted.size() * 3 + 6);
    e->narrow.assign(size, '\0');
    if (UrlEscapePathA(converted.c_str(), e->narrow.data(), &size, options) != 0) return nullptr;
    e->narrow.resize(strlen(e->narrow.c_str()));
    return e->narrow.c_str();
}

const WCHAR* RemotePathEncoder_Encode(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash)
{
    if (!path) return nullptr;
    if (e->flags & RPE_URL_ESCAPE) {
        const char* url = RemotePathEncoder_EncodeUrl(e, path, trailingSlash);
        if (!url) return nullptr;
        e->wide = WideFromUtf8(url);
        return e->wide.c_str();
    }
    Prepare(e, path, trailingSlash);
    return e->block.c_str();
}

void RemoteNameDecoder_Init(RemoteNameDecoder* d, UINT codePage, DWORD flags)
{
    *d = RemoteNameDecoder{};
    d->codePage = codePage;
    d->flags = flags;
}

void RemoteNameDecoder_Free(RemoteNameDecoder* d) { d->result.clear(); }

namespace {

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences to bytes; everything else as it stands.
std::string UnescapeBytes(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() + 0 && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The checks every decoded name passes: no leading separator, no part
// that is empty, "." or "..".
bool IsSafeName(const std::u16string& name)
{
    if (name.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of(u"/\\", start);
        std::u16string_view part(name.data() + start, (end == std::u16string::npos ? name.size() : end) - start);
        bool last = end == std::u16string::npos || end + 1 == name.size();
        if (part.empty() || part == u"." || part == u"..") return false;
        if (last) return true;
        start = end + 1;
    }
}

const WCHAR* Finish(RemoteNameDecoder* d, std::u16string text)
{
    if ((d->flags & RPE_ENTITIES) && text.find(u'&') != std::u16string::npos) {
        EntityBuf buffer;
        if (!EntityBufInit(&buffer, 256, ENTITY_BASIC)) return nullptr;
        const WCHAR* decoded = EntityBufDecode(&buffer, text.c_str(), -1);
        if (!decoded) {
            EntityBufFree(&buffer);
            return nullptr;
        }
        text = decoded;
        EntityBufFree(&buffer);
    }
    if (!IsSafeName(text)) return nullptr;
    if (d->flags & RPE_INVALID_CHARS) {
        CBuf out;
        DWORD f = kEscapeInvalid | ((d->flags & RPE_LEADING_DOT) ? kEscapeLeadingDot : 0);
        if (!PercentEscapeName(text.c_str(), out, f)) return nullptr;
        text = reinterpret_cast<const WCHAR*>(out.Data());
    }
    if (d->flags & RPE_SEPARATORS)
        for (auto& c : text)
            if (c == '/') c = '\\';
    d->result = std::move(text);
    return d->result.c_str();
}

}  // namespace

const WCHAR* RemoteNameDecoder_DecodeA(RemoteNameDecoder* d, const char* name)
{
    if (!name) return nullptr;
    std::string bytes = name;
    if ((d->flags & RPE_URL_ESCAPE) && bytes.find('%') != std::string::npos) bytes = UnescapeBytes(bytes);
    std::u16string wide(size_t(bytes.size() + 1), u'\0');
    int n = MultiByteToWideChar(d->codePage, 0, bytes.c_str(), int(bytes.size()), wide.data(), int(wide.size()));
    if (n < 0 || (n == 0 && !bytes.empty())) return nullptr;
    wide.resize(size_t(n));
    return Finish(d, std::move(wide));
}

const WCHAR* RemoteNameDecoder_DecodeW(RemoteNameDecoder* d, const WCHAR* name)
{
    if (!name) return nullptr;
    std::u16string text = name;
    if ((d->flags & RPE_URL_ESCAPE) && text.find(u'%') != std::u16string::npos) {
        // The escapes are UTF-8 bytes of the name; what is not ASCII is kept.
        std::string utf8 = Utf8FromWide(text);
        text = WideFromUtf8(UnescapeBytes(utf8));
    }
    return Finish(d, std::move(text));
}

void FolderChangeTracker_Init(FolderChangeTracker* t) { *t = FolderChangeTracker{}; }

int FolderChangeTracker_Update(FolderChangeTracker* t, const WCHAR* name, bool folderPartOnly)
{
    if (!name || !*name) return 0;
    std::u16string_view text(name);
    if (folderPartOnly) {
        size_t cut = text.find_last_of(u"/:\\");
        if (cut == std::u16string_view::npos) return 0;
        text = text.substr(0, cut);
    }
    if (t->stored && t->folder == text) return 0;
    t->folder = std::u16string(text);
    t->stored = true;
    ++t->changes;
    return 1;
}
