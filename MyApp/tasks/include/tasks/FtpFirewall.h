// Machine-wide FTP firewall or proxy, SFTP proxy and FTP active-mode
// settings. Each is a program-wide record read from and written to the
// product key; the FTP and SFTP back-ends take copies.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct tagFTP_FIREWALL {
    int iType;   // index of the type table (GetFirewallTypeName)
    WCHAR szHost[128];
    WCHAR szUser[64];
    WCHAR szPassword[32];   // plain in memory only
    WORD wPort;
};

struct tagFTP_ACTIVE_MODE {
    int bLimitPorts;
    int iPortLow;
    int iPortHigh;
    int iExternalIPMode;   // 0 none, 1 the fixed text, 2 the query URL's answer
    WCHAR szQueryURL[256];
    DWORD dwHttpProxyIP;   // IPv4 in host order for fetching the query URL; 0 none
    int iHttpProxyPort;
    int bLocalNoUseExternalIP;
    std::string strExternalIPs;   // ANSI code page
};

constexpr int kFtpFirewallFtp = 0;
constexpr int kFtpFirewallSftp = 1;

// The default address-query service: a setting; the path stays.
inline constexpr const WCHAR* kDefaultQueryURL = u"https://www.quorbel.com/cgi-bin/usr_ip.pl";

// The program-wide records (which: 0 FTP firewall, 1 SFTP proxy). Both
// firewall records start with type 0, empty texts and port 21.
tagFTP_FIREWALL& FtpFirewallSettings(int which);
tagFTP_ACTIVE_MODE& FtpActiveModeSettings();
void InitFtpFirewallSettings(tagFTP_FIREWALL& record);
void InitFtpActiveModeSettings(tagFTP_ACTIVE_MODE& record);

// 1 when host (128), user (64) and password (32 units with terminator)
// fitted; the texts are cut otherwise and 0 is returned.
int SetFtpFirewallSettings(tagFTP_FIREWALL* record, int type, const WCHAR* host, const WCHAR* user,
                           const WCHAR* password, WORD port);
// Host and user ignoring case, password exactly, port and type.
int FtpFirewallSettingsEqual(const tagFTP_FIREWALL* a, const tagFTP_FIREWALL* b);
// 1 when a product key held the type value. A null record means the
// program-wide one of that kind; a given one is copied into it.
int LoadFtpFirewallSettings(tagFTP_FIREWALL* record, int which);
// 1 when nothing needed writing or the batch was applied.
int SaveFtpFirewallSettings(tagFTP_FIREWALL* record, int which);

// 1 when a product key held "FtpAM_LimitPorts"; missing values keep the
// record's values. A null record is the program-wide one.
int LoadFtpActiveModeSettings(tagFTP_ACTIVE_MODE* record);
int SaveFtpActiveModeSettings(tagFTP_ACTIVE_MODE* record);

// Indexes 0 to 13: the language module's text (resource 4840 + index) or
// the built-in one, and 1; otherwise an empty text and 0.
int GetFirewallTypeName(int index, std::u16string& text);
// The types offered: FTP 0-8, 10, 12, 13; SFTP 9-13.
void GetFirewallTypeList(std::vector<int>& list, bool sftp);
