// The Graph stand-in (graph_standin.py) for one test suite: the Graph host
// and a download and upload host, the user's drive and a second drive in
// folders the tests read directly (see StandInProcess).
#pragma once

#include <string>

#include "support/StandInProcess.h"

class GraphStandIn : public StandInProcess {
public:
    // The refresh token that the token endpoint swaps for kToken; the
    // token holds characters that percent-encoding changes.
    static constexpr const char* kToken = "EwB+test/access=token0123456789";
    static constexpr const char* kRefresh = "M.R3_test-refresh-token-abcdefghij";

    GraphStandIn();

    unsigned ContentPort() const { return m_contentPort; }
    std::string TokenUrl() const { return "https://" + Host() + "/common/oauth2/v2.0/token"; }
    // The folders of the user's drive and of the second drive.
    std::string Root() const { return m_dir.Join("root"); }
    std::string Other() const { return m_dir.Join("other"); }

private:
    unsigned m_contentPort = 0;
};
