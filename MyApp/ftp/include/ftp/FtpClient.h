// The file system of FTP and FTPS targets: one control connection opened
// directly, through an FTP firewall or through an HTTP or SOCKS proxy, in
// plain text, with explicit TLS (AUTH) or implicit TLS, the logon by
// firewall type, the command and reply engine and folder navigation.
//
// One task thread uses the object; Abort may come from another thread and
// only sets flags and cancels the control socket.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesys/FilterHelper.h"
#include "filesys/FilterSubFolders.h"
#include "filesys/SyncFileSys.h"
#include "foundation/Calendar.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpModeFilter.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpTime.h"
#include "net/BlockingSocket.h"
#include "net/RemotePath.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/FtpFirewall.h"

class CBlockingSocket_OpenSSL;
class CRateLimiter;
class ITransferData;

namespace nsFTP {

struct tagFTP_CONNECTION {
    int32_t iUseSSL;   // 0 none, 1 implicit TLS, 2 explicit TLS
    WCHAR szServer[128];
    WORD wPort;
    WCHAR szUser[64];
    WCHAR szAccount[64];
    WCHAR szPassword[64];
    int32_t bPassive;
    int32_t iTimeOut;   // seconds
    int32_t bProtectDataChannel;
    int32_t iPublicKey;
    WCHAR szKeyFile[260];
    int32_t bForceValid;
};

// Bounded copies; 1 when server, account, user, password and key file all
// fitted, else 0 (the cut texts stay cut). Null texts are stored empty.
int SetConnectionSettings(tagFTP_CONNECTION* record, int useSsl, const WCHAR* server, WORD port,
                          const WCHAR* account, const WCHAR* user, const WCHAR* password, int passive,
                          int timeOut, int protectDataChannel, int publicKey, const WCHAR* keyFile,
                          int forceValid);

// Process-wide values the logon needs. The anonymous password is sent for
// an empty user; a server named exactly as the special cloud host gets
// server kind 13 (empty: never).
struct tagFTP_CLIENT_SETTINGS {
    std::u16string anonymousPassword = u"tarvenix@localhost";
    std::u16string specialCloudHost;
};
tagFTP_CLIENT_SETTINGS& FtpClientSettings();

// True when the text holds CR, LF or NUL: such a name would split into a
// second command, so it is refused before any command is built.
bool HasLineBreak(const WCHAR* text, size_t length);
inline bool HasLineBreak(const std::u16string& text) { return HasLineBreak(text.data(), text.size()); }

// The process-wide state of active mode shared by every client: the next
// port of the configured range and the public address once it is known.
// Tests start from scratch with ResetFtpActiveModeState.
void ResetFtpActiveModeState();

// How long the supervisor of a file transfer waits per pass and when the
// keep-alive line starts; tests shorten them.
struct tagFTP_DATA_TIMING {
    int threadWaitMs = 3000;     // for the data thread, per pass
    int controlWaitMs = 1000;    // for a reply on the control connection, per pass
    int keepAliveFloorMs = 20000;   // no keep-alive byte before this much of the transfer
};

// Kinds of the data commands for ReadTransferReply.
constexpr int FTP_KIND_LIST = 1, FTP_KIND_NLST = 2, FTP_KIND_MLSD = 3, FTP_KIND_RETR = 4, FTP_KIND_STOR = 5,
              FTP_KIND_STOU = 6, FTP_KIND_APPE = 7;

class CFtpClient : public virtual CSyncFileSys, public IBlockingSocketNotify {
public:
    explicit CFtpClient(DWORD transferBufferSize = 0x80000);
    ~CFtpClient() override;

    static int LiveInstances();

    // The machine-wide firewall record copied in by the creator.
    void SetFirewall(const tagFTP_FIREWALL& record) { m_firewall = record; }
    const tagFTP_FIREWALL& GetFirewall() const { return m_firewall; }

    // --- CSyncFileSys ---
    DWORD GetFileSysType() override { return 0x2; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 0; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override;
    int Disconnect() override;
    void Abort() override;
    int IsConnected() override;
    WCHAR GetPathSeparator() override { return u'/'; }
    int ListHasExactTimes() override { return m_detection.bMLSD; }
    int CanResume() override { return m_bSupportResume; }
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    void CopyStateFrom(CSyncFileSys* other) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    // The operations of the data connections and the file commands are not
    // offered yet: E_NOTIMPL (0 for the queries).
    // Folders first; LIST entries carry flag 8; ".", ".." and links left out.
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& size, int depth, int reserved, DWORD flags) override;
    // Exact times through MDTM (precision 3), set with MFMT, SITE UTIME or
    // MDTM, whichever the server takes.
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int CanSetFileTime() override;
    int CanQueryFileTime() override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    // 1 encrypted header, 2 zip header (size before packing), 0 a plain file.
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* time, ULONGLONG* size, DWORD* attributes, BYTE* quality) override;
    int GetServerTimeBias() override;
    // Verification without a server checksum downloads the file again.
    void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    int ChangeAttributes(const WCHAR*, DWORD) override { return 0; }
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    // Whole files (not in slices yet): restart, verification by the
    // server's checksum or a compare download, times set afterwards.
    DWORD FetchFile(const WCHAR* remotePath, const WCHAR* localPath, tagTRANSFER_INFO* info, int* restartFlag,
                    int quiet) override;
    DWORD StoreFile(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, int* restartFlag,
                    int quiet) override;
    // 0 equal, -11 different, else the error.
    DWORD VerifyFile(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, int* restartFlag,
                     int quiet) override;
    DWORD WriteFileData(const WCHAR* remotePath, const void* bytes, DWORD count, int quiet) override;
    // maximum 0xFFFFFFFF: all.
    DWORD ReadFileData(const WCHAR* remotePath, CBuf* out, DWORD maximum, int quiet) override;
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    // An existing target is not removed first.
    DWORD RenameFile(const WCHAR* fromPath, const WCHAR* toPath) override;

    // IBlockingSocketNotify: socket texts go to the task log (level 4).
    void OnSocketStatus(void* ownerContext, const WCHAR* text) override;

    // --- Control connection and logon ---
    int ConnectAndDetect(const WCHAR* rootFolder);
    int Reconnect();
    int OpenAndLogon();
    int ConnectControl(const WCHAR* host, UINT port);
    void DetectServerKind(const std::u16string& greeting);
    void CloseConnection();
    void CloseSocket();
    int WaitWhileBusy();
    // The thumbprint of the certificate the last TLS handshake saw (64 hex
    // digits), so that the owner can offer it for "Adv.CertThumbprint";
    // 1 when there is one.
    int GetServerCertThumbprint(std::u16string& thumbprint);

    // --- Feature detection and its cache ---
    // 3 detected with the server's zone, 1 otherwise, -1 failed, 0 the
    // folder could not be listed; a fresh cache gives its level.
    int DetectServerFeatures(const WCHAR* rootFolder);
    // FEAT into the detection record and feature fields; 1 when answered.
    int QueryFeatures();
    // The cached zone level when the cache is fresh, else 0 (a stale entry
    // still seeds the fields).
    int LoadFeatureCache();
    void SaveFeatureCache(int level);
    std::u16string FeatureCacheSection() const;
    bool IsOwnTestPage(const std::u16string& path);
    int GetDetectionResult() const { return m_detectionResult; }
    int GetSupportXCRC() const { return m_iSupportXCRC; }
    int GetSupportXMD5() const { return m_iSupportXMD5; }
    int GetXCRCFormat() const { return m_iXCRC_Format; }
    int GetXMD5Format() const { return m_iXMD5_Format; }
    int GetKeepAliveCommand() const { return m_iKeepAliveCmd; }
    int GetFeatEPSV() const { return m_bFeatEPSV; }
    const tagTIMEZONE_CONV& GetServerTimeZone() const { return m_timeZone; }

    // --- Command and reply engine ---
    DWORD SendCommand(const WCHAR* command, int log);
    DWORD ReadReply(tagFTP_REPLY& reply, int stopAfterFirst, int maxTimeouts, int highLevel, int keepText,
                    int logLines);
    DWORD ExecuteCommand(const WCHAR* command, tagFTP_REPLY& reply);
    DWORD SimpleCommand(const WCHAR* verb, const WCHAR* argument);
    DWORD ReadTransferReply(int kind, tagFTP_REPLY& reply, int flag, int* outKind);
    DWORD SetReplyError(const WCHAR* text);
    DWORD ReportFtpError(const WCHAR* text, int appLog = 0);
    DWORD ReportSystemError(DWORD code, int appLog);
    void LogFirewallHelp(int sending, UINT port);
    bool EncodeServerText(const std::u16string& text, std::string& bytes);
    std::u16string DecodeServerText(const char* bytes, size_t length);
    int SetTransferType(int type, int format);
    int NegotiateAuth();
    int SendPbsz(int size);
    int SendProt(WCHAR level);
    // 0 when the wanted level holds, else the error of the refusal.
    DWORD EnsureProtection(int wanted);

    // --- Data connections and transfers ---
    // One listing, download or upload over a data connection (kind 1-7,
    // FTP_KIND_*): path in server form, type 0 ASCII / 1 binary, format
    // 0 N, 1 T, 2 C, else none. The restart offset applies while
    // *restartFlag is nonzero; it is cleared when the server refuses REST
    // and set once bytes moved. 0 on success, else the error code.
    DWORD Transfer(int kind, const WCHAR* path, int type, int format, ITransferData* data, int64_t restartOffset,
                   int quiet, uint64_t progress1, uint64_t progress2, int* restartFlag);
    // The task's bandwidth limiter for every data connection (null: none).
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }
    // Features the detection finds (EPSV and EPRT listed by FEAT) and the
    // keep-alive command (1 NOOP, 2 IDLE, else STAT with the path).
    void SetFeatures(int epsv, int eprt) { m_bFeatEPSV = epsv, m_bFeatEPRT = eprt; }
    void SetKeepAlive(int intervalSeconds, int command) { m_keepAliveSeconds = intervalSeconds, m_iKeepAliveCmd = command; }
    tagFTP_DATA_TIMING& DataTiming() { return m_dataTiming; }
    int GetPassiveState() const { return m_bPassiveState; }
    DWORD GetDataTimeout() const { return m_commandTimeout; }

    // --- File-system operations ---
    // The path as sent: encoded when it holds '%' (or on kind 13), the name
    // part upper- or lower-cased by Adv.iCaseConvert unless keepCase.
    // Empty when a part of the path cannot be kept on the server as it is.
    std::u16string ToServerPath(const WCHAR* path, int keepCase);
    bool IsCarried(const WCHAR* path);
    DWORD RefuseName(const WCHAR* path);
    // 1: retry now (after a pause while connected, or after a reconnect).
    int RetryAfterFailure(int& counter, DWORD& delay, int maximum);
    DWORD FetchListing(const WCHAR* path, ITransferData* data);
    DWORD ListFolderOnce(const WCHAR* path, BYTE*& list, int32_t& size, int applyBias, DWORD flags);
    int SiteChmod(const WCHAR* path, int mode);
    // A refusal (the reply text differs from server to server) of a path
    // that is not there: ERROR_FILE_NOT_FOUND, else the error as it is.
    DWORD MissingFileOr(const WCHAR* path, DWORD error);
    // True when the server says the folder does not exist (CWD refused).
    bool FolderIsMissing(const std::u16string& path);
    int FindInParentListing(const WCHAR* path, FILETIME* time, BYTE* quality);
    void SetRetryPause(DWORD ms) { m_retryPauseMs = ms; }
    // Nonzero: the local file moves as binary.
    int IsBinaryName(const WCHAR* localPath);
    // 1 when the server answered (a 5xx answer leaves the value zero).
    int QueryRemoteMd5(const WCHAR* path, uint8_t digest[16], const uint64_t* start, const uint64_t* end);
    int QueryRemoteCrc(const WCHAR* path, uint32_t* crc, const uint64_t* start, const uint64_t* end);
    // 1 when a download restarted at offset 1 worked.
    int ProbeResume(const WCHAR* path);

    // --- File times (UTC) ---
    // 1 when a valid time was read (the read bias added when asked).
    int QueryMdtm(const WCHAR* path, FILETIME* time, int applyBias);
    // 1 when the server answered 2xx; the method's bias is taken off first
    // when asked. UTIME form 0 or 1, -1 the detected one.
    int SetTimeMdtm(const WCHAR* path, const FILETIME* utc, int applyBias);
    int SetTimeMfmt(const WCHAR* path, const FILETIME* utc, int applyBias);
    int SetTimeUtime(const WCHAR* path, const FILETIME* utc, int applyBias, int form);
    // A listed time to UTC: the MLSD bias when listings come from MLSD
    // (0), else the server's zone (1 when it changed the time; 0 without
    // a zone).
    int ServerTimeToUtc(FILETIME* time);
    void SetServerTimeZone(const tagTIMEZONE_CONV& zone) { TimeZoneConvCopy(&m_timeZone, &zone); }
    // One listed entry as a folder item (attributes, size, name, the listed
    // time without zone); 0 for links and MLSD cdir/pdir entries.
    int ListEntryToFileItem(const tagFTP_LIST_ENTRY& entry, WIN32_FIND_DATAW* item);

    // --- Folder navigation and listing cache ---
    DWORD ChangeFolder(const WCHAR* path);
    int EnterParentFolder(const WCHAR* path, int folderFlag, int parentFlag, const WCHAR** outName);
    int CacheFolderListing(const WCHAR* folder, DWORD size, const BYTE* listing);
    int LookupCachedItem(const WCHAR* path, FILETIME* time, ULONGLONG* size, DWORD* attributes, BYTE* flag);
    int ForgetCachedItem(const WCHAR* path);
    // Every change of the remote tree drops the cached listing, so that a
    // file just stored or a time just set is never reported missing or old.
    void ForgetCachedListing();

    // State the tests and later parts look at.
    const std::u16string& GetCurrentFolder() const { return m_currentFolder; }
    const std::u16string& GetLastErrorTextW() const { return m_lastErrorText; }
    int GetServerKind() const { return m_serverKind; }
    int GetCwdFirst() const { return m_bCwdFirst; }
    void SetCwdFirst(int on) { m_bCwdFirst = on; }
    UINT GetCodePage() const { return m_codePage; }
    int GetUtf8On() const { return m_bUtf8On; }
    int GetProtectionLevel() const { return m_protectionLevel; }
    void SetProtectionLevel(int level) { m_protectionLevel = level; }
    int GetRefused() const { return m_bRefused; }
    void SetServerKind(int kind) { m_serverKind = kind; }
    DWORD GetCommandTimeout() const { return m_commandTimeout; }
    DWORD GetSecondaryTimeout() const { return m_secondaryTimeout; }
    void SetTimeouts(DWORD command, DWORD secondary) { m_commandTimeout = command, m_secondaryTimeout = secondary; }
    const tagFTP_CONNECTION& GetConnection() const { return m_conn; }
    tagFTP_DETECTION& Detection() { return m_detection; }
    // For tests that drive the engine over a connection of their own.
    IBlockingSocket* ControlSocket() { return m_control.get(); }

protected:
    // One try of Transfer.
    DWORD TransferOnce(int kind, const WCHAR* path, int type, int format, ITransferData* data, int64_t restartOffset,
                       int quiet, uint64_t progress1, uint64_t progress2, int* restartFlag);
    // Notes a server's refusal of a clear data channel (the next try asks for PROT P).
    void NoteClearDataRefusal(const tagFTP_REPLY& reply);
    friend int ProxyConnect(CFtpClient* client, IBlockingSocket* socket, const char* host, UINT port,
                            int addressKind, const char* localAddress);
    std::u16string HostText() const;
    std::u16string LogonCommand(int action, const std::u16string& user, const std::u16string& password) const;
    int RunLogon(int row);
    int AfterLogon();
    DWORD StartControlTls(int mechanism);
    bool SocketReadable(int ms);
    // SendCommand without the closing check (QUIT while closing).
    DWORD SendLine(const WCHAR* command, int log);

    bool TimeCommandName(const WCHAR* path, bool set, std::u16string& name);
    std::u16string ChecksumName(const WCHAR* path);
    int ChecksumCommand(bool md5, const WCHAR* path, const uint64_t* start, const uint64_t* end, std::u16string& value);
    int VerifyByChecksum(const WCHAR* remotePath, const WCHAR* localPath, uint64_t size);
    int CompareRange(const WCHAR* name, const WCHAR* localPath, uint64_t start, uint64_t end);
    // The rest of VerifyFile for a compare in slices shared by the workers.
    DWORD VerifyFileSliced(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, uint64_t remoteSize,
                           int* restartFlag, int quiet);
    // The rest of StoreFile for an upload in slices shared by the workers.
    DWORD UploadFileSliced(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, const FILETIME& time,
                           uint64_t size, bool binary, int restart, int* restartFlag, int quiet);
    bool CompareDiffers(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info);
    int SetTimeCommand(int method, const WCHAR* path, const FILETIME* utc, int applyBias, int form);

    // Data connections (FtpData.cpp).
    struct tagFTP_DATA_THREAD;
    std::unique_ptr<IBlockingSocket> NewDataSocket();
    DWORD OpenPassiveData(IBlockingSocket* socket, int& kind, const WCHAR* path, int64_t& offset, tagFTP_REPLY& reply,
                          int* restartFlag);
    DWORD OpenActiveData(IBlockingSocket* socket, int& kind, const WCHAR* path, int64_t& offset, tagFTP_REPLY& reply,
                         int* restartFlag);
    DWORD RequestPassive(std::string& host, UINT& port);
    bool ParsePassiveReply(const std::u16string& line, bool extended, std::string& host, UINT& port);
    std::unique_ptr<IBlockingSocket> CreateDataListener();
    void ChooseActiveAddress(const std::string& listenerAddress, std::string& address, int& family);
    DWORD SendPortCommand(const std::string& address, int family, UINT port);
    DWORD SendTransferCommand(int& kind, const WCHAR* path, int64_t& offset, tagFTP_REPLY& reply, int waitReply,
                              int readFirstReply, int* restartFlag);
    DWORD SendRest(int64_t offset);
    DWORD ReceiveData(IBlockingSocket* socket, ITransferData* data, int quiet, uint64_t p1, uint64_t p2,
                      int* restartFlag, bool* complete);
    DWORD SendData(IBlockingSocket* socket, ITransferData* data, int quiet, uint64_t p1, uint64_t p2, int* restartFlag);
    DWORD RunDataThread(int kind, const WCHAR* path, IBlockingSocket* socket, ITransferData* data, int quiet,
                        uint64_t p1, uint64_t p2, int* restartFlag, tagFTP_REPLY& reply);
    void DrainReplies(int log, int waitMs);
    bool ProxyFirewall() const { return m_firewall.iType >= 10 && m_firewall.iType <= 13; }
    bool ControlPeer(std::string& address);

    tagFTP_CONNECTION m_conn{};
    tagFTP_FIREWALL m_firewall{};
    int m_bUseFirewall = 0;
    std::unique_ptr<IBlockingSocket> m_control;
    CBlockingSocket_OpenSSL* m_tls = nullptr;   // m_control when TLS is configured
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_abortTransfer{false};
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_abortState{0};
    DWORD m_commandTimeout = 30000;
    DWORD m_secondaryTimeout = 10000;
    std::vector<char> m_replyBuffer;   // its capacity is the reply buffer's size
    std::string m_replyText;
    std::u16string m_lastProtReply;
    std::vector<char> m_transferBuffer;
    std::u16string m_lastErrorText;
    std::u16string m_currentFolder;
    std::u16string m_rootFolder;
    int m_reconnectDepth = 0;
    int m_serverAddressKind = 0;
    int m_serverKind = 0;
    UINT m_codePage = 65001;
    int m_bUtf8On = 0;
    int m_bCwdFirst = 0;
    int m_bRefused = 0;
    int m_protectionLevel = 0;
    int m_bClearDataRefused = 0;
    int m_bSessionReuse = 0;
    int m_authBeforeLogon = 1;
    int m_lastAuth = 0;
    int m_tlsStarted = 0;
    int m_firewallHelpCount = 0;
    int m_configuredType = 1;
    int m_configuredFormat = 0;
    int m_typeSent = 1;
    int m_formatSent = 0;
    int m_bPassiveState = -1;   // -1 undecided, 0 active, 1 passive
    int m_bModeConfirmed = 0;
    int m_bFeatEPSV = 0;
    int m_bFeatEPRT = 0;
    int m_bFeatSPSV = 0;
    int m_bFeatESTP = 0;
    int m_keepAliveSeconds = 600;
    int m_bServerProgress = 0;
    CRateLimiter* m_rateLimiter = nullptr;
    tagFTP_DATA_TIMING m_dataTiming;
    tagTIMEZONE_CONV m_timeZone{};   // not enabled: listed times stay
    RemotePathEncoder m_pathEncoder;
    RemoteNameDecoder m_nameDecoder;
    int m_caseConvert = 0;
    DWORD m_retryPauseMs = 5000;
    CFTPModeFilter m_modeFilter;
    // Permissions of new files and folders (modes as hexadecimal digits:
    // 0x644 is mode 644).
    int m_modifyAttribute = 0;
    int m_attributeWord = 0x644;
    int m_attributeWord2 = 0;
    CFilterHelper m_attributeTypes;
    CFilterSubFolders m_attributeFolders{true};
    void ApplyFilePermissions(const std::u16string& serverPath);
    // The data connection of the running transfer, for Abort.
    std::mutex m_dataSocketLock;
    IBlockingSocket* m_dataSocket = nullptr;
    std::u16string m_acceptedThumbprint;
    std::u16string m_peerThumbprint;
    // Detection state.
    tagFTP_DETECTION m_detection{};
    int m_detectionResult = 0;
    int m_bRootCreated = 0;
    int m_bDetectingResume = 1;
    int m_bSupportResume = 1;
    int m_iSupportXCRC = 0, m_iXCRC_Format = 0, m_iSupportXMD5 = 0, m_iXMD5_Format = 0;
    int m_iKeepAliveCmd = -1;
    int m_bAutoTimeZone = 1;
    int m_mlsdWorks = 0;
    // Listing cache.
    std::u16string m_cacheFolder;
    std::vector<BYTE> m_cacheListing;
    ULONGLONG m_cacheTick = 0;
};

// Makes the engine's factory build FTP and FTPS sides (once at start-up).
void RegisterFtpSideKind();

}   // namespace nsFTP
