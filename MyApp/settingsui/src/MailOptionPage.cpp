// The mail server page and the test mail.
#include <cstring>

#include "engine/ResultMail.h"
#include "platform/codepage.h"
#include "platform/mail.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "settingsui/OptionPageRules.h"
#include "settingsui/OptionPages.h"
#include "13-settingsui.h"

namespace {

constexpr const WCHAR* kMailPageProduct = u"Tarvenix 2026";

std::u16string MailPageText(const char* narrow)
{
    const int n = MultiByteToWideChar(GetACP(), 0, narrow, -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(GetACP(), 0, narrow, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::u16string MailPageFormat(UINT id, const WCHAR* arg)
{
    WCHAR format[256] = {};
    AfxLoadString(id, format, 256);
    std::u16string s = format;
    const size_t at = s.find(u"%s");
    if (at != std::u16string::npos) s.replace(at, 2, arg);
    return s;
}

}   // namespace

COPP_Mail::COPP_Mail() : CMyPropertyPage(IDD_OPTIONS_MAIL)
{
    std::memset(&record, 0, sizeof record);
    InitMailServerSettings(&record);
}

BOOL COPP_Mail::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const std::pair<int, int> limits[] = {{IDC_MAIL_SMTP, 179}, {IDC_MAIL_SMTP_PORT, 5}, {IDC_MAIL_FROM, 255}, {IDC_MAIL_TIMEOUT, 3},
                                          {IDC_MAIL_POP3, 179}, {IDC_MAIL_POP3_PORT, 5}, {IDC_MAIL_USER, 127}, {IDC_MAIL_PASSWORD, 31}};
    for (auto [id, n] : limits) SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
    SetItemText(IDC_MAIL_SMTP, MailPageText(record.szSmtpServer));
    const int mode = MailAuthMode(record.szPop3Server);
    SetItemText(IDC_MAIL_POP3, mode == 1 ? MailPageText(record.szPop3Server) : u"");
    CheckRadioButton(m_hWnd, IDC_MAIL_AUTH_NONE, IDC_MAIL_AUTH_SMTP, IDC_MAIL_AUTH_NONE + mode);
    EnableAuth(mode);
    SetItemText(IDC_MAIL_FROM, MailPageText(record.szMailFrom));
    SetItemText(IDC_MAIL_USER, MailPageText(record.szPop3User));
    SetItemText(IDC_MAIL_PASSWORD, MailPageText(record.szPop3Password));
    // Nothing stored yet: the page's defaults.
    const int smtpPort = record.iSmtpPort > 0 ? record.iSmtpPort : record.bSmtpSSL ? 465 : 25;
    SetItemText(IDC_MAIL_SMTP_PORT, PageNumberText(smtpPort));
    SetItemText(IDC_MAIL_POP3_PORT, PageNumberText(mode == 1 && record.iPop3Port > 0 ? record.iPop3Port : 110));
    SetItemText(IDC_MAIL_TIMEOUT, PageNumberText(record.iTimeOut > 0 ? record.iTimeOut : 60));
    SetChecked(IDC_MAIL_SSL, record.bSmtpSSL != 0);
    return TRUE;
}

void COPP_Mail::EnableAuth(int mode)
{
    EnableItem(IDC_MAIL_POP3, mode == 1);
    EnableItem(IDC_MAIL_POP3_PORT, mode == 1);
    EnableItem(IDC_MAIL_USER, mode != 0);
    EnableItem(IDC_MAIL_PASSWORD, mode != 0);
}

BOOL COPP_Mail::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        if (id >= IDC_MAIL_AUTH_NONE && id <= IDC_MAIL_AUTH_SMTP) {
            EnableAuth(id - IDC_MAIL_AUTH_NONE);
            if (id == IDC_MAIL_AUTH_POP && ItemText(IDC_MAIL_POP3_PORT, 8).empty()) SetItemText(IDC_MAIL_POP3_PORT, u"110");
            return TRUE;
        }
        if (id == IDC_MAIL_SSL) {
            record.bSmtpSSL = Checked(id) ? 1 : 0;
            SetItemText(IDC_MAIL_SMTP_PORT, MailPortAfterSsl(Checked(id), ItemText(IDC_MAIL_SMTP_PORT, 8)));
            return TRUE;
        }
        if (id == IDC_MAIL_TEST) {
            Save();
            CDlgTestMail test(record, m_hWnd);
            test.DoModal();
            return TRUE;
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

bool COPP_Mail::Save()
{
    tagMAIL_PAGE_INPUT in;
    in.smtpServer = ItemText(IDC_MAIL_SMTP, 180);
    in.smtpPort = ItemText(IDC_MAIL_SMTP_PORT, 8);
    in.sender = ItemText(IDC_MAIL_FROM, 256);
    in.timeOut = ItemText(IDC_MAIL_TIMEOUT, 8);
    in.pop3Server = ItemText(IDC_MAIL_POP3, 180);
    in.pop3Port = ItemText(IDC_MAIL_POP3_PORT, 8);
    in.user = ItemText(IDC_MAIL_USER, 128);
    in.password = ItemText(IDC_MAIL_PASSWORD, 32);
    in.ssl = Checked(IDC_MAIL_SSL);
    in.mode = Checked(IDC_MAIL_AUTH_POP) ? 1 : Checked(IDC_MAIL_AUTH_SMTP) ? 2 : 0;
    switch (SaveMailPage(record, in, NameToIPAddress)) {
    case MailField::None: return true;
    case MailField::SmtpServer: FocusEdit(IDC_MAIL_SMTP); break;
    case MailField::SmtpPort: SetItemText(IDC_MAIL_SMTP_PORT, in.smtpPort); FocusEdit(IDC_MAIL_SMTP_PORT); break;
    case MailField::Sender: FocusEdit(IDC_MAIL_FROM); break;
    case MailField::Pop3Server: FocusEdit(IDC_MAIL_POP3); break;
    case MailField::Pop3Port: SetItemText(IDC_MAIL_POP3_PORT, in.pop3Port); FocusEdit(IDC_MAIL_POP3_PORT); break;
    }
    return false;
}

BOOL COPP_Mail::OnKillActive() { return Save() ? CMyPropertyPage::OnKillActive() : FALSE; }

// Test mail -------------------------------------------------------------------

CDlgTestMail::CDlgTestMail(const tagMAIL_SERVER& settings, HWND parent) : CDialog(IDD_TEST_MAIL, parent), m_settings(settings) {}

BOOL CDlgTestMail::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_TESTMAIL_SUBJECT, EM_LIMITTEXT, 127, 0);
    SendDlgItemMessageW(m_hWnd, IDC_TESTMAIL_ADDRESS, EM_LIMITTEXT, 255, 0);
    SetDlgItemTextW(m_hWnd, IDC_TESTMAIL_SUBJECT, MailPageFormat(IDS_TEST_MAIL_SUBJECT, kMailPageProduct).c_str());
    SetDlgItemTextW(m_hWnd, IDC_TESTMAIL_ADDRESS, MailPageText(m_settings.szMailFrom).c_str());
    HWND holder = GetDlgItem(IDC_TESTMAIL_PLACEHOLDER);
    RECT r{};
    ::GetWindowRect(holder, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    ::ShowWindow(holder, SW_HIDE);
    m_lines.CreateList(0, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, a.x, a.y, b.x - a.x, b.y - a.y, m_hWnd,
                       IDC_TESTMAIL_LIST);
    return TRUE;
}

void CDlgTestMail::OnMailMessage(const WCHAR* text, const WCHAR* detail)
{
    if (!text) return;
    std::u16string line = MaskMailLine(text);
    if (detail && detail[0]) line += u": " + MaskMailLine(detail);
    m_lines.AddMessage(line.c_str(), 0, 0, TRUE);
    // The lines show while the library works on this thread.
    if (HWND list = m_lines.GetSafeHwnd()) ::UpdateWindow(list);
}

void CDlgTestMail::Send()
{
    m_lines.RemoveAll();
    EMAIL_ACCOUNT account;
    MailAccountFromSettings(m_settings, &account);
    if (!EMail_SetAccount(&account)) {
        WCHAR text[128] = {};
        AfxLoadString(IDS_TEST_MAIL_ACCOUNT_FAILED, text, 128);
        m_lines.AddMessage(text, 4, 0, TRUE);
    }
    std::memset(&account, 0, sizeof account);
    WCHAR subject[128] = {}, address[256] = {};
    GetDlgItemTextW(m_hWnd, IDC_TESTMAIL_SUBJECT, subject, 128);
    GetDlgItemTextW(m_hWnd, IDC_TESTMAIL_ADDRESS, address, 256);
    if (!address[0]) {
        ::SetFocus(GetDlgItem(IDC_TESTMAIL_ADDRESS));
        return;
    }
    const std::string subject8 = Utf8FromWide(subject), address8 = Utf8FromWide(address);
    SMTP_SEND send{};
    send.pszCharset = "utf-8";
    send.pszRecipients = address8.c_str();
    send.pszSubject = subject8.c_str();
    send.pszBody = "Test Mail Text.";
    send.pNotify = this;
    Email_SendEx(&send);
}

BOOL CDlgTestMail::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_TESTMAIL_SEND && HIWORD(wParam) == BN_CLICKED) {
        Send();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CDlgTestMail::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_SIZE && m_lines.GetSafeHwnd()) {
        const int w = LOWORD(lParam), h = HIWORD(lParam);
        if (w > 100 && h > 50) {
            RECT r{};
            ::GetWindowRect(m_lines.GetSafeHwnd(), &r);
            POINT a{r.left, r.top};
            ::ScreenToClient(m_hWnd, &a);
            ::MoveWindow(m_lines.GetSafeHwnd(), a.x, a.y, w - 2 * a.x, h - a.y - 5, TRUE);
        }
    }
    if (message == WM_DESTROY) m_lines.DestroyList();
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}
