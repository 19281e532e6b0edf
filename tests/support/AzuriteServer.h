// An Azure Blob server for one test suite: azurite (npm) on 127.0.0.1 with
// a free port, a folder of its own and one account of the test's (the key
// holds a 0x00 byte, as about a fifth of real keys do). Requests reach it
// with their production host (account + "." + kDomain) through the
// connect-to map, so azurite reads the account from the Host header as the
// service does. Its debug log is the request log.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class AzuriteServer {
public:
    static constexpr const char* kAccount = "tvxacct";
    static constexpr const char* kDomain = "blob.core.windows.net";
    AzuriteServer();
    ~AzuriteServer();
    AzuriteServer(const AzuriteServer&) = delete;
    AzuriteServer& operator=(const AzuriteServer&) = delete;

    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    static std::string Host() { return std::string(kAccount) + "." + kDomain; }
    // The account key's bytes and their Base64 text.
    static std::string Key();
    static std::string KeyBase64();
    // "PUT /container/blob?comp=block&blockid=..." lines since the last clear.
    std::string RequestLog() const;
    void ClearRequestLog();
    // Stops and continues the server process (SIGSTOP, SIGCONT): requests
    // wait meanwhile.
    void Pause(bool paused);
    // Runs a python3 script after a prelude that sets `service`, a
    // BlobServiceClient of the independent client library on the account
    // (path style on 127.0.0.1); its output, the exit status in *rc.
    std::string Python(const std::string& body, int* rc = nullptr) const;
    // Through one long-running client of the same library: the blob's bytes
    // into outPath, dated with its "lastmodified" metadata. "file", "folder"
    // (a marker blob or blobs below the name), "none" or "error ...".
    std::string ViewBlob(const std::string& container, const std::string& name, const std::string& outPath);

private:
    std::string Prelude() const;

    TempDir m_dir;
    std::string m_error;
    unsigned m_port = 0;
    long long m_logStart = 0;
    std::unique_ptr<ChildProcess> m_child;
    std::unique_ptr<ChildProcess> m_viewer;
};
