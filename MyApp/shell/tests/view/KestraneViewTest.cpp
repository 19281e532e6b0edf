// The main form view on a project of four groups: its tabs and row texts,
// protected tabs with the unlock minute on the test clock, a refused
// password that keeps the previous tab, and a tab dragged to the front
// that moves its group in the saved project.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/KestraneView.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "shell/SearchTaskDialog.h"
#include "shell/TabNameDialog.h"
#include "shell/PopupNotify.h"
#include "tasks/UiSettings.h"
#include "shell/TaskExchange.h"
#include "tasks/TaskFilePaths.h"
#include "uikit/DataObject.h"
#include "shell/ElevationClient.h"
#include "tasks/FirewallRules.h"
#include "support/TempDir.h"
#include "tasks/SyncItem.h"
#include "tasks/Schedule.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"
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

namespace {

// A drop on a tab as the tab strip reports it.
LRESULT DropOnTab(CKestraneView* view, int tab, HGLOBAL data, int copy, BOOL foreign)
{
    NMDDDATA d{};
    d.hdr = NMHDR{view->Tabs().m_hWnd, IDC_TAB_GROUPS, TDN_INSERTDATA};
    d.bCopy = copy;
    d.iIndex = tab;
    d.cfFormat = static_cast<CLIPFORMAT>(TaskClipboardFormat());
    d.hData = data;
    d.cbData = GlobalSize(data);
    d.bForeign = foreign;
    return ::SendMessageW(view->m_hWnd, WM_NOTIFY, IDC_TAB_GROUPS, reinterpret_cast<LPARAM>(&d));
}

bool SameGuid(const tagSYNC_ITEM* a, const tagSYNC_ITEM* b) { return std::memcmp(&a->guid, &b->guid, sizeof a->guid) == 0; }

// The sheet as a user fills it: the change given to the test's runner.
void (*g_sheetEdit)(tagSYNC_ITEM*) = nullptr;
bool FakeSheet(HWND, tagSYNC_ITEM* working, bool, int, tagSYNC_ITEM*)
{
    if (g_sheetEdit) g_sheetEdit(working);
    return true;
}

}   // namespace

// A row dragged onto another tab of the same task file moves the task
// itself (same record, GUID and history); with Ctrl, or from another
// program, it is a copy with a new GUID and the first free id.
TEST_F(ViewOnProject, TasksDroppedOnATabMoveOrCopy)
{
    const std::u16string file = WideFromUtf8(dir.Join("p.qmvr"));
    SetTaskFilePath(kUserTaskFile, file.c_str());
    CSyncGroup* def = ShellTasks().GetDefaultGroup(0);
    tagSYNC_ITEM* first = def->tasks[0];
    CSyncGroup* third = ShellTasks().FindNamedGroup(u"Third");
    ASSERT_NE(nullptr, third);
    auto block = [&](tagSYNC_ITEM* t) { return MakeTaskXmlBlock(t, def, TaskClipboardFormat(), file.c_str()); };

    HGLOBAL moved = block(first);
    EXPECT_EQ(2, DropOnTab(view, 3, moved, 0, FALSE));
    GlobalFree(moved);
    EXPECT_EQ(-1, def->FindTask(first));
    ASSERT_EQ(0, third->FindTask(first)) << "the moved task is the same record, at the drop row";
    EXPECT_EQ(third, first->owner);
    EXPECT_EQ(1u, first->General.dwTaskID);
    EXPECT_EQ(-1, view->FindListByGroupKind(GROUP_DEFAULT)->FindTaskRow(first));

    struct Case {
        int copy;
        BOOL foreign;
    };
    for (const Case c : {Case{1, FALSE}, Case{0, TRUE}}) {
        tagSYNC_ITEM* source = def->tasks[0];
        const size_t before = third->tasks.size();
        HGLOBAL copied = block(source);
        EXPECT_EQ(1, DropOnTab(view, 3, copied, c.copy, c.foreign));
        GlobalFree(copied);
        ASSERT_EQ(before + 1, third->tasks.size());
        EXPECT_EQ(0, def->FindTask(source)) << "the source stays";
        tagSYNC_ITEM* made = third->tasks[0];
        EXPECT_FALSE(SameGuid(made, source));
        EXPECT_EQ(c.foreign ? 6u : 5u, made->General.dwTaskID) << "the first free id from 1";
        EXPECT_EQ(0, made->bServiceTask);
    }
    // The Running tab takes nothing; a newer block nothing anywhere.
    HGLOBAL again = block(def->tasks[0]);
    EXPECT_EQ(0, DropOnTab(view, 4, again, 1, FALSE));
    GlobalFree(again);
}

// What the task sheet's OK does to the record: the rules that tie the
// pages together, and no password kept that the user did not want kept.
TEST_F(ViewOnProject, ModifyTaskStoresTheSheetsRecordByItsRules)
{
    SetTaskSheetRunner(FakeSheet);
    CListViewTask* list = view->FindListByGroupKind(GROUP_DEFAULT);
    ASSERT_NE(nullptr, list);
    tagSYNC_ITEM* task = list->CurrentTask();
    ASSERT_NE(nullptr, task);
    const GUID guid = task->guid;
    g_sheetEdit = [](tagSYNC_ITEM* w) {
        w->General.iDirection = 2;
        const uint32_t from[] = {'*', '.', 't', 'x', 't', 0}, to[] = {'*', '.', 'b', 'a', 'k', 0};
        w->Rename.AddRenameRule(from, to, 0);
        w->Delete.DeleteMode = 3;
        w->Delete.bDeleteOldFiles = 1;
        w->Delete.iOldDays = 0;
        w->Filter.wPastMins = 0;
        w->Filter.wPastDays = 10;
        w->Backup.bBackup = 1;   // no backup question
        w->Encryption.dwEncryptOpt = 1;
        w->Encryption.bRememberPassword = 0;
        lstrcpynW(w->Encryption.szCryptPassword, u"not kept", 64);
        lstrcpynW(w->General.Side1.szFolder, u"/DATA/ONE", 260);
    };
    ShellTasks().SetTasksModified(0, 0);
    EXPECT_EQ(1, list->EditTask(FALSE, 0));
    g_sheetEdit = nullptr;
    SetTaskSheetRunner(nullptr);
    EXPECT_EQ(task, list->CurrentTask()) << "the same task, changed in place";
    EXPECT_EQ(0, std::memcmp(&guid, &task->guid, sizeof guid));
    EXPECT_EQ(0, task->Rename.RenameList.GetCount()) << "a two-way task keeps no rename rules";
    EXPECT_EQ(1u, task->Delete.DeleteMode);
    EXPECT_EQ(1u, task->Filter.wPastDays);
    EXPECT_EQ(u'\0', task->Encryption.szCryptPassword[0]);
    EXPECT_EQ(u"/DATA/ONE", std::u16string(task->General.Side1.szFolder));
    EXPECT_TRUE(ShellTasks().IsTasksModified(0));
    const std::u16string path = WideFromUtf8(dir.Join("edited.qmvr"));
    ASSERT_TRUE(ShellTasks().SaveTaskFile(path.c_str(), 0));
    CTaskMngr read;
    read.LoadTaskFile(path.c_str(), 0);
    const tagSYNC_ITEM* back = read.FindTaskById(1);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(u'\0', back->Encryption.szCryptPassword[0]) << "the file holds the password";
}

// Delete Tab takes the user tab with its tasks; the Search Result tab
// goes alone. The Running tab lists no deleted task afterwards.
TEST_F(ViewOnProject, DeleteTabTakesTheGroupAndItsTasks)
{
    CSyncGroup* third = ShellTasks().FindNamedGroup(u"Third");
    tagSYNC_ITEM* task = third->tasks[0];
    CSyncGroup::InsertTask(ShellTasks().GetListGroup(0), task, -1);
    Choose(3);
    ASSERT_EQ(third, view->CurrentGroup()->group);
    EXPECT_EQ(1, view->DeleteCurrentTab(FALSE));
    EXPECT_EQ(4, view->Tabs().GetItemCount());
    EXPECT_EQ(nullptr, ShellTasks().FindNamedGroup(u"Third"));
    EXPECT_TRUE(ShellTasks().GetListGroup(0)->tasks.empty()) << "the Running group still points at the task";
    EXPECT_EQ(nullptr, ShellTasks().FindTaskById(4));
    EXPECT_EQ(0, view->Tabs().GetCurSel());
    // The default group is no user tab: it stays.
    EXPECT_EQ(0, view->DeleteCurrentTab(FALSE));
    EXPECT_EQ(4, view->Tabs().GetItemCount());
}

// "exit" on the command line: the program leaves on the third 15-second
// tick after a task ended, not before.
TEST_F(ViewOnProject, ExitLeavesOnTheThirdTickAfterTheLastTaskEnded)
{
    ShellState().bExitWhenDone = true;
    UiSetTestClock(TRUE);
    tagSYNC_ITEM* task = ShellTasks().GetDefaultGroup(0)->tasks[0];
    view->OnState(task, 0x8000000Au, nullptr);
    Pump();
    auto exitPosted = [&] {
        MSG msg;
        while (PeekMessageW(&msg, host.m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            if (LOWORD(msg.wParam) == ID_APP_EXIT) return true;
        return false;
    };
    UiAdvanceTestClock(44000);
    EXPECT_FALSE(exitPosted()) << "left before the third tick";
    UiAdvanceTestClock(1500);
    EXPECT_TRUE(exitPosted());
    ShellState().bExitWhenDone = false;
}

// The shut-down bar: only the confirming second box sets the request;
// taking back either box withdraws it and greys the second again.
TEST_F(ViewOnProject, TheShutDownBarsSecondBoxConfirms)
{
    // Shown from the start ("ShowPowerOff" is 1 when absent).
    EXPECT_TRUE(view->IsPowerOffBarShown());
    view->ShowPowerOffBar(FALSE);
    RECT before{}, after{};
    ::GetWindowRect(view->Tabs().m_hWnd, &before);
    view->ShowPowerOffBar(TRUE);
    ::GetWindowRect(view->Tabs().m_hWnd, &after);
    EXPECT_EQ(26, (before.bottom - before.top) - (after.bottom - after.top));
    const HWND first = ::GetDlgItem(view->m_hWnd, IDC_POWER_OFF_CHECK1);
    const HWND second = ::GetDlgItem(view->m_hWnd, IDC_POWER_OFF_CHECK2);
    ASSERT_TRUE(::IsWindowVisible(first));
    EXPECT_FALSE(::IsWindowEnabled(second));
    auto click = [&](HWND box) {
        ::SendMessageW(box, BM_CLICK, 0, 0);
        Pump();
    };
    click(first);
    EXPECT_TRUE(::IsWindowEnabled(second));
    EXPECT_FALSE(ShellState().bShutdownAtExit) << "the first box alone asks for the shut-down";
    click(second);
    EXPECT_TRUE(ShellState().bShutdownAtExit);
    click(first);
    EXPECT_FALSE(ShellState().bShutdownAtExit);
    EXPECT_EQ(static_cast<UINT>(BST_UNCHECKED), ::IsDlgButtonChecked(view->m_hWnd, IDC_POWER_OFF_CHECK2));
    EXPECT_FALSE(::IsWindowEnabled(second));
    view->ShowPowerOffBar(FALSE);
    EXPECT_FALSE(::IsWindowVisible(first));
}

// In the tray with popups on, a running task shows its popup; the window
// shown again closes it.
TEST_F(ViewOnProject, ARunInTheTrayShowsAPopupThatTheWindowClosesAgain)
{
    ShellState().bStartHidden = true;
    UiSettings().bNoShowNotifyWnd = 0;
    tagSYNC_ITEM* task = ShellTasks().GetDefaultGroup(0)->tasks[0];
    view->OnState(task, 0x80010001u, nullptr);   // the run starts
    for (int i = 0; i < 20 && !(task->pNotifyWindow && task->pNotifyWindow->m_hWnd); ++i) Pump();
    ASSERT_NE(nullptr, task->pNotifyWindow);
    EXPECT_TRUE(::IsWindow(task->pNotifyWindow->m_hWnd));
    EXPECT_NE(std::string::npos, Utf8FromWide(task->pNotifyWindow->Title()).find("/data/one")) << "the title shows the sides";
    view->CloseTaskPopups();
    EXPECT_EQ(nullptr, task->pNotifyWindow);
    // Popups off (the setting's default): none.
    UiSettings().bNoShowNotifyWnd = 1;
    view->OnState(task, 0x80040005u, nullptr);
    Pump();
    EXPECT_EQ(nullptr, task->pNotifyWindow);
    ShellState().bStartHidden = false;
}

// Tab names: empty refused unless allowed, another user tab's name
// refused, a tab's own name in other letter case taken.
TEST_F(ViewOnProject, TabsAreAddedAndRenamedByTheirNameRules)
{
    struct Case {
        const char16_t *name, *old;
        int allowEmpty;
        UINT refused;
    };
    const Case cases[] = {
        {u"", u"", 0, IDS_TAB_NAME_INVALID},   {u"", u"Task List", 1, 0u},
        {u"third", u"Locked", 0, IDS_TAB_NAME_USED}, {u"THIRD", u"Third", 0, 0u},
        {u"Third", u"Third", 0, 0u},           {u"Photos #1 100%", u"", 0, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.refused, CheckTabName(c.name, c.old, c.allowEmpty)) << Utf8FromWide(c.name) << " for "
                                                                          << Utf8FromWide(c.old);
    ASSERT_NE(nullptr, view->AddNamedTab(u"Photos #1 100%"));
    EXPECT_EQ(6, view->Tabs().GetItemCount());
    EXPECT_EQ("Photos #1 100%", TabText(view->Tabs(), view->Tabs().GetCurSel()));
    ASSERT_NE(nullptr, ShellTasks().FindNamedGroup(u"Photos #1 100%"));
    EXPECT_TRUE(ShellTasks().IsTasksModified(0));
    Choose(3);
    EXPECT_EQ(1, view->RenameCurrentTab(u"THIRD"));
    EXPECT_EQ("THIRD", TabText(view->Tabs(), 3));
    EXPECT_EQ(0, view->RenameCurrentTab(u"")) << "a user tab needs a name";
}

// Find Task: name, folder and device texts in any case with '\' as '/',
// the kind filter, each task once; the result fills the Search Result tab,
// whose rows go with a deleted task.
TEST_F(ViewOnProject, FoundTasksFillTheSearchResultTab)
{
    CSyncGroup* def = ShellTasks().GetDefaultGroup(0);
    lstrcpynW(def->tasks[1]->General.Side2.szFolder, u"/Backup/Photos", 260);
    def->tasks[1]->General.Side2.dwFileSys = 0x1;
    lstrcpynW(def->tasks[1]->General.Side2.szDevice, u"ftp.example.org", 260);
    struct Case {
        const char16_t* text;
        long kind;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {u"  \\BACKUP\\photos", -1, {2}},  {u"DATA/one", -1, {1, 2, 3, 4}}, {u"", 0x1, {2}},
        {u"example.ORG", 0x1, {2}},        {u"secret", 0x1, {3}},            {u"", -1, {}},
        {u"/data/two", 0x1, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> ids;
        for (const tagSYNC_ITEM* t : SearchTasks(c.text, c.kind)) ids.push_back(t->General.dwTaskID);
        EXPECT_EQ(c.ids, ids) << Utf8FromWide(c.text) << " kind " << c.kind;
    }
    CListViewTask* list = view->ShowSearchResult(SearchTasks(u"data", -1));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(6, view->Tabs().GetItemCount());
    EXPECT_EQ(4, list->m_list.GetItemCount());
    EXPECT_EQ(GROUP_SEARCH, view->CurrentGroup()->group->type);
    EXPECT_EQ(1, def->tasks[0]->owner == def) << "found tasks keep their group";
    // Delete Tab on it takes only the tab.
    EXPECT_EQ(1, view->DeleteCurrentTab(FALSE));
    EXPECT_EQ(5, view->Tabs().GetItemCount());
    EXPECT_EQ(2u, def->tasks.size());
}

namespace {

SYSTEMTIME g_viewNow{};

struct RecordingQueue : ITaskQueue {
    std::vector<uint32_t> queued;
    int AddTaskToQueue(tagSYNC_ITEM* task, int, int, uint32_t, uint32_t) override
    {
        queued.push_back(task->General.dwTaskID);
        return 1;
    }
};

}   // namespace

// The program's own timed task: the schedule timer runs while it waits; a
// tick in the minute before queues nothing, a tick at its minute queues
// it once; with the schedule gone the timer stops. A clock change moves
// the planned start, a resume queues the tasks that start with the program.
TEST_F(ViewOnProject, TheScheduleTimerQueuesTheProgramsTimedTaskAtItsMinute)
{
    struct Restore {
        ~Restore() { SetScheduleClock(nullptr); }
    } restore;
    g_viewNow = SYSTEMTIME{2027, 3, 0, 14, 9, 59, 0, 0};
    SetScheduleClock([](SYSTEMTIME* n) { *n = g_viewNow; });
    RecordingQueue queue;
    ShellTasks().SetRunQueue(&queue);
    EXPECT_FALSE(view->ScheduleTimerRuns()) << "no task waits";

    tagSYNC_ITEM* task = ShellTasks().GetDefaultGroup(0)->tasks[1];
    tagSYNC_SCHEDULE& s = task->Schedule;
    s.ScheduleMode = SCHEDULE_TIMED;
    s.wType = SCHEDULE_ONCE;
    s.Once.wYear = 2027, s.Once.wMonth = 2, s.Once.wDay = 14;   // months from 0 here
    s.wHourB = 10, s.wMinB = 0;
    ShellTasks().UpdateSchedules();
    view->UpdateScheduleTimer();
    EXPECT_TRUE(view->ScheduleTimerRuns());

    double now = 0;
    g_viewNow.wSecond = 59;
    ScheduleGetNow(nullptr, &now);
    EXPECT_EQ(0, view->OnScheduleTick(now + 1.0)) << "queued before its minute";
    g_viewNow.wHour = 10, g_viewNow.wMinute = 0, g_viewNow.wSecond = 0;
    ScheduleGetNow(nullptr, &now);
    EXPECT_EQ(1, view->OnScheduleTick(now + 2.0));
    EXPECT_EQ((std::vector<uint32_t>{2}), queue.queued);
    g_viewNow.wSecond = 30;
    EXPECT_EQ(0, view->OnScheduleTick(now + 3.0)) << "a once-task queued twice";

    s.ScheduleMode = SCHEDULE_AT_PROGRAM_START;
    s.wStartDelay = 0;
    queue.queued.clear();
    ::SendMessageW(view->m_hWnd, WM_POWERBROADCAST, 7, 0);   // resumed
    EXPECT_EQ((std::vector<uint32_t>{2}), queue.queued);
    s.ScheduleMode = 0;
    view->UpdateScheduleTimer();
    EXPECT_FALSE(view->ScheduleTimerRuns()) << "the timer outlived the last schedule";
    ShellTasks().SetRunQueue(nullptr);
}
