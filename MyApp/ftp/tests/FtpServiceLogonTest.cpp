// The service's log lines of an FTP logon.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FtpTestSupport.h"
#include "foundation/MsgLog.h"
#include "foundation/ServiceBuild.h"
#include "platform/codepage.h"
#include "support/TempDir.h"

using namespace ftptest;

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Logs on as the service would, with the application log in a folder of its own.
std::string LogOfLogon(const std::string& passReply, bool service, bool* loggedOn)
{
    TempDir dir;
    const std::string log = dir.Join("service.log");
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    // The switch is process-wide: it is set before the logon and put back after the disconnect, so
    // that later tests don't run as the service.
    SetServiceBuild(service);
    {
        // The reply to PASS is the one thing that differs between calls. Server and client end
        // with this block, before the log is read.
        ScriptedServer server("[" + Connection(Rule("PASS", passReply)) + "]");
        Client client;
        CVykPropertyBag bag;
        Settings(bag, server.Port());
        *loggedOn = client.ftp.LoadSettings(&bag) != 0;
        client.ftp.Disconnect();
    }
    SetServiceBuild(false);
    AppLogFlush();
    // The log lets go of the file before dir, which holds it, is destroyed.
    AppLogSetPath(nullptr);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FtpServiceLogon, TheServiceLogsTheOutcomeOnce)
{
    bool ok = false;
    std::string log = LogOfLogon("230 Logged on.\r\n", true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(1, Count(log, "FTP login [127.0.0.1]-Succeeded.")) << log;
    EXPECT_EQ(0, Count(log, "-Error:")) << log;

    // A 503 in answer to PASS counts as a logon that worked, and is logged like a 230.
    log = LogOfLogon("503 You are already logged in.\r\n", true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(1, Count(log, "FTP login [127.0.0.1]-Succeeded.")) << log;

    log = LogOfLogon("530 Login incorrect.\r\n", true, &ok);
    EXPECT_FALSE(ok);
    // Of the two dots at the end, the first belongs to the server's reply and the second to the
    // log line.
    EXPECT_EQ(1, Count(log, "FTP login [127.0.0.1]-Error:530 Login incorrect..")) << log;
    EXPECT_EQ(0, Count(log, "Succeeded")) << log;

    // The desktop program says it to the user instead.
    log = LogOfLogon("230 Logged on.\r\n", false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, Count(log, "FTP login [")) << log;
}

}   // namespace
