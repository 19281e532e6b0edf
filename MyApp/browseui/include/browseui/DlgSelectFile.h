// The file and folder selection dialog over any file system: the folder
// tree below a start folder with three-state check boxes (none, include,
// exclude) or a single selection, renames and new folders in place, the
// file system's messages under the tree (secrets masked) and sorting by
// the header's columns.
#pragma once

#include <string>
#include <vector>

#include "browseui/FileTreeFileSys.h"
#include "platform/afxdlgs.h"
#include "settingsui/ExclusionSideBrowser.h"
#include "uikit/DialogHelpers.h"
#include "uikit/SizeBar.h"
#include "uikit/WndMessageList.h"

class CDlgSelectFile : public CDialog, public IFileSysNotify, public CInitFileSys {
public:
    explicit CDlgSelectFile(HWND parent);
    ~CDlgSelectFile() override;

    // 1 when closed with OK (the selection as it stands), else 0; 0 at once
    // without a file system.
    int Browse(CSyncFileSys* fileSys, std::vector<tagSELECT_ITEM>& selection, const std::u16string& startFolder,
               DWORD options);

    uint32_t GetFileSysNotifyMask() override { return 9; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS*) override {}
    // From any thread: the line reaches the list within 3000 ms or is dropped.
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override;
    CSyncFileSys* OpenFileSys() override { return m_fileSys; }
    void CloseFileSys() override {}

    BOOL OnInitDialog() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL DestroyWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    CFileTree_FileSys& Tree() { return m_tree; }
    CWndMessageList& Messages() { return m_messages; }

private:
    void Layout();
    void CreateHeader();
    void SortBy(int column);
    void ShowLabel();
    bool EndLabelEdit(const NMTVDISPINFOW* info);

    CFileTree_FileSys m_tree;
    CSyncFileSys* m_fileSys = nullptr;
    std::vector<tagSELECT_ITEM>* m_selection = nullptr;
    DWORD m_options = 0;
    std::u16string m_start = u"/";
    double m_ratio = 0;
    CBorderHeaderCtrl m_header;
    CWndMessageList m_messages;
    CSizeBar m_splitter;
    int m_sort = 0;   // column, direction << 16 (1 descending)
    std::u16string m_label;
    bool m_editing = false;
    bool m_cycling = false;
    int m_laidOutWidth = 0;
};

// Makes the dialog the selection window of the Exclusion page's browser.
void InstallSelectFileDialog();
