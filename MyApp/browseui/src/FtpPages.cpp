/*
 * Runs the FTP and SFTP pages of a browse dialog: moves the connection settings between the
 * controls and a property bag, and opens the client whose folders fill the tree. ReadSettings
 * takes the controls into m_bag; Apply then restarts the tree or just selects a path, and Connect,
 * on the tree's loader thread, logs on. Both threads share m_bag under m_bagLock, so Connect works
 * on copies and asks its questions with no lock held. The questions go to the window as private
 * messages, and the answer decides whether Connect goes on. The SFTP class reuses this flow with
 * its own client, key check and proxy.
 */
#include "browseui/FtpPages.h"

#include <algorithm>

#include "desktop/UiServices.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FeatureCache.h"
#include "ftp/FtpClient.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/FtpFirewall.h"
#include "ResourceIds.h"
#include "14-browseui.h"

namespace {

// Sent by the loader thread, lParam a text it owns: the key to trust, or
// the error of a failed connection; the answer IDYES or IDNO.
constexpr UINT kFtpAskTrust = WM_USER + 0x2F1;
// Sent like kFtpAskTrust, but after any other failed logon: lParam an error text the sender still
// owns, IDYES to go on with the unconnected client.
constexpr UINT kFtpAskContinue = WM_USER + 0x2F3;
// Posted by the loader thread: lParam the server's current folder.
constexpr UINT kFtpRootFound = WM_USER + 0x2F2;

// The prefix must be in lower case, because only the text's letters are folded: "FTP:host" with
// "ftp:" becomes "host". A text without the prefix stays untouched.
bool FtpDropPrefix(std::u16string& text, const char16_t* prefix)
{
    const size_t n = std::char_traits<char16_t>::length(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != prefix[i]) return false;
    }
    text.erase(0, n);
    return true;
}

std::u16string FtpString(UINT id)
{
    WCHAR text[1024] = {};
    return AfxLoadString(id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}

// Measures without the "&" marks, which Windows draws as an underline and not as a character:
// "&Port" counts as four letters. A missing control counts as 0.
int FtpTextWidth(HWND control)
{
    if (!control) return 0;
    WCHAR text[256] = {};
    const int n = GetWindowTextW(control, text, 256);
    std::u16string shown;
    for (int i = 0; i < n; ++i)
        if (text[i] != u'&') shown += text[i];
    HDC dc = GetDC(control);
    // A fresh DC measures with the system font, so the control's own font goes in first.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

int FtpControlHeight(HWND control)
{
    RECT r{};
    ::GetWindowRect(control, &r);
    return r.bottom - r.top;
}

}   // namespace

bool CleanFtpServerText(std::u16string& server)
{
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!server.empty() && space(server.back())) server.pop_back();
    size_t lead = 0;
    while (lead < server.size() && space(server[lead])) ++lead;
    server.erase(0, lead);
    bool dropped = FtpDropPrefix(server, u"ftp:");
    dropped = FtpDropPrefix(server, u"sftp:") || dropped;
    dropped = FtpDropPrefix(server, u"//") || dropped;
    return dropped;
}

// Gives a folder with forward slashes and one at its end: "pub\docs" becomes "pub/docs/", "a//b"
// becomes "a/b/", an empty text becomes "/".
std::u16string NormaliseFtpRoot(const std::u16string& typed)
{
    std::u16string path = typed;
    std::replace(path.begin(), path.end(), u'\\', u'/');
    std::u16string merged;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == u'/' && i + 1 < path.size() && path[i + 1] == u'/') {
            merged += u'/';
            ++i;
            continue;
        }
        merged += path[i];
    }
    if (merged.empty() || merged.back() != u'/') merged += u'/';
    return merged;
}

// ---- CDlgBrowse_FTP ----

CDlgBrowse_FTP::CDlgBrowse_FTP(CWnd* picker) : CDlgBrowse_NET(IDD_BROWSE_FTP, picker) {}

CDlgBrowse_FTP::CDlgBrowse_FTP(UINT templateId, CWnd* picker) : CDlgBrowse_NET(templateId, picker) {}

// The copy lets callers read settings and touch windows without the lock. Code that already holds
// m_bagLock must not call this, as one thread can't lock a std::mutex twice.
CVykPropertyBag CDlgBrowse_FTP::SettingsCopy() const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag;
}

std::u16string CDlgBrowse_FTP::OfferedKey() const
{
    std::lock_guard<std::mutex> g(m_offerLock);
    return m_offered;
}

std::u16string CDlgBrowse_FTP::ItemText(int id, int capacity) const
{
    std::u16string text(static_cast<size_t>(capacity), u'\0');
    const UINT n = GetDlgItemTextW(m_hWnd, id, text.data(), capacity);
    text.resize(n);
    return text;
}

// The limits match ReadSettings, whose capacities of 256 and 64 include the terminator.
BOOL CDlgBrowse_FTP::OnInitDialog()
{
    CDlgBrowse_NET::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_FTP_SERVER, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageW(m_hWnd, IDC_FTP_USER, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_FTP_PASSWORD, EM_LIMITTEXT, 63, 0);
    ShowFields();
    return TRUE;
}

// Settings may come before the window exists; ShowFields then does nothing and OnInitDialog fills
// the controls later.
int CDlgBrowse_FTP::LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    CDlgBrowse_NET::LoadSettings(rootPath, bag);
    ShowFields();
    return 1;
}

// Keys not yet stored show defaults: port 21 for FTP or 22 for SFTP, 180 for the timeout and
// passive mode on.
void CDlgBrowse_FTP::ShowFields()
{
    if (!m_hWnd) return;
    const CVykPropertyBag bag = SettingsCopy();
    WCHAR text[256] = {};
    bag.GetStringBuf("szServer", text, 256);
    SetDlgItemTextW(m_hWnd, IDC_FTP_SERVER, text);
    bag.GetStringBuf("szUser", text, 64);
    SetDlgItemTextW(m_hWnd, IDC_FTP_USER, text);
    WCHAR password[64] = {};
    // Counted in bytes, two to a character. If 10 bytes come back, the terminator goes to index 5;
    // a full 128 would give 64 and is held at 63, inside the array. A failed read gives an empty
    // text.
    uint32_t size = 128;
    if (!bag.GetProtectedData("szPassword", password, &size)) size = 0;
    password[std::min<uint32_t>(size / 2, 63)] = 0;
    SetDlgItemTextW(m_hWnd, IDC_FTP_PASSWORD, password);
    std::fill(std::begin(password), std::end(password), u'\0');
    SetDlgItemInt(m_hWnd, IDC_FTP_PORT, bag.Find("iPort") ? bag.GetUInt("iPort") : (Sftp() ? 22u : 21u), FALSE);
    SetDlgItemInt(m_hWnd, IDC_FTP_TIMEOUT, bag.Find("iTimeOut") ? bag.GetUInt("iTimeOut") : 180u, FALSE);
    CheckDlgButton(m_hWnd, IDC_FTP_USE_PROXY, bag.GetInt("bUseFirewall") ? BST_CHECKED : BST_UNCHECKED);
    if (!Sftp()) {
        // The mode is added to the first button's id, so the normal, implicit and explicit buttons
        // need ids in a row for 0, 1 and 2. Clamping keeps a stray number off other controls.
        const int mode = std::clamp(bag.GetInt("iUseSSL"), 0, 2);
        CheckRadioButton(m_hWnd, IDC_FTP_TLS_NORMAL, IDC_FTP_TLS_EXPLICIT, IDC_FTP_TLS_NORMAL + mode);
        CheckDlgButton(m_hWnd, IDC_FTP_PASSIVE, !bag.Find("bPassive") || bag.GetInt("bPassive") ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(m_hWnd, IDC_FTP_PROTECT_DATA, bag.GetInt("bProtectDataChannel") ? BST_CHECKED : BST_UNCHECKED);
        ShowTlsControls();
    }
}

// The mode comes from the bag, not from the buttons, so a new one must be stored before this is
// called. The padlock is enabled only with TLS on and a certificate thumbprint stored.
void CDlgBrowse_FTP::ShowTlsControls()
{
    const CVykPropertyBag bag = SettingsCopy();
    const bool tls = bag.GetInt("iUseSSL") != 0;
    const WCHAR* thumb = bag.GetString("Adv.CertThumbprint");
    ::EnableWindow(GetDlgItem(IDC_FTP_PADLOCK), tls && thumb && *thumb);
    const int show = tls && m_settingsShown ? SW_SHOW : SW_HIDE;
    ::ShowWindow(GetDlgItem(IDC_FTP_PROTECT_DATA), show);
    ::ShowWindow(GetDlgItem(IDC_FTP_PADLOCK), show);
}

// A port the user chose, such as 2121, survives a change of mode; only an empty one or the usual
// port of the side being left is replaced.
void CDlgBrowse_FTP::OnTlsModeChanged(int mode)
{
    BOOL number = FALSE;
    const UINT port = GetDlgItemInt(m_hWnd, IDC_FTP_PORT, &number, FALSE);
    if (mode != 0) {
        if (port == 0 || port == 21) SetDlgItemInt(m_hWnd, IDC_FTP_PORT, 990, FALSE);
        CheckDlgButton(m_hWnd, IDC_FTP_PROTECT_DATA, BST_CHECKED);
    } else if (port == 0 || port == 990) {
        SetDlgItemInt(m_hWnd, IDC_FTP_PORT, 21, FALSE);
    }
    {
        // Stored at once, since ShowTlsControls and LayoutSettings take the mode from the bag. The
        // block ends the lock before they run, because both lock again through SettingsCopy.
        std::lock_guard<std::mutex> g(m_bagLock);
        if (mode != 0) m_bag.SetInt("bProtectDataChannel", 1);
        m_bag.SetInt("iUseSSL", mode);
    }
    ShowTlsControls();
    Layout();
}

// Stores the controls in the bag and tells what that means for the connection: 0 the entries can't
// be used, 1 nothing that needs a new connection changed, 2 a setting changed, 3 the server
// changed. Entries are stored even when the result is 0, but m_rootPath then keeps its old value.
int CDlgBrowse_FTP::ReadSettings(int validate)
{
    (void)validate;
    if (!m_hWnd) return 0;
    std::unique_lock<std::mutex> g(m_bagLock);
    const auto intChanged = [this](const char* key, int value) {
        const bool had = m_bag.Find(key) != nullptr;
        return m_bag.SetInt(key, value) == 2 || !had;
    };
    int state = 1;
    if (!Sftp()) {
        const int mode = IsDlgButtonChecked(m_hWnd, IDC_FTP_TLS_NORMAL)     ? 0
                         : IsDlgButtonChecked(m_hWnd, IDC_FTP_TLS_IMPLICIT) ? 1
                                                                             : 2;
        if (intChanged("iUseSSL", mode)) state = 2;
    }
    std::u16string server = ItemText(IDC_FTP_SERVER, 256);
    // A server typed with a prefix isn't used straight away: the shortened text goes back into the
    // field, selected, and the 0 stops the caller so that the user sees it first.
    if (CleanFtpServerText(server)) state = 0;
    const bool serverHad = m_bag.Find("szServer") != nullptr;
    const bool serverChanged = m_bag.SetString("szServer", server.c_str()) == 2 || !serverHad;
    if (state == 0) {
        g.unlock();
        SetDlgItemTextW(m_hWnd, IDC_FTP_SERVER, server.c_str());
        SendDlgItemMessageW(m_hWnd, IDC_FTP_SERVER, EM_SETSEL, 0, -1);
        ::SetFocus(GetDlgItem(IDC_FTP_SERVER));
        g.lock();
    } else if (serverChanged) {
        state = 3;
    }
    // Only lifts 1 to 2, so a 3 for a new server isn't lowered and a 0 isn't turned into success.
    const auto raise = [&state](bool changed) {
        if (changed && state == 1) state = 2;
    };
    const std::u16string user = ItemText(IDC_FTP_USER, 64);
    raise(m_bag.SetString("szUser", user.c_str()) == 2);
    std::u16string password = ItemText(IDC_FTP_PASSWORD, 64);
    {
        // Compared in plain form, so an unchanged password isn't stored again and doesn't restart
        // the tree. Both plain copies are wiped afterwards.
        WCHAR old[64] = {};
        uint32_t size = 128;
        if (!m_bag.GetProtectedData("szPassword", old, &size)) size = 0;
        old[std::min<uint32_t>(size / 2, 63)] = 0;
        if (!m_bag.Find("szPassword") || password != old) {
            m_bag.SetProtectedString("szPassword", password.c_str());
            raise(true);
        }
        std::fill(std::begin(old), std::end(old), u'\0');
        std::fill(password.begin(), password.end(), u'\0');
    }
    BOOL number = FALSE;
    raise(intChanged("iPort", static_cast<int>(GetDlgItemInt(m_hWnd, IDC_FTP_PORT, &number, FALSE))));
    // Not passed to raise, so a new timeout alone leaves the state at 1.
    m_bag.SetInt("iTimeOut", static_cast<int>(GetDlgItemInt(m_hWnd, IDC_FTP_TIMEOUT, &number, FALSE)));
    if (!Sftp()) raise(intChanged("bPassive", IsDlgButtonChecked(m_hWnd, IDC_FTP_PASSIVE) ? 1 : 0));
    m_bag.SetInt("bSupportFrontPage", 0);
    if (!Sftp()) raise(intChanged("bProtectDataChannel", IsDlgButtonChecked(m_hWnd, IDC_FTP_PROTECT_DATA) ? 1 : 0));
    raise(intChanged("bUseFirewall", IsDlgButtonChecked(m_hWnd, IDC_FTP_USE_PROXY) ? 1 : 0));
    g.unlock();
    if (server.empty()) {
        ::SetFocus(GetDlgItem(IDC_FTP_SERVER));
        return 0;
    }
    if (state == 0) return 0;
    m_rootPath = NormaliseFtpRoot(PathBoxText());
    g.lock();
    raise(m_bag.SetString("strRootDir", m_rootPath.c_str()) == 2);
    g.unlock();
    ClearFeatureCache(Sftp() ? u"SFTP" : u"FTP", server.c_str(), user.c_str());
    return state;
}

// Without validate the entries are handed over as they stand, even if ReadSettings refused them;
// with it a refusal leaves rootPath and bag alone.
int CDlgBrowse_FTP::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    if (m_hWnd && !ReadSettings(validate) && validate) return 0;
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    bag.CopyFrom(m_bag);
    return 1;
}

// A changed setting needs a new tree, as does a tree not started or without a client. Otherwise
// moving the selection is enough.
int CDlgBrowse_FTP::Apply()
{
    const int state = ReadSettings(1);
    if (state == 0) return 0;
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    if (state >= 2 || !m_treeStarted || !m_fileSys.load()) {
        RestartTree();
    } else {
        m_tree.RequestSelectPath(m_rootPath);
    }
    return 1;
}

void CDlgBrowse_FTP::RestartTree()
{
    m_tree.StopLoader();
    m_tree.Disconnect();
    m_treeStarted = false;
    InitTree();
}

bool CDlgBrowse_FTP::HasConnectionSettings() const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    const WCHAR* server = m_bag.GetString("szServer");
    return server && *server;
}

CSyncFileSys* CDlgBrowse_FTP::NewFileSys() { return new (std::nothrow) nsFTP::CFtpClient(0x80000); }

void CDlgBrowse_FTP::PrepareFileSys(CSyncFileSys* fs, const CVykPropertyBag& settings)
{
    auto* ftp = dynamic_cast<nsFTP::CFtpClient*>(fs);
    if (ftp && settings.GetInt("bUseFirewall")) ftp->SetFirewall(FtpFirewallSettings(kFtpFirewallFtp));
}

// Tells which certificate to offer after a failed logon, empty for none. A thumbprint equal to the
// stored one isn't offered, since asking again would change nothing; one that differs is.
std::u16string CDlgBrowse_FTP::UntrustedKey(CSyncFileSys* fs, const CVykPropertyBag& settings)
{
    auto* ftp = dynamic_cast<nsFTP::CFtpClient*>(fs);
    std::u16string seen;
    if (!ftp || !settings.GetInt("iUseSSL") || !ftp->GetServerCertThumbprint(seen)) return u"";
    const WCHAR* stored = settings.GetString("Adv.CertThumbprint");
    return stored && seen == stored ? u"" : seen;
}

UINT CDlgBrowse_FTP::TrustQuestionId() const { return IDS_FTP_TRUST_CERTIFICATE; }

// Returns the client to list with, or null. It enters m_fileSys only once accepted. Example: an
// unknown certificate fails attempt 0, the user says yes, AskTrust stores it, and attempt 1 copies
// the bag again and logs on with it.
CSyncFileSys* CDlgBrowse_FTP::Connect()
{
    if (!HasConnectionSettings()) return nullptr;
    if (!m_errors) m_errors = new CErrorMessage();
    CSyncFileSys* fs = m_fileSys.load();
    // Only a client made here is this call's to release; one taken from m_fileSys stays there on
    // failure.
    const bool made = !fs;
    if (made && !(fs = NewFileSys())) {
        OnFileSysMessage(0, 1, FtpString(IDS_MEMORY_ALLOCATION_FAILED).c_str());
        return nullptr;
    }
    fs->SetEventSink(this, 0);
    fs->SetErrorTable(m_errors);
    // The sink is cleared before the release, so a client still held elsewhere no longer calls
    // into this page.
    const auto drop = [&] {
        if (!made) return;
        fs->SetEventSink(nullptr, 0);
        fs->Release();
    };
    // A key the user trusts is tried once more, then nothing is offered.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The settings as they stand now; the window may change its own.
        CVykPropertyBag settings = SettingsCopy();
        PrepareFileSys(fs, settings);
        if (fs->LoadSettings(&settings)) {
            if (made) m_fileSys = fs;
            return fs;
        }
        const std::u16string key = attempt == 0 ? UntrustedKey(fs, settings) : u"";
        {
            // The block ends before the question is sent: if the window's thread called OfferedKey
            // meanwhile, it would wait for this lock while this thread waits for the answer.
            std::lock_guard<std::mutex> g(m_offerLock);
            m_offered = key;
        }
        // SendMessage waits for the answer, so the address of the local key stays valid. Stopped
        // is tested here and again in OnWndMsg, because a stop can come in between.
        if (!key.empty()) {
            // Asked on the window's thread, which stores the key on yes.
            if (m_hWnd && !Stopped() &&
                SendMessageW(m_hWnd, kFtpAskTrust, 0, reinterpret_cast<LPARAM>(&key)) == IDYES)
                continue;
            OnFileSysMessage(0, 1, FtpString(IDS_FTP_NOT_TRUSTED).c_str());
            drop();
            return nullptr;
        }
        // A code without a text gives an empty one, for which AskContinue has a question that
        // names just the server.
        const std::u16string error = m_errors->GetText(fs->GetLastErrorCode()).value_or(u"");
        // Yes keeps the client unconnected: each listing then tells its
        // error in the tree's "Status".
        if (m_hWnd && !Stopped() &&
            SendMessageW(m_hWnd, kFtpAskContinue, 0, reinterpret_cast<LPARAM>(&error)) == IDYES) {
            if (made) m_fileSys = fs;
            return fs;
        }
        break;
    }
    drop();
    return nullptr;
}

// The key is stored before IDYES goes back, because Connect copies the bag as soon as it has the
// answer. The lock is taken after the box closes and given up before ShowTlsControls, which needs
// it too.
int CDlgBrowse_FTP::AskTrust(const std::u16string& key)
{
    WCHAR server[129] = {};
    SettingsCopy().GetStringBuf("szServer", server, 129);
    HWND owner = ::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd;
    if (ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING, TrustQuestionId(), server, key.c_str()) != IDYES)
        return IDNO;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        m_bag.SetString(TrustKeyName(), key.c_str());
    }
    if (!Sftp()) ShowTlsControls();
    return IDYES;
}

int CDlgBrowse_FTP::AskContinue(const std::u16string& error)
{
    WCHAR server[129] = {};
    SettingsCopy().GetStringBuf("szServer", server, 129);
    HWND owner = ::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd;
    if (error.empty()) return ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING, IDS_BROWSE_CONNECT_FAILED, server);
    return ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING, IDS_BROWSE_CONNECT_FAILED_ERROR, server, error.c_str());
}

// The SFTP page's template lacks the TLS and passive controls.
void CDlgBrowse_FTP::ShowSettings(int shown)
{
    static const int ids[] = {IDC_FTP_GROUP,         IDC_FTP_SERVER_LABEL, IDC_FTP_SERVER,       IDC_FTP_USER_LABEL,
                              IDC_FTP_USER,          IDC_FTP_PASSWORD_LABEL, IDC_FTP_PASSWORD,   IDC_FTP_PORT_LABEL,
                              IDC_FTP_PORT,          IDC_FTP_TIMEOUT_LABEL, IDC_FTP_TIMEOUT,     IDC_FTP_SECONDS,
                              IDC_FTP_TLS_NORMAL,    IDC_FTP_TLS_IMPLICIT, IDC_FTP_TLS_EXPLICIT, IDC_FTP_PASSIVE,
                              IDC_FTP_USE_PROXY,     IDC_FTP_ADVANCED};
    // Controls the template lacks are skipped. ShowTlsControls goes by m_settingsShown, not by the
    // argument, so that member must hold the new state beforehand.
    for (int id : ids)
        if (HWND w = GetDlgItem(id)) ::ShowWindow(w, shown ? SW_SHOW : SW_HIDE);
    ShowTlsControls();
}

// Places the rows from top downwards and returns where the area below them begins. Widths come
// from the label texts, so longer translations get their room.
int CDlgBrowse_FTP::LayoutSettings(int left, int right, int top, int rowHeight)
{
    (void)rowHeight;
    if (!m_tree.m_hWnd) return top;
    const auto item = [this](int id) { return GetDlgItem(id); };
    const auto width = [&](std::initializer_list<int> ids) {
        int w = 0;
        for (int id : ids) w = std::max(w, FtpTextWidth(item(id)));
        return w;
    };
    const auto place = [&](int id, int x, int y, int w, int h) { ::MoveWindow(item(id), x, y, std::max(0, w), h, TRUE); };
    const int gap = 3, h = FtpControlHeight(item(IDC_FTP_SERVER)), check = GetSystemMetrics(SM_CXMENUCHECK) + 8;
    const int labelTop = (h - FtpControlHeight(item(IDC_FTP_SERVER_LABEL))) / 2;
    const int label1 = width({IDC_FTP_SERVER_LABEL, IDC_FTP_USER_LABEL, IDC_FTP_PORT_LABEL}) + 4;
    int label2 = width({IDC_FTP_PASSWORD_LABEL, IDC_FTP_TIMEOUT_LABEL}) + 4;
    const int x1 = left + 8, box1 = x1 + label1 + gap;
    int y = top + h + 2;
    place(IDC_FTP_SERVER_LABEL, x1, y + labelTop, label1, FtpControlHeight(item(IDC_FTP_SERVER_LABEL)));
    place(IDC_FTP_SERVER, box1, y, right - 6 - box1, h);
    y += h + gap;
    // Two boxes share what is left of the row. With left 0, right 400 and both label columns 60
    // wide, box1 is 71 and boxes (400 - 6 - 71 - 6 - 60) / 2 = 128. Being over 100, each box gives
    // 20 to the second label: boxes 108, label2 100, box2 285, and the password field is 109 wide.
    int boxes = (right - 6 - box1 - 2 * gap - label2) / 2;
    if (boxes > 100) {
        boxes -= 20;
        label2 += 40;
    }
    const int x2 = box1 + boxes + gap, box2 = x2 + label2 + gap;
    const int labelH = FtpControlHeight(item(IDC_FTP_USER_LABEL));
    place(IDC_FTP_USER_LABEL, x1, y + labelTop, label1, labelH);
    place(IDC_FTP_USER, box1, y, boxes, h);
    place(IDC_FTP_PASSWORD_LABEL, x2, y + labelTop, label2, labelH);
    place(IDC_FTP_PASSWORD, box2, y, right - 6 - box2, h);
    y += h + gap;
    const int small = std::min(64, boxes);
    place(IDC_FTP_PORT_LABEL, x1, y + labelTop, label1, labelH);
    place(IDC_FTP_PORT, box1, y, small, h);
    place(IDC_FTP_TIMEOUT_LABEL, x2, y + labelTop, label2, labelH);
    place(IDC_FTP_TIMEOUT, box2, y, small, h);
    place(IDC_FTP_SECONDS, box2 + small + gap, y + labelTop, std::max(0, right - 6 - box2 - small - gap), labelH);
    y += h + gap;
    const int advanced = FtpTextWidth(item(IDC_FTP_ADVANCED)) + 32;
    const int buttonH = FtpControlHeight(item(IDC_BROWSE_GO));
    // Each column is as wide as the longer of its two texts, so the TLS buttons and the checks
    // below them line up.
    if (!Sftp()) {
        const int c1 = width({IDC_FTP_PASSIVE, IDC_FTP_TLS_NORMAL}) + check;
        const int c2 = width({IDC_FTP_USE_PROXY, IDC_FTP_TLS_IMPLICIT}) + check;
        const int c3 = width({IDC_FTP_PROTECT_DATA, IDC_FTP_TLS_EXPLICIT}) + check;
        const int checkH = std::max(h - 4, FtpControlHeight(item(IDC_FTP_PASSIVE)));
        place(IDC_FTP_TLS_NORMAL, x1, y, c1, checkH);
        place(IDC_FTP_TLS_IMPLICIT, x1 + c1 + gap, y, c2, checkH);
        place(IDC_FTP_TLS_EXPLICIT, x1 + c1 + c2 + 2 * gap, y, c3, checkH);
        y += checkH + gap;
        const bool tls = SettingsCopy().GetInt("iUseSSL") != 0;
        place(IDC_FTP_PASSIVE, x1, y, c1, checkH);
        place(IDC_FTP_USE_PROXY, x1 + c1 + gap, y, c2, checkH);
        place(IDC_FTP_PROTECT_DATA, x1 + c1 + c2 + 2 * gap, y, c3, checkH);
        const int checksRight = x1 + c1 + c2 + 2 * gap + (tls ? c3 : 0);
        const int lock = 28;
        // With TLS the button ends 35 before the right edge: the padlock, 2 further on and 28
        // wide, then ends at right - 5, where the button ends without TLS.
        int advancedRight = tls ? right - 35 : right - 5;
        int by = y;
        // A button that would run into the checks moves to a row of its own.
        if (advancedRight - advanced < checksRight + gap) by = y + checkH + gap;
        place(IDC_FTP_ADVANCED, advancedRight - advanced, by, advanced, buttonH);
        place(IDC_FTP_PADLOCK, advancedRight + 2, by, lock, buttonH);
        y = std::max(y + checkH, by + buttonH);
    } else {
        const int proxyRight = right - 5 - advanced - 1;
        place(IDC_FTP_USE_PROXY, left + 60, y + (buttonH - labelH) / 2, proxyRight - left - 60, labelH + 4);
        place(IDC_FTP_ADVANCED, right - 5 - advanced, y, advanced, buttonH);
        y += buttonH;
    }
    // Placed last, since its height depends on the rows: it ends at y + 6, and the 9 returned
    // leaves 3 below it.
    place(IDC_FTP_GROUP, left + 3, top, right - left - 6, y + 3 - top + 3);
    return y + 9;
}

// The options open only when the box is now ticked and the stored proxy type is 0.
void CDlgBrowse_FTP::OnUseProxy()
{
    if (IsDlgButtonChecked(m_hWnd, IDC_FTP_USE_PROXY) && FtpFirewallSettings(kFtpFirewallFtp).iType == 0)
        ShowOptionsSheet(m_hWnd, kOptionsPageFtpProxy);
}

// The lock is free while the sheet is open, so a loader calling SettingsCopy doesn't wait for the
// user. If the sheet reports no success, the bag keeps its contents.
void CDlgBrowse_FTP::OnAdvanced()
{
    // The sheet edits a copy: the loader thread may read the bag meanwhile.
    std::unique_lock<std::mutex> g(m_bagLock);
    CVykPropertyBag edited = m_bag;
    g.unlock();
    if (ShowFtpAdvancedSheet(m_hWnd, &edited, Sftp() ? 1 : 0)) {
        g.lock();
        m_bag.CopyFrom(edited);
    }
}

BOOL CDlgBrowse_FTP::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (code == BN_CLICKED) {
        if (id >= IDC_FTP_TLS_NORMAL && id <= IDC_FTP_TLS_EXPLICIT && !Sftp()) {
            OnTlsModeChanged(id - IDC_FTP_TLS_NORMAL);
            return TRUE;
        }
        if (id == IDC_FTP_USE_PROXY) {
            OnUseProxy();
            return TRUE;
        }
        if (id == IDC_FTP_ADVANCED) {
            OnAdvanced();
            return TRUE;
        }
        if (id == IDC_FTP_PADLOCK) return TRUE;
    }
    // The fields are refilled after the pick, because ReadSettings later writes back whatever the
    // controls hold.
    if (id == IDC_BROWSE_PATH && code == CBN_SELCHANGE) {
        PickHistoryEntry();
        ShowFields();
        RestartTree();
        return TRUE;
    }
    return CDlgBrowse_NET::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_FTP::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Both questions lend their text: the sender waits in SendMessage and still owns it, so it
    // isn't deleted here. After a stop the answer is no, without a box.
    if (message == kFtpAskTrust || message == kFtpAskContinue) {
        const auto& text = *reinterpret_cast<const std::u16string*>(lParam);
        *result = Stopped() ? IDNO : message == kFtpAskTrust ? AskTrust(text) : AskContinue(text);
        return TRUE;
    }
    if (message == kFtpRootFound) {
        // This message is posted, so its text is a heap copy handed over to the window and freed
        // here.
        std::unique_ptr<std::u16string> folder(reinterpret_cast<std::u16string*>(lParam));
        if (folder) {
            m_rootPath = *folder;
            SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
            m_tree.RequestSelectPath(m_rootPath);
        }
        *result = 0;
        return TRUE;
    }
    return CDlgBrowse_NET::OnWndMsg(message, wParam, lParam, result);
}

// ---- CDlgBrowse_SFTP ----

CDlgBrowse_SFTP::CDlgBrowse_SFTP(CWnd* picker) : CDlgBrowse_FTP(IDD_BROWSE_SFTP, picker) {}

CSyncFileSys* CDlgBrowse_SFTP::NewFileSys() { return new (std::nothrow) nsFTP::CSyncFileSys_SFTP(0x80000); }

void CDlgBrowse_SFTP::PrepareFileSys(CSyncFileSys* fs, const CVykPropertyBag& settings)
{
    auto* sftp = dynamic_cast<nsFTP::CSyncFileSys_SFTP*>(fs);
    if (!sftp) return;
    // A key not yet known comes back to the user instead of being taken.
    sftp->SetInteractive(1);
    if (settings.GetInt("bUseFirewall")) sftp->SetProxy(FtpFirewallSettings(kFtpFirewallSftp));
}

// Unlike the certificate check of the FTP page, which offers a changed thumbprint again, this
// offers a key only while none is stored.
std::u16string CDlgBrowse_SFTP::UntrustedKey(CSyncFileSys* fs, const CVykPropertyBag& settings)
{
    auto* sftp = dynamic_cast<nsFTP::CSyncFileSys_SFTP*>(fs);
    const WCHAR* stored = settings.GetString(nsFTP::kHostKeyFingerprintKey);
    // A changed key is refused with the file system's own words.
    if (!sftp || (stored && *stored)) return u"";
    return sftp->GetServerFingerprint();
}

const char* CDlgBrowse_SFTP::TrustKeyName() const { return nsFTP::kHostKeyFingerprintKey; }

UINT CDlgBrowse_SFTP::TrustQuestionId() const { return IDS_SFTP_TRUST_HOST_KEY; }

// Still on the loader thread, so a folder found goes to the window as a message, and OnWndMsg sets
// the path and the selection.
CSyncFileSys* CDlgBrowse_SFTP::Connect()
{
    CSyncFileSys* fs = CDlgBrowse_FTP::Connect();
    if (!fs) return nullptr;
    // Without a folder of its own the page starts at the logon folder; a
    // folder the user gave is never replaced (the side would point
    // elsewhere than chosen).
    WCHAR current[261] = {};
    if (!m_rootPath.empty() || fs->QueryCurrentFolder(current, 260) != 0 || !current[0]) return fs;
    const std::u16string folder = current;
    if (m_hWnd) {
        // Posting doesn't wait, so the text must outlive this call. Once posted it belongs to
        // OnWndMsg; if posting fails, it is freed here.
        auto* copy = new std::u16string(folder);
        if (!PostMessageW(m_hWnd, kFtpRootFound, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
    }
    return fs;
}

void CDlgBrowse_SFTP::OnUseProxy()
{
    const int type = FtpFirewallSettings(kFtpFirewallSftp).iType;
    if (IsDlgButtonChecked(m_hWnd, IDC_FTP_USE_PROXY) && (type == 0 || type == 9))
        ShowOptionsSheet(m_hWnd, kOptionsPageSftpProxy);
}

