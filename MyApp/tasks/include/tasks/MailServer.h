// The machine-wide mail server account with which tasks mail their
// results, kept under the product key.
#pragma once

#include "platform/wintypes.h"

// Texts are narrow, in the ANSI code page, NUL-terminated.
struct tagMAIL_SERVER {
    char szSmtpServer[180];
    char szPop3Server[180];
    int iSmtpPort;
    int bSmtpSSL;
    int iPop3Port;
    char szMailFrom[256];
    char szPop3User[128];
    char szPop3Password[32];   // plain in memory only
    int iTimeOut;              // seconds
    int iReserved;
    DWORD dwSmtpAddress;       // IPv4 in host order, resolved when read
    DWORD dwPop3Address;
};

// The program-wide record.
tagMAIL_SERVER& MailServerSettings();

// Empty texts, SMTP port 25, POP3 port 110, time-out 60, addresses 0; the
// SSL flag is left as it is.
void ClearMailServerSettings(tagMAIL_SERVER* record);
tagMAIL_SERVER* InitMailServerSettings(tagMAIL_SERVER* record);
// Servers, sender and user ignoring case, the password exactly, ports,
// SSL flag and time-out.
int MailServerSettingsEqual(const tagMAIL_SERVER* a, const tagMAIL_SERVER* b);
// 1 when a product key held "EmailSmtpSvr", else 0. A null record is the
// program-wide one; a given one is copied into it. Keys of the 2011
// edition and older are searched only while no newer key opened without
// the value.
int LoadMailServerSettings(tagMAIL_SERVER* record);
// 1 when nothing needed writing or the batch was applied; 0 for a null
// record or a failed batch.
int SaveMailServerSettings(tagMAIL_SERVER* record);
