#include "browseui/CloudDrivePages.h"

#include <new>
#include <random>

#include "browseui/AdminConsent.h"
#include "browseui/ObjectStorePages.h"
#include "clouddrive/SyncFileSysDropbox.h"
#include "desktop/UiServices.h"
#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "clouddrive/SyncFileSysOneDrive.h"
#include "foundation/CErrorMessage.h"
#include "foundation/UrlEncode.h"
#include "net/OAuth.h"
#include "net/OAuthWindows.h"
#include "net/RedirectListener.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/ProductKeys.h"
#include "14-browseui.h"

namespace {

constexpr const char16_t* kDriveSite = u"https://www.tarvenix.com";
constexpr const char16_t* kMicrosoftLogin = u"https://login.microsoftonline.com";

struct tagDRIVE_KIND {
    UINT templateId;
    const char16_t* service;       // in messages
    const char16_t* home;          // the link's page
    UINT help;
    int signIn, signInManual;      // button ids
};

const tagDRIVE_KIND& DriveKind(CloudDriveKind kind)
{
    static const tagDRIVE_KIND kinds[] = {
        {IDD_BROWSE_DROPBOX, u"DropBox", u"https://www.dropbox.com", 131604, IDC_DRIVE_SIGNIN, IDC_DRIVE_SIGNIN_MANUAL},
        {IDD_BROWSE_GDRIVE, u"Google Drive", u"https://drive.google.com", 131603, IDC_GDRIVE_SIGNIN,
         IDC_GDRIVE_SIGNIN_MANUAL},
        {IDD_BROWSE_ONEDRIVE, u"Microsoft OneDrive", u"https://onedrive.live.com", 131602, IDC_DRIVE_SIGNIN,
         IDC_DRIVE_SIGNIN_MANUAL},
        {IDD_BROWSE_ONEDRIVE_BIZ, u"Microsoft OneDrive for Business", u"https://www.office.com", 131608,
         IDC_DRIVE_SIGNIN, IDC_DRIVE_SIGNIN_MANUAL},
    };
    return kinds[kind];
}

std::u16string DriveRegistryText(HKEY key, const WCHAR* name, const std::u16string& fallback, bool* named = nullptr)
{
    if (named) *named = false;
    if (!key) return fallback;
    WCHAR text[2048] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ || !text[0])
        return fallback;
    if (named) *named = true;
    return text;
}

std::u16string DriveString(UINT id)
{
    WCHAR text[512] = {};
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

std::u16string DriveJoinedScopes(std::initializer_list<const char16_t*> parts, const char16_t* between)
{
    std::u16string out;
    for (const char16_t* p : parts) out += (out.empty() ? u"" : between) + std::u16string(p);
    return out;
}

const char16_t* kBusinessScope = u"offline_access https://graph.microsoft.com/Directory.Read.All "
                                 u"https://graph.microsoft.com/Files.Read.All";
const char16_t* kOneDriveScope = u"Files.Read.All+Files.ReadWrite.All+Directory.Read.All+Directory.ReadWrite.All+"
                                 u"offline_access";
const char16_t* kDropboxTeamScope =
    u"files.metadata.write+files.content.read+sharing.write+file_requests.write+team_data.member+"
    u"team_data.team_space+files.team_metadata.write+files.team_metadata.read+files.permanent_delete";

}   // namespace

tagCLOUD_SIGNIN CloudSignInSettings(CloudDriveKind kind, int dropboxRole)
{
    tagCLOUD_SIGNIN s;
    const std::u16string site = kDriveSite, ms = kMicrosoftLogin;
    const char16_t* name = u"OneDrive";
    switch (kind) {
    case kDriveDropbox:
        name = dropboxRole == 2 ? u"DropboxTeam" : u"Dropbox";
        s = {u"https://www.dropbox.com/oauth2/authorize", WideFromUtf8(kDropboxTokenUrl), u"", u"",
             site + u"/oauth2dbg.html"};
        break;
    case kDriveGoogle:
        name = u"GoogleDrive";
        s = {u"https://accounts.google.com/o/oauth2/auth", u"https://accounts.google.com/o/oauth2/token", u"", u"",
             u"http://localhost"};
        break;
    case kDriveOneDrive:
    case kDriveOneDriveBusiness:
        name = kind == kDriveOneDrive ? u"OneDrive" : u"OneDriveBusiness";
        s = {ms + u"/common/oauth2/v2.0/authorize", ms + u"/common/oauth2/v2.0/token", u"", u"",
             site + u"/oauth2back.html"};
        s.consentOrigin = ms;
        break;
    }
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kProductKey) + u"\\CloudSignIn\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
    s.authUrl = DriveRegistryText(key, u"AuthUrl", s.authUrl);
    s.tokenUrl = DriveRegistryText(key, u"TokenUrl", s.tokenUrl, &s.tokenUrlSet);
    s.clientId = DriveRegistryText(key, u"ClientId", s.clientId);
    s.clientSecret = DriveRegistryText(key, u"ClientPassword", s.clientSecret);
    s.redirectUri = DriveRegistryText(key, u"RedirectUri", s.redirectUri);
    s.apiHost = DriveRegistryText(key, u"ApiHost", u"");
    s.contentHost = DriveRegistryText(key, u"ContentHost", u"");
    s.caFile = DriveRegistryText(key, u"CaFile", u"");
    s.consentOrigin = DriveRegistryText(key, u"ConsentOrigin", s.consentOrigin);
    if (kind == kDriveOneDriveBusiness) s.clientSecret.clear();
    if (key) RegCloseKey(key);
    return s;
}

int CloudDriveSignIn(HWND owner, CVykPropertyBag& bag, std::mutex* lock, CloudDriveKind kind, int manual,
                     CErrorMessage* errors, HWND parent)
{
    (void)parent;
    int role = 0;
    {
        std::unique_lock<std::mutex> g;
        if (lock) g = std::unique_lock<std::mutex>(*lock);
        role = bag.Find("iRole") ? bag.GetInt("iRole") : 0;
    }
    const tagCLOUD_SIGNIN s = CloudSignInSettings(kind, role);
    const WCHAR* scope = nullptr;
    const WCHAR* accessType = nullptr;
    const WCHAR* extraQuery = nullptr;
    std::u16string extraBody;
    switch (kind) {
    case kDriveDropbox:
        scope = role == 2 ? kDropboxTeamScope : nullptr;
        extraQuery = role == 1 || role == 2 ? u"&require_role=work" : u"&require_role=personal";
        break;
    case kDriveGoogle:
        scope = u"https://www.googleapis.com/auth/drive";
        accessType = u"offline";
        break;
    case kDriveOneDrive:
    case kDriveOneDriveBusiness: {
        scope = kind == kDriveOneDrive ? kOneDriveScope : kBusinessScope;
        accessType = kind == kDriveOneDrive ? u"offline" : nullptr;
        extraQuery = u"&response_mode=query";
        std::string encoded;
        const std::u16string plain = kind == kDriveOneDrive
                                         ? DriveJoinedScopes({u"Files.Read.All", u"Files.ReadWrite.All", u"Directory.Read.All",
                                                   u"Directory.ReadWrite.All", u"offline_access"}, u" ")
                                         : std::u16string(kBusinessScope);
        UrlEncodeAppendA(Utf8FromWide(plain).c_str(), encoded, 1, 1);
        extraBody = u"&scope=" + WideFromUtf8(encoded);
        break;
    }
    }
    // A fresh state and PKCE challenge every time; the listener answers
    // only that state.
    std::u16string code, verifier;
    if (!OAuthAuthorize(owner, s.clientId.c_str(), s.authUrl.c_str(), scope, nullptr, s.redirectUri.c_str(), u"code",
                        accessType, code, extraQuery, manual, DriveKind(kind).help, &verifier))
        return 0;
    const std::u16string redirect = IsLoopbackRedirect(s.redirectUri.c_str()) ? LocalRedirectUri() : s.redirectUri;
    std::u16string refresh, type, access;
    DWORD expires = kOAuthDefaultExpiresIn;
    const DWORD rc = OAuthExchangeCode(s.tokenUrl.c_str(), redirect.c_str(), s.clientId.c_str(), s.clientSecret.c_str(),
                                       extraBody.empty() ? nullptr : extraBody.c_str(), &GetHttpProxyInfo(), errors,
                                       nullptr, nullptr, code.c_str(), refresh, type, expires, access, nullptr,
                                       verifier.c_str());
    // The spent code is worth nothing to keep.
    std::fill(code.begin(), code.end(), u'\0');
    if (rc != 0 || refresh.empty()) return 0;
    if (kind == kDriveDropbox && type == u"bearer") type = u"Bearer";
    std::unique_lock<std::mutex> g;
    if (lock) g = std::unique_lock<std::mutex>(*lock);
    bag.Remove("OAuth2_AuthCode");
    bag.SetProtectedString("OAuth2_RefreshToken", refresh.c_str());
    bag.SetProtectedString("OAuth2_TokenType", type.c_str());
    bag.SetInt("OAuth2_uExpiresIn", static_cast<int32_t>(expires));
    if (kind == kDriveDropbox) bag.SetProtectedString("OAuth2_AccessToken", access.c_str());
    // The side refreshes with the client its token was issued to.
    bag.SetString("strOAuthClientId", s.clientId.c_str());
    if (!s.clientSecret.empty()) bag.SetProtectedString("strOAuthClientSecret", s.clientSecret.c_str());
    else bag.Remove("strOAuthClientSecret");
    if (s.tokenUrlSet) bag.SetString("strTokenUrl", s.tokenUrl.c_str());
    if (!s.apiHost.empty()) bag.SetString("strApiHost", s.apiHost.c_str());
    if (!s.contentHost.empty()) bag.SetString("strContentHost", s.contentHost.c_str());
    if (!s.caFile.empty()) bag.SetString("strCaFile", s.caFile.c_str());
    std::fill(refresh.begin(), refresh.end(), u'\0');
    std::fill(access.begin(), access.end(), u'\0');
    return 1;
}

int DropBoxOAuth2Login(HWND owner, CVykPropertyBag& bag, CErrorMessage* errors, HWND parent, int manual)
{
    return CloudDriveSignIn(owner, bag, nullptr, kDriveDropbox, manual, errors, parent);
}

int RunQueueDropboxLogin(CVykPropertyBag& settings)
{
    const HWND owner = ::GetActiveWindow();
    ResMessageBoxEx(owner, 0, MB_OK | MB_ICONINFORMATION, IDS_DROPBOX_SIGN_IN_AGAIN);
    return DropBoxOAuth2Login(owner, settings, nullptr, nullptr, 0);
}

// ---- CDlgBrowse_CloudDrive ----

CDlgBrowse_CloudDrive::CDlgBrowse_CloudDrive(CloudDriveKind kind, CWnd* picker)
    : CDlgBrowse_Cloud(DriveKind(kind).templateId, picker, DriveKind(kind).service), m_kind(kind)
{
}

BOOL CDlgBrowse_CloudDrive::OnInitDialog()
{
    HWND link = GetDlgItem(IDC_DRIVE_LINK);
    if (link) {
        const std::u16string text = ItemText(IDC_DRIVE_LINK, 255);
        m_link.SetLink(DriveKind(m_kind).home, text.c_str(), CStaticLink::kOpenUrl);
        m_link.Attach(link);
    }
    if (m_kind == kDriveDropbox) {
        // Team kept as team: a signed-in team account stays one.
        AddEntry(IDC_DRIVE_ROLE, DriveString(IDS_DROPBOX_PERSONAL), 0);
        AddEntry(IDC_DRIVE_ROLE, DriveString(IDS_DROPBOX_BUSINESS), 1);
        AddEntry(IDC_DRIVE_ROLE, DriveString(IDS_DROPBOX_TEAM), 2);
    }
    for (int id : {IDC_OBJ_FIRST_LABEL, IDC_OBJ_FIRST, IDC_OBJ_SECOND_LABEL, IDC_OBJ_SECOND, IDC_CLOUD_ADVANCED})
        if (HWND c = GetDlgItem(id)) ::ShowWindow(c, SW_HIDE);
    ::SendDlgItemMessageW(m_hWnd, IDC_OBJ_FIRST, EM_LIMITTEXT, 63, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_OBJ_SECOND, EM_LIMITTEXT, 127, 0);
    m_signedIn = 0;
    return CDlgBrowse_Cloud::OnInitDialog();
}

BOOL CDlgBrowse_CloudDrive::DestroyWindow()
{
    m_link.Attach(nullptr);
    return CDlgBrowse_Cloud::DestroyWindow();
}

std::vector<int> CDlgBrowse_CloudDrive::SettingsControls() const
{
    const tagDRIVE_KIND& k = DriveKind(m_kind);
    std::vector<int> ids = {IDC_OBJ_GROUP};
    if (m_kind == kDriveOneDriveBusiness) ids.push_back(IDC_DRIVE_CONSENT);
    ids.insert(ids.end(), {IDC_DRIVE_LINK, IDC_CLOUD_PROXY});
    if (m_kind == kDriveDropbox) ids.push_back(IDC_DRIVE_ROLE);
    if (m_kind == kDriveGoogle) ids.push_back(IDC_GDRIVE_REMOVE_DUPLICATES);
    ids.insert(ids.end(), {k.signIn, IDC_DRIVE_OR, k.signInManual});
    return ids;
}

void CDlgBrowse_CloudDrive::ShowPageSettings()
{
    if (!m_hWnd) return;
    SetChecked(IDC_CLOUD_PROXY, Int("bUseHttpProxy"));
    if (m_kind == kDriveDropbox) SelectData(IDC_DRIVE_ROLE, Int("iRole"));
    if (m_kind == kDriveGoogle) SetChecked(IDC_GDRIVE_REMOVE_DUPLICATES, Int("RemoveDuplicatedFiles"));
    if (m_kind == kDriveOneDrive) {
        SetDlgItemTextW(m_hWnd, IDC_OBJ_FIRST, Text("strAccessKeyID").substr(0, 63).c_str());
        SetDlgItemTextW(m_hWnd, IDC_OBJ_SECOND, Secret("strScretAccessKeyID", 256).c_str());
    }
}

int CDlgBrowse_CloudDrive::SignIn(int manual)
{
    if (!m_hWnd) return 0;
    int done = 0;
    if (m_kind == kDriveDropbox) StoreInt("iRole", static_cast<int>(SelectedData(IDC_DRIVE_ROLE)));
    if (!m_errors) m_errors = new CErrorMessage();
    done = CloudDriveSignIn(m_hWnd, m_bag, &m_bagLock, m_kind, manual, m_errors, m_hWnd);
    if (!done) return 0;
    m_signedIn = 1;
    Apply();
    return 1;
}

int CDlgBrowse_CloudDrive::ReadPageSettings()
{
    if (!m_hWnd) return 0;
    bool account = m_signedIn != 0, changed = false;
    m_signedIn = 0;
    if (m_kind == kDriveDropbox) changed |= StoreInt("iRole", static_cast<int>(SelectedData(IDC_DRIVE_ROLE))) == 2;
    if (m_kind == kDriveOneDrive || m_kind == kDriveOneDriveBusiness) {
        const bool business = m_kind == kDriveOneDriveBusiness;
        account |= Store("strAccessKeyID", business ? u"" : ItemText(IDC_OBJ_FIRST, 63)) == 2;
        changed |= StoreSecret("strScretAccessKeyID", business ? u"" : ItemText(IDC_OBJ_SECOND, 127)) == 2;
    }
    changed |= StoreInt("bUseHttpProxy", Checked(IDC_CLOUD_PROXY)) == 2;
    m_rootPath = NormaliseRootPath(PathBoxText(), false);
    Store("strRootDir", m_rootPath);
    SetDlgItemTextW(m_hWnd, IDC_BROWSE_PATH, m_rootPath.c_str());
    // A visible box: no key chord turns duplicate removal on.
    if (m_kind == kDriveGoogle) StoreInt("RemoveDuplicatedFiles", Checked(IDC_GDRIVE_REMOVE_DUPLICATES));
    return account ? 3 : changed ? 2 : 1;
}

bool CDlgBrowse_CloudDrive::ReadyToConnect(const CVykPropertyBag& settings) const
{
    const CVykProperty* token = settings.Find("OAuth2_RefreshToken");
    return token && token->GetText() && *token->GetText();
}

CSyncFileSys* CDlgBrowse_CloudDrive::NewFileSys()
{
    CCloudDriveFrame* fs = nullptr;
    switch (m_kind) {
    case kDriveDropbox: fs = new (std::nothrow) CSyncFileSys_DropBox(); break;
    case kDriveGoogle: fs = new (std::nothrow) CSyncFileSys_GoogleDrive(); break;
    case kDriveOneDrive: fs = new (std::nothrow) CSyncFileSys_OneDrive(); break;
    case kDriveOneDriveBusiness: fs = new (std::nothrow) CSyncFileSys_OneDriveBusiness(); break;
    }
    if (fs) fs->SetProxyInfo(GetHttpProxyInfo());
    return fs;
}

BOOL CDlgBrowse_CloudDrive::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    const tagDRIVE_KIND& k = DriveKind(m_kind);
    if ((id == k.signIn || id == k.signInManual) && code == BN_CLICKED) {
        SignIn(id == k.signInManual);
        return TRUE;
    }
    if (id == IDC_CLOUD_PROXY && code == BN_CLICKED) {
        OnCloudProxyChecked(m_hWnd, Checked(IDC_CLOUD_PROXY));
        return TRUE;
    }
    if (id == IDC_DRIVE_CONSENT && code == BN_CLICKED && m_kind == kDriveOneDriveBusiness) {
        CDlgOnedriveBZ_Consent dlg(this);
        dlg.DoModal();
        return TRUE;
    }
    return CDlgBrowse_Cloud::OnCommand(wParam, lParam);
}

int CDlgBrowse_CloudDrive::LayoutSettings(int top, int width, int buttonHeight)
{
    const tagDRIVE_KIND& k = DriveKind(m_kind);
    const int rowHeight = std::max(Height(IDC_CLOUD_PROXY), buttonHeight);
    int y = top + (m_kind == kDriveDropbox ? std::max(28, buttonHeight) : buttonHeight);
    const int linkWidth = std::min(TextWidth(IDC_DRIVE_LINK) + 4, width - 12);
    Place(IDC_DRIVE_LINK, (width - linkWidth) / 2, y, linkWidth, Height(IDC_DRIVE_LINK));
    y += Height(IDC_DRIVE_LINK) + 6;
    const int checkWidth = CheckWidth(IDC_CLOUD_PROXY);
    Place(IDC_CLOUD_PROXY, 9, y, checkWidth, Height(IDC_CLOUD_PROXY));
    if (m_kind == kDriveDropbox) {
        RECT r{};
        ::GetWindowRect(GetDlgItem(IDC_DRIVE_ROLE), &r);
        const int left = 9 + checkWidth + 6;
        Place(IDC_DRIVE_ROLE, left, y, std::max(60, width - 6 - left), r.bottom - r.top);
    }
    y += rowHeight + 3;
    if (m_kind == kDriveGoogle) {
        Place(IDC_GDRIVE_REMOVE_DUPLICATES, 9, y, std::min(CheckWidth(IDC_GDRIVE_REMOVE_DUPLICATES), width - 18),
              Height(IDC_GDRIVE_REMOVE_DUPLICATES));
        y += Height(IDC_GDRIVE_REMOVE_DUPLICATES) + 6;
    }
    if (m_kind == kDriveOneDriveBusiness) {
        const int w = TextWidth(IDC_DRIVE_CONSENT) + 48;
        Place(IDC_DRIVE_CONSENT, (width - w) / 2, y, w, buttonHeight);
        y += buttonHeight + 6;
    }
    // The two sign-in buttons with " or " between, centred.
    const int one = TextWidth(k.signIn) + 48, two = TextWidth(k.signInManual) + 48, gap = TextWidth(IDC_DRIVE_OR) + 8;
    int x = std::max(6, (width - one - gap - two) / 2);
    Place(k.signIn, x, y, one, buttonHeight);
    Place(IDC_DRIVE_OR, x + one + 4, y + (buttonHeight - Height(IDC_DRIVE_OR)) / 2, gap - 8, Height(IDC_DRIVE_OR));
    Place(k.signInManual, x + one + gap, y, two, buttonHeight);
    y += buttonHeight;
    Place(IDC_OBJ_GROUP, 3, top, width - 6, y + 3 - top);
    return y + 6;
}

// ---- CDlgOnedriveBZ_Consent ----

std::u16string AdminConsentUrl(const std::u16string& origin, const std::u16string& tenant,
                               const std::u16string& clientId, const std::u16string& redirectUri,
                               const std::u16string& state, bool* usable)
{
    bool ok = tenant.size() >= 9;
    for (char16_t c : tenant)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'.'))
            ok = false;
    if (usable) *usable = ok;
    std::string redirect;
    UrlEncodeAppendA(Utf8FromWide(redirectUri).c_str(), redirect, 1, 1);
    return origin + u"/" + (ok ? tenant : u"{YourTenantID}") + u"/v2.0/adminconsent?client_id=" + clientId +
           u"&state=" + state + u"&redirect_uri=" + WideFromUtf8(redirect) +
           u"&scope=https://graph.microsoft.com/Directory.ReadWrite.All%20https://graph.microsoft.com/"
           u"Files.ReadWrite.All";
}

CDlgOnedriveBZ_Consent::CDlgOnedriveBZ_Consent(CWnd* parent)
    : CDialog(IDD_ONEDRIVE_CONSENT, parent ? parent->m_hWnd : nullptr)
{
}

BOOL CDlgOnedriveBZ_Consent::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Nothing comes back to the program, yet the state is no fixed text.
    static const char16_t digits[] = u"0123456789abcdef";
    std::random_device random;
    for (int i = 0; i < 16; ++i) m_state += digits[random() % 16];
    ::EnableWindow(GetDlgItem(IDC_CONSENT_OPEN_URL), FALSE);
    SetDlgItemTextW(m_hWnd, IDC_CONSENT_TENANT, u"????????-????-4abc-9def-??????????12");
    OnTenantIdChange();
    Layout();
    ::SetFocus(GetDlgItem(IDC_CONSENT_TENANT));
    return FALSE;
}

void CDlgOnedriveBZ_Consent::OnTenantIdChange()
{
    WCHAR tenant[256] = {};
    GetDlgItemTextW(m_hWnd, IDC_CONSENT_TENANT, tenant, 256);
    const tagCLOUD_SIGNIN s = CloudSignInSettings(kDriveOneDriveBusiness);
    bool usable = false;
    const std::u16string url = AdminConsentUrl(s.consentOrigin, tenant, s.clientId,
                                               std::u16string(kDriveSite) + u"/oauth2backnc.html", m_state, &usable);
    ::EnableWindow(GetDlgItem(IDC_CONSENT_OPEN_URL), usable);
    SetDlgItemTextW(m_hWnd, IDC_CONSENT_URL, url.c_str());
}

void CDlgOnedriveBZ_Consent::OnOpenUrl()
{
    WCHAR url[2048] = {};
    GetDlgItemTextW(m_hWnd, IDC_CONSENT_URL, url, 2048);
    // One argument of the browser command, never through a shell.
    OpenUrlInBrowser(url);
}

BOOL CDlgOnedriveBZ_Consent::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_CONSENT_TENANT && code == EN_CHANGE) {
        OnTenantIdChange();
        return TRUE;
    }
    if (id == IDC_CONSENT_OPEN_URL && code == BN_CLICKED) {
        OnOpenUrl();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CDlgOnedriveBZ_Consent::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const BOOL done = CDialog::OnWndMsg(message, wParam, lParam, result);
    if (message == WM_SIZE) Layout();
    return done;
}

void CDlgOnedriveBZ_Consent::Layout()
{
    RECT c{}, ok{};
    ::GetClientRect(m_hWnd, &c);
    ::GetWindowRect(GetDlgItem(IDOK), &ok);
    const int bw = ok.right - ok.left, bh = ok.bottom - ok.top;
    const int width = std::max<int>(304, c.right - c.left - 8);
    const int height = std::max<int>({204, static_cast<int>(c.bottom - c.top), 6 * bh + 28});
    auto place = [&](int id, int x, int y, int w, int h) {
        if (HWND h2 = GetDlgItem(id)) ::MoveWindow(h2, x, y, std::max(0, w), std::max(0, h), TRUE);
    };
    const int rowY = height - 4 - bh;
    const int rowX = 4 + (width - 3 * bw - 8) / 2;
    place(IDOK, rowX, rowY, bw, bh);
    place(IDCANCEL, rowX + bw + 4, rowY, bw, bh);
    place(IDHELP, rowX + 2 * (bw + 4), rowY, bw, bh);
    place(IDC_CONSENT_TENANT_LABEL, 4, 4, width, bh);
    place(IDC_CONSENT_TENANT, 4, 4 + bh, width, bh);
    const int openWidth = 3 * bw / 2, urlRow = 4 + 2 * bh + 6;
    place(IDC_CONSENT_OPEN_URL, 4 + width - openWidth, urlRow, openWidth, bh);
    place(IDC_CONSENT_URL_LABEL, 4, urlRow, width - openWidth - 6, 2 * bh);
    place(IDC_CONSENT_URL, 4, urlRow + 2 * bh + 4, width, rowY - 6 - (urlRow + 2 * bh + 4));
}
