// What the drives' task tests share: the application log and the project
// path of the test, and the sums of a tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/TaskFilePaths.h"

// "sha256  relative/path" lines of every file below folder, sorted.
inline std::string Sums(const std::string& folder)
{
    std::string out;
    RunTool("cd '" + folder + "' && find . -type f -print0 | sort -z | xargs -0 sha256sum", &out);
    return out;
}

// The drives' task tree below folder: a small and a large file, a text, a
// name with a blank, '#', an accent and CJK, an empty file; all dated when
// (when given).
inline int MakeTaskTree(const std::string& folder, size_t large, const char* when = nullptr,
                        const std::string& odd = "caf\xc3\xa9 #1 \xe6\xbc\xa2.txt")
{
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    std::string command = "mkdir -p " + q(folder + "/sub/deeper") + " && head -c 300000 /dev/urandom > " +
                          q(folder + "/a.bin") + " && head -c " + std::to_string(large) + " /dev/urandom > " +
                          q(folder + "/sub/large.bin") + " && printf hello > " + q(folder + "/sub/b.txt") +
                          " && printf x > " + q(folder + "/sub/deeper/" + odd) + " && : > " + q(folder + "/empty");
    if (when) command += " && find " + q(folder) + " -type f -exec touch -d '" + when + "' {} +";
    return RunTool(command);
}

class DriveTaskFixture : public ::testing::Test {
protected:
    void OpenLog()
    {
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        project = WideFromUtf8(dir.Join("project.qmvr"));
    }
    void TearDown() override
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
    }
    std::string AppLog()
    {
        AppLogFlush();
        std::string text;
        RunTool("cat '" + log + "'", &text);
        return text;
    }
    TempDir dir;
    std::string log;
    std::u16string project;
};

// The fixture of a drive's task tests: the harness's stand-in for the
// program, the side kind registered and the log opened per test.
template <class Harness, void (*Register)()>
class DriveTaskTest : public DriveTaskFixture {
protected:
    static void SetUpTestSuite() { started = Harness::StartServer(); }
    static void TearDownTestSuite() { Harness::StopServer(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        Register();
        OpenLog();
    }
    static inline bool started = false;
};
