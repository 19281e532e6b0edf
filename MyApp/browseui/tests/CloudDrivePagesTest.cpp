// The cloud-drive pages signing in against the Dropbox stand-in on
// 127.0.0.1 with curl as the browser: the stand-in sees a fresh state and
// a verifier matching the challenge, the tokens are stored protected and
// the spent code not at all, a team account stays one, the tree lists the
// drive; the run queue's sign-in of a personal side. And the consent URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "BrowseTestPump.h"
#include "browseui/AdminConsent.h"
#include "browseui/CloudDrivePages.h"
#include "foundation/XmlOut.h"
#include "net/OAuthDialogs.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/uiapp.h"
#include "platform/winhttp.h"
#include "support/DropboxStandIn.h"
#include "support/GoogleDriveStandIn.h"
#include "support/GraphStandIn.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ProductKeys.h"
#include "14-browseui.h"

namespace {

void SetSignIn(const char16_t* provider, const std::vector<std::pair<const char16_t*, std::string>>& values)
{
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kProductKey) + u"\\CloudSignIn\\" + provider;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    for (const auto& [name, value] : values) {
        const std::u16string v = WideFromUtf8(value);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(key);
}

std::string BagXml(const CVykPropertyBag& bag)
{
    CXmlOut out;
    bag.WriteXml(&out, 0);
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

std::u16string BagSecret(const CVykPropertyBag& bag, const char* name)
{
    std::u16string text(512, u'\0');
    uint32_t size = 1024;
    if (!bag.GetProtectedData(name, text.data(), &size)) return u"(not protected)";
    text.resize(size / 2);
    return text.c_str();
}

// The stand-in's log lines of a path.
std::vector<std::string> StandInLines(const DropboxStandIn& s, const std::string& path)
{
    std::vector<std::string> found;
    for (const std::string& line : s.LogLines())
        if (line.find("\"path\": \"" + path + "\"") != std::string::npos) found.push_back(line);
    return found;
}

std::string LogField(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    size_t at = line.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
    return line.substr(at + 1, line.find('"', at + 1) - at - 1);
}

// The machine settings folder, the stand-in's CA and curl as the browser
// for sign-ins, and a picker frame; all undone at the end.
struct CSignInRig {
    TempDir config;
    CFrameWnd* frame = new CFrameWnd;
    explicit CSignInRig(const std::string& caFile)
    {
        setenv("TARVENIX_MACHINE_CONFIG_DIR", config.Path().c_str(), 1);
        WinHttpSetTrustedCaFile(caFile);
        // The URL is one argument of the command.
        SetOAuthBrowserCommand({u"/bin/sh", u"-c", u"curl -sL --cacert \"$1\" -o /dev/null --max-time 10 \"$2\"",
                                u"sh", WideFromUtf8(caFile)});
        frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 800, 700}, nullptr, 0);
    }
    ~CSignInRig()
    {
        frame->DestroyWindow();
        SetOAuthBrowserCommand({});
        WinHttpSetTrustedCaFile("");
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    }
    std::unique_ptr<CDlgBrowse_CloudDrive> Open(CloudDriveKind kind, const CVykPropertyBag& bag = CVykPropertyBag())
    {
        auto page = std::make_unique<CDlgBrowse_CloudDrive>(kind, nullptr);
        if (!page->CreatePage(frame->m_hWnd)) return nullptr;
        ::MoveWindow(page->m_hWnd, 0, 0, 700, 600, TRUE);
        page->LoadSettings(u"/", bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
        return page;
    }
};

// The names under the tree's root, "|"-ended.
std::string RootNames(CDlgBrowse_CloudDrive& page)
{
    CFileTree_FileSys& tree = page.Tree();
    CFileTree_Item* r = tree.GetItemRecord(tree.RootItem());
    std::string all;
    if (r && r->child)
        for (int i = 0; i < r->child->Count(); ++i) all += Utf8FromWide(r->child->At(i)->name) + "|";
    return all;
}

struct DriveFixture : testing::Test {
    DropboxStandIn dropbox;
    std::unique_ptr<CSignInRig> rig;
    std::unique_ptr<CDlgBrowse_CloudDrive> page;

    void SetUp() override
    {
        ASSERT_EQ("", dropbox.Error());
        rig = std::make_unique<CSignInRig>(dropbox.CaFile());
        const std::string base = "https://" + dropbox.Host();
        for (const char16_t* provider : {u"Dropbox", u"DropboxTeam"}) {
            const bool team = std::u16string(provider) == u"DropboxTeam";
            SetSignIn(provider, {{u"AuthUrl", base + "/oauth2/authorize"},
                                 {u"TokenUrl", dropbox.TokenUrl()},
                                 {u"ClientId", team ? "standinteamkey1" : "standinappkey01"},
                                 {u"ClientPassword", "standinsecret01"},
                                 {u"RedirectUri", "http://localhost"},
                                 {u"ApiHost", dropbox.Host()},
                                 {u"ContentHost", dropbox.Host()},
                                 {u"CaFile", dropbox.CaFile()}});
        }
    }
    void TearDown() override
    {
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        rig.reset();
    }
};

}   // namespace

TEST_F(DriveFixture, DropboxTeamSignsInWithStateAndVerifierAndTheTreeListsTheDrive)
{
    ASSERT_EQ(0, RunTool("mkdir -p '" + dropbox.Root() + "/Photos #1' '" + dropbox.Root() + "/caf\xc3\xa9'"));
    CVykPropertyBag stored;
    stored.SetInt("iRole", 2);
    page = rig->Open(kDriveDropbox, stored);
    ASSERT_TRUE(page);
    const LRESULT at = ::SendDlgItemMessageW(page->m_hWnd, IDC_DRIVE_ROLE, CB_GETCURSEL, 0, 0);
    WCHAR role[64] = {};
    ::SendDlgItemMessageW(page->m_hWnd, IDC_DRIVE_ROLE, CB_GETLBTEXT, at, reinterpret_cast<LPARAM>(role));
    EXPECT_EQ(u"Team", std::u16string(role));

    ASSERT_EQ(1, page->SignIn(0));
    const std::vector<std::string> asked = StandInLines(dropbox, "/oauth2/authorize");
    ASSERT_EQ(1u, asked.size());
    EXPECT_GE(LogField(asked[0], "state").size(), 16u) << asked[0];
    EXPECT_EQ("S256", LogField(asked[0], "method_asked"));
    EXPECT_EQ("standinteamkey1", LogField(asked[0], "client_id"));
    EXPECT_EQ("work", LogField(asked[0], "require_role"));
    EXPECT_NE(std::string::npos, LogField(asked[0], "scope").find("team_data.member"));
    const std::vector<std::string> exchanged = StandInLines(dropbox, "/oauth2/token");
    ASSERT_FALSE(exchanged.empty());
    EXPECT_EQ("true", LogField(exchanged[0], "verifier_matches")) << exchanged[0];
    EXPECT_EQ("true", LogField(exchanged[0], "redirect_matches")) << exchanged[0];

    // Stored protected; the spent code not kept; the role still team.
    CVykPropertyBag bag = page->SettingsCopy();
    const std::string xml = BagXml(bag);
    EXPECT_EQ(std::string::npos, xml.find(DropboxStandIn::kRefresh)) << xml;
    EXPECT_EQ(std::string::npos, xml.find(DropboxStandIn::kToken)) << xml;
    EXPECT_EQ(WideFromUtf8(DropboxStandIn::kRefresh), BagSecret(bag, "OAuth2_RefreshToken"));
    EXPECT_EQ(WideFromUtf8(DropboxStandIn::kToken), BagSecret(bag, "OAuth2_AccessToken"));
    EXPECT_EQ(u"Bearer", BagSecret(bag, "OAuth2_TokenType"));
    EXPECT_EQ(14400, bag.GetInt("OAuth2_uExpiresIn"));
    EXPECT_EQ(nullptr, bag.Find("OAuth2_AuthCode"));
    EXPECT_EQ(2, bag.GetInt("iRole"));
    // The sign-in's account change was taken by the page's own apply.
    EXPECT_EQ(1, page->ReadPageSettings());

    ASSERT_TRUE(PumpUntil([&] { return RootNames(*page).find("Photos #1") != std::string::npos; }))
        << RootNames(*page);
    EXPECT_EQ("caf\xc3\xa9|Photos #1|", RootNames(*page));
}

TEST_F(DriveFixture, TheRunQueueSignsAPersonalSideInAndAFailedExchangeStoresNothing)
{
    CVykPropertyBag side;
    side.SetString("strRootDir", u"/tree/");
    ASSERT_EQ(1, DropBoxOAuth2Login(nullptr, side, nullptr, nullptr, 0));
    const std::vector<std::string> asked = StandInLines(dropbox, "/oauth2/authorize");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("standinappkey01", LogField(asked[0], "client_id"));
    EXPECT_EQ("personal", LogField(asked[0], "require_role"));
    EXPECT_EQ(WideFromUtf8(DropboxStandIn::kRefresh), BagSecret(side, "OAuth2_RefreshToken"));
    EXPECT_EQ(u"standinappkey01", std::u16string(side.GetString("strOAuthClientId")));

    // A token endpoint that refuses: nothing of a sign-in is stored.
    SetSignIn(u"Dropbox", {{u"TokenUrl", "https://" + dropbox.Host() + "/oauth2/refused"}});
    CVykPropertyBag other;
    EXPECT_EQ(0, DropBoxOAuth2Login(nullptr, other, nullptr, nullptr, 0));
    EXPECT_EQ(0, other.GetCount()) << BagXml(other);
}

namespace {

// The sign-in dialog left by the user once the browser is done: Cancel.
constexpr UINT kCancelSignIn = WM_APP + 301;
BOOL CancelSignInFilter(MSG* msg)
{
    if (msg->message != kCancelSignIn) return FALSE;
    if (HWND top = ::GetActiveWindow())
        ::PostMessageW(top, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

}   // namespace

TEST_F(DriveFixture, ARedirectWithAnotherStateStoresNothing)
{
    ASSERT_TRUE(dropbox.Control(R"({"forge_state": true})"));
    const std::string marker = rig->config.Join("browser-done");
    SetOAuthBrowserCommand({u"/bin/sh", u"-c",
                            u"curl -sL --cacert \"$1\" -o /dev/null --max-time 5 \"$3\"; echo done > \"$2\"", u"sh",
                            WideFromUtf8(dropbox.CaFile()), WideFromUtf8(marker)});
    page = rig->Open(kDriveDropbox);
    ASSERT_TRUE(page);
    const CVykPropertyBag before = page->SettingsCopy();
    UiSetModalFilter(&CancelSignInFilter);
    const DWORD ui = GetCurrentThreadId();
    std::thread watcher([&] {
        for (int i = 0; i < 400 && RunTool("test -e '" + marker + "'") != 0; ++i) RunTool("sleep 0.05");
        PostThreadMessageW(ui, kCancelSignIn, 0, 0);
    });
    EXPECT_EQ(0, page->SignIn(0));
    watcher.join();
    UiSetModalFilter(nullptr);
    ASSERT_EQ(1u, StandInLines(dropbox, "/oauth2/authorize").size()) << "the browser never asked";
    EXPECT_TRUE(StandInLines(dropbox, "/oauth2/token").empty()) << "a code with another state was taken";
    // Only the role chosen for the sign-in is kept.
    CVykPropertyBag after = page->SettingsCopy();
    EXPECT_EQ(nullptr, after.Find("OAuth2_RefreshToken"));
    EXPECT_EQ(nullptr, after.Find("OAuth2_AuthCode"));
    after.Remove("iRole");
    EXPECT_EQ(BagXml(before), BagXml(after));
}

TEST(AdminConsent, TheTenantStandsInTheUrlOnlyWhenItIsOne)
{
    const std::u16string guid = u"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    struct Case {
        std::u16string tenant;
        bool usable;
    } cases[] = {{u"", false},          {u"abcdefgh", false},   {u"????????-????-4abc-9def-??????????12", false},
                 {u"a&b=c", false},     {u"a&b=cdefgh", false}, {u"contoso.onmicrosoft.com", true},
                 {guid, true}};
    for (const Case& c : cases) {
        bool usable = !c.usable;
        const std::u16string url = AdminConsentUrl(u"https://login.example", c.tenant, u"client-1",
                                                   u"https://site.example/oauth2backnc.html", u"s1", &usable);
        EXPECT_EQ(c.usable, usable) << Utf8FromWide(c.tenant);
        const std::u16string shown = c.usable ? c.tenant : u"{YourTenantID}";
        EXPECT_EQ(0u, url.find(u"https://login.example/" + shown + u"/v2.0/adminconsent?client_id=client-1&state=s1"
                               u"&redirect_uri=https%3A%2F%2Fsite.example%2Foauth2backnc.html&scope="))
            << Utf8FromWide(url);
    }
}

TEST(AdminConsent, OpenUrlHandsTheUrlToTheBrowserAsOneArgument)
{
    TempDir dir;
    const std::string record = dir.Join("argv");
    SetOAuthBrowserCommand({u"/bin/sh", u"-c", u"printf '%s\\n' \"$#\" \"$1\" > \"$0\"", WideFromUtf8(record)});
    CFrameWnd* frame = new CFrameWnd;
    ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Page", WS_OVERLAPPEDWINDOW, RECT{0, 0, 600, 400}, nullptr, 0));
    CDlgOnedriveBZ_Consent dlg(frame);
    ASSERT_TRUE(dlg.Create(IDD_ONEDRIVE_CONSENT, frame->m_hWnd));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dlg.m_hWnd, IDC_CONSENT_OPEN_URL)));
    WCHAR url[2048] = {};
    GetDlgItemTextW(dlg.m_hWnd, IDC_CONSENT_URL, url, 2048);
    EXPECT_NE(std::u16string::npos, std::u16string(url).find(u"/{YourTenantID}/v2.0/adminconsent"));
    const std::u16string guid = u"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    SetDlgItemTextW(dlg.m_hWnd, IDC_CONSENT_TENANT, guid.c_str());
    dlg.OnTenantIdChange();
    ASSERT_TRUE(::IsWindowEnabled(::GetDlgItem(dlg.m_hWnd, IDC_CONSENT_OPEN_URL)));
    GetDlgItemTextW(dlg.m_hWnd, IDC_CONSENT_URL, url, 2048);
    dlg.OnOpenUrl();
    std::string lines;
    ASSERT_TRUE(PumpUntil([&] {
        RunTool("cat '" + record + "' 2>/dev/null", &lines);
        return lines.size() > 2;
    }));
    EXPECT_EQ("1\n" + Utf8FromWide(url) + "\n", lines);
    dlg.DestroyWindow();
    frame->DestroyWindow();
    SetOAuthBrowserCommand({});
}

namespace {

struct DrivePageFixture : testing::Test {
    CFrameWnd* frame = new CFrameWnd;
    std::unique_ptr<CDlgBrowse_CloudDrive> page;
    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 800, 700}, nullptr, 0));
    }
    void TearDown() override
    {
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
    }
    void Open(CloudDriveKind kind, const CVykPropertyBag& bag)
    {
        page = std::make_unique<CDlgBrowse_CloudDrive>(kind, nullptr);
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 700, 600, TRUE);
        page->LoadSettings(u"/", bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
};

}   // namespace

TEST_F(DrivePageFixture, DuplicateRemovalIsAVisibleBoxAndTheAccountRowsFollowTheKind)
{
    Open(kDriveGoogle, CVykPropertyBag());
    HWND box = ::GetDlgItem(page->m_hWnd, IDC_GDRIVE_REMOVE_DUPLICATES);
    ASSERT_TRUE(box && (::GetWindowLongPtrW(box, GWL_STYLE) & WS_VISIBLE));
    EXPECT_EQ(2, page->ReadPageSettings()) << "the proxy setting is new";
    EXPECT_EQ(0, page->SettingsCopy().GetInt("RemoveDuplicatedFiles"));
    ::SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(1, page->ReadPageSettings()) << "the option alone asks no new connection";
    EXPECT_EQ(1, page->SettingsCopy().GetInt("RemoveDuplicatedFiles"));
    SetDlgItemTextW(page->m_hWnd, IDC_BROWSE_PATH, u"\\My Photos//2024");
    page->ReadPageSettings();
    EXPECT_EQ(u"/My Photos/2024/", std::u16string(page->SettingsCopy().GetString("strRootDir")));
    page->DestroyWindow();

    // OneDrive carries the stored hidden rows; for Business they are empty.
    CVykPropertyBag stored;
    stored.SetString("strAccessKeyID", u"me@example.test");
    stored.SetProtectedString("strScretAccessKeyID", u"kept-secret");
    stored.SetInt("bUseHttpProxy", 0);
    Open(kDriveOneDrive, stored);
    EXPECT_EQ(1, page->ReadPageSettings());
    EXPECT_EQ(u"me@example.test", std::u16string(page->SettingsCopy().GetString("strAccessKeyID")));
    EXPECT_EQ(u"kept-secret", BagSecret(page->SettingsCopy(), "strScretAccessKeyID"));
    page->DestroyWindow();
    Open(kDriveOneDriveBusiness, stored);
    EXPECT_EQ(3, page->ReadPageSettings());
    EXPECT_EQ(u"", std::u16string(page->SettingsCopy().GetString("strAccessKeyID")));
    EXPECT_EQ(u"", BagSecret(page->SettingsCopy(), "strScretAccessKeyID"));
    // Signed out: no connection is tried, the tree stays empty.
    EXPECT_EQ(nullptr, page->Connect());
}

TEST(GoogleDriveSignIn, TheLoopbackSignInStoresTheTokensProtectedAndTheTreeListsTheDrive)
{
    GoogleDriveStandIn drive;
    ASSERT_EQ("", drive.Error());
    ASSERT_EQ(0, RunTool("mkdir -p '" + drive.Root() + "/Albums 100%' '" + drive.Root() + "/Work #2'"));
    CSignInRig rig(drive.CaFile());
    SetSignIn(u"GoogleDrive", {{u"AuthUrl", "https://" + drive.Host() + "/o/oauth2/auth"},
                               {u"TokenUrl", drive.TokenUrl()},
                               {u"ClientId", GoogleDriveStandIn::kClientId},
                               {u"ClientPassword", GoogleDriveStandIn::kClientSecret},
                               {u"ApiHost", drive.Host()},
                               {u"CaFile", drive.CaFile()}});
    auto page = rig.Open(kDriveGoogle);
    ASSERT_TRUE(page);
    EXPECT_EQ(1, page->SignIn(0));
    std::string asked, exchanged;
    for (const std::string& line : drive.LogLines()) {
        if (line.find("\"/o/oauth2/auth\"") != std::string::npos) asked = line;
        if (line.find("\"authorization_code\"") != std::string::npos) exchanged = line;
    }
    EXPECT_GE(LogField(asked, "state").size(), 16u) << asked;
    EXPECT_EQ("S256", LogField(asked, "method_asked")) << asked;
    EXPECT_EQ("offline", LogField(asked, "access_type")) << asked;
    EXPECT_EQ("true", LogField(exchanged, "verifier_matches")) << exchanged;
    EXPECT_EQ("true", LogField(exchanged, "redirect_matches")) << exchanged;
    const CVykPropertyBag bag = page->SettingsCopy();
    EXPECT_EQ(WideFromUtf8(GoogleDriveStandIn::kRefresh), BagSecret(bag, "OAuth2_RefreshToken"));
    EXPECT_EQ(std::string::npos, BagXml(bag).find(GoogleDriveStandIn::kRefresh));
    EXPECT_EQ(std::string::npos, BagXml(bag).find(GoogleDriveStandIn::kClientSecret));
    EXPECT_EQ(nullptr, bag.Find("OAuth2_AccessToken"));
    EXPECT_EQ(nullptr, bag.Find("OAuth2_AuthCode"));
    EXPECT_TRUE(PumpUntil([&] { return RootNames(*page).find("Work #2") != std::string::npos; })) << RootNames(*page);
    EXPECT_EQ("Albums 100%|Work #2|", RootNames(*page));
    page->DestroyWindow();
}

TEST(OneDriveSignIn, BothOneDrivePagesSignInThroughTheLoopbackAndListTheDrive)
{
    GraphStandIn graph;
    ASSERT_EQ("", graph.Error());
    ASSERT_EQ(0, RunTool("mkdir -p '" + graph.Root() + "/Shared #3' '" + graph.Root() + "/x%y'"));
    CSignInRig rig(graph.CaFile());
    for (const char16_t* provider : {u"OneDrive", u"OneDriveBusiness"})
        SetSignIn(provider, {{u"AuthUrl", "https://" + graph.Host() + "/common/oauth2/v2.0/authorize"},
                             {u"TokenUrl", graph.TokenUrl()},
                             {u"ClientId", "00000000-1111-2222-3333-444444444444"},
                             {u"ClientPassword", "StandInGraphSecret"},
                             {u"RedirectUri", "http://localhost"},
                             {u"ApiHost", graph.Host()},
                             {u"CaFile", graph.CaFile()}});
    for (CloudDriveKind kind : {kDriveOneDrive, kDriveOneDriveBusiness}) {
        SCOPED_TRACE(kind == kDriveOneDrive ? "OneDrive" : "OneDrive for Business");
        graph.ClearLog();
        auto page = rig.Open(kind);
        ASSERT_TRUE(page);
        EXPECT_EQ(1, page->SignIn(0));
        std::string asked, exchanged;
        for (const std::string& line : graph.LogLines()) {
            if (line.find("/authorize") != std::string::npos) asked = line;
            if (line.find("\"authorization_code\"") != std::string::npos) exchanged = line;
        }
        EXPECT_GE(LogField(asked, "state").size(), 16u) << asked;
        EXPECT_EQ("query", LogField(asked, "response_mode")) << asked;
        EXPECT_EQ("true", LogField(exchanged, "verifier_matches")) << exchanged;
        EXPECT_EQ("true", LogField(exchanged, "redirect_matches")) << exchanged;
        // The business registration has no secret.
        EXPECT_EQ(kind == kDriveOneDrive ? "true" : "false", LogField(exchanged, "client_secret")) << exchanged;
        const CVykPropertyBag bag = page->SettingsCopy();
        EXPECT_EQ(WideFromUtf8(GraphStandIn::kRefresh), BagSecret(bag, "OAuth2_RefreshToken"));
        EXPECT_EQ(std::string::npos, BagXml(bag).find(GraphStandIn::kRefresh));
        EXPECT_EQ(nullptr, bag.Find("OAuth2_AuthCode"));
        EXPECT_TRUE(PumpUntil([&] { return RootNames(*page).find("x%y") != std::string::npos; })) << RootNames(*page);
        EXPECT_EQ("Shared #3|x%y|", RootNames(*page));
        page->DestroyWindow();
    }
}
