// The main form view on a project of four groups: its tabs and row texts,
// protected tabs with the unlock minute on the test clock, a refused
// password that keeps the previous tab, and a tab dragged to the front
// that moves its group in the saved project.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/KestraneView.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "shell/ElevationClient.h"
#include "tasks/FirewallRules.h"
#include "support/TempDir.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "uikit/TabCtrl_DragAndDrop.h"
#include "12-shell.h"

namespace {

int g_prompts = 0;
int g_answer = 1;
int CountingPrompt(HWND, const WCHAR* password)
{
    ++g_prompts;
    return g_answer && std::u16string(password) == u"pw";
}

void Pump()
{
    MSG msg;
    for (int i = 0; i < 50; ++i)
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
}

tagSYNC_ITEM* AddTask(CSyncGroup* g, uint32_t id, const char16_t* name)
{
    auto* t = new tagSYNC_ITEM;
    t->General.dwTaskID = id;
    lstrcpynW(t->General.szTaskName, name, 72);
    lstrcpynW(t->General.Side1.szFolder, u"/data/one", 260);
    lstrcpynW(t->General.Side2.szFolder, u"/data/two", 260);
    CSyncGroup::InsertTask(g, t, -1);
    return t;
}

CSyncGroup* AddNamedGroup(const char16_t* name, const char16_t* password)
{
    auto* g = new CSyncGroup(GROUP_NAMED);
    lstrcpynW(g->name, name, kGroupNameSize);
    lstrcpynW(g->password, password, kGroupPasswordSize);
    ShellTasks().groups.push_back(g);
    return g;
}

std::string TabText(CTabCtrl_DragAndDrop& tabs, int i)
{
    WCHAR text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    tabs.GetItem(i, &item);
    return Utf8FromWide(text);
}

struct ViewOnProject : testing::Test {
    TempDir dir;
    CWnd host;
    CKestraneView* view = nullptr;
    void SetUp() override
    {
        // The firewall check at start writes the machine store: the test's own.
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("machine-config").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        ShellState().hProgramModule = GetModuleHandleW(nullptr);
        CTaskMngr& tasks = ShellTasks();
        tasks.DeleteAllGroups();
        CSyncGroup* def = tasks.GetDefaultGroup(1);
        AddTask(def, 1, u"100% done");
        AddTask(def, 2, u"#tag");
        tasks.GetServiceGroup(1);
        AddTask(AddNamedGroup(u"Locked", u"pw"), 3, u"secret");
        AddTask(AddNamedGroup(u"Third", u""), 4, u"third");
        ASSERT_TRUE(host.CreateEx(0, nullptr, u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 700, 500}, nullptr, 0));
        view = new CKestraneView;
        view->m_askPassword = CountingPrompt;
        ASSERT_TRUE(view->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 680, 460}, host.m_hWnd,
                                   AFX_IDW_PANE_FIRST, nullptr));
        view->OnInitialUpdate();
        for (int i = 0; i < 100 && view->Tabs().GetItemCount() == 0; ++i) Pump();
        g_prompts = 0;
        g_answer = 1;
    }
    void TearDown() override
    {
        UiSetTestClock(FALSE);
        host.DestroyWindow();
        ShellTasks().DeleteAllGroups();
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
        unsetenv("TARVENIX_USER_CONFIG_DIR");
    }
    // A tab chosen as the mouse chooses it: the notifications, then the view's own message.
    void Choose(int index)
    {
        NMHDR hdr{view->Tabs().m_hWnd, IDC_TAB_GROUPS, static_cast<UINT>(TCN_SELCHANGING)};
        ::SendMessageW(view->m_hWnd, WM_NOTIFY, IDC_TAB_GROUPS, reinterpret_cast<LPARAM>(&hdr));
        view->Tabs().SetCurSel(index);
        hdr.code = static_cast<UINT>(TCN_SELCHANGE);
        ::SendMessageW(view->m_hWnd, WM_NOTIFY, IDC_TAB_GROUPS, reinterpret_cast<LPARAM>(&hdr));
        Pump();
    }
};

}   // namespace

TEST_F(ViewOnProject, TabsAndRowsShowTheProject)
{
    CTabCtrl_DragAndDrop& tabs = view->Tabs();
    ASSERT_EQ(5, tabs.GetItemCount());
    const char* expected[] = {"Task List", "Run as Service ", "Locked", "Third", "Running"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], TabText(tabs, i)) << i;
    EXPECT_EQ(0, tabs.GetCurSel());
    ASSERT_NE(nullptr, view->CurrentGroup());
    EXPECT_EQ(GROUP_DEFAULT, view->CurrentGroup()->group->type);
    CListViewTask* list = view->FindListByGroupKind(GROUP_DEFAULT);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2, list->m_list.GetItemCount());
    EXPECT_EQ(u"1:100% done", list->m_list.GetItemText(0, 0));
    EXPECT_EQ(u"2:#tag", list->m_list.GetItemText(1, 0));
    EXPECT_EQ(0u, Utf8FromWide(list->m_list.GetItemText(0, 1).c_str()).find("Last time: Has not synchronized yet"));
    EXPECT_TRUE(list->m_list.GetCheck(0));
    EXPECT_EQ(ShellTasks().GetDefaultGroup(0)->tasks[0], list->CurrentTask()) << "the first row is selected";
}

TEST_F(ViewOnProject, AProtectedTabAsksOnceAMinuteAndARefusalKeepsThePreviousTab)
{
    UiSetTestClock(TRUE);
    Choose(2);
    EXPECT_EQ(1, g_prompts);
    EXPECT_EQ(u"Locked", std::u16string(view->CurrentGroup()->group->name));
    Choose(0);
    UiAdvanceTestClock(59000);
    Choose(2);
    EXPECT_EQ(1, g_prompts) << "asked again within the minute";
    Choose(3);
    UiAdvanceTestClock(2000);
    Choose(2);
    EXPECT_EQ(2, g_prompts) << "not asked after the minute";

    // Wrong (or cancelled): the previous tab stays selected and shown.
    Choose(3);
    UiAdvanceTestClock(61000);
    g_answer = 0;
    Choose(2);
    EXPECT_EQ(3, g_prompts);
    EXPECT_EQ(3, view->Tabs().GetCurSel());
    EXPECT_EQ(u"Third", std::u16string(view->CurrentGroup()->group->name));
    EXPECT_TRUE(::IsWindowVisible(view->CurrentGroup()->list.m_hWnd));
    EXPECT_FALSE(::IsWindowVisible(view->FindListByGroupKind(GROUP_NAMED)->m_hWnd)) << "the protected list shows";
}

TEST_F(ViewOnProject, TheThirdTabDraggedToTheFrontMovesItsGroupInTheSavedProject)
{
    NMTDDMOVE move{};
    move.hdr = NMHDR{view->Tabs().m_hWnd, IDC_TAB_GROUPS, TDN_MOVETAB};
    move.iPressed = 2;
    move.iHover = 0;
    EXPECT_EQ(1, ::SendMessageW(view->m_hWnd, WM_NOTIFY, IDC_TAB_GROUPS, reinterpret_cast<LPARAM>(&move)));
    EXPECT_EQ("Locked", TabText(view->Tabs(), 0));
    EXPECT_EQ("Task List", TabText(view->Tabs(), 1));
    const std::u16string path = WideFromUtf8(dir.Join("moved.qmvr"));
    ASSERT_TRUE(ShellTasks().SaveTaskFile(path.c_str(), 0));
    CTaskMngr read;
    read.LoadTaskFile(path.c_str(), 0);
    std::vector<std::u16string> order;
    for (const CSyncGroup* g : read.groups)
        if (g->type == GROUP_DEFAULT || g->type == GROUP_NAMED) order.push_back(g->type ? g->name : u"default");
    EXPECT_EQ((std::vector<std::u16string>{u"Locked", u"default", u"Third"}), order);
}

// With the rights to write them (these tests run as root) the missing
// rules are added at start in this process: no helper, no question.
TEST_F(ViewOnProject, MissingFirewallRulesAreAddedAtStartWithoutAQuestion)
{
    EXPECT_TRUE(IsFirewallRulePresent());
    EXPECT_EQ(0, Elevation_References());
}

// A language switch retitles the tabs of unnamed groups and the columns.
TEST_F(ViewOnProject, ALanguageSwitchRetitlesTabsAndColumns)
{
    CListViewTask* list = view->FindListByGroupKind(GROUP_DEFAULT);
    ASSERT_NE(nullptr, list);
    auto column = [&](int c) {
        WCHAR text[64] = {};
        HDITEMW h{};
        h.mask = HDI_TEXT | HDI_FORMAT;
        h.pszText = text;
        h.cchTextMax = 64;
        ::SendMessageW(reinterpret_cast<HWND>(::SendMessageW(list->m_list.m_hWnd, LVM_GETHEADER, 0, 0)), HDM_GETITEMW,
                       static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&h));
        return std::make_pair(Utf8FromWide(text), h.fmt);
    };
    EXPECT_EQ("Task Overview", column(0).first);
    const int width = list->m_list.GetColumnWidth(0);
    // The German module, as the language menu puts it in use.
    const std::u16string path = WideFromUtf8(TVX_GERMAN_MODULE);
    const HMODULE german = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, german);
    tagSHELL_STATE& state = ShellState();
    const HMODULE before = state.hResModule;
    state.hResModule = german;
    view->ApplyLanguage();
    EXPECT_EQ("Aufgabenliste", TabText(view->Tabs(), 0));
    EXPECT_EQ("Locked", TabText(view->Tabs(), 2));
    EXPECT_EQ("Aufgabenübersicht", column(0).first);
    EXPECT_TRUE(column(0).second & HDF_CHECKBOX);
    EXPECT_EQ("Status", column(1).first);
    EXPECT_EQ(width, list->m_list.GetColumnWidth(0));
    EXPECT_EQ(2, list->m_list.GetItemCount());
    state.hResModule = before;
    view->ApplyLanguage();
    FreeLibrary(german);
    EXPECT_EQ("Task List", TabText(view->Tabs(), 0));
    EXPECT_EQ("Task Overview", column(0).first);
}

namespace {

struct CEnableSeen : CCmdUI {
    int enabled = -1;
    void Enable(BOOL on) override { enabled = on ? 1 : 0; }
};

int EnabledBy(CKestraneView* view, UINT id)
{
    CEnableSeen ui;
    ui.m_nID = id;
    view->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &ui, nullptr);
    return ui.enabled;
}

}   // namespace

// Save follows the task files' changes; New, Open and the recent projects
// stay enabled while the queue is idle.
TEST_F(ViewOnProject, SaveIsEnabledByChangesAndProjectCommandsByAnIdleQueue)
{
    CTaskMngr& tasks = ShellTasks();
    tasks.SetTasksModified(0, 0);
    tasks.SetTasksModified(1, 0);
    EXPECT_EQ(0, EnabledBy(view, ID_FILE_SAVE));
    tasks.SetTasksModified(1, 1);
    EXPECT_EQ(1, EnabledBy(view, ID_FILE_SAVE));
    tasks.SetTasksModified(1, 0);
    tasks.SetTasksModified(0, 1);
    EXPECT_EQ(1, EnabledBy(view, ID_FILE_SAVE));
    for (UINT id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + 15}) EXPECT_EQ(1, EnabledBy(view, id)) << id;
}
