#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "service/ServiceModule.h"
#include "support/TestText.h"

namespace {

// Records what the command line asked for instead of doing it.
struct RecordingModule : CServiceModule {
    std::vector<std::string> calls;
    std::string printed;
    int noSvcResult = 1;

    DWORD InstallServiceCmd() override { return Note("install", 0); }
    DWORD StartServiceCmd() override { return Note("start", 0); }
    DWORD StopServiceCmd(DWORD ms) override { return Note("stop " + std::to_string(ms), 0); }
    DWORD RemoveServiceCmd(DWORD ms) override { return Note("remove " + std::to_string(ms), 0); }
    void ShowUsage() override { Note("usage", 0); }
    void RunServiceLoop() override { Note("loop", 0); }
    void RunDispatcher() override { Note("dispatcher", 0); }
    int ForwardSyncToService(const std::u16string& request) override
    {
        Note("forward " + U8(request), 0);
        return 1;
    }
    int RunNoServiceSync(const std::u16string& list) override
    {
        Note("nosvc " + U8(list) + " file=" + U8(GetFilePath()), 0);
        return noSvcResult;
    }
    void Print(const char* text) override { printed += text; }
    DWORD Note(const std::string& what, DWORD result)
    {
        calls.push_back(what);
        return result;
    }
};

std::vector<std::string> RunLine(const std::string& line, std::string* printed = nullptr, DWORD* exitCode = nullptr)
{
    RecordingModule m;
    m.InitInstance(WideFromUtf8("/opt/tarvenix-2026/bin/TarvenixSvc " + line));
    if (printed) *printed = m.printed;
    if (exitCode) *exitCode = m.GetExitCode();
    return m.calls;
}

using Calls = std::vector<std::string>;

TEST(ServiceCommandLine, SwitchesRunInOrderWithTheirTimeouts)
{
    struct Case {
        const char* line;
        Calls calls;
    } cases[] = {
        {"-Install -Start", {"install", "start"}},
        {"Install Start", {"install"}},   // only the first argument may go without '-'
        {"/install /start /stop", {"install", "start", "stop 120000"}},
        {"-UnInstall T:5000", {"remove 5000"}},
        {"-uninstall", {"remove 120000"}},
        {"-UnInstall -Start", {"remove 120000"}},   // uninstall ends the line
        {"-Stop", {"stop 120000"}},
        {"-Stop T:3000 -Start", {"stop 3000", "start"}},
        {"-Stop -Start", {"stop 120000", "start"}},
        {"-Help", {"usage"}},
        {"-?", {"usage"}},
        {"-Help -Start", {"start"}},   // the rest of the line is not exactly "Help"
        {"", {"dispatcher"}},
        {"-Bogus", {"dispatcher"}},
        {"-NoSvc", {"loop"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.calls, RunLine(c.line)) << c.line;
}

TEST(ServiceCommandLine, InstallAndStartPrintBothResults)
{
    std::string printed;
    RunLine("Install -Start", &printed);
    EXPECT_NE(printed.find("Install service successfully.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Start service successfully.\n"), std::string::npos) << printed;
}

TEST(ServiceCommandLine, FailuresPrintTheSystemMessage)
{
    struct Failing : RecordingModule {
        DWORD StartServiceCmd() override { return 1060; }
    } m;
    m.InitInstance(u"TarvenixSvc -Start");
    EXPECT_EQ("Start service failed. (The specified service does not exist as an installed service.)\n", m.printed);
    EXPECT_EQ(1u, m.GetExitCode()) << "a failed start is no success to its caller";
}

TEST(ServiceCommandLine, AListTheServiceDidNotTakeIsReported)
{
    struct NotInstalled : RecordingModule {
        BOOL IsServiceInstalledCmd() override { return FALSE; }
        int ForwardSyncToService(const std::u16string& request) override
        {
            return CServiceModule::ForwardSyncToService(request);
        }
    } m;
    m.InitInstance(u"TarvenixSvc -sync:S1");
    EXPECT_EQ("Run tasks by service failed. (The specified service does not exist as an installed service.)\n",
              m.printed);
}

TEST(ServiceCommandLine, TaskListsAndFiles)
{
    struct Case {
        const char* line;
        Calls calls;
    } cases[] = {
        {"-sync:S(1),X(2)", {"forward sync:S(1),X(2)\r\n"}},
        {"-sync:S1 -NoSvc", {"forward sync:S1\r\n"}},
        {"NoSvc -file:/tmp/p.qmvr -sync:S(1)", {"nosvc S(1) file=/tmp/p.qmvr"}},
        {"-NoSvc -sync:S(1) -file:/tmp/p.qmvr", {"nosvc S(1) file="}},
        {"-NoSvc -file:/a.qm -sync:S1", {"nosvc S1 file="}},          // 5 characters: not used
        {"-NoSvc -file:/a.qmv -sync:S1", {"nosvc S1 file=/a.qmv"}},
        {"-NoSvc -file:/x/one.qmvr -file:/x/two.qmvr -sync:S1", {"nosvc S1 file=/x/two.qmvr"}},
        {"-NoSvc -file:\"/tmp/my tasks/p.qmvr\" -sync:M2", {"nosvc M2 file=/tmp/my tasks/p.qmvr"}},
        {"-NoSvc -file:/tmp/my-tasks/p.qmvr -sync:S3", {"nosvc S3 file=/tmp/my-tasks/p.qmvr"}},
        {"-NoSvc -sync:S(1,fd1=\"/a b/c-d\"),S2 -x", {"nosvc S(1,fd1=\"/a b/c-d\"),S2 file="}},
        {"-NoSvc -sync:S(1,fd1=(x/y)) rest", {"nosvc S(1,fd1=(x/y)) file="}},
        {"-NoSvc -sync:S(1,\"abc", {}},   // ends inside a quote and a parenthesis
    };
    for (const Case& c : cases) EXPECT_EQ(c.calls, RunLine(c.line)) << c.line;
}

TEST(ServiceCommandLine, ExitCodeIsTheTaskListResult)
{
    DWORD code = 99;
    RunLine("-NoSvc -file:/tmp/p.qmvr -sync:S1", nullptr, &code);
    EXPECT_EQ(1u, code);
    RecordingModule m;
    m.noSvcResult = 0;
    m.InitInstance(u"TarvenixSvc -NoSvc -sync:S1");
    EXPECT_EQ(0u, m.GetExitCode());
}

TEST(ServiceCommandLine, ArgumentsJoinSoSwitchesReadThemWhole)
{
    char prog[] = "TarvenixSvc", nosvc[] = "NoSvc", file[] = "-file:/tmp/my tasks/p.qmvr", list[] = "-sync:S1",
         quoted[] = "-sync:S(1,fd1=\"a b\")";
    char* argv[] = {prog, nosvc, file, list, quoted};
    EXPECT_EQ(u"TarvenixSvc NoSvc -file:\"/tmp/my tasks/p.qmvr\" -sync:S1 -sync:S(1,fd1=\"a b\")",
              JoinCommandLine(5, argv));
    EXPECT_EQ(Calls{"nosvc S1 file=/tmp/my tasks/p.qmvr"}, RunLine(U8(JoinCommandLine(4, argv)).substr(12)));
}

}   // namespace
