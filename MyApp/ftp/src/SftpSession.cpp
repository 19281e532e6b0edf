// The SFTP side's object, settings, logon with the host-key check, error
// texts, stop and abort, and the detection of the server's clock offset
// with its cache.
#include "ftp/SyncFileSysSftp.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>

#include "foundation/FeatureCache.h"
#include "foundation/FileList.h"
#include "foundation/MLangEx.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/RateLimiter.h"
#include "foundation/SafeText.h"
#include "ftp/FtpProxy.h"
#include "ftp/FtpTime.h"
#include "net/BlockingSocket.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/FtpFirewall.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncSide.h"
#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"

namespace nsFTP {

namespace {

constexpr int kCacheVersion = 65539;
constexpr const char* kTestPage = kProbeTestPage;

FILETIME NowUtc()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// The machine-wide switch that turns server detection off.
bool DoNotDetect() { return GlobalSettings().bDonotDetectServerFeature != 0; }

int IntFromText(const WCHAR* text, int fallback)
{
    if (!text || !*text) return fallback;
    return static_cast<int>(std::strtol(Utf8FromWide(text).c_str(), nullptr, 10));
}

std::u16string WithoutHashName(const std::u16string& fp)
{
    return fp.rfind(u"SHA256:", 0) == 0 ? fp.substr(7) : fp;
}

}   // namespace

tagSFTP_SETTINGS& SftpSettings()
{
    static tagSFTP_SETTINGS settings;
    return settings;
}

CSyncFileSys_SFTP::CSyncFileSys_SFTP(DWORD bufferSize) : m_client(new CSftpKit), m_attributeFolders(true)
{
    TimeZoneConvReset(&m_timeZone);
    if (bufferSize < 0x100000) bufferSize = 0x100000;
    try {
        m_transferBuffer.resize(bufferSize + 32);
        m_bufferSize = bufferSize;
    } catch (...) {
        m_bufferSize = 0;
    }
    SetConnectionSettings(&m_conn, 0, u"", 21, u"", u"anonymous", FtpClientSettings().anonymousPassword.c_str(), 1,
                          30, 0, 0, u"", 0);
    m_proxy.iType = 0;
    m_proxy.wPort = 21;
    RemotePathEncoder_Init(&m_encoder, 65001, RPE_SEPARATORS | RPE_INVALID_CHARS);
}

CSyncFileSys_SFTP::~CSyncFileSys_SFTP()
{
    m_closing = true;
    if (m_busy) RequestStop();
    CloseSession();
    while (m_abortState.load() == 2) Sleep(1);
    RemotePathEncoder_Free(&m_encoder);
    std::fill(std::begin(m_conn.szPassword), std::end(m_conn.szPassword), u'\0');
}

// --- settings ---

int CSyncFileSys_SFTP::LoadSettings(CVykPropertyBag* bag)
{
    if (!bag) return 0;
    bool found = false;
    const WCHAR* root = bag->GetString("strRootDir", &found);
    m_hasRoot = found && root;
    m_rootFolder = m_hasRoot ? root : u"";
    WCHAR server[128] = {}, user[64] = {}, account[64] = {}, password[65] = {}, keyFile[260] = {};
    bag->GetStringBuf("szServer", server, 128);
    bag->GetStringBuf("szUser", user, 64);
    bag->GetStringBuf("szAccount", account, 64);
    uint32_t size = 128;
    if (!bag->GetProtectedData("szPassword", password, &size)) size = 0;
    password[size / sizeof(WCHAR) < 64 ? size / sizeof(WCHAR) : 63] = 0;
    const int useSsl = bag->GetInt("iUseSSL");
    int timeOut = bag->GetInt("iTimeOut");
    if (timeOut <= 30) timeOut = 30;
    const WORD port = static_cast<WORD>(bag->GetInt("iPort"));
    const int passive = bag->GetInt("bPassive");
    const int protect = bag->GetInt("bProtectDataChannel");
    const int publicKey = bag->GetInt("Adv.iPublicKey");
    bag->GetStringBuf("Adv.szKeyFile", keyFile, 260);
    m_transferType = IntFromText(bag->GetString("Adv.iTransferType"), 1);
    {
        WCHAR label[520] = {}, list[520] = {};
        const WCHAR* types = bag->GetString("Adv.szAsciiTypes");
        std::u16string text = types ? types : u"";
        if (text.size() >= 520) text.resize(519);
        SplitLabeledPath(text.c_str(), label, list);
        for (WCHAR* c = list; *c; ++c)
            if (*c >= u'a' && *c <= u'z') *c = static_cast<WCHAR>(*c - 32);
        m_asciiTypes.Parse(list);
    }
    m_codePage = static_cast<UINT>(IntFromText(bag->GetString("Adv.uCodePage"), 65001));
    m_caseConvert = bag->GetInt("Adv.iCaseConvert");
    m_noPercentDecoding = bag->GetInt("Adv.DonotDecodePercentage");
    SetEncoderFlags();
    const WCHAR* zone = bag->GetString("Adv.szTimeZoneKey");
    if (zone && *zone) {
        REG_TZI_FORMAT tzi{};
        tzi.Bias = bag->GetInt("Adv.TimeZone.Bias");
        tzi.StandardBias = bag->GetInt("Adv.TimeZone.StandardBias");
        tzi.DaylightBias = bag->GetInt("Adv.TimeZone.DaylightBias");
        bag->GetSystemTime("Adv.TimeZone.StandardDate", &tzi.StandardDate);
        bag->GetSystemTime("Adv.TimeZone.DaylightDate", &tzi.DaylightDate);
        TimeZoneConvSet(&m_timeZone, &tzi, bag->GetInt("Adv.bDaylightAdjust"));
        m_autoTimeZone = 0;
    } else {
        m_autoTimeZone = 1;
    }
    m_accurateTime = bag->GetInt("Adv.bGetAccurateTime");
    m_modifyAttribute = bag->GetInt("Adv.bModifyAttribute");
    m_attributeWord = static_cast<WORD>(bag->GetInt("Adv.wAttributes"));
    m_attributeTypes.Parse(bag->GetString("Adv.szAttributeTypes"));
    m_attributeFolders.Parse(bag->GetString("Adv.szAttributeFolders"));
    if (!bag->GetInt("bUseFirewall")) m_proxy.iType = 0;
    const WCHAR* pinned = bag->GetString(kHostKeyFingerprintKey);
    m_hostKeyFingerprint = pinned ? pinned : u"";
    m_acceptFirstHostKey = bag->GetInt(kAcceptFirstHostKey);
    SetConnectionSettings(&m_conn, useSsl, server, port, account, user, password, passive, timeOut, protect,
                          publicKey, keyFile, 0);
    std::fill(std::begin(password), std::end(password), u'\0');
    const int connected = ConnectRoot(m_hasRoot ? m_rootFolder.c_str() : nullptr);
    // A key taken at first use is stored with the side.
    if (!m_hostKeyFingerprint.empty() && (!pinned || !*pinned)) bag->SetString(kHostKeyFingerprintKey, m_hostKeyFingerprint.c_str());
    return connected;
}

int CSyncFileSys_SFTP::Connect() { return ConnectRoot(m_hasRoot ? m_rootFolder.c_str() : nullptr); }

// --- session ---

int CSyncFileSys_SFTP::ConnectRoot(const WCHAR* root)
{
    m_closing = false;
    if (m_codePage == 65001) {
        m_client->SetFilenameCharset("utf-8");
    } else {
        WCHAR charset[32] = {};
        CMLangEx lang;
        if (lang.GetBodyCharset(m_codePage, charset, 31) && charset[0])
            m_client->SetFilenameCharset(Utf8FromWide(charset));
    }
    const int t = m_conn.iTimeOut * 1000;
    m_client->SetTimeouts(t, t);
    const DWORD code = Login();
    if (code == 0 && root && m_detectionLevel == 0) {
        const std::u16string r = root;
        if (!r.empty() && r != u"/") {
            if (!m_client->IsFolder(r)) MakeFolderTree(root, 0, 0, 0);
        }
        m_detectionLevel = m_autoTimeZone ? DetectServer(root) : 1;
    }
    SetLastErrorCode(code);
    return code == 0 ? 1 : 0;
}

DWORD CSyncFileSys_SFTP::OpenTunnel(int* fd)
{
    *fd = -1;
    CBlockingSocket socket;
    tagPROXY_TUNNEL tunnel;
    tunnel.proxy = &m_proxy;
    tunnel.server = m_conn.szServer;
    tunnel.timeoutMs = m_conn.iTimeOut * 1000;
    tunnel.log = this;
    tunnel.fail = [this](const std::u16string& text) { return static_cast<int>(SetErrorText(text.c_str())); };
    // The server speaks first: its banner must stay on the connection.
    tunnel.exactReads = true;
    const std::string host = Utf8FromWide(m_conn.szServer);
    const int rc = OpenProxyTunnel(tunnel, &socket, host.c_str(), m_conn.wPort, 0, nullptr);
    if (rc != 0) return static_cast<DWORD>(rc);
    const SOCKET s = socket.Detach();
    *fd = s == INVALID_SOCKET ? -1 : static_cast<int>(s);
    return *fd >= 0 ? 0 : SetErrorText(u"Unable to connect to SFTP server.");
}

DWORD CSyncFileSys_SFTP::CheckHostKey()
{
    m_seenFingerprint = m_client->HostKeyFingerprint();
    const std::u16string seen = m_seenFingerprint;
    if (!m_hostKeyFingerprint.empty()) {
        if (WithoutHashName(m_hostKeyFingerprint) == WithoutHashName(seen)) return 0;
        m_client->Disconnect();
        return SetErrorText(WcsFormat(u"The host key of %s has changed: the server shows %s, the stored key is %s. "
                                      u"Logon refused.",
                                      m_conn.szServer, seen.c_str(), m_hostKeyFingerprint.c_str())
                                .c_str());
    }
    if (m_acceptFirstHostKey && !m_interactive) {
        m_hostKeyFingerprint = seen;
        NotifyLog(5, WcsFormat(u"Host key of %s taken at first use: %s", m_conn.szServer, seen.c_str()).c_str());
        return 0;
    }
    m_client->Disconnect();
    if (m_interactive)
        return SetErrorText(WcsFormat(u"The host key of %s is not known yet: %s. Accept it to log on.", m_conn.szServer,
                                      seen.c_str())
                                .c_str());
    return SetErrorText(WcsFormat(u"The host key of %s is not known: %s. The side does not take a host key at first "
                                  u"use; logon refused.",
                                  m_conn.szServer, seen.c_str())
                            .c_str());
}

DWORD CSyncFileSys_SFTP::Login()
{
    if (!m_conn.szServer[0]) return SetErrorText(u"Empty host name.");
    m_abortTransfer = false;
    m_shutDown = false;
    m_closing = false;
    m_client->SetTimeouts(m_conn.iTimeOut * 1000, m_conn.iTimeOut * 1000);
    if (m_proxy.iType >= 10 && m_proxy.iType <= 13) {
        int fd = -1;
        if (const DWORD rc = OpenTunnel(&fd)) return rc;
        m_client->UseSocket(fd);
    }
    if (!m_client->Connect(m_conn.szServer, m_conn.wPort)) {
        CaptureKitError(m_client->LastErrorText());
        return SetErrorText(u"Unable to connect to SFTP server.");
    }
    // Nothing is offered to a server whose key is not the one we know.
    if (const DWORD rc = CheckHostKey()) return rc;
    const int mode = m_conn.iPublicKey;
    if (mode == 1 || mode == 2) {
        CSftpKitKey key;
        std::string text;
        if (!key.LoadText(m_conn.szKeyFile, text)) {
            m_client->Disconnect();
            return CaptureKitError(key.LastErrorText());
        }
        key.SetPassword(m_conn.szPassword);
        const int taken = key.FromOpenSshPrivateKey(text);
        std::fill(text.begin(), text.end(), '\0');
        if (taken != 1) {
            m_client->Disconnect();
            return CaptureKitError(key.LastErrorText());
        }
        const int ok = mode == 2 ? m_client->AuthenticatePwPk(m_conn.szUser, m_conn.szPassword, key)
                                 : m_client->AuthenticatePk(m_conn.szUser, key);
        if (ok != 1) {
            CaptureKitError(m_client->LastErrorText());
            m_client->Disconnect();
            return SetErrorText(mode == 2 ? u"Unable to authenticate Password+Public-Key."
                                          : u"Unable to authenticate Public-Key.");
        }
    } else if (!m_client->AuthenticatePw(m_conn.szUser, m_conn.szPassword)) {
        CaptureKitError(m_client->LastErrorText());
        m_client->Disconnect();
        return SetErrorText(u"Unable to authenticate user/password.");
    }
    if (!m_client->InitializeSftp()) {
        CaptureKitError(m_client->LastErrorText());
        m_client->Disconnect();
        return SetErrorText(u"Unable to initilize SFTP subsystem.");
    }
    NotifyLog(5, u"Connected to the SFTP server.");
    return 0;
}

DWORD CSyncFileSys_SFTP::Reconnect()
{
    // After an abort the session is ended here, on the owner's thread.
    if (m_shutDown.exchange(false)) m_client->Disconnect();
    if (m_client->IsConnected()) return 0;
    return Login();
}

DWORD CSyncFileSys_SFTP::CaptureKitError(const std::u16string& all)
{
    if (all.find(u"Error:") != std::u16string::npos && all.find(u"ParentPathNotFound") != std::u16string::npos)
        return ERROR_PATH_NOT_FOUND;
    std::u16string text = all;
    size_t at = text.find(u"VerboseLogging:");
    if (at == std::u16string::npos) at = text.find(u"Language:");
    if (at != std::u16string::npos) {
        const size_t lf = text.find(u'\n', at);
        if (lf != std::u16string::npos) text = text.substr(lf + 1);
    }
    size_t s = text.find(u"statusMessage:");
    if (s == std::u16string::npos) s = text.find(u"StatusMessage:");
    if (s == std::u16string::npos) return SetErrorText(text.c_str());
    s += 14;
    while (s < text.size() && (text[s] == u' ' || text[s] == u'\r' || text[s] == u'\n')) ++s;
    const size_t end = text.find_first_of(u"\r\n", s);
    if (end == std::u16string::npos) return SetErrorText(text.substr(s).c_str());
    std::u16string status = text.substr(s, std::min<size_t>(end - s, 255));
    const DWORD r = SetErrorText(status.c_str());
    if (WcsICmp(status.c_str(), u"No such file") == 0) return ERROR_FILE_NOT_FOUND;
    if (WcsICmp(status.c_str(), u"Permission denied") == 0 ||
        status.find(u"No access outside of your home") != std::u16string::npos)
        return ERROR_ACCESS_DENIED;
    return r;
}

DWORD CSyncFileSys_SFTP::SetErrorText(const WCHAR* message)
{
    if (!message) {
        SetLastErrorCode(0);
        return 0;
    }
    m_lastErrorText = message;
    const std::u16string text = message;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(u"\r\n", i);
        if (end == std::u16string::npos) end = text.size();
        if (end > i) NotifyLog(4, text.substr(i, end - i).c_str());
        i = end + 1;
        if (i < text.size() && text[i] == u'\n') ++i;
        if (i < text.size() && text[i] == u'\r') ++i;
    }
    std::u16string registered = u"SFTP Error:" + text;
    if (registered.size() > 501) registered.resize(501);
    return CLastError::SetLastErrorText(registered.c_str());
}

DWORD CSyncFileSys_SFTP::SetSystemError(DWORD code)
{
    if (code == 0) code = GetLastError();
    WCHAR text[512] = {};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                        nullptr))
        return code;
    m_lastErrorText = text;
    if (!m_closing) NotifyLog(4, text);
    std::u16string registered = u"SFTP Error:" + m_lastErrorText;
    if (registered.size() > 501) registered.resize(501);
    const DWORD r = CLastError::SetLastErrorText(registered.c_str());
    return code == 0 || code == 2 ? code : r;
}

void CSyncFileSys_SFTP::CloseSession()
{
    m_closing = true;
    m_shutDown = false;
    m_client->Disconnect();
}

int CSyncFileSys_SFTP::Disconnect()
{
    CloseSession();
    return 1;
}

int CSyncFileSys_SFTP::IsConnected() { return !m_shutDown && m_client->IsConnected() ? 1 : 0; }

int CSyncFileSys_SFTP::RequestStop()
{
    if (m_rateLimiter) m_rateLimiter->SetLimitSwitch(0);
    if (!m_busy) {
        m_abortTransfer = false;
        return 1;
    }
    if (m_abortTransfer) return 1;
    m_abortTransfer = true;
    DWORD start = GetTickCount();
    for (;;) {
        Sleep(100);
        if (!m_busy) return 1;
        const DWORD now = GetTickCount();
        if (now < start) start = now;
        if (now - start >= 5000) return 0;
    }
}

void CSyncFileSys_SFTP::Abort()
{
    // Another thread may be inside a kit call: the session is only shut
    // down here, and the owner's thread ends it when the call returns.
    m_abortState = 2;
    if (m_busy) {
        m_abortTransfer = true;
        m_shutDown = true;
        m_client->ShutdownSocket();
        RequestStop();
    }
    if (!m_closing) {
        m_closing = true;
        m_shutDown = true;
        m_client->ShutdownSocket();
    }
    m_abortState = 1;
}

void CSyncFileSys_SFTP::CopyStateFrom(CSyncFileSys* other)
{
    auto* o = dynamic_cast<CSyncFileSys_SFTP*>(other);
    if (!o || o == this) return;
    m_detectionLevel = o->m_detectionLevel;
    TimeZoneConvCopy(&m_timeZone, &o->m_timeZone);
    m_autoTimeZone = o->m_autoTimeZone;
    m_setTimeBias = o->m_setTimeBias;
    m_getTimeBias = o->m_getTimeBias;
}

// --- detection ---

int CSyncFileSys_SFTP::LoadFeatureCache()
{
    const uint32_t now = SecondsSince2000();
    void* token = LockFeatureCache(this);
    WCHAR section[kFeatureCacheKeySize + 1] = {};
    MakeFeatureCacheKey(u"SFTP", m_conn.szServer, m_conn.szUser, section);
    int level = 0;
    const int version = ReadFeatureCacheInt(token, section, u"Version", 0);
    const uint32_t cached = static_cast<uint32_t>(ReadFeatureCacheInt(token, section, u"CacheTime", 0));
    if (version >= kCacheVersion && cached != 0) {
        m_autoTimeZone = ReadFeatureCacheInt(token, section, u"bDetectTimeZone", 1);
        m_timeZone.useDaylight = ReadFeatureCacheInt(token, section, u"TZ_bDaylightAdjust", 0);
        m_timeZone.bias = ReadFeatureCacheInt(token, section, u"TZ_TZ_Bias", 0);
        const std::u16string& hosted = SftpSettings().hostedServiceHost;
        if (!(m_timeZone.bias == 0 && !hosted.empty() && WcsICmp(hosted.c_str(), m_conn.szServer) == 0)) {
            REG_TZI_FORMAT tzi{};
            tzi.Bias = m_timeZone.bias;
            tzi.StandardBias = ReadFeatureCacheInt(token, section, u"TZ_TZ_StandardBias", 0);
            tzi.DaylightBias = ReadFeatureCacheInt(token, section, u"TZ_TZ_DaylightBias", 0);
            auto readDate = [&](const WCHAR* prefix, SYSTEMTIME& d) {
                auto key = [&](const WCHAR* name) { return std::u16string(prefix) + name; };
                d.wMonth = static_cast<WORD>(ReadFeatureCacheInt(token, section, key(u"Month").c_str(), 0));
                d.wDay = static_cast<WORD>(ReadFeatureCacheInt(token, section, key(u"Day").c_str(), 0));
                d.wDayOfWeek = static_cast<WORD>(ReadFeatureCacheInt(token, section, key(u"DayW").c_str(), 0));
                d.wHour = static_cast<WORD>(ReadFeatureCacheInt(token, section, key(u"Hour").c_str(), 0));
                d.wMinute = static_cast<WORD>(ReadFeatureCacheInt(token, section, key(u"Min").c_str(), 0));
            };
            readDate(u"TZ_TZ_SD_", tzi.StandardDate);
            readDate(u"TZ_TZ_DD_", tzi.DaylightDate);
            TimeZoneConvSet(&m_timeZone, &tzi, m_timeZone.useDaylight);
            m_setTimeBias = ReadFeatureCacheInt(token, section, u"lSetTimeBias", 0);
            m_getTimeBias = ReadFeatureCacheInt(token, section, u"lGetTimeBias", 0);
            if (static_cast<uint32_t>(now - cached) <= 604800)
                level = ReadFeatureCacheInt(token, section, u"ZoneDetectLevel", 0);
        }
    }
    UnlockFeatureCache(token);
    return level;
}

void CSyncFileSys_SFTP::SaveFeatureCache(int level)
{
    void* token = LockFeatureCache(this);
    WCHAR section[kFeatureCacheKeySize + 1] = {};
    MakeFeatureCacheKey(u"SFTP", m_conn.szServer, m_conn.szUser, section);
    auto put = [&](const WCHAR* name, int value) { WriteFeatureCacheInt(token, section, name, value); };
    put(u"Version", kCacheVersion);
    put(u"bDetectTimeZone", m_autoTimeZone);
    put(u"TZ_bDaylightAdjust", m_timeZone.useDaylight);
    put(u"TZ_TZ_Bias", m_timeZone.bias);
    put(u"TZ_TZ_StandardBias", m_timeZone.standardBias);
    put(u"TZ_TZ_DaylightBias", m_timeZone.daylightBias);
    auto putDate = [&](const WCHAR* prefix, const SYSTEMTIME& d) {
        auto key = [&](const WCHAR* name) { return std::u16string(prefix) + name; };
        put(key(u"Month").c_str(), d.wMonth);
        put(key(u"Day").c_str(), d.wDay);
        put(key(u"DayW").c_str(), d.wDayOfWeek);
        put(key(u"Hour").c_str(), d.wHour);
        put(key(u"Min").c_str(), d.wMinute);
    };
    putDate(u"TZ_TZ_SD_", m_timeZone.standardDate);
    putDate(u"TZ_TZ_DD_", m_timeZone.daylightDate);
    put(u"lSetTimeBias", m_setTimeBias);
    put(u"lGetTimeBias", m_getTimeBias);
    put(u"CacheTime", static_cast<int>(SecondsSince2000()));
    put(u"ZoneDetectLevel", level);
    UnlockFeatureCache(token);
}

int CSyncFileSys_SFTP::DetectServer(const WCHAR* rootFolder)
{
    m_setTimeBias = m_getTimeBias = 0;
    int level = LoadFeatureCache();
    if (level >= 1 && !IsTimeZoneChangeDay(m_timeZone.bias)) {
        NotifyLog(5, u"Load detected settings from file.");
        return level;
    }
    if (!m_client->IsConnected() && Login() != 0) return 0;
    NotifyLog(5, u"Begin to detect functions of SFTP server.");
    std::u16string folder = rootFolder ? rootFolder : u"";
    if (folder.size() > 291) folder.resize(291);
    if (folder.empty()) {
        WCHAR current[292] = {};
        if (QueryCurrentFolder(current, 292) == 0) folder = current;
    }
    for (auto& c : folder)
        if (c == u'\\') c = u'/';
    if (folder.empty()) folder = u"./";
    if (folder.back() != u'/') folder += u'/';
    std::u16string testName = u"tmpmdmt.htm";
    NotifyLog(5, WcsFormat(u"Get file list of [%s].", folder.c_str()).c_str());

    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD rc = 1;
    int attempts = 0;
    while (attempts < 3) {
        ++attempts;
        rc = ListDirectory(folder.c_str(), list, capacity, 0, 0, 0);
        if (rc == 0 || m_closing) break;
        WCHAR text[512] = {};
        FormatErrorMessage(rc, text, 512);
        if (std::u16string(text).find(u"No such file") != std::u16string::npos) {
            NotifyLog(5, WcsFormat(u"[%s] may not be a valid folder.", folder.c_str()).c_str());
            if (folder == u"./") break;
            folder = u"./";
            NotifyLog(5, WcsFormat(u"Try again to get file list of [%s].", folder.c_str()).c_str());
        }
    }
    std::u16string testPath = folder;
    int32_t serverBias = 0, listingBias = 0;
    bool toCache = false;
    FILETIME now{};
    if (rc == 0 && !m_closing) {
        // A leftover page of ours (its size tells) is reused and so removed
        // at the end; a user's file of one of our names is never touched:
        // the test moves to a name nobody has.
        int n = attempts;
        std::vector<std::u16string> taken;
        bool leftover = false;
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next()) {
            if (m_closing) break;
            if (item->folder) continue;
            const std::u16string name = item->Name();
            if (name.size() < 11 || WcsNICmp(name.c_str(), u"tmpmdmt", 7) != 0 ||
                WcsICmp(name.c_str() + name.size() - 4, u".htm") != 0)
                continue;
            bool digits = true;
            for (size_t i = 7; i + 4 < name.size(); ++i) digits = digits && name[i] >= u'0' && name[i] <= u'9';
            if (!digits) continue;
            if (item->size == 46) {
                testName = name;
                leftover = true;
                break;
            }
            taken.push_back(name);
        }
        auto isTaken = [&](const std::u16string& name) {
            for (const auto& t : taken)
                if (WcsICmp(t.c_str(), name.c_str()) == 0) return true;
            return false;
        };
        for (int tries = 0; !leftover && isTaken(testName) && tries < 21; ++tries) {
            testName = WcsFormat(u"tmpmdmt%d.htm", n);
            n = (n + 1) % 20;
        }
        const bool noFreeName = !leftover && isTaken(testName);
        testPath = folder + testName;
        level = 1;
        if (!m_closing && !DoNotDetect() && !noFreeName) {
            DWORD w = 1;
            for (int i = 0; i < 3 && w != 0 && !m_closing; ++i)
                w = WriteFileData(testPath.c_str(), kTestPage, 46, 1);
            if (w == 0) {
                level = 2;
                if (!m_closing) {
                    now = NowUtc();
                    FILETIME listed{};
                    int found = 0;
                    for (int i = 0; i < 3 && !found && !m_closing; ++i) found = FindListedFile(testPath.c_str(), &listed, nullptr);
                    if (found) {
                        int64_t minutes = 0;
                        RoundedMinutesBetween(listed, now, &minutes, 1);
                        listingBias = static_cast<int32_t>(-minutes);
                        if (ServerBiasFromTimes(listed, now, &serverBias)) {
                            level = 3;
                        } else {
                            NotifyLog(5, WcsFormat(u"Invalid Timezone Bias (%d). Please check the clock of your computer.",
                                                   listingBias)
                                             .c_str());
                        }
                    }
                }
            }
        }
    }
    std::free(list);
    if (m_autoTimeZone) {
        if (level == 3) {
            TimeZoneConvSetBias(&m_timeZone, serverBias);
            NotifyLog(5, WcsFormat(u"Server Time Bias is %d (%d) minutes.", serverBias, listingBias).c_str());
        } else {
            TimeZoneConvSet(&m_timeZone, nullptr, 1);
            NotifyLog(5, WcsFormat(u"Can not detect server's timezone, use local timezone (%d) minutes.", m_timeZone.bias)
                             .c_str());
        }
    } else {
        NotifyLog(5, WcsFormat(u"Use the specified timezone (%d) minutes.", m_timeZone.bias).c_str());
    }
    if (DoNotDetect()) return level != 0 ? 1 : -1;
    if (level >= 2 && !m_closing) {
        FILETIME read{};
        int ok = 0;
        for (int i = 0; i < 3 && !ok && !m_closing; ++i) ok = GetRemoteTime(testPath.c_str(), &read, 0);
        if (ok && level == 3) {
            int64_t minutes = 0;
            RoundedMinutesBetween(read, now, &minutes, 1);
            m_getTimeBias = static_cast<int32_t>(-minutes);
        } else if (!ok) {
            m_getTimeBias = listingBias;
        }
        if (!m_closing) {
            m_setTimeBias = 0;
            const FILETIME fresh = NowUtc();
            ok = 0;
            for (int i = 0; i < 3 && !ok && !m_closing; ++i) {
                if (SetRemoteTime(testPath.c_str(), &fresh, 0) && GetRemoteTime(testPath.c_str(), &read, 1)) {
                    int64_t minutes = 0;
                    RoundedMinutesBetween(read, fresh, &minutes, 1);
                    m_setTimeBias = static_cast<int32_t>(minutes);
                    ok = 1;
                }
            }
            if (!ok) m_setTimeBias = listingBias;
        }
        toCache = !m_closing;
    }
    if (testPath != u"/" && testPath != folder) RemoveFile(testPath.c_str(), 0, 0);
    NotifyLog(5, u"End detect server functions.");
    if (toCache) {
        SaveFeatureCache(level);
        return level == 3 ? 3 : 1;
    }
    return level != 0 ? -1 : 0;
}

// --- the side kind ---

namespace {

CSyncFileSys* NewSftpSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSys_SFTP(0x80000); }

void PrepareSftpSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag*)
{
    auto* sftp = dynamic_cast<CSyncFileSys_SFTP*>(fileSys);
    if (!sftp) return;
    sftp->SetProxy(FtpFirewallSettings(1));
    if (args.engine) sftp->SetRateLimiter(args.engine->GetRateLimiter());
}

// The settings the side loaded from are a copy: a host key taken at first
// use goes into the task's own side settings, or every run would be a first
// use and a changed key would be taken again.
void LoadedSftpSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args)
{
    auto* sftp = dynamic_cast<CSyncFileSys_SFTP*>(fileSys);
    if (!sftp || !args.side) return;
    const std::u16string& taken = sftp->GetHostKeyFingerprint();
    const WCHAR* stored = args.side->Property.GetString(kHostKeyFingerprintKey);
    if (taken.empty() || (stored && taken == stored)) return;
    args.side->Property.SetString(kHostKeyFingerprintKey, taken.c_str());
    if (args.engine) args.engine->NoteTaskSettingsChanged();
}

}   // namespace

void RegisterSftpSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_SFTP, FILESYS_SFTP, u"SFTP", u"Failed to connect to SFTP Server.-%s", 1,
                                          &NewSftpSide, &PrepareSftpSide, &LoadedSftpSide};
    RegisterSideKind(entry);
}

}   // namespace nsFTP
