// The service program as users run it: task lists from the command line,
// and the daemon with its controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/services.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "ServiceFixture.h"

namespace {

TEST(ServiceProgram, NoSvcRunsTheNamedTaskAndWritesTheResults)
{
    ServiceEnv env;
    const std::string project = env.MakeProject(env.dir.Join("my tasks.qmvr"));
    const int code = RunService("NoSvc '-file:" + project + "' -sync:S1");
    EXPECT_EQ(0, code);   // the task ran without a failed item
    EXPECT_EQ(0, RunTool("diff -r '" + env.dir.Join("one") + "' '" + env.dir.Join("two") + "'"));
    EXPECT_FALSE(Exists(env.dir.Join("two/stale.txt")));
    const std::string results = ReadNative(env.dir.Join("my tasks.xresult"));
    EXPECT_NE(results.find("<iNumOK>4</iNumOK>"), std::string::npos) << results;
    EXPECT_NE(results.find("<iNumFail>0</iNumFail>"), std::string::npos) << results;
    const std::string log = env.Log();
    EXPECT_NE(log.find("CMD (S1):Start."), std::string::npos) << log;
    EXPECT_NE(log.find("Start task by scheduler: Sample mirror"), std::string::npos) << log;
    EXPECT_NE(log.find("CMD (S1):End."), std::string::npos) << log;
}

// The network back-ends' libraries are opened on first use: a mirror
// between local folders loads none of them (the loader's own list of what
// it loaded tells), and a missing one is named when it is needed.
TEST(ServiceProgram, ALocalRunLoadsNoNetworkLibrary)
{
    ServiceEnv env;
    const std::string project = env.MakeProject(env.dir.Join("p.qmvr"));
    std::string out;
    EXPECT_EQ(0, RunService("NoSvc '-file:" + project + "' -sync:S1", &out)) << out;
    EXPECT_EQ(0, RunTool("diff -r '" + env.dir.Join("one") + "' '" + env.dir.Join("two") + "'"));
    std::string loaded;
    RunTool("LD_DEBUG=files " + std::string(TVX_SERVICE_PROGRAM) + " NoSvc '-file:" + project + "' -sync:S1 2>&1",
            &loaded);
    ASSERT_NE(loaded.find("libstdc++"), std::string::npos) << "the loader's list is there";
    for (const char* library : {"libcurl", "libssh", "libproxy", "libsmbclient", "libgnutls", "libkrb5"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
}

TEST(ServiceProgram, NoSvcWithAMissingFileFailsWithTheLoadLine)
{
    ServiceEnv env;
    const std::string missing = env.dir.Join("missing.qmvr");
    std::string output;
    EXPECT_EQ(2, RunService("NoSvc -file:" + missing + " -sync:S1", &output));   // nothing ran
    EXPECT_NE(output.find("Load setting file [" + missing + "] failed."), std::string::npos) << output;
    EXPECT_NE(env.Log().find("CMD (S1):Load setting file [" + missing + "] failed."), std::string::npos)
        << env.Log();
}

TEST(ServiceProgram, UnknownTaskAndBadListsRunNothing)
{
    ServiceEnv env;
    const std::string project = env.MakeProject(env.dir.Join("p.qmvr"));
    struct Case {
        const char* list;
        const char* said;   // on the standard output, or in the log
    } cases[] = {
        {"S7", "Failed to start task 7 (Can not find the task)."},
        {"Q(1)", "Unknown command."},
        {"S(1", "Unbalanced brackets, or need comma."},
        {"S(1,fd2=x", "Unexpected end of parameter."},
        // 2^32 + 1 must not wrap round onto task 1.
        {"S(4294967297)", "Task id out of range."},
        {"S99999999999999999999999", "Task id out of range."},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(2, RunService("NoSvc -file:" + project + " '-sync:" + c.list + "'", &output)) << c.list;
        EXPECT_TRUE(output.find(c.said) != std::string::npos || env.Log().find(c.said) != std::string::npos)
            << c.list << "\n" << output;
    }
    EXPECT_TRUE(Exists(env.dir.Join("two/stale.txt")));   // nothing ran
    // A list that ran its first task but not its second has failed.
    EXPECT_EQ(1, RunService("NoSvc -file:" + project + " -sync:S1,S7"));
    EXPECT_FALSE(Exists(env.dir.Join("two/stale.txt")));
}

TEST(ServiceProgram, ParametersRunATemporaryCopyIntoAnotherFolder)
{
    ServiceEnv env;
    const std::string project = env.MakeProject(env.dir.Join("p.qmvr"));
    const std::string other = env.dir.Join("other side");
    ::mkdir(other.c_str(), 0755);
    EXPECT_EQ(0, RunService("NoSvc -file:" + project + " '-sync:S(1,fd2=\"" + other + "\")'"));
    EXPECT_EQ(0, RunTool("diff -r '" + env.dir.Join("one") + "' '" + other + "'"));
    EXPECT_TRUE(Exists(env.dir.Join("two/stale.txt")));   // the task's own target is left alone
    // The copy never reaches the task file: the task still names two/.
    EXPECT_EQ(0, RunService("NoSvc -file:" + project + " -sync:S1"));
    EXPECT_FALSE(Exists(env.dir.Join("two/stale.txt")));
}

// A start that fails says so in its exit code too (callers such as the
// elevation helper go by it).
TEST(ServiceDaemon, AFailedStartExitsWithAnError)
{
    ServiceEnv env;   // nothing installed
    std::string out;
    EXPECT_NE(0, RunService("Start", &out)) << out;
    EXPECT_NE(out.find("Start service failed"), std::string::npos) << out;
}

TEST(ServiceDaemon, StartsReloadsOnItsControlsAndStops)
{
    Daemon d;
    const std::string project = d.MakeProject(d.data + "/service.qmvr");
    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    EXPECT_NE(out.find("Start service successfully."), std::string::npos) << out;
    EXPECT_EQ(SERVICE_RUNNING, d.State());
    EXPECT_TRUE(Exists(d.run + "/TarvenixSvc.pid"));
    ASSERT_TRUE(d.WaitForLog("Load setting file [" + project + "] is successfully.")) << d.Log();

    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(d.service, 130, &status));
    EXPECT_TRUE(d.WaitForLog("Reload Config.")) << d.Log();
    EXPECT_TRUE(d.WaitForLog("Reload Setting File.")) << d.Log();
    EXPECT_TRUE(ControlService(d.service, 132, &status));
    EXPECT_TRUE(d.WaitForLog("Reload Project File.")) << d.Log();
    const size_t firstLoad = d.Log().find("is successfully.");
    EXPECT_TRUE(d.WaitForLog("Reload Project File.")) << d.Log();
    EXPECT_TRUE(ControlService(d.service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(SERVICE_RUNNING, status.dwCurrentState);
    EXPECT_TRUE(ControlService(d.service, 200, &status));
    EXPECT_TRUE(d.WaitForLog("Bad service request.")) << d.Log();
    EXPECT_NE(d.Log().find("is successfully.", firstLoad + 1), std::string::npos) << d.Log();

    // A second daemon of the same service refuses to run.
    EXPECT_FALSE(StartServiceW(d.service, 0, nullptr));
    EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, GetLastError());

    ASSERT_EQ(0, RunService("Stop", &out)) << out;
    EXPECT_NE(out.find("Stop service successfully."), std::string::npos) << out;
    EXPECT_EQ(SERVICE_STOPPED, d.State());
    EXPECT_TRUE(d.WaitForLog("Service Stopped.")) << d.Log();
    EXPECT_FALSE(Exists(d.run + "/TarvenixSvc.pid"));
}

// The unit "Install" writes where systemd runs the machine is one that
// systemd itself accepts.
TEST(ServiceDaemon, TheUnitOfTheInstallPassesSystemdsOwnCheck)
{
    if (RunTool("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
    Daemon d;
    const DWORD size = GetServiceUnitText(u"TarvenixSvc", nullptr, 0);
    ASSERT_GT(size, 1u);
    std::string unit(size, '\0');
    ASSERT_EQ(size, GetServiceUnitText(u"TarvenixSvc", unit.data(), size));
    unit.resize(size - 1);
    EXPECT_NE(std::string::npos, unit.find("ExecStart=\"" + std::string(TVX_SERVICE_PROGRAM) + "\"")) << unit;
    EXPECT_NE(std::string::npos, unit.find("Restart=on-failure")) << unit;
    const std::string path = d.dir.Join("TarvenixSvc.service");
    WriteNative(path, unit);
    std::string out;
    EXPECT_EQ(0, RunTool("systemd-analyze verify --man=no '" + path + "' 2>&1", &out)) << out << "\n" << unit;
    EXPECT_EQ(0u, GetServiceUnitText(u"NoSuchService", nullptr, 0));
}

TEST(ServiceDaemon, RunsStartupTasksAndSavesTheirResultsWithoutWaitingForTheStop)
{
    Daemon d;
    const std::string project = d.MakeProject(d.data + "/service.qmvr");
    // Task 1 runs at the service's start.
    EXPECT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + d.dir.Join("one") + "' '" +
                         d.dir.Join("two") + "' startup"));
    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    ASSERT_TRUE(d.WaitForLog("End Task -[1] Sample mirror")) << d.Log();
    EXPECT_EQ(0, RunTool("diff -r '" + d.dir.Join("one") + "' '" + d.dir.Join("two") + "'"));
    // The result is written while the service runs on, so a service killed
    // now would still show this run.
    std::string results;
    for (int i = 0; i < 400 && results.find("<iNumOK>4</iNumOK>") == std::string::npos; ++i) {
        if (Exists(d.data + "/service.xresult")) results = ReadNative(d.data + "/service.xresult");
        Sleep(50);
    }
    EXPECT_NE(results.find("<iNumOK>4</iNumOK>"), std::string::npos) << results;
    ASSERT_EQ(0, RunService("Stop", &out)) << out;
    results = ReadNative(d.data + "/service.xresult");
    EXPECT_NE(results.find("<iNumOK>4</iNumOK>"), std::string::npos) << results;
}

TEST(ServiceDaemon, ClientsOutsideTheServiceGroupAreRefused)
{
    Daemon d;
    ASSERT_EQ(0, RunService("Start"));
    // Let anyone reach the socket, so that only the peer check stands.
    ::chmod(d.run.c_str(), 0755);
    ::chmod((d.run + "/TarvenixSvc.ctl").c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // The control as the service manager sends it: the code, then the
        // reply (result, status).
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = d.run + "/TarvenixSvc.ctl";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        const DWORD code = SERVICE_CONTROL_STOP;
        DWORD reply[8] = {};
        // The service may answer and close before it reads the code.
        ::send(fd, &code, sizeof code, MSG_NOSIGNAL);
        if (::recv(fd, reply, sizeof reply, MSG_WAITALL) != sizeof reply) ::_exit(6);
        ::_exit(reply[0] == ERROR_ACCESS_DENIED ? 0 : 7);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(SERVICE_RUNNING, d.State());
    EXPECT_EQ(0, RunService("Stop"));
}

}   // namespace
