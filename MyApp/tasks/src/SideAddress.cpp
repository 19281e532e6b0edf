#include <string>

#include "foundation/Strings.h"
#include "foundation/UrlEncode.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

// Turns a null setting into empty text, so callers need only test for empty.
std::u16string Setting(const tagSYNC_SIDE& side, const char* name)
{
    const WCHAR* text = side.Property.GetString(name);
    return text ? std::u16string(text) : std::u16string();
}

struct tagADDRESS_SCHEME {
    const WCHAR* scheme;   // null: no scheme
    int defaultPort;       // 0: the kind shows no port
    bool http;             // a port of 0 shows nothing either
};

// The FTP kinds are settled first because their scheme depends on the SSL mode; for the web kinds
// bUseHttps changes both scheme and default port. A kind without a case gets no scheme and no
// port.
tagADDRESS_SCHEME SchemeOf(const tagSYNC_SIDE& side)
{
    const DWORD kind = side.dwFileSys;
    if (kind == SIDE_FTP || kind == SIDE_FTP_LEGACY_8 || kind == SIDE_FTP_LEGACY_10) {
        switch (side.Property.GetInt("iUseSSL")) {
        case 1: return {u"ftps://", 990, false};
        case 2: return {u"ftpes://", 990, false};
        default: return {u"ftp://", 21, false};
        }
    }
    const bool https = side.Property.GetInt("bUseHttps") != 0;
    switch (kind) {
    case SIDE_SFTP: return {u"sftp://", 22, false};
    case SIDE_WEBDAV:
    case SIDE_WEB_DOWNLOAD:
    case SIDE_ANDROID: return {https ? u"https://" : u"http://", https ? 443 : 80, true};
    case SIDE_RAID: return {u"RAID://", 0, false};
    case SIDE_S3: return {u"s3://", 0, false};
    case SIDE_GLACIER: return {u"aws_gl://", 0, false};
    case SIDE_GOOGLE_STORAGE: return {u"gs://", 0, false};
    case SIDE_AZURE: return {u"azure://", 0, false};
    case SIDE_RACKSPACE: return {u"rackspace://", 0, false};
    case SIDE_ONEDRIVE: return {u"OneDrv://", 0, false};
    case SIDE_ONEDRIVE_BUSINESS: return {u"OneDrvBZ://", 0, false};
    case SIDE_GOOGLE_DRIVE: return {u"gdrive://", 0, false};
    case SIDE_AMAZON_DRIVE: return {u"AmazonDrv://", 0, false};
    case SIDE_DROPBOX: return {u"dropbox://", 0, false};
    case SIDE_OUTLOOK: return {u"Outlook://", 0, false};
    case SIDE_WINDOWS_MAIL: return {u"WinMail://", 0, false};
    case SIDE_ZIP: return {u"zip://", 0, false};
    default: return {nullptr, 0, false};
    }
}

} // namespace

// Returns the number of units written without the terminator, after any cut, so it does not tell
// the length needed. A buffer under 12 units yields empty text.
int FormatSideAddress(const tagSYNC_SIDE* side, WCHAR* out, int size, DWORD flags)
{
    if (!out || size < 1) return 0;
    out[0] = 0;
    if (size < 12 || !side) return 0;
    const DWORD kind = side->dwFileSys;
    const tagADDRESS_SCHEME scheme = SchemeOf(*side);
    std::u16string address = scheme.scheme ? scheme.scheme : u"";

    std::u16string port;
    if (scheme.defaultPort) {
        const int value = side->Property.GetInt("iPort");
        // The port shows only when it differs from the default: for SFTP 22 adds nothing and 2222
        // adds ":2222". A 0 is dropped for the http kinds alone.
        if (value != scheme.defaultPort && !(scheme.http && value == 0)) port = WcsFormat(u":%d", value);
    }

    bool wroteUserOrHost = false;
    if (flags & SIDE_ADDRESS_USER) {
        const std::u16string user = Setting(*side, "szUser");
        if (!user.empty()) {
            // These characters separate the parts of an address, so a user name such as "bob@corp"
            // must be encoded to keep its own "@" apart from the one added below. 65001 is the
            // UTF-8 code page.
            if (user.find_first_of(u"@:/") != std::u16string::npos) {
                CWString encoded(65001);
                UrlEncodeW(user.c_str(), encoded, 0);
                address += encoded.GetText() ? encoded.GetText() : u"";
            } else {
                address += user;
            }
            address += u'@';
            wroteUserOrHost = true;
        }
    }

    std::u16string host;
    const bool noHost = (kind & SIDE_MASK_MAIL) || kind == SIDE_ZIP || IsLocalOrShareSideKind(kind) ||
                        ((kind & SIDE_MASK_OBJECT_STORE) && (flags & SIDE_ADDRESS_NO_STORE_SERVER));
    if (!noHost) host = Setting(*side, kind == SIDE_ANDROID ? "DnsName" : "szServer");
    if (!host.empty()) {
        // A host with colons is an IPv6 address, whose last group would run into the port:
        // "fe80::1" with 8080 becomes "[fe80::1]:8080". Without a port it stays bare.
        const bool bracket = host.find(u':') != std::u16string::npos && !port.empty();
        address += bracket ? u"[" + host + u"]" : host;
        wroteUserOrHost = true;
    }
    address += port;

    if (flags & SIDE_ADDRESS_FOLDER) {
        std::u16string folder = side->szFolder;
        if (scheme.scheme && !(kind & SIDE_MASK_MAIL) && kind != SIDE_ZIP)
            for (char16_t& c : folder)
                if (c == u'\\') c = u'/';
        if (scheme.scheme && !wroteUserOrHost && !folder.empty() && IsSep(folder[0])) folder.erase(0, 1);
        // "host" and "pub" make "host/pub", never "hostpub".
        if (wroteUserOrHost && !host.empty() && !folder.empty() && !IsSep(folder[0])) address += u'/';
        address += folder;
        if (!address.empty() && !IsSep(address.back()) && kind != SIDE_ZIP) address += u'/';
    }

    const size_t n = std::min(address.size(), static_cast<size_t>(size - 1));
    address.copy(out, n);
    out[n] = 0;
    return static_cast<int>(n);
}

int FormatTaskSideAddress(const tagSYNC_ITEM* task, int index, WCHAR* out, int size, DWORD flags)
{
    // Cleared up front, so a null task or an index outside 0 to 2 leaves empty text rather than
    // old contents.
    if (out && size > 0) out[0] = 0;
    if (!task) return 0;
    switch (index) {
    case 0: return FormatSideAddress(&task->General.Side1, out, size, flags);
    case 1: return FormatSideAddress(&task->General.Side2, out, size, flags);
    case 2: return FormatSideAddress(&task->Backup.SideB, out, size, flags);
    default: return 0;
    }
}
