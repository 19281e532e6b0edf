// The WebDAV and web-download pages: what a pasted URL and typed values
// become in the side's settings, and browsing a real Apache (TLS from the
// test CA with Digest, plain HTTP, a certificate nobody trusts, a small
// site), with the questions a user answers on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BrowseTestPump.h"
#include "browseui/WebDavPages.h"
#include "desktop/UiServices.h"
#include "tasks/HttpProxyInfo.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/ToolRun.h"
#include "14-browseui.h"

namespace {

// The questions asked, with the answer each gets.
struct DavAsked {
    std::vector<std::string> texts;
    int answer = IDNO;
    // Called while the question shows: the requests the server saw so far.
    std::function<void()> during;
};

DavAsked& Asked()
{
    static DavAsked a;
    return a;
}

int DavAskHook(const WCHAR* text, const WCHAR*, UINT)
{
    Asked().texts.push_back(Utf8FromWide(text ? text : u""));
    if (Asked().during) Asked().during();
    return Asked().answer;
}

struct DavServer {
    ApacheServer apache;
    unsigned tls = 0, plain = 0, untrusted = 0, site = 0;
    bool ok = false;
    DavServer()
    {
        tls = apache.AddPort();
        plain = apache.AddPort();
        untrusted = apache.AddPort();
        site = apache.AddPort();
        if (!apache.MakeCertificates()) return;
        const std::string d = apache.Dir();
        const std::string digest = "  <Location />\n    AuthType Digest\n    AuthName \"digest realm\"\n"
                                   "    AuthDigestProvider file\n    AuthUserFile " + d +
                                   "/htdigest\n    Require valid-user\n  </Location>\n";
        auto tlsWith = [&](const std::string& cert) {
            return "  SSLEngine on\n  SSLCertificateFile " + apache.CertFile(cert) + "\n  SSLCertificateKeyFile " + d +
                   "/" + cert + ".key\n";
        };
        auto vhost = [](unsigned port, const std::string& body) {
            return "<VirtualHost 127.0.0.1:" + std::to_string(port) + ">\n" + body + "</VirtualHost>\n";
        };
        std::string config = "TypesConfig /etc/mime.types\n" + apache.DavLockConfig() + "<Directory " + apache.Www() +
                             ">\n  DAV On\n  Options Indexes\n  AllowOverride None\n  Require all granted\n</Directory>\n";
        config += vhost(tls, tlsWith("valid") + digest);
        config += vhost(plain, digest);
        config += vhost(untrusted, tlsWith("unknownca") + digest);
        // The site's front page (no mod_dir here).
        config += vhost(site, "  RewriteEngine On\n  RewriteRule ^/$ /index.html [L]\n");
        for (const char* f : {"docs", "docs/deep", "photos", "public", "site", "site/a", "site/b"})
            apache.MakeFolder(f);
        apache.WriteFile("index.html", "<html><body><a href=\"site/a/one.html\">one</a> "
                                       "<a href=\"site/b/two.txt\">two</a></body></html>");
        apache.WriteFile("site/a/one.html", "<html><body>one</body></html>");
        apache.WriteFile("site/b/two.txt", "two");
        ::setenv("TARVENIX_USER_DATA_DIR", (d + "/userdata").c_str(), 1);
        ok = apache.Start({"dav", "dav_fs", "ssl", "rewrite", "mime"}, config);
    }
};

// One server for the suite, stopped after its last test.
DavServer*& ServerSlot()
{
    static DavServer* s = nullptr;
    return s;
}

DavServer& Server()
{
    if (!ServerSlot()) ServerSlot() = new DavServer();
    return *ServerSlot();
}

// Lines of both logs that came in on a port.
size_t RequestsOn(unsigned port)
{
    size_t n = 0;
    for (const std::string& l : Server().apache.LogLines({}, true))
        n += l.size() > std::to_string(port).size() && l.rfind(" " + std::to_string(port)) == l.size() - std::to_string(port).size() - 1;
    return n;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Page>
struct PageHost {
    CFrameWnd* frame = new CFrameWnd;
    std::unique_ptr<Page> page = std::make_unique<Page>(nullptr);
    PageHost()
    {
        EXPECT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    ~PageHost()
    {
        if (page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
    }
    void Open(const std::u16string& root, const CVykPropertyBag& bag)
    {
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 640, 520, TRUE);
        page->LoadSettings(root, bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    std::u16string Text(UINT id)
    {
        WCHAR t[512] = {};
        ::GetDlgItemTextW(page->m_hWnd, id, t, 512);
        return t;
    }
    void Type(UINT id, const std::u16string& text) { ::SetDlgItemTextW(page->m_hWnd, id, text.c_str()); }
    bool Checked(UINT id) { return ::IsDlgButtonChecked(page->m_hWnd, id) == BST_CHECKED; }
    void Go() { ::SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BROWSE_GO, BN_CLICKED), 0); }
    CVykPropertyBag Saved(std::u16string* root = nullptr)
    {
        CVykPropertyBag bag;
        std::u16string r;
        page->SaveSettings(r, bag, 1);
        if (root) *root = r;
        return bag;
    }
    std::vector<std::u16string> Children(HTREEITEM parent)
    {
        std::vector<std::u16string> names;
        CFileTree_FileSys& tree = page->Tree();
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            if (CFileTree_Item* r = tree.GetItemRecord(c)) names.push_back(r->name);
        return names;
    }
    std::u16string Lines()
    {
        std::u16string all;
        for (int i = 0; i < page->MessageList().GetCount(); ++i)
            all += std::u16string(page->MessageList().GetMessageText(i)) + u"\n";
        return all;
    }
};

CVykPropertyBag DavBag(unsigned port, bool https, const char16_t* password = u"secret")
{
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", int(port));
    bag.SetInt("bUseHttps", https ? 1 : 0);
    bag.SetString("szUser", u"alice");
    bag.SetProtectedString("szPassword", password);
    bag.SetInt("iTimeOut", 30);
    bag.SetString("strCaFile", WideFromUtf8(Server().apache.CaFile()).c_str());
    return bag;
}

std::u16string Secret(const CVykPropertyBag& bag)
{
    WCHAR b[70] = {};
    uint32_t size = sizeof(b) - 2;
    bag.GetProtectedData("szPassword", b, &size);
    return b;
}

struct DavPages : testing::Test {
    static void TearDownTestSuite()
    {
        delete ServerSlot();
        ServerSlot() = nullptr;
    }
    void SetUp() override
    {
        Asked() = DavAsked{};
        SetMessageBoxHook(DavAskHook);
    }
    void TearDown() override { SetMessageBoxHook(nullptr); }
};

}   // namespace

TEST_F(DavPages, PastedUrlsAndTypedValuesBecomeTheSidesSettings)
{
    PageHost<CDlgBrowse_WebDAV> h;
    h.Open(u"/", CVykPropertyBag());
    EXPECT_FALSE(h.Checked(IDC_DAV_HTTPS)) << "a WebDAV side is plain HTTP unless it says otherwise";
    h.Type(IDC_DAV_SERVER, u"https://host.example:8443/dav/docs/");
    EXPECT_EQ(u"host.example", h.Text(IDC_DAV_SERVER));
    EXPECT_EQ(u"8443", h.Text(IDC_DAV_PORT));
    EXPECT_TRUE(h.Checked(IDC_DAV_HTTPS));
    EXPECT_EQ(u"/dav/docs", h.Text(IDC_BROWSE_PATH));
    std::u16string root;
    CVykPropertyBag saved = h.Saved(&root);
    EXPECT_EQ(u"/dav/docs/", root);
    EXPECT_EQ(std::u16string(u"/dav/docs/"), saved.GetString("strRootDir"));
    EXPECT_EQ(8443, saved.GetInt("iPort"));
    EXPECT_EQ(1, saved.GetInt("bUseHttps"));

    h.Type(IDC_DAV_SERVER, u"https://u:p%40ss@other.example/");
    EXPECT_EQ(u"other.example", h.Text(IDC_DAV_SERVER)) << "no account left in the server box";
    EXPECT_EQ(u"u", h.Text(IDC_DAV_USER));
    EXPECT_EQ(u"p@ss", h.Text(IDC_DAV_PASSWORD));

    ::SetDlgItemTextW(h.page->m_hWnd, IDC_BROWSE_PATH, u"\\dav\\\\docs");
    EXPECT_EQ(3, h.page->ReadSettings()) << "another server";
    EXPECT_EQ(u"/dav/docs/", h.page->RootPath());
    EXPECT_EQ(1, h.page->ReadSettings()) << "nothing changed";
    h.Type(IDC_DAV_PORT, u"444");
    EXPECT_EQ(2, h.page->ReadSettings()) << "a new port";
    EXPECT_EQ(u"p@ss", Secret(h.Saved()));

    // A web site is fetched over HTTPS unless its side says otherwise.
    PageHost<CDlgBrowse_WebDownload> w;
    w.Open(u"/", CVykPropertyBag());
    EXPECT_TRUE(w.Checked(IDC_DAV_HTTPS));
    w.Type(IDC_DAV_SERVER, u"http://www.example.org/search?q=x");
    EXPECT_EQ(u"www.example.org", w.Text(IDC_DAV_SERVER));
    EXPECT_FALSE(w.Checked(IDC_DAV_HTTPS));
    EXPECT_EQ(u"/search?q=x", w.Text(IDC_WEBDL_PARAMS));
    EXPECT_EQ(u"/", w.Text(IDC_BROWSE_PATH));
    EXPECT_TRUE(Asked().texts.empty()) << Asked().texts[0];
}

TEST_F(DavPages, OverTlsWithDigestTheTreeListsWhatTheServerHoldsAndMakesFolders)
{
    ASSERT_TRUE(Server().ok) << Server().apache.Error();
    PageHost<CDlgBrowse_WebDAV> h;
    h.Open(u"/", DavBag(Server().tls, true));
    CFileTree_FileSys& tree = h.page->Tree();
    ASSERT_TRUE(PumpUntil([&] { return tree.RootItem() && tree.FindChildItem(tree.RootItem(), u"site"); }))
        << Utf8FromWide(h.Lines()) << FileText(Server().apache.Dir() + "/error.log");
    // The collections curl's PROPFIND lists.
    std::string out;
    ASSERT_EQ(0, RunTool("curl -s --digest -u alice:secret --cacert " + Server().apache.CaFile() +
                             " -X PROPFIND -H 'Depth: 1' https://127.0.0.1:" + std::to_string(Server().tls) +
                             "/ | xmllint --xpath \"//*[local-name()='collection']/ancestor::*[local-name()='response']/*[local-name()='href']/text()\" -",
                         &out));
    std::vector<std::u16string> expected;
    std::istringstream hrefs(out);
    for (std::string href; hrefs >> href;) {
        if (href == "/") continue;
        href = href.substr(1, href.size() - 2);
        if (href.find('/') == std::string::npos) expected.push_back(WideFromUtf8(href));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::u16string> listed = h.Children(tree.RootItem());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed) << out;
    EXPECT_TRUE(Asked().texts.empty()) << "TLS: nothing asked";

    HTREEITEM docs = tree.FindChildItem(tree.RootItem(), u"docs");
    tree.SelectItem(docs);
    tree.Expand(docs, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] { return tree.FindChildItem(docs, u"deep") != nullptr; }));
    ASSERT_EQ(1, h.page->NewFolder());
    HTREEITEM made = tree.FindChildItem(docs, u"newfolder");
    ASSERT_NE(nullptr, made);
    NMTVDISPINFOW end{};
    end.hdr.hwndFrom = tree.m_hWnd;
    end.hdr.idFrom = IDC_BROWSE_TREE;
    end.hdr.code = TVN_ENDLABELEDITW;
    end.item.hItem = made;
    WCHAR name[] = u"newfolder";
    end.item.pszText = name;
    LRESULT result = 0;
    h.page->OnNotify(IDC_BROWSE_TREE, reinterpret_cast<LPARAM>(&end), &result);
    ASSERT_TRUE(PumpUntil([&] { return Server().apache.CountLogLines("MKCOL /docs/newfolder") > 0; }))
        << FileText(Server().apache.AccessLog());
    struct stat st{};
    EXPECT_EQ(0, ::stat((Server().apache.Www() + "/docs/newfolder").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DavPages, AWrongPasswordOrAnUntrustedCertificateIsToldAndYesListsWithTheError)
{
    ASSERT_TRUE(Server().ok) << Server().apache.Error();
    {
        PageHost<CDlgBrowse_WebDAV> h;
        Asked().answer = IDNO;
        h.Open(u"/", DavBag(Server().tls, true, u"wrongpass-1"));
        CFileTree_FileSys& tree = h.page->Tree();
        ASSERT_TRUE(PumpUntil([&] { return !Asked().texts.empty(); }));
        EXPECT_NE(std::string::npos, Asked().texts[0].find("Failed to connect to 127.0.0.1.")) << Asked().texts[0];
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(nullptr, tree.GetChildItem(tree.RootItem()));
        // Yes: the tree lists through the failed connection and shows why.
        Asked() = DavAsked{};
        Asked().answer = IDYES;
        h.Type(IDC_DAV_PORT, WideFromUtf8(std::to_string(Server().tls)) + u" ");
        h.Go();
        ASSERT_TRUE(PumpUntil([&] {
            CFileTree_Item* r = tree.GetItemRecord(tree.RootItem());
            return r && !r->status.empty();
        })) << Asked().texts.size();
        EXPECT_NE(std::u16string::npos, tree.GetItemRecord(tree.RootItem())->status.find(u"401"))
            << Utf8FromWide(tree.GetItemRecord(tree.RootItem())->status);
        const std::u16string lines = h.Lines();
        EXPECT_EQ(std::u16string::npos, lines.find(u"wrongpass")) << Utf8FromWide(lines);
    }
    for (const char* log : {"/access.log", "/detail.log", "/error.log"})
        EXPECT_EQ(std::string::npos, FileText(Server().apache.Dir() + log).find("wrongpass")) << log;
    // base64 of "alice:wrongpass-1": no Basic header went out.
    EXPECT_EQ(std::string::npos, FileText(Server().apache.DetailLog()).find("YWxpY2U6d3JvbmdwYXNz"));

    // A certificate nobody trusts: the connection fails and is told; No
    // lists nothing.
    Asked() = DavAsked{};
    PageHost<CDlgBrowse_WebDAV> u;
    u.Open(u"/", DavBag(Server().untrusted, true));
    ASSERT_TRUE(PumpUntil([&] { return !Asked().texts.empty(); }));
    EXPECT_NE(std::string::npos, Asked().texts[0].find("Failed to connect to 127.0.0.1.")) << Asked().texts[0];
    EXPECT_NE(std::string::npos, Asked().texts[0].find("Error:")) << Asked().texts[0];
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(nullptr, u.page->Tree().GetChildItem(u.page->Tree().RootItem()));
    EXPECT_EQ(0u, RequestsOn(Server().untrusted)) << "no request over the refused connection";
}

TEST_F(DavPages, APasswordForPlainHttpIsAskedForFirstAndNoSendsNothing)
{
    ASSERT_TRUE(Server().ok) << Server().apache.Error();
    const unsigned port = Server().plain;
    PageHost<CDlgBrowse_WebDAV> h;
    size_t seenDuring = 99;
    Asked().during = [&] { seenDuring = RequestsOn(port); };
    Asked().answer = IDNO;
    h.Open(u"/", DavBag(port, false));
    ASSERT_TRUE(PumpUntil([&] { return !Asked().texts.empty(); }));
    EXPECT_NE(std::string::npos, Asked().texts[0].find("plain HTTP")) << Asked().texts[0];
    EXPECT_EQ(0u, seenDuring);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, RequestsOn(port)) << "No sends nothing";
    EXPECT_EQ(nullptr, h.page->Tree().GetChildItem(h.page->Tree().RootItem()));

    // Yes once: the tree lists, and the next Go of this server asks no more.
    Asked() = DavAsked{};
    Asked().answer = IDYES;
    h.Type(IDC_DAV_PORT, WideFromUtf8(std::to_string(port)) + u" ");
    h.Go();
    CFileTree_FileSys& tree = h.page->Tree();
    ASSERT_TRUE(PumpUntil([&] { return tree.FindChildItem(tree.RootItem(), u"docs"); })) << Utf8FromWide(h.Lines());
    EXPECT_EQ(1u, Asked().texts.size());
    h.Type(IDC_DAV_USER, u"alice ");
    h.Type(IDC_DAV_USER, u"alice");
    h.Type(IDC_DAV_PORT, WideFromUtf8(std::to_string(port)));
    h.Go();
    ASSERT_TRUE(PumpUntil([&] { return tree.FindChildItem(tree.RootItem(), u"docs"); }));
    EXPECT_EQ(1u, Asked().texts.size()) << "asked once per server while the page shows";
}

TEST_F(DavPages, TheWebDownloadPageListsTheLinkedFoldersOfASite)
{
    ASSERT_TRUE(Server().ok) << Server().apache.Error();
    PageHost<CDlgBrowse_WebDownload> h;
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", int(Server().site));
    bag.SetInt("bUseHttps", 0);
    h.Open(u"/", bag);
    CFileTree_FileSys& tree = h.page->Tree();
    HTREEITEM host = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        HTREEITEM c = tree.RootItem() ? tree.GetChildItem(tree.RootItem()) : nullptr;
        host = c;
        return c != nullptr;
    })) << Utf8FromWide(h.Lines()) << Utf8FromWide(tree.GetItemRecord(tree.RootItem())->status);
    tree.Expand(host, TVE_EXPAND);
    HTREEITEM site = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (site = tree.FindChildItem(host, u"site")) != nullptr; }))
        << Utf8FromWide(tree.GetItemRecord(host)->name);
    tree.Expand(site, TVE_EXPAND);
    // The folder of the linked file (the linked page is read, not listed).
    ASSERT_TRUE(PumpUntil([&] { return tree.FindChildItem(site, u"b") != nullptr; }))
        << FileText(Server().apache.AccessLog());
    EXPECT_TRUE(Asked().texts.empty()) << Asked().texts[0];
}

namespace {

std::u16string& ProxySheetTitle()
{
    static std::u16string t;
    return t;
}

// While the options show modally: their caption noted, then Cancel.
void CloseProxySheet(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND sheet = GetActiveWindow();
    WCHAR title[128] = {};
    if (!sheet || !GetWindowTextW(sheet, title, 128) || std::u16string(title).find(u"Option") == std::u16string::npos)
        return;
    ProxySheetTitle() = title;
    KillTimer(nullptr, id);
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
}

}   // namespace

TEST_F(DavPages, UseHttpProxyWithNoProxySetOpensTheProxyOptionsAndStaysChecked)
{
    PageHost<CDlgBrowse_WebDAV> h;
    h.Open(u"/", CVykPropertyBag());
    CHttpProxyInfo& proxy = GetHttpProxyInfo();
    const int was = proxy.iProxyUse;
    proxy.iProxyUse = 0;
    ProxySheetTitle().clear();
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseProxySheet);
    ::CheckDlgButton(h.page->m_hWnd, IDC_DAV_PROXY, BST_CHECKED);
    ::SendMessageW(h.page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_DAV_PROXY, BN_CLICKED), 0);
    KillTimer(nullptr, timer);
    proxy.iProxyUse = was;
    EXPECT_NE(u"", ProxySheetTitle()) << "the options did not open";
    EXPECT_TRUE(h.Checked(IDC_DAV_PROXY));
    EXPECT_EQ(1, h.Saved().GetInt("bUseHttpProxy"));
}
