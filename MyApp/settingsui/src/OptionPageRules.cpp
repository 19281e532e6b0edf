/*
 * Holds the decisions behind the option pages as functions that touch no window: mail settings,
 * proxy types, log file names and proxy strings. Text comes in as the user typed it, numbers are
 * parsed by PageUnsignedNumber, and a failed check returns which field is wrong so the page can
 * put the focus there. BuildProxySetting and SplitProxySetting are a pair and must agree on the
 * format, as must PreviewLogFileName, which adds a time stamp, and NormaliseLogFileName, which
 * takes it off.
 */
#include "settingsui/OptionPageRules.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/codepage.h"
#include "platform/time.h"
#include "settingsui/MyPropertyPage.h"

namespace {

// Converts to the ANSI code page and cuts what does not fit, counted in bytes, with a terminator
// in the last place used. size must be at least 1, since size - 1 would wrap at 0.
void OptionCopyNarrow(char* out, size_t size, const std::u16string& text)
{
    const std::string narrow = NarrowFromWide(GetACP(), text);
    const size_t n = std::min(narrow.size(), size - 1);
    std::memcpy(out, narrow.data(), n);
    out[n] = 0;
}

bool OptionEqualsNoCase(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    // The loop stops at the shorter text, so both must have ended here: "htm" does not equal
    // "html".
    return i == a.size() && !b[i];
}

// Where the file-name part's extension starts ('.' included), npos without one.
size_t OptionExtensionAt(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"\\/");
    const size_t dot = path.rfind(u'.');
    // A dot before the last slash belongs to a folder: "a.b/log" has no extension.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return std::u16string::npos;
    return dot;
}

// The name without its extension and the extension to use.
void OptionSplitLogName(const std::u16string& text, std::u16string& base, std::u16string& ext)
{
    const size_t dot = OptionExtensionAt(text);
    base = text.substr(0, dot);
    const std::u16string typed = dot == std::u16string::npos ? std::u16string() : text.substr(dot + 1);
    // Letter case is kept as typed, and an unknown or absent extension becomes csv: "log.txt"
    // splits into "log" and "csv".
    ext = OptionEqualsNoCase(typed, u"csv") || OptionEqualsNoCase(typed, u"html") ? typed : u"csv";
}

// Checks the shape only: 17 characters up to the end of s, digits everywhere but at the signs.
// Callers must pass an at no greater than the length, because the subtraction is unsigned.
bool OptionIsStamp(const std::u16string& s, size_t at)
{
    // "%YYYYMMDD-HHMMSS%"
    if (s.size() - at != 17 || s[at] != u'%' || s[at + 16] != u'%' || s[at + 9] != u'-') return false;
    for (size_t i = 1; i < 16; ++i)
        if (i != 9 && (s[at + i] < u'0' || s[at + i] > u'9')) return false;
    return true;
}

}   // namespace

// Reads back what SaveMailPage puts into szPop3Server: empty for mode 0, the word SMTP in any
// letter case for mode 2, otherwise a server name for mode 1.
int MailAuthMode(const char* pop3Server)
{
    if (!pop3Server || !pop3Server[0]) return 0;
    return strcasecmp(pop3Server, "SMTP") == 0 ? 2 : 1;
}

std::u16string MailPortAfterSsl(bool ssl, const std::u16string& port)
{
    // Only the standard ports switch: a port the user chose stays.
    if (ssl) return port == u"25" || port.empty() ? u"465" : port;
    return port == u"465" ? u"25" : port;
}

// Checks the fields in order and returns the first bad one; those before it are already in r by
// then. A bad port is replaced in the input by its default, 25 or 110, so the caller can show it.
// An empty SMTP server is accepted and clears just that name, leaving the rest of r alone.
MailField SaveMailPage(tagMAIL_SERVER& r, tagMAIL_PAGE_INPUT& in, uint32_t (*resolve)(const char*))
{
    if (in.smtpServer.empty()) {
        r.szSmtpServer[0] = 0;
        return MailField::None;
    }
    OptionCopyNarrow(r.szSmtpServer, sizeof r.szSmtpServer, in.smtpServer);
    const uint32_t smtp = resolve(r.szSmtpServer);
    if (smtp == 0xFFFFFFFFu) return MailField::SmtpServer;
    r.dwSmtpAddress = smtp;
    const long long port = PageUnsignedNumber(in.smtpPort);
    if (port <= 0 || port > 0xFFFF) {
        in.smtpPort = u"25";
        return MailField::SmtpPort;
    }
    r.iSmtpPort = static_cast<int>(port);
    if (in.sender.empty()) return MailField::Sender;
    OptionCopyNarrow(r.szMailFrom, sizeof r.szMailFrom, in.sender);
    const long long timeOut = PageUnsignedNumber(in.timeOut);
    // Zero, an empty text or no number gives 60, and larger values are capped: 5000 is stored as
    // 999.
    r.iTimeOut = timeOut > 0 ? static_cast<int>(std::min<long long>(timeOut, 999)) : 60;
    r.bSmtpSSL = in.ssl ? 1 : 0;
    const std::u16string pop3 = in.mode == 1 ? in.pop3Server : in.mode == 2 ? u"SMTP" : u"";
    if (pop3.empty()) {
        r.szPop3Server[0] = 0;
    } else {
        OptionCopyNarrow(r.szPop3Server, sizeof r.szPop3Server, pop3);
        if (in.mode == 2) {
            // No second server takes part in this mode, so the address and port of an earlier one
            // are cleared.
            r.dwPop3Address = 0;
            r.iPop3Port = 0;
        } else {
            const uint32_t address = resolve(r.szPop3Server);
            if (address == 0xFFFFFFFFu) return MailField::Pop3Server;
            r.dwPop3Address = address;
            const long long p = PageUnsignedNumber(in.pop3Port);
            if (p <= 0 || p > 0xFFFF) {
                in.pop3Port = u"110";
                return MailField::Pop3Port;
            }
            r.iPop3Port = static_cast<int>(p);
        }
    }
    OptionCopyNarrow(r.szPop3User, sizeof r.szPop3User, in.user);
    OptionCopyNarrow(r.szPop3Password, sizeof r.szPop3Password, in.password);
    return MailField::None;
}

// Replaces what follows a credential command at the start of a line, in any letter case: "pass
// abc" becomes "pass *****". Other lines come back unchanged.
std::u16string MaskMailLine(const std::u16string& line)
{
    // Commands whose arguments are credentials; an AUTH exchange's later
    // lines are Base64 answers the library never passes.
    static const char16_t* const kSecretCommands[] = {u"PASS ", u"AUTH ", u"APOP "};
    for (const char16_t* c : kSecretCommands) {
        const size_t n = std::char_traits<char16_t>::length(c);
        if (line.size() < n) continue;
        bool match = true;
        for (size_t i = 0; i < n && match; ++i) {
            char16_t x = line[i];
            if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
            match = x == c[i];
        }
        if (!match) continue;
        // Tells AUTH from APOP, whose user name is masked along with the rest.
        if (c[0] == u'A' && c[1] == u'U') {
            // Keep the mechanism's name.
            const size_t blank = line.find(u' ', n);
            return (blank == std::u16string::npos ? line : line.substr(0, blank)) + u" *****";
        }
        return line.substr(0, n) + u"*****";
    }
    return line;
}

int FirewallTypePort(int type)
{
    if (type == 10 || type == 11) return 3128;
    if (type == 12 || type == 13) return 1080;
    return 21;
}

bool FirewallTypeHidesUser(int type) { return type == 12; }

// Types 0 and 9 need no field and 10 to 12 need a host only; other types need a user as well. Type
// 12 must stay among those without a user, because the page hides that field for it.
FirewallField CheckFirewallPage(int type, const std::u16string& host, const std::u16string& user)
{
    if (type == 0 || type == 9) return FirewallField::None;
    if (host.empty()) return FirewallField::Host;
    if (type == 10 || type == 11 || type == 12) return FirewallField::None;
    return user.empty() ? FirewallField::User : FirewallField::None;
}

std::u16string NormaliseLogFileName(const std::u16string& text)
{
    const size_t start = text.find_first_not_of(u" \t");
    if (start == std::u16string::npos) return {};
    std::u16string base, ext;
    OptionSplitLogName(text.substr(start, 291), base, ext);
    // Takes off a stamp that PreviewLogFileName added, so saving a previewed name does not pile up
    // stamps. A name that was nothing but a stamp ends up empty.
    if (base.size() >= 17 && OptionIsStamp(base, base.size() - 17)) base.resize(base.size() - 17);
    if (base.empty()) return {};
    return base + u"." + ext;
}

std::u16string PreviewLogFileName(const std::u16string& stored, const SYSTEMTIME& t)
{
    if (stored.empty()) return {};
    std::u16string base, ext;
    OptionSplitLogName(stored, base, ext);
    char stamp[40];
    // The remainders hold the parts to fixed widths, which OptionIsStamp relies on. "log.csv"
    // becomes "log%YYYYMMDD-HHMMSS%.csv" with the digits filled in.
    std::snprintf(stamp, sizeof stamp, "%%%04d%02d%02d-%02d%02d%02d%%.", t.wYear % 10000, t.wMonth % 100, t.wDay % 100,
                  t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
    std::u16string out = base;
    for (const char* p = stamp; *p; ++p) out += static_cast<char16_t>(*p);
    return out + ext;
}

namespace {

std::u16string OptionHostPort(const std::u16string& host, int port)
{
    std::u16string s = host + u":";
    for (char c : std::to_string(port)) s += static_cast<char16_t>(c);
    return s;
}

void OptionSplitHostPort(const std::u16string& entry, std::u16string& host, int& port)
{
    const size_t colon = entry.rfind(u':');
    host = entry.substr(0, colon);
    // Without a colon, or with a port outside 1 to 65535, port keeps the default the caller set.
    if (colon == std::u16string::npos) return;
    const long long p = PageUnsignedNumber(entry.substr(colon + 1));
    if (p > 0 && p <= 0xFFFF) port = static_cast<int>(p);
}

}   // namespace

// One plain host:port stands for HTTP alone; the scheme is written as soon as an HTTPS host is
// present. Hosts a and b with ports 80 and 443 give "http=a:80;https=b:443".
std::u16string BuildProxySetting(const std::u16string& httpHost, int httpPort, const std::u16string& httpsHost,
                                 int httpsPort)
{
    if (httpHost.empty() && httpsHost.empty()) return {};
    if (httpsHost.empty()) return OptionHostPort(httpHost, httpPort);
    if (httpHost.empty()) return u"https=" + OptionHostPort(httpsHost, httpsPort);
    return u"http=" + OptionHostPort(httpHost, httpPort) + u";https=" + OptionHostPort(httpsHost, httpsPort);
}

void SplitProxySetting(const std::u16string& text, std::u16string& httpHost, int& httpPort, std::u16string& httpsHost,
                       int& httpsPort)
{
    httpHost.clear();
    httpsHost.clear();
    httpPort = 80;
    httpsPort = 443;
    // Without an equals sign the text is a single HTTP host. An empty text also goes this way and
    // leaves both hosts empty with ports 80 and 443.
    if (text.find(u'=') == std::u16string::npos) {
        OptionSplitHostPort(text, httpHost, httpPort);
        return;
    }
    size_t start = 0;
    // The last entry ends at the text's size, so start moves past it and the loop ends. Entries
    // with another scheme or no equals sign are skipped.
    while (start <= text.size()) {
        size_t end = text.find(u';', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string entry = text.substr(start, end - start);
        const size_t eq = entry.find(u'=');
        if (eq != std::u16string::npos) {
            const std::u16string scheme = entry.substr(0, eq);
            if (OptionEqualsNoCase(scheme, u"http")) OptionSplitHostPort(entry.substr(eq + 1), httpHost, httpPort);
            else if (OptionEqualsNoCase(scheme, u"https")) OptionSplitHostPort(entry.substr(eq + 1), httpsHost, httpsPort);
        }
        start = end + 1;
    }
}
