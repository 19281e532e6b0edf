/*
 * Asks for a network sign-in together with a local user and password, and tries the connection
 * before it closes. The members supply the starting values and hold the answers after OK. If the
 * connection fails, the user decides whether to keep the entries anyway, and lastError then still
 * holds the reason. A separate helper clears style bits on a dialog control.
 */
#include "settingsui/DlgResourceLogon.h"

#include "desktop/UiServices.h"
#include "platform/errortext.h"
#include "platform/netshare.h"
#include "platform/resources.h"
#include "platform/username.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "13-settingsui.h"

CDlgResourceLogon::CDlgResourceLogon(UINT templateId, HWND parent)
    : CDialog(templateId ? templateId : IDD_RESOURCE_LOGON, parent)
{
}

BOOL CDlgResourceLogon::OnInitDialog()
{
    // The name must be set before the base call, whose data exchange copies the members into the
    // controls. A name given by the caller is kept.
    if (netUser.empty()) {
        WCHAR name[257] = {};
        DWORD size = 257;
        if (GetUserNameW(name, &size)) netUser = name;
    }
    CDialog::OnInitDialog();
    if (!groupCaption.empty()) SetDlgItemTextW(m_hWnd, IDC_LOGON_GROUP, groupCaption.c_str());
    // 63 characters and the terminator fill the 64-character buffers in OnOK.
    SendDlgItemMessageW(m_hWnd, IDC_LOGON_LOCAL_USER, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_LOGON_LOCAL_PASSWORD, EM_LIMITTEXT, 63, 0);
    SetDlgItemTextW(m_hWnd, IDC_LOGON_LOCAL_USER, localUser.c_str());
    SetDlgItemTextW(m_hWnd, IDC_LOGON_LOCAL_PASSWORD, localPassword.c_str());
    return TRUE;
}

void CDlgResourceLogon::DoDataExchange(CDataExchange* dx)
{
    // The same calls serve both directions, as dx decides. The local user and password are not
    // part of this exchange and are moved by hand.
    DDX_Text(dx, IDC_LOGON_RESOURCE, resource);
    DDX_Text(dx, IDC_LOGON_USER, netUser);
    DDX_Text(dx, IDC_LOGON_PASSWORD, netPassword);
}

std::u16string ResourceLogonErrorText(DWORD error)
{
    WCHAR text[512] = {};
    // On failure the buffer stays empty, and the fallback below gives, for example, "Error 1234".
    // System messages end in a line break, which the trimming removes.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
    std::u16string s = text;
    while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r' || s.back() == u' ')) s.pop_back();
    if (s.empty()) {
        for (char c : "Error " + std::to_string(error)) s += static_cast<char16_t>(c);
    }
    return s;
}

void CDlgResourceLogon::OnOK()
{
    if (!UpdateData(TRUE)) return;
    WCHAR local[64] = {}, password[64] = {};
    GetDlgItemTextW(m_hWnd, IDC_LOGON_LOCAL_USER, local, 64);
    GetDlgItemTextW(m_hWnd, IDC_LOGON_LOCAL_PASSWORD, password, 64);
    // The local entries are kept before the connection is tried, so they remain in the members
    // even if the user goes back.
    localUser = local;
    localPassword = password;
    lastError.clear();
    if (networkResource && !resource.empty()) {
        NETRESOURCEW r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpRemoteName = resource.data();
        // "@" is the anonymous user.
        const bool anonymous = netUser == u"@";
        // For the anonymous user the typed password is ignored.
        const DWORD error = WNetAddConnection2W(&r, anonymous ? u"" : netPassword.c_str(), anonymous ? u"" : netUser.c_str(),
                                                CONNECT_TEMPORARY);
        if (error != 0) {
            lastError = ResourceLogonErrorText(error);
            WCHAR format[128] = {};
            AfxLoadString(IDS_LOGON_FAILED_KEEP, format, 128);
            std::u16string question = format;
            const size_t at = question.find(u"%s");
            if (at != std::u16string::npos) question.replace(at, 2, lastError);
            // No is the default button and returns to the dialog with the password selected. Yes
            // closes with OK although the connection failed.
            if (TextMessageBox(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, question.c_str()) != IDYES) {
                ::SetFocus(GetDlgItem(IDC_LOGON_PASSWORD));
                SendDlgItemMessageW(m_hWnd, IDC_LOGON_PASSWORD, EM_SETSEL, 0, -1);
                return;
            }
        }
    }
    EndDialog(m_hWnd, IDOK);
}

void RemoveDlgItemStyle(HWND dialog, int id, DWORD bits)
{
    HWND h = ::GetDlgItem(dialog, id);
    if (!h) return;
    // Other style bits are kept, and a missing control has already returned.
    SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) & ~bits));
}

