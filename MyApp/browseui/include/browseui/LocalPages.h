// The pages that extend the local folder page: a network share with the
// accounts that reach it, and a zip archive with its password.
#pragma once

#include <string>
#include <vector>

#include "browseui/BrowsePages.h"

// The share a typed path names: "nas:" (any case) and "smb://" accepted,
// "\\server\share\dir" gives root "\\server\share\dir" and resource
// "\\server\share\" (with its backslash); "\\server\share" is its own
// resource. False without a backslash after the server name.
bool CutShareResource(const std::u16string& typed, std::u16string& root, std::u16string& resource);

// Which logon field the next share page focuses, held for the program run
// (1 the share's, 2 the service's, 0 none); the page clears it once used.
int& ShareLogonFocusRequest();

class CDlgBrowse_Network : public CDlgBrowse_LocalFolder {
public:
    explicit CDlgBrowse_Network(CWnd* picker);
    CSyncFileSys* OpenFileSys() override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    int Apply() override;
    // The fields into the settings: 0 no share in the path, 2 when a
    // share or logon property changed, else 1.
    int ReadSettings();
    // The control the pending focus request went to (0 none yet).
    int FocusTarget() const { return m_focusId; }

protected:
    std::u16string TreeRoot() const override { return u"Network"; }
    bool CheckTypedPath(const std::u16string& path, std::u16string& reason) override;
    void ShowSettings(int shown) override;
    void ShowRootPath() override;
    void LayoutCredentials();
    // The share reached with the fields' account; else the server's
    // answer is shown and false returned.
    bool CheckLogon();
    void RestartTree();

    std::u16string m_treeRoot;   // the servers and account the tree was started with
    std::vector<std::u16string> m_servers;   // under m_bagLock
    int m_focusId = 0;
    UINT_PTR m_focusTimer = 0;
};

class CDlgBrowse_ZIP : public CDlgBrowse_LocalFolder {
public:
    explicit CDlgBrowse_ZIP(CWnd* picker);
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    int Apply() override;
    // 0 refused (focus on the path box or the confirmation), else 1.
    int ReadSettings(int validate);

protected:
    bool CheckTypedPath(const std::u16string& path, std::u16string& reason) override;
    void ShowSettings(int shown) override;
    void ShowRootPath() override;
    void LayoutZip();
    bool Protected() const;
};
