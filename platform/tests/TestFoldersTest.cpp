// Test folders go when their test program ends, however it ends: the
// program here runs itself in the role of a program that leaves them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

constexpr const char* kRole = "TVX_TEST_FOLDER_ROLE";
constexpr const char* kSelf = "TestFolders.WhatAProgramLeftGoesWhenItEnds";

std::string TestFoldersSelfPath()
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string RunSelf(const std::string& role, const std::string& tmp, const char* end = "")
{
    // Without settings folders of its own, so the program's scratch home
    // is made in tmp too.
    return "ulimit -c 0; env -u TARVENIX_RUNTIME_DIR -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME "
           "-u XDG_CACHE_HOME -u XDG_STATE_HOME TMPDIR='" +
           tmp + "' " + kRole + "=" + role + " '" + TestFoldersSelfPath() + "' --gtest_filter=" + kSelf + " >/dev/null 2>&1" + end;
}

std::string Entries(const std::string& folder)
{
    std::string names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names += e.path().filename().string() + " ";
    return names;
}

// A leaked test folder with a closed subfolder in it.
void LeaveFolder(const char* file)
{
    auto* dir = new TempDir();
    const std::string closed = dir->Join("closed");
    ::mkdir(closed.c_str(), 0700);
    RunTool("echo x > '" + closed + "/" + file + "'");
    ::chmod(closed.c_str(), 0);
}

void PlayRole(const std::string& role)
{
    if (role == "exit") {
        LeaveFolder("a");
        ::_exit(0);
    }
    if (role == "crash") {
        LeaveFolder("b");
        std::abort();
    }
    if (role == "inner") {
        LeaveFolder("up");
        for (;;) ::pause();
    }
    if (role == "outer") {
        // Ends while a test program it started still runs: that one's
        // guard clears up after it.
        const char* tmp = std::getenv("TMPDIR");
        RunTool(RunSelf("inner", tmp, " &"));
        for (int i = 0; i < 500 && RunTool("ls '" + std::string(tmp) + "'/tvx-test-*/closed/up >/dev/null 2>&1") != 0;
             ++i)
            ::usleep(20 * 1000);
        ::_exit(0);
    }
}

TEST(TestFolders, WhatAProgramLeftGoesWhenItEnds)
{
    if (const char* role = std::getenv(kRole)) return PlayRole(role);
    for (const char* role : {"exit", "crash", "outer"}) {
        SCOPED_TRACE(role);
        TempDir tmp;
        RunTool(RunSelf(role, tmp.Path()));
        std::string left = Entries(tmp.Path());
        for (int i = 0; i < 250 && !left.empty(); ++i) {
            ::usleep(20 * 1000);
            left = Entries(tmp.Path());
        }
        EXPECT_EQ("", left);
    }
}

} // namespace
