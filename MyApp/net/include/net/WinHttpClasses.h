// Session, connection and request objects over the WinHTTP-shaped layer,
// in the manner of the internet-file classes: failures of the layer throw
// CInternetException* (created with new; the catcher deletes it).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/winhttp.h"

namespace VYK_WINHTTP {

class CInternetSession;

class CInternetException {
public:
    explicit CInternetException(DWORD code, DWORD_PTR context = 0) : m_dwError(code), m_dwContext(context) {}
    virtual ~CInternetException() = default;
    // The layer's text of the code (cut to size - 1); 0 and an empty buffer
    // when there is none. helpContext receives 0.
    virtual BOOL GetErrorMessage(LPWSTR buffer, UINT size, UINT* helpContext = nullptr) const;
    void Delete() { delete this; }

    DWORD m_dwError;
    DWORD_PTR m_dwContext;
};

// Thrown by the operations the request files do not offer.
class CNotSupportedException {
public:
    void Delete() { delete this; }
};

// code 0: the thread's last error.
[[noreturn]] void ThrowInternetException(DWORD_PTR context, DWORD code = 0);

// Every handle these classes open, mapped to the session that owns it.
class CSessionMapPtrToPtr {
public:
    void Set(HINTERNET handle, CInternetSession* session);
    void Remove(HINTERNET handle);
    CInternetSession* Lookup(HINTERNET handle);

private:
    std::mutex m_lock;
    std::unordered_map<HINTERNET, CInternetSession*> m_map;
};
CSessionMapPtrToPtr& SessionMap();

class CHttpConnection;

class CInternetSession {
public:
    CInternetSession(LPCWSTR agent = nullptr, DWORD_PTR context = 1,
                     DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, LPCWSTR proxy = nullptr,
                     LPCWSTR bypass = nullptr, DWORD flags = 0);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    virtual void Close();
    virtual void OnStatusCallback(DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

    BOOL EnableStatusCallback(BOOL enable = TRUE, DWORD flags = WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS);
    BOOL SetOption(DWORD option, LPVOID buffer, DWORD length);
    CHttpConnection* GetHttpConnection(LPCWSTR server, INTERNET_PORT port = INTERNET_DEFAULT_PORT);
    HINTERNET GetHandle() const { return m_hSession; }
    DWORD_PTR GetContext() const { return m_dwContext; }

protected:
    DWORD_PTR m_dwContext;
    HINTERNET m_hSession = nullptr;
    WINHTTP_STATUS_CALLBACK m_pOldCallback = nullptr;
    bool m_bCallbackEnabled = false;
};

void InternetStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

class CInternetConnection {
public:
    CInternetConnection(CInternetSession* session, LPCWSTR server, INTERNET_PORT port, DWORD_PTR context = 1);
    virtual ~CInternetConnection();
    CInternetConnection(const CInternetConnection&) = delete;
    CInternetConnection& operator=(const CInternetConnection&) = delete;
    virtual void Close();
    HINTERNET GetHandle() const { return m_hConnection; }
    CInternetSession* GetSession() const { return m_pSession; }
    DWORD_PTR GetContext() const { return m_dwContext; }
    const std::u16string& GetServerName() const { return m_strServerName; }

protected:
    HINTERNET m_hConnection = nullptr;
    DWORD_PTR m_dwContext;
    CInternetSession* m_pSession;
    std::u16string m_strServerName;
    INTERNET_PORT m_nPort;
};

class CHttpFile;

class CHttpConnection : public CInternetConnection {
public:
    CHttpConnection(CInternetSession* session, LPCWSTR server, INTERNET_PORT port);
    // Reconnects first when the handle was closed (null when that fails).
    CHttpFile* OpenRequest(LPCWSTR verb, LPCWSTR object, LPCWSTR referrer = nullptr,
                           LPCWSTR* acceptTypes = nullptr, LPCWSTR version = nullptr, DWORD flags = 0);

private:
    std::u16string m_server;
    INTERNET_PORT m_port;
};

class CInternetFile {
public:
    CInternetFile(HINTERNET request, LPCWSTR object, CInternetConnection* connection, int access);
    virtual ~CInternetFile();
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual void WriteString(LPCWSTR text);
    virtual void Flush();
    virtual void Close();
    virtual void Abort();
    virtual uint64_t GetLength() const;
    virtual uint64_t Seek(int64_t offset, UINT from);
    virtual void SetLength(uint64_t);
    virtual void LockRange(uint64_t, uint64_t);
    virtual void UnlockRange(uint64_t, uint64_t);
    virtual CInternetFile* Duplicate() const;
    BOOL ReadString(std::u16string& line);
    LPWSTR ReadStringBuf(LPWSTR buffer, UINT maxChars);
    BOOL SetReadBufferSize(UINT size);
    BOOL SetWriteBufferSize(UINT size);

    HINTERNET GetHandle() const { return m_hFile; }
    const std::u16string& GetFileName() const { return m_strFileName; }

protected:
    std::u16string m_strFileName;
    HINTERNET m_hFile;
    int m_access;  // 1 read only, -1 read and write
    DWORD_PTR m_dwContext;
    bool m_bHandleMarker;
    std::u16string m_strServerName;
    CInternetSession* m_pSession;
    UINT m_nWriteBufferSize = 0, m_nWriteBufferPos = 0;
    BYTE* m_pbWriteBuffer = nullptr;
    UINT m_nReadBufferSize = 0, m_nReadBufferPos = 0;
    BYTE* m_pbReadBuffer = nullptr;
    UINT m_nReadBufferBytes = 0;
};

class CHttpFile : public CInternetFile {
public:
    CHttpFile(HINTERNET request, LPCWSTR verb, LPCWSTR object, CHttpConnection* connection, bool secure);

    BOOL QueryInfo(DWORD level, std::u16string& out, LPDWORD index = nullptr);
    BOOL QueryInfoNumber(DWORD level, DWORD* number, LPDWORD index = nullptr);
    BOOL QueryInfoRaw(DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index = nullptr, LPCWSTR name = nullptr);
    // One more try after a time-out.
    BOOL ReceiveResponse();
    // "https://" for secure requests.
    std::u16string GetFileURL() const;
    const std::u16string& GetVerb() const { return m_strVerb; }
    const std::u16string& GetObject() const { return m_strObject; }

private:
    std::u16string m_strObject, m_strVerb;
    bool m_secure;
};

// Splits a URL with its escapes decoded (host 256, path 4096, user and
// password 128 characters at most). scheme starts as 0x1000; null URL: 0.
BOOL ParseUrlEx(LPCWSTR url, DWORD* scheme, std::u16string& server, std::u16string& object, INTERNET_PORT* port,
                std::u16string& user, std::u16string& password);
BOOL ParseUrl(LPCWSTR url, DWORD* scheme, std::u16string& server, std::u16string& object, INTERNET_PORT* port);

}  // namespace VYK_WINHTTP
