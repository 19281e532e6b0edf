// The mail layer (platform/mail.h) over libcurl's SMTP and POP3.
#include "platform/mail.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/curllib.h"

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/time.h"

namespace {

std::mutex g_lock;
EMAIL_ACCOUNT g_account{};
bool g_hasAccount = false;
std::string g_caFile;

std::string Field(const char* text, size_t size)
{
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

std::string Utf8(const WCHAR* text)
{
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::u16string Wide(const std::string& text)
{
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

void Report(IMailNotify* notify, const std::string& text, const std::string& detail = {})
{
    if (!notify) return;
    notify->OnMailMessage(Wide(text).c_str(), detail.empty() ? nullptr : Wide(detail).c_str());
}

// An address as it goes into the envelope and the headers: no blanks,
// controls, quotes, brackets or separators, one '@'.
bool IsPlainAddress(const std::string& a)
{
    if (a.empty() || a.size() > 254) return false;
    size_t at = 0;
    for (unsigned char c : a) {
        if (c <= ' ' || c == 127 || std::strchr("<>()[]\\,;:\"", c)) return false;
        if (c == '@') ++at;
    }
    return at == 1 && a.front() != '@' && a.back() != '@';
}

std::vector<std::string> SplitRecipients(const char* list)
{
    std::vector<std::string> out;
    std::string current;
    for (const char* p = list ? list : ""; ; ++p) {
        if (*p == ';' || *p == ',' || *p == 0) {
            size_t b = current.find_first_not_of(" \t");
            size_t e = current.find_last_not_of(" \t");
            if (b != std::string::npos) out.push_back(current.substr(b, e - b + 1));
            current.clear();
            if (!*p) break;
        } else {
            current += *p;
        }
    }
    return out;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const uint32_t b0 = static_cast<unsigned char>(in[i]);
        const uint32_t b1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        const uint32_t b2 = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out += kBase64[v >> 18 & 63];
        out += kBase64[v >> 12 & 63];
        out += i + 1 < in.size() ? kBase64[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? kBase64[v & 63] : '=';
    }
    return out;
}

// The subject as encoded words of whole UTF-8 characters, folded, so that
// no text of the user can end the header.
std::string EncodedSubject(const std::string& subject)
{
    std::string out;
    size_t at = 0;
    while (at < subject.size()) {
        size_t end = at + 45 < subject.size() ? at + 45 : subject.size();
        while (end < subject.size() && end > at && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?B?" + Base64(subject.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

std::string HostPart(const EMAIL_ACCOUNT& a, bool smtp)
{
    std::string host = smtp ? Field(a.szSmtpServer, sizeof a.szSmtpServer) : Field(a.szPop3Server, sizeof a.szPop3Server);
    const DWORD address = smtp ? a.dwSmtpAddress : a.dwPop3Address;
    if (host.empty() && address && address != 0xFFFFFFFFu) {
        in_addr in{};
        in.s_addr = htonl(address);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in, text, sizeof text);
        host = text;
    }
    for (char c : host)
        if (c <= ' ' || c == '/' || c == '@' || c == '?' || c == '#') return {};
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host;
}

struct DebugContext {
    IMailNotify* notify;
};

// Protocol lines for the sink; what the client sends is shown only for
// the commands that carry no secret.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* context = static_cast<DebugContext*>(user);
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (type == CURLINFO_HEADER_OUT) {
        static const char* const kShown[] = {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "STARTTLS", "NOOP",
                                             "RSET", "CAPA", "STLS", "LIST"};
        bool shown = false;
        for (const char* command : kShown)
            if (text.compare(0, std::strlen(command), command) == 0) shown = true;
        if (!shown) text = text.compare(0, 4, "AUTH") == 0 ? "AUTH ***" : "***";
        text = "> " + text;
    } else if (type == CURLINFO_HEADER_IN) {
        text = "< " + text;
    }
    Report(context->notify, text);
    return 0;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void CommonOptions(CURL* curl, const EMAIL_ACCOUNT& a, const std::string& caFile, DebugContext* debug,
                   char* error)
{
    const long seconds = static_cast<long>(a.dwTimeoutMinutes ? a.dwTimeoutMinutes : 1) * 60;
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) Curl().easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (debug->notify && debug->notify->GetMailNotifyMask()) {
        Curl().easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        Curl().easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
        Curl().easy_setopt(curl, CURLOPT_DEBUGDATA, debug);
    }
}

// POP before SMTP: a login to the POP3 server opens the SMTP server for a
// while. Its failure is reported; the SMTP server has the last word.
void PopLogin(const EMAIL_ACCOUNT& a, const std::string& caFile, DebugContext* debug)
{
    const std::string host = HostPart(a, false);
    if (host.empty()) return;
    CURL* curl = Curl().easy_init();
    if (!curl) return;
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = "pop3://" + host + ":" + std::to_string(a.iPop3Port ? a.iPop3Port : 110) + "/";
    Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string user = Field(a.szPop3User, sizeof a.szPop3User);
    const std::string password = Field(a.szPop3Password, sizeof a.szPop3Password);
    Curl().easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    Curl().easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    if (a.bSmtpTls) Curl().easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    CommonOptions(curl, a, caFile, debug, error);
    const CURLcode rc = Curl().easy_perform(curl);
    if (rc != CURLE_OK) Report(debug->notify, std::string("POP3 login failed: ") + Curl().easy_strerror(rc), error);
    Curl().easy_cleanup(curl);
}

// The process's one reading of the zone (UTC when TZ names none).
std::string DateHeader()
{
    FILETIME utc, localTime;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &localTime);
    SYSTEMTIME local;
    FileTimeToSystemTime(&localTime, &local);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long offset =
        (static_cast<long long>(FileTimeToU64(localTime)) - static_cast<long long>(FileTimeToU64(utc))) /
        600000000LL;
    const long long abs = offset < 0 ? -offset : offset;
    char text[80];
    std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02lld%02lld", kDays[local.wDayOfWeek % 7],
                  local.wDay, kMonths[(local.wMonth + 11) % 12], local.wYear, local.wHour, local.wMinute,
                  local.wSecond, offset < 0 ? '-' : '+', abs / 60, abs % 60);
    return text;
}

} // namespace

int EMail_SetAccount(const EMAIL_ACCOUNT* account)
{
    std::lock_guard guard(g_lock);
    g_hasAccount = account != nullptr;
    if (account) g_account = *account;
    return 1;
}

void EMail_SetTrustedCaFile(const char* path)
{
    std::lock_guard guard(g_lock);
    g_caFile = path ? path : "";
}

uint32_t NameToIPAddress(const char* host)
{
    if (!host || !*host) return 0xFFFFFFFFu;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0xFFFFFFFFu;
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

int Email_SendEx(SMTP_SEND* send)
{
    if (!send) return 0;
    IMailNotify* notify = send->pNotify;
    EMAIL_ACCOUNT a;
    std::string caFile;
    {
        std::lock_guard guard(g_lock);
        if (!g_hasAccount) {
            Report(notify, "SMTP failed: no mail account");
            return 0;
        }
        a = g_account;
        caFile = g_caFile;
    }
    const std::string host = HostPart(a, true);
    const std::string sender = Field(a.szSender, sizeof a.szSender);
    if (host.empty() || !IsPlainAddress(sender)) {
        Report(notify, "SMTP failed: the mail server or the sender address is not valid");
        return 0;
    }
    std::vector<std::string> recipients;
    for (const std::string& r : SplitRecipients(send->pszRecipients)) {
        if (IsPlainAddress(r)) recipients.push_back(r);
        else Report(notify, "Recipient left out (not a valid address): " + r);
    }
    if (recipients.empty()) {
        Report(notify, "SMTP failed: no valid recipient");
        return 0;
    }

    DebugContext debug{notify};
    if (a.dwAuthentication == MAIL_AUTH_POP_BEFORE_SMTP) PopLogin(a, caFile, &debug);

    CURL* curl = Curl().easy_init();
    if (!curl) return 0;
    char error[CURL_ERROR_SIZE] = {};
    const DWORD port = a.iSmtpPort ? a.iSmtpPort : (a.bSmtpTls ? 465 : 25);
    // Port 465 speaks TLS from the start; other ports must upgrade with
    // STARTTLS when the account asks for TLS, never staying plain.
    const bool implicitTls = a.bSmtpTls && port == 465;
    const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (a.bSmtpTls && !implicitTls) Curl().easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    const std::string user = Field(a.szSmtpUser, sizeof a.szSmtpUser);
    const std::string password = Field(a.szSmtpPassword, sizeof a.szSmtpPassword);
    if (a.dwAuthentication == MAIL_AUTH_SMTP) {
        Curl().easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        Curl().easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    CommonOptions(curl, a, caFile, &debug, error);
    const std::string from = "<" + sender + ">";
    Curl().easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* rcpt = nullptr;
    std::string to;
    for (const std::string& r : recipients) {
        rcpt = Curl().slist_append(rcpt, ("<" + r + ">").c_str());
        to += (to.empty() ? "" : ", ") + r;
    }
    Curl().easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);

    curl_slist* headers = nullptr;
    headers = Curl().slist_append(headers, DateHeader().c_str());
    headers = Curl().slist_append(headers, ("From: " + sender).c_str());
    headers = Curl().slist_append(headers, ("To: " + to).c_str());
    headers = Curl().slist_append(headers, ("Subject: " + EncodedSubject(send->pszSubject ? send->pszSubject : "")).c_str());
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = Curl().mime_init(curl);
    curl_mimepart* body = Curl().mime_addpart(mime);
    Curl().mime_data(body, send->pszBody ? send->pszBody : "", CURL_ZERO_TERMINATED);
    std::string charset = send->pszCharset && *send->pszCharset ? send->pszCharset : "utf-8";
    for (char c : charset)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') charset = "utf-8";
    Curl().mime_type(body, ("text/plain; charset=" + charset).c_str());
    Curl().mime_encoder(body, "quoted-printable");
    bool ok = true;
    if (send->pszAttachment && *send->pszAttachment) {
        const std::string path = Utf8(send->pszAttachment);
        const size_t slash = path.find_last_of("/\\");
        curl_mimepart* file = Curl().mime_addpart(mime);
        if (Curl().mime_filedata(file, path.c_str()) != CURLE_OK) ok = false;
        Curl().mime_filename(file, slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
        const bool zip = path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".zip") == 0;
        Curl().mime_type(file, zip ? "application/zip" : "application/octet-stream");
        Curl().mime_encoder(file, "base64");
    }
    Curl().easy_setopt(curl, CURLOPT_MIMEPOST, mime);

    CURLcode rc = CURLE_OK;
    if (ok) rc = Curl().easy_perform(curl);
    if (!ok) Report(notify, "SMTP failed: the attachment cannot be read");
    else if (rc != CURLE_OK) Report(notify, std::string("SMTP failed: ") + Curl().easy_strerror(rc), error);
    Curl().easy_cleanup(curl);
    Curl().mime_free(mime);
    Curl().slist_free_all(headers);
    Curl().slist_free_all(rcpt);
    return ok && rc == CURLE_OK ? 1 : 0;
}
