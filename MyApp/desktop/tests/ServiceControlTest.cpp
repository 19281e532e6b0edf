#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "desktop/InstallSwitches.h"
#include "desktop/UiServices.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"

namespace {

std::vector<std::vector<std::u16string>> g_helperCalls;

// In place of pkexec: the helper itself, with this process's rights and
// its test folders.
BOOL RunHelperDirectly(const std::vector<std::u16string>& args, DWORD* result)
{
    g_helperCalls.push_back(args);
    const std::u16string helper = WideFromUtf8(TVX_ELEVATION_HELPER);
    std::vector<const WCHAR*> argv = {helper.c_str()};
    for (const std::u16string& a : args) argv.push_back(a.c_str());
    std::string out;
    DWORD code = 0;
    if (!RunProcessForOutput(argv.data(), static_cast<int>(argv.size()), &out, &code)) return FALSE;
    *result = static_cast<DWORD>(std::strtoul(out.c_str(), nullptr, 10));
    return TRUE;
}

class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.Path().c_str(), 0755);
        ::mkdir(data.c_str(), 0700);
        setenv("TARVENIX_MACHINE_DATA_DIR", data.c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("config").c_str(), 1);
        setenv("TARVENIX_USER_DATA_DIR", dir.Join("user-data").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        setenv("TARVENIX_SERVICE_RUN_DIR", dir.Join("run").c_str(), 1);
        g_helperCalls.clear();
        SetElevationRunner(&RunHelperDirectly);
    }
    void TearDown() override
    {
        SetElevationRunner(nullptr);
        SetProgramStarter(nullptr);
        // Whatever a failed step left running goes.
        std::string out;
        const std::u16string svc = WideFromUtf8(TVX_SERVICE_PROGRAM);
        const WCHAR* argv[] = {svc.c_str(), u"UnInstall", u"T:30000"};
        RunProcessForOutput(argv, 3, &out, nullptr);
        for (const char* v : {"TARVENIX_MACHINE_DATA_DIR", "TARVENIX_MACHINE_CONFIG_DIR", "TARVENIX_USER_DATA_DIR",
                              "TARVENIX_USER_CONFIG_DIR", "TARVENIX_SERVICE_RUN_DIR"})
            unsetenv(v);
    }
    // SERVICE_RUNNING ..., or 0 when the service is not installed.
    static DWORD State()
    {
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        const SC_HANDLE service = OpenServiceW(manager, u"TarvenixSvc", SERVICE_QUERY_STATUS);
        SERVICE_STATUS s{};
        const DWORD state = service && QueryServiceStatus(service, &s) ? s.dwCurrentState : 0;
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return state;
    }
    std::string Log() const
    {
        return Exists(data + "/service.log") ? ReadNative(data + "/service.log") : std::string();
    }

    TempDir dir;
    std::string data = dir.Join("data");
};

} // namespace

// No service program lies beside the test program, so what needs it fails
// here and the helper (beside the service program) does it.
TEST_F(ServiceControlTest, FailuresGoThroughTheHelperButANotRunningServiceDoesNot)
{
    struct Step {
        int kind;
        DWORD value;
        DWORD result;
        const char16_t* helperCommand;   // null: the helper is not asked
        DWORD stateAfter;
    };
    static constexpr Step kSteps[] = {
        {3, 0, 0, u"7", SERVICE_STOPPED},                      // install
        {5, 130, ERROR_SERVICE_NOT_ACTIVE, nullptr, SERVICE_STOPPED},
        {1, 0, 0, u"5", SERVICE_RUNNING},                      // start
        {5, 130, 0, nullptr, SERVICE_RUNNING},                 // this process may control it
        {2, 0, 0, u"6", SERVICE_STOPPED},                      // stop
        {4, 0, 0, u"8", 0},                                    // remove
        {5, 130, ERROR_SERVICE_DOES_NOT_EXIST, u"9", 0},       // the helper cannot either
        {6, 0, 0, nullptr, 0},                                 // no such kind: nothing
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(testing::Message() << "kind " << s.kind);
        g_helperCalls.clear();
        EXPECT_EQ(s.result, ServiceControlElevated(nullptr, s.kind, s.value));
        if (s.helperCommand) {
            ASSERT_EQ(1u, g_helperCalls.size());
            EXPECT_EQ((std::vector<std::u16string>{u"IoControl", s.helperCommand, WcsFormat(u"%u", s.value)}),
                      g_helperCalls[0]);
        } else {
            EXPECT_TRUE(g_helperCalls.empty());
        }
        EXPECT_EQ(s.stateAfter, State());
    }
    EXPECT_NE(std::string::npos, Log().find("Reload Config.")) << Log();
}

// A Start that fails (nothing installed) is reported as failed, not as 0.
TEST_F(ServiceControlTest, TheHelperReportsAFailedStart)
{
    DWORD result = 0;
    ASSERT_TRUE(RunHelperDirectly({u"IoControl", u"5"}, &result));
    EXPECT_NE(0u, result) << Log();
    EXPECT_NE(std::string::npos, Log().find("StartSvc failed")) << Log();
}

TEST(ElevationHelper, AnswersMalformedAndUnknownCommands)
{
    struct Case {
        std::vector<std::u16string> args;
        std::string answer;
    };
    const Case kCases[] = {
        {{u"IoControl", u"12", u"0"}, "2147500033\n"},   // E_NOTIMPL
        {{u"IoControl", u"4"}, "2147500033\n"},
        {{u"IoControl", u"9", u"13x"}, "87\n"},
        {{u"IoControl", u"99999999999"}, "87\n"},
        {{u"Control", u"9", u"130"}, "87\n"},
        {{}, "87\n"},
    };
    const std::u16string helper = WideFromUtf8(TVX_ELEVATION_HELPER);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        std::vector<const WCHAR*> argv = {helper.c_str()};
        for (const std::u16string& a : c.args) argv.push_back(a.c_str());
        std::string out;
        DWORD code = 0;
        ASSERT_TRUE(RunProcessForOutput(argv.data(), static_cast<int>(argv.size()), &out, &code));
        EXPECT_EQ(c.answer, out);
        EXPECT_EQ(1u, code);
    }
}

namespace {
std::vector<std::u16string> g_started;
int g_startedArguments = -1, g_startedElevate = -1;
HANDLE RecordStart(const WCHAR* path, const std::vector<std::u16string>& arguments, int elevate)
{
    g_started.push_back(path);
    g_startedArguments = static_cast<int>(arguments.size());
    g_startedElevate = elevate;
    return nullptr;
}
} // namespace

TEST_F(ServiceControlTest, InstallSwitchInstallsThroughTheHelperAndStartsTheProgramAgain)
{
    AppLogOpen();
    SetProgramStarter(&RecordStart);
    RunInstallSwitch();
    ASSERT_EQ(1u, g_helperCalls.size());
    EXPECT_EQ(u"7", g_helperCalls[0][1]);
    EXPECT_EQ(SERVICE_STOPPED, State());
    WCHAR self[4096];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, 4096));
    ASSERT_EQ(1u, g_started.size());
    EXPECT_EQ(std::u16string(self), g_started[0]);
    EXPECT_EQ(0, g_startedArguments);
    EXPECT_EQ(0, g_startedElevate);
    AppLogFlush();
    // This process's own attempt is logged: the service program is missing.
    EXPECT_NE(std::string::npos, Log().find("Install Service, 2")) << Log();
}
