// The task file view ("Task Preview", dialog 536): one task's comparison
// tree with a check box and a planned action per item, the run's counters
// and status, and the commands that change the plan, start or stop the
// run and open a file of it. It follows the run through the engine's
// notifications (CNotifyQueue) and is opened by the run queue when a task
// is previewed (InstallTaskFileView).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "browseui/FileTreeFileSys.h"
#include "engine/NotifyQueue.h"
#include "engine/ProgressItem.h"
#include "platform/afxcmn.h"
#include "platform/afxdlgs.h"
#include "uikit/CVykStatusBar.h"
#include "uikit/CVykToolBar.h"
#include "uikit/VykHeaderControl.h"

class CKestranehroniser;
class CFileTreeItem;
class CFileTreeNode;
struct tagSYNC_ITEM;

class CDlgSyncFileView : public CDialog, public CProgressItem, public CNotifyQueue {
public:
    explicit CDlgSyncFileView(tagSYNC_ITEM* task);
    ~CDlgSyncFileView() override;

    // 0: the view owns the run (closing it stops the run); 1: it watches a
    // run that was already going.
    int m_role = 0;

    BOOL OnInitDialog() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override {}
    void OnCancel() override { OnCloseView(); }
    void PostNcDestroy() override { delete this; }

    // Engine threads: the removal waits until the window dropped the
    // item's entry (no time-out), or the view closes.
    void OnItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item) override;
    void ProcessQueue() override;

    // Commands (also the tool bar's and the keys').
    void OnCloseView();
    void OnStart();
    void OnStop();
    void SetShowMode(int mode);
    void OnFullBackup();
    void ApplyAction(uint32_t request, bool withoutBackup);
    void ExcludeSelected(UINT command);
    void UndoExclude();
    bool ToggleItemCheck(HTREEITEM entry);
    void ExploreSide(int side);

    int ShowMode() const { return m_showMode; }
    CTreeCtrl& Tree() { return m_tree; }
    CFileTreeItem* EntryItem(HTREEITEM entry) const;
    // The check image (1 unchecked, 2 checked, 3 and 4 the same greyed).
    int GetCheckState(HTREEITEM entry) const;

protected:
    void HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) override;
    void HandleProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs) override;
    void HandleItemProgress(tagSYNC_ITEM* task, CFileTreeItem* item, WORD kind, WORD start, WORD end) override;
    void HandleItemUpdate(tagSYNC_ITEM* task, CFileTreeItem* item, DWORD backupFlag, DWORD started) override;
    void HandleItemRemoved(tagSYNC_ITEM* task, CFileTreeItem* item) override;

private:
    void InitView();
    void CreateBars();
    void RecalcLayout();
    void MeasureColumns();
    void LoadImageLists();
    void UpdateRootItem(bool keepCollapsed);
    void RebuildChildItems(HTREEITEM parent, CFileTreeNode* node, bool parentChecked);
    HTREEITEM InsertTreeItem(HTREEITEM parent, CFileTreeItem* item, HTREEITEM after, bool parentChecked);
    void FillEntry(TVITEMW& tv, CFileTreeItem* item, bool parentChecked);
    void DeleteEntry(CFileTreeItem* item);
    void ClearNodeHandles(CFileTreeNode* node);
    HTREEITEM EnsureNodeItem(CFileTreeNode* node);
    void ExpandLevels(HTREEITEM entry, int depth);
    void SetCheckImage(HTREEITEM entry, int state);
    void PropagateCheck(HTREEITEM entry, bool checked);
    void RefreshEntries(HTREEITEM parent);
    void DrawItemRow(const NMTVCUSTOMDRAW* draw);
    void ShowCounters();
    void UpdateToolButtons();
    void ShowModeButtons();
    std::u16string ItemPath(const CFileTreeItem* item) const;
    bool IsRunning() const;
    int HeldMessageBox(UINT type, UINT textId);
    void DropPendingRemovals();
    void LogButtons();
    bool ViewKey(WPARAM key);

    tagSYNC_ITEM* m_task;
    CKestranehroniser* m_engine = nullptr;
    CFileTreeNode* m_root = nullptr;
    DWORD m_state = 0;
    int m_showMode = 0;
    HTREEITEM m_rootEntry = nullptr;
    CScrollTreeCtrl m_tree;
    CVykHeaderControl m_header;
    CVykToolBar m_toolBar;
    CVykStatusBar m_status;
    HIMAGELIST m_images = nullptr;
    HIMAGELIST m_checks = nullptr;
    HBRUSH m_background = nullptr;
    int m_dpi = 96;
    int m_widths[5] = {};
    int m_columns = 4;
    bool m_hasFolder2 = true;
    bool m_keepsBackups = false;
    bool m_closing = false;
    bool m_unitMb = false;
    std::u16string m_kbText, m_mbText;
    // The speed and the time left, from the done bytes over time.
    uint64_t m_speedBytes = 0;
    DWORD m_speedTick = 0;
    uint64_t m_speed = 0;
    // Items hidden by a type or name exclusion, with their filter flags.
    std::unordered_map<const CFileTreeItem*, uint32_t> m_hidden;
    struct {
        UINT command = 0;
        CFileTreeItem* item = nullptr;
        std::u16string pattern;
        uint32_t savedFilter = 0;
        bool savedCheck = false;
    } m_lastExclusion;
    // Removals the engine waits for: requested and handled counts.
    std::mutex m_removalLock;
    std::condition_variable m_removalDone;
    std::vector<CFileTreeItem*> m_removals;
    uint64_t m_removalsRequested = 0;
    uint64_t m_removalsHandled = 0;
    bool m_removalsClosed = false;
    int m_holdRemovals = 0;   // a box of this view is open: items stay alive
    HWND m_backwardButton = nullptr;
    bool m_backward = false;   // the close was asked by "Backward to wizard"
};

// Opens (or shows) the task's file view for the run queue: 1 when shown.
int OpenTaskFileView(tagSYNC_ITEM* task, int joining);
// With a hook set, the view of a run its program started from the file
// manager's menu (bShellTask) shows "Backward to wizard" (command 1527):
// it closes the view as Close does, then tells the hook.
using FILE_VIEW_BACKWARD = void (*)(tagSYNC_ITEM* task);
void SetFileViewBackwardHook(FILE_VIEW_BACKWARD hook);
