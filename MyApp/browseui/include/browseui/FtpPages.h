// The pages of the target picker for FTP/FTPS and SFTP servers: server,
// logon, port, time-out and (FTP) TLS settings above the remote tree.
// The first connection decides trust: an FTPS certificate that fails the
// usual checks, or an SFTP host key not yet known, is shown to the user
// and stored with the side only on the user's yes.
#pragma once

#include <string>

#include "browseui/BrowsePages.h"

// The server box's text as stored: spaces trimmed, a leading "ftp:",
// "sftp:" and "//" dropped in that order; true when any was dropped.
bool CleanFtpServerText(std::u16string& server);
// A remote root as stored: '\' turned into '/', doubled slashes merged,
// a final '/' added; empty gives "/".
std::u16string NormaliseFtpRoot(const std::u16string& typed);

class CDlgBrowse_FTP : public CDlgBrowse_NET {
public:
    explicit CDlgBrowse_FTP(CWnd* picker);
    int LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag) override;
    int SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate) override;
    // The boxes into the bag: 0 refused (focus on the box at fault),
    // 1 nothing changed, 2 a setting changed, 3 the server changed.
    virtual int ReadSettings(int validate);
    int Apply() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // On the loader thread, over a copy of the page's settings.
    CSyncFileSys* Connect() override;

    CVykPropertyBag SettingsCopy() const;
    // What the last failed connection offered to trust (empty: nothing).
    std::u16string OfferedKey() const;

protected:
    CDlgBrowse_FTP(UINT templateId, CWnd* picker);
    CSyncFileSys* NewFileSys() override;
    bool HasConnectionSettings() const override;
    void ShowSettings(int shown) override;
    int LayoutSettings(int left, int right, int top, int rowHeight) override;
    // Fills the boxes from the bag.
    virtual void ShowFields();
    virtual bool Sftp() const { return false; }
    // Before the settings are loaded: the machine-wide proxy when asked for.
    virtual void PrepareFileSys(CSyncFileSys* fs, const CVykPropertyBag& settings);
    // After a failed load: the key to offer the user, empty for none.
    virtual std::u16string UntrustedKey(CSyncFileSys* fs, const CVykPropertyBag& settings);
    virtual const char* TrustKeyName() const { return "Adv.CertThumbprint"; }
    virtual UINT TrustQuestionId() const;
    virtual void OnUseProxy();
    void OnAdvanced();
    void OnTlsModeChanged(int mode);
    void ShowTlsControls();
    std::u16string ItemText(int id, int capacity) const;
    // The questions of a failed connection, on the window's thread.
    int AskTrust(const std::u16string& key);
    int AskContinue(const std::u16string& error);
    void RestartTree();

    mutable std::mutex m_offerLock;
    std::u16string m_offered;
};

class CDlgBrowse_SFTP : public CDlgBrowse_FTP {
public:
    explicit CDlgBrowse_SFTP(CWnd* picker);
    CSyncFileSys* Connect() override;

protected:
    CSyncFileSys* NewFileSys() override;
    bool Sftp() const override { return true; }
    void PrepareFileSys(CSyncFileSys* fs, const CVykPropertyBag& settings) override;
    std::u16string UntrustedKey(CSyncFileSys* fs, const CVykPropertyBag& settings) override;
    const char* TrustKeyName() const override;
    UINT TrustQuestionId() const override;
    void OnUseProxy() override;
};

// The modal "FTP Advanced Setting" sheet over a side's settings; 1 when
// accepted and the keys written, 0 (nothing written) otherwise.
int ShowFtpAdvancedSheet(HWND parent, CVykPropertyBag* bag, int sftp);
