/*
 * Shows a task's recorded runs as a tree in which the user can search, export, delete and restore
 * them. Expanding a run's row reads its records and collapsing it can free them, both driven from
 * OnNotify. A top-level row holds a run pointer, a lower row a record pointer, and a record keeps
 * its row handle as view data, so rows must go before the records they point to. A restore runs on
 * m_job's thread and reaches the tree only through posted messages. The object deletes itself once
 * its window is gone, and the task's pLogView leads to the open view.
 */
#include "views/SyncLogView.h"

#include <cstdio>

#include "11-uikit.h"
#include "12-shell.h"
#include "15-views.h"
#include "ResourceIds.h"
#include "desktop/UiServices.h"
#include "engine/FolderRestorer.h"
#include "engine/Kestranehroniser.h"
#include "engine/PurgeBackups.h"
#include "engine/RunExports.h"
#include "foundation/MsgLog.h"
#include "foundation/ShellApi.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/nls.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"
#include "uikit/DialogHelpers.h"

namespace {

constexpr WCHAR kLogViewClass[] = u"Tarvenix_LogView_Class";
constexpr UINT kLogViewToolBarId = 100;
constexpr UINT kLogViewTreeId = 15308;
// Posted by the restorer's thread: an updated record, the restore's end.
constexpr UINT kLogViewItemMessage = WM_APP + 0x140;
constexpr UINT kLogViewDoneMessage = WM_APP + 0x141;

// A missing resource gives an empty string, so callers can append the result without a test.
std::u16string LogViewText(UINT id)
{
    WCHAR text[1024] = {};
    return LoadStringW(nullptr, id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}

// The run's date in the user's long form, a hyphen and its time.
std::u16string RunRowText(const SYSTEMTIME& t)
{
    WCHAR date[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, nullptr, date, 128);
    char time[32];
    std::snprintf(time, sizeof time, "-%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    return std::u16string(date) + WideFromUtf8(time);
}

// The view's lines reach the log file at once (users and tests read it).
void LogViewLine(const std::u16string& text)
{
    AppLogWrite((text + u"\r\n").c_str());
    AppLogFlush();
}

template <typename... A>
void LogViewPrintf(const WCHAR* format, A... args)
{
    AppLogPrintf(format, args...);
    AppLogFlush();
}

}  // namespace

CDlgSyncLogView::CDlgSyncLogView(tagSYNC_ITEM* task) : m_task(task), m_runs(task) {}

// The thread uses both the restorer and the runs, so it has to end before these members are
// destroyed. The sink is removed so that the restorer keeps no pointer to this object.
CDlgSyncLogView::~CDlgSyncLogView()
{
    m_job.Stop();
    if (m_restorer) m_restorer->RemoveNotifySink(this);
}

BOOL CDlgSyncLogView::Open(HWND mainWindow)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kLogViewClass;
    RegisterClassExW(&wc);   // once per process; a second call keeps it
    // Used when there is no main window; otherwise the view opens over the main window's
    // rectangle.
    RECT r{60, 60, 760, 560};
    if (mainWindow) ::GetWindowRect(mainWindow, &r);
    if (!CreateEx(0, kLogViewClass, u"LogView", 0x90CF0000, r, nullptr, 0)) return FALSE;
    ::ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

// Runs inside WM_CREATE, where -1 makes the window's creation fail. The toolbar comes first
// because its height decides where the tree starts.
int CDlgSyncLogView::OnCreate()
{
    // A DPI of 0 means the query failed; 96 is the unscaled value.
    m_dpi = static_cast<int>(GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    m_toolBar.SetBarStyle(CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC);
    if (!m_toolBar.Create(m_hWnd, RECT{0, 0, client.right, 32}, u"Toolbar", WS_CHILD | WS_VISIBLE | CBRS_TOP,
                          kLogViewToolBarId))
        return -1;
    m_toolBar.LoadToolBar(module, IDR_LOG_VIEW_TOOLBAR, 0, RGB(255, 0, 255), m_dpi, false);
    // Above 96 DPI the 24-pixel images are used, otherwise the 16-pixel ones.
    if (m_dpi > 96)
        m_toolBar.SetImages(module, IDB_LOG_VIEW_TOOLBAR_LARGE, 0, RGB(255, 0, 255), 24, 24, 96);
    else
        m_toolBar.SetImages(module, IDB_LOG_VIEW_TOOLBAR, 0, RGB(255, 0, 255), 16, 16, 96);
    const SIZE bar = m_toolBar.CalcFixedLayout(TRUE, TRUE);
    m_toolBarHeight = bar.cy > 0 ? bar.cy : 30;
    constexpr DWORD kNoDragDrop = 0x0010;   // TVS_DISABLEDRAGDROP
    const DWORD treeStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                            TVS_LINESATROOT | kNoDragDrop | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_CHECKBOXES;
    if (!m_tree.Create(treeStyle, RECT{5, m_toolBarHeight + 2, client.right - 5, client.bottom - 5}, this, kLogViewTreeId))
        return -1;
    RecalcLayout();
    LoadRuns();
    ::SetFocus(m_tree.GetSafeHwnd());
    return 0;
}

void CDlgSyncLogView::RecalcLayout()
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_toolBar.RecalcLayout(RECT{0, 0, client.right, m_toolBarHeight});
    ::MoveWindow(m_toolBar.CWnd::GetSafeHwnd(), 0, 0, client.right, m_toolBarHeight, TRUE);
    // WM_SIZE can arrive before the tree exists. The tree keeps 5 pixels free at the left, right
    // and bottom and 2 below the toolbar, hence 10 off the width and 7 off the height.
    if (m_tree.GetSafeHwnd())
        ::MoveWindow(m_tree.GetSafeHwnd(), 5, m_toolBarHeight + 2, client.right - 10,
                     client.bottom - m_toolBarHeight - 7, TRUE);
}

// The rows and m_resume point into the runs that Load destroys, so both are cleared first.
void CDlgSyncLogView::LoadRuns()
{
    m_tree.DeleteAllItems();
    m_resume = nullptr;
    const int n = m_runs.Load();
    // Opening a log also shows the rebuilt run list of a damaged one.
    LogViewPrintf(u"Log view: %d runs", n);
    InsertRuns();
}

void CDlgSyncLogView::InsertRuns()
{
    WCHAR one[292] = {}, two[292] = {};
    FormatTaskSideAddress(m_task, 0, one, 292, 0x80000004);
    FormatTaskSideAddress(m_task, 1, two, 292, 0x80000004);
    std::u16string title = LogViewText(IDS_LOG_VIEW_TITLE) + one;
    const bool hasTwo = m_task->General.Side2.szFolder[0] != 0;
    static const char16_t* arrows[] = {u" ==> ", u" <== ", u" <==> "};
    const int direction = m_task->General.iDirection;
    // Without a second folder, direction 0 gets a space in place of an arrow. Direction 1 gives "
    // <== ", and a value outside 0 to 2 falls back to the first arrow.
    title += !hasTwo && direction == 0 ? u" " : arrows[direction >= 0 && direction <= 2 ? direction : 0];
    if (hasTwo) title += two;
    ::SetWindowTextW(m_hWnd, title.c_str());
    HTREEITEM last = nullptr;
    for (int i = 0; i < m_runs.GetCount(); ++i) {
        tagLOG_RUN* run = m_runs.GetRun(i);
        TVINSERTSTRUCTW insert = {};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
        const std::u16string text = RunRowText(run->header.stRunTime);
        insert.item.pszText = const_cast<LPWSTR>(text.c_str());
        // Claims children before any are read, so that the row gets an expand button; using it is
        // what loads the run.
        insert.item.cChildren = 1;
        // F6: the row refers to the record itself, which never moves.
        insert.item.lParam = reinterpret_cast<LPARAM>(run);
        insert.item.stateMask = TVIS_STATEIMAGEMASK;
        insert.item.state = 0;
        HTREEITEM row = m_tree.InsertItem(&insert);
        run->row = row;
        // The tree's check box style can give a new row a box. State image 0 takes it away,
        // because runs themselves are not checked.
        m_tree.SetItemState(row, 0, TVIS_STATEIMAGEMASK);
        last = row;
    }
    if (last) {
        // Expanding sends the notification that OnNotify answers with ShowRun, so the last run is
        // the one read on opening. The others wait until they are expanded or a command needs
        // them.
        m_tree.Expand(last, TVE_EXPAND);
        m_tree.SelectItem(last);
    }
}

// Only a top-level row's data is a run; below it the data is a record. The climb to the top must
// therefore come before the cast.
tagLOG_RUN* CDlgSyncLogView::RunOfRow(HTREEITEM row) const
{
    if (!row) return nullptr;
    HTREEITEM top = row;
    while (HTREEITEM parent = m_tree.GetParentItem(top)) top = parent;
    return reinterpret_cast<tagLOG_RUN*>(m_tree.GetItemData(top));
}

bool CDlgSyncLogView::IsRunRow(HTREEITEM row) const { return row && !m_tree.GetParentItem(row); }

// A result of -1 shows the bare name. Other results follow in brackets, and a failure code without
// a text of its own gets the general failure text.
std::u16string CDlgSyncLogView::RecordText(const CFileTreeItem* item) const
{
    std::u16string text = item->GetName();
    if (item->result == -1) return text;
    WCHAR result[512] = {};
    if (item->result == 0) {
        lstrcpynW(result, LogViewText(IDS_RESULT_SUCCESS).c_str(), 512);
    } else if (!GetItemResultText(item->result, result, 512) || !result[0]) {
        lstrcpynW(result, LogViewText(IDS_RESULT_FAILED).c_str(), 512);
    }
    return text + u"    [" + result + u"]";
}

// Once the full header is read, the summary line replaces the row's date text. If the run can't be
// read, the row stays as it is, without children.
void CDlgSyncLogView::ShowRun(tagLOG_RUN* run, HTREEITEM row)
{
    if (!m_runs.EnsureLoaded(run)) return;
    WCHAR summary[1072] = {};
    if (FormatTaskLogHeaderLine(&run->header, summary, 1072, 0) > 0) m_tree.SetItemText(row, summary);
    InsertChildItems(row, run->header.pTree);
}

// Inserts one level only; deeper levels follow when their row is expanded or RowOfRecord needs
// them. False means at least one row could not be inserted.
bool CDlgSyncLogView::InsertChildItems(HTREEITEM parent, CFileTreeNode* node)
{
    // Rows already there (a row's children are inserted once per load).
    if (!node || m_tree.GetChildItem(parent)) return true;
    bool all = true;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        TVINSERTSTRUCTW insert = {};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
        const std::u16string text = RecordText(item);
        insert.item.pszText = const_cast<LPWSTR>(text.c_str());
        insert.item.cChildren = item->child && item->child->GetCount() ? 1 : 0;
        insert.item.lParam = reinterpret_cast<LPARAM>(item);
        insert.item.stateMask = TVIS_STATEIMAGEMASK;
        // State image 1 is the empty check box.
        insert.item.state = INDEXTOSTATEIMAGEMASK(1);
        HTREEITEM row = m_tree.InsertItem(&insert);
        if (!row) all = false;
        // This link lets RowOfRecord and the restore's update messages find the row without
        // searching the tree.
        item->SetViewData(reinterpret_cast<uint64_t>(row));
    }
    return all;
}

HTREEITEM CDlgSyncLogView::RowOfRecord(CFileTreeItem* item)
{
    if (!item) return nullptr;
    if (HTREEITEM row = reinterpret_cast<HTREEITEM>(item->ViewData())) return row;
    // Its parent's rows first.
    CFileTreeItem* parent = item->owner ? item->owner->GetParentItem() : nullptr;
    if (!parent) return nullptr;
    HTREEITEM parentRow = nullptr;
    // The root item has no row of its own, so its place is taken by the row of the run that owns
    // it.
    if (parent->owner && !parent->owner->GetParentItem()) {
        // The run's root: the run row.
        for (int i = 0; i < m_runs.GetCount(); ++i)
            if (m_runs.GetRun(i)->header.pRootItem == parent) parentRow = static_cast<HTREEITEM>(m_runs.GetRun(i)->row);
    } else {
        parentRow = RowOfRecord(parent);
    }
    if (!parentRow) return nullptr;
    // The rows go in before expanding; the expand notification then finds children and adds none.
    InsertChildItems(parentRow, item->owner);
    m_tree.Expand(parentRow, TVE_EXPAND);
    return reinterpret_cast<HTREEITEM>(item->ViewData());
}

// Touches existing rows only. Records without a row need nothing here, as their text is built from
// the current result when the row is inserted.
void CDlgSyncLogView::RefreshRows(HTREEITEM parent)
{
    for (HTREEITEM row = m_tree.GetChildItem(parent); row; row = m_tree.GetNextSiblingItem(row)) {
        auto* item = reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(row));
        if (item) m_tree.SetItemText(row, RecordText(item).c_str());
        RefreshRows(row);
    }
}

// Doesn't look below a checked row, so a record isn't also listed under a folder that already
// covers it. A checked folder counts whole, even if rows below it are unchecked.
void CDlgSyncLogView::CollectChecked(HTREEITEM parent, std::vector<CFileTreeItem*>& out) const
{
    for (HTREEITEM row = m_tree.GetChildItem(parent); row; row = m_tree.GetNextSiblingItem(row)) {
        auto* item = reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(row));
        if (m_tree.GetCheck(row) && item) {
            out.push_back(item);   // a folder stands for everything below it
            continue;
        }
        CollectChecked(row, out);
    }
}

// Works on the rows that exist; levels never expanded have none and are not reached.
void CDlgSyncLogView::SetChecks(HTREEITEM parent, bool check, bool deep)
{
    for (HTREEITEM row = m_tree.GetChildItem(parent); row; row = m_tree.GetNextSiblingItem(row)) {
        m_tree.SetCheck(row, check);
        if (deep) SetChecks(row, check, true);
    }
}

// The toolbar, the context menu and the command handler all use this rule. Deleting and restoring
// are blocked during a restore, because the thread is using the records. The tree's handle is
// tested first, as the question can come before the tree is created.
bool CDlgSyncLogView::IsEnabled(UINT id) const
{
    HTREEITEM selected = m_tree.GetSafeHwnd() ? m_tree.GetSelectedItem() : nullptr;
    const bool running = m_job.Running();
    switch (id) {
    case ID_LOG_STOP_RESTORE: return running;
    case ID_LOG_DELETE_FIRST:
    case ID_LOG_DELETE_WITH_BACKUP: return !running && m_runs.GetCount() > 0;
    case ID_LOG_RESTORE_FOLDER1:
    case ID_LOG_RESTORE_FOLDER2:
    case ID_LOG_RESTORE_ORIGINAL: return !running && selected != nullptr;
    case ID_LOG_EXPORT_CSV:
    case ID_LOG_EXPORT_HTML:
    case ID_LOG_NEXT_FAILED:
    case ID_LOG_NEXT_CONFLICT:
    case ID_LOG_EXPAND:
    case ID_LOG_CHECK_ALL:
    case ID_LOG_CHECK_FROM:
    case ID_LOG_UNCHECK_FROM: return selected != nullptr;
    default: return false;
    }
}

// Serves three kinds of call: a button asking for its state, a query whether a handler exists, and
// the command itself. Other ids go to the base class. The range tests need the resource ids
// between their end points to belong to this view.
BOOL CDlgSyncLogView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    const bool ours = (id >= ID_LOG_EXPAND && id <= ID_LOG_UNCHECK_FROM) || id == ID_LOG_EXPORT_CSV ||
                      id == ID_LOG_EXPORT_HTML || id == ID_LOG_DELETE_FIRST || id == ID_LOG_DELETE_WITH_BACKUP ||
                      (id >= ID_LOG_RESTORE_FOLDER1 && id <= ID_LOG_STOP_RESTORE) || id == ID_LOG_NEXT_FAILED ||
                      id == ID_LOG_NEXT_CONFLICT;
    if (!ours) return CWnd::OnCmdMsg(id, code, extra, info);
    if (code == CN_UPDATE_COMMAND_UI) {
        static_cast<CCmdUI*>(extra)->Enable(IsEnabled(id));
        return TRUE;
    }
    if (code != CN_COMMAND) return FALSE;
    // With info set, the caller only asks whether the command is handled, so it must not run.
    if (info) return TRUE;
    // Tested again because commands are also posted, by the context menu and the keyboard, and the
    // state may have changed before they arrive.
    if (!IsEnabled(id)) return TRUE;
    switch (id) {
    case ID_LOG_EXPORT_CSV: OnExport(false); break;
    case ID_LOG_EXPORT_HTML: OnExport(true); break;
    case ID_LOG_DELETE_FIRST: OnDeleteRun(false); break;
    case ID_LOG_DELETE_WITH_BACKUP: OnDeleteRun(true); break;
    case ID_LOG_RESTORE_FOLDER1: OnRestore(RESTORE_TO_FOLDER1); break;
    case ID_LOG_RESTORE_FOLDER2: OnRestore(RESTORE_TO_FOLDER2); break;
    case ID_LOG_RESTORE_ORIGINAL: OnRestore(RESTORE_TO_ORIGINAL); break;
    // Waits for the restore thread, so the window doesn't respond until the restorer has given up
    // its work.
    case ID_LOG_STOP_RESTORE: m_job.Stop(); break;
    case ID_LOG_NEXT_FAILED: OnNextMatch(IsFailedRecord); break;
    case ID_LOG_NEXT_CONFLICT: OnNextMatch(IsConflictRecord); break;
    case ID_LOG_EXPAND: OnExpandSelected(); break;
    case ID_LOG_CHECK_ALL: OnCheckAll(); break;
    case ID_LOG_CHECK_FROM: OnCheckFrom(true); break;
    case ID_LOG_UNCHECK_FROM: OnCheckFrom(false); break;
    default: break;
    }
    CVykToolBar::UpdateToolButtons(&m_toolBar, this, false);
    return TRUE;
}

void CDlgSyncLogView::OnRestore(DWORD mode)
{
    HTREEITEM selected = m_tree.GetSelectedItem();
    tagLOG_RUN* run = RunOfRow(selected);
    if (!run || !m_runs.EnsureLoaded(run)) return;
    std::vector<CFileTreeItem*> selection;
    // Only checks within the selected row's run count. Without any, the selected row is restored,
    // and a run row stands for the whole run through its root item.
    CollectChecked(static_cast<HTREEITEM>(run->row), selection);
    if (selection.empty()) {
        auto* item = IsRunRow(selected) ? run->header.pRootItem
                                        : reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(selected));
        if (item) selection.push_back(item);
    }
    std::vector<std::u16string> refused;
    // Called for its log lines, so refused records are reported before the question is asked. The
    // list it returns is not used, since the job filters the selection again on its thread.
    SafeRestoreSelection(selection, &refused);
    WCHAR backup[1024] = {};
    GetLogSideDisplayPath(&run->header, 2, backup, 1024, 0);
    if (ResMessageBoxEx(m_hWnd, 0, MB_YESNO | MB_ICONQUESTION, IDS_LOG_VIEW_RESTORE_ASK, backup) != IDYES) return;
    // Created at the first restore and kept for later ones, so the sink is added just once.
    if (!m_restorer) {
        m_restorer = std::make_unique<CFolderRestorer>(m_task);
        m_restorer->AddNotifySink(this);
    }
    // Stays set after the restore ends, so that update messages still in the queue are handled.
    // OnNotify also uses it to keep this run from being collapsed while its restore is going on.
    m_restoreRun = run;
    // The callback runs on the restore thread, so it captures the plain handle and posts a message
    // instead of touching this object or the tree.
    const HWND window = m_hWnd;
    // The size is read here because the next statement moves the selection away.
    LogViewLine(u"Log view: restoring " + std::u16string(WideFromUtf8(std::to_string(selection.size()))) +
                u" items");
    m_job.Start(m_restorer.get(), mode, run, std::move(selection),
                [window](int result) { ::PostMessageW(window, kLogViewDoneMessage, static_cast<WPARAM>(result), 0); });
}

void CDlgSyncLogView::OnRestoreDone(int result)
{
    // The message is posted at the very end of the thread, so this wait is short. After it the
    // restorer's counters no longer change and can be read from this thread.
    m_job.Join();
    if (m_restoreRun && m_restoreRun->row) RefreshRows(static_cast<HTREEITEM>(m_restoreRun->row));
    const int ok = m_restorer ? m_restorer->nOK : 0, failed = m_restorer ? m_restorer->nFail : 0;
    LogViewPrintf(u"Log view: restore ended (%d): %d restored, %d failed", result, ok, failed);
    CVykToolBar::UpdateToolButtons(&m_toolBar, this, false);
}

void CDlgSyncLogView::OnExport(bool html)
{
    tagLOG_RUN* run = RunOfRow(m_tree.GetSelectedItem());
    if (!run || !m_runs.EnsureLoaded(run)) return;
    // EnsureLoaded returned true, so the root item can't be null here.
    run->header.pRootItem->itemFlags |= 0x01;
    WCHAR file[260] = {};
    lstrcpynW(file, ProposedExportName(run->header.stRunTime, html).c_str(), 260);
    // FALSE leaves without a message, since no file was chosen.
    if (!ShowFileDialog(m_hWnd, file, 260, nullptr, html ? IDS_FILTER_HTML_FILE : IDS_FILTER_CSV_FILE, 0, 0x2A80000,
                        html ? u"*.html" : u"*.csv", TRUE))
        return;
    const int written = html ? ExportRunLogHtml(file, &run->header, run->header.pTree, EXPORT_ALL)
                             : ExportRunLogCsv(file, &run->header, run->header.pTree, EXPORT_ALL);
    if (!written) {
        ResMessageBoxEx(m_hWnd, 0, MB_OK | MB_ICONINFORMATION, IDS_EXPORT_FAILED);
        return;
    }
    LogViewLine(u"Log view: exported " + std::u16string(file));
    ShellApi_AddRef();
    ShellApi_ShellExecute(m_hWnd, u"open", file, nullptr, nullptr, SW_SHOWNORMAL);
    ShellApi_Release();
}

// Works on run 0, the first in the list, whichever row is selected, because DeleteOldest removes
// that one. Cancel keeps everything, No removes just the log entry, and Yes removes the backup as
// well.
void CDlgSyncLogView::OnDeleteRun(bool withBackup)
{
    tagLOG_RUN* run = m_runs.GetRun(0);
    if (!run || !run->row || m_job.Running()) return;
    // Load copied only the run time; the backup flag and folders are filled in by the full read.
    if (!run->loaded) m_runs.EnsureLoaded(run);
    if (withBackup && run->header.bBackup) {
        bool zipFile = false;
        std::u16string reason;
        const std::u16string location = RunBackupLocation(&run->header, &zipFile, &reason);
        // A refused location keeps the backup and logs the reason, but the log entry is still
        // deleted.
        if (location.empty()) {
            LogViewLine(u"Log view: the run's backup stays: " + reason);
        } else {
            const int answer =
                ResMessageBoxEx(m_hWnd, 0, MB_YESNOCANCEL | MB_ICONINFORMATION, IDS_LOG_VIEW_DELETE_BACKUP,
                                location.c_str());
            if (answer == IDCANCEL) return;
            if (answer == IDYES) {
                int deleted = 0;
                if (zipFile) {
                    deleted = DeleteFileW(location.c_str()) ? 1 : 0;
                } else {
                    // The folder delete takes a writable buffer, so the path is copied; 32767
                    // characters is the Windows limit for long paths.
                    std::vector<WCHAR> path(32767);
                    lstrcpynW(path.data(), location.c_str(), 32767);
                    deleted = DeleteFolderTree(path.data());
                }
                LogViewLine(u"Log view: backup " + location + (deleted ? u" deleted" : u" not deleted"));
            }
        }
    }
    // The order matters from here on. The ancestor test needs the tree still in memory, the row
    // must go before the records below it are freed, and Unload needs the run object that
    // DeleteOldest then destroys.
    if (m_resume && run->header.pTree && CFileTreeNode::IsAncestorOfItem(run->header.pTree, m_resume))
        m_resume = nullptr;
    m_tree.DeleteItem(static_cast<HTREEITEM>(run->row));
    m_runs.Unload(run);
    m_runs.DeleteOldest();
    LogViewPrintf(u"Log view: %d runs", m_runs.GetCount());
}

// Repeated calls continue from the last match, kept in m_resume. Without one, the search starts
// after the selected record, or at the run's first record when the run row is selected.
void CDlgSyncLogView::OnNextMatch(bool (*rule)(const CFileTreeItem*))
{
    HTREEITEM selected = m_tree.GetSelectedItem();
    tagLOG_RUN* run = RunOfRow(selected);
    if (!run || !m_runs.EnsureLoaded(run)) return;
    m_tree.Expand(static_cast<HTREEITEM>(run->row), TVE_EXPAND);
    const CFileTreeItem* start = m_resume;
    if (!start && !IsRunRow(selected)) start = reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(selected));
    CFileTreeItem* found = FindNextRecord(run->header.pTree, start, rule);
    if (!found) {
        LogViewPrintf(u"Log view: %s", LogViewText(IDS_LOG_VIEW_NOT_FOUND).c_str());
        ResMessageBoxEx(m_hWnd, 0, MB_OK | MB_ICONINFORMATION, IDS_LOG_VIEW_NOT_FOUND);
        return;
    }
    // The match may lie in a folder that was never expanded; RowOfRecord then creates the rows
    // leading to it.
    if (HTREEITEM row = RowOfRecord(found)) {
        m_tree.EnsureVisible(row);
        m_tree.SelectItem(row);
    }
    // Must follow SelectItem: the selection change makes OnNotify clear m_resume, so a value set
    // earlier would be lost and the next search would start from the selected row instead.
    m_resume = found;
    LogViewLine(u"Log view: found " + std::u16string(found->GetName()));
}

// Menu 627 at the mouse over the row clicked (selected first).
void CDlgSyncLogView::OnContextMenu()
{
    POINT at{};
    ::GetCursorPos(&at);
    // The hit test needs the tree's client coordinates while the menu needs screen coordinates, so
    // the point is converted in a copy.
    TVHITTESTINFO hit = {};
    hit.pt = at;
    ::ScreenToClient(m_tree.GetSafeHwnd(), &hit.pt);
    if (HTREEITEM row = m_tree.HitTest(&hit)) m_tree.SelectItem(row);
    HMENU menu = ::LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_LOG_VIEW_MENU));
    HMENU popup = menu ? ::GetSubMenu(menu, 0) : nullptr;
    if (!popup) {
        // Destroying the menu also destroys its popup, which is why the popup is never destroyed
        // separately.
        if (menu) ::DestroyMenu(menu);
        return;
    }
    for (UINT id : {ID_LOG_EXPLORE_BACKUP, ID_LOG_COMPARE_FOLDER1, ID_LOG_COMPARE_FOLDER2, ID_LOG_RESTORE_FOLDER1,
                    ID_LOG_RESTORE_FOLDER2, ID_LOG_RESTORE_ORIGINAL})
        ::EnableMenuItem(popup, id, MF_BYCOMMAND | (IsEnabled(id) ? MF_ENABLED : MF_GRAYED));
    // With TPM_RETURNCMD the choice is returned instead of being sent as a command; 0 means the
    // menu was dismissed.
    const UINT command = static_cast<UINT>(
        ::TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr));
    ::DestroyMenu(menu);
    // Posted, so the command runs after the right-click notification has been answered.
    if (command) ::PostMessageW(m_hWnd, WM_COMMAND, command, 0);
}

void CDlgSyncLogView::OnExpandSelected()
{
    if (HTREEITEM row = m_tree.GetSelectedItem()) m_tree.Expand(row, TVE_EXPAND);
}

void CDlgSyncLogView::OnCheckAll()
{
    HTREEITEM row = m_tree.GetSelectedItem();
    if (!row) return;
    // Expanding first creates the direct children, so there are rows to check. The selected row's
    // own box is left alone.
    m_tree.Expand(row, TVE_EXPAND);
    SetChecks(row, true, true);
}

// Covers the selected row and the siblings after it. On a run row it does nothing, as runs have no
// check box.
void CDlgSyncLogView::OnCheckFrom(bool check)
{
    for (HTREEITEM row = m_tree.GetSelectedItem(); row && !IsRunRow(row); row = m_tree.GetNextSiblingItem(row))
        m_tree.SetCheck(row, check);
}

// Handles the tree's notifications and passes others to the base class. For an expand or collapse,
// a result of TRUE stops it and FALSE lets it go on.
BOOL CDlgSyncLogView::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header || header->idFrom != kLogViewTreeId) return CWnd::OnNotify(wParam, lParam, result);
    if (header->code == TVN_ITEMEXPANDINGW) {
        auto* tv = reinterpret_cast<NMTREEVIEWW*>(lParam);
        HTREEITEM row = tv->itemNew.hItem;
        // A toggle doesn't say which way it goes, so the row's present state decides: an expanded
        // row is about to collapse.
        const bool collapsing = tv->action == TVE_COLLAPSE ||
                                (tv->action == TVE_TOGGLE && (m_tree.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED));
        if (IsRunRow(row)) {
            auto* run = reinterpret_cast<tagLOG_RUN*>(m_tree.GetItemData(row));
            if (collapsing) {
                // F5: the restore thread works on these records.
                if (m_job.Running() && run == m_restoreRun) {
                    *result = TRUE;
                    return TRUE;
                }
                // A run counting at most one succeeded or failed record stays loaded with its
                // rows; freeing applies from two upwards.
                if (run && run->loaded && run->header.nSucceeded + run->header.nFailed > 1) {
                    for (HTREEITEM child = m_tree.GetChildItem(row); child;) {
                        // The next sibling is fetched before the deletion, after which the child's
                        // handle is no longer valid.
                        HTREEITEM next = m_tree.GetNextSiblingItem(child);
                        m_tree.DeleteItem(child);
                        child = next;
                    }
                    // Tested before Unload, while the tree can still be walked; otherwise m_resume
                    // would point to a freed record.
                    if (m_resume && run->header.pTree && CFileTreeNode::IsAncestorOfItem(run->header.pTree, m_resume))
                        m_resume = nullptr;
                    m_runs.Unload(run);
                    // While the expanded-once flag is set, the tree sends no notification when
                    // code expands the row. Clearing it lets the next expansion load the run
                    // again.
                    m_tree.SetItemState(row, 0, TVIS_EXPANDED | TVIS_EXPANDEDONCE);
                }
            } else if (run && !m_tree.GetChildItem(row)) {
                ShowRun(run, row);
            }
        } else if (!collapsing) {
            auto* item = reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(row));
            // A folder's rows are made at its first expansion; later calls find them and add
            // nothing.
            if (item && item->child) InsertChildItems(row, item->child);
        }
        *result = FALSE;
        return TRUE;
    }
    if (header->code == NM_RCLICK) {
        OnContextMenu();
        *result = TRUE;
        return TRUE;
    }
    if (header->code == TVN_SELCHANGEDW) {
        // A new selection makes the next search start there instead of at the last match.
        m_resume = nullptr;
        CVykToolBar::UpdateToolButtons(&m_toolBar, this, false);
    }
    return CWnd::OnNotify(wParam, lParam, result);
}

BOOL CDlgSyncLogView::PreTranslateMessage(MSG* msg)
{
    if (msg->message != WM_KEYDOWN) return FALSE;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
    UINT command = 0;
    // Ctrl+1 to Ctrl+3 add 0 to 2 to the first restore id, so the three restore ids must be
    // consecutive.
    if (ctrl && !shift && !alt && msg->wParam >= '1' && msg->wParam <= '3')
        command = ID_LOG_RESTORE_FOLDER1 + static_cast<UINT>(msg->wParam - '1');
    else if (!ctrl && !shift && !alt && msg->wParam == VK_ESCAPE)
        command = 0;
    if (!command) return FALSE;
    ::PostMessageW(m_hWnd, WM_COMMAND, command, 0);
    return TRUE;
}

void CDlgSyncLogView::OnState(tagSYNC_ITEM*, DWORD, CFileTreeNode*) {}

// Called on the restore thread, so the record is only posted and the row is changed on the
// window's thread.
void CDlgSyncLogView::OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem* item, DWORD, DWORD)
{
    if (item) ::PostMessageW(m_hWnd, kLogViewItemMessage, 0, reinterpret_cast<LPARAM>(item));
}

BOOL CDlgSyncLogView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_CREATE:
        *result = OnCreate();
        return TRUE;
    case WM_SIZE:
        RecalcLayout();
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {300, 200};
        *result = 0;
        return TRUE;
    }
    case kLogViewItemMessage:
        // The records stay while the restore runs (collapse and delete wait).
        if (m_job.Running() || m_restoreRun) {
            auto* item = reinterpret_cast<CFileTreeItem*>(lParam);
            // A record without a row is skipped; it shows its result when its row is inserted.
            if (HTREEITEM row = reinterpret_cast<HTREEITEM>(item->ViewData()))
                m_tree.SetItemText(row, RecordText(item).c_str());
        }
        *result = 0;
        return TRUE;
    case kLogViewDoneMessage:
        OnRestoreDone(static_cast<int>(wParam));
        *result = 0;
        return TRUE;
    case WM_DESTROY:
        // Closing stops the restore and waits for its thread before the
        // records and the restorer go.
        m_job.Stop();
        // Done after Stop, when the restore thread can no longer be calling the sink.
        if (m_restorer) m_restorer->RemoveNotifySink(this);
        m_tree.DeleteAllItems();
        break;
    default:
        break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

// The last call for a window, so the object frees itself here. The task's pointer is cleared only
// if it still refers to this view. Nothing may use the view afterwards.
void CDlgSyncLogView::PostNcDestroy()
{
    if (m_task && m_task->pLogView == this) m_task->pLogView = nullptr;
    delete this;
}

bool HasOpenLogView(const tagSYNC_ITEM* task)
{
    return task && task->pLogView && ::IsWindow(task->pLogView->GetSafeHwnd());
}

// The window is destroyed before this returns, which includes stopping a running restore and
// deleting the view. It must be called on the thread that created the window.
void CloseTaskLogView(tagSYNC_ITEM* task)
{
    if (HasOpenLogView(task)) ::DestroyWindow(task->pLogView->GetSafeHwnd());
}

// Allows one view per task: a second call brings the open window to the front and returns true.
bool OpenTaskLogView(tagSYNC_ITEM* task, HWND mainWindow)
{
    if (!task) return false;
    if (HasOpenLogView(task)) {
        ::SetForegroundWindow(task->pLogView->GetSafeHwnd());
        return true;
    }
    auto* view = new CDlgSyncLogView(task);
    task->pLogView = view;
    if (!view->Open(mainWindow)) {
        task->pLogView = nullptr;
        delete view;
        return false;
    }
    return true;
}
