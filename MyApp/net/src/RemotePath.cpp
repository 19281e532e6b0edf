#include "net/RemotePath.h"

#include <cstring>
#include <vector>

#include "filesys/ListedNames.h"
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

DWORD NameEscapeFlags(DWORD flags) { return kEscapeInvalid | ((flags & RPE_LEADING_DOT) ? kEscapeLeadingDot : 0); }

// Whether the local text escaping gives of a remote name turns back into
// that name, so that the item can be found, written and removed under it.
bool EscapedNameReturns(const std::u16string& remote, const std::u16string& local, DWORD flags)
{
    std::u16string back = local;
    back.push_back(0);
    const int n = PercentUnescapeName(back.data(), NameEscapeFlags(flags));
    back.resize(size_t(n));
    return back == remote;
}

// The steps shared by Encode and EncodeUrl: restore, separators, slash.
// False for a local path that restoring would not give back: its remote
// name would list as another local name ("a:b" of a Linux folder, which the
// listing shows as "a%%3Ab"), so it cannot be carried.
bool Prepare(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash)
{
    e->block.assign(path);
    if (e->flags & RPE_INVALID_CHARS) {
        const std::u16string local = e->block;
        e->block.push_back(0);
        int n = PercentUnescapeName(e->block.data(), NameEscapeFlags(e->flags));
        e->block.resize(size_t(n));
        CBuf again;
        if (!PercentEscapeName(e->block.c_str(), again, NameEscapeFlags(e->flags))) return false;
        if (local != reinterpret_cast<const WCHAR*>(again.Data())) return false;
    }
    if (e->flags & RPE_SEPARATORS)
        for (auto& c : e->block)
            if (c == '\\') c = '/';
    if (trailingSlash && (e->block.empty() || e->block.back() != '/')) e->block.push_back('/');
    return true;
}

}  // namespace

const char* RemotePathEncoder_EncodeUrl(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash)
{
    if (!path || !Prepare(e, path, trailingSlash)) return nullptr;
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
    if (!Prepare(e, path, trailingSlash)) return nullptr;
    return e->block.c_str();
}

const WCHAR* RemotePathEncoder_EncodeParts(RemotePathEncoder* e, const WCHAR* path, bool every)
{
    if (!path) return nullptr;
    std::u16string out;
    std::u16string_view rest(path);
    const DWORD flags = e->flags;
    for (;;) {
        const size_t cut = rest.find_first_of(u"/\\");
        const std::u16string part(rest.substr(0, cut));
        if (!part.empty()) {
            // Whether the part holds '%' once its escapes are restored: the
            // decoder URL-unescapes exactly the listed names that hold one.
            std::u16string restored = part;
            if (flags & RPE_INVALID_CHARS) {
                restored.push_back(0);
                restored.resize(size_t(PercentUnescapeName(restored.data(), NameEscapeFlags(flags))));
            }
            if (!every && restored.find(u'%') == std::u16string::npos) e->flags &= ~DWORD(RPE_URL_ESCAPE);
            // After a '/', so that a part such as "http%3A" is not taken
            // for a URL's host.
            const WCHAR* encoded = RemotePathEncoder_Encode(e, (u"/" + part).c_str(), false);
            e->flags = flags;
            if (!encoded || !*encoded) return nullptr;
            out += encoded + 1;
        }
        if (cut == std::u16string_view::npos) break;
        out.push_back((flags & RPE_SEPARATORS) ? u'/' : rest[cut]);
        rest.remove_prefix(cut + 1);
    }
    e->wide = std::move(out);
    return e->wide.c_str();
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
        if (!PercentEscapeName(text.c_str(), out, NameEscapeFlags(d->flags))) return nullptr;
        std::u16string local = reinterpret_cast<const WCHAR*>(out.Data());
        // "%%2A" as a remote name would be written back as "*".
        if (!EscapedNameReturns(text, local, d->flags)) return nullptr;
        text = std::move(local);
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

const WCHAR* RemoteNameDecoder_Refusal(const RemoteNameDecoder* d, const WCHAR* name)
{
    // Only the escape check can refuse a name whose parts are all sound.
    RemoteNameDecoder plain = *d;
    plain.flags &= ~DWORD(RPE_INVALID_CHARS);
    const bool leadsOut = !(d->flags & RPE_INVALID_CHARS) || !RemoteNameDecoder_DecodeW(&plain, name);
    return leadsOut ? kDecodedNameLeavesItsFolder : kNameNotKeptAsItIs;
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
