// What a run of the service program leaves behind, whatever the user's
// umask: its own files owner-only, no core file after a crash, and a
// runtime folder someone else made refused out loud.
#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/resource.h>
#include <chrono>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/SafeText.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "ServiceFixture.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// A run folder of the test's own, as the private runtime folder.
struct PrivateRuntime {
    explicit PrivateRuntime(const ServiceEnv& env) : path(env.dir.Join("runtime"))
    {
        ::mkdir(path.c_str(), 0700);
        setenv("TARVENIX_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntime() { unsetenv("TARVENIX_RUNTIME_DIR"); }
    std::string path;
};

// Every file and folder the run wrote outside the user's trees, with
// modes that are not owner-only: "<mode> <path>" lines.
std::string LooseModes(const ServiceEnv& env)
{
    std::string out;
    RunTool("find " + Q(env.dir.Path()) + " -mindepth 1 \\( -path " + Q(env.dir.Join("one")) + " -o -path " +
                Q(env.dir.Join("two")) + " \\) -prune -o \\( -type f ! -perm 0600 -printf '%m %p\\n' \\) -o \\( "
                "-type d ! -perm 0700 ! -path " + Q(env.dir.Join("config")) + " -printf '%m %p\\n' \\)",
            &out);
    return out;
}

TEST(ServiceSafety, TheRunsOwnFilesAreOwnerOnlyWhateverTheUmask)
{
    for (const char* mask : {"000", "077"}) {
        SCOPED_TRACE(mask);
        ServiceEnv env;
        PrivateRuntime runtime(env);
        const std::string project = env.MakeProject(env.dir.Join("p.qmvr"));
        ::chmod(env.dir.Join("one/a.txt").c_str(), 0640);
        std::string out;
        EXPECT_EQ(1, RunTool("umask " + std::string(mask) + " && " + TVX_SERVICE_PROGRAM + " NoSvc " + Q("-file:" + project) +
                                 " -sync:S1 2>&1",
                             &out))
            << out;
        ASSERT_EQ(0, RunTool("diff -r " + Q(env.dir.Join("one")) + " " + Q(env.dir.Join("two"))));
        // The run wrote its log, results and task state.
        for (const char* written : {"data/service.log", "p.xresult", "p.knl"})
            EXPECT_TRUE(Exists(env.dir.Join(written))) << written;
        // The dir itself is the test's (0755); the config folder holds
        // the machine settings hive the fixture's environment names.
        EXPECT_EQ("", LooseModes(env));
        // A user's file keeps its own mode.
        struct stat st {};
        ASSERT_EQ(0, ::stat(env.dir.Join("two/a.txt").c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
    }
}

TEST(ServiceSafety, ACrashLeavesNoCoreFile)
{
    std::string pattern;
    RunTool("cat /proc/sys/kernel/core_pattern", &pattern);
    if (pattern.rfind("core", 0) != 0) GTEST_SKIP() << "cores do not go to the working folder here: " << pattern;
    ServiceEnv env;
    PrivateRuntime runtime(env);
    const std::string cwd = env.dir.Join("cwd");
    ::mkdir(cwd.c_str(), 0700);
    // The shell itself leaves a core with the same limit: cores can be made.
    RunTool("cd " + Q(cwd) + " && sh -c 'ulimit -c unlimited; kill -SEGV $$' 2>/dev/null");
    std::string cores;
    RunTool("ls " + Q(cwd), &cores);
    if (cores.find("core") == std::string::npos) GTEST_SKIP() << "this machine writes no core files";
    RunTool("rm -f " + Q(cwd) + "/core*");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::execl(TVX_SERVICE_PROGRAM, TVX_SERVICE_PROGRAM, "NoSvc", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(env.WaitForLog("Start as no service.")) << env.Log();
    ::kill(child, SIGSEGV);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(WCOREDUMP(status));
    cores.clear();
    RunTool("ls -A " + Q(cwd), &cores);
    EXPECT_EQ("", cores);
}

TEST(ServiceSafety, ARuntimeFolderOfAnotherOrOpenToOthersIsRefusedOutLoud)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;   // 0: the test's own user
        const char* said;
    } cases[] = {
        {"open to others", 0777, 0, "is open to others (mode 0777"},
        {"another user's", 0700, 65534, "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && ::geteuid() != 0) {
            std::printf("skipped (%s): only root can give a folder to another user\n", c.name);
            continue;
        }
        ServiceEnv env;
        const std::string folder = env.dir.Join("runtime");
        ::mkdir(folder.c_str(), 0700);
        ::chmod(folder.c_str(), c.mode);
        if (c.owner) ASSERT_EQ(0, ::chown(folder.c_str(), c.owner, c.owner));
        setenv("TARVENIX_RUNTIME_DIR", folder.c_str(), 1);
        std::string out;
        RunTool(std::string(TVX_SERVICE_PROGRAM) + " NoSvc -file:" + env.dir.Join("none.qmvr") + " -sync:S1 2>&1 >/dev/null",
                &out);
        unsetenv("TARVENIX_RUNTIME_DIR");
        EXPECT_NE(std::string::npos, out.find("The runtime folder " + folder)) << out;
        EXPECT_NE(std::string::npos, out.find(c.said)) << out;
        EXPECT_NE(std::string::npos, env.Log().find(c.said)) << env.Log();
        // Nothing was made in it.
        std::string inside;
        RunTool("ls -A " + Q(folder), &inside);
        EXPECT_EQ("", inside);
        if (c.owner) ::chown(folder.c_str(), ::geteuid(), ::getegid());
    }
}

// The task's SFTP side as the service reads it from the project.
std::string StoredHostKey(const std::string& project, int port = 0)
{
    CTaskMngr tasks;
    const std::u16string path = WideFromUtf8(project);
    if (tasks.LoadTaskFile(path.c_str(), 1) != 0) return "(not loaded)";
    tagSYNC_ITEM* task = tasks.FindTaskById(1);
    if (!task) return "(no task)";
    CVykPropertyBag& bag = task->General.Side2.Property;
    const WCHAR* key = bag.GetString(nsFTP::kHostKeyFingerprintKey);
    if (port) {
        bag.SetInt("iPort", port);
        tasks.SetTasksModified(1, 1);
        if (!tasks.SaveTaskFile(path.c_str(), 1)) return "(not saved)";
    }
    return key ? Utf8FromWide(key) : std::string();
}

// Two runs of the program: the first takes the server's key (the task
// allows that at first use) and keeps it in the project; the second meets
// another server on the task's address and stops before logging on.
TEST(ServiceSafety, AnSftpHostKeyTakenAtFirstUseHoldsForTheNextRun)
{
    SshdServer server(SshdServer::Options{});
    ASSERT_EQ("", server.Error());
    SshdServer impostor(SshdServer::Options{});
    ASSERT_EQ("", impostor.Error());
    ServiceEnv env;
    PrivateRuntime runtime(env);
    const std::string project = env.MakeProject(env.dir.Join("p.qmvr"));
    const std::string target = server.DataFolder() + "/first";
    {
        CTaskMngr tasks;
        const std::u16string path = WideFromUtf8(project);
        ASSERT_EQ(0, tasks.LoadTaskFile(path.c_str(), 1));
        tagSYNC_ITEM* task = tasks.FindTaskById(1);
        ASSERT_NE(nullptr, task);
        tagSYNC_SIDE& side = task->General.Side2;
        side.dwFileSys = SIDE_SFTP;
        SafeCopyW(side.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
        side.Property.SetString("szServer", u"127.0.0.1");
        side.Property.SetInt("iPort", static_cast<int>(server.Port()));
        side.Property.SetString("szUser", WideFromUtf8(server.User()).c_str());
        side.Property.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
        side.Property.SetString("strRootDir", WideFromUtf8(target).c_str());
        side.Property.SetInt(nsFTP::kAcceptFirstHostKey, 1);
        tasks.SetTasksModified(1, 1);
        ASSERT_TRUE(tasks.SaveTaskFile(path.c_str(), 1));
    }
    ASSERT_EQ("", StoredHostKey(project));
    std::string out;
    EXPECT_EQ(1, RunService("NoSvc " + Q("-file:" + project) + " -sync:S1", &out)) << out;
    EXPECT_EQ(0, RunTool("diff -r " + Q(env.dir.Join("one")) + " " + Q(target))) << env.Log();
    EXPECT_EQ(server.HostFingerprint(), StoredHostKey(project, static_cast<int>(impostor.Port())));

    EXPECT_EQ(1, RunService("NoSvc " + Q("-file:" + project) + " -sync:S1", &out)) << out;
    EXPECT_FALSE(Exists(impostor.DataFolder() + "/first"));
    EXPECT_NE(std::string::npos, env.Log().find("Failed to connect to SFTP Server.")) << env.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::string::npos, impostor.Log().find("userauth-request")) << impostor.Log();
    EXPECT_EQ(std::string::npos, impostor.Log().find("password")) << impostor.Log();
    // The stored key stays the first server's.
    EXPECT_EQ(server.HostFingerprint(), StoredHostKey(project));
    RunTool("rm -rf " + Q(target));
}

}   // namespace
