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

// One answer of the server to a request sent by the kit itself: a status
// (code and message) or a handle.
struct SftpKitReply {
    uint8_t type = 0;   // SSH_FXP_STATUS or SSH_FXP_HANDLE
    uint32_t id = 0;
    uint32_t status = 0;
    std::string text;   // the status message or the handle
};
// A packet's body (type onwards, without its length); false with why when
// it is short, of another type or carries more than its fields.
bool ParseSftpKitReply(const BYTE* body, size_t length, SftpKitReply& reply, std::string& why);

class CSftpKitFile;
class CSftpKitWriter;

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
    // The entry itself, its links not followed: 1 a link, 0 another
    // kind, -1 missing or unknown (the last error says which).
    int LinkState(const std::u16string& path);
    int64_t GetFilePermissions(const std::u16string& path);   // -1 when unknown
    bool SetPermissions(const std::u16string& path, uint32_t mode);
    int64_t GetFileSize64(const std::u16string& path);   // -1 when unknown
    bool RealPath(const std::u16string& path, std::u16string& out);

    // Files. access "readOnly" or "writeOnly"; disposition "openExisting",
    // "createTruncate" (",accessBackup" is accepted and ignored).
    std::unique_ptr<CSftpKitFile> OpenFile(const std::u16string& path, const char* access, const char* disposition);
    // A file to write: created anew (emptied when it exists) or, with
    // truncate false, an existing one opened as it is.
    // fresh: only a name where nothing is yet (nothing there is followed).
    std::unique_ptr<CSftpKitWriter> OpenForWrite(const std::u16string& path, bool truncate, bool fresh = false);

    const std::u16string& LastErrorText() const { return m_lastError; }

    // For the file objects.
    void SetSshError(const char* operation);
    void SetSftpError(const char* operation);
    void SetErrorText(const char* operation, const std::string& error, const std::string& status);
    SftpKitSession* Session() const { return m_session.get(); }

private:
    friend class CSftpKitWriter;
    // The kit's own requests on the session's channel, sent and answered
    // while no libssh call waits for an answer.
    uint32_t NextRequestId();
    bool SendRequests(const char* operation, const BYTE* data, size_t count);
    bool ReadChannel(const char* operation, BYTE* out, size_t count);
    bool ReadReply(const char* operation, SftpKitReply& reply);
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
    // The socket handed to the session, and its inode: the library leaves
    // a socket it was given open, so a disconnect closes it (only while it
    // is still that socket).
    int m_sessionFd = -1;
    unsigned long m_sessionInode = 0;
    std::u16string m_fingerprint;
    std::u16string m_lastError;
};

// An open remote file to read. Sequential reads are pipelined: several
// requests stay in flight ahead of the reader.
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

// An open remote file to write. libssh 0.10 waits for the answer of every
// write, close and attribute change: here the requests go out back to back
// on the session's channel and their answers are read when too many are in
// flight and at the end, so a small file costs the open and one exchange.
// The answers are checked in the order of the requests. Nothing else may
// use the kit's session while a writer is open.
class CSftpKitWriter {
public:
    ~CSftpKitWriter();   // closes an unfinished file
    CSftpKitWriter(const CSftpKitWriter&) = delete;
    CSftpKitWriter& operator=(const CSftpKitWriter&) = delete;

    // False when this or an earlier request failed (the kit's last error).
    bool Write(uint64_t offset, const BYTE* data, size_t count);
    // Sets the time (seconds since 1970; -1 leaves the server's) on the
    // open file after the writes, then closes it. False when a write or the
    // close failed; timeSet tells whether the time was set, with the
    // time's error as the last error when that was the only failure.
    bool Finish(int64_t seconds, bool* timeSet);
    // After an abort: nothing more is sent or read (the owner disconnects).
    void Abandon() { m_open = false; m_inFlight.clear(); }

private:
    friend class CSftpKit;
    CSftpKitWriter(CSftpKit* kit, std::string handle) : m_kit(kit), m_handle(std::move(handle)) {}
    struct Request {
        uint32_t id;
        uint8_t type;   // SSH_FXP_WRITE, SSH_FXP_FSETSTAT or SSH_FXP_CLOSE
    };
    uint32_t Queue(uint8_t type, const std::string& fields, const BYTE* data, size_t count);
    bool Send();
    // Reads answers until no more than keep requests are in flight.
    bool Collect(size_t keep);
    // The channel failed or an answer was damaged: the session ends.
    void Break();

    CSftpKit* m_kit;
    std::string m_handle;
    bool m_open = true;
    bool m_broken = false;      // the channel failed or an answer was damaged
    bool m_writeFailed = false;
    bool m_timeFailed = false;
    bool m_closeFailed = false;
    std::u16string m_firstError;   // of the first failed write or close
    std::u16string m_timeError;
    std::vector<BYTE> m_out;   // requests not yet sent
    std::vector<Request> m_inFlight;   // oldest first
};

}   // namespace nsFTP
