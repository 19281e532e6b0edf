// A frame in the class-library shape: its control bar's items set by
// update handlers on idle, commands of the bar and the menu routed through
// view, document and frame, a form view made from a template.
#include <QApplication>
#include <QTest>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/afxwin.h"

using namespace uitest;

namespace {

constexpr UINT ID_BAR_OPEN = 40104;          // a handler, no update handler
constexpr UINT ID_BAR_SYNC = 40101;          // the frame's update handler enables it
constexpr UINT ID_BAR_LOG = ID_VIEW_LOG;     // checked by the view's update handler
constexpr UINT ID_BAR_NONE = 40102;          // nobody handles it
constexpr UINT ID_DOC_SAVE = 40103;          // the document's
constexpr UINT kBarIds[] = {ID_BAR_OPEN, ID_BAR_SYNC, ID_BAR_LOG, ID_BAR_NONE};
constexpr int kButton = 30;
constexpr UINT WM_STEP_RUN = WM_APP + 300;

// What the handlers decide and what reached them.
struct CState {
    bool syncEnabled = false;
    bool openEnabled = false;
    bool logChecked = true;
    std::vector<std::string> log;   // "<who>:<id>"
};
CState g;

void Log(const char* who, UINT id) { g.log.push_back(std::string(who) + ":" + std::to_string(id)); }

// A bar that draws its own buttons, as the program's kit does, with its
// own item class.
struct CButton {
    UINT id;
    bool enabled = true;
    bool checked = false;
};

class CTestBar : public CControlBar {
public:
    CTestBar()
    {
        for (UINT id : kBarIds) buttons.push_back({id});
    }
    SIZE CalcFixedLayout(BOOL, BOOL horizontal) override { return horizontal ? SIZE{0x7FFF, 24} : SIZE{24, 0x7FFF}; }
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override
    {
        ++updates;
        for (size_t i = 0; i < buttons.size(); ++i) {
            CItem item(buttons[i]);
            item.m_nID = buttons[i].id;
            item.m_nIndex = static_cast<UINT>(i);
            item.m_nIndexMax = static_cast<UINT>(buttons.size());
            item.DoUpdate(target, disableIfNoHandler);
        }
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_LBUTTONUP) {
            const size_t i = static_cast<size_t>(GET_X_LPARAM(lParam) / kButton);
            if (i < buttons.size() && buttons[i].enabled)
                PostMessageW(::GetParent(m_hWnd), WM_COMMAND, buttons[i].id, 0);
            *result = 0;
            return TRUE;
        }
        return CControlBar::OnWndMsg(message, wParam, lParam, result);
    }

    struct CItem : CCmdUI {
        explicit CItem(CButton& b) : button(b) {}
        void Enable(BOOL on) override
        {
            m_bEnableChanged = TRUE;
            button.enabled = on;
        }
        void SetCheck(int check) override { button.checked = check != 0; }
        CButton& button;
    };
    std::vector<CButton> buttons;
    int updates = 0;
};

class CTestDoc : public CDocument {
public:
    ~CTestDoc() override { ++deleted; }
    BOOL DispatchCmdMsg(UINT id, int code, void*, AFX_CMDHANDLERINFO* info) override
    {
        if (id != ID_DOC_SAVE || code != CN_COMMAND) return FALSE;
        if (!info) Log("doc", id);
        return TRUE;
    }
    static inline int deleted = 0;
};

class CTestView : public CFormView {
public:
    CTestView() : CFormView(IDD_FORM) {}
    void OnInitialUpdate() override { ++initialUpdates; }
    BOOL DispatchCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override
    {
        if (id == ID_VIEW_LOG && code == CN_UPDATE_COMMAND_UI) {
            static_cast<CCmdUI*>(extra)->SetCheck(g.logChecked);
            return TRUE;
        }
        if ((id == ID_VIEW_LOG || id == IDC_FORM_APPLY) && code == CN_COMMAND) {   // BN_CLICKED is 0
            if (!info) Log("view", id);
            return TRUE;
        }
        return FALSE;
    }
    static inline int initialUpdates = 0;
};

class CTestFrame : public CFrameWnd {
public:
    BOOL DispatchCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override
    {
        if (code == CN_UPDATE_COMMAND_UI) {
            if (id == ID_BAR_SYNC) static_cast<CCmdUI*>(extra)->Enable(g.syncEnabled);
            else if (id == ID_FILE_OPEN) static_cast<CCmdUI*>(extra)->Enable(g.openEnabled);
            else return FALSE;
            return TRUE;
        }
        // The view is asked first: its log handler wins over this one.
        if (code != CN_COMMAND || (id != ID_BAR_OPEN && id != ID_BAR_SYNC && id != ID_FILE_EXIT && id != ID_VIEW_LOG))
            return FALSE;
        if (!info) Log("frame", id);
        return TRUE;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_STEP_RUN) {
            step();
            *result = 0;
            return TRUE;
        }
        return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
    }
    std::function<void()> step;
};

// Runs each step after the idle update that followed the one before.
class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp(u"Frame test") {}
    BOOL OnIdle(LONG count) override
    {
        const BOOL more = CWinApp::OnIdle(count);
        if (count == 0) {
            ++idles;
            if (next < steps.size() && m_pMainWnd && !posted) {
                posted = true;
                PostMessageW(m_pMainWnd->m_hWnd, WM_STEP_RUN, 0, 0);
            }
        }
        return more;
    }
    void RunStep()
    {
        posted = false;
        if (next < steps.size()) steps[next++]();
    }
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    bool posted = false;
    int idles = 0;
};

using CBox = std::array<LONG, 4>;

CBox RectIn(HWND hwnd, HWND parent)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(parent, &tl);
    ScreenToClient(parent, &br);
    return CBox{tl.x, tl.y, br.x, br.y};
}

std::vector<bool> Enabled(const CTestBar& bar)
{
    std::vector<bool> v;
    for (const CButton& b : bar.buttons) v.push_back(b.enabled);
    return v;
}

} // namespace

TEST(Frame, BarItemsFollowTheUpdateHandlersOnIdleAndCommandsReachTheirHandlers)
{
    g = CState{};
    CTestApp app;
    ASSERT_EQ(&app, AfxGetApp());
    auto* doc = new CTestDoc;
    CTestDoc::deleted = 0;
    CTestView::initialUpdates = 0;
    auto* frame = new CTestFrame;
    CCreateContext context{new CTestView, doc};
    ASSERT_TRUE(frame->LoadFrame(IDR_MENU, WS_OVERLAPPEDWINDOW, nullptr, &context));
    EXPECT_EQ(u"Tasks", frame->m_strTitle);   // the title is the string's first line
    WCHAR title[32] = {};
    GetWindowTextW(frame->m_hWnd, title, 32);
    EXPECT_EQ(std::u16string(u"Tasks"), title);
    ASSERT_TRUE(GetMenu(frame->m_hWnd));
    CTestBar bar;
    ASSERT_TRUE(bar.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, frame->m_hWnd, AFX_IDW_TOOLBAR));
    EXPECT_EQ(&bar, CWnd::FromHandlePermanent(bar.m_hWnd));
    app.m_pMainWnd = frame;
    SetWindowPos(frame->m_hWnd, nullptr, 60, 60, 400, 300, SWP_NOZORDER);
    frame->InitialUpdateFrame(doc, TRUE);
    SetForegroundWindow(frame->m_hWnd);
    EXPECT_EQ(1, CTestView::initialUpdates);
    CView* view = frame->GetActiveView();
    ASSERT_TRUE(view);
    EXPECT_EQ(doc, frame->GetActiveDocument());
    EXPECT_EQ(AFX_IDW_PANE_FIRST, static_cast<UINT>(GetDlgCtrlID(view->m_hWnd)));
    frame->step = [&app] { app.RunStep(); };

    std::vector<std::string> expectedLog;
    app.steps = {
        [&] {
            // The bar along the top, the view in the rest of the client area.
            RECT client;
            GetClientRect(frame->m_hWnd, &client);
            EXPECT_EQ((CBox{0, 0, client.right, 24}), RectIn(bar.m_hWnd, frame->m_hWnd));
            EXPECT_EQ((CBox{0, 24, client.right, client.bottom}), RectIn(view->m_hWnd, frame->m_hWnd));
            EXPECT_GT(bar.updates, 0);
            // Open has a handler, sync is disabled by its update handler,
            // log checked by the view's, the last has no handler at all.
            EXPECT_EQ((std::vector<bool>{true, false, true, false}), Enabled(bar));
            EXPECT_TRUE(bar.buttons[2].checked);
            g.syncEnabled = true;
            g.logChecked = false;
            PostMessageW(frame->m_hWnd, WM_NULL, 0, 0);   // input: the next idle updates the bar
        },
        [&] {
            EXPECT_EQ((std::vector<bool>{true, true, true, false}), Enabled(bar));
            EXPECT_FALSE(bar.buttons[2].checked);
            // Clicks on the bar: sync reaches the frame, log the view.
            QWidget* w = WidgetOf(bar.m_hWnd);
            ASSERT_TRUE(w);
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(kButton + 5, 10));
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(2 * kButton + 5, 10));
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(3 * kButton + 5, 10));   // disabled: nothing
            expectedLog = {"frame:40101", "view:40003"};
        },
        [&] {
            EXPECT_EQ(expectedLog, g.log);
            // A command whose update handler disables it meanwhile is
            // dropped; the document's command comes through the view.
            g.syncEnabled = false;
            PostMessageW(frame->m_hWnd, WM_COMMAND, ID_BAR_SYNC, 0);
            PostMessageW(frame->m_hWnd, WM_COMMAND, ID_DOC_SAVE, 0);
            PostMessageW(frame->m_hWnd, WM_COMMAND, ID_BAR_NONE, 0);
            expectedLog.push_back("doc:40103");
        },
        [&] {
            EXPECT_EQ(expectedLog, g.log);
            EXPECT_FALSE(bar.buttons[1].enabled);
            // The menu: its items are updated as the popup opens.
            QTest::keyClick(WidgetOf(frame->m_hWnd), Qt::Key_F, Qt::AltModifier);
        },
        [&] {
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_TRUE(popup);
            const HMENU file = GetSubMenu(GetMenu(frame->m_hWnd), 0);
            EXPECT_TRUE(GetMenuState(file, ID_FILE_OPEN, MF_BYCOMMAND) & MF_GRAYED);    // its update handler
            EXPECT_FALSE(GetMenuState(file, ID_FILE_EXIT, MF_BYCOMMAND) & MF_GRAYED);   // has a handler
            QTest::keyClick(popup, Qt::Key_X);
            expectedLog.push_back("frame:40002");
        },
        [&] {
            EXPECT_EQ(expectedLog, g.log);
            EXPECT_FALSE(QApplication::activePopupWidget());
            QTest::keyClick(WidgetOf(frame->m_hWnd), Qt::Key_V, Qt::AltModifier);
        },
        [&] {
            const HMENU viewMenu = GetSubMenu(GetMenu(frame->m_hWnd), 1);
            EXPECT_FALSE(GetMenuState(viewMenu, ID_VIEW_LOG, MF_BYCOMMAND) & MF_CHECKED);   // unchecked by the view
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_TRUE(popup);
            QTest::keyClick(popup, Qt::Key_L);
            expectedLog.push_back("view:40003");
        },
        [&] {
            EXPECT_EQ(expectedLog, g.log);
            // The form's controls: Tab moves between its edits, its button
            // routes like a command.
            const HWND name = GetDlgItem(view->m_hWnd, IDC_FORM_NAME);
            SetFocus(name);
            QTest::keyClick(WidgetOf(name), Qt::Key_Tab);
        },
        [&] {
            EXPECT_EQ(GetDlgItem(view->m_hWnd, IDC_FORM_PATH), GetFocus());
            QTest::mouseClick(WidgetOf(GetDlgItem(view->m_hWnd, IDC_FORM_APPLY)), Qt::LeftButton);
            expectedLog.push_back("view:1013");
        },
        [&] {
            EXPECT_EQ(expectedLog, g.log);
            PostMessageW(frame->m_hWnd, WM_CLOSE, 0, 0);   // the document is not modified: it closes
        },
    };
    const int code = app.Run();
    EXPECT_EQ(0, code);
    EXPECT_EQ(app.steps.size(), app.next);
    EXPECT_EQ(1, CTestDoc::deleted);   // closing the frame closed its document
    EXPECT_EQ(nullptr, app.m_pMainWnd);
    EXPECT_FALSE(bar.m_hWnd);          // gone with its frame
}
