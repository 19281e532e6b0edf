// A copy task from the web-download side to a local folder, run through the
// run queue as users run it: the local folder gets exactly the files the
// site's links lead to, byte for byte; a second run fetches no page.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

#include "WebDownloadHarness.h"

namespace {

// Saves a one-task project with the web-download site as first side and a folder of a temporary
// directory as second, then runs it twice through RunSavedTask. SetUp points the application log
// and the user task file into that directory, and TearDown takes both settings back. The test
// compares the copied paths and their bytes with what the harness put on its site. The ".html"
// lines in the site's log, counted before and after the second run, show whether pages were
// fetched again.
std::string Q(const std::string& s) { return "'" + s + "'"; }

class WebDownloadTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started = webtest::Start(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterWebDownloadSideKind();
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        target = dir.Join("target");
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(target)));
        CTaskMngr saved;
        auto* t = new tagSYNC_ITEM;
        std::memset(&t->guid, 8, sizeof(GUID));
        // The same 8 is passed by Run() to pick the task out of the saved project; change both
        // together.
        t->General.dwTaskID = 8;
        t->General.iDirection = DIRECTION_1_TO_2;
        SafeCopyW(t->General.szTaskName, u"from-web", 72);
        t->General.Side1.dwFileSys = SIDE_WEB_DOWNLOAD;
        SafeCopyW(t->General.Side1.szFolder, u"/", kSideFolderSize);
        webtest::Fill(t->General.Side1.Property, webtest::Port().site, "/unused");
        SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
        SafeCopyW(t->Filter.szTypes, u"*.pdf;*.png;*.txt;*.zip;*.jpg;*.gif;*.mp4", 520);
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        project = WideFromUtf8(dir.Join("project.qmvr"));
        ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    }
    void TearDown() override
    {
        // Flushed while the path still names the test's log. gtest destroys the fixture, and dir
        // with it, only after TearDown.
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
    }
    using Stats = decltype(tagSYNC_ITEM::Statistics);
    Stats Run() { return RunSavedTask(project, 8, 180000); }
    std::string AppLog()
    {
        std::string text;
        RunTool("cat " + Q(log), &text);
        for (const std::string& line : webtest::LogLines("site")) text += line + "\n";
        return text;
    }
    // The copied files (the crawl's own cache and the inline images, which
    // land beside the pages that hold them, left out).
    std::set<std::string> Copied()
    {
        std::string out;
        // The paths lose their leading "./", so "./localhost/x.pdf" is compared as
        // "localhost/x.pdf", the form SiteFiles() uses.
        RunTool("cd " + Q(target) + " && find . -type f | sed 's|^./||' | grep -v '^_cache.save' | grep -v 'a_b.png$'",
                &out);
        std::set<std::string> files;
        size_t start = 0;
        // Takes what lies before each newline: "a\nb\n" gives "a" and "b", and empty output gives
        // an empty set.
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            files.insert(out.substr(start, end - start));
        return files;
    }

    static inline bool started = false;
    TempDir dir;
    std::string log, target;
    std::u16string project;
};

TEST_F(WebDownloadTask, CopiesTheLinkedFilesAndASecondRunFetchesNoPage)
{
    const Stats first = Run();
    EXPECT_EQ(0, first.nFail) << AppLog();
    const std::set<std::string> expected = webtest::SiteFiles();
    EXPECT_EQ(expected, Copied()) << AppLog();
    for (const std::string& f : expected) {
        const bool other = f.compare(0, 10, "localhost/") == 0;
        const std::string source = webtest::Www() + (other ? "/site2/" : "/site/") + f.substr(10);
        EXPECT_EQ(0, RunTool("cmp " + Q(source) + " " + Q(target + "/" + f))) << f;
    }
    // Copied() leaves this image out, so its presence is tested separately.
    EXPECT_EQ(0, RunTool("test -f " + Q(target + "/a_b.png"))) << AppLog();

    const size_t pages = webtest::CountLines("site", ".html");
    const Stats second = Run();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_EQ(pages, webtest::CountLines("site", ".html")) << "no page is fetched again";
    EXPECT_EQ(expected, Copied());
}

}   // namespace
