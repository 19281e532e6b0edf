// The Swift proxy and identity stand-in (swift_standin.py) for one test
// program: the identity service over HTTPS on 127.0.0.1 with a certificate
// of the program's test CA, the storage API over plain HTTP (the
// connect-to map sends the catalogue's storage hosts there), objects in a
// folder the tests read directly (see StandInProcess).
#pragma once

#include <string>

#include "support/StandInProcess.h"

class SwiftStandIn : public StandInProcess {
public:
    static constexpr const char* kUser = "tvx-\"user\"-\xC3\xA5";   // a quote and a non-ASCII letter
    static constexpr const char* kApiKey = "k\xC3\xA9y\"4b1d7e0a";
    static constexpr const char* kAccount = "MossoCloudFS_7f3a";
    // The storage hosts of the catalogue's ORD and LON endpoints.
    static constexpr const char* kOrdHost = "storage101.ord1.clouddrive.com";
    static constexpr const char* kLonHost = "storage101.lon3.clouddrive.com";

    SwiftStandIn();

    unsigned IdentityPort() const { return m_identityPort; }
    // The token endpoint as a side's "strIdentityUrlUS" names it.
    std::string IdentityUrl() const { return "https://localhost:" + std::to_string(m_identityPort) + "/v2.0/tokens"; }
    // "host:80:port" entries of the storage hosts for the connect-to map.
    std::string ConnectTo() const;
    // The storage URL of the account on 127.0.0.1, for python3-swiftclient.
    std::string StorageUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1/" + kAccount; }
    // A token for tools, fetched from the identity service ("" on failure).
    std::string FetchToken() const;
    // The folder of the containers: <container>/<name>.__obj and .__meta.json.
    std::string Root() const { return m_dir.Join("root"); }
    // POST /__control on the storage port.
    bool Change(const std::string& json);

private:
    unsigned m_identityPort = 0;
};
