// The phone page: WebDAV servers announced on the local network, found by
// DNS-SD on a search thread; the chosen instance is stored so that every
// run finds the phone again by name.
#include <algorithm>
#include <mutex>

#include "browseui/WebDavPages.h"
#include "desktop/UiServices.h"
#include "net/WinHttpClasses.h"
#include "platform/resources.h"
#include "platform/codepage.h"
#include "platform/winuser.h"
#include "uikit/OwnerDrawHelpers.h"
#include "uikit/StaticLink.h"
#include "webdav/SyncFileSysWebDav.h"
#include "ResourceIds.h"
#include "14-browseui.h"

// What one search hands back to the window's thread.
struct tagPV_SEARCH {
    // Guards both fields below: the search fills them on its own thread while the window's thread
    // resets and takes them.
    std::mutex lock;
    std::vector<tagDAV_INSTANCE> found;
    int status = 0;   // 1 DNS-SD missing
};

namespace {

constexpr const char* kDavType = "_webdav._tcp.";
constexpr const char* kDavsType = "_webdavs._tcp.";
constexpr UINT_PTR kFindTimer = 100;

// The system gives the same number for the same name, so the posting thread and OnWndMsg agree on
// it; it is registered once, at the first call.
UINT DavSearchDoneMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_DAV_SEARCH_DONE");
    return message;
}

// A string that cannot be loaded comes back empty.
std::u16string PvString(UINT id)
{
    WCHAR text[1024] = {};
    return AfxLoadString(id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}

// Folds ASCII letters only; other characters must match exactly wherever two folded strings are
// compared.
std::u16string PvLower(std::u16string s)
{
    for (WCHAR& c : s)
        if (c >= u'A' && c <= u'Z') c = WCHAR(c - u'A' + u'a');
    return s;
}

// A missing value and an empty one look the same to the callers.
std::u16string PvBagText(const CVykPropertyBag& bag, const char* name)
{
    const WCHAR* v = bag.GetString(name);
    return v ? std::u16string(v) : std::u16string();
}


// May be called with an error or without results, which adds nothing; the status of the search
// comes from the return codes in StartSearch instead. Null strings are stored as empty ones.
void PvBrowseCallback(void* context, int error, const char*, const char*, MYDNS_BROWSE_RESULT* first)
{
    auto* search = static_cast<tagPV_SEARCH*>(context);
    if (error || !first) return;
    std::lock_guard<std::mutex> g(search->lock);
    for (MYDNS_BROWSE_RESULT* r = first; r; r = r->next)
        search->found.push_back({r->name ? r->name : "", r->type ? r->type : "", r->domain ? r->domain : ""});
}

}   // namespace

CDlgBrowse_PV_WebDAV::CDlgBrowse_PV_WebDAV(CWnd* picker)
    : CDlgBrowse_DavBase(IDD_BROWSE_ANDROID, picker, IDC_DAV_PROXY), m_found(std::make_unique<tagPV_SEARCH>())
{
    // The binding must be in a defined state from the start, because the destructor unloads it
    // even if no search ever ran.
    ClearDnsModule(&m_dns);
}

CDlgBrowse_PV_WebDAV::~CDlgBrowse_PV_WebDAV()
{
    // The thread uses both m_dns and m_found, so it has to end before the library is unloaded.
    // Destroying a std::thread that is still joinable would also end the program.
    if (m_search.joinable()) m_search.join();
    UnloadDnsModule(&m_dns);
}

std::u16string CDlgBrowse_PV_WebDAV::StoreAddress(int field)
{
    return field == 1 ? u"https://play.google.com/store/search?q=MeroVAN%20Server&c=apps"
                      : u"https://play.google.com/store/search?q=MeroVAN%20Server%20PRO&c=apps";
}

CSyncFileSys* CDlgBrowse_PV_WebDAV::NewPageFileSys() { return new (std::nothrow) CSyncFileSysWebDav(); }

std::vector<UINT> CDlgBrowse_PV_WebDAV::SettingsControls() const
{
    return {IDC_DAV_GROUP, IDC_DAV_BITMAP, IDC_PV_HELP, IDC_PV_FIND_LABEL, IDC_PV_FOUND, IDC_PV_FIND, IDC_PV_DETAIL,
            IDC_DAV_USER_LABEL, IDC_DAV_USER, IDC_DAV_PASSWORD_LABEL, IDC_DAV_PASSWORD};
}

// The manual rows are not among SettingsControls, so they are switched here, and appear only if
// the settings are shown and the detail is open.
void CDlgBrowse_PV_WebDAV::ShowSettings(int shown)
{
    CDlgBrowse_DavBase::ShowSettings(shown);
    ShowManualRows(shown && m_detail);
}

void CDlgBrowse_PV_WebDAV::ShowManualRows(bool shown)
{
    for (UINT id : {IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER, IDC_DAV_PORT_LABEL, IDC_DAV_PORT, IDC_DAV_HTTPS,
                    IDC_DAV_PROXY})
        if (HWND w = GetDlgItem(id)) ::ShowWindow(w, shown ? SW_SHOW : SW_HIDE);
}

// Can be called again at any time: it rebuilds the whole text from the resources, with the part at
// "%s" chosen by m_dnsMissing. Fields 1 and 2 are the two links whose ids OnNotify gets back on a
// click. Before the help control exists it does nothing.
void CDlgBrowse_PV_WebDAV::SetHelpText()
{
    if (!m_help.m_hWnd) return;
    std::u16string format = PvString(IDS_PV_HELP_FORMAT);
    const size_t at = format.find(u"%s");
    if (at != std::u16string::npos) format.replace(at, 2, PvString(m_dnsMissing ? IDS_PV_DNS_MISSING : IDS_PV_DNS_FOUND_BY));
    m_help.SetFormat(format.c_str());
    m_help.SetReadOnly(true);
    m_help.SetFieldText(1, PvString(IDS_PV_FREE_EDITION).c_str());
    m_help.SetFieldText(2, PvString(IDS_PV_PAID_EDITION).c_str());
    m_help.SetFieldMargins(1, 3, 3);
    m_help.SetFieldMargins(2, 3, 3);
    m_help.UpdateLayout();
    ::InvalidateRect(m_help.m_hWnd, nullptr, TRUE);
}

// The help control must exist before its text is set and before the layout measures it.
// FillControls comes before StartSearch because it loads the stored choice, which a search without
// the library selects straight away.
BOOL CDlgBrowse_PV_WebDAV::OnInitDialog()
{
    CDlgBrowse_DavBase::OnInitDialog();
    m_help.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 50}, m_hWnd, IDC_PV_HELP);
    m_help.SetPadding(3, 4);
    m_help.UseSystemColors();
    SetHelpText();
    ShowManualRows(m_settingsShown && m_detail);
    FillControls();
    StartSearch();
    RelayoutPage();
    return TRUE;
}

// Row 0 is the manual entry and never has an instance. Other rows carry their position in
// m_entries plus one, so a row with data 3 means m_entries[2], and data 0 means no instance. The
// lookup therefore does not depend on the order of rows in the list.
const tagDAV_INSTANCE* CDlgBrowse_PV_WebDAV::EntryAt(int index) const
{
    if (index <= 0 || !m_hWnd) return nullptr;
    const LRESULT data = SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETITEMDATA, index, 0);
    if (data == CB_ERR || data <= 0 || static_cast<size_t>(data) > m_entries.size()) return nullptr;
    return m_entries[static_cast<size_t>(data) - 1].get();
}

int CDlgBrowse_PV_WebDAV::AddEntry(const tagDAV_INSTANCE& entry)
{
    // The manual row has to be in place first, since EntryAt treats row 0 as having no instance.
    if (SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCOUNT, 0, 0) <= 0) {
        const std::u16string manual = PvString(IDS_PV_MANUAL);
        SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(manual.c_str()));
    }
    // Each entry is allocated on its own, so a pointer from EntryAt stays valid when the vector
    // grows.
    m_entries.push_back(std::make_unique<tagDAV_INSTANCE>(entry));
    const std::u16string text = WideFromUtf8(entry.name);
    const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The size after the push is the new entry's one-based position, as EntryAt expects it.
    if (at >= 0) SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_SETITEMDATA, at, static_cast<LPARAM>(m_entries.size()));
    return static_cast<int>(at);
}

// Rows refer to entries by position, so both are emptied together. Pointers from EntryAt end here;
// m_chosen is a copy and survives.
void CDlgBrowse_PV_WebDAV::ClearEntries()
{
    if (m_hWnd) SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_RESETCONTENT, 0, 0);
    m_entries.clear();
}

// The chosen instance selected, added from its stored strings when the
// search did not find it again.
void CDlgBrowse_PV_WebDAV::SelectChosen()
{
    if (!m_hWnd) return;
    if (SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCOUNT, 0, 0) <= 0) {
        const std::u16string manual = PvString(IDS_PV_MANUAL);
        SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(manual.c_str()));
    }
    const int count = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCOUNT, 0, 0));
    // With nothing chosen yet, the first listed instance becomes the choice. If there is none, the
    // manual row is selected and m_chosen stays empty.
    if (m_chosen.name.empty()) {
        int pick = 0;
        for (int i = 1; i < count && !pick; ++i)
            if (EntryAt(i)) pick = i;
        SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_SETCURSEL, pick, 0);
        if (const tagDAV_INSTANCE* e = EntryAt(pick)) m_chosen = *e;
        return;
    }
    for (int i = 1; i < count; ++i) {
        const tagDAV_INSTANCE* e = EntryAt(i);
        if (e && *e == m_chosen) {
            SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_SETCURSEL, i, 0);
            return;
        }
    }
    // If the row cannot be added, the manual row is selected, but m_chosen keeps its value.
    const int at = AddEntry(m_chosen);
    SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_SETCURSEL, at >= 0 ? at : 0, 0);
}

void CDlgBrowse_PV_WebDAV::FillControls()
{
    if (!m_hWnd) return;
    CDlgBrowse_DavBase::FillControls();
    CVykPropertyBag bag;
    {
        // The lock is held for the copy alone, not while the controls are filled from it.
        std::lock_guard<std::mutex> g(m_bagLock);
        bag.CopyFrom(m_bag);
    }
    m_chosen = {Utf8FromWide(PvBagText(bag, "DnsName")), Utf8FromWide(PvBagText(bag, "DnsType")),
                Utf8FromWide(PvBagText(bag, "DnsDomain"))};
    // ReadSettings also stores a typed server under DnsName, with an empty DnsType. Without a type
    // the name is therefore no instance to look for.
    if (m_chosen.type.empty()) m_chosen = {};
    SelectChosen();
}

void CDlgBrowse_PV_WebDAV::StartSearch()
{
    if (!m_hWnd || m_searching.load()) return;
    // The last search has finished but may not have been joined; assigning a new thread to a
    // joinable one would end the program.
    if (m_search.joinable()) m_search.join();
    // Without the library nothing is started: the list keeps what it has.
    if (!LoadDnsModule(&m_dns)) {
        m_dnsMissing = true;
        SetHelpText();
        SelectChosen();
        // Picture 4 is the button at rest; 0 to 3 are the steps that the timer shows during a
        // search.
        SetDlgItemDrawData(m_hWnd, IDC_PV_FIND, 4, TRUE);
        return;
    }
    // Set before the thread starts, so that a second call or WaitForSearch sees the search as
    // running at once.
    m_searching = true;
    m_phase = 0;
    ::SetTimer(m_hWnd, kFindTimer, 100, nullptr);
    tagPV_SEARCH& search = *m_found;
    {
        std::lock_guard<std::mutex> g(search.lock);
        // Old results are dropped before the thread exists, so they cannot mix with the new ones.
        search.found.clear();
        search.status = 0;
    }
    // The thread works with plain pointers into this object, so the object must outlive it;
    // DestroyWindow and the destructor both wait for it.
    const HWND page = m_hWnd;
    DnsModuleBinding* dns = &m_dns;
    std::atomic<bool>* searching = &m_searching;
    m_search = std::thread([page, dns, searching, &search] {
        int missing = 0;
        for (const char* type : {kDavType, kDavsType}) {
            const int r = BrowseDnsServices(dns, 0, type, "local.", 10, PvBrowseCallback, &search);
            // No library, no daemon (the client library's own codes) or
            // no bus: anything but an answer or silence.
            if (r != MYDNS_OK && r != MYDNS_ERR_TIMEOUT) missing = 1;
        }
        {
            std::lock_guard<std::mutex> g(search.lock);
            search.status = missing;
        }
        // Posted before the flag is cleared, so the window may handle the message while
        // m_searching is still true. OnWndMsg allows for that and leaves the join to a later call.
        PostMessageW(page, DavSearchDoneMessage(), 0, 0);
        searching->store(false);
    });
}

// Waits on the window's thread and keeps dispatching messages meanwhile, so handlers of this page,
// the search result's included, can run inside this call.
void CDlgBrowse_PV_WebDAV::WaitForSearch()
{
    while (m_searching.load()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Returns on new input or after 20 ms at the latest, so the flag is read again even when
        // no message arrives.
        MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
    }
    if (m_search.joinable()) m_search.join();
}

void CDlgBrowse_PV_WebDAV::TakeSearchResults(std::vector<tagDAV_INSTANCE>* found, int status)
{
    ::KillTimer(m_hWnd, kFindTimer);
    SetDlgItemDrawData(m_hWnd, IDC_PV_FIND, 4, TRUE);
    // The help text is rebuilt only when the state of the library changes.
    if (m_dnsMissing != (status != 0)) {
        m_dnsMissing = status != 0;
        SetHelpText();
    }
    // One instance offering both: the TLS one only.
    std::vector<tagDAV_INSTANCE> kept;
    // If "Phone" is announced under both types in the same domain, its plain entry is skipped and
    // the TLS one stays. Repeated announcements are reduced to one.
    for (const tagDAV_INSTANCE& e : *found) {
        if (e.type == kDavType) {
            bool secure = false;
            for (const tagDAV_INSTANCE& o : *found)
                secure |= o.type == kDavsType && o.name == e.name && o.domain == e.domain;
            if (secure) continue;
        }
        if (std::find(kept.begin(), kept.end(), e) == kept.end()) kept.push_back(e);
    }
    // The list may already hold instances, such as the remembered one, so just the new ones are
    // added.
    for (const tagDAV_INSTANCE& e : kept) {
        bool listed = false;
        for (const auto& have : m_entries) listed |= *have == e;
        if (!listed) AddEntry(e);
    }
    // Read before SelectChosen, which may itself choose the first instance found; afterwards a
    // first find could not be told from a remembered choice.
    const bool noneBefore = m_chosen.name.empty();
    SelectChosen();
    // Only an instance heard now is resolved: a remembered one that is
    // not announced would hold the window for the whole time-out.
    if (std::find(kept.begin(), kept.end(), m_chosen) == kept.end()) return;
    OnEntryChosen();
    // A first find fills the app's default account; the user still presses Go.
    if (noneBefore && !m_chosen.name.empty()) {
        // The account the companion app ships with, unless the user set another.
        const std::u16string account = ProductSetting(u"AndroidDefaultAccount", u"merovan");
        // Both fields must be empty, so nothing the user has entered or stored is overwritten.
        if (ItemText(IDC_DAV_USER).empty() && ItemText(IDC_DAV_PASSWORD).empty()) {
            SetItemText(IDC_DAV_USER, account);
            SetItemText(IDC_DAV_PASSWORD, account);
        }
    }
}

// Brings the page in line with the selected row. The manual row clears the choice and opens the
// server and port rows; an instance is resolved, and its address fills these rows. The call waits
// for the answer on the window's thread. If resolving fails, the choice stands and the rows keep
// their old content.
void CDlgBrowse_PV_WebDAV::OnEntryChosen()
{
    const int at = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCURSEL, 0, 0));
    const tagDAV_INSTANCE* e = EntryAt(at);
    if (!e) {
        m_chosen = {};
        m_detail = true;
        SetDlgItemDrawData(m_hWnd, IDC_PV_DETAIL, 1, TRUE);
        ShowManualRows(m_settingsShown != 0);
        RelayoutPage();
        return;
    }
    m_chosen = *e;
    MYDNS_RESOLVED_ADDR* first = nullptr;
    if (ResolveDnsService(&m_dns, 0, e->name.c_str(), e->type.c_str(), e->domain.c_str(), 10, &first) == 0) {
        for (MYDNS_RESOLVED_ADDR* a = first; a; a = a->next) {
            std::string address;
            uint16_t port = 0;
            // Entries without an IPv4 address are skipped. The loop does not stop at a match, so
            // the last IPv4 address is the one that stays.
            if (!DnsResolvedIpv4(a, address, port)) continue;
            // m_filling is true while the page itself writes the server field, here and in
            // TakeServerUrl, to set this apart from typing.
            m_filling = true;
            SetItemText(IDC_DAV_SERVER, WideFromUtf8(address));
            SetItemText(IDC_DAV_PORT, WideFromUtf8(std::to_string(port)));
            // The announced type decides the scheme, whatever the box showed before.
            CheckDlgButton(m_hWnd, IDC_DAV_HTTPS, e->type == kDavsType ? BST_CHECKED : BST_UNCHECKED);
            m_filling = false;
        }
    }
    // Tested on the pointer and not the result, so a list handed back along with an error is
    // released too.
    if (first) FreeResolvedDnsAddr(&m_dns, first);
}

void CDlgBrowse_PV_WebDAV::OnServerTyped(const std::u16string& text)
{
    // Six characters are enough for the longer prefix, "https:", and folding them lets "HTTP:"
    // match as well.
    const std::u16string l = PvLower(text.substr(0, 6));
    if (l.rfind(u"http:", 0) == 0 || l.rfind(u"https:", 0) == 0) {
        TakeServerUrl(text);
        return;
    }
    const int at = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCURSEL, 0, 0));
    const tagDAV_INSTANCE* e = EntryAt(at);
    // For other text the choice follows the selected row, and the manual row leaves it empty.
    m_chosen = e ? *e : tagDAV_INSTANCE{};
}

void CDlgBrowse_PV_WebDAV::TakeServerUrl(const std::u16string& text)
{
    std::u16string host, path;
    if (!FillFromUrl(text, host, path)) return;
    if (!path.empty()) {
        const size_t slash = path.find_last_of(u'/');
        // Drops the last part of the path together with its slash: "/dav/a.txt" and "/dav/" both
        // become "/dav", while "/dav" becomes empty. ReadSettings puts the closing slash back.
        path.resize(slash == std::u16string::npos ? 0 : slash);
        m_rootPath = path;
        SetItemText(IDC_BROWSE_PATH, path);
    }
    m_filling = true;
    SetItemText(IDC_DAV_SERVER, host);
    m_filling = false;
    if (SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCOUNT, 0, 0) > 0) {
        // Setting the selection from code sends no CBN_SELCHANGE, so OnEntryChosen does not run
        // and the choice has to be cleared here.
        SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_SETCURSEL, 0, 0);
        m_chosen = {};
    }
}

// On the loader thread: from the connect's own copy of the settings, the
// phone's name when one was found, else the server typed.
std::u16string CDlgBrowse_PV_WebDAV::QuestionServer(const CVykPropertyBag& settings) const
{
    // A name counts as an instance only together with a type, since a typed server is stored under
    // DnsName too. Works from the passed settings alone, without the controls or m_bag.
    const std::u16string name = PvBagText(settings, "DnsName");
    return !name.empty() && !PvBagText(settings, "DnsType").empty() ? name : PvBagText(settings, "szServer");
}

bool CDlgBrowse_PV_WebDAV::PlainPassword(const CVykPropertyBag& settings) const
{
    // A found instance brings its own scheme at every connect.
    const std::u16string type = PvBagText(settings, "DnsType");
    if (PvBagText(settings, "DnsName").empty() || type.empty()) return CDlgBrowse_DavBase::PlainPassword(settings);
    CVykPropertyBag asResolved;
    asResolved.CopyFrom(settings);
    // The stored flag may differ from the instance's type, so a copy is corrected and given to the
    // base; the caller's settings stay as they are.
    asResolved.SetInt("bUseHttps", type == u"_webdavs._tcp." ? 1 : 0);
    return CDlgBrowse_DavBase::PlainPassword(asResolved);
}

// Stores the controls in the bag and tells the caller what changed: 0 without a window, 1 for no
// change, 2 for a changed value, 3 for a server other than the remembered one. 3 takes precedence
// over 2, and the server comparison ignores ASCII case.
int CDlgBrowse_PV_WebDAV::ReadSettings()
{
    if (!m_hWnd) return 0;
    const std::u16string server = ItemText(IDC_DAV_SERVER).substr(0, 256);
    const int at = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_PV_FOUND, CB_GETCURSEL, 0, 0));
    const tagDAV_INSTANCE* e = EntryAt(at);
    std::u16string dnsName = server;
    if (e) {
        dnsName = WideFromUtf8(e->name);
        // If the instance's name is the remembered server but the user has typed another, the
        // typed one is stored: with "phone" remembered, "Phone" selected and "nas" typed, DnsName
        // becomes "nas".
        if (PvLower(server) != PvLower(m_rememberedServer) && PvLower(dnsName) == PvLower(m_rememberedServer))
            dnsName = server;
    }
    bool changed;
    std::u16string root = PathBoxText();
    for (WCHAR& c : root)
        if (c == u'\\') c = u'/';
    // The root always ends in one added or existing slash: "a\b" becomes "a/b/", and an empty box
    // becomes "/".
    if (root.empty() || root.back() != u'/') root += u'/';
    {
        std::lock_guard<std::mutex> g(m_bagLock);
        changed = StoreAccountRows(m_bag, server);
        changed |= m_bag.SetString("DnsName", dnsName.c_str()) == 2;
        changed |= m_bag.SetString("DnsType", e ? WideFromUtf8(e->type).c_str() : u"") == 2;
        changed |= m_bag.SetString("DnsDomain", e ? WideFromUtf8(e->domain).c_str() : u"") == 2;
        // The root directory is saved but does not count as a change for the return value.
        m_bag.SetString("strRootDir", root.c_str());
    }
    m_rootPath = root;
    SetItemText(IDC_BROWSE_PATH, root);
    if (PvLower(server) != PvLower(m_rememberedServer)) {
        m_rememberedServer = server;
        return 3;
    }
    return changed ? 2 : 1;
}

// Places the rows from top downwards and returns the y below the group box.
int CDlgBrowse_PV_WebDAV::LayoutSettings(int top, int width)
{
    const int h = RowHeight();
    int y = top + h;
    const int left = 60, right = width - 6;
    ::MoveWindow(GetDlgItem(IDC_DAV_BITMAP), 9, y, 40, 40, TRUE);
    // Room for the help's lines: four of the editor's, padding included.
    const int helpHeight = m_help.m_hWnd ? 4 * m_help.DefaultLineHeight() + 8 : 50;
    if (m_help.m_hWnd) {
        ::MoveWindow(m_help.m_hWnd, left, y, right - left, helpHeight, TRUE);
        m_help.UpdateLayout();
    }
    y += helpHeight + 3;
    // The same labels are passed whether or not the manual rows are visible, so the column does
    // not depend on the detail button.
    const int labels = LabelColumn({IDC_PV_FIND_LABEL, IDC_DAV_SERVER_LABEL, IDC_DAV_USER_LABEL, IDC_DAV_PORT_LABEL});
    RECT b{};
    ::GetWindowRect(GetDlgItem(IDC_PV_DETAIL), &b);
    // Both buttons take the width of the detail button and line up from the right edge. With right
    // at 294 and a width of 60, detail starts at 234 and find at 171, and the list ends at 168,
    // which leaves gaps of 3.
    const int bw = b.right - b.left;
    ::MoveWindow(GetDlgItem(IDC_PV_FIND_LABEL), left, y + 2, labels, h - 2, TRUE);
    ::MoveWindow(GetDlgItem(IDC_PV_DETAIL), right - bw, y, bw, h, TRUE);
    ::MoveWindow(GetDlgItem(IDC_PV_FIND), right - 2 * bw - 3, y, bw, h, TRUE);
    RECT list{};
    ::GetWindowRect(GetDlgItem(IDC_PV_FOUND), &list);
    const int listX = left + labels + 3;
    ::MoveWindow(GetDlgItem(IDC_PV_FOUND), listX, y, std::max(40, right - 2 * bw - 6 - listX), 160, TRUE);
    y += h + 3;
    PlaceAccountRow(y, left, labels, right);
    // The manual rows take up space only when open. The group box is sized after them because its
    // height follows from the final y.
    if (m_detail) {
        PlaceRow(y, left, labels, right, IDC_DAV_SERVER_LABEL, IDC_DAV_SERVER);
        PlacePortRow(y, left, labels, right, IDC_DAV_PORT_LABEL, IDC_DAV_PORT, {IDC_DAV_HTTPS, IDC_DAV_PROXY});
    }
    ::MoveWindow(GetDlgItem(IDC_DAV_GROUP), 3, top, width - 6, y - top, TRUE);
    return y + 3;
}

BOOL CDlgBrowse_PV_WebDAV::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_PV_FOUND && code == CBN_SELCHANGE) {
        OnEntryChosen();
        return TRUE;
    }
    if (id == IDC_PV_FIND && code == BN_CLICKED) {
        // During a search the list is left alone, and StartSearch returns at once. Otherwise the
        // list is emptied, but m_chosen survives this and SelectChosen puts its row back.
        if (!m_searching.load()) {
            ClearEntries();
            SelectChosen();
        }
        StartSearch();
        return TRUE;
    }
    if (id == IDC_PV_DETAIL && code == BN_CLICKED) {
        m_detail = !m_detail;
        SetDlgItemDrawData(m_hWnd, IDC_PV_DETAIL, m_detail ? 1 : 0, TRUE);
        ShowManualRows(m_settingsShown && m_detail);
        // Opening or closing the rows changes the height of the settings, so everything is placed
        // anew.
        RelayoutPage();
        return TRUE;
    }
    return CDlgBrowse_DavBase::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_PV_WebDAV::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h && h->idFrom == IDC_PV_HELP && h->code == DEN_CLICK) {
        const auto* n = reinterpret_cast<const NMDATAEDITOR*>(lParam);
        if (n->fieldId == 1 || n->fieldId == 2) {
            // The link object has no window here; it just opens the address. The base still gets
            // the notification afterwards.
            CStaticLink link;
            link.SetLink(StoreAddress(n->fieldId).c_str(), u"", CStaticLink::kOpenUrl);
            link.OpenLink();
        }
    }
    return CDlgBrowse_DavBase::OnNotify(wParam, lParam, result);
}

BOOL CDlgBrowse_PV_WebDAV::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Only the animation's timer: the bases' timers go on to them.
    if (message == WM_TIMER && wParam == kFindTimer) {
        // Runs 0, 1, 2, 3 and back to 0, one step per 100 ms tick, so a full turn takes 400 ms.
        m_phase = (m_phase + 1) % 4;
        // A tick can still arrive after the thread has ended and before its result is taken; it
        // then shows the button at rest.
        SetDlgItemDrawData(m_hWnd, IDC_PV_FIND, m_searching.load() ? m_phase : 4, TRUE);
        *result = 0;
        return TRUE;
    }
    if (message == DavSearchDoneMessage()) {
        tagPV_SEARCH& search = *m_found;
        std::vector<tagDAV_INSTANCE> found;
        int status = 0;
        {
            std::lock_guard<std::mutex> g(search.lock);
            // The results are swapped out under the lock, which is released before they are used,
            // as TakeSearchResults may wait for an address to be resolved.
            found.swap(search.found);
            status = search.status;
        }
        if (m_search.joinable() && !m_searching.load()) m_search.join();
        TakeSearchResults(&found, status);
        *result = 0;
        return TRUE;
    }
    // This message waits for a running search to end and then still goes on to the base.
    if (message == WM_USER && wParam == 0x55AA55AA && lParam == static_cast<LPARAM>(0xAA55AA55)) WaitForSearch();
    return CDlgBrowse_DavBase::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDlgBrowse_PV_WebDAV::DestroyWindow()
{
    // Comes first because the thread posts to this window, and a result dispatched during the wait
    // needs the controls to exist.
    WaitForSearch();
    if (m_hWnd) ::KillTimer(m_hWnd, kFindTimer);
    // Has to come before the base destroys the window, since it also empties the list control.
    ClearEntries();
    return CDlgBrowse_DavBase::DestroyWindow();
}
