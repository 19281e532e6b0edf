#include "settingsui/SideLocation.h"

#include <algorithm>
#include <cwctype>

#include "foundation/FileUtils.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncSide.h"
#include "uikit/DataEditor.h"

namespace {

bool StartsNoCase(const std::u16string& text, const char16_t* prefix)
{
    const size_t n = std::char_traits<char16_t>::length(prefix);
    return text.size() >= n && WcsNICmp(text.c_str(), prefix, static_cast<int>(n)) == 0;
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsAlnumAscii(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool HasZipExtension(const std::u16string& text)
{
    const size_t sep = text.find_last_of(u"\\/");
    const std::u16string name = sep == std::u16string::npos ? text : text.substr(sep + 1);
    return name.size() > 4 && WcsICmp(name.c_str() + name.size() - 4, u".zip") == 0;
}

// The path part after "scheme://host": from the first '/' there, "/" when none.
std::u16string AfterAddressHost(const std::u16string& text)
{
    const size_t scheme = text.find(u"://");
    if (scheme == std::u16string::npos) return text;
    const size_t slash = text.find(u'/', scheme + 3);
    return slash == std::u16string::npos ? u"/" : text.substr(slash);
}

std::u16string VolumeLabel(const WCHAR* path, bool& unlabelled)
{
    unlabelled = false;
    WCHAR identity[400] = {};
    WCHAR root[MAX_PATH] = {};
    int kind = 0;
    if (!path || !*path || !GetVolumeIdentity(path, identity, 400, root, &kind)) return {};
    std::u16string label(identity);
    label = label.substr(0, label.find(u','));
    // Without a label the identity names the root itself, as "C:" does.
    std::u16string bare(root);
    while (bare.size() > 1 && IsSep(bare.back())) bare.pop_back();
    unlabelled = label == bare;
    return label;
}

int DefaultPortOf(DWORD kind, const std::u16string& scheme, int port)
{
    if (port == 0) return 1;
    switch (kind) {
    case SIDE_FTP: return port == (scheme == u"ftp" ? 21 : 990);
    case SIDE_SFTP: return port == 22;
    case SIDE_WEBDAV:
    case SIDE_ANDROID:
    case SIDE_WEB_DOWNLOAD: return port == 443;
    default: return 1;
    }
}

}   // namespace

std::u16string EditorFieldText(const CDataEditor& editor, int id, int size)
{
    std::u16string text(static_cast<size_t>(size) + 1, u'\0');
    const int n = editor.GetFieldText(id, text.data(), size + 1);
    text.resize(static_cast<size_t>(n > 0 ? std::min(n, size) : 0));
    return text.c_str();
}

std::u16string SideFolderFromEditor(const CDataEditor& editor, DWORD kind)
{
    if (kind != SIDE_SHARE) return EditorFieldText(editor, 2, kSideFolderSize);
    std::u16string label = EditorFieldText(editor, 1, 64);
    if (label.size() >= 4 && WcsNICmp(label.c_str(), u"NAS:", 4) == 0) label.erase(0, 4);
    if (!label.empty() && label.back() == u' ') label.pop_back();
    return label + EditorFieldText(editor, 2, kSideFolderSize);
}

std::u16string LocalVolumeLabel(const WCHAR* path)
{
    // A path that names no volume yet (typed half-way, relative) has none.
    const bool rooted = path && (path[0] == u'/' || path[0] == u'\\' || (path[0] && path[1] == u':'));
    if (!rooted) return {};
    bool unlabelled = false;
    const std::u16string label = VolumeLabel(path, unlabelled);
    return unlabelled || label.find(u':') != std::u16string::npos ? u"[" + label + u"]" : label;
}

size_t ShareRootLength(const std::u16string& text)
{
    size_t start = 0;
    if (StartsNoCase(text, u"smb://")) start = 6;
    else if (text.size() > 2 && IsSep(text[0]) && IsSep(text[1]) && text[0] == text[1]) start = 2;
    else return 0;
    // server, separator, share
    size_t i = start;
    while (i < text.size() && !IsSep(text[i])) ++i;
    if (i == start || i >= text.size()) return 0;
    size_t j = ++i;
    while (j < text.size() && !IsSep(text[j])) ++j;
    return j > i ? j : 0;
}

tagSIDE_LOCATION_FIELDS MakeSideLocation(DWORD kind, const CVykPropertyBag& bag, const WCHAR* text, bool fromPicker)
{
    const std::u16string t = text ? text : u"";
    std::u16string scheme;
    if (kind == SIDE_FTP) {
        const int ssl = bag.GetInt("iUseSSL");
        scheme = ssl == 1 ? u"ftps" : ssl == 2 ? u"ftpes" : u"ftp";
    } else if (kind == SIDE_WEB_DOWNLOAD) {
        scheme = bag.GetInt("bUseHttps") ? u"https" : u"http";
    } else if (kind != SIDE_LOCAL) {
        if (const WCHAR* name = GetFileSysTypeShortName(kind)) scheme = name;
    }

    std::u16string path = t;
    std::u16string host;
    constexpr DWORD kStoresAndMail = 0x2 | 0x4 | 0x80 | 0x200 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x40000 |
                                     0x80000 | 0x100000;
    switch (kind) {
    case SIDE_FTP:
    case SIDE_SFTP:
    case SIDE_WEBDAV:
    case SIDE_ANDROID:
    case SIDE_WEB_DOWNLOAD:
        if (fromPicker) path = AfterAddressHost(t);
        if (const WCHAR* server = bag.GetString(kind == SIDE_ANDROID ? "DnsName" : "szServer")) host = server;
        break;
    case SIDE_SHARE: {
        const size_t root = ShareRootLength(t);
        path = root ? t.substr(root) : std::u16string();
        host = root ? t.substr(0, root) : std::u16string();
        break;
    }
    case SIDE_LOCAL:
        if (fromPicker) path = AfterAddressHost(t);
        host = LocalVolumeLabel(t.c_str());
        break;
    default:
        if (kind & kStoresAndMail) {
            if (fromPicker) {
                const size_t colon = t.find(u":/");
                path = colon == std::u16string::npos ? t : t.substr(colon + 1);
            }
        } else if (fromPicker) {
            path = AfterAddressHost(t);
        }
        break;
    }

    tagSIDE_LOCATION_FIELDS f;
    if (!scheme.empty()) f.label = scheme + u":";
    if (!host.empty()) {
        if (kind != SIDE_LOCAL && kind != SIDE_SHARE) f.label += u"//";
        // IPv6 literals in brackets (a local volume's text has its own).
        if (kind != SIDE_LOCAL && kind != SIDE_SHARE && host.find(u':') != std::u16string::npos)
            f.label += u"[" + host + u"]";
        else f.label += host;
        const int port = bag.GetInt("iPort");
        if (!DefaultPortOf(kind, scheme, port)) {
            for (char c : ":" + std::to_string(static_cast<unsigned>(port))) f.label += static_cast<char16_t>(c);
        }
        if (kind == SIDE_WEB_DOWNLOAD)
            if (const WCHAR* params = bag.GetString("strParameters")) f.label += params;
    }
    f.path = path;
    return f;
}

void ShowSideLocation(CDataEditor& editor, const tagSYNC_SIDE& side, const WCHAR* text, bool fromPicker)
{
    const tagSIDE_LOCATION_FIELDS f = MakeSideLocation(side.dwFileSys, side.Property, text, fromPicker);
    editor.SetFieldText(1, f.label.c_str());
    editor.SetFieldText(2, f.path.c_str());
    editor.UpdateLayout();
}

int ClassifyTypedLocation(const WCHAR* typed)
{
    const std::u16string text = typed ? typed : u"";
    if (text.empty()) return -1;
    const bool zip = HasZipExtension(text);
    if (text.size() >= 2 && text[1] == u':' && std::iswalpha(static_cast<wint_t>(text[0]))) return zip ? 32 : 0;
    if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
        if (zip) return 32;
        size_t i = 2;
        if (StartsNoCase(text, u"\\\\?\\")) {
            i = 4;
            if (text.size() > 5 && text[5] == u':' && std::iswalpha(static_cast<wint_t>(text[4]))) return 0;
            if (!StartsNoCase(text.substr(4), u"UNC\\")) return -1;
            i = 8;
        }
        if (i < text.size() && IsAlnumAscii(text[i]) && ShareRootLength(u"\\\\" + text.substr(i)) > 0) return 0x400;
        return -1;
    }
    if (text.size() >= 2 && text[0] == u'/' && text[1] == u'/') {
        if (zip) return 32;
        return text.size() > 2 && IsAlnumAscii(text[2]) && ShareRootLength(text) > 0 ? 0x400 : -1;
    }
    if (text[0] == u'/') return zip ? 32 : 0;
    size_t after = 0;
    int kind = -1;
    if (StartsNoCase(text, u"smb:")) {
        return text.size() > 6 && IsAlnumAscii(text[6]) && ShareRootLength(text) > 0 ? 0x400 : -1;
    } else if (StartsNoCase(text, u"https:")) {
        kind = 0x100, after = 6;
    } else if (StartsNoCase(text, u"http:")) {
        kind = 0x100, after = 5;
    } else if (StartsNoCase(text, u"ftp:")) {
        kind = 0x1, after = 4;
    } else {
        return -1;
    }
    for (int n = 0; n < 2 && after < text.size() && text[after] == u'/'; ++n) ++after;
    if (after >= text.size() || text[after] == u'/' || text[after] == u':') return -1;
    return kind;
}
