/*
 * Runs the network share and ZIP file pages of the browse dialog, both built on the local folder
 * page. The network page reads a share path and two logons into m_bag, tries the logon, and shows
 * a tree that starts at "Network" and goes down through servers and shares to folders. Its
 * listings come from a file system object that OpenFileSys makes on the tree's loader thread from
 * copies taken under m_bagLock. A change of servers or logon needs a new object, so RestartTree
 * stops the loader, releases the old one and builds the tree again. The ZIP page keeps an archive
 * path with an optional password and method.
 */
#include "browseui/LocalPages.h"

#include <algorithm>
#include <sys/stat.h>

#include "desktop/UiServices.h"
#include "filesys/SyncFileSysBasic.h"
#include "browseui/ShellSpace.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/netshare.h"
#include "platform/wstr.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "ResourceIds.h"
#include "platform/resources.h"
#include "14-browseui.h"

namespace {

constexpr UINT_PTR kShareFocusTimer = 0x4E46;
constexpr int kLogonFieldLimit = 63;
constexpr int kZipPasswordLimit = 63;

// The limit leaves out the terminator, so 63 reads into 64 characters; the buffer caps larger
// limits.
std::u16string LocalPageText(HWND dialog, int id, int limit)
{
    WCHAR text[260] = {};
    GetDlgItemTextW(dialog, id, text, std::min(limit + 1, 260));
    return text;
}

// System messages end in a line break, which is cut so that the text fits into a message box
// sentence. A code without a text gives its number, as in "Error 1234".
std::u16string LocalPageError(DWORD code)
{
    WCHAR text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                       nullptr) > 0) {
        std::u16string s = text;
        while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r' || s.back() == u' ')) s.pop_back();
        return s;
    }
    return u"Error " + WideFromUtf8(std::to_string(code));
}

// The widest text of the labels in the dialog's font.
int LocalPageLabelWidth(HWND dialog, std::initializer_list<int> ids)
{
    int widest = 0;
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    for (int id : ids) {
        WCHAR text[128] = {};
        const int n = GetDlgItemTextW(dialog, id, text, 128);
        SIZE size{};
        if (GetTextExtentPoint32W(dc, text, n, &size)) widest = std::max<int>(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    return widest;
}

void LocalPagePlace(HWND dialog, int id, int x, int y, int w, int h)
{
    if (HWND c = GetDlgItem(dialog, id)) ::MoveWindow(c, x, y, std::max(0, w), std::max(0, h), TRUE);
}

int LocalPageControlHeight(HWND dialog, int id)
{
    RECT r{};
    ::GetWindowRect(GetDlgItem(dialog, id), &r);
    return r.bottom - r.top;
}

// The page's size, the row height and where the area below the path row
// starts; false while the page is too small to lay out.
bool LocalPageArea(HWND page, int& w, int& h, int& rowHeight, int& top)
{
    RECT c{};
    ::GetClientRect(page, &c);
    w = c.right - c.left;
    h = c.bottom - c.top;
    rowHeight = GetSystemMetrics(SM_CYMENU);
    top = LocalPageControlHeight(page, IDC_BROWSE_GO) + 4;
    // The outputs are filled in either case; only the result tells whether there is room to use
    // them.
    return w >= 150 && h >= 80;
}

// The header a row high at y, the tree below it down to 4 pixels above the bottom.
void LocalPagePlaceTree(HWND header, HWND tree, int y, int w, int h, int rowHeight)
{
    // With y 30, h 400 and rowHeight 20 the header is 25 high and the tree starts at 55 with a
    // height of 400 - 4 - 55 = 341. Without a header the tree starts at y itself.
    const int headerHeight = rowHeight + 5;
    if (header) ::MoveWindow(header, 0, y, w, headerHeight, TRUE);
    const int treeTop = header ? y + headerHeight : y;
    ::MoveWindow(tree, 0, treeTop, w, std::max(0, h - 4 - treeTop), TRUE);
}

// False also for a path that doesn't exist, which lets the ZIP page accept the name of an archive
// yet to be made.
bool LocalPageIsFolder(const std::u16string& path)
{
    struct stat st{};
    return ::stat(Utf8FromWide(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The plain value of a protected property, empty when there is none.
std::u16string LocalPageProtectedText(const CVykPropertyBag& bag, const char* name)
{
    // Room for the 64 characters that 128 bytes hold, plus one; the zeroed buffer ends a shorter
    // value.
    WCHAR text[65] = {};
    uint32_t size = 128;
    if (!bag.GetProtectedData(name, text, &size)) return u"";
    text[64] = 0;
    return text;
}

// 2 when the value changed.
int LocalPageSetProtected(CVykPropertyBag& bag, const char* name, const std::u16string& text)
{
    // Compared in plain form, so an unchanged value isn't protected again and gives 1. A missing
    // property is stored even if the text is empty.
    if (bag.Find(name) && LocalPageProtectedText(bag, name) == text) return 1;
    return bag.SetProtectedString(name, text.c_str());
}

constexpr const char16_t* kNetworkRoot = u"Network";

// "Network/srv/share/dir" as "\\srv\share\dir"; the root alone is none.
std::u16string NetworkTreeToReal(const std::u16string& tree)
{
    const std::u16string root = kNetworkRoot;
    // The character after the root is tested too, so "Networks/x" isn't taken for the tree's root.
    // It comes back as it is, as does a path already in "\\srv" form.
    if (tree.compare(0, root.size(), root) != 0 || (tree.size() > root.size() && tree[root.size()] != u'/'))
        return tree;
    if (tree.size() <= root.size() + 1) return u"";
    std::u16string real = u"\\\\" + tree.substr(root.size() + 1);
    std::replace(real.begin(), real.end(), u'/', u'\\');
    return real;
}

std::u16string NetworkRealToTree(const std::u16string& real)
{
    std::u16string root, resource;
    std::u16string path = real;
    if (CutShareResource(real, root, resource)) path = root;
    if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return path;
    std::u16string tree = std::u16string(kNetworkRoot) + u"/" + path.substr(2);
    std::replace(tree.begin(), tree.end(), u'\\', u'/');
    while (!tree.empty() && tree.back() == u'/') tree.pop_back();
    return tree;
}

// The server of a share path ("srv" of "\\srv\share..."), empty when none.
std::u16string ServerOfSharePath(const std::u16string& path)
{
    std::u16string root, resource;
    std::u16string p = CutShareResource(path, root, resource) ? root : path;
    if (p.size() < 3 || p[0] != u'\\' || p[1] != u'\\') return u"";
    // In "\\srv\share" the next backslash is at 5, so 5 - 2 = 3 characters from 2 give "srv".
    // Without one the rest is the server.
    const size_t end = p.find(u'\\', 2);
    return p.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2);
}

// The network as the share page lists it: the servers known, their
// shares (asked with the page's account), then the shares' folders.
class CSyncFileSysNetworkSpace final : public CSyncFileSysBasic {
public:
    // Keeps its own servers and logon, so the loader thread can list without the page's lock. New
    // values need a new object, which CDlgBrowse_Network::RestartTree brings about.
    CSyncFileSysNetworkSpace(std::vector<std::u16string> servers, std::u16string user, std::u16string password)
        : m_servers(std::move(servers)), m_user(std::move(user)), m_password(std::move(password))
    {
    }
    ~CSyncFileSysNetworkSpace() override { std::fill(m_password.begin(), m_password.end(), u'\0'); }

    // The depth of the path picks the source: the root lists m_servers, "\\srv" asks that server
    // for its shares, and from "\\srv\share" down the base class lists a folder once the share is
    // connected. The list is set to null first, so an early error return leaves no old pointer
    // with the caller.
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        std::u16string tree = path ? path : u"";
        while (!tree.empty() && (tree.back() == u'/' || tree.back() == u'\\')) tree.pop_back();
        list = nullptr;
        capacity = 0;
        const std::u16string real = NetworkTreeToReal(tree);
        std::vector<std::u16string> names;
        if (real.empty()) {
            names = m_servers;
        } else if (real.find(u'\\', 2) == std::u16string::npos) {
            const DWORD rc = WNetEnumServerShares(real.c_str(), m_user.empty() ? nullptr : m_user.c_str(),
                                                  m_password.c_str(), names);
            if (rc) return rc;
        } else {
            // For "\\srv\share\dir" the resource comes back as "\\srv\share\"; its last backslash
            // is cut so that ConnectShare gets the plain share name.
            std::u16string root, resource;
            if (!CutShareResource(real, root, resource)) return ERROR_BAD_NET_NAME;
            while (resource.size() > 2 && resource.back() == u'\\') resource.pop_back();
            if (DWORD rc = ConnectShare(resource)) return rc;
            return CSyncFileSysBasic::ListFolder((real + u"\\").c_str(), list, capacity, depth, reserved, flags);
        }
        return ListFolderNames(names, list, capacity);
    }

private:
    // Connects a share once for the life of the object. Only success is remembered, so a share
    // that failed is tried again at the next listing.
    DWORD ConnectShare(const std::u16string& resource)
    {
        for (const std::u16string& done : m_connected)
            if (done == resource) return 0;
        std::u16string name = resource;
        NETRESOURCEW net{};
        net.dwType = RESOURCETYPE_DISK;
        net.lpRemoteName = name.data();
        // A null user name makes Windows use the account of the current user.
        const WCHAR* user = m_user.empty() ? nullptr : m_user.c_str();
        DWORD rc = WNetAddConnection2W(&net, m_password.c_str(), user, 0);
        // Windows refuses a second account for a server while another is in use. The connection
        // under this name is then cancelled, even with files open, and the logon tried once more;
        // a second failure goes to the caller.
        if (rc == ERROR_SESSION_CREDENTIAL_CONFLICT) {
            WNetCancelConnection2W(name.c_str(), 0, TRUE);
            rc = WNetAddConnection2W(&net, m_password.c_str(), user, 0);
        }
        if (rc == 0) m_connected.push_back(resource);
        return rc;
    }

    std::vector<std::u16string> m_servers;
    std::u16string m_user, m_password;
    std::vector<std::u16string> m_connected;
};

}   // namespace

bool CutShareResource(const std::u16string& typed, std::u16string& root, std::u16string& resource)
{
    std::u16string path = typed;
    // Or-ing 0x20 turns a capital letter into the small one, so "NAS:" and "nas:" are both cut.
    if (path.size() >= 4 && (path[0] | 0x20) == u'n' && (path[1] | 0x20) == u'a' && (path[2] | 0x20) == u's' &&
        path[3] == u':')
        path.erase(0, 4);
    if (path.size() >= 6 && (path.compare(0, 6, u"smb://") == 0 || path.compare(0, 6, u"SMB://") == 0)) {
        path = u"\\\\" + path.substr(6);
        std::replace(path.begin(), path.end(), u'/', u'\\');
    }
    root = path;
    std::u16string cut = path.substr(0, std::min<size_t>(path.size(), 259));
    size_t at = 0;
    while (at < 2 && at < cut.size() && cut[at] == u'\\') ++at;
    const size_t serverEnd = cut.find(u'\\', at);
    // Up to two leading backslashes were passed over, so "srv\pub" works as well. With no further
    // backslash, as in "\\srv", or nothing before it, there is no share.
    if (serverEnd == std::u16string::npos || serverEnd == at) return false;
    const size_t shareEnd = cut.find(u'\\', serverEnd + 1);
    if (shareEnd != std::u16string::npos) cut.resize(shareEnd + 1);
    resource = cut;
    return true;
}

// One value for the whole program, returned by reference so that others can set it. ShowRootPath
// takes 1 as a wish for the share's logon fields and 2 for the service's, and the timer in
// OnWndMsg puts it back to 0.
int& ShareLogonFocusRequest()
{
    static int request = 0;
    return request;
}

// ---- CDlgBrowse_Network ----

CDlgBrowse_Network::CDlgBrowse_Network(CWnd* picker) : CDlgBrowse_LocalFolder(picker)
{
    m_nIDTemplate = IDD_BROWSE_NETWORK;
    WithoutShellSpace();
    // With these two the tree can show "Network/srv/share" while the page holds "\\srv\share".
    m_tree.m_realPath = NetworkTreeToReal;
    m_tree.m_treePath = NetworkRealToTree;
}

BOOL CDlgBrowse_Network::OnInitDialog()
{
    CDlgBrowse_LocalFolder::OnInitDialog();
    for (int id : {IDC_SHARE_USER, IDC_SHARE_PASSWORD, IDC_SHARE_SERVICE_USER, IDC_SHARE_SERVICE_PASSWORD})
        SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kLogonFieldLimit, 0);
    ShowSettings(m_settingsShown);
    ShowRootPath();
    // Last, because ShowRootPath may unfold the settings and so change what needs room.
    LayoutCredentials();
    // Made while the user moves through the kinds: the focus stays there.
    return FALSE;
}

void CDlgBrowse_Network::ShowRootPath()
{
    if (!m_hWnd) return;
    // A drive or local path is no share.
    if ((m_rootPath.size() > 1 && m_rootPath[1] == u':') || (!m_rootPath.empty() && m_rootPath[0] == u'/'))
        m_rootPath.clear();
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    std::u16string user, serviceUser;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        const WCHAR* u = m_bag.GetString("szNetUser");
        const WCHAR* s = m_bag.GetString("szSvcUser");
        user = u ? u : u"";
        serviceUser = s ? s : u"";
        SetDlgItemTextW(m_hWnd, IDC_SHARE_USER, user.c_str());
        SetDlgItemTextW(m_hWnd, IDC_SHARE_PASSWORD, LocalPageProtectedText(m_bag, "szNetPassword").c_str());
        SetDlgItemTextW(m_hWnd, IDC_SHARE_SERVICE_USER, serviceUser.c_str());
        SetDlgItemTextW(m_hWnd, IDC_SHARE_SERVICE_PASSWORD, LocalPageProtectedText(m_bag, "szSvcPassword").c_str());
    }
    // The field still to be filled gets the focus: the user name if it is empty, otherwise the
    // password.
    int& request = ShareLogonFocusRequest();
    if (request == 1) m_focusId = user.empty() ? IDC_SHARE_USER : IDC_SHARE_PASSWORD;
    else if (request == 2) m_focusId = serviceUser.empty() ? IDC_SHARE_SERVICE_USER : IDC_SHARE_SERVICE_PASSWORD;
    if (request == 1 || request == 2) {
        // The fields must be on view to take the focus.
        if (!m_settingsShown) ToggleSettings();
        // The focus moves 1.5 seconds later, in OnWndMsg. A second call within that time restarts
        // the same timer, as the id is the same.
        m_focusTimer = ::SetTimer(m_hWnd, kShareFocusTimer, 1500, nullptr);
    }
    // A tree already running must follow the new values. ReadSettings goes first, because it sets
    // the root and the resource from the path box.
    if (m_treeStarted) {
        ReadSettings();
        RestartTree();
    }
}

// Gives 0 if the path box holds no share, 1 if nothing changed and 2 if something did. The logons
// and m_rootPath are taken over even at 0; szNetResource then keeps its last share.
int CDlgBrowse_Network::ReadSettings()
{
    if (!m_hWnd) return 0;
    int changed = 0;
    std::u16string root, resource;
    const bool share = CutShareResource(PathBoxText(), root, resource);
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        changed |= m_bag.SetString("szNetUser", LocalPageText(m_hWnd, IDC_SHARE_USER, kLogonFieldLimit).c_str()) == 2;
        changed |= LocalPageSetProtected(m_bag, "szNetPassword",
                                         LocalPageText(m_hWnd, IDC_SHARE_PASSWORD, kLogonFieldLimit)) == 2;
        changed |= m_bag.SetString("szSvcUser",
                                   LocalPageText(m_hWnd, IDC_SHARE_SERVICE_USER, kLogonFieldLimit).c_str()) == 2;
        changed |= LocalPageSetProtected(m_bag, "szSvcPassword",
                                         LocalPageText(m_hWnd, IDC_SHARE_SERVICE_PASSWORD, kLogonFieldLimit)) == 2;
        m_rootPath = root;
        if (!share) return 0;
        changed |= m_bag.SetString("szNetResource", resource.c_str()) == 2;
    }
    return changed ? 2 : 1;
}

bool CDlgBrowse_Network::CheckTypedPath(const std::u16string& path, std::u16string& reason)
{
    std::u16string root, resource;
    if (CutShareResource(path, root, resource)) return true;
    reason = path;
    return false;
}

// Tries the logon for real on the calling thread, so it lasts as long as the network takes to
// answer. After a success the connection is left in place; a failure is shown to the user with the
// system's reason.
bool CDlgBrowse_Network::CheckLogon()
{
    std::u16string resource, user, password;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        const WCHAR* r = m_bag.GetString("szNetResource");
        const WCHAR* u = m_bag.GetString("szNetUser");
        resource = r ? r : u"";
        user = u ? u : u"";
        password = LocalPageProtectedText(m_bag, "szNetPassword");
    }
    while (resource.size() > 2 && resource.back() == u'\\') resource.pop_back();
    NETRESOURCEW net{};
    net.dwType = RESOURCETYPE_DISK;
    net.lpRemoteName = resource.data();
    // A share held under another account is dropped first, so the fields'
    // account is the one checked.
    WNetCancelConnection2W(resource.c_str(), 0, TRUE);
    const DWORD rc = WNetAddConnection2W(&net, password.c_str(), user.empty() ? nullptr : user.c_str(), 0);
    std::fill(password.begin(), password.end(), u'\0');
    if (rc == 0) return true;
    HWND owner = ::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd;
    ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_SHARE_CONNECT_FAILED, resource.c_str(),
                    LocalPageError(rc).c_str());
    return false;
}

// Builds the tree again only if it would differ. Servers, user and password are joined into one
// text and compared with m_treeRoot: server "srv", user "guest" and password "pw" give
// "srv\nguest\npw". If the text is the same and a root exists, just the selection moves and no
// server is asked for its shares again on that account.
void CDlgBrowse_Network::RestartTree()
{
    // The servers known: the one typed and those of the kind's favourites.
    std::vector<std::u16string> servers;
    // Adds a server once, whatever its case, since "SRV" and "srv" are the same machine. Paths
    // without a server are passed over.
    auto addServer = [&](const std::u16string& path) {
        const std::u16string server = ServerOfSharePath(path);
        if (server.empty()) return;
        for (const std::u16string& s : servers)
            if (WcsICmp(s.c_str(), server.c_str()) == 0) return;
        servers.push_back(server);
    };
    addServer(m_rootPath);
    for (int i = 0; m_favourites && i < m_favourites->GetCount(); ++i) {
        const char* name = nullptr;
        if (m_favourites->GetAt(i, &name, nullptr) && name) addServer(WideFromUtf8(name));
    }
    std::u16string logon;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        const WCHAR* u = m_bag.GetString("szNetUser");
        logon = (u ? u : u"") + std::u16string(1, u'\n') + LocalPageProtectedText(m_bag, "szNetPassword");
    }
    std::u16string root, resource;
    const bool share = CutShareResource(m_rootPath, root, resource);
    std::u16string known;
    for (const std::u16string& s : servers) known += s + u'\n';
    known += logon;
    std::fill(logon.begin(), logon.end(), u'\0');
    if (known != m_treeRoot || !m_tree.RootItem()) {
        // The loader thread lists through m_fileSys, so it is stopped before the object is
        // released. The exchange leaves null behind, which makes OpenFileSys build a new one with
        // the present servers and logon.
        m_tree.StopLoader();
        m_tree.Disconnect();
        if (CSyncFileSys* fs = m_fileSys.exchange(nullptr)) fs->Release();
        // The joined text contains the password, so the old one is overwritten before it is
        // replaced.
        std::fill(m_treeRoot.begin(), m_treeRoot.end(), u'\0');
        m_treeRoot = known;
        {
            // Set before InitRoot, because OpenFileSys takes the servers for the new tree from
            // here; the lock is needed as it does so on the loader thread.
            std::lock_guard<std::mutex> g(m_bagLock);
            m_servers = servers;
        }
        m_tree.InitRoot(this, kNetworkRoot);
    }
    std::fill(known.begin(), known.end(), u'\0');
    if (share) m_tree.RequestSelectPath(root);
}

// The logon is tried before the tree is touched, so a wrong password leaves the old listing in
// place.
int CDlgBrowse_Network::Apply()
{
    if (!ReadSettings()) {
        ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    if (!CheckLogon()) return 0;
    // Another account or share: the tree starts again with them.
    m_treeRoot.clear();
    // The cleared text forces a rebuild even for the same logon. CheckLogon has cancelled and
    // remade the connection, and a new object starts with no shares marked as connected.
    RestartTree();
    return 1;
}

// On the tree's loader thread: the share connected with the page's account.
CSyncFileSys* CDlgBrowse_Network::OpenFileSys()
{
    // Made at the first listing and kept in m_fileSys until RestartTree takes it out, so later
    // calls return the same object.
    if (!m_fileSys.load()) {
        std::vector<std::u16string> servers;
        std::u16string user, password;
        {
            std::lock_guard<std::mutex> g(m_bagLock);
            servers = m_servers;
            const WCHAR* u = m_bag.GetString("szNetUser");
            user = u ? u : u"";
            password = LocalPageProtectedText(m_bag, "szNetPassword");
        }
        // The password is passed as a copy, not moved, so the local one is still there to be
        // wiped; the object wipes its own when it is destroyed.
        auto* fs = new CSyncFileSysNetworkSpace(std::move(servers), std::move(user), password);
        std::fill(password.begin(), password.end(), u'\0');
        CVykPropertyBag none;
        if (!fs->LoadSettings(&none)) {
            fs->Release();
            return nullptr;
        }
        m_fileSys = fs;
    }
    return m_fileSys;
}

// A page without a share isn't saved even when validate is 0, unlike the ZIP page. The flag adds
// the focus on the path box and the trial logon.
int CDlgBrowse_Network::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    if (m_hWnd && !ReadSettings()) {
        if (validate) ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    if (validate && !CheckLogon()) return 0;
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    m_bag.SetString("strRootDir", m_rootPath.c_str());
    bag.CopyFrom(m_bag);
    return 1;
}

void CDlgBrowse_Network::ShowSettings(int shown)
{
    for (int id : {IDC_SHARE_LOGON_GROUP, IDC_SHARE_USER_LABEL, IDC_SHARE_USER, IDC_SHARE_PASSWORD_LABEL,
                   IDC_SHARE_PASSWORD, IDC_SHARE_SERVICE_GROUP, IDC_SHARE_SERVICE_USER_LABEL, IDC_SHARE_SERVICE_USER,
                   IDC_SHARE_SERVICE_PASSWORD_LABEL, IDC_SHARE_SERVICE_PASSWORD})
        ::ShowWindow(GetDlgItem(id), shown ? SW_SHOW : SW_HIDE);
}

// The logon fields between the path row and the header, then the header
// and the tree below them.
void CDlgBrowse_Network::LayoutCredentials()
{
    int w = 0, h = 0, R = 0, y = 0;
    if (!m_tree.m_hWnd || !LocalPageArea(m_hWnd, w, h, R, y)) return;
    if (m_settingsShown) {
        const int L = 0, W = w;
        const int a = LocalPageLabelWidth(m_hWnd, {IDC_SHARE_USER_LABEL, IDC_SHARE_SERVICE_USER_LABEL}) + 10;
        const int b = LocalPageLabelWidth(m_hWnd, {IDC_SHARE_PASSWORD_LABEL, IDC_SHARE_SERVICE_PASSWORD_LABEL}) + 10;
        // The fields share what the labels leave. With W 400 and labels 60 wide, a and b are 70
        // and e is (400 - 60 - 60 - 56) / 2 = 112. The user field runs from 82 to 194, the second
        // label starts at 198, and the password field, 4 narrower, runs from 272 to 380.
        const int e = (W - (a - 10) - (b - 10) - 2 * L - 56) / 2;
        const int editH = LocalPageControlHeight(m_hWnd, IDC_SHARE_USER);
        const int rows[2] = {y + R, y + 3 * R + 8};
        const int labels[2][4] = {{IDC_SHARE_USER_LABEL, IDC_SHARE_USER, IDC_SHARE_PASSWORD_LABEL, IDC_SHARE_PASSWORD},
                                  {IDC_SHARE_SERVICE_USER_LABEL, IDC_SHARE_SERVICE_USER,
                                   IDC_SHARE_SERVICE_PASSWORD_LABEL, IDC_SHARE_SERVICE_PASSWORD}};
        for (int row = 0; row < 2; ++row) {
            const int ry = rows[row], x = L + a + e + 16;
            const int labelTop = ry + (editH - LocalPageControlHeight(m_hWnd, labels[row][0])) / 2;
            LocalPagePlace(m_hWnd, labels[row][0], L + 8, labelTop, a, LocalPageControlHeight(m_hWnd, labels[row][0]));
            LocalPagePlace(m_hWnd, labels[row][1], L + a + 12, ry, e, editH);
            LocalPagePlace(m_hWnd, labels[row][2], x, labelTop, b, LocalPageControlHeight(m_hWnd, labels[row][2]));
            LocalPagePlace(m_hWnd, labels[row][3], x + b + 4, ry, e - 4, editH);
        }
        LocalPagePlace(m_hWnd, IDC_SHARE_LOGON_GROUP, L + 4, y, W - L - 8, 2 * R + 4 + editH / 2);
        LocalPagePlace(m_hWnd, IDC_SHARE_SERVICE_GROUP, L + 4, y + 2 * R + 8, W - L - 8, 2 * R + 4 + editH / 2);
        // With y 30, R 20 and editH 22 this gives 30 + 80 + 16 + 11 = 137, 4 below the second
        // frame, which ends at 78 + 55 = 133.
        y += 4 * R + 16 + editH / 2;
    }
    LocalPagePlaceTree(m_header.m_hWnd, m_tree.m_hWnd, y, w, h, R);
}

BOOL CDlgBrowse_Network::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A favourite picked only sets the path box.
    if (LOWORD(wParam) == IDC_BROWSE_PATH && HIWORD(wParam) == CBN_SELCHANGE) return FALSE;
    return CDlgBrowse_LocalFolder::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_Network::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* n = reinterpret_cast<const NMTREEVIEWW*>(lParam);
    // The new item is tested for null as well, since without a selection it would equal the root
    // of a tree that has none yet. itemNew is read only after the code has shown that this is a
    // tree view message.
    if (n->hdr.idFrom == IDC_BROWSE_TREE && n->hdr.code == TVN_SELCHANGEDW && n->itemNew.hItem &&
        n->itemNew.hItem == m_tree.RootItem()) {
        // "Network" itself is no path: the typed one stays.
        *result = 0;
        return TRUE;
    }
    // Goes before the lines below, which rewrite the root as it stands once the selection has been
    // handled.
    const BOOL done = CDlgBrowse_LocalFolder::OnNotify(wParam, lParam, result);
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == IDC_BROWSE_TREE && h->code == TVN_SELCHANGEDW && !m_rootPath.empty()) {
        // Shown as the share's own path.
        std::replace(m_rootPath.begin(), m_rootPath.end(), u'/', u'\\');
        SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    }
    return done;
}

BOOL CDlgBrowse_Network::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // A Windows timer repeats until it is killed, so it is stopped at its first tick. The request
    // is cleared only now, so a ShowRootPath within the delay still finds it and picks the field
    // again.
    if (message == WM_TIMER && wParam == kShareFocusTimer) {
        ::KillTimer(m_hWnd, kShareFocusTimer);
        m_focusTimer = 0;
        if (m_focusId) ::SetFocus(GetDlgItem(m_focusId));
        ShareLogonFocusRequest() = 0;
        *result = 0;
        return TRUE;
    }
    // Only this exact pair of values starts the tree; other WM_USER messages go on to the base
    // class. Once m_treeStarted is set, ShowRootPath restarts the tree itself when new settings
    // come in.
    if (message == WM_USER && wParam == 0x55AA55AA && lParam == static_cast<LPARAM>(0xAA55AA55)) {
        // The tree lists the share once it shows; without one it stays empty.
        m_treeStarted = true;
        ReadSettings();
        RestartTree();
        *result = 0;
        return TRUE;
    }
    const BOOL done = CDlgBrowse_LocalFolder::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) LayoutCredentials();
    return done;
}

// ---- CDlgBrowse_ZIP ----

CDlgBrowse_ZIP::CDlgBrowse_ZIP(CWnd* picker) : CDlgBrowse_LocalFolder(picker)
{
    m_nIDTemplate = IDD_BROWSE_ZIP;
    // Besides folders, files ending in ".zip".
    m_tree.m_options |= 8;
}

// Asks the check box, not the bag, so that the layout follows a click at once. False while there
// is no window.
bool CDlgBrowse_ZIP::Protected() const
{
    return m_hWnd && IsDlgButtonChecked(m_hWnd, IDC_ZIP_PROTECT) == BST_CHECKED;
}

BOOL CDlgBrowse_ZIP::OnInitDialog()
{
    CDlgBrowse_LocalFolder::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, IDC_ZIP_PASSWORD, EM_LIMITTEXT, kZipPasswordLimit, 0);
    SendDlgItemMessageW(m_hWnd, IDC_ZIP_CONFIRM, EM_LIMITTEXT, kZipPasswordLimit, 0);
    // The place in the list is the number stored as iEncryptionAlgorithm, so the string ids must
    // stay in a row and in that order. The list is filled before ShowRootPath, which selects an
    // entry in it.
    for (UINT id = IDS_ZIP_TRADITIONAL; id <= IDS_ZIP_AES256; ++id) {
        WCHAR text[64] = {};
        AfxLoadString(id, text, 64);
        SendDlgItemMessageW(m_hWnd, IDC_ZIP_METHOD, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    ShowRootPath();
    return FALSE;
}

void CDlgBrowse_ZIP::ShowRootPath()
{
    if (!m_hWnd) return;
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    std::u16string password;
    int protect = 0, method = 0;
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        protect = m_bag.GetInt("bProtect") ? 1 : 0;
        password = LocalPageProtectedText(m_bag, "szPassword");
        method = m_bag.GetInt("iEncryptionAlgorithm");
    }
    // Set before ShowSettings and LayoutZip, which both go by the check box.
    CheckDlgButton(m_hWnd, IDC_ZIP_PROTECT, protect ? BST_CHECKED : BST_UNCHECKED);
    // With protection off the fields stay empty, even if the bag still holds a password.
    if (!protect) password.clear();
    SetDlgItemTextW(m_hWnd, IDC_ZIP_PASSWORD, password.c_str());
    SetDlgItemTextW(m_hWnd, IDC_ZIP_CONFIRM, password.c_str());
    std::fill(password.begin(), password.end(), u'\0');
    // A stored number outside 0 to 3 selects the first entry.
    SendDlgItemMessageW(m_hWnd, IDC_ZIP_METHOD, CB_SETCURSEL, method >= 0 && method <= 3 ? method : 0, 0);
    ShowSettings(m_settingsShown);
    LayoutZip();
    if (m_treeStarted && !m_rootPath.empty()) m_tree.RequestSelectPath(m_rootPath);
}

// Accepts a path that is not empty and not an existing folder, so an archive still to be created
// passes. With validate, two differing passwords give 0 as well. The other entries are stored
// before the path is judged, so a refusal doesn't lose them.
int CDlgBrowse_ZIP::ReadSettings(int validate)
{
    if (!m_hWnd) return 0;
    int ok = 1;
    const int protect = Protected() ? 1 : 0;
    std::lock_guard<std::mutex> g(m_bagLock);
    m_bag.SetInt("bProtect", protect);
    // With protection off, the password and method in the bag are left as they were, so ticking
    // the box again later doesn't start from nothing.
    if (protect) {
        std::u16string first = LocalPageText(m_hWnd, IDC_ZIP_PASSWORD, kZipPasswordLimit);
        std::u16string second = LocalPageText(m_hWnd, IDC_ZIP_CONFIRM, kZipPasswordLimit);
        if (validate && first != second) {
            ::SetFocus(GetDlgItem(IDC_ZIP_CONFIRM));
            ok = 0;
        }
        LocalPageSetProtected(m_bag, "szPassword", first);
        const LRESULT method = SendDlgItemMessageW(m_hWnd, IDC_ZIP_METHOD, CB_GETCURSEL, 0, 0);
        // Without a selection the index is negative, and 0 is stored.
        m_bag.SetInt("iEncryptionAlgorithm", method >= 0 ? static_cast<int>(method) : 0);
        std::fill(first.begin(), first.end(), u'\0');
        std::fill(second.begin(), second.end(), u'\0');
    }
    m_rootPath = PathBoxText();
    if (!m_rootPath.empty() && !LocalPageIsFolder(m_rootPath)) {
        if (!ok) return 0;
        m_bag.SetString("szZipFile", m_rootPath.c_str());
        return 1;
    }
    ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
    return 0;
}

int CDlgBrowse_ZIP::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    if (m_hWnd && !ReadSettings(validate)) {
        // Left for another kind, the entries are kept as they stand.
        if (validate) return 0;
    }
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    m_bag.SetString("strRootDir", m_rootPath.c_str());
    bag.CopyFrom(m_bag);
    return 1;
}

bool CDlgBrowse_ZIP::CheckTypedPath(const std::u16string& path, std::u16string& reason)
{
    (void)reason;
    return !path.empty();
}

// Just moves the tree to the typed path. The password fields aren't looked at before SaveSettings,
// so differing ones don't stop the user from browsing.
int CDlgBrowse_ZIP::Apply()
{
    std::u16string typed = PathBoxText();
    if (typed.empty()) {
        ::SetFocus(GetDlgItem(IDC_BROWSE_PATH));
        return 0;
    }
    m_rootPath = typed;
    m_tree.RequestSelectPath(m_rootPath);
    return 1;
}

// The password rows need both the unfolded settings and the ticked box; the box itself shows
// whenever the settings do.
void CDlgBrowse_ZIP::ShowSettings(int shown)
{
    const bool rows = shown && Protected();
    for (int id : {IDC_ZIP_GROUP, IDC_ZIP_PROTECT}) ::ShowWindow(GetDlgItem(id), shown ? SW_SHOW : SW_HIDE);
    for (int id : {IDC_ZIP_PASSWORD_LABEL, IDC_ZIP_PASSWORD, IDC_ZIP_CONFIRM_LABEL, IDC_ZIP_CONFIRM, IDC_ZIP_METHOD_LABEL,
                   IDC_ZIP_METHOD})
        ::ShowWindow(GetDlgItem(id), rows ? SW_SHOW : SW_HIDE);
}

void CDlgBrowse_ZIP::LayoutZip()
{
    int w = 0, h = 0, R = 0, y = 0;
    if (!m_tree.m_hWnd || !LocalPageArea(m_hWnd, w, h, R, y)) return;
    if (m_settingsShown) {
        const int L = 0, W = w;
        const int checkH = LocalPageControlHeight(m_hWnd, IDC_ZIP_PROTECT);
        int groupBottom;
        if (Protected()) {
            LocalPagePlace(m_hWnd, IDC_ZIP_PROTECT, L + 60, y + R, W - L - 66, checkH);
            const int C = LocalPageLabelWidth(m_hWnd, {IDC_ZIP_PASSWORD_LABEL, IDC_ZIP_CONFIRM_LABEL, IDC_ZIP_METHOD_LABEL}) + 4;
            const int editH = LocalPageControlHeight(m_hWnd, IDC_ZIP_PASSWORD);
            const int rows[3][2] = {{IDC_ZIP_PASSWORD_LABEL, IDC_ZIP_PASSWORD},
                                    {IDC_ZIP_CONFIRM_LABEL, IDC_ZIP_CONFIRM},
                                    {IDC_ZIP_METHOD_LABEL, IDC_ZIP_METHOD}};
            // Rows a field high, so edits of a larger font do not overlap.
            const int step = std::max(R + 3, editH + 3);
            for (int row = 0; row < 3; ++row) {
                // With y 30, R 20, checkH 18 and editH 24, step is 27 and the rows start at 71, 98
                // and 125. The frame then ends at 71 + 81 + 6 = 158 and the header starts at 161.
                const int ry = y + R + checkH + 3 + row * step;
                const int labelH = LocalPageControlHeight(m_hWnd, rows[row][0]);
                LocalPagePlace(m_hWnd, rows[row][0], L + 60, ry + (editH - labelH) / 2, C, labelH);
                // The height given to a drop-down combo box includes its open list, so the method
                // field gets six times a field's height while its closed part keeps its own.
                LocalPagePlace(m_hWnd, rows[row][1], L + C + 63, ry, W - 6 - (L + C + 63),
                             row == 2 ? editH * 6 : editH);
            }
            groupBottom = y + R + checkH + 3 + 3 * step + 6;
        } else {
            LocalPagePlace(m_hWnd, IDC_ZIP_PROTECT, L + 60, y + 27, W - L - 66, checkH);
            groupBottom = y + R + 51;
        }
        LocalPagePlace(m_hWnd, IDC_ZIP_GROUP, L + 3, y, W - 3 - (L + 3), groupBottom - y);
        y = groupBottom + 3;
    }
    LocalPagePlaceTree(m_header.m_hWnd, m_tree.m_hWnd, y, w, h, R);
}

BOOL CDlgBrowse_ZIP::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_ZIP_PROTECT && code == BN_CLICKED) {
        {
            // Stored at once, because ShowRootPath sets the box from the bag and would otherwise
            // undo the click. The lock is given up before the page is laid out again.
            std::lock_guard<std::mutex> g(m_bagLock);
            m_bag.SetInt("bProtect", Protected() ? 1 : 0);
        }
        ShowSettings(m_settingsShown);
        LayoutZip();
        return TRUE;
    }
    // A favourite picked only sets the path box.
    if (id == IDC_BROWSE_PATH && code == CBN_SELCHANGE) return FALSE;
    return CDlgBrowse_LocalFolder::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_ZIP::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const BOOL done = CDlgBrowse_LocalFolder::OnWndMsg(message, wParam, lParam, result);
    // Comes after the base class has dealt with the new size, so the ZIP rows and the tree below
    // them get the final word on their places.
    if (message == WM_SIZE) LayoutZip();
    return done;
}
