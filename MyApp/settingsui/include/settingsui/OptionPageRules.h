// The checks and conversions of the program option pages and the Log page,
// apart from their controls: the mail page's save, the firewall types'
// ports, the export file name as stored and as previewed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"
#include "tasks/MailServer.h"

// Mail page ------------------------------------------------------------

// Authentication modes of the page: 0 none, 1 POP before SMTP, 2 SMTP
// authentication (the POP3 text "SMTP", any case).
int MailAuthMode(const char* pop3Server);

// The port edit after the SSL box changed: 25 (or none) becomes 465 when
// checked, 465 becomes 25 when unchecked; any other port is kept.
std::u16string MailPortAfterSsl(bool ssl, const std::u16string& port);

struct tagMAIL_PAGE_INPUT {
    std::u16string smtpServer, smtpPort, sender, timeOut, pop3Server, pop3Port, user, password;
    bool ssl = false;
    int mode = 0;
};

// Which field refused the save (none: saved).
enum class MailField { None, SmtpServer, SmtpPort, Sender, Pop3Server, Pop3Port };

// The page's save into the record. A refused port is corrected in the
// input (25 or 110) for the edit to show. resolve: NameToIPAddress.
MailField SaveMailPage(tagMAIL_SERVER& record, tagMAIL_PAGE_INPUT& in, uint32_t (*resolve)(const char*));

// A protocol line as the test dialog shows it: a password or the
// credentials of an AUTH exchange never appear.
std::u16string MaskMailLine(const std::u16string& line);

// Firewall and proxy pages --------------------------------------------

// The port a type sets when chosen (21, 3128 or 1080).
int FirewallTypePort(int type);
// "Socks 4" has no user and password.
bool FirewallTypeHidesUser(int type);
enum class FirewallField { None, Host, User };
FirewallField CheckFirewallPage(int type, const std::u16string& host, const std::u16string& user);

// Log page ---------------------------------------------------------------

// The edit's text as stored: blanks skipped, the extension "csv" unless
// "csv" or "html" (any case, kept as typed), and the time stamp the
// preview put before it ("%YYYYMMDD-HHMMSS%") taken out; any other '%' is
// kept.
std::u16string NormaliseLogFileName(const std::u16string& text);
// The stored name as the edit shows it: the time stamp of `now` before the
// extension.
std::u16string PreviewLogFileName(const std::u16string& stored, const SYSTEMTIME& now);

// HTTP proxy page: the setting text from the hosts as typed (names kept,
// never replaced by an address): "h:p" for HTTP alone, "https=h:p" for
// HTTPS alone, both joined as "http=h:p;https=h:p"; empty for none.
std::u16string BuildProxySetting(const std::u16string& httpHost, int httpPort, const std::u16string& httpsHost,
                                 int httpsPort);
// Its reverse, hosts whole; ports 80 and 443 when not given.
void SplitProxySetting(const std::u16string& text, std::u16string& httpHost, int& httpPort, std::u16string& httpsHost,
                       int& httpsPort);
