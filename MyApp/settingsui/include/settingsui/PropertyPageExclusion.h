// The Exclusion page: the ordered include and exclude rules of a task, the
// first-level flag, the sub-string exclusions and the reparse-point flag;
// the rules are in ExclusionPageRules.h, the side browser in
// ExclusionSideBrowser.h.
#pragma once

#include <memory>

#include "platform/afxcmn.h"
#include "settingsui/ExclusionPageRules.h"
#include "settingsui/MyPropertyPage.h"
#include "uikit/StaticTransBmp.h"

// The rule list: Ctrl+V, or WM_USER+10 sent to it, asks its parent to paste.
class CListCtrl_Paste : public CWnd {
public:
    static constexpr UINT kPasteMessage = 0x0400 + 10;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// The edit over a row while its text is being edited: Enter ends it,
// Escape cancels, leaving it ends it.
class CExclusionRowEdit : public CWnd {
public:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    HWND page = nullptr;
};

class CPropertyPageExclusion : public CMyPropertyPage {
public:
    static constexpr UINT kEndEditMessage = 0x0400 + 11;   // wParam 1 keep the text, 0 cancel

    explicit CPropertyPageExclusion(UINT templateId = 526, UINT captionId = 0);
    ~CPropertyPageExclusion() override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnWizardFinish() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    int LoadFromTask(tagSYNC_ITEM& task);
    int SaveToTask(tagSYNC_ITEM& task);
    void BrowseSide(int side);
    // Each text pasted as the clipboard holds it; rows added.
    int Paste();
    const CExclusionRows& Rows() const { return m_rows; }

protected:
    DWORD HelpContext() const override { return 131329; }

private:
    HWND List() const { return GetDlgItem(IDC_LIST_ID); }
    static constexpr int IDC_LIST_ID = 12700;
    void Fill();
    void ShowRow(int i);
    void UpdateButtons();
    void ReadSelection();
    void ShowMenu();
    void FocusRow(int row, bool edit);
    void BeginEdit(int row);
    void EndEdit(bool keep);
    void Drop(HDROP drop);

    CExclusionRows m_rows;
    CListCtrl_Paste m_list;
    CImageList m_images;
    CStaticTransBmp m_picture;
    std::unique_ptr<CExclusionRowEdit> m_edit;
    int m_editRow = -1;
    bool m_filling = false;
    bool m_loaded = false;
};
