// The service program's guards of the secrets it holds: no core file after
// a crash, and a runtime folder someone else made, or left open, refused
// out loud.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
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

    // A sanitizer build would catch the signal and exit instead of dying by
    // it: the child is told not to (this process read its options at start).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string keptAsan = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (asan ? keptAsan + ":handle_segv=0" : std::string("handle_segv=0")).c_str(), 1);
    const pid_t child = ::fork();
    if (child != 0) {
        if (asan)
            ::setenv("ASAN_OPTIONS", keptAsan.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        const struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::execl(TVX_SERVICE_PROGRAM, TVX_SERVICE_PROGRAM, "NoSvc", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ended whatever happens below.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};
    // Started once its core limit is down (it was raised for it above).
    const std::string limits = "/proc/" + std::to_string(child) + "/limits";
    bool guarded = false;
    for (int i = 0; i < 200 && !guarded; ++i) {
        std::string text;
        RunTool("awk '/Max core file size/ {print $5, $6}' " + limits + " 2>/dev/null", &text);
        guarded = text == "0 0\n";
        if (!guarded) usleep(50000);
    }
    ASSERT_TRUE(guarded);
    usleep(200000);
    ::kill(child, SIGSEGV);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    reaper.pid = -1;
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
        if (c.owner) {
            ASSERT_EQ(0, ::chown(folder.c_str(), c.owner, c.owner));
        }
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

}   // namespace
