// The log view: a top-level window per task that lists the task's logged
// runs, opens each into its file records with check boxes, restores the
// checked files from the run's backup, exports a run, deletes the oldest
// run and finds failed or conflicting records.
#pragma once

#include <memory>

#include "browseui/FileTreeFileSys.h"
#include "engine/SyncNotify.h"
#include "platform/afxwin.h"
#include "uikit/CVykToolBar.h"
#include "views/LogRuns.h"

class CFolderRestorer;

class CDlgSyncLogView : public CWnd, public ISyncNotify {
public:
    explicit CDlgSyncLogView(tagSYNC_ITEM* task);
    ~CDlgSyncLogView() override;

    // Creates the window over the main window's rectangle and shows it.
    BOOL Open(HWND mainWindow);
    int RunCount() const { return m_runs.GetCount(); }
    bool Restoring() const { return m_job.Running(); }

    // ISyncNotify (the restorer's thread: posts only)
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return 0x1F; }
    void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) override;
    void OnProgress(tagSYNC_ITEM*, DWORD, DWORD) override {}
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD value1, DWORD value2) override;
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}

protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void PostNcDestroy() override;

private:
    int OnCreate();
    void RecalcLayout();
    void LoadRuns();
    void InsertRuns();
    void ShowRun(tagLOG_RUN* run, HTREEITEM row);
    bool InsertChildItems(HTREEITEM parent, CFileTreeNode* node);
    std::u16string RecordText(const CFileTreeItem* item) const;
    void RefreshRows(HTREEITEM parent);
    tagLOG_RUN* RunOfRow(HTREEITEM row) const;
    bool IsRunRow(HTREEITEM row) const;
    HTREEITEM RowOfRecord(CFileTreeItem* item);
    void CollectChecked(HTREEITEM parent, std::vector<CFileTreeItem*>& out) const;
    void SetChecks(HTREEITEM parent, bool check, bool deep);

    bool IsEnabled(UINT id) const;
    void OnRestore(DWORD mode);
    void OnExport(bool html);
    void OnDeleteRun(bool withBackup);
    void OnNextMatch(bool (*rule)(const CFileTreeItem*));
    void OnContextMenu();
    void OnExpandSelected();
    void OnCheckAll();
    void OnCheckFrom(bool check);
    void OnRestoreDone(int result);

    tagSYNC_ITEM* m_task;
    CLogRunList m_runs;
    CScrollTreeCtrl m_tree;
    CVykToolBar m_toolBar;
    std::unique_ptr<CFolderRestorer> m_restorer;
    CRestoreJob m_job;
    tagLOG_RUN* m_restoreRun = nullptr;
    CFileTreeItem* m_resume = nullptr;   // where the next search goes on
    int m_toolBarHeight = 30;
    int m_dpi = 96;
};

// Command 1640 of the task list: the task's log view, made and shown
// unless it is open already. True when the task has one open afterwards.
bool OpenTaskLogView(tagSYNC_ITEM* task, HWND mainWindow);
// Closes the task's log view, if one is open (before its record goes).
void CloseTaskLogView(tagSYNC_ITEM* task);
// The task's log view holds a live window.
bool HasOpenLogView(const tagSYNC_ITEM* task);
