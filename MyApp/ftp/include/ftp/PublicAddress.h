// The page that tells the caller its public address, for active-mode FTP
// behind address translation: one GET, directly or through an HTTP proxy
// given by IPv4 address and port; the body is the address. The request is
// bounded in time and size, so a page that never answers cannot hold the
// transfer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace nsFTP {

class CHttpBlockingSocket {
public:
    uint32_t proxyAddress = 0;   // IPv4, first octet in the high byte; 0 none
    UINT proxyPort = 80;
    DWORD totalTimeoutMs = 20000;   // the whole request
    size_t maxResponse = 65536;     // body bytes kept at most

    // Nonzero when a response was read. Body() is then the body when the
    // status passed (below 400 and not 305), else null.
    int Query(const char* url);
    const char* Body() const { return m_hasBody ? m_body.c_str() : nullptr; }
    int Status() const { return m_status; }
    // The request line and headers as sent (for the log and the tests).
    const std::string& RequestHead() const { return m_head; }

private:
    std::string m_body;
    std::string m_head;
    bool m_hasBody = false;
    int m_status = 0;
};

}   // namespace nsFTP
