// Dialog classes in the class-library shape the desktop programs are
// written against: CDialog over the layer's template dialogs, and
// CPropertySheet/CPropertyPage over its property sheets (PSN_* become the
// page's virtual functions, with the class library's default answers).
#pragma once

#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "platform/prsht.h"

// What UpdateData hands to DoDataExchange. Fail() refuses the data: the
// controls keep what the user typed.
struct CDataExchange {
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    BOOL m_bFailed = FALSE;
    void Fail() { m_bFailed = TRUE; }
};

// The dialog's control id and a value of the object, either way by
// m_bSaveAndValidate. A number that does not parse fails the exchange with
// the focus on its control.
void DDX_Text(CDataExchange* dx, int id, std::u16string& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
// BM_GETCHECK/BM_SETCHECK.
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked radio button of the group that starts at id
// (-1 none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
// CB_GETCURSEL/CB_SETCURSEL.
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// The control becomes the object's (subclassed) the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, HWND parent = nullptr) : m_nIDTemplate(templateId), m_hParent(parent) {}
    virtual INT_PTR DoModal();
    // Modeless: the dialog of the template (0: the object's own), made
    // hidden unless the template says WS_VISIBLE; FALSE when it could not
    // be made. The window ends with DestroyWindow, never EndDialog.
    BOOL Create(UINT templateId = 0, HWND parent = nullptr);
    BOOL CreateIndirect(const void* dialogTemplate, HWND parent = nullptr);
    // TRUE: the controls' data into the object, FALSE: the object's data
    // into the controls. FALSE when DoDataExchange failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange*) {}
    // The object's data into the controls.
    virtual BOOL OnInitDialog();
    // Takes the data, then ends the modal loop with IDOK.
    virtual void OnOK();
    virtual void OnCancel() { EndDialog(m_hWnd, IDCANCEL); }
    // WM_COMMAND: OK and Cancel, other commands by OnCmdMsg.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // Every message first (through the dialog procedure).
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

    UINT m_nIDTemplate;

protected:
    // The dialog procedure of the class: the object comes with WM_INITDIALOG.
    static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_hParent;
};

// The dialog class the newer dialogs derive from.
class CDialogEx : public CDialog {
public:
    using CDialog::CDialog;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId);
    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive() { return TRUE; }
    // Default: OnOK, and the change is kept.
    virtual BOOL OnApply();
    // Default: OnCancel.
    virtual void OnReset();
    virtual LRESULT OnWizardBack() { return 0; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }
    virtual BOOL OnQueryCancel() { return TRUE; }
    void OnOK() override { m_bModified = FALSE; }
    void OnCancel() override {}
    void SetModified(BOOL changed = TRUE);
    CPropertySheet* GetSheet() const { return m_pSheet; }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    PROPSHEETPAGEW m_psp{};
    BOOL m_bModified = FALSE;
    // A wizard page's header texts: with one, the sheet's page gets
    // PSP_USEHEADERTITLE (PSP_USEHEADERSUBTITLE).
    std::u16string m_strHeaderTitle, m_strHeaderSubTitle;

private:
    friend class CPropertySheet;
    static INT_PTR PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    CPropertySheet* m_pSheet = nullptr;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(LPCWSTR caption, HWND parent = nullptr, UINT selectPage = 0);
    // On an open sheet also its PSM_ADDPAGE; RemovePage sends PSM_REMOVEPAGE
    // (the page's window goes; the object stays the caller's).
    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    // The page before the index-th (0..count - 1); on an open sheet also
    // its PSM_INSERTPAGE. FALSE, the page not taken, for another index or
    // when the open sheet refuses it.
    BOOL InsertPageAt(int index, CPropertyPage* page);
    int GetPageIndex(CPropertyPage* page) const;
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    bool IsWizard() const { return (m_psh.dwFlags & (PSH_WIZARD | PSH_WIZARD97)) != 0; }
    // Posted, as the page changes its buttons while it becomes active.
    void SetWizardButtons(DWORD flags);
    int GetActiveIndex() const;
    CPropertyPage* GetActivePage() const;
    BOOL SetActivePage(int index);
    // IDOK (ID_WIZFINISH for a wizard) or IDCANCEL; -1 when it could not run.
    virtual INT_PTR DoModal();

    PROPSHEETHEADERW m_psh{};

protected:
    // True: the object takes the sheet window's messages (OnWndMsg,
    // OnNotify) from its first page's creation on.
    virtual bool TakesSheetMessages() const { return false; }
    // The sheet's page of an object (its template, title and header
    // texts), as AddPage and DoModal build it, for this sheet; null when
    // it cannot be made.
    HPROPSHEETPAGE CreatePage(CPropertyPage* page);
    std::vector<CPropertyPage*> m_pages;

private:
    friend class CPropertyPage;
    static PROPSHEETPAGEW SheetPageOf(CPropertyPage* page);
    std::u16string m_caption;
};
