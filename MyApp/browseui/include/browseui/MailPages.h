// The pages of the two mail stores: their folders in the tree, through
// the store's file system; a store that does not open is asked about.
#pragma once

#include <string>

#include "browseui/BrowsePages.h"

class CDlgBrowse_MailStore : public CDlgBrowse_FileSys {
public:
    CDlgBrowse_MailStore(CWnd* picker, const char16_t* storeName);
    ~CDlgBrowse_MailStore() override;
    // First on the window's thread when the tree starts (a store that fails
    // to load is asked about there), then on the tree's loader thread,
    // which gets the file system held.
    CSyncFileSys* OpenFileSys() override;
    void CloseFileSys() override;
    BOOL OnInitDialog() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    CSyncFileSys* HeldFileSys() const { return m_fileSys.load(); }

protected:
    std::u16string TreeRoot() const override { return u"\\"; }
    virtual CSyncFileSys* NewMailFileSys() = 0;
    const char16_t* m_storeName;
    bool m_onWindowThread = false;
};

class CDlgBrowse_MAPI : public CDlgBrowse_MailStore {
public:
    explicit CDlgBrowse_MAPI(CWnd* picker);

protected:
    CSyncFileSys* NewMailFileSys() override;
};

class CDlgBrowse_WMail : public CDlgBrowse_MailStore {
public:
    explicit CDlgBrowse_WMail(CWnd* picker);

protected:
    CSyncFileSys* NewMailFileSys() override;
};
