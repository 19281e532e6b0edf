// The compare tool runs a script as the user's tool: its argument vector
// as the template made it, and only the files it saved after its first
// seconds come back.
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "desktop/UiServices.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/UiSettings.h"
#include "uikit/CompareTool.h"

namespace {

// The tool: records its arguments (one a line) and its pid, then acts by
// its mode: "save" appends to the first file at once and to the second
// after 4 s; "wait" sleeps 20 s; "quick" ends.
constexpr const char* kTool = R"(import os, sys, time
record, mode = sys.argv[1], sys.argv[2]
with open(record, "w", encoding="utf-8") as f:
    f.write("%d\n" % os.getpid())
    for a in sys.argv[3:]:
        f.write(a + "\n")
if mode == "save":
    time.sleep(0.5)
    with open(sys.argv[3], "a") as f: f.write("early\n")
    time.sleep(3.7)
    with open(sys.argv[4], "a") as f: f.write("saved\n")
elif mode == "wait":
    time.sleep(20)
)";

// Receives the changed files in place of the real updater and notes the operation and path of each
// call. By default the first call throws and later ones return answer; a test that wants plain
// answers must clear throwFirst.
struct CUpdates : IUpdateFile {
    std::vector<std::pair<int, std::string>> calls;
    int UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem*) override
    {
        std::string native;
        NativePathFromWide(localPath, native);
        calls.emplace_back(operation, native);
        // The call is noted before the throw, so a failed update still counts in calls.
        if (calls.size() == 1 && throwFirst) throw 1;   // the other file is still updated
        return answer;
    }
    bool throwFirst = true;
    int answer = 1;
};

// The message boxes shown, by their text.
std::vector<std::u16string> g_shown;

// The tool template and the message box hook are global settings, so SetUp and TearDown bracket
// each test with them. A test calls SetTemplate before RunCompareTool and reads what the script
// received through Recorded.
struct CToolFixture : ::testing::Test {
    void SetUp() override
    {
        std::ofstream(dir.Join("tool.py")) << kTool;
        // The names hold spaces, percent signs, quotes and a semicolon on purpose. If substituted
        // text were expanded a second time, the %2 in this name would turn into the second path;
        // if it were split again, one name would become several arguments.
        first = dir.Join("a %2 100%.txt");
        second = dir.Join("b \"quoted\" ; x.txt");
        for (const std::string& f : {first, second}) std::ofstream(f) << "text\n";
        // Old times: a touch on opening must not count as a save either.
        RunTool("touch -d '2019-03-04 05:06:07.123456789' '" + first + "'");
        g_shown.clear();
        // Answering IDOK at once keeps a run from stopping at a box that nobody closes.
        SetMessageBoxHook([](const WCHAR* text, const WCHAR*, UINT) {
            g_shown.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        UiSettings().szDiffTool[0] = 0;
        SetMessageBoxHook(nullptr);
    }
    void SetTemplate(const std::string& mode)
    {
        // The script and record paths are quoted so that a space in the temporary directory does
        // not split them. The trailing %3 names no file and must reach the script as written.
        const std::u16string t =
            WideFromUtf8("/usr/bin/python3 \"" + dir.Join("tool.py") + "\" \"" + dir.Join("argv.txt") + "\" " + mode + " %1 %2 %3");
        // At most 290 characters, as the copy below takes the terminating null along.
        ASSERT_LT(t.size(), 291u);
        std::copy(t.begin(), t.end() + 1, UiSettings().szDiffTool);
    }
    std::vector<std::string> Recorded()
    {
        std::ifstream in(dir.Join("argv.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    HWND Owner()
    {
        return CreateWindowExW(0, u"STATIC", u"owner", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
    }
    TempDir dir;
    std::string first, second;
    // A made-up address with no object behind it: it may be passed along but not followed.
    // CUpdates ignores it.
    CFileTreeItem* item = reinterpret_cast<CFileTreeItem*>(0x10);
};

HWND g_closing = nullptr;
std::vector<std::pair<WPARAM, LPARAM>> g_asked;
// A timer procedure gets no pointer of the test's own, hence the global g_closing. The timer would
// repeat, so it is killed before the window is destroyed.
void CloseOwner(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    DestroyWindow(g_closing);
}

} // namespace

TEST(CompareToolArgs, TemplateSplitsOnceAndPathsStayWhole)
{
    // The first path is /a";x in all cases. Without a second path, %2 gives the first one again;
    // %3 and %% stay as they are. Quotes in the template hold "-L %1" together as one argument. A
    // path starting with a dash gets ./ in front, so -rel cannot be taken for an option. A blank
    // template gives no arguments at all.
    const struct {
        const char* tmpl;
        const char16_t* second;
        std::vector<std::string> args;
    } cases[] = {
        {"/opt/Tools/Diff %1 %2", u"/b c.txt", {"/opt/Tools/Diff", "/a\";x", "/b c.txt"}},
        {"\"/opt/My Tools/Diff\" --left=%1 %2 %3 %%", nullptr, {"/opt/My Tools/Diff", "--left=/a\";x", "/a\";x", "%3", "%%"}},
        {"diff \"-L %1\"", u"-rel", {"diff", "-L /a\";x"}},
        {"diff %2", u"-rel", {"diff", "./-rel"}},
        {"   ", nullptr, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const std::u16string& a : BuildCompareToolArgs(WideFromUtf8(c.tmpl), u"/a\";x", c.second)) got.push_back(U8(a));
        EXPECT_EQ(c.args, got) << c.tmpl;
    }
}

TEST_F(CToolFixture, OnlyTheFileSavedLaterComesBackAndArgumentsArriveWhole)
{
    SetTemplate("save");
    const HWND owner = Owner();
    CUpdates sink;
    // Not null beforehand, so the null afterwards shows that the call itself cleared it.
    HANDLE running = reinterpret_cast<HANDLE>(1);
    // The 1 and 2 are the operation numbers for the first and second file. The script writes to
    // the first after 0.5 s and to the second after 4.2 s, so one call with operation 2 is
    // expected.
    EXPECT_EQ(1, RunCompareTool(owner, WidePathFromNative(first).c_str(), WidePathFromNative(second).c_str(), nullptr, &running,
                                item, 1, 2, &sink));
    EXPECT_EQ(nullptr, running);
    const std::vector<std::string> argv = Recorded();
    ASSERT_EQ(4u, argv.size());
    EXPECT_EQ((std::vector<std::string>{first, second, "%3"}), std::vector<std::string>(argv.begin() + 1, argv.end()));
    // The first file changed half a second in: not a save.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, second}}), sink.calls);
    // The sink failed (it threw): the user is told the edit did not arrive.
    const std::vector<std::u16string> notWritten = {u"The changed file could not be written back to its place."};
    EXPECT_EQ(notWritten, g_shown);

    // Answered 0, the same; answered 1, nothing to say.
    for (int answer : {0, 1}) {
        g_shown.clear();
        CUpdates plain;
        plain.throwFirst = false;
        plain.answer = answer;
        // Every round runs the script again, which appends another line to the second file and so
        // makes it a changed file once more.
        EXPECT_EQ(1, RunCompareTool(owner, WidePathFromNative(first).c_str(), WidePathFromNative(second).c_str(), nullptr,
                                    nullptr, item, 1, 2, &plain));
        EXPECT_EQ(1u, plain.calls.size());
        EXPECT_EQ(answer ? std::vector<std::u16string>{} : notWritten, g_shown);
    }
    DestroyWindow(owner);
}

TEST_F(CToolFixture, OnePathStandsForBothAndAClosedOwnerEndsTheWait)
{
    SetTemplate("quick");
    CUpdates sink;
    EXPECT_EQ(1, RunCompareTool(nullptr, WidePathFromNative(second).c_str(), nullptr, nullptr, nullptr, item, 1, 2, &sink));
    const std::vector<std::string> once = Recorded();
    ASSERT_EQ(4u, once.size());
    EXPECT_EQ((std::vector<std::string>{second, second, "%3"}), std::vector<std::string>(once.begin() + 1, once.end()));

    SetTemplate("wait");
    g_closing = Owner();
    // The timer has no window, so its procedure runs only while this thread dispatches messages.
    // It can fire during the run only if the wait keeps doing that.
    SetTimer(nullptr, 0, 700, CloseOwner);
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(1, RunCompareTool(g_closing, WidePathFromNative(first).c_str(), WidePathFromNative(second).c_str(), nullptr, nullptr,
                                item, 1, 2, &sink));
    // The script sleeps 20 s, so staying under 10 s proves that the closed owner ended the wait
    // and not the script.
    EXPECT_LT(GetTickCount64() - t0, 10000u);
    EXPECT_TRUE(sink.calls.empty());
    const std::vector<std::string> argv = Recorded();
    ASSERT_FALSE(argv.empty());
    // The script outlives the wait, so it is ended here. Its record was opened for writing anew,
    // so the pid is from this run and not from the "quick" one.
    kill(std::stoi(argv[0]), SIGKILL);
}

TEST_F(CToolFixture, AMissingToolOrTemplateStartsNothing)
{
    // Static, so that the lambda below can use it without a capture.
    static std::u16string shown;
    SetMessageBoxHook([](const WCHAR* text, const WCHAR*, UINT) {
        shown = text;
        return IDOK;
    });
    // 23 characters and the terminating null.
    std::copy_n(u"/nonexistent/diff %1 %2", 24, UiSettings().szDiffTool);
    EXPECT_EQ(0, RunCompareTool(nullptr, WidePathFromNative(first).c_str(), nullptr, nullptr, nullptr, item, 1, 2, nullptr));
    EXPECT_EQ(u"Failed to start the comparing tool.", shown);

    // Empty: the owner's window is asked for the tools page, which is left
    // empty here.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"CompareToolOwner";
    // The owner needs its own window procedure here to note the request. The message number is
    // looked up by name, because a registered message has no fixed value.
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == RegisterWindowMessageW(u"WM_GENERAL_SETTING")) g_asked.emplace_back(wParam, lParam);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    };
    RegisterClassExW(&wc);
    UiSettings().szDiffTool[0] = 0;
    const HWND owner = CreateWindowExW(0, u"CompareToolOwner", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr,
                                       nullptr, nullptr, nullptr);
    // It still holds the text from the missing tool; emptied, it shows that this second refusal
    // brings no box.
    shown.clear();
    EXPECT_EQ(0, RunCompareTool(owner, WidePathFromNative(first).c_str(), nullptr, nullptr, nullptr, item, 1, 2, nullptr));
    EXPECT_EQ(u"", shown);
    EXPECT_EQ((std::vector<std::pair<WPARAM, LPARAM>>{{4, 1}}), g_asked);
    DestroyWindow(owner);
    SetMessageBoxHook(nullptr);
}
