// The class library's application services: the command line, the
// profile and its recent-file list, the single-document template and
// exceptions thrown in window procedures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "UiTestIds.h"
#include "platform/afxwin.h"
#include "support/TempDir.h"

namespace {

// Runs the application object the way a program's start would, but with no message loop, and
// checks the state it leaves behind. Small subclasses count the calls they get or fail on purpose,
// then mostly hand over to the class library. The template's factories pass their results to the
// test through g_lastDoc and g_frames, so g_frames is zeroed before the template is used. Order
// matters throughout: a registry key before profile writes, a recent-file list before entries, an
// application before the window that throws.
struct CCountingApp : CWinApp {
    CCountingApp() : CWinApp(u"Tester") {}
    LRESULT ProcessWndProcException(const MSG* msg) override
    {
        ++exceptions;
        // The value returned here becomes the result of SendMessageW: 42 for WM_USER. A null msg
        // or another message takes the base class's answer, which the last test expects to be 0
        // for WM_USER + 1.
        return msg && msg->message == WM_USER ? 42 : CWinApp::ProcessWndProcException(msg);
    }
    int exceptions = 0;
};

// The profile's registry inside the test's own folder.
struct CProfileFolder {
    // Declared first, so the folder exists before the constructor's body names it and outlives the
    // destructor's unsetenv.
    TempDir dir;
    CProfileFolder() { setenv("TARVENIX_USER_CONFIG_DIR", dir.Path().c_str(), 1); }
    ~CProfileFolder() { unsetenv("TARVENIX_USER_CONFIG_DIR"); }
};

struct CTemplateTestDoc : CDocument {
    BOOL OnOpenDocument(LPCWSTR path) override
    {
        ++opens;
        // A refusal leaves before SetPathName, so the document keeps its old path. An accepted
        // path is only recorded, never read, so it need not exist on disk.
        if (std::u16string(path) == u"bad") return FALSE;
        SetPathName(path);
        return TRUE;
    }
    BOOL OnNewDocument() override
    {
        ++news;
        return CDocument::OnNewDocument();
    }
    int opens = 0, news = 0;
};

CTemplateTestDoc* g_lastDoc = nullptr;
int g_frames = 0;

struct CTemplateTestView : CView {
    void OnInitialUpdate() override { ++updates; }
    int updates = 0;
};

struct CThrowingWnd : CWnd {
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_USER || message == WM_USER + 1) throw std::runtime_error("handler failed");
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
};

}   // namespace

TEST(AppServices, CommandLineFlagsAndTheFileToOpen)
{
    CWinApp app;
    struct CSeen : CCommandLineInfo {
        std::vector<std::u16string> flags;
        void ParseParam(const std::u16string& param, BOOL flag, BOOL last) override
        {
            // The "!" marks the argument reported as last: "-z" ends the list and is stored as
            // "z!".
            if (flag) flags.push_back(param + (last ? u"!" : u""));
            CCommandLineInfo::ParseParam(param, flag, last);
        }
    } info;
    EXPECT_EQ(CCommandLineInfo::FileNew, info.m_nShellCommand);
    app.SetArguments({u"-a", u"/B", u"/home/x/p.qmvr", u"second", u"-z"});
    app.ParseCommandLine(info);
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"B", u"z!"}), info.flags);
    EXPECT_EQ(u"/home/x/p.qmvr", info.m_strFileName) << "a path that starts with '/' is the file, the first one wins";
    EXPECT_EQ(CCommandLineInfo::FileOpen, info.m_nShellCommand);
}

TEST(AppServices, ProfileAndRecentFileListRoundTrip)
{
    CProfileFolder folder;
    CWinApp app(u"Tester");
    // Must come before SetRegistryKey, since it checks the write that fails for want of a key.
    EXPECT_FALSE(app.WriteProfileStringW(u"Settings", u"X", u"1")) << "no registry key set: no profile";
    app.SetRegistryKey(u"Maker");
    EXPECT_EQ(u"Software\\Maker\\Tester", app.ProfileKeyPath());
    ASSERT_TRUE(app.WriteProfileStringW(u"Settings", u"Name", u"Grüße"));
    EXPECT_EQ(u"Grüße", app.GetProfileStringW(u"Settings", u"Name"));
    EXPECT_EQ(u"none", app.GetProfileStringW(u"Settings", u"Missing", u"none"));
    EXPECT_EQ(7u, app.GetProfileIntW(u"Settings", u"PreviewPages", 7));

    app.LoadStdProfileSettings(3);
    ASSERT_TRUE(app.m_pRecentFileList);
    EXPECT_TRUE(app.m_pRecentFileList->Entries().empty());
    // With room for three: /a, /b, /c give /c, /b, /a. "/B" matches "/b" regardless of case, so it
    // replaces it at the front: /B, /c, /a. Then /d pushes out /a.
    for (const char16_t* p : {u"/a", u"/b", u"/c", u"/B", u"/d"}) app.AddToRecentFileList(p);
    EXPECT_EQ((std::vector<std::u16string>{u"/d", u"/B", u"/c"}), app.m_pRecentFileList->Entries());
    // Read back from the profile by a list made anew.
    app.LoadStdProfileSettings(4);
    EXPECT_EQ((std::vector<std::u16string>{u"/d", u"/B", u"/c"}), app.m_pRecentFileList->Entries());
    // The stored names count from 1, so File2 is the second entry.
    EXPECT_EQ(u"/B", app.GetProfileStringW(u"Recent File List", u"File2"));
    // A size of zero leaves no list at all, not an empty one.
    app.LoadStdProfileSettings(0);
    EXPECT_EQ(nullptr, app.m_pRecentFileList);
}

TEST(AppServices, SingleDocTemplateMakesOneDocumentFrameAndViewAndReusesThem)
{
    CWinApp app;
    g_frames = 0;
    app.AddDocTemplate(new CSingleDocTemplate(
        IDS_GREETING,
        []() -> CDocument* {
            g_lastDoc = new CTemplateTestDoc;
            // Keeps the document from deleting itself when it is closed, so g_lastDoc can still be
            // read after a refused open.
            g_lastDoc->m_bAutoDelete = FALSE;
            return g_lastDoc;
        },
        []() -> CFrameWnd* {
            ++g_frames;
            return new CFrameWnd;
        },
        []() -> CView* { return new CTemplateTestView; }));
    std::u16string title;
    EXPECT_TRUE(app.GetDocTemplate()->GetDocString(title, CSingleDocTemplate::windowTitle));
    EXPECT_FALSE(title.empty());

    CCommandLineInfo info;
    info.m_nShellCommand = CCommandLineInfo::FileOpen;
    info.m_strFileName = u"bad";
    EXPECT_FALSE(app.ProcessShellCommand(info)) << "the document refused the file";
    // Even a refused file leaves a main window behind, hidden and with its view not yet updated;
    // the next open reuses it.
    ASSERT_TRUE(app.m_pMainWnd);
    auto* frame = static_cast<CFrameWnd*>(app.m_pMainWnd);
    EXPECT_FALSE(IsWindowVisible(frame->GetSafeHwnd())) << "the frame is made hidden";
    auto* view = static_cast<CTemplateTestView*>(frame->GetActiveView());
    ASSERT_TRUE(view);
    EXPECT_EQ(0, view->updates);

    info.m_strFileName = u"/projects/good.qmvr";
    EXPECT_TRUE(app.ProcessShellCommand(info));
    EXPECT_EQ(1, g_frames) << "one frame for the one document";
    // Both opens reached the same document: the refused one and this one.
    EXPECT_EQ(2, g_lastDoc->opens);
    EXPECT_EQ(1, view->updates) << "the views' first update comes with the first document";
    // The frame's title gets the document's.
    WCHAR text[256] = {};
    GetWindowTextW(frame->GetSafeHwnd(), text, 256);
    EXPECT_EQ(title + u" - good.qmvr", std::u16string(text));

    app.OnFileNew();
    EXPECT_EQ(1, g_lastDoc->news);
    // A new document in the existing frame does not repeat the views' first update.
    EXPECT_EQ(1, view->updates);
    frame->DestroyWindow();
    app.m_pMainWnd = nullptr;
}

TEST(AppServices, AnExceptionInAWindowProcedureGoesToTheApplication)
{
    // Made before the window, so that it is the current application when the procedure throws.
    CCountingApp app;
    CThrowingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"thrower", WS_POPUP, RECT{0, 0, 50, 50}, nullptr, 0));
    EXPECT_EQ(42, SendMessageW(wnd.GetSafeHwnd(), WM_USER, 0, 0));
    EXPECT_EQ(0, SendMessageW(wnd.GetSafeHwnd(), WM_USER + 1, 0, 0));
    EXPECT_EQ(2, app.exceptions);
    EXPECT_TRUE(IsWindow(wnd.GetSafeHwnd())) << "the window lives on";
    wnd.DestroyWindow();
}
