// The FTP client object: settings, the control connection, the logon by
// firewall type and closing.
#include "ftp/FtpClient.h"

#include <cstring>

#include "foundation/MsgLog.h"
#include "foundation/NetAddress.h"
#include "foundation/PropertyBag.h"
#include "foundation/SafeText.h"
#include "foundation/ServiceBuild.h"
#include "ftp/FtpProxy.h"
#include "net/BlockingSocketOpenSSL.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/system.h"
#include "platform/winsock.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

// Brings an FTP control connection from stored settings to a logged-on session, and ends it again
// from the owner's or another thread. LoadSettings and Connect both lead to ConnectAndDetect,
// which goes through Reconnect and OpenAndLogon (connection, greeting, TLS) to RunLogon, a loop
// over a table of logon states, and AfterLogon. Server features are detected on the first
// connection only; CopyStateFrom hands the result to further clients. The atomic flags m_closing,
// m_abortTransfer, m_abortState and m_busy are how the threads agree: OpenAndLogon must clear the
// first two before a new session, and the destructor waits for a running Abort before it drops the
// socket.
std::atomic<int> g_liveInstances{0};

// Logon table: per firewall type up to six states of (action, next on
// 2xx, next on 3xx); -2 logged on, -1 failed.
constexpr int kLogonTable[9][18] = {
    {0, -2, 3, 1, -2, 6, 12, -2, -1},
    {3, 6, 3, 4, 6, -1, 5, 9, 9, 0, -2, 12, 1, -2, 15, 12, -2, -1},
    {3, 6, 3, 4, 6, -1, 6, -2, 9, 1, -2, 12, 12, -2, -1},
    {7, 3, 3, 0, -2, 6, 1, -2, 9, 12, -2, -1},
    {3, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 12, -2, -1},
    {6, -2, 3, 1, -2, 6, 12, -2, -1},
    {8, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 12, -2, -1},
    {9, -1, 3, 1, -2, 6, 2, -2, -1},
    {10, -2, 3, 11, -2, 6, 2, -2, -1},
};

// The length is passed explicitly, so no terminator is counted or stored. Empty text returns early
// because the conversion treats a length of 0 as an error; a failed conversion gives an empty
// string too.
std::string Narrow(const std::u16string& text, UINT cp)
{
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Names holding '%' go out escaped, '%' itself too: the listing decodes
// every escape, so "%41" stored as it stands would come back as "A".
constexpr DWORD kPathEncoderFlags = 0x99 | RPE_ESCAPE_PERCENT;

// The fallback serves only a missing or empty setting: with fallback 1, no text gives 1 but "0"
// gives 0, which a plain integer read could not tell apart.
int IntFromText(const WCHAR* text, int fallback)
{
    if (!text || !*text) return fallback;
    return WcsToI(text);
}

}   // namespace

// One record for the whole process, built at the first call. It is handed out by reference, so a
// change reaches every client that reads it afterwards.
tagFTP_CLIENT_SETTINGS& FtpClientSettings()
{
    static tagFTP_CLIENT_SETTINGS settings;
    return settings;
}

// Null texts are stored as empty. The copy results are joined with a bitwise AND, so one failing
// copy makes the result 0 while the remaining fields are still filled in.
int SetConnectionSettings(tagFTP_CONNECTION* r, int useSsl, const WCHAR* server, WORD port, const WCHAR* account,
                          const WCHAR* user, const WCHAR* password, int passive, int timeOut, int protectDataChannel,
                          int publicKey, const WCHAR* keyFile, int forceValid)
{
    r->iUseSSL = useSsl;
    int ok = SafeCopyCheckedW(r->szServer, 128, server ? server : u"");
    r->wPort = port;
    ok &= SafeCopyCheckedW(r->szAccount, 64, account ? account : u"");
    ok &= SafeCopyCheckedW(r->szUser, 64, user ? user : u"");
    ok &= SafeCopyCheckedW(r->szPassword, 64, password ? password : u"");
    r->bPassive = passive;
    r->iTimeOut = timeOut;
    r->bProtectDataChannel = protectDataChannel;
    r->iPublicKey = publicKey;
    ok &= SafeCopyCheckedW(r->szKeyFile, 260, keyFile ? keyFile : u"");
    r->bForceValid = forceValid;
    return ok ? 1 : 0;
}

int CFtpClient::LiveInstances() { return g_liveInstances.load(); }

CFtpClient::CFtpClient(DWORD transferBufferSize)
{
    ++g_liveInstances;
    m_replyBuffer.reserve(4096);
    // At least 1 MiB plus 32 bytes: a request for 524288 gives 1048608 bytes, one for 2097152
    // gives 2097184.
    m_transferBuffer.resize((transferBufferSize < 1048576 ? 1048576 : transferBufferSize) + 32);
    InitDetection(m_detection);
    InitFtpFirewallSettings(m_firewall);
    RemotePathEncoder_Init(&m_pathEncoder, 65001, kPathEncoderFlags);
    RemoteNameDecoder_Init(&m_nameDecoder, 65001, 0x11);
    // Only defaults (port 21, no TLS). The socket object is not made here, because its kind
    // depends on iUseSSL, which is known after LoadSettings.
    SetConnectionSettings(&m_conn, 0, nullptr, 21, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0);
}

// The order matters. m_closing silences socket status lines, a running operation gets up to about
// five seconds to stop, and the connection is closed. An Abort in another thread holds
// m_abortState at 2 while it uses m_control, so the socket may be destroyed only after that value
// is gone.
CFtpClient::~CFtpClient()
{
    m_closing = true;
    if (m_busy.load()) WaitWhileBusy();
    if (m_control && m_control->IsConnected()) CloseConnection();
    while (m_abortState.load() == 2) Sleep(1);
    m_control.reset();
    --g_liveInstances;
}

// Reading the settings also connects: the result is that of ConnectAndDetect, so 0 means either no
// bag or a failed logon. Everything the connection depends on must therefore be stored before the
// last line.
int CFtpClient::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    bool found = false;
    const WCHAR* root = bag->GetString("strRootDir", &found);
    m_rootFolder = found && root ? root : u"";
    WCHAR server[128] = {}, user[64] = {}, account[64] = {}, password[64] = {}, keyFile[260] = {};
    bag->GetStringBuf("szServer", server, 128);
    bag->GetStringBuf("szUser", user, 64);
    bag->GetStringBuf("szAccount", account, 64);
    // In bytes, not characters: 126 of the 128 are offered, which leaves room for the terminator.
    // A returned size of 16 bytes puts the terminator at index 8, and a failed read leaves an
    // empty password.
    uint32_t size = sizeof password - sizeof(WCHAR);
    if (!bag->GetProtectedData("szPassword", password, &size)) size = 0;
    password[size / sizeof(WCHAR) < 64 ? size / sizeof(WCHAR) : 63] = 0;
    const int useSsl = bag->GetInt("iUseSSL");
    const int timeOut = bag->GetInt("iTimeOut");
    int port = static_cast<WORD>(bag->GetInt("iPort"));
    // No port given: the protocol's own.
    if (port == 0) port = useSsl == 1 ? 990 : 21;
    const int passive = bag->GetInt("bPassive");
    const int protect = bag->GetInt("bProtectDataChannel");
    const int publicKey = bag->GetInt("Adv.iPublicKey");
    bag->GetStringBuf("Adv.szKeyFile", keyFile, 260);
    m_configuredType = IntFromText(bag->GetString("Adv.iTransferType"), 1);
    m_configuredFormat = 0;
    m_typeSent = m_configuredType;
    m_formatSent = m_configuredFormat;
    const int forceValid = bag->GetInt("ForceSSLValid");
    m_codePage = static_cast<UINT>(IntFromText(bag->GetString("Adv.uCodePage"), 65001));
    const WCHAR* zone = bag->GetString("Adv.szTimeZoneKey");
    m_bAutoTimeZone = zone && *zone ? 0 : 1;
    if (!m_bAutoTimeZone) {
        // The configured zone of the server, used whatever its listings show.
        REG_TZI_FORMAT tzi{};
        tzi.Bias = bag->GetInt("Adv.TimeZone.Bias");
        tzi.StandardBias = bag->GetInt("Adv.TimeZone.StandardBias");
        tzi.DaylightBias = bag->GetInt("Adv.TimeZone.DaylightBias");
        bag->GetSystemTime("Adv.TimeZone.StandardDate", &tzi.StandardDate);
        bag->GetSystemTime("Adv.TimeZone.DaylightDate", &tzi.DaylightDate);
        TimeZoneConvSet(&m_timeZone, &tzi, bag->GetInt("Adv.bDaylightAdjust"));
    }
    // The setting can only switch the flag on; without it the present value stays.
    if (bag->GetInt("Adv.bCallCwdFirst")) m_bCwdFirst = 1;
    // Without the setting keep-alive is on, at 600 seconds; only a value that reads as 0 turns it
    // off.
    m_keepAliveSeconds = IntFromText(bag->GetString("Adv.bSendHeatBeat"), 1) ? 600 : 0;
    m_caseConvert = bag->GetInt("Adv.iCaseConvert");
    {
        // "label|types": only the types count.
        WCHAR types[520] = {};
        const WCHAR* asciiTypes = bag->GetString("Adv.szAsciiTypes");
        SplitLabeledPath(asciiTypes ? asciiTypes : u"", nullptr, types);
        m_modeFilter.Load(m_configuredType, types);
    }
    // Encoder and decoder must follow the same setting. If '%' were escaped on the way out but
    // listings left undecoded, a name holding '%' would come back with the added escape in it.
    const int keepPercent = bag->GetInt("Adv.DonotDecodePercentage");
    RemotePathEncoder_Init(&m_pathEncoder, m_codePage, keepPercent ? 0x18 : kPathEncoderFlags);
    RemoteNameDecoder_Init(&m_nameDecoder, m_codePage, keepPercent ? 0x10 : 0x11);
    m_modifyAttribute = bag->GetInt("Adv.bModifyAttribute");
    m_attributeWord = bag->GetInt("Adv.wAttributes");
    // 0 counts as not set. The default is hexadecimal 0x644 (1604), whose hex digits read like a
    // mode; it is not the octal number 0644 (420).
    if (m_attributeWord == 0) m_attributeWord = 0x644;
    m_attributeWord2 = bag->GetInt("Adv.wAttributes2");
    m_attributeTypes.Parse(bag->GetString("Adv.szAttributeTypes"));
    m_attributeFolders.Parse(bag->GetString("Adv.szAttributeFolders"));
    m_bUseFirewall = bag->GetInt("bUseFirewall");
    const WCHAR* thumb = bag->GetString("Adv.CertThumbprint");
    m_acceptedThumbprint = thumb ? thumb : u"";
    SetConnectionSettings(&m_conn, useSsl, server, static_cast<WORD>(port), account, user, password, passive, timeOut,
                          protect, publicKey, keyFile, forceValid);
    std::memset(password, 0, sizeof password);
    m_serverAddressKind = IpAddressKindW(m_conn.szServer);
    return ConnectAndDetect(m_rootFolder.c_str());
}

// Uses the settings as LoadSettings left them, so it can be called again after a disconnect.
int CFtpClient::Connect() { return ConnectAndDetect(m_rootFolder.c_str()); }

int CFtpClient::Disconnect()
{
    CloseConnection();
    return 1;
}

int CFtpClient::IsConnected() { return m_control && m_control->IsConnected() ? 1 : 0; }

// Lines that arrive while the client is closing are dropped, so an intended shutdown does not show
// up in the log as socket trouble.
void CFtpClient::OnSocketStatus(void*, const WCHAR* text)
{
    if (text && !m_closing.load()) NotifyLog(4, text);
}

// The wait's code is dropped, so callers learn only whether to read now; the reason for a failure
// has to come from the send or read that follows.
bool CFtpClient::SocketReadable(int ms)
{
    if (!m_control) return false;
    DWORD code = 0;
    return m_control->WaitReadable(ms, &code) != 0;
}

// Gives 1 for success and 0 for failure, the reverse of the codes used below it; the code itself
// goes to SetLastErrorCode. Detection does not change the outcome: once the logon worked, the
// result is 1 whatever detection finds.
int CFtpClient::ConnectAndDetect(const WCHAR* rootFolder)
{
    m_closing = false;
    // iTimeOut is in seconds, with a floor of 30: 10 gives 30000 ms and a secondary timeout of
    // 10000, while 60 gives 60000 and 20000.
    m_commandTimeout = m_conn.iTimeOut > 0 ? static_cast<DWORD>(m_conn.iTimeOut) * 1000 : 0;
    if (m_commandTimeout < 30000) m_commandTimeout = 30000;
    m_secondaryTimeout = m_commandTimeout / 3;
    const int r = Reconnect();
    if (r == 0 && rootFolder && *rootFolder) {
        // 0 means not detected yet. A result copied from another client, or kept from an earlier
        // connection, skips the detection and only the feature query is made.
        if (m_detectionResult == 0) {
            NotifyLog(5, u"Begin to detect functions of FTP server.");
            ResetDetection(m_detection);
            // Detection is given the root folder, so the folder is made first, at most once per
            // client and never for "/" itself.
            if (WcsCmp(rootFolder, u"/") != 0 && !m_bRootCreated) {
                MakeFolderTree(rootFolder, 0, 0, 0);
                m_bRootCreated = 1;
            }
            m_detectionResult = DetectServerFeatures(rootFolder);
            // One more try when the first gave no positive result. If it is 0 again, the next
            // connection starts detection anew; a negative result stays and is not retried.
            if (m_detectionResult < 1) m_detectionResult = DetectServerFeatures(rootFolder);
            NotifyLog(5, u"End detect server functions.");
        } else {
            QueryFeatures();
        }
        if (m_currentFolder.empty()) {
            WCHAR scratch[260];
            QueryCurrentFolder(scratch, 260);
        }
    }
    SetLastErrorCode(static_cast<DWORD>(r));
    return r == 0 ? 1 : 0;
}

// Restoring the folder sends commands, and these may need a reconnect themselves. The depth
// counter ends such a chain: two nested levels run and the third gets E_FAIL. A folder that cannot
// be restored does not fail the reconnect.
int CFtpClient::Reconnect()
{
    // Copied first, because the new logon may change m_currentFolder.
    const std::u16string folder = m_currentFolder;
    if (++m_reconnectDepth >= 3) {
        --m_reconnectDepth;
        return static_cast<int>(E_FAIL);
    }
    const int r = OpenAndLogon();
    if (r == 0 && !folder.empty()) ChangeFolder(folder.c_str());
    --m_reconnectDepth;
    return r;
}

// The port is added only when it is not 21: "host" stays "host", but with port 2121 it becomes
// "host:2121".
std::u16string CFtpClient::HostText() const
{
    std::u16string host = m_conn.szServer;
    if (m_conn.wPort != 21) host += u":" + WcsFormat(u"%u", static_cast<unsigned>(m_conn.wPort));
    return host;
}

// Builds the command for an action number from kLogonTable, so a new number needs both a case here
// and a table entry. With user "u", host "h" and firewall user "f", action 9 gives "USER u@h f"
// and action 10 gives "USER u@f@h".
std::u16string CFtpClient::LogonCommand(int action, const std::u16string& user, const std::u16string& password) const
{
    const std::u16string host = HostText();
    const std::u16string fwUser = m_firewall.szUser, fwPass = m_firewall.szPassword;
    switch (action) {
    case 0: return u"USER " + user;
    case 1: return u"PASS " + password;
    case 2: return u"ACCT " + fwPass;
    case 3: return u"USER " + fwUser;
    case 4: return u"PASS " + fwPass;
    case 5: return u"SITE " + host;
    case 6: return u"USER " + user + u"@" + host;
    case 7: return u"OPEN " + host;
    case 8: return u"USER " + fwUser + u"@" + host;
    case 9: return u"USER " + user + u"@" + host + u" " + fwUser;
    case 10: return u"USER " + user + u"@" + fwUser + u"@" + host;
    case 11: return u"PASS " + password + u"@" + fwPass;
    // Action 12, the server's own account. "default" stands in for an empty one, so that the
    // command still has an argument.
    default: return m_conn.szAccount[0] ? u"ACCT " + std::u16string(m_conn.szAccount) : u"ACCT default";
    }
}

DWORD CFtpClient::StartControlTls(int mechanism)
{
    (void)mechanism;
    // m_tls is set only when the socket was made for TLS; a plain socket cannot be upgraded.
    if (!m_tls) return E_FAIL;
    // Must be set before the handshake, in which the certificate is judged.
    m_tls->SetAcceptedThumbprint(m_acceptedThumbprint.c_str());
    if (!m_tls->StartTls()) {
        // Read on failure too, and before the socket closes, so that GetServerCertThumbprint can
        // still show the certificate of a refused server.
        m_tls->GetPeerThumbprint(m_peerThumbprint);
        const DWORD r = ReportFtpError(u"Control Channel SSL/TLS Handshaking Failed.");
        CloseSocket();
        return r;
    }
    m_tls->GetPeerThumbprint(m_peerThumbprint);
    m_tlsStarted = 1;
    return 0;
}

int CFtpClient::GetServerCertThumbprint(std::u16string& thumbprint)
{
    thumbprint = m_peerThumbprint;
    return thumbprint.empty() ? 0 : 1;
}

// Gives 0 or an error code. The steps have a fixed order: connection or tunnel, greeting, TLS, a
// late greeting, then the logon, so that with TLS set the user name and password go out encrypted.
int CFtpClient::OpenAndLogon()
{
    const int t = m_firewall.iType;
    if (IsConnected()) CloseConnection();
    m_abortTransfer = false;
    // CloseConnection has just set this flag when an old session was open. Left set, it would make
    // the checks further down end the new logon with "Logon failed."
    m_closing = false;
    m_tlsStarted = 0;
    // The object is made once and reused by later reconnects; closing ends its connection but does
    // not destroy it.
    if (!m_control) {
        if (m_conn.iUseSSL == 0) {
            m_control = std::make_unique<CBlockingSocket>();
        } else {
            auto tls = std::make_unique<CBlockingSocket_OpenSSL>();
            tls->SetRole(TLS_ROLE_CLIENT);
            // No handshake on connecting: a proxy tunnel or the AUTH exchange may have to come
            // first, so StartControlTls runs it later.
            tls->SetTlsOnConnect(0);
            tls->SetCertificateFile(0, m_conn.szKeyFile);
            // A second, non-owning view of the same object for the TLS calls; m_control owns it
            // from the next line on.
            m_tls = tls.get();
            m_control = std::move(tls);
        }
        m_control->SetNotify(nullptr, this);
    }
    if (!m_conn.szServer[0]) return static_cast<int>(ReportFtpError(u"Empty host name."));
    // Row 0 is the plain USER, PASS, ACCT logon. It also serves proxy tunnels (types 10 to 13),
    // behind which the client talks to the server itself; firewall types 1 to 8 connect to the
    // firewall and use the row of their number.
    int row = 0;
    DWORD r;
    if (t >= 10 && t <= 13) {
        CloseSocket();
        m_control->SetTimeouts(SOCKET_TIMEOUT_RECEIVE | SOCKET_TIMEOUT_SEND, static_cast<int>(m_commandTimeout));
        r = static_cast<DWORD>(ProxyConnect(this, m_control.get(), Narrow(m_conn.szServer, CP_UTF8).c_str(),
                                            m_conn.wPort, 0, nullptr));
        if (r) {
            CloseSocket();
            return static_cast<int>(r);
        }
    } else if (m_bUseFirewall && t >= 1 && t <= 8) {
        r = ConnectControl(m_firewall.szHost, m_firewall.wPort);
        row = t;
    } else {
        r = ConnectControl(m_conn.szServer, m_conn.wPort);
    }
    if (r) {
        AppLogWrite(WcsFormat(u"FTP connect [%s]-Open control channel failed.", m_conn.szServer).c_str());
        return static_cast<int>(r);
    }
    tagFTP_REPLY reply;
    bool greeting = false;
    // With implicit TLS the server says nothing before the handshake.
    if (m_conn.iUseSSL != 1 && SocketReadable(5000)) {
        ReadReply(reply, 0, 1, 0, 1, 1);
        if (!reply.text.empty()) {
            DetectServerKind(reply.text);
            greeting = true;
        }
    }
    if (m_conn.iUseSSL == 2) {
        // The user asked for TLS: nothing of the logon goes out before it.
        m_lastAuth = NegotiateAuth();
        if (m_lastAuth < 1) {
            r = ReportFtpError(u"Control Channel SSL/TLS Handshaking Failed.");
            CloseSocket();
            return static_cast<int>(r);
        }
        m_authBeforeLogon = 1;
        if ((r = StartControlTls(m_lastAuth))) return static_cast<int>(r);
    } else if (m_conn.iUseSSL == 1) {
        if ((r = StartControlTls(2))) return static_cast<int>(r);
    }
    // Reached with implicit TLS, whose greeting comes only after the handshake, and by servers
    // slow to greet. Silence for another five seconds does not end the attempt; the logon starts
    // anyway.
    if (!greeting && SocketReadable(5000)) {
        ClearReply(reply);
        r = ReadReply(reply, 0, 1, 0, 1, 1);
        if (r && reply.line.empty()) {
            ReportFtpError(WcsFormat(r == WSAETIMEDOUT ? u"Server [%s] no response." : u"Failed to get response from [%s].",
                                     m_conn.szServer).c_str(), 1);
        }
        if (!reply.text.empty()) DetectServerKind(reply.text);
        // A greeting other than 2xx is logged and kept as the error text, but the logon is still
        // tried and its replies decide.
        if (reply.code[0] != u'2') {
            AppLogWrite(WcsFormat(u"FTP connect [%s]-Error:%s.", m_conn.szServer, reply.text.c_str()).c_str());
            SetReplyError(reply.text.c_str());
        }
    }
    const tagFTP_CLIENT_SETTINGS& settings = FtpClientSettings();
    // Comes after the greeting was examined, so these values override what DetectServerKind chose.
    if (!settings.specialCloudHost.empty() && settings.specialCloudHost == m_conn.szServer) {
        m_serverKind = 13;
        m_iSupportXMD5 = 3;
        m_iXMD5_Format = 5;
        m_bSupportResume = 0;
    }
    // An Abort during the waits above sets m_closing; this check stops before a user name or
    // password is sent.
    if (m_closing.load()) return static_cast<int>(ReportFtpError(u"Logon failed."));
    return RunLogon(row);
}

// Walks one row of kLogonTable: send the state's command, read the reply, and let its first digit
// choose the next state. Each jump in the table leads further on in the row, so the loop ends
// after at most six commands.
int CFtpClient::RunLogon(int row)
{
    std::u16string user = m_conn.szUser, password = m_conn.szPassword;
    // Without a user the password is replaced as well, even when one is configured.
    if (user.empty()) {
        user = u"anonymous";
        password = FtpClientSettings().anonymousPassword;
    }
    if (row < 0 || row > 8) row = 0;
    // The service, which has nobody to tell, logs how the logon went.
    const bool service = IsServiceBuild();
    auto logError = [&](const std::u16string& text) {
        if (service) AppLogWrite(WcsFormat(u"FTP login [%s]-Error:%s.", m_conn.szServer, text.c_str()).c_str());
    };
    auto logResult = [&](const WCHAR* how) {
        if (service) AppLogWrite(WcsFormat(u"FTP login [%s]-%s", m_conn.szServer, how).c_str());
    };
    // System messages end in a line break, which is cut off so that the log entry stays on one
    // line.
    auto errorText = [](DWORD code) {
        WCHAR text[256] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256, nullptr);
        std::u16string s = text;
        while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r')) s.pop_back();
        return s;
    };
    int index = 0;
    for (;;) {
        const std::u16string command = LogonCommand(kLogonTable[row][index], user, password);
        tagFTP_REPLY reply;
        // Takes a leftover reply, such as a late greeting, off the connection first. Otherwise it
        // would be read as the answer to the next command and every later reply would be one step
        // behind.
        if (SocketReadable(200)) ReadReply(reply, 0, 1, 1, 1, 1);
        ClearReply(reply);
        DWORD r = SendCommand(command.c_str(), 1);
        if (r) {
            logError(errorText(r));
            return static_cast<int>(r);
        }
        if ((r = ReadReply(reply, 0, 2, 0, 0, 1))) {
            logError(reply.line.empty() ? errorText(r) : reply.line);
            return static_cast<int>(r);
        }
        if (reply.code[0] != u'2' && reply.code[0] != u'3') {
            // A refusal because the session is already logged on counts as success. It returns at
            // once, so the steps of AfterLogon are not run.
            if (reply.line.find(u"already logged in") != std::u16string::npos) {
                logResult(u"Succeeded.");
                return 0;
            }
            logError(reply.line);
            return static_cast<int>(SetReplyError(reply.line.c_str()));
        }
        // The check above leaves only 2 and 3 as first digit, so this picks the second or third
        // number of the state. In row 0, "331" to USER reads index 0 + 3 - 1 = 2, which holds 3,
        // the PASS state; "230" there reads index 4, which holds -2, logged on.
        const int next = kLogonTable[row][index + (reply.code[0] - u'0') - 1];
        if (next == -2) break;
        if (next == -1) {
            logResult(u"failed (ER).");
            return static_cast<int>(ReportFtpError(u"Logon failed."));
        }
        // Checked between commands, so an Abort stops the logon before the next one is sent.
        if (m_closing.load()) {
            logResult(u"failed (END).");
            return static_cast<int>(ReportFtpError(u"Logon failed."));
        }
        index = next;
    }
    logResult(u"Succeeded.");
    return AfterLogon();
}

// These steps are optional: a server that refuses them is still logged on, so the result is 0 and
// the reply error is reset after each.
int CFtpClient::AfterLogon()
{
    SetTransferType(m_typeSent, m_formatSent);
    SetReplyError(nullptr);
    // Asked only when the code page is UTF-8 or left open (0); any other configured page is kept.
    if ((m_codePage == 0 || m_codePage == 65001) && !m_bUtf8On) {
        tagFTP_REPLY reply;
        if (SendCommand(u"OPTS UTF8 ON", 1) == 0 && ReadReply(reply, 0, 2, 0, 0, 1) == 0 && reply.code[0] == u'2') {
            // Only a server that accepted it speaks UTF-8 now.
            m_bUtf8On = 1;
            m_codePage = 65001;
        }
        SetReplyError(nullptr);
    }
    // A new TLS connection begins with unprotected data channels, so a level agreed on an earlier
    // connection no longer holds.
    if (m_conn.iUseSSL) m_protectionLevel = 0;
    return 0;
}

int CFtpClient::ConnectControl(const WCHAR* host, UINT port)
{
    const std::string narrow = Narrow(host ? host : u"", CP_ACP);
    CloseSocket();
    if (!m_control) return ERROR_NOT_CONNECTED;
    m_control->SetTimeouts(SOCKET_TIMEOUT_RECEIVE | SOCKET_TIMEOUT_SEND, static_cast<int>(m_commandTimeout));
    const ULONGLONG start = GetTickCount64();
    if (m_control->Connect(narrow.c_str(), port, SOCKET_FAMILY_ANY, nullptr)) return 0;
    m_control->Close();
    // Tells a connection that ran into the timeout, as behind a firewall that drops packets, from
    // one refused at once. With a 30000 ms timeout the help is logged only after more than 29000
    // ms.
    if (GetTickCount64() - start > m_commandTimeout - 1000) LogFirewallHelp(1, port);
    return static_cast<int>(ReportFtpError(u"Failed to connect to FTP server.", 1));
}

// The first name found wins, so the order of the tests counts, and a greeting without a known name
// leaves the kind as it was. Some kinds also switch on changing the folder first or switch off
// MLSD.
void CFtpClient::DetectServerKind(const std::u16string& g)
{
    auto has = [&](const char16_t* s) { return g.find(s) != std::u16string::npos; };
    if (has(u"Pure-FTPd")) m_serverKind = 1, m_bCwdFirst = 1;
    else if (has(u"Cerberus FTP")) m_serverKind = 2;
    else if (has(u"hiSoft FTP")) m_serverKind = 8, m_bCwdFirst = 1;
    else if (has(u"RaidenFTPD")) m_serverKind = 3;
    else if (has(u"Titan FTP")) m_serverKind = 4;
    else if (has(u"zFTPServer")) m_serverKind = 5;
    else if (has(u"Serv-U")) {
        m_serverKind = 6;
        int version = 0;
        const size_t at = g.find(u"Server v");
        // Skips the eight characters of "Server v": "Server v15.1" gives 15 and clears the
        // folder-first flag, "Server v9" sets it. Without a version the number stays 0, which
        // counts as old.
        if (at != std::u16string::npos) version = WcsToI(g.c_str() + at + 8);
        m_bCwdFirst = version < 14 ? 1 : 0;
    } else if (has(u"Xlight FTP")) m_serverKind = 7;
    else if (has(u"WarFTPd")) m_serverKind = 9;
    else if (has(u"CrushFTP")) m_serverKind = 10, m_bCwdFirst = 1;
    else if (has(u"ACTIVETOUCH")) m_serverKind = 11, m_codePage = 0, m_bUtf8On = 0;
    else if (has(u"ProFTPD")) m_serverKind = 12, m_bCwdFirst = 1;
    else if (has(u"GOT2000")) m_serverKind = 14;
    else if (has(u"Microsoft FTP")) m_serverKind = 15, m_detection.bMLSD = 0;
    else if (has(u"completeFTP") || has(u"CompleteFTP")) m_serverKind = 16, m_detection.bMLSD = 0;
}

// m_closing is set first, so that status lines caused by the shutdown are not logged. The reply to
// QUIT is not read here.
void CFtpClient::CloseConnection()
{
    m_closing = true;
    if (IsConnected()) SendLine(u"QUIT", 1);
    CloseSocket();
}

void CFtpClient::CloseSocket()
{
    if (m_control) m_control->Close();
    m_tlsStarted = 0;
    // The server forgets the transfer type with the connection, so the record goes back to the
    // configured one, which AfterLogon sets again.
    m_typeSent = m_configuredType;
    m_formatSent = m_configuredFormat;
}

// For another thread than the one at work. It first asks the running operation to stop and waits
// for it, then cancels the data and control sockets. The control socket is not closed or destroyed
// here; m_abortState goes from 2 to 1 last, as the destructor takes that as leave to destroy it.
void CFtpClient::Abort()
{
    m_abortState = 2;
    if (m_busy.load()) WaitWhileBusy();
    {
        // A data connection blocked in a wait ends at once.
        std::lock_guard<std::mutex> guard(m_dataSocketLock);
        if (m_dataSocket) m_dataSocket->Cancel();
    }
    m_closing = true;
    if (m_control) m_control->Cancel();
    m_abortState = 1;
}

// Asks the running operation to stop through m_abortTransfer and polls m_busy every 100 ms. 0
// means that it was still busy after five seconds.
int CFtpClient::WaitWhileBusy()
{
    if (!m_busy.load()) {
        m_abortTransfer = false;
        return 1;
    }
    // Someone has already asked for the stop. This returns 1 without waiting, so here 1 does not
    // prove that the operation has ended.
    if (m_abortTransfer.load()) return 1;
    m_abortTransfer = true;
    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (!m_busy.load()) return 1;
        const ULONGLONG now = GetTickCount64();
        // If the clock ever reads lower than the start, the wait begins anew; the unsigned
        // difference would otherwise be huge and end it at once.
        if (now < start) start = now;
        if (now - start > 5000) return 0;
        Sleep(100);
    }
}

// Lets a further connection to the same server start with what the first one learned. Call it
// before connecting: a copied nonzero m_detectionResult is what makes ConnectAndDetect skip the
// detection.
void CFtpClient::CopyStateFrom(CSyncFileSys* other)
{
    auto* o = dynamic_cast<CFtpClient*>(other);
    // A file system of another kind has nothing to give, and this client stays unchanged.
    if (!o) return;
    m_detectionResult = o->m_detectionResult;
    m_serverKind = o->m_serverKind;
    m_bRootCreated = o->m_bRootCreated;
    CopyDetection(m_detection, o->m_detection);
    m_bAutoTimeZone = o->m_bAutoTimeZone;
    m_bDetectingResume = o->m_bDetectingResume;
    m_bSupportResume = o->m_bSupportResume;
    m_iSupportXCRC = o->m_iSupportXCRC;
    m_iXCRC_Format = o->m_iXCRC_Format;
    m_iSupportXMD5 = o->m_iSupportXMD5;
    m_iXMD5_Format = o->m_iXMD5_Format;
    m_iKeepAliveCmd = o->m_iKeepAliveCmd;
    // The level is this connection's own: a fresh one is clear, as the
    // first one's may be, but PROT P is for this connection to send; what
    // it takes from the first is that the server wants a protected channel.
    if (o->m_protectionLevel == 2 && m_protectionLevel == 0) m_protectionLevel = 2;
    if (o->m_conn.iUseSSL && (o->m_conn.bProtectDataChannel || o->m_protectionLevel == 1)) m_conn.bProtectDataChannel = 1;
    m_bSessionReuse = o->m_bSessionReuse;
    m_mlsdWorks = o->m_mlsdWorks;
    TimeZoneConvCopy(&m_timeZone, &o->m_timeZone);
    m_bFeatEPSV = o->m_bFeatEPSV, m_bFeatEPRT = o->m_bFeatEPRT;
    m_bFeatSPSV = o->m_bFeatSPSV, m_bFeatESTP = o->m_bFeatESTP;
}

}   // namespace nsFTP
