// The browse pages of the target picker: the page interface the picker
// drives, the base of the pages whose folders come through a file system,
// and the local folder page.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browseui/FileTreeFileSys.h"
#include "foundation/PropertyBag.h"
#include "platform/afxdlgs.h"
#include "uikit/DialogHelpers.h"
#include "uikit/SizeBar.h"
#include "uikit/WndMessageList.h"

class CCryptFileName;
class CErrorMessage;
class CSyncFileSys_CryptNameLayer;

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
    // The root path (and the page's fields) shown once settings are loaded.
    virtual void ShowRootPath();
    // A favourite picked from the path box's list: its path and settings.
    void PickHistoryEntry();
    // The header's column clicked: the same column turns the order round,
    // another sorts ascending by it; the arrow follows.
    void SortBy(int column);
    void SortChildren(HTREEITEM parent);
    void CreateHeader();
    // "More"/"Less": the settings area under the path row shown or hidden.
    void ToggleSettings();
    virtual void ShowSettings(int shown) { (void)shown; }
    // Places the page's settings between the path row and the tree, from
    // top between left and right; the top left for the tree.
    virtual int LayoutSettings(int left, int right, int top, int rowHeight)
    {
        (void)left, (void)right, (void)rowHeight;
        return top;
    }
    void Layout();
    void InitTree();
    std::u16string PathBoxText() const;

    CFileTree_FileSys m_tree;
    // Made on the tree's loader thread, used on the window's.
    std::atomic<CSyncFileSys*> m_fileSys{nullptr};
    std::u16string m_rootPath;
    std::u16string m_oldName;
    // Read on the loader thread when a remote page connects.
    mutable std::mutex m_bagLock;
    CVykPropertyBag m_bag;
    int m_settingsShown = 1;   // the settings area under the path row
    CBorderHeaderCtrl m_header;
    int m_sort = 0;   // column, direction << 16 (1 descending)
    int m_laidOutWidth = 0;
    bool m_treeStarted = false;
    bool m_creating = false;
};

// The base of every remote page: it owns the connected file system, shows
// the file system's messages in a list below the tree (secrets masked) and,
// with name encryption on, lists stored names in plain through the name
// layer.
class CDlgBrowse_NET : public CDlgBrowse_FileSys, public IFileSysNotify {
public:
    CDlgBrowse_NET(UINT templateId, CWnd* picker);
    ~CDlgBrowse_NET() override;
    void SetNameEncryption(const WCHAR* password, int option, int mode) override;
    // On the tree's loader thread.
    CSyncFileSys* OpenFileSys() override;
    void CloseFileSys() override;
    // The held file system, made and given the page's settings when there
    // is none; null when the settings lack what a connection needs or the
    // settings are refused (told in the message list).
    virtual CSyncFileSys* Connect();
    // Aborts and gives back the held file system.
    virtual void Disconnect();

    uint32_t GetFileSysNotifyMask() override { return 9; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS*) override {}
    // From any thread: the line reaches the list within 3 s or is dropped.
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL DestroyWindow() override;

    CWndMessageList& MessageList() { return m_messages; }
    int NameOption() const { return m_nameOption; }
    // The part of the height below the tree's top that the message list
    // takes: one value for every remote page of the program run.
    static double& MessageShare();

protected:
    // The page's file system, not yet given settings; null when it cannot
    // be made.
    virtual CSyncFileSys* NewFileSys() { return nullptr; }
    virtual bool HasConnectionSettings() const { return true; }
    void LayoutMessages();
    void AddMessageLine(int level, const std::u16string& text);

    int m_nameOption = 0;
    int m_nameMode = 0;
    std::u16string m_namePassword;
    std::unique_ptr<CCryptFileName> m_nameCoder;
    CSyncFileSys_CryptNameLayer* m_nameLayer = nullptr;   // one reference
    CErrorMessage* m_errors = nullptr;                    // one reference
    CSizeBar m_splitter;
    CWndMessageList m_messages;
};

class CShellSpace;

// Folders of this machine, in the namespace the user's desktop shows
// (browseui/ShellSpace.h).
class CDlgBrowse_LocalFolder : public CDlgBrowse_FileSys {
public:
    explicit CDlgBrowse_LocalFolder(CWnd* picker);
    CSyncFileSys* OpenFileSys() override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    int NewFolder() override;

protected:
    bool CheckTypedPath(const std::u16string& path, std::u16string& reason) override;
    std::u16string TreeRoot() const override;
    // An item of the namespace itself (Desktop, Libraries, This PC, a
    // mount...), which is neither renamed nor given new folders.
    bool IsSpaceNode(HTREEITEM item) const;
    // The tree over the real folders alone, from "/" (the share page).
    void WithoutShellSpace();
    std::shared_ptr<const CShellSpace> m_space;
    bool m_thisPcOpened = false;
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
