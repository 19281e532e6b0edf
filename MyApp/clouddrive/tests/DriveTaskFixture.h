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
