#include "browseui/ObjectStorePages.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <cwctype>
#include <memory>
#include <thread>

#include "browseui/CloudMetaData.h"
#include "desktop/UiServices.h"
#include "foundation/Base64.h"
#include "objectstore/S3Regions.h"
#include "objectstore/SyncFileSysAzure.h"
#include "objectstore/SyncFileSysGcs.h"
#include "objectstore/SyncFileSysRackspace.h"
#include "objectstore/SyncFileSysS3.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/HttpProxyInfo.h"
#include "14-browseui.h"

namespace {

// The host part of "host", "host:port" or "[v6]:port".
std::u16string ObjectHostPart(const std::u16string& text)
{
    if (!text.empty() && text[0] == u'[') {
        const size_t end = text.find(u']');
        return end == std::u16string::npos ? text : text.substr(1, end - 1);
    }
    const size_t colon = text.find(u':');
    if (colon != std::u16string::npos && text.find(u':', colon + 1) == std::u16string::npos) return text.substr(0, colon);
    return text;
}

bool ObjectHostResolves(const std::u16string& host)
{
    const std::string name = Utf8FromWide(ObjectHostPart(host));
    if (name.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (found) ::freeaddrinfo(found);
    return rc == 0;
}

// A server of the user's own may be named "http://host[:port]" (or
// "https://"): the scheme chooses plain HTTP; -1 when none is named.
int ObjectHostScheme(std::u16string& host)
{
    auto starts = [&](const char16_t* prefix) {
        const std::u16string p = prefix;
        if (host.size() < p.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (std::towlower(host[i]) != p[i]) return false;
        return true;
    };
    int https = -1;
    if (starts(u"http://")) https = 0;
    else if (starts(u"https://")) https = 1;
    if (https >= 0) host.erase(0, https ? 8 : 7);
    while (!host.empty() && host.back() == u'/') host.pop_back();
    return https;
}

std::u16string ObjectString(UINT id)
{
    WCHAR text[512] = {};
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

}   // namespace

void OnCloudProxyChecked(HWND page, int checked)
{
    if (!checked) return;
    CHttpProxyInfo& proxy = GetHttpProxyInfo();
    if (proxy.iProxyUse == 1) CHttpProxyInfo::LoadSystemProxy(&proxy);
    else if (proxy.iProxyUse != 2) ShowOptionsSheet(page, kOptionsPageHttpProxy);
}

bool EditCloudMetadata(CWnd* page, CVykPropertyBag& bag, std::mutex& lock, const char* key)
{
    CDlgCloudMetaData dlg(page);
    {
        std::lock_guard<std::mutex> g(lock);
        const WCHAR* text = bag.GetString(key);
        dlg.m_metadata = text ? text : u"";
    }
    if (dlg.DoModal() != IDOK) return false;
    std::lock_guard<std::mutex> g(lock);
    bag.SetString(key, dlg.m_metadata.c_str());
    return true;
}

// ---- CDlgBrowse_AmazonS3 ----

CDlgBrowse_AmazonS3::CDlgBrowse_AmazonS3(CWnd* picker) : CDlgBrowse_Cloud(IDD_BROWSE_S3, picker, u"Amazon S3") {}

CDlgBrowse_AmazonS3::HostLookup& CDlgBrowse_AmazonS3::Lookup()
{
    static HostLookup lookup = &ObjectHostResolves;
    return lookup;
}

BOOL CDlgBrowse_AmazonS3::OnInitDialog()
{
    ::SendDlgItemMessageW(m_hWnd, IDC_S3_HOST, EM_LIMITTEXT, 200, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_S3_KEY, EM_LIMITTEXT, 63, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_S3_SECRET, EM_LIMITTEXT, 127, 0);
    int count = 0;
    const tagS3_SERVICE* services = S3Service_GetTable(&count);
    for (int i = 0; i < count; ++i)
        AddEntry(IDC_S3_SERVER, i == count - 1 ? ObjectString(IDS_S3_CUSTOM_SERVER) : services[i].displayName, i);
    const tagS3_REGION* regions = S3Region_GetTable(&count);
    for (int i = 0; i < count; ++i) AddEntry(IDC_S3_REGION, regions[i].displayName, i);
    const tagS3_STORAGE_CLASS* classes = S3StorageClass_GetTable(&count);
    for (int i = 0; i < count; ++i) AddEntry(IDC_S3_CLASS, classes[i].displayName, i);
    return CDlgBrowse_Cloud::OnInitDialog();
}

std::vector<int> CDlgBrowse_AmazonS3::SettingsControls() const
{
    return {IDC_S3_GROUP,  IDC_S3_SERVER_LABEL, IDC_S3_SERVER, IDC_S3_HOST_LABEL,   IDC_S3_HOST,
            IDC_S3_KEY_LABEL, IDC_S3_KEY,       IDC_S3_SECRET_LABEL, IDC_S3_SECRET, IDC_S3_REGION_LABEL,
            IDC_S3_REGION, IDC_S3_CLASS_LABEL,  IDC_S3_CLASS,  IDC_S3_PROXY,        IDC_S3_ADVANCED};
}

void CDlgBrowse_AmazonS3::ShowPageSettings()
{
    if (!m_hWnd) return;
    bool found = false;
    m_hostChoice = Int("HostID");
    m_customHost = Text("Server", &found);
    if (!found) m_customHost = S3Service_GetDefaultHost();
    else if (Text("bUseHttps", &found), found && Int("bUseHttps") == 0) m_customHost = u"http://" + m_customHost;
    SelectData(IDC_S3_SERVER, m_hostChoice);
    ::EnableWindow(GetDlgItem(IDC_S3_HOST), m_hostChoice != 0);
    SetDlgItemTextW(m_hWnd, IDC_S3_HOST, m_customHost.c_str());
    SetDlgItemTextW(m_hWnd, IDC_S3_KEY, Text("strAccessKeyID").substr(0, 63).c_str());
    SetDlgItemTextW(m_hWnd, IDC_S3_SECRET, Secret("strScretAccessKeyID", 256).c_str());
    const std::u16string region = Text("Region", &found);
    const int regionAt = found ? S3Region_FindByCode(Utf8FromWide(region).c_str())
                               : S3Region_FindByLegacyIndex(Int("iRegion"));
    SelectData(IDC_S3_REGION, regionAt);
    if (regionAt < 0) SetDlgItemTextW(m_hWnd, IDC_S3_REGION, region.c_str());
    const std::u16string storage = Text("StorageClass", &found);
    const int storageAt = found ? S3StorageClass_FindByCode(storage.c_str())
                                : S3StorageClass_FindByLegacyIndex(Int("iStorageClass"));
    SelectData(IDC_S3_CLASS, storageAt);
    if (storageAt < 0) SetDlgItemTextW(m_hWnd, IDC_S3_CLASS, storage.c_str());
    SetChecked(IDC_S3_PROXY, Int("bUseHttpProxy"));
}

void CDlgBrowse_AmazonS3::OnServiceChosen()
{
    const LPARAM at = SelectedData(IDC_S3_SERVER);
    int count = 0;
    const tagS3_SERVICE* services = S3Service_GetTable(&count);
    if (at < 0 || at >= count) return;
    // Leaving the custom entry keeps what was typed for it.
    if (m_hostChoice == count - 1) m_customHost = ItemText(IDC_S3_HOST, 200);
    m_hostChoice = static_cast<int>(at);
    ::EnableWindow(GetDlgItem(IDC_S3_HOST), at != 0);
    SetDlgItemTextW(m_hWnd, IDC_S3_HOST, at == count - 1 ? m_customHost.c_str() : services[at].host);
}

bool CDlgBrowse_AmazonS3::HostFound(const std::u16string& host)
{
    // The lookup may wait on a slow name server: the window stays alive.
    auto state = std::make_shared<std::atomic<int>>(0);
    std::thread([state, lookup = Lookup(), host] { state->store(lookup(host) ? 1 : 2); }).detach();
    while (state->load() == 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (state->load() == 0) MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
    }
    return state->load() == 1;
}

int CDlgBrowse_AmazonS3::ReadPageSettings()
{
    if (!m_hWnd) return 0;
    int count = 0;
    S3Service_GetTable(&count);
    const int choice = static_cast<int>(SelectedData(IDC_S3_SERVER));
    const std::u16string typed = ItemText(IDC_S3_HOST, 200);
    std::u16string host = typed;
    const int https = choice == count - 1 ? ObjectHostScheme(host) : -1;
    if (choice != 0 && !HostFound(host)) {
        if (!::IsWindow(m_hWnd)) return 0;
        ::SetFocus(GetDlgItem(IDC_S3_HOST));
        ResMessageBoxEx(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd, 0, MB_OK | MB_ICONWARNING,
                        IDS_S3_HOST_NOT_FOUND, typed.c_str());
        ::SetFocus(GetDlgItem(IDC_S3_HOST));
        return 0;
    }
    if (choice == count - 1) m_customHost = typed;
    m_hostChoice = choice;
    bool account = false, changed = false;
    StoreInt("HostID", choice);
    changed |= Store("Server", host) == 2;
    bool hadScheme = false;
    Text("bUseHttps", &hadScheme);
    if (https == 0) changed |= StoreInt("bUseHttps", 0) == 2;
    else if (hadScheme) {
        RemoveKey("bUseHttps");
        changed = true;
    }
    account |= Store("strAccessKeyID", ItemText(IDC_S3_KEY, 63)) == 2;
    changed |= StoreSecret("strScretAccessKeyID", ItemText(IDC_S3_SECRET, 127)) == 2;
    RemoveKey("iRegion");
    const LPARAM region = SelectedData(IDC_S3_REGION);
    changed |= Store("Region", region >= 0 ? WideFromUtf8(S3Region_GetAt(static_cast<int>(region)).code)
                                           : ItemText(IDC_S3_REGION, 63)) == 2;
    RemoveKey("iStorageClass");
    const LPARAM storage = SelectedData(IDC_S3_CLASS);
    changed |= Store("StorageClass", storage >= 0 ? std::u16string(S3StorageClass_GetAt(static_cast<int>(storage)).code)
                                                  : ItemText(IDC_S3_CLASS, 127)) == 2;
    changed |= StoreInt("bUseHttpProxy", Checked(IDC_S3_PROXY)) == 2;
    // Buckets outside the first region are lower-case names.
    m_rootPath = NormaliseRootPath(PathBoxText(), region != 0);
    Store("strRootDir", m_rootPath);
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    return account ? 3 : changed ? 2 : 1;
}

bool CDlgBrowse_AmazonS3::ReadyToConnect(const CVykPropertyBag& settings) const
{
    const WCHAR* key = settings.GetString("strAccessKeyID");
    WCHAR secret[256] = {};
    uint32_t size = sizeof secret;
    const bool found = settings.GetProtectedData("strScretAccessKeyID", secret, &size);
    explicit_bzero(secret, sizeof secret);
    return key && *key && found && size > sizeof(WCHAR);
}

CSyncFileSys* CDlgBrowse_AmazonS3::NewFileSys()
{
    auto* fs = new (std::nothrow) CSyncFileSys_AmazonS3();
    if (fs) fs->SetProxy(GetHttpProxyInfo());
    return fs;
}

BOOL CDlgBrowse_AmazonS3::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_S3_SERVER && code == CBN_SELCHANGE) {
        OnServiceChosen();
        return TRUE;
    }
    if (id == IDC_S3_PROXY && code == BN_CLICKED) {
        OnCloudProxyChecked(m_hWnd, Checked(IDC_S3_PROXY));
        return TRUE;
    }
    if (id == IDC_S3_ADVANCED && code == BN_CLICKED) {
        EditCloudMetadata(this, m_bag, m_bagLock, "m_pszAWS_Metadata");
        return TRUE;
    }
    return CDlgBrowse_Cloud::OnCommand(wParam, lParam);
}

int CDlgBrowse_AmazonS3::LayoutSettings(int top, int width, int buttonHeight)
{
    const int rowHeight = Height(IDC_S3_KEY);
    const int labels[] = {IDC_S3_SERVER_LABEL, IDC_S3_HOST_LABEL, IDC_S3_KEY_LABEL, IDC_S3_SECRET_LABEL,
                          IDC_S3_REGION_LABEL, IDC_S3_CLASS_LABEL};
    const int fields[] = {IDC_S3_SERVER, IDC_S3_HOST, IDC_S3_KEY, IDC_S3_SECRET, IDC_S3_REGION, IDC_S3_CLASS};
    int labelWidth = 0;
    for (int id : labels) labelWidth = std::max(labelWidth, TextWidth(id) + 4);
    const int column = 60, fieldLeft = column + labelWidth + 3, right = width - 6;
    int y = top + buttonHeight;
    for (size_t i = 0; i < std::size(labels); ++i) {
        const int h = std::max(rowHeight, Height(fields[i]) > 3 * rowHeight ? rowHeight : Height(fields[i]));
        Place(labels[i], column, y + 3, labelWidth, rowHeight - 3);
        RECT r{};
        ::GetWindowRect(GetDlgItem(fields[i]), &r);
        Place(fields[i], fieldLeft, y, right - fieldLeft, r.bottom - r.top);
        y += h + 3;
    }
    const int checkWidth = std::min(CheckWidth(IDC_S3_PROXY), right - column);
    Place(IDC_S3_PROXY, column, y, checkWidth, rowHeight);
    const int advancedWidth = TextWidth(IDC_S3_ADVANCED) + 32;
    if (advancedWidth < width - column - checkWidth - 10) {
        Place(IDC_S3_ADVANCED, right - advancedWidth, y, advancedWidth, buttonHeight);
        y += std::max(rowHeight, buttonHeight);
    } else {
        y += rowHeight + 3;
        Place(IDC_S3_ADVANCED, std::max(0, right - advancedWidth), y, advancedWidth, buttonHeight);
        y += buttonHeight;
    }
    Place(IDC_S3_GROUP, 3, top, width - 6, y + 3 - top);
    return y + 6;
}

// ---- CDlgBrowse_ObjectAccount ----

namespace {

struct tagOBJECT_ACCOUNT_KIND {
    UINT templateId;
    const char16_t* service;
    const char* firstKey;
    int firstLimit;
    const char* metadataKey;
    bool lowerBucket;
};

const tagOBJECT_ACCOUNT_KIND& AccountKind(CDlgBrowse_ObjectAccount::Kind kind)
{
    static const tagOBJECT_ACCOUNT_KIND kinds[] = {
        {IDD_BROWSE_AZURE, u"Microsoft Azure", "strAccount", 63, "Metadata", true},
        {IDD_BROWSE_GOOGLE_STORAGE, u"Google Storage", "strAccessKeyID", 63, "m_pszAWS_Metadata", true},
        {IDD_BROWSE_RACKSPACE, u"Rackspace", "strAccessKeyID", 63, "Metadata", false},
    };
    return kinds[kind];
}

// The controls of each kind: first field, second field, proxy, advanced.
struct tagOBJECT_ACCOUNT_IDS {
    int group, firstLabel, first, secondLabel, second, proxy, advanced;
};
tagOBJECT_ACCOUNT_IDS AccountIds(CDlgBrowse_ObjectAccount::Kind kind)
{
    if (kind == CDlgBrowse_ObjectAccount::Rackspace)
        return {IDC_S3_GROUP,  IDC_S3_KEY_LABEL, IDC_S3_KEY,     IDC_S3_SECRET_LABEL,
                IDC_S3_SECRET, IDC_S3_PROXY,     IDC_S3_ADVANCED};
    return {IDC_OBJ_GROUP,  IDC_OBJ_FIRST_LABEL, IDC_OBJ_FIRST,    IDC_OBJ_SECOND_LABEL,
            IDC_OBJ_SECOND, IDC_CLOUD_PROXY,     IDC_CLOUD_ADVANCED};
}

}   // namespace

CDlgBrowse_ObjectAccount::CDlgBrowse_ObjectAccount(Kind kind, CWnd* picker)
    : CDlgBrowse_Cloud(AccountKind(kind).templateId, picker, AccountKind(kind).service), m_kind(kind)
{
}

BOOL CDlgBrowse_ObjectAccount::OnInitDialog()
{
    const tagOBJECT_ACCOUNT_IDS ids = AccountIds(m_kind);
    ::SendDlgItemMessageW(m_hWnd, ids.first, EM_LIMITTEXT, 63, 0);
    ::SendDlgItemMessageW(m_hWnd, ids.second, EM_LIMITTEXT, m_kind == Azure ? 136 : 127, 0);
    if (m_kind == Azure) {
        AddEntry(IDC_S3_REGION, u"Global", 0);
        AddEntry(IDC_S3_REGION, u"China", 1);
    } else if (m_kind == Rackspace) {
        AddEntry(IDC_S3_CLASS, u"US Base", 0);
        AddEntry(IDC_S3_CLASS, u"UK Base", 1);
        const char16_t* regions[] = {u"Chicago (ORD)", u"Dallas (DFW)",   u"Northern Virginia (IAD)",
                                     u"London (LON)",  u"Sydney (SYD)",   u"Hong Kong (HKG)"};
        for (int i = 0; i < 6; ++i) AddEntry(IDC_S3_REGION, regions[i], i);
    }
    return CDlgBrowse_Cloud::OnInitDialog();
}

std::vector<int> CDlgBrowse_ObjectAccount::SettingsControls() const
{
    const tagOBJECT_ACCOUNT_IDS i = AccountIds(m_kind);
    std::vector<int> ids = {i.group, i.firstLabel, i.first, i.secondLabel, i.second};
    if (m_kind == Rackspace) ids.insert(ids.end(), {IDC_S3_CLASS_LABEL, IDC_S3_CLASS});
    if (m_kind != GoogleStorage) ids.insert(ids.end(), {IDC_S3_REGION_LABEL, IDC_S3_REGION});
    ids.insert(ids.end(), {i.proxy, i.advanced});
    return ids;
}

void CDlgBrowse_ObjectAccount::ShowPageSettings()
{
    if (!m_hWnd) return;
    const tagOBJECT_ACCOUNT_IDS ids = AccountIds(m_kind);
    SetDlgItemTextW(m_hWnd, ids.first, Text(AccountKind(m_kind).firstKey).substr(0, 63).c_str());
    if (m_kind == Azure) {
        // The key's bytes, shown as the base64 text the portal gives.
        BYTE key[102] = {};
        uint32_t size = sizeof key;
        std::u16string text;
        {
            std::lock_guard<std::mutex> g(m_bagLock);
            if (!m_bag.GetProtectedData("strScretAccessKeyID", key, &size)) size = 0;
        }
        if (size) {
            text.assign(size * 4 / 3 + 8, u'\0');
            Base64EncodeW(text.data(), key, static_cast<int32_t>(size));
            text = text.c_str();
        }
        SetDlgItemTextW(m_hWnd, ids.second, text.c_str());
        ::SendDlgItemMessageW(m_hWnd, IDC_S3_REGION, CB_SETCURSEL, Int("iRegion"), 0);
    } else {
        SetDlgItemTextW(m_hWnd, ids.second, Secret("strScretAccessKeyID", 256).c_str());
    }
    if (m_kind == Rackspace) {
        ::SendDlgItemMessageW(m_hWnd, IDC_S3_CLASS, CB_SETCURSEL, Int("iAccountBase"), 0);
        ::SendDlgItemMessageW(m_hWnd, IDC_S3_REGION, CB_SETCURSEL, Int("iRegion"), 0);
    }
    SetChecked(ids.proxy, Int("bUseHttpProxy"));
    EnableOkForPath();
}

int CDlgBrowse_ObjectAccount::ReadPageSettings()
{
    if (!m_hWnd) return 0;
    const tagOBJECT_ACCOUNT_IDS ids = AccountIds(m_kind);
    const tagOBJECT_ACCOUNT_KIND& kind = AccountKind(m_kind);
    bool account = false, changed = false;
    std::u16string first = ItemText(ids.first, 63);
    if (m_kind == Rackspace)
        for (char16_t& c : first) c = static_cast<char16_t>(std::towlower(c));
    account |= Store(kind.firstKey, first) == 2;
    if (m_kind == Azure) {
        const std::u16string text = ItemText(ids.second, 136);
        std::vector<BYTE> key(text.size() + 4);
        const int32_t n = text.empty() ? 0 : Base64DecodeW(text.c_str(), key.data());
        if (n < 0 || (n == 0 && !text.empty())) {
            ::SetFocus(GetDlgItem(ids.second));
            ResMessageBoxEx(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd, 0, MB_OK | MB_ICONWARNING,
                            IDS_AZURE_KEY_NOT_BASE64);
            return 0;
        }
        BYTE old[128] = {};
        uint32_t size = sizeof old;
        std::lock_guard<std::mutex> g(m_bagLock);
        const bool had = m_bag.GetProtectedData("strScretAccessKeyID", old, &size);
        if (!had || size != static_cast<uint32_t>(n) || std::memcmp(old, key.data(), size) != 0) {
            m_bag.SetProtectedData("strScretAccessKeyID", key.data(), static_cast<uint32_t>(n));
            changed = true;
        }
    } else {
        changed |= StoreSecret("strScretAccessKeyID", ItemText(ids.second, 127)) == 2;
    }
    if (m_kind == Azure) changed |= StoreInt("iRegion", static_cast<int>(std::max<LPARAM>(0, SelectedData(IDC_S3_REGION)))) == 2;
    if (m_kind == Rackspace) {
        account |= StoreInt("iAccountBase", static_cast<int>(std::max<LPARAM>(0, SelectedData(IDC_S3_CLASS)))) == 2;
        account |= StoreInt("iRegion", static_cast<int>(std::max<LPARAM>(0, SelectedData(IDC_S3_REGION)))) == 2;
    }
    changed |= StoreInt("bUseHttpProxy", Checked(ids.proxy)) == 2;
    m_rootPath = NormaliseRootPath(PathBoxText(), kind.lowerBucket);
    Store("strRootDir", m_rootPath);
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    return account ? 3 : changed ? 2 : 1;
}

bool CDlgBrowse_ObjectAccount::ReadyToConnect(const CVykPropertyBag& settings) const
{
    const WCHAR* first = settings.GetString(AccountKind(m_kind).firstKey);
    BYTE secret[512] = {};
    uint32_t size = sizeof secret;
    const bool found = settings.GetProtectedData("strScretAccessKeyID", secret, &size);
    explicit_bzero(secret, sizeof secret);
    // A text secret holds its terminator; Azure's key is bytes.
    return first && *first && found && size > (m_kind == Azure ? 0u : sizeof(WCHAR));
}

CSyncFileSys* CDlgBrowse_ObjectAccount::NewFileSys()
{
    if (m_kind == Azure) {
        auto* fs = new (std::nothrow) CSyncFileSys_Azure();
        if (fs) fs->SetProxy(GetHttpProxyInfo());
        return fs;
    }
    if (m_kind == GoogleStorage) {
        auto* fs = new (std::nothrow) CSyncFileSys_GoogleStorage();
        if (fs) fs->SetProxy(GetHttpProxyInfo());
        return fs;
    }
    auto* fs = new (std::nothrow) CSyncFileSys_Rackspace();
    if (fs) fs->SetProxy(GetHttpProxyInfo());
    return fs;
}

void CDlgBrowse_ObjectAccount::EnableOkForPath()
{
    if (m_kind != Azure || !m_hWnd) return;
    const std::u16string path = PathBoxText();
    if (HWND ok = ::GetDlgItem(::GetParent(m_hWnd), IDOK)) ::EnableWindow(ok, !path.empty() && path != u"/");
}

BOOL CDlgBrowse_ObjectAccount::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    const tagOBJECT_ACCOUNT_IDS ids = AccountIds(m_kind);
    if (id == ids.proxy && code == BN_CLICKED) {
        OnCloudProxyChecked(m_hWnd, Checked(ids.proxy));
        return TRUE;
    }
    if (id == ids.advanced && code == BN_CLICKED) {
        EditCloudMetadata(this, m_bag, m_bagLock, AccountKind(m_kind).metadataKey);
        return TRUE;
    }
    const BOOL done = CDlgBrowse_Cloud::OnCommand(wParam, lParam);
    if (id == IDC_BROWSE_PATH && (code == CBN_EDITCHANGE || code == CBN_SELCHANGE)) EnableOkForPath();
    return done;
}

BOOL CDlgBrowse_ObjectAccount::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const BOOL done = CDlgBrowse_Cloud::OnNotify(wParam, lParam, result);
    if (reinterpret_cast<const NMHDR*>(lParam)->code == TVN_SELCHANGEDW) EnableOkForPath();
    return done;
}

int CDlgBrowse_ObjectAccount::LayoutSettings(int top, int width, int buttonHeight)
{
    const tagOBJECT_ACCOUNT_IDS ids = AccountIds(m_kind);
    const int rowHeight = Height(ids.first), right = width - 6, column = 60;
    std::vector<std::pair<int, int>> rows = {{ids.firstLabel, ids.first}, {ids.secondLabel, ids.second}};
    if (m_kind == Azure) rows.emplace_back(IDC_S3_REGION_LABEL, IDC_S3_REGION);
    int labelWidth = 0;
    for (auto [label, field] : rows) labelWidth = std::max(labelWidth, TextWidth(label) + 4);
    const int fieldLeft = column + labelWidth + 3;
    int y = top + buttonHeight;
    for (auto [label, field] : rows) {
        RECT r{};
        ::GetWindowRect(GetDlgItem(field), &r);
        Place(label, column, y + 3, labelWidth, rowHeight - 3);
        Place(field, fieldLeft, y, right - fieldLeft, r.bottom - r.top);
        y += rowHeight + 3;
    }
    if (m_kind == Rackspace) {
        // Account base and region side by side.
        const int baseLabel = TextWidth(IDC_S3_CLASS_LABEL) + 4, regionLabel = TextWidth(IDC_S3_REGION_LABEL) + 4;
        const int box = std::max(32, (width - 6 - baseLabel - regionLabel - 18) / 2);
        int x = 6;
        RECT r{};
        ::GetWindowRect(GetDlgItem(IDC_S3_CLASS), &r);
        Place(IDC_S3_CLASS_LABEL, x, y + 3, baseLabel, rowHeight - 3);
        x += baseLabel + 3;
        Place(IDC_S3_CLASS, x, y, box, r.bottom - r.top);
        x += box + 6;
        Place(IDC_S3_REGION_LABEL, x, y + 3, regionLabel, rowHeight - 3);
        x += regionLabel + 3;
        Place(IDC_S3_REGION, x, y, box, r.bottom - r.top);
        y += rowHeight + 3;
    }
    const int checkWidth = std::min(CheckWidth(ids.proxy), right - column);
    Place(ids.proxy, column, y, checkWidth, rowHeight);
    const int advancedWidth = TextWidth(ids.advanced) + 32;
    Place(ids.advanced, right - advancedWidth, y, advancedWidth, buttonHeight);
    y += std::max(rowHeight, buttonHeight);
    Place(ids.group, 3, top, width - 6, y + 3 - top);
    return y + 6;
}
