// The elevation helper started by a test (directly, or under another
// program such as setpriv) with frames on its standard streams, and the
// scratch folders it works in.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ElevationRecords.h"

class HelperSession {
public:
    // argv as given; without one the helper itself, "Session".
    explicit HelperSession(std::vector<std::string> argv = {})
    {
        // A helper that ended must fail a write, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        if (argv.empty()) argv = {TVX_ELEVATION_HELPER, "Session"};
        std::vector<std::u16string> wide;
        for (const std::string& a : argv) wide.push_back(WideFromUtf8(a));
        std::vector<const WCHAR*> p;
        for (const std::u16string& a : wide) p.push_back(a.c_str());
        m_process = CreateProcessWithPipes(p.data(), static_cast<int>(p.size()), &m_in, &m_out, &m_pid);
        EXPECT_NE(nullptr, m_process);
    }
    ~HelperSession() { End(); }

    // The answer, or -1 when the helper ended first.
    int64_t Send(DWORD command, const ElevationValue& value)
    {
        return SendBytes(BuildElevationFrame(command, value));
    }
    int64_t SendBytes(const std::vector<BYTE>& frame)
    {
        if (::write(m_in, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return -1;
        BYTE b[4];
        size_t got = 0;
        while (got < 4) {
            const ssize_t r = ::read(m_out, b + got, 4 - got);
            if (r <= 0) return -1;
            got += static_cast<size_t>(r);
        }
        return static_cast<int64_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    // Closes its input; its exit status.
    DWORD End()
    {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
        DWORD code = STILL_ACTIVE;
        if (m_process) {
            WaitForSingleObject(m_process, 60000);
            GetExitCodeProcess(m_process, &code);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        if (m_out >= 0) ::close(m_out);
        m_out = -1;
        return code;
    }
    DWORD Pid() const { return m_pid; }

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    int m_in = -1, m_out = -1;
};

// The machine and user stores, the service's folders and the user's
// configuration inside one scratch folder (open to a test user).
class ElevationFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.Path().c_str(), 0755);
        for (const char* sub : {"config", "data", "run", "user-config", "user-data", "xdg", "runtime"})
            ::mkdir(dir.Join(sub).c_str(), 0755);
        ::chmod(dir.Join("data").c_str(), 0700);
        ::chmod(dir.Join("runtime").c_str(), 0700);
        setenv("TARVENIX_MACHINE_DATA_DIR", dir.Join("data").c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("config").c_str(), 1);
        setenv("TARVENIX_USER_DATA_DIR", dir.Join("user-data").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        setenv("TARVENIX_SERVICE_RUN_DIR", dir.Join("run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.Join("xdg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.Join("runtime").c_str(), 1);
    }
    void TearDown() override
    {
        std::string out;
        RunTool(std::string("'") + TVX_SERVICE_PROGRAM + "' UnInstall T:30000 >/dev/null 2>&1", &out);
        for (const char* v : {"TARVENIX_MACHINE_DATA_DIR", "TARVENIX_MACHINE_CONFIG_DIR", "TARVENIX_USER_DATA_DIR",
                              "TARVENIX_USER_CONFIG_DIR", "TARVENIX_SERVICE_RUN_DIR", "XDG_CONFIG_HOME",
                              "XDG_RUNTIME_DIR"})
            unsetenv(v);
    }
    // sha256 of the machine store's files (missing ones count as empty).
    std::string StoreDigest() const
    {
        std::string out;
        RunTool("cat '" + dir.Join("config") + "'/machine*.hive 2>/dev/null | sha256sum", &out);
        return out;
    }
    std::string ServiceLog() const
    {
        const std::string log = dir.Join("data") + "/service.log";
        return Exists(log) ? ReadNative(log) : std::string();
    }

    TempDir dir;
};
