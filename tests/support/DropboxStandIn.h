// The Dropbox API stand-in (dropbox_standin.py) for one test suite: files
// in a folder the tests read directly (see StandInProcess).
#pragma once

#include <string>

#include "support/StandInProcess.h"

class DropboxStandIn : public StandInProcess {
public:
    // A refresh token that the token endpoint swaps for kToken.
    static constexpr const char* kToken = "sl.test-access-token-0123456789";
    static constexpr const char* kRefresh = "test-refresh-token-abcdefghij";

    DropboxStandIn();

    std::string TokenUrl() const { return "https://" + Host() + "/oauth2/token"; }
    // The folder that holds the account's files.
    std::string Root() const { return m_dir.Join("root"); }
};
