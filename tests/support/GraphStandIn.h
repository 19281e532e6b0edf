// The Graph stand-in (graph_standin.py) for one test suite: the Graph host
// and a download and upload host, HTTPS on 127.0.0.1 with certificates of
// the suite's own test CA; the user's drive and a second drive in folders
// the tests read directly; every request in a JSON-lines log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

class GraphStandIn {
public:
    // The refresh token that the token endpoint swaps for kToken; the
    // token holds characters that percent-encoding changes.
    static constexpr const char* kToken = "EwB+test/access=token0123456789";
    static constexpr const char* kRefresh = "M.R3_test-refresh-token-abcdefghij";

    GraphStandIn();
    ~GraphStandIn();
    GraphStandIn(const GraphStandIn&) = delete;
    GraphStandIn& operator=(const GraphStandIn&) = delete;

    // Empty when the stand-in runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    unsigned ContentPort() const { return m_contentPort; }
    // "localhost:port", the Graph host setting.
    std::string Host() const { return "localhost:" + std::to_string(m_port); }
    std::string TokenUrl() const { return "https://" + Host() + "/common/oauth2/v2.0/token"; }
    std::string CaFile() const { return m_ca.CaFile(); }
    // The folders of the user's drive and of the second drive.
    std::string Root() const { return m_dir.Join("root"); }
    std::string Other() const { return m_dir.Join("other"); }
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
    unsigned m_contentPort = 0;
};
