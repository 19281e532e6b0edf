// The mail library of the system: an account, then a mail sent over SMTP
// (libcurl) with STARTTLS or implicit TLS (port 465), SMTP authentication
// or POP before SMTP, UTF-8 subject and body and at most one attachment.
// TLS peers are verified (chain and host name); a TLS account never falls
// back to plain text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

// Where the library reports while it sends.
struct IMailNotify {
    // Non-zero: the protocol lines are wanted (secrets are never passed).
    virtual int GetMailNotifyMask() = 0;
    virtual void OnMailMessage(const WCHAR* text, const WCHAR* detail) = 0;

protected:
    ~IMailNotify() = default;
};

constexpr DWORD MAIL_AUTH_NONE = 0;
constexpr DWORD MAIL_AUTH_POP_BEFORE_SMTP = 1;
constexpr DWORD MAIL_AUTH_SMTP = 2;

#pragma pack(push, 4)
struct EMAIL_ACCOUNT {
    BYTE reserved0[0x100];
    char szSender[0x394];
    DWORD bSmtpTls;
    char szPop3Server[180];
    DWORD dwPop3Address;
    char szSmtpServer[180];
    DWORD dwSmtpAddress;       // host order; 0xFFFFFFFF unresolved
    char szPop3User[128];
    char szPop3Password[32];
    BYTE reserved1[0x7BC - 0x6A8];
    DWORD iPop3Port;
    DWORD iSmtpPort;
    DWORD dwTimeoutMinutes;
    DWORD dwAuthentication;    // MAIL_AUTH_*
    char szSmtpUser[128];
    char szSmtpPassword[0x888 - 0x84C];
};
#pragma pack(pop)
static_assert(sizeof(EMAIL_ACCOUNT) == 2184);
static_assert(offsetof(EMAIL_ACCOUNT, bSmtpTls) == 0x494 && offsetof(EMAIL_ACCOUNT, dwSmtpAddress) == 0x604);
static_assert(offsetof(EMAIL_ACCOUNT, iPop3Port) == 0x7BC && offsetof(EMAIL_ACCOUNT, szSmtpPassword) == 0x84C);

struct SMTP_SEND {
    const char* pszCharset;      // "utf-8"
    const char* pszRecipients;   // ';' or ',' separated
    const void* reserved0[2];
    const char* pszSubject;      // UTF-8
    const char* pszBody;         // UTF-8
    const void* reserved1[2];
    const WCHAR* pszAttachment;  // a file path or null
    IMailNotify* pNotify;        // may be null
    const void* reserved2;
};
static_assert(sizeof(SMTP_SEND) == 88 && offsetof(SMTP_SEND, pszAttachment) == 0x40);

// The account of the next sends (copied). Returns 1.
int EMail_SetAccount(const EMAIL_ACCOUNT* account);
// Sends synchronously; non-zero when the server took the mail. Failures
// are reported to the record's sink ("SMTP failed: ...").
int Email_SendEx(SMTP_SEND* send);
// The first IPv4 address of the host in host order, 0xFFFFFFFF when it
// does not resolve.
uint32_t NameToIPAddress(const char* host);

// Test hook: the CA file that verifies the servers' certificates (empty:
// the system's).
void EMail_SetTrustedCaFile(const char* path);
