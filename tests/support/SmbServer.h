// A Samba server for one test: smbd on 127.0.0.1 with a free port, its own
// configuration, pass database and state in a temporary folder, one share
// "data" and one user (the account running the tests) with the password
// given. The password reaches smbpasswd on its standard input only.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/TempDir.h"

class SmbServer {
public:
    explicit SmbServer(const std::string& password);
    ~SmbServer();
    SmbServer(const SmbServer&) = delete;
    SmbServer& operator=(const SmbServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& Error() const { return m_error; }
    unsigned Port() const { return m_port; }
    const std::string& User() const { return m_user; }
    // The local folder behind the share.
    std::string ShareFolder() const { return m_dir.Join("share"); }
    // "\\127.0.0.1:port\data"
    std::u16string SharePath() const;
    // What smbd has logged so far.
    std::string Log() const;

private:
    bool Start(const std::string& password);

    TempDir m_dir;
    std::string m_user;
    std::string m_error;
    unsigned m_port = 0;
    pid_t m_pid = -1;
};
