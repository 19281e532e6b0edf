// The Drive stand-in (gdrive_standin.py) for one test suite: the API host
// with the token endpoint, the drive in a folder the tests read directly
// (see StandInProcess). Client id and secret are stand-in values.
#pragma once

#include <string>

#include "support/StandInProcess.h"

class GoogleDriveStandIn : public StandInProcess {
public:
    static constexpr const char* kToken = "ya29.test-access/token+0123456789";
    static constexpr const char* kRefresh = "1//test-refresh-token-abcdefghij";
    static constexpr const char* kClientId = "1234567890123.apps.example.test";
    static constexpr const char* kClientSecret = "StandInClientSecret01234";
    static constexpr const char* kRootId = "0AStandInRootFolder";

    GoogleDriveStandIn();

    std::string TokenUrl() const { return "https://" + Host() + "/token"; }
    std::string Root() const { return m_dir.Join("root"); }
};
