// The README's first task, followed as it is written: the program started
// with the command of its code block, each step's menu item or key found in
// the README in the order the row uses it, a mirror with a backup made in
// the wizard, run twice from the Task menu, a replaced file restored from
// the log view, then the README's command line on the saved project. The
// README's pictures are this row's golden images.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"

using namespace apptest;

namespace {

// Returns the section from the line break before its heading up to the next second-level heading,
// or to the end of the text. Deeper headings stay inside, since a third # does not match the blank
// in the search text. Searching on from at + 4 steps over the section's own heading, which would
// otherwise be found as its end. A title that is missing, or stands on the very first line with no
// line break before it, gives an empty string.
std::string Section(const std::string& readme, const std::string& title)
{
    const size_t at = readme.find("\n## " + title + "\n");
    if (at == std::string::npos) return {};
    const size_t end = readme.find("\n## ", at + 4);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The first line of the section's first code block.
std::string CodeLine(const std::string& section)
{
    // Only a bare fence matches: with a language name behind the backticks, the search would run
    // on to the closing fence.
    const size_t open = section.find("```\n");
    if (open == std::string::npos) return {};
    const size_t end = section.find('\n', open + 4);
    return section.substr(open + 4, end - open - 4);
}

// Changes the first occurrence only. The assertion leaves just this function, so callers wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void Replace(std::string& text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    ASSERT_NE(std::string::npos, at) << what << " not in " << text;
    text.replace(at, what.size(), with);
}

struct ReadmeSteps {
    std::string text;
    // Where the next search begins: just behind the last words found. It only moves forward, so a
    // phrase that stands earlier in the README than the previous step fails, and words used twice
    // need two mentions.
    size_t at = 0;
    // The next step the row takes must be the README's next mention.
    void Expect(const std::string& words)
    {
        // Text between two matches is skipped without complaint, so a README step the row never
        // asks for goes unnoticed here.
        const size_t found = text.find(words, at);
        ASSERT_NE(std::string::npos, found) << "the README's first task does not say \"" << words
                                            << "\" after what came before";
        at = found + words.size();
    }
};

void Write(const std::string& path, const std::string& text, const char* date)
{
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // touch sets the date. A later flush would put the current time back.
    std::ofstream(path, std::ios::binary) << text;
    RunTool("touch -d '" + std::string(date) + "' '" + path + "'");
}

using AppReadme = AppFixture;

}   // namespace

// The steps build on each other. notes.txt holds "first words" on both sides after the first run
// and "second words, longer" after the second. The restore puts "first words" back into Folder1
// only, and the command line then carries that to Folder2.
TEST_F(AppReadme, FirstTaskIsMadeRunRestoredAndRunFromTheCommandLineAsWritten)
{
    const std::string readme = Slurp(std::string(TVX_SOURCE_DIR) + "/README.md");
    // Words as the README reads, whatever its line breaks.
    ReadmeSteps steps;
    // Each run of blanks and line breaks becomes one blank, so a phrase wrapped over two README
    // lines is still found when written here with single blanks.
    for (char c : Section(readme, "Your first task")) {
        if (c == '\n' || c == ' ') {
            if (!steps.text.empty() && steps.text.back() != ' ') steps.text += ' ';
        } else {
            steps.text += c;
        }
    }
    ASSERT_FALSE(steps.text.empty());
    const std::string start = CodeLine(Section(readme, "Starting the desktop program"));
    ASSERT_EQ("build/service/TarvenixApp", start);
    // Only "/service/TarvenixApp" is looked for in the built program's path, so the build folder
    // itself may have another name.
    ASSERT_NE(std::string::npos, std::string(TVX_DESKTOP_PROGRAM).rfind(start.substr(start.find('/')))) << start;

    // The names carry a blank, a percent sign and a number sign, which have to survive the wizard,
    // the saved project and the command line. Shell commands below put them in single quotes.
    const std::string one = app.Root() + "/Photos 100%", two = app.Root() + "/Copy #1";
    RunTool("mkdir -p '" + one + "/Trip' '" + two + "'");
    Write(one + "/notes.txt", "first words\n", "2011-05-06 07:08:09");
    // The e is followed by a separate combining accent, bytes CC 81, so a copy that composed the
    // name would not be found under this spelling later.
    Write(one + "/Trip/Cafe\xcc\x81 #2.txt", "decomposed name\n", "2003-01-02 03:04:05");

    ASSERT_NO_FATAL_FAILURE(steps.Expect("Start `TarvenixApp`"));
    auto running = app.Start({});
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - TaskList$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready")) << app.Log();
    const std::string project = app.UserData() + "/TaskList.qmvr";

    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Task > Add Task...** (Alt+T, D)"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Folder1**"));
    // The Tab counts here and below follow the wizard's control order; a control added in between
    // sends the text into the wrong field.
    user.Keys("Tab");
    user.Type(one);
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Folder2**"));
    user.Keys("Tab Tab Tab");
    user.Type(two);
    ASSERT_NO_FATAL_FAILURE(steps.Expect("give the task a name (Alt+N)"));
    user.Keys("alt+n ctrl+a");
    user.Type("Holiday photos");
    std::string report;
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "readme-first-task-general-96.png", report, 3000)) << report;
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Next >** (Enter)"));
    user.Pages("Return");
    // From the page, before its first control come Cancel and Finish.
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Finish** proposes"));
    // The focus stays on Finish after this press, which is why a single space is enough for the
    // second one.
    user.Keys("shift+Tab shift+Tab space");
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Finish** again adds the task"));
    // The first Finish must not add the task yet. This waits out its whole second when all is
    // well.
    EXPECT_FALSE(app.WaitForLog("Task 1 added", 1, 1000));
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "readme-first-task-backup-96.png", report, 3000)) << report;
    user.Keys("space");
    ASSERT_TRUE(app.WaitForLog("Task 1 added: Holiday photos")) << app.Log();
    ASSERT_TRUE(app.WaitForNoWindow("^Add Synchronization Folder$"));

    ASSERT_NO_FATAL_FAILURE(steps.Expect("**File > Save Project** (Alt+F, S)"));
    user.SaveProject();
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 1);
    ASSERT_NE(nullptr, t) << app.Log();
    const std::string backup = Utf8FromWide(t->Backup.SideB.szFolder);
    // The proposed folder lies beside Folder1, not in it: "Photos 100%" gives "Photos 100%.bak/".
    EXPECT_EQ(one + ".bak/", backup);

    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Task > Start Task** (Alt+T, S)"));
    const auto startTask = [&]() {
        std::string log = app.Log();
        // One more than the matches already in the log: with none the wait is for the first, with
        // one for the second. It is counted before the keys are sent, so a quick run cannot be
        // mistaken for an old one.
        int count = 1;
        for (size_t at = log.find("Task 1: Last time: 20"); at != std::string::npos;
             at = log.find("Task 1: Last time: 20", at + 1))
            ++count;
        // A run's log is named to the second.
        const time_t now = std::time(nullptr);
        while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.Xdotool("windowactivate --sync " + user.frame);
        const int before = app.VisibleWindowCount();
        user.Keys("alt+t");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task menu did not open";
        // The key is repeated only while the menu stays open, at most four times. Leaving as soon
        // as the window count is back keeps a further s from reaching the frame.
        for (int i = 0; i < 4; ++i) {
            user.Keys("s");
            if (app.WaitForWindowCount(before, false, 2000)) break;
        }
        EXPECT_TRUE(app.WaitForLog("Task 1: Last time: 20", count, 60000)) << app.Log();
    };
    startTask();
    EXPECT_EQ(Sha256(one + "/notes.txt"), Sha256(two + "/notes.txt"));
    EXPECT_EQ(Sha256(one + "/Trip/Cafe\xcc\x81 #2.txt"), Sha256(two + "/Trip/Cafe\xcc\x81 #2.txt"));
    std::string a, b;
    // The copy must carry the source's modification time too, compared in whole seconds.
    RunTool("stat -c %Y '" + one + "/notes.txt'", &a);
    RunTool("stat -c %Y '" + two + "/notes.txt'", &b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(app.MatchesGolden(user.frame, kGoldenFolder, "readme-main-window-96.png", report, 6000)) << report;

    ASSERT_NO_FATAL_FAILURE(steps.Expect("start the task again"));
    // Both size and date change, from 12 to 21 bytes and from 2011 to 2012.
    Write(one + "/notes.txt", "second words, longer\n", "2012-05-06 07:08:09");
    startTask();
    EXPECT_EQ("second words, longer\n", Slurp(two + "/notes.txt"));

    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Ctrl+Shift+L**"));
    app.Xdotool("windowactivate --sync " + user.frame + " key --clearmodifiers ctrl+shift+l");
    const std::string view = app.WaitForWindow("^Log View Window-");
    ASSERT_FALSE(view.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Log view: 2 runs")) << app.Log();
    EXPECT_TRUE(app.MatchesGolden(view, kGoldenFolder, "readme-log-view-96.png", report, 6000)) << report;
    ASSERT_NO_FATAL_FAILURE(steps.Expect("Tick a file (Space)"));
    app.Xdotool("windowactivate --sync " + view + " key --clearmodifiers Down space");
    ASSERT_NO_FATAL_FAILURE(steps.Expect("**Restore to Folder1** (Ctrl+1)"));
    // Taken before the key is sent, because the question is recognised as the window that is not
    // in this list.
    const std::vector<std::string> before = app.VisibleWindows();
    app.Xdotool("windowactivate --sync " + view + " key --clearmodifiers ctrl+1");
    ASSERT_NO_FATAL_FAILURE(steps.Expect("after you confirm"));
    const std::string box = app.WaitForNewWindow(before, 10000);
    ASSERT_FALSE(box.empty()) << "no question came";
    app.Xdotool("windowactivate --sync " + box + " key --clearmodifiers Return");
    ASSERT_TRUE(app.WaitForLog("restore ended (1): 1 restored, 0 failed")) << app.Log();
    EXPECT_EQ("first words\n", Slurp(one + "/notes.txt"));
    app.Xdotool("windowclose " + view);
    EXPECT_TRUE(app.WaitForNoWindow("^Log View Window-")) << app.Log();

    // The command line as the README gives it, on the project just made:
    // the restored file goes over again, then a rerun moves nothing.
    std::string command = CodeLine(Section(readme, "The command line"));
    ASSERT_NO_FATAL_FAILURE(Replace(command, "build/service/TarvenixSvc", TVX_SERVICE_PROGRAM));
    // The shell would expand $HOME before env clears anything, so the folder is put in as text;
    // otherwise the command would work on the tester's own data.
    ASSERT_NO_FATAL_FAILURE(Replace(command, "$HOME/.local/share/tarvenix", app.UserData()));
    // Starts from an empty environment, so that only PATH and the fixture's variables reach the
    // program.
    std::string env = "/usr/bin/env -i";
    if (const char* path = std::getenv("PATH")) env += std::string(" 'PATH=") + path + "'";
    for (const std::string& v : app.Environment()) env += " '" + v + "'";
    std::string out;
    // The restored copy differs from the one in Folder2: it goes over.
    ASSERT_EQ(0, RunTool(env + " " + command + " 2>&1", &out)) << out;
    EXPECT_EQ("first words\n", Slurp(two + "/notes.txt"));
    std::string listing;
    // Size, time with fractions and inode of each file and folder on the written sides. The inode
    // gives away a file replaced by an identical one, and a folder's time shows entries that came
    // and went. Sorting is needed because find lists in no fixed order.
    RunTool("cd '" + app.Root() + "' && find 'Copy #1' 'Photos 100%.bak' -printf '%p %s %T@ %i\\n' | sort", &listing);
    ASSERT_EQ(0, RunTool(env + " " + command + " 2>&1", &out)) << out;
    std::string again;
    RunTool("cd '" + app.Root() + "' && find 'Copy #1' 'Photos 100%.bak' -printf '%p %s %T@ %i\\n' | sort", &again);
    EXPECT_EQ(listing, again);
}
