// The file system of a side on an SFTP server (SFTP v3 over SSH-2): logon
// by password, private key or both, directly or through the SFTP proxy
// record (HTTP CONNECT or SOCKS); the server's host key is checked against
// the side's stored fingerprint before anything is offered; the server's
// clock offset is detected once and cached; listings, file operations and
// transfers with resume and verification.
//
// One worker thread uses the object; Abort may come from another thread
// and only sets flags and shuts the connection down.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesys/FilterHelper.h"
#include "filesys/FilterSubFolders.h"
#include "filesys/SyncFileSys.h"
#include "foundation/Calendar.h"
#include "ftp/FtpClient.h"
#include "ftp/SftpKit.h"
#include "net/RemotePath.h"
#include "tasks/FtpFirewall.h"

class CRateLimiter;

namespace nsFTP {

// Settings of every SFTP side of the process.
struct tagSFTP_SETTINGS {
    // A hosted service whose cached clock offset of 0 is not trusted
    // (detection runs again); empty: none.
    std::u16string hostedServiceHost;
};
tagSFTP_SETTINGS& SftpSettings();

// The side's setting that pins the server's host key, and the one that
// lets a task take the key it meets first.
constexpr char kHostKeyFingerprintKey[] = "Adv.HostKeyFingerprint";
constexpr char kAcceptFirstHostKey[] = "Adv.bAcceptFirstHostKey";

class CSyncFileSys_SFTP : public virtual CSyncFileSys {
public:
    explicit CSyncFileSys_SFTP(DWORD bufferSize = 0x80000);
    ~CSyncFileSys_SFTP() override;

    void SetProxy(const tagFTP_FIREWALL& record) { m_proxy = record; }
    void SetRateLimiter(CRateLimiter* limiter) { m_rateLimiter = limiter; }
    // Interactive owners (a browse page) may show a new host key to the
    // user; a task has none and relies on the side's settings.
    void SetInteractive(int on) { m_interactive = on; }
    // The fingerprint the last connection saw ("SHA256:..."), for the
    // browse page to show and store.
    const std::u16string& GetServerFingerprint() const { return m_seenFingerprint; }
    // The settings bag the fingerprint was stored into at first use.
    const std::u16string& GetHostKeyFingerprint() const { return m_hostKeyFingerprint; }

    // --- CSyncFileSys ---
    DWORD GetFileSysType() override { return FILESYS_SFTP; }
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
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int CanResume() override { return 1; }
    int GetServerTimeBias() override { return m_timeZone.bias; }
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR* path, ULONGLONG* size) override;
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int ChangeAttributes(const WCHAR* path, DWORD attributes) override;
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    void GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    void GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) override;
    DWORD WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet) override;
    DWORD ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet) override;
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;
    void CopyStateFrom(CSyncFileSys* other) override;

    // --- Session ---
    int ConnectRoot(const WCHAR* rootFolder);
    DWORD Login();
    DWORD CaptureKitError(const std::u16string& text);
    DWORD SetErrorText(const WCHAR* message);
    DWORD SetSystemError(DWORD code);
    void CloseSession();
    int IsBusy() const { return m_busy.load(); }
    int RequestStop();
    int DetectServer(const WCHAR* rootFolder);
    int LoadFeatureCache();
    void SaveFeatureCache(int level);

    // --- Listing and file operations ---
    // Empty when a part of the path cannot be kept on the server as it is.
    std::u16string ToRemotePath(const WCHAR* path, bool keepCase);
    DWORD RefuseName(const WCHAR* path);
    DWORD ListDirectory(const WCHAR* path, BYTE*& list, int32_t& capacity, int convertTimes, int reserved, DWORD flags);
    int FindListedFile(const WCHAR* path, FILETIME* time, BYTE* flag);
    int GetRemoteTime(const WCHAR* path, FILETIME* time, int applyBias);
    int SetRemoteTime(const WCHAR* path, const FILETIME* time, int applyBias);
    // The seconds since 1970 the server keeps for a time (less the
    // set-time bias when asked); false, with the error text, when it has none.
    bool ServerSeconds(FILETIME time, int applyBias, int64_t* seconds);
    void ServerTimeToUtc(FILETIME* time) const;

    // State the tests look at.
    int GetDetectionLevel() const { return m_detectionLevel; }
    const std::u16string& GetLastErrorTextW() const { return m_lastErrorText; }
    CSftpKit& Kit() { return *m_client; }

protected:
    DWORD Download(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet,
                   bool verify);
    DWORD Upload(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet);
    DWORD CheckHostKey();
    DWORD Reconnect();
    DWORD OpenTunnel(int* fd);
    uint32_t ModeFromAttributeWord() const;
    void SetEncoderFlags();
    bool SameRemoteName(const std::u16string& listed, const std::u16string& name);
    // The server follows links: before a write through path, no folder
    // below the root on its way may be one (0, or an error with text).
    // last: the entry itself is checked too; *isLink tells whether it is
    // a link (then acted on as a link, never through it).
    DWORD RefuseLinkOnTheWay(const WCHAR* path, bool* isLink = nullptr);
    // A file to write at remote, emptied or made, never through a link.
    std::unique_ptr<CSftpKitWriter> OpenWritten(const std::u16string& remote);
    // Folders below the root found to be no links (forgotten when any
    // folder is removed or renamed).
    std::unordered_set<std::u16string> m_plainFolders;

    std::atomic<int> m_abortState{0};
    std::unique_ptr<CSftpKit> m_client;
    int m_detectionLevel = 0;
    tagTIMEZONE_CONV m_timeZone{};
    int m_autoTimeZone = 1;
    std::u16string m_rootFolder;
    bool m_hasRoot = false;
    int32_t m_setTimeBias = 0;
    int32_t m_getTimeBias = 0;
    std::vector<BYTE> m_transferBuffer;
    size_t m_bufferSize = 0;
    std::u16string m_lastErrorText;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_abortTransfer{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_shutDown{false};   // Abort ended the connection's traffic
    UINT m_codePage = 65001;
    int m_caseConvert = 0;
    int m_noPercentDecoding = 0;
    int m_accurateTime = 0;
    tagFTP_CONNECTION m_conn{};
    tagFTP_FIREWALL m_proxy{};
    int m_transferType = 1;
    CFilterHelper m_asciiTypes;
    int m_modifyAttribute = 0;
    WORD m_attributeWord = 0;
    CFilterHelper m_attributeTypes;
    CFilterSubFolders m_attributeFolders;
    CRateLimiter* m_rateLimiter = nullptr;
    RemotePathEncoder m_encoder;
    // Host key.
    std::u16string m_hostKeyFingerprint;
    int m_acceptFirstHostKey = 0;
    int m_interactive = 0;
    std::u16string m_seenFingerprint;
};

// Registers the SFTP side kind with the engine's factory.
void RegisterSftpSideKind();

}   // namespace nsFTP
