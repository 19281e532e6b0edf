#include "browseui/CloudPageBase.h"

#include <cwctype>

#include "foundation/CErrorMessage.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "ResourceIds.h"
#include "14-browseui.h"

namespace {

std::u16string CloudString(UINT id)
{
    WCHAR text[512] = {};
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

// "%s" replaced in turn.
std::u16string CloudFormat(std::u16string pattern, const std::vector<std::u16string>& args)
{
    size_t at = 0;
    for (const std::u16string& a : args) {
        at = pattern.find(u"%s", at);
        if (at == std::u16string::npos) break;
        pattern.replace(at, 2, a);
        at += a.size();
    }
    return pattern;
}

}   // namespace

CDlgBrowse_Cloud::CDlgBrowse_Cloud(UINT templateId, CWnd* picker, std::u16string service)
    : CDlgBrowse_NET(templateId, picker), m_service(std::move(service))
{
}

CVykPropertyBag CDlgBrowse_Cloud::SettingsCopy() const
{
    CVykPropertyBag copy;
    std::lock_guard<std::mutex> g(m_bagLock);
    copy.CopyFrom(m_bag);
    return copy;
}

int CDlgBrowse_Cloud::LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    CDlgBrowse_FileSys::LoadSettings(rootPath, bag);
    if (m_hWnd) ShowPageSettings();
    return 1;
}

int CDlgBrowse_Cloud::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    (void)validate;   // the page always validates
    if (m_hWnd && ReadPageSettings() == 0) return 0;
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    bag.CopyFrom(m_bag);
    return 1;
}

int CDlgBrowse_Cloud::Apply()
{
    const int result = ReadPageSettings();
    if (result == 0) return 0;
    if (result >= 2) Reconnect();
    else if (m_treeStarted) m_tree.RequestSelectPath(m_rootPath);
    return 1;
}

void CDlgBrowse_Cloud::Reconnect()
{
    if (!m_treeStarted || !m_tree.m_hWnd) return;
    m_tree.StopLoader();
    // The held file system is given the new settings when the tree asks
    // for one again.
    m_keepFileSys = true;
    m_tree.Disconnect();
    m_tree.InitRoot(this, TreeRoot());
    if (!m_rootPath.empty()) m_tree.RequestSelectPath(m_rootPath);
}

void CDlgBrowse_Cloud::CloseFileSys()
{
    if (!m_keepFileSys) CDlgBrowse_NET::CloseFileSys();
}

CSyncFileSys* CDlgBrowse_Cloud::Connect()
{
    m_keepFileSys = false;
    // A copy: the window's thread goes on reading and writing the bag.
    CVykPropertyBag settings = SettingsCopy();
    if (!ReadyToConnect(settings)) return nullptr;
    if (!m_errors) m_errors = new CErrorMessage();
    CSyncFileSys* fs = m_fileSys.load();
    if (!fs) {
        fs = NewFileSys();
        if (!fs) {
            OnFileSysMessage(0, 1, CloudString(IDS_MEMORY_ALLOCATION_FAILED).c_str());
            return nullptr;
        }
        m_fileSys = fs;
    }
    fs->SetEventSink(this, 0);
    fs->SetErrorTable(m_errors);
    settings.SetString("strRootDir", TreeRoot().c_str());
    if (!fs->LoadSettings(&settings)) {
        // Told, and kept: each listing then shows its own error in Status.
        WCHAR text[1024] = {};
        fs->FormatErrorMessage(fs->GetLastErrorCode(), text, 1024);
        OnFileSysMessage(0, 1, CloudFormat(CloudString(IDS_CLOUD_CONNECT_FAILED), {m_service, text}).c_str());
    }
    return fs;
}

BOOL CDlgBrowse_Cloud::OnInitDialog()
{
    CDlgBrowse_NET::OnInitDialog();
    ShowPageSettings();
    LayoutArea();
    return TRUE;
}

BOOL CDlgBrowse_Cloud::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const BOOL done = CDlgBrowse_NET::OnCommand(wParam, lParam);
    // A favourite picked: its settings shown too.
    if (LOWORD(wParam) == IDC_BROWSE_PATH && HIWORD(wParam) == CBN_SELCHANGE) ShowPageSettings();
    return done;
}

BOOL CDlgBrowse_Cloud::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const BOOL done = CDlgBrowse_NET::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) LayoutArea();
    return done;
}

void CDlgBrowse_Cloud::ShowSettings(int shown)
{
    for (int id : SettingsControls())
        if (HWND c = GetDlgItem(id)) ::ShowWindow(c, shown ? SW_SHOW : SW_HIDE);
}

void CDlgBrowse_Cloud::LayoutArea()
{
    if (!m_tree.m_hWnd) return;
    RECT c{}, g{};
    ::GetClientRect(m_hWnd, &c);
    ::GetWindowRect(GetDlgItem(IDC_BROWSE_GO), &g);
    const int w = c.right - c.left, h = c.bottom - c.top, gh = g.bottom - g.top;
    if (w < 150 || h < 80) return;
    const int top = gh + 3;
    m_areaBottom = m_settingsShown ? LayoutSettings(top, w, gh) : top;
    // Header and tree below the area; the message list takes its share.
    const int headerHeight = GetSystemMetrics(SM_CYMENU) + 5;
    int y = m_areaBottom;
    if (m_header.m_hWnd) {
        ::MoveWindow(m_header.m_hWnd, 0, y, w, headerHeight, TRUE);
        y += headerHeight;
    }
    ::MoveWindow(m_tree.m_hWnd, 0, y, w, std::max(0, h - y), TRUE);
    LayoutMessages();
}

std::u16string CDlgBrowse_Cloud::ItemText(int id, int limit) const
{
    HWND c = GetDlgItem(id);
    if (!c) return {};
    const int n = GetWindowTextLengthW(c);
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    GetWindowTextW(c, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    if (limit > 0 && text.size() > static_cast<size_t>(limit)) text.resize(static_cast<size_t>(limit));
    return text;
}

int CDlgBrowse_Cloud::Checked(int id) const
{
    return ::SendMessageW(GetDlgItem(id), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void CDlgBrowse_Cloud::SetChecked(int id, int on)
{
    ::SendMessageW(GetDlgItem(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

LPARAM CDlgBrowse_Cloud::SelectedData(int id) const
{
    const LRESULT at = ::SendMessageW(GetDlgItem(id), CB_GETCURSEL, 0, 0);
    return at < 0 ? -1 : ::SendMessageW(GetDlgItem(id), CB_GETITEMDATA, at, 0);
}

void CDlgBrowse_Cloud::SelectData(int id, LPARAM data)
{
    HWND box = GetDlgItem(id);
    const LRESULT n = ::SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (::SendMessageW(box, CB_GETITEMDATA, i, 0) == data) {
            ::SendMessageW(box, CB_SETCURSEL, i, 0);
            return;
        }
    ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

int CDlgBrowse_Cloud::AddEntry(int id, const std::u16string& text, LPARAM data)
{
    HWND box = GetDlgItem(id);
    const LRESULT at = ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0) ::SendMessageW(box, CB_SETITEMDATA, at, data);
    return static_cast<int>(at);
}

int CDlgBrowse_Cloud::Store(const char* key, const std::u16string& text)
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag.SetString(key, text.c_str()) == 2 ? 2 : 1;
}

int CDlgBrowse_Cloud::StoreInt(const char* key, int value)
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag.SetInt(key, value) == 2 ? 2 : 1;
}

int CDlgBrowse_Cloud::StoreSecret(const char* key, const std::u16string& text)
{
    // Protection is salted: equal secrets are compared in the clear.
    if (m_bag.Find(key) && Secret(key, 4096) == text) return 1;
    std::lock_guard<std::mutex> g(m_bagLock);
    m_bag.SetProtectedString(key, text.c_str());
    return 2;
}

std::u16string CDlgBrowse_Cloud::Text(const char* key, bool* found) const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    bool there = false;
    const WCHAR* v = m_bag.GetString(key, &there);
    if (found) *found = there;
    return there && v ? std::u16string(v) : std::u16string();
}

int CDlgBrowse_Cloud::Int(const char* key) const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag.GetInt(key);
}

std::u16string CDlgBrowse_Cloud::Secret(const char* key, size_t maxBytes) const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    std::u16string text(maxBytes / sizeof(WCHAR) + 1, u'\0');
    uint32_t size = static_cast<uint32_t>(maxBytes);
    if (!m_bag.GetProtectedData(key, text.data(), &size)) return {};
    text.resize(size / sizeof(WCHAR));
    return text.c_str();   // up to its terminator
}

void CDlgBrowse_Cloud::RemoveKey(const char* key)
{
    std::lock_guard<std::mutex> g(m_bagLock);
    m_bag.Remove(key);
}

int CDlgBrowse_Cloud::TextWidth(int id) const
{
    HWND c = GetDlgItem(id);
    if (!c) return 0;
    const std::u16string text = ItemText(id);
    HDC dc = ::GetDC(c);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(c, dc);
    return size.cx;
}

void CDlgBrowse_Cloud::Place(int id, int x, int y, int w, int h)
{
    if (HWND c = GetDlgItem(id)) ::MoveWindow(c, x, y, std::max(0, w), std::max(0, h), TRUE);
}

int CDlgBrowse_Cloud::Height(int id) const
{
    RECT r{};
    ::GetWindowRect(GetDlgItem(id), &r);
    return r.bottom - r.top;
}

std::u16string CDlgBrowse_Cloud::NormaliseRootPath(std::u16string path, bool lowerBucket)
{
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    if (lowerBucket) {
        size_t start = 0;
        while (start < path.size() && path[start] == u'/') ++start;
        const size_t end = std::min(path.find(u'/', start), path.size());
        for (size_t i = start; i < end; ++i) path[i] = static_cast<char16_t>(std::towlower(path[i]));
    }
    for (size_t at; (at = path.find(u"//")) != std::u16string::npos;) path.erase(at, 1);
    if (path.empty() || path.back() != u'/') path += u'/';
    return path;
}
