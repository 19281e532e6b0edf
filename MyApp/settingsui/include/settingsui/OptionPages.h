// The pages of the program options sheet. Each works on its own copy of
// the settings it edits; the sheet compares and applies them after OK.
#pragma once

#include <memory>
#include <string>

#include "settingsui/MyPropertyPage.h"
#include "platform/mail.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/FtpFirewall.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/MailServer.h"
#include "uikit/WndDisplayColor.h"
#include "uikit/WndMessageList.h"

class COPP_General : public CMyPropertyPage {
public:
    COPP_General();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    DWORD runSequentially = 0, savePlain = 0;
    tagAUTOSTART_STATE autoStart;

private:
    void EnableStartBoxes();
};

class COPP_View : public CMyPropertyPage {
public:
    COPP_View();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
};

class COPP_Color : public CMyPropertyPage {
public:
    // taskList: the task list's colours (mode 1), else the file lists'.
    COPP_Color(bool taskList, UINT captionId);
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool changed = false;

private:
    CWndDisplayColor m_colors;
};

class COPP_Tools : public CMyPropertyPage {
public:
    COPP_Tools();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    std::u16string m_shown;
};

class COPP_Temp : public CMyPropertyPage {
public:
    COPP_Temp();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    std::u16string folder;    // empty: the system's
    int clearDays = 3;
    bool folderShownDefault = false;   // the system folder shown, not chosen

private:
    std::u16string m_shown;
};

// The access password: a set one is asked for before it can be changed.
class COPP_Login : public CMyPropertyPage {
public:
    COPP_Login();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
};

// A combo box of firewall or proxy types, the type as item data.
class CFTPFirewallTypeComboBox {
public:
    explicit CFTPFirewallTypeComboBox(bool sftp) : m_sftp(sftp) {}
    void Attach(HWND combo);
    void SelectType(int type);
    int GetSelectedType(int keep) const;

private:
    bool m_sftp;
    HWND m_combo = nullptr;
};

class COPP_FtpProxy : public CMyPropertyPage {
public:
    // templateId IDD_OPTIONS_SFTP_PROXY: the SFTP proxy.
    explicit COPP_FtpProxy(UINT templateId);
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    tagFTP_FIREWALL record{};

private:
    void ShowUserFields(int type);
    bool m_sftp;
    CFTPFirewallTypeComboBox m_types;
};

class COPP_FtpActiveMode : public CMyPropertyPage {
public:
    COPP_FtpActiveMode();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    tagFTP_ACTIVE_MODE record{};

private:
    void ApplyModeRule();
};

class COPP_HttpProxy : public CMyPropertyPage {
public:
    COPP_HttpProxy();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    CHttpProxyInfo record;

private:
    void Fill(bool applyRule = true);
    void RadioRule(int radio);
    int m_filling = 0;
};

class COPP_Mail : public CMyPropertyPage {
public:
    COPP_Mail();
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    tagMAIL_SERVER record{};

private:
    bool Save();
    void EnableAuth(int mode);
};

// Sends one test mail with the page's record and lists the library's lines.
class CDlgTestMail : public CDialog, public IMailNotify {
public:
    CDlgTestMail(const tagMAIL_SERVER& settings, HWND parent);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    int GetMailNotifyMask() override { return 1; }
    void OnMailMessage(const WCHAR* text, const WCHAR* detail) override;
    void Send();
    CWndMessageList& Lines() { return m_lines; }

private:
    tagMAIL_SERVER m_settings;
    CWndMessageList m_lines;
};
