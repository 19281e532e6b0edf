// The SFTP kit of the SFTP back-end: one SSH session with its SFTP channel
// over libssh, with the few operations the back-end calls (connect, the
// host key's fingerprint, password, key and combined logon, folder and
// file handles, reads and writes at an offset, attributes, times and
// permissions) and a last-error text per failure in the form the back-end
// reads: "Error: ..." and "StatusMessage: ..." lines, "ParentPathNotFound"
// when a folder cannot be made because its parent is missing.
//
// One thread uses a kit at a time. ShutdownSocket may come from another
// thread: it only shuts the connection down, so that a call in progress
// returns; the owner then disconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace nsFTP {

struct SftpKitSession;

// A private key read from OpenSSH's text form.
class CSftpKitKey {
public:
    CSftpKitKey();
    ~CSftpKitKey();
    CSftpKitKey(const CSftpKitKey&) = delete;
    CSftpKitKey& operator=(const CSftpKitKey&) = delete;

    // The file's text, or false (the last error says why).
    bool LoadText(const std::u16string& path, std::string& text);
    void SetPassword(const std::u16string& password) { m_password = password; }
    // 1 when the key was taken.
    int FromOpenSshPrivateKey(const std::string& text);
    const std::u16string& LastErrorText() const { return m_lastError; }
    void* Handle() const { return m_key; }

private:
    void* m_key = nullptr;   // ssh_key
    std::u16string m_password;
    std::u16string m_lastError;
};

// One entry of a folder listing.
struct SftpKitEntry {
    std::u16string name;
    bool isFolder = false;
    bool isLink = false;
    uint64_t size = 0;
    int64_t modified = 0;   // seconds since 1970, UTC
    uint32_t permissions = 0;
};

class CSftpKitFile;

class CSftpKit {
public:
    CSftpKit();
    ~CSftpKit();
    CSftpKit(const CSftpKit&) = delete;
    CSftpKit& operator=(const CSftpKit&) = delete;

    // "utf-8" or an iconv charset name: file names are exchanged in it.
    void SetFilenameCharset(const std::string& charset) { m_charset = charset; }
    void SetTimeouts(int connectMs, int idleMs) { m_connectMs = connectMs, m_idleMs = idleMs; }
    // A connection already made (a proxy tunnel); the kit owns it from now.
    void UseSocket(int fd);

    // The TCP connection (unless UseSocket gave one) and the SSH key
    // exchange; no authentication yet.
    bool Connect(const std::u16string& host, int port);
    // "SHA256:" and the unpadded base64 digest of the server's host key,
    // as ssh-keygen -lf prints it; empty before Connect.
    const std::u16string& HostKeyFingerprint() const { return m_fingerprint; }
    bool AuthenticatePw(const std::u16string& user, const std::u16string& password);
    int AuthenticatePk(const std::u16string& user, const CSftpKitKey& key);
    // Key and password in either order the server asks for (partial
    // success of the first).
    int AuthenticatePwPk(const std::u16string& user, const std::u16string& password, const CSftpKitKey& key);
    bool InitializeSftp();
    bool IsConnected() const;
    void Disconnect();
    // From any thread: ends the connection's traffic at once.
    void ShutdownSocket();

    // Folders.
    bool ListDir(const std::u16string& path, std::vector<SftpKitEntry>& entries);
    bool IsFolder(const std::u16string& path);   // opens it as a folder
    bool CreateDir(const std::u16string& path);
    bool RemoveDir(const std::u16string& path);
    bool RemoveFile(const std::u16string& path);
    bool RenameFileOrDir(const std::u16string& from, const std::u16string& to);
    // Seconds since 1970; false when unknown.
    bool GetFileLastModified(const std::u16string& path, int64_t* seconds);
    bool SetLastModifiedTime(const std::u16string& path, int64_t seconds);
    int64_t GetFilePermissions(const std::u16string& path);   // -1 when unknown
    bool SetPermissions(const std::u16string& path, uint32_t mode);
    int64_t GetFileSize64(const std::u16string& path);   // -1 when unknown
    bool RealPath(const std::u16string& path, std::u16string& out);

    // Files. access "readOnly" or "writeOnly"; disposition "openExisting",
    // "createTruncate" (",accessBackup" is accepted and ignored).
    std::unique_ptr<CSftpKitFile> OpenFile(const std::u16string& path, const char* access, const char* disposition);

    const std::u16string& LastErrorText() const { return m_lastError; }

    // For the file objects.
    void SetSshError(const char* operation);
    void SetSftpError(const char* operation);
    void SetErrorText(const char* operation, const std::string& error, const std::string& status);
    SftpKitSession* Session() const { return m_session.get(); }

private:
    // False, with "Not connected." as the operation's error, without an SFTP channel.
    bool SftpReady(const char* operation);
    std::string Encode(const std::u16string& text) const;
    std::u16string Decode(const char* bytes) const;

    std::unique_ptr<SftpKitSession> m_session;
    std::string m_charset = "utf-8";
    int m_connectMs = 30000;
    int m_idleMs = 30000;
    int m_fd = -1;
    std::atomic<int> m_shutdownFd{-1};
    std::u16string m_fingerprint;
    std::u16string m_lastError;
};

// An open remote file. Sequential reads are pipelined: several requests
// stay in flight ahead of the reader.
class CSftpKitFile {
public:
    ~CSftpKitFile();
    CSftpKitFile(const CSftpKitFile&) = delete;
    CSftpKitFile& operator=(const CSftpKitFile&) = delete;

    // Up to count bytes from the current position (fewer only at the end);
    // false on failure.
    bool ReadFileBytes(uint32_t count, std::vector<BYTE>& out);
    bool ReadFileBytes64(uint64_t offset, uint32_t count, std::vector<BYTE>& out);
    bool Eof() const { return m_eof; }
    // Read-ahead stops at offset (a slice's end) until the reader passes it.
    void SetReadLimit(uint64_t offset) { m_limit = offset; }
    bool WriteFileBytes(const BYTE* data, size_t count);
    bool WriteFileBytes64(uint64_t offset, const BYTE* data, size_t count);
    void Close();

private:
    friend class CSftpKit;
    CSftpKitFile(CSftpKit* kit, void* file) : m_kit(kit), m_file(file) {}
    void DropReadAhead();

    CSftpKit* m_kit;
    void* m_file;   // sftp_file
    uint64_t m_position = 0;
    uint64_t m_requested = 0;   // end of what the read-ahead asked for
    int64_t m_size = -1;        // the file's size at the open (-1 unknown)
    uint64_t m_limit = UINT64_MAX;
    std::vector<std::pair<int, uint32_t>> m_pending;   // request ids and lengths, oldest first
    std::vector<BYTE> m_spare;   // bytes read ahead but not yet handed out
    bool m_eof = false;
    bool m_ended = false;   // the server said end of file to a read-ahead request
};

}   // namespace nsFTP
