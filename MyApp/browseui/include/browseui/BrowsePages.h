// The browse pages of the target picker: the page interface the picker
// drives, the base of the pages whose folders come through a file system,
// and the local folder page.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "browseui/FileTreeFileSys.h"
#include "foundation/PropertyBag.h"
#include "platform/afxdlgs.h"

class CDlgBrowse_Base : public CDialog {
public:
    CDlgBrowse_Base(UINT templateId, CWnd* picker);
    virtual void SetFavourites(CVykPropertyBags* favourites) { m_favourites = favourites; }
    virtual int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) = 0;
    // 0 refused (with a message when validating).
    virtual int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) = 0;
    virtual int NewFolder() = 0;
    virtual int CreatePage(HWND parent) = 0;
    virtual void StopBrowsing() { m_stop = 1; }
    virtual void SetNameEncryption(const WCHAR* password, int option, int mode)
    {
        (void)password, (void)option, (void)mode;
    }
    int Stopped() const { return m_stop; }

protected:
    CVykPropertyBags* m_favourites = nullptr;
    int m_stop = 0;
};

// A page whose folders are listed through a file system it owns.
class CDlgBrowse_FileSys : public CDlgBrowse_Base, public CInitFileSys {
public:
    CDlgBrowse_FileSys(UINT templateId, CWnd* picker);
    ~CDlgBrowse_FileSys() override;
    int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    int NewFolder() override;
    int CreatePage(HWND parent) override;
    void StopBrowsing() override;
    void CloseFileSys() override {}
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL DestroyWindow() override;

    CFileTree_FileSys& Tree() { return m_tree; }
    const std::u16string& RootPath() const { return m_rootPath; }
    // "Go": the typed path shown in the tree; 0 when it is refused.
    virtual int Apply();

protected:
    virtual std::u16string TreeRoot() const { return u"/"; }
    // Whether a typed path may be shown; else the path to tell about.
    virtual bool CheckTypedPath(const std::u16string& path, std::u16string& reason);
    void ShowRootPath();
    // A favourite picked from the path box's list: its path and settings.
    void PickHistoryEntry();
    void Layout();
    void InitTree();
    std::u16string PathBoxText() const;

    CFileTree_FileSys m_tree;
    // Made on the tree's loader thread, used on the window's.
    std::atomic<CSyncFileSys*> m_fileSys{nullptr};
    std::u16string m_rootPath;
    std::u16string m_oldName;
    CVykPropertyBag m_bag;
    bool m_treeStarted = false;
    bool m_creating = false;
};

// Folders of this machine.
class CDlgBrowse_LocalFolder : public CDlgBrowse_FileSys {
public:
    explicit CDlgBrowse_LocalFolder(CWnd* picker);
    CSyncFileSys* OpenFileSys() override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;

protected:
    bool CheckTypedPath(const std::u16string& path, std::u16string& reason) override;
};

// A kind whose page is still to come: says so and keeps the side as it is.
class CDlgBrowse_Pending : public CDlgBrowse_Base {
public:
    explicit CDlgBrowse_Pending(CWnd* picker);
    int LoadSettings(const std::u16string&, const CVykPropertyBag&) override { return 1; }
    int SaveSettings(std::u16string&, CVykPropertyBag&, int validate) override;
    int NewFolder() override { return 0; }
    int CreatePage(HWND parent) override;
};
