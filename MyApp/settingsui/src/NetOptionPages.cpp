// The FTP firewall, SFTP proxy, FTP active-mode and HTTP proxy pages.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/NetAddress.h"
#include "platform/codepage.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "settingsui/OptionPageRules.h"
#include "settingsui/OptionPages.h"
#include "13-settingsui.h"

namespace {

// The value ResolveIPv4W results are compared with below to detect a name that did not resolve.
constexpr uint32_t kNetPageNoAddress = 0xFFFFFFFFu;

// Prints the high byte first: 0x01020304 comes out as 1, 2, 3 and 4 in that order. Four numbers of
// three digits, three dots and the terminator need 16 bytes, so the buffer of 20 holds any value.
std::u16string NetPageDotted(DWORD a)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return WideFromUtf8(text);
}

}   // namespace

// Type combo ----------------------------------------------------------------

void CFTPFirewallTypeComboBox::Attach(HWND combo)
{
    // Kept for SelectType and GetSelectedType, so Attach must run before either of them.
    m_combo = combo;
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    std::vector<int> types;
    GetFirewallTypeList(types, m_sftp);
    for (int type : types) {
        std::u16string name;
        GetFirewallTypeName(type, name);
        const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        // The type number travels as item data at the index CB_ADDSTRING returned, because a
        // position in the list says nothing about the type and a sorted combo may insert anywhere.
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), type);
    }
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

// Searches the item data for the type. A type that is not in this list selects the first entry, so
// the combo does not end up blank.
void CFTPFirewallTypeComboBox::SelectType(int type)
{
    const LRESULT n = SendMessageW(m_combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (SendMessageW(m_combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == type) {
            SendMessageW(m_combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    SendMessageW(m_combo, CB_SETCURSEL, 0, 0);
}

int CFTPFirewallTypeComboBox::GetSelectedType(int keep) const
{
    const LRESULT sel = SendMessageW(m_combo, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected; the caller's own value then comes back
    // unchanged.
    if (sel < 0) return keep;
    return static_cast<int>(SendMessageW(m_combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

// FTP and SFTP proxy ----------------------------------------------------------

COPP_FtpProxy::COPP_FtpProxy(UINT templateId)
    : CMyPropertyPage(templateId), m_sftp(templateId == IDD_OPTIONS_SFTP_PROXY), m_types(templateId == IDD_OPTIONS_SFTP_PROXY)
{
    // Starts from default settings. OnInitDialog shows whatever record holds by then, so values to
    // be edited must be put in before the page is created.
    InitFtpFirewallSettings(record);
}

BOOL COPP_FtpProxy::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // Limits in characters, chosen to fit the later reads: a password of 31 leaves room for the
    // terminator in 32. Six characters still allow a port such as 700000, which OnKillActive has
    // to sort out.
    const std::pair<int, int> limits[] = {{IDC_PROXY_HOST, 127}, {IDC_PROXY_PORT, 6}, {IDC_PROXY_USER, 64}, {IDC_PROXY_PASSWORD, 31}};
    for (auto [id, n] : limits) SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
    SetItemText(IDC_PROXY_HOST, record.szHost);
    SetDlgItemInt(m_hWnd, IDC_PROXY_PORT, record.wPort, FALSE);
    SetItemText(IDC_PROXY_USER, record.szUser);
    SetItemText(IDC_PROXY_PASSWORD, record.szPassword);
    // The list has to be filled before a type can be selected, since Attach empties the combo and
    // selects its first entry.
    m_types.Attach(GetDlgItem(IDC_PROXY_TYPE));
    m_types.SelectType(record.iType);
    ShowUserFields(record.iType);
    return TRUE;
}

void COPP_FtpProxy::ShowUserFields(int type)
{
    // Labels are hidden together with their edits. Hidden edits keep their text, and OnKillActive
    // still reads it.
    const bool show = !FirewallTypeHidesUser(type);
    for (int id : {IDC_PROXY_USER, IDC_PROXY_USER_LABEL, IDC_PROXY_PASSWORD, IDC_PROXY_PASSWORD_LABEL}) ShowItem(id, show);
}

BOOL COPP_FtpProxy::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Only a choice made by the user arrives here: CB_SETCURSEL sends no CBN_SELCHANGE, so filling
    // the page does not replace a stored port. A new type does replace it, for example with 1080
    // for type 12.
    if (LOWORD(wParam) == IDC_PROXY_TYPE && HIWORD(wParam) == CBN_SELCHANGE) {
        record.iType = m_types.GetSelectedType(record.iType);
        SetDlgItemInt(m_hWnd, IDC_PROXY_PORT, static_cast<UINT>(FirewallTypePort(record.iType)), FALSE);
        ShowUserFields(record.iType);
        return TRUE;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_FtpProxy::OnKillActive()
{
    const int type = m_types.GetSelectedType(record.iType);
    const std::u16string host = ItemText(IDC_PROXY_HOST, 128), user = ItemText(IDC_PROXY_USER, 64),
                         password = ItemText(IDC_PROXY_PASSWORD, 32);
    const long long port = PageUnsignedNumber(ItemText(IDC_PROXY_PORT, 8));
    // record takes the fields before they are checked, so it holds them even when the page then
    // stays open. A port that is empty, 0, not a number or above 65535 becomes the type's own:
    // 70000 with type 10 is stored as 3128.
    SetFtpFirewallSettings(&record, type, host.c_str(), user.c_str(), password.c_str(),
                           static_cast<WORD>(port > 0 && port <= 0xFFFF ? port : FirewallTypePort(type)));
    // The missing field gets the focus and FALSE keeps the page active. CheckFirewallPage decides
    // by type which fields are required.
    switch (CheckFirewallPage(type, host, user)) {
    case FirewallField::Host: FocusEdit(IDC_PROXY_HOST); return FALSE;
    case FirewallField::User: FocusEdit(IDC_PROXY_USER); return FALSE;
    case FirewallField::None: break;
    }
    return CMyPropertyPage::OnKillActive();
}

// FTP active mode -------------------------------------------------------------

COPP_FtpActiveMode::COPP_FtpActiveMode() : CMyPropertyPage(IDD_OPTIONS_FTP_ACTIVE) { InitFtpActiveModeSettings(record); }

BOOL COPP_FtpActiveMode::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_FTPAM_URL, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageW(m_hWnd, IDC_FTPAM_STATIC_ADDRESS, EM_LIMITTEXT, 127, 0);
    SetChecked(IDC_FTPAM_LIMIT, record.bLimitPorts != 0);
    SetDlgItemInt(m_hWnd, IDC_FTPAM_PORT_LOW, static_cast<UINT>(record.iPortLow), FALSE);
    SetDlgItemInt(m_hWnd, IDC_FTPAM_PORT_HIGH, static_cast<UINT>(record.iPortHigh), FALSE);
    EnableItem(IDC_FTPAM_PORT_LOW, record.bLimitPorts != 0);
    EnableItem(IDC_FTPAM_PORT_HIGH, record.bLimitPorts != 0);
    // The mode is used as an offset from the first radio button, so the three ids must be
    // consecutive and in mode order. A stored value outside 0 to 2 is shown as mode 0.
    const int mode = record.iExternalIPMode >= 0 && record.iExternalIPMode <= 2 ? record.iExternalIPMode : 0;
    CheckRadioButton(m_hWnd, IDC_FTPAM_ASK_SYSTEM, IDC_FTPAM_QUERY, IDC_FTPAM_ASK_SYSTEM + mode);
    SetItemText(IDC_FTPAM_STATIC_ADDRESS, WideFromUtf8(record.strExternalIPs));
    SetItemText(IDC_FTPAM_URL, record.szQueryURL);
    SetItemText(IDC_FTPAM_PROXY, NetPageDotted(record.dwHttpProxyIP));
    SetDlgItemInt(m_hWnd, IDC_FTPAM_PROXY_PORT, static_cast<UINT>(record.iHttpProxyPort), FALSE);
    SetChecked(IDC_FTPAM_LOCAL, record.bLocalNoUseExternalIP != 0);
    // Comes after CheckRadioButton because the rule reads the radio buttons, not record.
    ApplyModeRule();
    return TRUE;
}

// Enables the fields that belong to the checked mode: the address edit for the fixed one, URL and
// proxy for the query, and the local box for both. With the first radio button they are all
// disabled.
void COPP_FtpActiveMode::ApplyModeRule()
{
    const bool fixed = Checked(IDC_FTPAM_STATIC), query = Checked(IDC_FTPAM_QUERY);
    EnableItem(IDC_FTPAM_STATIC_ADDRESS, fixed);
    for (int id : {IDC_FTPAM_URL, IDC_FTPAM_PROXY, IDC_FTPAM_PROXY_PORT}) EnableItem(id, query);
    EnableItem(IDC_FTPAM_LOCAL, fixed || query);
}

BOOL COPP_FtpActiveMode::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        // A click from a radio button that is not checked is skipped; the rule runs for the button
        // that became checked.
        if (id >= IDC_FTPAM_ASK_SYSTEM && id <= IDC_FTPAM_QUERY && Checked(id)) ApplyModeRule();
        if (id == IDC_FTPAM_LIMIT) {
            EnableItem(IDC_FTPAM_PORT_LOW, Checked(id));
            EnableItem(IDC_FTPAM_PORT_HIGH, Checked(id));
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

// Copies the page into record and validates the chosen mode on the way. The port limits are
// already stored when an address is refused, but iExternalIPMode changes only after its address
// has resolved. Fields of the modes not chosen keep their former values in record.
BOOL COPP_FtpActiveMode::OnKillActive()
{
    record.bLimitPorts = Checked(IDC_FTPAM_LIMIT) ? 1 : 0;
    record.iPortLow = static_cast<int>(GetDlgItemInt(m_hWnd, IDC_FTPAM_PORT_LOW, nullptr, FALSE));
    record.iPortHigh = static_cast<int>(GetDlgItemInt(m_hWnd, IDC_FTPAM_PORT_HIGH, nullptr, FALSE));
    if (Checked(IDC_FTPAM_STATIC)) {
        const std::u16string text = ItemText(IDC_FTPAM_STATIC_ADDRESS, 128);
        // An empty text is caught before resolving. The address found is not kept: the text as
        // typed goes into strExternalIPs.
        if (text.empty() || ResolveIPv4W(text.c_str()) == kNetPageNoAddress) {
            FocusEdit(IDC_FTPAM_STATIC_ADDRESS);
            return FALSE;
        }
        record.iExternalIPMode = 1;
        record.strExternalIPs = NarrowFromWide(GetACP(), text);
    } else if (Checked(IDC_FTPAM_QUERY)) {
        lstrcpynW(record.szQueryURL, ItemText(IDC_FTPAM_URL, 256).c_str(), 256);
        const std::u16string proxy = ItemText(IDC_FTPAM_PROXY, 128);
        const uint32_t address = proxy.empty() ? kNetPageNoAddress : ResolveIPv4W(proxy.c_str());
        if (address == kNetPageNoAddress) {
            FocusEdit(IDC_FTPAM_PROXY);
            return FALSE;
        }
        record.iExternalIPMode = 2;
        // Unlike the fixed address, the proxy is kept as a number, so a host name typed here is
        // shown as dotted numbers the next time.
        record.dwHttpProxyIP = address;
        record.iHttpProxyPort = static_cast<int>(GetDlgItemInt(m_hWnd, IDC_FTPAM_PROXY_PORT, nullptr, FALSE));
    } else {
        record.iExternalIPMode = 0;
    }
    record.bLocalNoUseExternalIP = Checked(IDC_FTPAM_LOCAL) ? 1 : 0;
    return CMyPropertyPage::OnKillActive();
}

// HTTP proxy -------------------------------------------------------------------

COPP_HttpProxy::COPP_HttpProxy() : CMyPropertyPage(IDD_OPTIONS_HTTP_PROXY) {}

BOOL COPP_HttpProxy::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const std::pair<int, int> limits[] = {{IDC_HTTP_HOST, 127}, {IDC_HTTPS_HOST, 127}, {IDC_HTTP_PORT, 6}, {IDC_HTTPS_PORT, 6},
                                          {IDC_HTTP_USER, 64},  {IDC_HTTP_PASSWORD, 31}, {IDC_HTTP_BYPASS, 255}};
    for (auto [id, n] : limits) SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
    Fill();
    return TRUE;
}

// Shows record in the controls. While m_filling is above zero RadioRule returns at once, so radio
// clicks handled during the fill change nothing. applyRule is false when RadioRule itself calls,
// which keeps the two from calling each other endlessly.
void COPP_HttpProxy::Fill(bool applyRule)
{
    ++m_filling;
    // Anything but 1 or 2 counts as no proxy. The mode is added to the first radio id, so the
    // three ids must follow one another.
    const int mode = record.iProxyUse == 1 || record.iProxyUse == 2 ? record.iProxyUse : 0;
    CheckRadioButton(m_hWnd, IDC_HTTP_NONE, IDC_HTTP_GIVEN, IDC_HTTP_NONE + mode);
    std::u16string http, https;
    int httpPort = 80, httpsPort = 443;
    SplitProxySetting(record.pszSetting ? record.pszSetting : u"", http, httpPort, https, httpsPort);
    SetItemText(IDC_HTTP_HOST, http);
    SetDlgItemInt(m_hWnd, IDC_HTTP_PORT, static_cast<UINT>(httpPort), FALSE);
    SetItemText(IDC_HTTPS_HOST, https);
    SetDlgItemInt(m_hWnd, IDC_HTTPS_PORT, static_cast<UINT>(httpsPort), FALSE);
    SetChecked(IDC_HTTP_AUTH, record.iAuthentication != 0);
    SetItemText(IDC_HTTP_USER, record.szUser);
    SetItemText(IDC_HTTP_PASSWORD, record.szPassword);
    SetItemText(IDC_HTTP_BYPASS, record.pszByPassBeginWith ? record.pszByPassBeginWith : u"");
    SetChecked(IDC_HTTP_BYPASS_LOCAL, record.bByPassLocal != 0);
    --m_filling;
    if (applyRule) RadioRule(IDC_HTTP_NONE + mode);
}

void COPP_HttpProxy::RadioRule(int radio)
{
    // An unchecked radio button is ignored, so a stray click cannot apply the rule of a mode that
    // is not selected.
    if (m_filling || !Checked(radio)) return;
    ++m_filling;
    const int servers[] = {IDC_HTTP_HOST, IDC_HTTP_PORT, IDC_HTTPS_HOST, IDC_HTTPS_PORT};
    const bool auth = record.iAuthentication != 0;
    if (radio == IDC_HTTP_NONE) {
        for (int id : servers) EnableItem(id, false);
        for (int id : {IDC_HTTP_AUTH, IDC_HTTP_USER, IDC_HTTP_PASSWORD, IDC_HTTP_BYPASS, IDC_HTTP_BYPASS_LOCAL}) EnableItem(id, false);
    } else if (radio == IDC_HTTP_SYSTEM) {
        // Works on a copy, so a failed load leaves the present settings in place. The login fields
        // are carried over from record after a successful load, because they belong to the user
        // and not to the system settings.
        CHttpProxyInfo system = record;
        if (CHttpProxyInfo::LoadSystemProxy(&system)) {
            system.iAuthentication = record.iAuthentication;
            lstrcpynW(system.szUser, record.szUser, 64);
            lstrcpynW(system.szPassword, record.szPassword, 32);
            record = system;
        }
        record.iProxyUse = 1;
        // Lowered so that Fill starts from its normal count, then raised again for the enabling
        // below. Fill rewrites the edits from record, login fields included.
        --m_filling;
        Fill(false);
        ++m_filling;
        // Servers and bypass list are shown for information in this mode; only the login can be
        // edited.
        for (int id : servers) EnableItem(id, false);
        EnableItem(IDC_HTTP_AUTH, true);
        EnableItem(IDC_HTTP_USER, auth);
        EnableItem(IDC_HTTP_PASSWORD, auth);
        EnableItem(IDC_HTTP_BYPASS, false);
        EnableItem(IDC_HTTP_BYPASS_LOCAL, false);
    } else {
        for (int id : servers) EnableItem(id, true);
        EnableItem(IDC_HTTP_AUTH, true);
        EnableItem(IDC_HTTP_USER, auth);
        EnableItem(IDC_HTTP_PASSWORD, auth);
        EnableItem(IDC_HTTP_BYPASS, true);
        EnableItem(IDC_HTTP_BYPASS_LOCAL, true);
    }
    --m_filling;
}

BOOL COPP_HttpProxy::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        if (id >= IDC_HTTP_NONE && id <= IDC_HTTP_GIVEN) RadioRule(id);
        if (id == IDC_HTTP_AUTH) {
            // Stored at once, not just on leaving the page, because RadioRule takes the state of
            // the login edits from record.
            record.iAuthentication = Checked(id) ? 1 : 0;
            EnableItem(IDC_HTTP_USER, Checked(id));
            EnableItem(IDC_HTTP_PASSWORD, Checked(id));
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL COPP_HttpProxy::OnKillActive()
{
    const int mode = Checked(IDC_HTTP_SYSTEM) ? 1 : Checked(IDC_HTTP_GIVEN) ? 2 : 0;
    record.iProxyUse = mode;
    if (mode == 2) {
        const std::u16string http = ItemText(IDC_HTTP_HOST, 128), https = ItemText(IDC_HTTPS_HOST, 128);
        // Resolved only to check them: the names typed are stored.
        if (!http.empty() && ResolveIPv4W(http.c_str()) == kNetPageNoAddress) {
            FocusEdit(IDC_HTTP_HOST);
            return FALSE;
        }
        if (!https.empty() && ResolveIPv4W(https.c_str()) == kNetPageNoAddress) {
            FocusEdit(IDC_HTTPS_HOST);
            return FALSE;
        }
        // Reached after both hosts have passed, so a refused name leaves the old setting
        // untouched. For example, "proxy" with port 8080 and no second host gives "proxy:8080";
        // two empty hosts give an empty text, stored as null.
        const std::u16string setting =
            BuildProxySetting(http, static_cast<int>(GetDlgItemInt(m_hWnd, IDC_HTTP_PORT, nullptr, FALSE)), https,
                              static_cast<int>(GetDlgItemInt(m_hWnd, IDC_HTTPS_PORT, nullptr, FALSE)));
        // record owns this string and releases it with std::free, so a replacement has to come
        // from the malloc family.
        std::free(record.pszSetting);
        record.pszSetting = setting.empty() ? nullptr : WcsDup(setting.c_str());
    }
    record.iAuthentication = Checked(IDC_HTTP_AUTH) ? 1 : 0;
    lstrcpynW(record.szUser, ItemText(IDC_HTTP_USER, 64).c_str(), 64);
    lstrcpynW(record.szPassword, ItemText(IDC_HTTP_PASSWORD, 32).c_str(), 32);
    // A user name is demanded only when a proxy is in use with authentication on. With mode 0 the
    // ticked box is stored but an empty name passes.
    if (mode != 0 && record.iAuthentication && !record.szUser[0]) {
        FocusEdit(IDC_HTTP_USER);
        return FALSE;
    }
    // The bypass edits count only for a proxy given by hand. The other two modes leave the list in
    // record as it was, and a refused user name returns before reaching it.
    if (mode == 2) {
        CHttpProxyInfo::SetByPassList(&record, Checked(IDC_HTTP_BYPASS_LOCAL) ? 1 : 0, ItemText(IDC_HTTP_BYPASS, 256).c_str());
    }
    return CMyPropertyPage::OnKillActive();
}
