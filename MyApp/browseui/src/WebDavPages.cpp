/*
 * Runs two browse pages, one for WebDAV folders and one for web downloads, on a shared base page.
 * Settings go from the property bag to the controls in FillControls, come back through
 * ReadSettings, and reach the file system as a copy of the bag in Connect. Apply reads the
 * controls first and restarts the tree when something changed or no connection stands. Connect
 * works on the loader thread, so it sends its questions to the page window as a message and waits
 * for the answer. m_bagLock guards the bag both threads use, and m_filling tells the server box
 * handler to ignore text set by a fill.
 */
#include "browseui/WebDavPages.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "desktop/UiServices.h"
#include "foundation/CErrorMessage.h"
#include "filesys/TempFileMngr.h"
#include "foundation/FeatureCache.h"
#include "net/WinHttpClasses.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/winuser.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/ProductKeys.h"
#include "webdav/SyncFileSysWebDav.h"
#include "webdav/SyncFileSysWebDownload.h"
#include "ResourceIds.h"
#include "14-browseui.h"

namespace {

// Sent by the loader thread: the window's thread asks the question.
UINT DavQuestionMessage()
{
    // RegisterWindowMessageW returns the same number for the same string, so one lookup per
    // process is enough for both sender and handler.
    static const UINT message = RegisterWindowMessageW(u"WM_DAV_PAGE_QUESTION");
    return message;
}

// Lives on the asking thread's stack. SendMessageW returns after the handler has run, so the
// pointer stays valid and answer can be read right away. The IDNO preset makes an unhandled
// message count as a refusal. In the clear-password round, error carries the key to remember
// instead of an error text.
struct tagDAV_QUESTION {
    UINT textId;
    std::u16string server, error;
    int answer = IDNO;
};

// Folds A to Z without regard to locale; other letters stay as they are, so DavSameText tells "É"
// from "é".
std::u16string DavLower(std::u16string s)
{
    for (WCHAR& c : s)
        if (c >= u'A' && c <= u'Z') c = WCHAR(c - u'A' + u'a');
    return s;
}

bool DavSameText(const std::u16string& a, const std::u16string& b) { return DavLower(a) == DavLower(b); }

bool DavStartsWithScheme(const std::u16string& text)
{
    // Six characters cover the longest prefix tested, "https:", and substr copes with shorter or
    // empty text.
    const std::u16string l = DavLower(text.substr(0, 6));
    return l.rfind(u"http:", 0) == 0 || l.rfind(u"https:", 0) == 0;
}

std::u16string DavSecret(const CVykPropertyBag& bag, const char* name)
{
    WCHAR buffer[130] = {};
    // One WCHAR is held back so the zeroed buffer stays terminated: 130 elements are 260 bytes, of
    // which 258 are offered.
    uint32_t size = sizeof(buffer) - sizeof(WCHAR);
    if (!bag.GetProtectedData(name, buffer, &size)) return {};
    // size counts bytes, hence the division. Going through c_str() ends the text at its first NUL,
    // so a stored terminator does not become part of the password.
    return std::u16string(buffer, std::min<size_t>(size / sizeof(WCHAR), 128)).c_str();
}

std::u16string DavBagText(const CVykPropertyBag& bag, const char* name)
{
    // A missing entry reads as empty text; a std::u16string must not be built from null.
    const WCHAR* v = bag.GetString(name);
    return v ? std::u16string(v) : std::u16string();
}

// A value of the product's per-user key; fallback when it is not set.
std::u16string DavProductSetting(const WCHAR* name, const std::u16string& fallback)
{
    HKEY key = nullptr;
    if (OpenProductKey(HKEY_CURRENT_USER, kProductKey, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    WCHAR value[512] = {};
    // Registry strings need not be terminated, so the last WCHAR is kept zero. Data over 1022
    // bytes makes the query fail and gives the fallback, as a missing value or another type does.
    DWORD type = 0, size = sizeof(value) - sizeof(WCHAR);
    const LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return fallback;
    return std::u16string(value);
}

void DavShow(HWND dialog, UINT id, bool shown)
{
    if (HWND w = GetDlgItem(dialog, id)) ::ShowWindow(w, shown ? SW_SHOW : SW_HIDE);
}

}   // namespace

// ---- CDlgBrowse_DavBase ----

CDlgBrowse_DavBase::CDlgBrowse_DavBase(UINT templateId, CWnd* picker, UINT proxyBoxId)
    : CDlgBrowse_NET(templateId, picker), m_proxyBoxId(proxyBoxId)
{
}

CDlgBrowse_DavBase::~CDlgBrowse_DavBase() = default;

int CDlgBrowse_DavBase::LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    // Taken from the new bag so that the next ReadSettings does not report the loaded server as a
    // different one.
    m_rememberedServer = DavBagText(bag, "szServer");
    CDlgBrowse_NET::LoadSettings(rootPath, bag);
    // Does nothing while there is no window; OnInitDialog fills the controls in that case.
    FillControls();
    return 1;
}

int CDlgBrowse_DavBase::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    // Without a window the bag is saved as it stands. A result of 0, for instance after a server
    // name was just corrected in the box, cancels the save.
    if (m_hWnd && ReadSettings() == 0) return 0;
    return CDlgBrowse_NET::SaveSettings(rootPath, bag, validate);
}

std::u16string CDlgBrowse_DavBase::ItemText(UINT id) const
{
    HWND w = GetDlgItem(id);
    if (!w) return {};
    const int n = GetWindowTextLengthW(w);
    // The API writes a terminator too, so the buffer gets one extra element that the resize below
    // drops again.
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    GetDlgItemTextW(m_hWnd, id, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void CDlgBrowse_DavBase::SetItemText(UINT id, const std::u16string& text)
{
    SetDlgItemTextW(m_hWnd, id, text.c_str());
}

void CDlgBrowse_DavBase::FillControls()
{
    if (!m_hWnd) return;
    // Works on a copy so the lock is not held while controls are set, since setting them sends
    // notifications back into this page.
    CVykPropertyBag bag;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        bag.CopyFrom(m_bag);
    }
    // Setting the server box raises EN_CHANGE. While this flag is on, OnCommand ignores it;
    // otherwise a stored URL would be taken apart in the middle of the fill.
    m_filling = true;
    SetItemText(IDC_BROWSE_PATH, m_rootPath);
    SetItemText(IDC_DAV_SERVER, DavBagText(bag, "szServer"));
    SetItemText(IDC_DAV_USER, DavBagText(bag, "szUser"));
    SetItemText(IDC_DAV_PASSWORD, DavSecret(bag, "szPassword"));
    SetItemText(IDC_DAV_PORT, WideFromUtf8(std::to_string(bag.GetUInt("iPort"))));
    CheckDlgButton(m_hWnd, IDC_DAV_HTTPS, bag.GetInt("bUseHttps") ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hWnd, m_proxyBoxId, bag.GetInt("bUseHttpProxy") ? BST_CHECKED : BST_UNCHECKED);
    m_filling = false;
}

// Looks the server up in the correction list, ignoring ASCII case, and returns an empty string
// when nothing fits. With "old=new;x=y" and server "OLD", the first pair ends at 7, its '=' is at
// 3, and "new" is returned. Pairs with an empty name or host are skipped, and the first match
// wins.
std::u16string CDlgBrowse_DavBase::CorrectedServerName(const std::u16string& server)
{
    // "name=host" pairs separated by ';'.
    const std::u16string pairs = DavProductSetting(u"WebDavHostCorrections", u"");
    size_t at = 0;
    while (at < pairs.size()) {
        size_t end = pairs.find(u';', at);
        if (end == std::u16string::npos) end = pairs.size();
        const std::u16string pair = pairs.substr(at, end - at);
        const size_t eq = pair.find(u'=');
        if (eq != std::u16string::npos && eq > 0 && eq + 1 < pair.size() && DavSameText(pair.substr(0, eq), server))
            return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

// Copies the account controls into the bag and tells whether an entry changed. The caller must
// hold m_bagLock. A setter result of 2 counts as a change, which ReadSettings turns into its own
// result and Apply into a reconnect.
bool CDlgBrowse_DavBase::StoreAccountRows(CVykPropertyBag& bag, const std::u16string& server)
{
    int changed = 0;
    const auto note = [&](int r) { changed |= r == 2; };
    note(bag.SetString("szServer", server.c_str()));
    // EM_LIMITTEXT restricts typing but not text set by code, such as a user name out of a URL, so
    // the length is cut here as well.
    note(bag.SetString("szUser", ItemText(IDC_DAV_USER).substr(0, 63).c_str()));
    const std::u16string password = ItemText(IDC_DAV_PASSWORD).substr(0, 63);
    // Compared in decoded form, so an unchanged password is not written again. The Find test still
    // creates the entry when both the stored and the typed password are empty.
    if (DavSecret(bag, "szPassword") != password || !bag.Find("szPassword"))
        note(bag.SetProtectedString("szPassword", password.c_str()));
    const std::string port = Utf8FromWide(ItemText(IDC_DAV_PORT));
    // Text that is empty or does not start with a number gives 0. The mask keeps the low 16 bits,
    // so 70000 is stored as 4464.
    note(bag.SetInt("iPort", static_cast<int32_t>(std::strtoul(port.c_str(), nullptr, 10) & 0xFFFF)));
    note(bag.SetInt("bUseHttps", IsDlgButtonChecked(m_hWnd, IDC_DAV_HTTPS) == BST_CHECKED ? 1 : 0));
    note(bag.SetInt("bUseHttpProxy", IsDlgButtonChecked(m_hWnd, m_proxyBoxId) == BST_CHECKED ? 1 : 0));
    return changed != 0;
}

// The name shown in questions, which is also the first half of the key under which a
// clear-password permission is kept.
std::u16string CDlgBrowse_DavBase::QuestionServer(const CVykPropertyBag& settings) const
{
    return DavBagText(settings, "szServer");
}

// True when a non-empty password would travel without HTTPS; Connect then needs the user's
// permission first.
bool CDlgBrowse_DavBase::PlainPassword(const CVykPropertyBag& settings) const
{
    return !settings.GetInt("bUseHttps") && !DavSecret(settings, "szPassword").empty();
}

// Returns the connected file system, which the page keeps in m_fileSys, or null when there is no
// server, the page is stopping, or the user says no. An existing file system is loaded again with
// the new settings instead of being replaced.
CSyncFileSys* CDlgBrowse_DavBase::Connect()
{
    // The lock covers the copy alone. Holding it across SendMessageW could deadlock: the window's
    // thread might be waiting for m_bagLock in ReadSettings while this thread waits for its
    // answer.
    CVykPropertyBag settings;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        settings.CopyFrom(m_bag);
    }
    if (DavBagText(settings, "szServer").empty() && DavBagText(settings, "DnsName").empty()) return nullptr;
    const std::u16string server = QuestionServer(settings);
    const HWND page = m_hWnd;
    // Returns IDNO without asking once the page is stopping or has no window, so a failed
    // connection is then given up quietly.
    const auto ask = [&](UINT textId, const std::u16string& error) {
        if (Stopped() || !page) return IDNO;
        tagDAV_QUESTION q{textId, server, error};
        SendMessageW(page, DavQuestionMessage(), 0, reinterpret_cast<LPARAM>(&q));
        return q.answer;
    };
    // Nothing goes out before the user allowed the password in clear.
    if (PlainPassword(settings)) {
        // Permission is kept per server and port: "Host" with port 80 gives "host:80", so another
        // port on the same server asks again.
        const std::u16string key = DavLower(server) + u":" + WideFromUtf8(std::to_string(settings.GetUInt("iPort")));
        tagDAV_QUESTION q{IDS_DAV_PLAIN_PASSWORD, key, {}};
        if (Stopped() || !page) return nullptr;
        // 1 asks, 2 only looks whether it was allowed.
        SendMessageW(page, DavQuestionMessage(), 2, reinterpret_cast<LPARAM>(&q));
        if (q.answer != IDYES) {
            // The lookup sent the key in server. The visible question needs the plain name there,
            // so the key moves to error, from where the handler stores it on Yes.
            q.server = server;
            q.error = key;
            SendMessageW(page, DavQuestionMessage(), 1, reinterpret_cast<LPARAM>(&q));
            if (q.answer != IDYES) return nullptr;
        }
    }
    if (!m_errors) m_errors = new CErrorMessage();
    CSyncFileSys* fs = m_fileSys.load();
    // Remembers who holds the reference: a new file system is not yet in m_fileSys and must be
    // released here on refusal.
    const bool made = !fs;
    if (made) {
        fs = NewPageFileSys();
        if (!fs) {
            ask(IDS_MEMORY_ALLOCATION_FAILED, {});
            return nullptr;
        }
    }
    // The sink, error table and proxy have to be in place before LoadSettings, because that call
    // already makes the first requests.
    fs->SetEventSink(this, 0);
    fs->SetErrorTable(m_errors);
    if (auto* frame = dynamic_cast<CCloudDriveFrame*>(fs)) frame->SetProxyInfo(GetHttpProxyInfo());
    // Additions go into the local copy, so they reach the file system without showing up in the
    // page's bag.
    PrepareConnect(settings);
    // A side that opened but whose first requests failed (refused account,
    // certificate) did not connect either.
    if (!fs->LoadSettings(&settings) || fs->GetLastErrorCode() != 0) {
        WCHAR text[1024] = {};
        const DWORD code = fs->GetLastErrorCode();
        const int n = code ? fs->FormatErrorMessage(code, text, 1024) : 0;
        std::u16string error = n > 0 ? std::u16string(text) : std::u16string();
        // System messages usually end in a line break, which would leave a gap inside the
        // question's text.
        while (!error.empty() && (error.back() == u'\n' || error.back() == u'\r' || error.back() == u' '))
            error.pop_back();
        if (!error.empty()) OnFileSysMessage(0, 1, error.c_str());
        const int answer = ask(error.empty() ? IDS_BROWSE_CONNECT_FAILED : IDS_BROWSE_CONNECT_FAILED_ERROR, error);
        // Yes keeps the file system in spite of the error and falls through to the normal return.
        if (answer != IDYES) {
            // Detached first, so that a file system still referenced elsewhere stops reporting to
            // this page. For a reused one, the exchange empties m_fileSys and the release happens
            // only if it still held this pointer, which avoids releasing a reference already taken
            // out.
            fs->SetEventSink(nullptr, 0);
            if (made) fs->Release();
            else if (m_fileSys.exchange(nullptr) == fs) fs->Release();
            return nullptr;
        }
    }
    // Published only at this point, so after a refused first attempt m_fileSys is still null and
    // Apply tries again.
    if (made) m_fileSys = fs;
    return fs;
}

// Acts on the result of ReadSettings: 0 stops here with the tree untouched, 1 means unchanged, 2
// changed, and 3 a different server. From 2 upward the tree is rebuilt.
int CDlgBrowse_DavBase::Apply()
{
    const int r = ReadSettings();
    if (r == 0) return 0;
    m_stop = 0;
    m_rootPath = PathBoxText();
    // Unchanged settings that never connected (none then, or refused) try again.
    if (r >= 2 || !m_tree.RootItem() || !m_fileSys.load()) {
        // The loader must stop before the connection it may be using is dropped; InitRoot then
        // starts over from "/".
        m_tree.StopLoader();
        m_tree.Disconnect();
        m_tree.InitRoot(this, u"/");
    }
    // The tree's root stays "/" and the typed path is only a selection request, made after any
    // rebuild so that it applies to the new tree.
    if (!m_rootPath.empty()) m_tree.RequestSelectPath(m_rootPath);
    return 1;
}

BOOL CDlgBrowse_DavBase::OnInitDialog()
{
    CDlgBrowse_NET::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_DAV_SERVER, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DAV_USER, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DAV_PASSWORD, EM_LIMITTEXT, 63, 0);
    FillControls();
    RelayoutPage();
    return TRUE;
}

// The base page ignores URLs; the derived pages split them, each with its own use for the path.
void CDlgBrowse_DavBase::TakeServerUrl(const std::u16string& text)
{
    (void)text;
}

// Splits a URL over the account controls and hands host and path back to the caller. On a parse
// failure no control is touched, so a half-typed URL stays as it is.
bool CDlgBrowse_DavBase::FillFromUrl(const std::u16string& text, std::u16string& host, std::u16string& path)
{
    DWORD scheme = 0;
    std::u16string user, password;
    INTERNET_PORT port = 0;
    if (!VYK_WINHTTP::ParseUrlEx(text.c_str(), &scheme, host, path, &port, user, password)) return false;
    // A URL without a user or password leaves what is already in these boxes, whereas port and
    // HTTPS are set on each successful parse.
    if (!user.empty()) SetItemText(IDC_DAV_USER, user);
    if (!password.empty()) SetItemText(IDC_DAV_PASSWORD, password);
    SetItemText(IDC_DAV_PORT, WideFromUtf8(std::to_string(port)));
    CheckDlgButton(m_hWnd, IDC_DAV_HTTPS, scheme == 2 ? BST_CHECKED : BST_UNCHECKED);
    return true;
}

std::u16string CDlgBrowse_DavBase::ProductSetting(const WCHAR* name, const std::u16string& fallback)
{
    return DavProductSetting(name, fallback);
}

void CDlgBrowse_DavBase::OnServerTyped(const std::u16string& text)
{
    if (DavStartsWithScheme(text)) TakeServerUrl(text);
}

BOOL CDlgBrowse_DavBase::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_DAV_SERVER && code == EN_CHANGE) {
        if (!m_filling) OnServerTyped(ItemText(IDC_DAV_SERVER));
        return TRUE;
    }
    if (id == static_cast<int>(m_proxyBoxId) && code == BN_CLICKED) {
        // Unticking needs no proxy settings. When ticked, a proxy use of 1 reloads the system
        // proxy, 2 is taken as it is, and other values open the options page.
        if (IsDlgButtonChecked(m_hWnd, m_proxyBoxId) != BST_CHECKED) return TRUE;
        CHttpProxyInfo& proxy = GetHttpProxyInfo();
        if (proxy.iProxyUse == 1) CHttpProxyInfo::LoadSystemProxy(&proxy);
        else if (proxy.iProxyUse != 2) ShowOptionsSheet(m_hWnd, kOptionsPageHttpProxy);
        return TRUE;
    }
    if (id == IDC_BROWSE_PATH && code == CBN_SELCHANGE) {
        // The base handler goes first, so that the server and the controls below are read from the
        // bag as that handler leaves it.
        const BOOL done = CDlgBrowse_NET::OnCommand(wParam, lParam);
        {
            std::lock_guard<std::mutex> g(m_bagLock);
            m_rememberedServer = DavBagText(m_bag, "szServer");
        }
        FillControls();
        return done;
    }
    return CDlgBrowse_NET::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_DavBase::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == DavQuestionMessage()) {
        auto* q = reinterpret_cast<tagDAV_QUESTION*>(lParam);
        *result = 0;
        if (!q) return TRUE;
        HWND owner = ::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd;
        // wParam picks the round: 2 looks up a permission without showing anything, 1 asks for it,
        // and 0 reports a failure and asks how to go on. m_plainAllowed is thus touched on the
        // window's thread and needs no lock here.
        if (wParam == 2) {
            q->answer = m_plainAllowed.count(q->server) ? IDYES : IDNO;
        } else if (wParam == 1) {
            // MB_DEFBUTTON2 makes No the default, so pressing Enter by habit does not send the
            // password in clear.
            q->answer = ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, q->textId,
                                        q->server.c_str());
            if (q->answer == IDYES) m_plainAllowed.insert(q->error);
        } else if (q->textId == IDS_BROWSE_CONNECT_FAILED_ERROR) {
            q->answer = ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING, q->textId, q->server.c_str(),
                                        q->error.c_str());
        } else {
            q->answer = ResMessageBoxEx(owner, 0, MB_YESNO | MB_ICONWARNING, q->textId, q->server.c_str());
        }
        return TRUE;
    }
    const BOOL done = CDlgBrowse_NET::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) RelayoutPage();
    return done;
}

BOOL CDlgBrowse_DavBase::DestroyWindow()
{
    // Permissions last as long as the window; a reopened page asks again.
    m_plainAllowed.clear();
    return CDlgBrowse_NET::DestroyWindow();
}

void CDlgBrowse_DavBase::ShowSettings(int shown)
{
    for (UINT id : SettingsControls()) DavShow(m_hWnd, id, shown != 0);
}

// Measured from the server box, which PlaceRow then sets to this same height, so repeated layouts
// do not drift. The minimum of 8 keeps rows apart if the box has no height.
int CDlgBrowse_DavBase::RowHeight() const
{
    RECT r{};
    ::GetWindowRect(GetDlgItem(IDC_DAV_SERVER), &r);
    return std::max<int>(r.bottom - r.top, 8);
}

// Returns the widest label's text width plus 4 pixels. PlacePortRow also calls it with a single id
// to measure a check box caption.
int CDlgBrowse_DavBase::LabelColumn(const std::vector<UINT>& labels) const
{
    int widest = 0;
    HWND any = GetDlgItem(IDC_DAV_SERVER_LABEL);
    HDC dc = ::GetDC(any);
    // A fresh DC carries the system font, so the dialog's own font is selected for measuring and
    // the old one put back before the DC is released.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    for (UINT id : labels) {
        const std::u16string text = ItemText(id);
        SIZE s{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
        widest = std::max<int>(widest, s.cx);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(any, dc);
    return widest + 4;
}

// Places a label and an edit that takes the rest of the row, then moves y to the next row. With
// left 60, labelWidth 50 and right 394 the edit starts at 113 and is 281 wide.
void CDlgBrowse_DavBase::PlaceRow(int& y, int left, int labelWidth, int right, UINT label, UINT edit)
{
    const int h = RowHeight();
    ::MoveWindow(GetDlgItem(label), left, y + 2, labelWidth, h - 2, TRUE);
    ::MoveWindow(GetDlgItem(edit), left + labelWidth + 3, y, std::max(20, right - (left + labelWidth + 3)), h, TRUE);
    y += h + 3;
}

// Puts user and password on one row with edits of about equal width. With left 60, labelWidth 50,
// right 394 and a password label of 55, free is 214 and half is 107. That exceeds 100, so half
// becomes 87 and the label 95; the password edit starts at 307 and also gets 87.
void CDlgBrowse_DavBase::PlaceAccountRow(int& y, int left, int labelWidth, int right)
{
    const int h = RowHeight();
    const std::vector<UINT> passwordLabel{IDC_DAV_PASSWORD_LABEL};
    int passwordWidth = LabelColumn(passwordLabel);
    // The 15 is the sum of the gaps placed below: 3 after the user label, 6 before and 6 after the
    // password label.
    const int free = right - left - labelWidth - passwordWidth - 15;
    int half = std::max(30, free / 2);
    if (half > 100) {
        // Both edits give up 20 pixels, and the 40 go to the password label, which keeps the edits
        // equal.
        half -= 20;
        passwordWidth += 40;
    }
    int x = left;
    ::MoveWindow(GetDlgItem(IDC_DAV_USER_LABEL), x, y + 2, labelWidth, h - 2, TRUE);
    x += labelWidth + 3;
    ::MoveWindow(GetDlgItem(IDC_DAV_USER), x, y, half, h, TRUE);
    x += half + 6;
    ::MoveWindow(GetDlgItem(IDC_DAV_PASSWORD_LABEL), x, y + 2, passwordWidth, h - 2, TRUE);
    x += passwordWidth + 6;
    ::MoveWindow(GetDlgItem(IDC_DAV_PASSWORD), x, y, std::max(30, right - x), h, TRUE);
    y += h + 3;
}

void CDlgBrowse_DavBase::PlacePortRow(int& y, int left, int labelWidth, int right, UINT numberLabel, UINT number,
                                      const std::vector<UINT>& boxes)
{
    const int h = RowHeight();
    RECT user{};
    ::GetWindowRect(GetDlgItem(IDC_DAV_USER), &user);
    // Reads the current width of the user box, so PlaceAccountRow has to run earlier in the same
    // layout pass; otherwise the width comes from the previous size.
    const int width = std::min<int>(64, user.right - user.left);
    ::MoveWindow(GetDlgItem(numberLabel), left, y + 2, labelWidth, h - 2, TRUE);
    int x = left + labelWidth + 3;
    ::MoveWindow(GetDlgItem(number), x, y, width, h, TRUE);
    x += width + 16;
    for (UINT id : boxes) {
        const std::vector<UINT> one{id};
        // Caption width plus room for the check mark, cut to what is left of the row but not below
        // 20 pixels.
        const int w = std::min(LabelColumn(one) + 6 + GetSystemMetrics(SM_CXMENUCHECK), std::max(20, right - x));
        ::MoveWindow(GetDlgItem(id), x, y, w, h, TRUE);
        x += w + 16;
    }
    y += h + 3;
}

// Stacks the page from top to bottom: the Go button's row, the settings if shown, the header, and
// the tree in the remaining height. It can run before the tree exists, since WM_SIZE may arrive
// early, and then returns at once.
void CDlgBrowse_DavBase::RelayoutPage()
{
    if (!m_hWnd || !m_tree.m_hWnd) return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    // Below 100 pixels either way the old layout is kept rather than squeezing the controls.
    if (w < 100 || h < 100) return;
    RECT go{};
    ::GetWindowRect(GetDlgItem(IDC_BROWSE_GO), &go);
    const int top = go.bottom - go.top + 3;
    const int bottom = m_settingsShown ? LayoutSettings(top, w) : top;
    // The header and the tree below the settings.
    int y = bottom;
    HWND header = GetDlgItem(1001);
    if (header) {
        RECT hr{};
        ::GetWindowRect(header, &hr);
        ::MoveWindow(header, 0, y, w, hr.bottom - hr.top, TRUE);
        y += hr.bottom - hr.top;
    }
    ::MoveWindow(m_tree.m_hWnd, 0, y, w, std::max(0, h - y), TRUE);
    LayoutMessages();
}

// ---- CDlgBrowse_WebDAV ----

CDlgBrowse_WebDAV::CDlgBrowse_WebDAV(CWnd* picker) : CDlgBrowse_DavBase(IDD_BROWSE_WEBDAV, picker, IDC_DAV_PROXY) {}

CSyncFileSys* CDlgBrowse_WebDAV::NewPageFileSys() { return new (std::nothrow) CSyncFileSysWebDav(); }

std::vector<UINT> CDlgBrowse_WebDAV::SettingsControls() const
{
    return {IDC_DAV_GROUP, IDC_DAV_BITMAP, IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER, IDC_DAV_USER_LABEL, IDC_DAV_USER,
            IDC_DAV_PASSWORD_LABEL, IDC_DAV_PASSWORD, IDC_DAV_PORT_LABEL, IDC_DAV_PORT, IDC_DAV_HTTPS, IDC_DAV_PROXY};
}

// Returns the y below the settings block. With top 26 and rows 20 high, the rows start at 46, 69
// and 92 and y ends at 115, so the group box is 89 high and 118 is returned. The group box comes
// last because its height depends on y.
int CDlgBrowse_WebDAV::LayoutSettings(int top, int width)
{
    const int h = RowHeight();
    int y = top + h;
    const int left = 60, right = width - 6;
    ::MoveWindow(GetDlgItem(IDC_DAV_BITMAP), 9, y, 40, 40, TRUE);
    const int labels = LabelColumn({IDC_DAV_SERVER_LABEL, IDC_DAV_USER_LABEL, IDC_DAV_PORT_LABEL});
    PlaceRow(y, left, labels, right, IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER);
    PlaceAccountRow(y, left, labels, right);
    PlacePortRow(y, left, labels, right, IDC_DAV_PORT_LABEL, IDC_DAV_PORT, {IDC_DAV_HTTPS, IDC_DAV_PROXY});
    ::MoveWindow(GetDlgItem(IDC_DAV_GROUP), 3, top, width - 6, y - top, TRUE);
    return y + 3;
}

// "\dav\\docs" gives "/dav/docs/".
static std::u16string DavRootFromBox(std::u16string path, bool collapse)
{
    // Backslashes are turned first so that the collapsing below sees a single kind of separator.
    for (WCHAR& c : path)
        if (c == u'\\') c = u'/';
    if (collapse) {
        std::u16string out;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == u'/' && i + 1 < path.size() && path[i + 1] == u'/') {
                out += u'/';
                ++i;
                continue;
            }
            out += path[i];
        }
        path = out;
    }
    // The root ends in a slash, and an empty box becomes "/".
    if (path.empty() || path.back() != u'/') path += u'/';
    return path;
}

// Returns 0 when nothing was taken over, 1 for unchanged settings, 2 for a change and 3 for a
// different server.
int CDlgBrowse_WebDAV::ReadSettings()
{
    if (!m_hWnd) return 0;
    const std::u16string server = ItemText(IDC_DAV_SERVER).substr(0, 256);
    const std::u16string corrected = CorrectedServerName(server);
    if (!corrected.empty()) {
        // The corrected name is shown and the call ends with 0, so the user sees it and has to
        // confirm again. The bag has not been touched yet.
        SetItemText(IDC_DAV_SERVER, corrected);
        ::SetFocus(GetDlgItem(IDC_DAV_SERVER));
        return 0;
    }
    bool changed;
    const std::u16string root = DavRootFromBox(PathBoxText(), true);
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        changed = StoreAccountRows(m_bag, server);
        changed |= m_bag.SetString("strRootDir", root.c_str()) == 2;
    }
    m_filling = true;
    // Writes the normalized path back, so that Apply, which reads the box again after this call,
    // uses the same root.
    SetItemText(IDC_BROWSE_PATH, root);
    m_filling = false;
    m_rootPath = root;
    ClearFeatureCache(u"DAV", server.c_str(), ItemText(IDC_DAV_USER).c_str());
    if (!DavSameText(server, m_rememberedServer)) {
        m_rememberedServer = server;
        return 3;
    }
    return changed ? 2 : 1;
}

// Fills the page from a typed or pasted URL. A path of "/dav/docs?x" is cut to "/dav/docs" and
// then to its folder "/dav", while "/dav" itself stays because its only slash is at 0.
void CDlgBrowse_WebDAV::TakeServerUrl(const std::u16string& text)
{
    std::u16string host, path;
    if (!FillFromUrl(text, host, path)) return;
    const size_t cut = path.find_first_of(u"?#");
    if (cut != std::u16string::npos) path.resize(cut);
    if (!path.empty()) {
        const size_t slash = path.find_last_of(u'/');
        if (slash != std::u16string::npos && slash != 0) path.resize(slash);
        m_rootPath = path;
        SetItemText(IDC_BROWSE_PATH, path);
    }
    // Last: the host no longer reads as a URL.
    SetItemText(IDC_DAV_SERVER, host);
}

// ---- CDlgBrowse_WebDownload ----

CDlgBrowse_WebDownload::CDlgBrowse_WebDownload(CWnd* picker)
    : CDlgBrowse_DavBase(IDD_BROWSE_WEBDOWNLOAD, picker, IDC_WEBDL_PROXY)
{
}

// Stops the loader here rather than leaving it to the base class, because Connect uses
// PrepareConnect and m_crawlFolder, which belong to this class. The file system is closed next,
// and the folder is deleted after both.
CDlgBrowse_WebDownload::~CDlgBrowse_WebDownload()
{
    // The loader is gone before the folder.
    m_tree.StopLoader();
    m_tree.Disconnect();
    CloseFileSys();
    std::error_code ignored;
    // The error_code overload reports failures instead of throwing, which matters in a destructor.
    // An empty name means no folder was created.
    if (!m_crawlFolder.empty()) std::filesystem::remove_all(Utf8FromWide(m_crawlFolder), ignored);
}

void CDlgBrowse_WebDownload::PrepareConnect(CVykPropertyBag& settings) const
{
    // Points the download at this page's own folder; without one, TmpDir is left as the settings
    // have it.
    if (!m_crawlFolder.empty()) settings.SetString("TmpDir", m_crawlFolder.c_str());
}

CSyncFileSys* CDlgBrowse_WebDownload::NewPageFileSys() { return new (std::nothrow) CSyncFileSys_WebDownload(); }

std::vector<UINT> CDlgBrowse_WebDownload::SettingsControls() const
{
    return {IDC_WEBDL_GROUP, IDC_WEBDL_BITMAP, IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER, IDC_WEBDL_PARAMS_LABEL,
            IDC_WEBDL_PARAMS, IDC_DAV_USER_LABEL, IDC_DAV_USER, IDC_DAV_PASSWORD_LABEL, IDC_DAV_PASSWORD,
            IDC_DAV_PORT_LABEL, IDC_DAV_PORT, IDC_DAV_HTTPS, IDC_WEBDL_PROXY, IDC_WEBDL_DEPTH_LABEL,
            IDC_WEBDL_DEPTH, IDC_WEBDL_EXTERNAL};
}

BOOL CDlgBrowse_WebDownload::OnInitDialog()
{
    // The folder is made once per page object, before the base initialization, and a reopened
    // window uses it again.
    if (m_crawlFolder.empty()) {
        const WCHAR* temp = GetTempFolderPath();
        std::string base = temp && *temp ? Utf8FromWide(temp) : std::string();
        if (base.empty()) {
            const char* t = std::getenv("TMPDIR");
            base = std::string(t && *t ? t : "/tmp") + "/";
        }
        // mkdtemp needs the six X at the end and replaces them in place, so the slash is added
        // afterwards: "/tmp/webpage-XXXXXX" might become "/tmp/webpage-a1B2c3/". If it fails,
        // m_crawlFolder stays empty.
        std::string pattern = base + "webpage-XXXXXX";
        if (::mkdtemp(pattern.data())) m_crawlFolder = WideFromUtf8(pattern + "/");
    }
    CDlgBrowse_DavBase::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_WEBDL_PARAMS, EM_LIMITTEXT, 256, 0);
    ::EnableWindow(GetDlgItem(IDC_BROWSE_PATH), FALSE);
    return TRUE;
}

void CDlgBrowse_WebDownload::FillControls()
{
    if (!m_hWnd) return;
    // The base fill runs first because the path and HTTPS box are then overwritten. It also clears
    // m_filling on its way out, so the flag is set again below.
    CDlgBrowse_DavBase::FillControls();
    CVykPropertyBag bag;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        bag.CopyFrom(m_bag);
    }
    m_filling = true;
    SetItemText(IDC_BROWSE_PATH, u"/");
    // A site is fetched over HTTPS unless the side says otherwise.
    CheckDlgButton(m_hWnd, IDC_DAV_HTTPS, !bag.Find("bUseHttps") || bag.GetInt("bUseHttps") ? BST_CHECKED : BST_UNCHECKED);
    SetItemText(IDC_WEBDL_PARAMS, DavBagText(bag, "strParameters"));
    SetItemText(IDC_WEBDL_DEPTH, WideFromUtf8(std::to_string(bag.GetInt("iDepth"))));
    CheckDlgButton(m_hWnd, IDC_WEBDL_EXTERNAL, bag.GetInt("bExcludeExternal") ? BST_CHECKED : BST_UNCHECKED);
    m_filling = false;
}

// Works like the WebDAV layout with two more rows. The depth row reuses PlacePortRow, so its
// number box lines up with the port box above.
int CDlgBrowse_WebDownload::LayoutSettings(int top, int width)
{
    const int h = RowHeight();
    int y = top + h;
    const int left = 60, right = width - 6;
    ::MoveWindow(GetDlgItem(IDC_WEBDL_BITMAP), 9, y, 40, 40, TRUE);
    const int labels = LabelColumn(
        {IDC_DAV_SERVER_LABEL, IDC_DAV_USER_LABEL, IDC_DAV_PORT_LABEL, IDC_WEBDL_PARAMS_LABEL, IDC_WEBDL_DEPTH_LABEL});
    PlaceRow(y, left, labels, right, IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER);
    PlaceRow(y, left, labels, right, IDC_WEBDL_PARAMS_LABEL, IDC_WEBDL_PARAMS);
    PlaceAccountRow(y, left, labels, right);
    PlacePortRow(y, left, labels, right, IDC_DAV_PORT_LABEL, IDC_DAV_PORT, {IDC_DAV_HTTPS, IDC_WEBDL_PROXY});
    PlacePortRow(y, left, labels, right, IDC_WEBDL_DEPTH_LABEL, IDC_WEBDL_DEPTH, {IDC_WEBDL_EXTERNAL});
    ::MoveWindow(GetDlgItem(IDC_WEBDL_GROUP), 3, top, width - 6, y - top, TRUE);
    return y + 3;
}

// Gives the same 0 to 3 results as the WebDAV page, but stores the path box text as it is, since
// that box is disabled and filled with "/".
int CDlgBrowse_WebDownload::ReadSettings()
{
    const std::u16string server = ItemText(IDC_DAV_SERVER).substr(0, 256);
    const std::u16string corrected = CorrectedServerName(server);
    if (!corrected.empty()) {
        SetItemText(IDC_DAV_SERVER, corrected);
        return 0;
    }
    bool changed;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        changed = StoreAccountRows(m_bag, server);
        changed |= m_bag.SetString("strParameters", ItemText(IDC_WEBDL_PARAMS).substr(0, 256).c_str()) == 2;
        const std::string depth = Utf8FromWide(ItemText(IDC_WEBDL_DEPTH));
        // strtol accepts a sign, so "-1" is stored as -1; an empty box gives 0.
        changed |= m_bag.SetInt("iDepth", static_cast<int32_t>(std::strtol(depth.c_str(), nullptr, 10))) == 2;
        changed |= m_bag.SetInt("bExcludeExternal", IsDlgButtonChecked(m_hWnd, IDC_WEBDL_EXTERNAL) == BST_CHECKED) == 2;
        changed |= m_bag.SetString("strRootDir", PathBoxText().c_str()) == 2;
    }
    ClearFeatureCache(u"DAV", server.c_str(), ItemText(IDC_DAV_USER).c_str());
    if (!DavSameText(server, m_rememberedServer)) {
        m_rememberedServer = server;
        return 3;
    }
    return changed ? 2 : 1;
}

// The crawl starts at the site root, so a URL's path goes to the parameters box instead of the
// path box. A bare "/" leaves the parameters alone. The host is written last, as its EN_CHANGE
// must no longer find a URL.
void CDlgBrowse_WebDownload::TakeServerUrl(const std::u16string& text)
{
    std::u16string host, path;
    if (!FillFromUrl(text, host, path)) return;
    SetItemText(IDC_BROWSE_PATH, u"/");
    if (!path.empty() && path != u"/") SetItemText(IDC_WEBDL_PARAMS, path);
    SetItemText(IDC_DAV_SERVER, host);
}
