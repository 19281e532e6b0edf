// moto's S3 server on 127.0.0.1 with a free port, when it is installed
// (Error() then says "moto_server is not installed"). It takes any
// access key and secret.
#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class MotoServer {
public:
    MotoServer();
    const std::string& Error() const { return m_error; }
    bool Missing() const { return m_error == kMissing; }
    unsigned Port() const { return m_port; }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Log() const;

    static constexpr const char* kMissing = "moto_server is not installed";

private:
    TempDir m_dir;
    std::string m_error;
    unsigned m_port = 0;
    std::unique_ptr<ChildProcess> m_child;
};
