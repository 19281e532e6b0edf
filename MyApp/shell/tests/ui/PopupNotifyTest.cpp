// The task popups: their size at the screen's DPI, the stack above the
// work area's bottom right corner and its slide down, a real mirror task
// run by the run queue whose events reach its popup as the main view
// hands them on, the close button, and a second process's popups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/NotifyQueue.h"
#include "engine/SyncMngr.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "shell/PopupNotify.h"
#include "shell/ShellState.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"
#include "12-shell.h"

#ifndef TVX_UI_TEST_DPI
#define TVX_UI_TEST_DPI "96"
#endif

namespace {

const int kDpi = std::atoi(TVX_UI_TEST_DPI);

void PopupPump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps until check holds, at most 60 s.
bool PopupPumpUntil(const std::function<bool()>& check)
{
    for (DWORD start = GetTickCount(); !check();) {
        if (GetTickCount() - start > 60000) return false;
        PopupPump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

RECT PopupWork()
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

RECT PopupRect(const CNotifyWnd& p)
{
    RECT r{};
    GetWindowRect(p.GetSafeHwnd(), &r);
    return r;
}

struct PopupTest : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        // The stack's shared slots and lock live in the test's own folder.
        static TempDir* runtime = new TempDir;
        setenv("TARVENIX_RUNTIME_DIR", runtime->Path().c_str(), 1);
        ShellState().hProgramModule = GetModuleHandleW(nullptr);
        ShellState().hResModule = GetModuleHandleW(nullptr);
    }
};

}   // namespace

TEST_F(PopupTest, ThreePopupsStackUpwardAndSlideDownWhenTheLowestCloses)
{
    const int w = MulDiv(220, kDpi, 96), h = MulDiv(116, kDpi, 96);
    const RECT work = PopupWork();
    CNotifyWnd popups[3];
    for (CNotifyWnd& p : popups) ASSERT_EQ(1, p.CreatePopup(IDB_NOTIFY_TASK));
    for (int i = 0; i < 3; ++i) {
        const RECT r = PopupRect(popups[i]);
        EXPECT_EQ(work.right - 3, r.right) << i;
        EXPECT_EQ(w, r.right - r.left) << i;
        EXPECT_EQ(h, r.bottom - r.top) << i;
        EXPECT_EQ(work.bottom - (i + 1) * h, r.top) << i;
        EXPECT_EQ(i, popups[i].Slot());
    }
    // The close button: 15 x 15 at 96 dpi, scaled (MulDiv rounds).
    HWND button = GetDlgItem(popups[0].GetSafeHwnd(), 1);
    ASSERT_TRUE(button);
    RECT b{};
    GetWindowRect(button, &b);
    EXPECT_EQ(MulDiv(15, kDpi, 96), b.right - b.left);
    EXPECT_EQ(MulDiv(15, kDpi, 96), b.bottom - b.top);

    popups[0].CloseAfter(0);
    EXPECT_EQ(nullptr, popups[0].GetSafeHwnd());
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(work.bottom - i * h, PopupRect(popups[i]).top) << i;
        EXPECT_EQ(i - 1, popups[i].Slot());
    }
    // A new one takes the free place at the top of the stack.
    ASSERT_EQ(1, popups[0].CreatePopup(IDB_NOTIFY_TASK));
    EXPECT_EQ(2, popups[0].Slot());
}

TEST_F(PopupTest, APopupLooksAsItsGolden)
{
    CNotifyWnd p;
    ASSERT_EQ(1, p.CreatePopup(IDB_NOTIFY_TASK));
    p.SetTitle(u"/home/ann/Documents/\n ==> /media/backup/");
    p.SetMessage(u"[1==>2] Reports/2026 #3 (100%).txt");
    p.SetProgress(0, 4200, 0);
    // Faded in: the window is opaque again.
    ASSERT_TRUE(PopupPumpUntil([&] { return !(GetWindowLongPtrW(p.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_LAYERED); }));
    UpdateWindow(p.GetSafeHwnd());
    PopupPump();
    const RECT r = PopupRect(p);
    const std::string shot = dir.Join("popup.png");
    const std::string golden = std::string(TVX_SOURCE_DIR) + "/MyApp/shell/tests/golden/popup-" + TVX_UI_TEST_DPI + ".png";
    ASSERT_EQ(0, RunTool("import -display '" + std::string(std::getenv("DISPLAY")) + "' -window root -crop " +
                         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                         std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage '" + shot + "'"));
    if (std::getenv("TVX_UPDATE_GOLDEN")) {
        RunTool("mkdir -p '" + std::string(TVX_SOURCE_DIR) + "/MyApp/shell/tests/golden' && cp '" + shot + "' '" + golden + "'");
        return;
    }
    std::string differing;
    RunTool("compare -metric AE -fuzz 10% '" + shot + "' '" + golden + "' null: 2>&1", &differing);
    EXPECT_LE(std::atol(differing.c_str()), 200) << "pixels differ: " << differing << " (" << shot << ")";
}

TEST_F(PopupTest, TheCloseButtonMarksThePopupClosedByTheUser)
{
    CNotifyWnd p;
    ASSERT_EQ(1, p.CreatePopup(IDB_NOTIFY_TASK));
    HWND button = GetDlgItem(p.GetSafeHwnd(), 1);
    ASSERT_TRUE(button);
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(nullptr, p.GetSafeHwnd());
    EXPECT_EQ(1, p.IsClosedByUser());
    EXPECT_EQ(0, p.SetMessage(u"no window")) << "operations without a window do nothing";
    // A new popup starts fresh.
    ASSERT_EQ(1, p.CreatePopup(IDB_NOTIFY_TASK));
    EXPECT_EQ(0, p.IsClosedByUser());
}

namespace {

// The main view's part of the work, as its task events hand them on: the
// task's popup made on first use, then the events sent to it.
class CPopupSink : public CNotifyQueue {
public:
    CPopupSink()
    {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"TvxPopupSink";
            return RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        m_hwnd = CreateWindowExW(0, u"TvxPopupSink", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetNotifyWindow(m_hwnd);
    }
    ~CPopupSink() override { DestroyWindow(m_hwnd); }
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return kDefaultMask; }

    std::vector<std::pair<DWORD, std::u16string>> seen;   // status, the popup's line after it
    bool ended = false;
    std::u16string title;

protected:
    void HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*) override
    {
        CNotifyWnd* p = Popup(task);
        SendMessageW(p->GetSafeHwnd(), SyncStateMessage(), reinterpret_cast<WPARAM>(task), status);
        seen.emplace_back(status, p->GetSafeHwnd() ? p->Message() : u"(closed)");
        if (p->GetSafeHwnd() && !p->Title().empty()) title = p->Title();
        if (status == TASK_STATUS_ENDED) ended = true;
    }
    void HandleProgress(tagSYNC_ITEM* task, DWORD progress, DWORD) override
    {
        SendMessageW(Popup(task)->GetSafeHwnd(), SyncProgressMessage(), reinterpret_cast<WPARAM>(task), progress);
    }
    void HandleItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD, DWORD) override
    {
        if (!item || reinterpret_cast<intptr_t>(item) == -1) return;
        SendMessageW(Popup(task)->GetSafeHwnd(), SyncItemMessage(), reinterpret_cast<WPARAM>(task),
                     reinterpret_cast<LPARAM>(item));
    }

private:
    CNotifyWnd* Popup(tagSYNC_ITEM* task)
    {
        if (!task->pNotifyWindow) task->pNotifyWindow = new CNotifyWnd;
        if (!task->pNotifyWindow->GetSafeHwnd() && !ended) task->pNotifyWindow->CreatePopup(IDB_NOTIFY_TASK);
        return task->pNotifyWindow;
    }
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == CNotifyQueue::NotifyMessage()) {
            if (auto* self = reinterpret_cast<CPopupSink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->ProcessQueue();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    HWND m_hwnd = nullptr;
};

}   // namespace

TEST_F(PopupTest, ARealTaskShowsItsSidesAndItsResultAndThePopupGoesAtItsEnd)
{
    // A mirror task of three files, saved as a project and loaded back.
    const std::string one = dir.Join("one %#"), two = dir.Join("two");
    ::mkdir(one.c_str(), 0700);
    ::mkdir(two.c_str(), 0700);
    for (const char* name : {"a.txt", "b 100%.txt", "c#.txt"}) std::ofstream(one + "/" + name) << name;
    CTaskMngr saved, manager;
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, 7, sizeof(GUID));
    t->General.dwTaskID = 1;
    SafeCopyW(t->General.szTaskName, u"Popup", 72);
    SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
    const std::u16string project = WideFromUtf8(dir.Join("project.qmvr"));
    SetTaskFilePath(kUserTaskFile, project.c_str());
    ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    ASSERT_EQ(0, manager.LoadTaskFile(project.c_str(), 0));
    tagSYNC_ITEM* task = manager.FindTaskById(1);
    ASSERT_NE(nullptr, task);

    CPopupSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    ASSERT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    ASSERT_TRUE(PopupPumpUntil([&] { return sink.ended; }));
    queue.WaitForAll(60000);
    PopupPump();

    // The run ends: the popup goes at 0x8000000A, its states after that
    // find none.
    bool result = true;
    std::string states;
    for (const auto& [status, line] : sink.seen) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X ", status);
        states += text + Utf8FromWide(line) + "; ";
    }
    bool ended = false;
    for (const auto& [status, line] : sink.seen) {
        if (status == TASK_STATUS_ENDED) ended = true;
        if (ended) result = result && line == u"(closed)";
    }
    EXPECT_TRUE(ended && result) << states;
    EXPECT_EQ(3, task->Statistics.nOK);
    EXPECT_EQ(0, task->Statistics.nFail);
    ASSERT_NE(nullptr, task->pNotifyWindow);
    EXPECT_EQ(nullptr, task->pNotifyWindow->GetSafeHwnd());
    // The title named both sides, the first ending in the folder's name.
    EXPECT_NE(std::u16string::npos, sink.title.find(u"one %#")) << Utf8FromWide(sink.title);
    EXPECT_NE(std::u16string::npos, sink.title.find(u"\n")) << Utf8FromWide(sink.title);

    // The run's counts as the result line at 0x80000005; 0x8000000A ends it.
    CNotifyWnd* p = task->pNotifyWindow;
    ASSERT_EQ(1, p->CreatePopup(IDB_NOTIFY_TASK));
    SendMessageW(p->GetSafeHwnd(), SyncStateMessage(), reinterpret_cast<WPARAM>(task), 0x80000005u);
    EXPECT_EQ(u"Success:3 Failed:0", p->Message());
    SendMessageW(p->GetSafeHwnd(), SyncStateMessage(), reinterpret_cast<WPARAM>(task), TASK_STATUS_ENDED);
    EXPECT_EQ(nullptr, p->GetSafeHwnd());

    // The task leaves the project: its popup is unlinked and freed.
    task->pNotifyWindow->CreatePopup(IDB_NOTIFY_TASK);
    DeleteTaskPopup(task);
    EXPECT_EQ(nullptr, task->pNotifyWindow);
    SetTaskFilePath(kUserTaskFile, u"");
}

TEST_F(PopupTest, TwoProcessesNeverOverlapTheirPopups)
{
    CNotifyWnd mine;
    ASSERT_EQ(1, mine.CreatePopup(IDB_NOTIFY_TASK));
    EXPECT_EQ(0, mine.Slot());
    // Another instance on this display and runtime folder.
    ChildProcess peer({TVX_POPUP_PEER});
    std::string line;
    while (peer.ReadLine(line) && line.rfind("slots ", 0) != 0) {
    }
    EXPECT_EQ("slots 1 2", line) << "the other process's popups go above this one's";
    // Closing this process's popup frees the lowest place; the next one of
    // this process takes it, never one of the peer's.
    mine.CloseAfter(0);
    CNotifyWnd again, more;
    ASSERT_EQ(1, again.CreatePopup(IDB_NOTIFY_TASK));
    ASSERT_EQ(1, more.CreatePopup(IDB_NOTIFY_TASK));
    EXPECT_EQ(0, again.Slot());
    EXPECT_EQ(3, more.Slot());
    peer.WriteLine("end");
    peer.Wait();
}
