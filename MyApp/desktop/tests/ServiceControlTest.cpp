#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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
#include "support/LocalUser.h"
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

// Another user's control code, in a child running as that user: the
// result and the helper's commands asked.
std::pair<DWORD, std::vector<std::u16string>> ControlAsUser(const LocalUser& user, int kind, DWORD value)
{
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(2);
        g_helperCalls.clear();
        const DWORD r = ServiceControlElevated(nullptr, kind, value);
        std::string out = std::to_string(r);
        for (const std::u16string& a : g_helperCalls.empty() ? std::vector<std::u16string>{} : g_helperCalls[0])
            out += " " + Utf8FromWide(a);
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::pair<DWORD, std::vector<std::u16string>> answer{static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)), {}};
    size_t at = text.find(' ');
    while (at != std::string::npos) {
        const size_t next = text.find(' ', at + 1);
        answer.second.push_back(WideFromUtf8(text.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
        at = next;
    }
    return answer;
}

// Only a lack of rights goes to the helper (and so to the user's consent):
// a service program that is missing, a service that does not run or does
// not exist fail the same way there.
TEST_F(ServiceControlTest, OnlyALackOfRightsGoesThroughTheHelper)
{
    DWORD result = 0;
    // No service program lies beside the test program: not a question of rights.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ServiceControlElevated(nullptr, 3, 0));
    EXPECT_TRUE(g_helperCalls.empty());
    EXPECT_EQ(0u, State());
    // The helper (beside the service program) installs and starts it.
    ASSERT_TRUE(RunHelperDirectly({u"IoControl", u"7", u"0"}, &result));
    ASSERT_EQ(0u, result) << Log();
    ASSERT_TRUE(RunHelperDirectly({u"IoControl", u"5", u"0"}, &result));
    ASSERT_EQ(0u, result) << Log();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State());
    g_helperCalls.clear();
    // This process may control it.
    EXPECT_EQ(0u, ServiceControlElevated(nullptr, 5, 130));
    EXPECT_TRUE(g_helperCalls.empty());
    // Another user may not: the helper is asked (and, with that user's
    // rights in this test, is refused too).
    {
        LocalUser other("svcctl", false);
        ASSERT_TRUE(other.made);
        const auto [r, helper] = ControlAsUser(other, 5, 130);
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), r);
        EXPECT_EQ((std::vector<std::u16string>{u"IoControl", u"9", u"130"}), helper);
    }
    struct Step {
        const char* what;
        const char16_t* helperCommand;   // run through the helper first
        DWORD result;                    // then the code 130 from here
    };
    static constexpr Step kSteps[] = {
        {"stopped", u"6", ERROR_SERVICE_NOT_ACTIVE},
        {"removed", u"8", ERROR_SERVICE_DOES_NOT_EXIST},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(RunHelperDirectly({u"IoControl", s.helperCommand, u"0"}, &result));
        EXPECT_EQ(0u, result) << Log();
        g_helperCalls.clear();
        EXPECT_EQ(s.result, ServiceControlElevated(nullptr, 5, 130));
        EXPECT_TRUE(g_helperCalls.empty());
    }
    EXPECT_EQ(0u, State());
    EXPECT_EQ(0u, ServiceControlElevated(nullptr, 6, 0));   // no such kind: nothing
    EXPECT_TRUE(g_helperCalls.empty());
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

// The install's own failure here is a missing service program, not a lack
// of rights: the helper is not asked (the user's install through the
// helper runs in the elevation tests, as a user).
TEST_F(ServiceControlTest, InstallSwitchTriesItselfAndStartsTheProgramAgain)
{
    AppLogOpen();
    SetProgramStarter(&RecordStart);
    RunInstallSwitch();
    EXPECT_TRUE(g_helperCalls.empty());
    EXPECT_EQ(0u, State());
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
