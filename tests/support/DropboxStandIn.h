// The Dropbox API stand-in (dropbox_standin.py) for one test suite: HTTPS
// on 127.0.0.1 with a certificate of the suite's own test CA, files in a
// folder the tests read directly, every request in a JSON-lines log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

class DropboxStandIn {
public:
    // A refresh token that the token endpoint swaps for kToken.
    static constexpr const char* kToken = "sl.test-access-token-0123456789";
    static constexpr const char* kRefresh = "test-refresh-token-abcdefghij";

    DropboxStandIn();
    ~DropboxStandIn();
    DropboxStandIn(const DropboxStandIn&) = delete;
    DropboxStandIn& operator=(const DropboxStandIn&) = delete;

    // Empty when the stand-in runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    // "localhost:port", the host setting of both API and content host.
    std::string Host() const { return "localhost:" + std::to_string(m_port); }
    std::string TokenUrl() const { return "https://" + Host() + "/oauth2/token"; }
    std::string CaFile() const { return m_ca.CaFile(); }
    // The folder that holds the account's files.
    std::string Root() const { return m_dir.Join("root"); }
    std::string LogFile() const { return m_dir.Join("requests.log"); }
    // A POST of a JSON text to the control endpoint; true on 200.
    bool Control(const std::string& json);
    // The log lines written so far, and their removal.
    std::vector<std::string> LogLines() const;
    void ClearLog();

private:
    TempDir m_dir;
    TestCa m_ca;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_error;
    unsigned m_port = 0;
};
