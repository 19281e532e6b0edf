// The phone page against an avahi-daemon of the test's own: announced
// servers are listed and resolved, nothing connects before Go, a
// remembered phone stays chosen, and without the library or the daemon
// only the manual setting is left, with the reason told.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrowseTestPump.h"
#include "browseui/WebDavPages.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "support/AvahiServer.h"
#include "14-browseui.h"

namespace {

// A port that counts the connections made to it.
struct CountingListener {
    int fd = -1;
    unsigned port = 0;
    int accepted = 0;
    CountingListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd, 8) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~CountingListener() { ::close(fd); }
    int Count()
    {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) break;
            ::close(c);
            ++accepted;
        }
        return accepted;
    }
};

std::vector<std::string>& PvAsked()
{
    static std::vector<std::string> a;
    return a;
}

int PvYes(const WCHAR* text, const WCHAR*, UINT)
{
    PvAsked().push_back(Utf8FromWide(text ? text : u""));
    return IDYES;
}

struct PhonePage {
    CFrameWnd* frame = new CFrameWnd;
    std::unique_ptr<CDlgBrowse_PV_WebDAV> page = std::make_unique<CDlgBrowse_PV_WebDAV>(nullptr);
    PhonePage()
    {
        EXPECT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    ~PhonePage()
    {
        if (page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
    }
    void Open(const CVykPropertyBag& bag = CVykPropertyBag())
    {
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 640, 520, TRUE);
        page->LoadSettings(u"/", bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    bool SearchEnded()
    {
        return PumpUntil([&] { return !page->Searching(); }, 60000);
    }
    std::vector<std::u16string> Entries()
    {
        std::vector<std::u16string> names;
        const int n = int(SendDlgItemMessageW(page->m_hWnd, IDC_PV_FOUND, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            WCHAR t[256] = {};
            SendDlgItemMessageW(page->m_hWnd, IDC_PV_FOUND, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(t));
            names.push_back(t);
        }
        return names;
    }
    std::u16string Lines()
    {
        std::u16string all;
        for (int i = 0; i < page->MessageList().GetCount(); ++i)
            all += std::u16string(page->MessageList().GetMessageText(i)) + u"\n";
        return all;
    }
    int Selected() { return int(SendDlgItemMessageW(page->m_hWnd, IDC_PV_FOUND, CB_GETCURSEL, 0, 0)); }
    std::u16string SelectedText() { return Selected() >= 0 ? Entries()[size_t(Selected())] : u""; }
    void Choose(const std::u16string& name)
    {
        const std::vector<std::u16string> e = Entries();
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i] == name) SendDlgItemMessageW(page->m_hWnd, IDC_PV_FOUND, CB_SETCURSEL, i, 0);
        SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PV_FOUND, CBN_SELCHANGE), 0);
    }
    std::u16string Text(UINT id)
    {
        WCHAR t[512] = {};
        ::GetDlgItemTextW(page->m_hWnd, id, t, 512);
        return t;
    }
    bool Checked(UINT id) { return ::IsDlgButtonChecked(page->m_hWnd, id) == BST_CHECKED; }
    CVykPropertyBag Saved()
    {
        CVykPropertyBag bag;
        std::u16string root;
        page->SaveSettings(root, bag, 1);
        return bag;
    }
};

std::u16string PvValue(const CVykPropertyBag& bag, const char* name)
{
    const WCHAR* v = bag.GetString(name);
    return v ? v : u"";
}

struct PhonePageTest : testing::Test {
    void SetUp() override
    {
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        SetDnsModulePath(TVX_DNS_LIBRARY);
        PvAsked().clear();
        SetMessageBoxHook(PvYes);
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        SetDnsModulePath("");
    }
};

}   // namespace

TEST_F(PhonePageTest, AnnouncedServersAreListedAndResolvedAndNothingConnectsBeforeGo)
{
    AvahiServer avahi;
    ASSERT_EQ("", avahi.Error()) << avahi.Log();
    CountingListener plain, secure;
    ASSERT_NE(0u, plain.port);
    ASSERT_GE(avahi.Publish({"-s", "Phone of Jo \u00e9", "_webdav._tcp", std::to_string(plain.port)}), 0) << avahi.Error();
    ASSERT_GE(avahi.Publish({"-s", "Tablet", "_webdavs._tcp", std::to_string(secure.port)}), 0) << avahi.Error();
    // One instance that offers both: only its TLS service is listed.
    ASSERT_GE(avahi.Publish({"-s", "Both", "_webdav._tcp", std::to_string(plain.port)}), 0) << avahi.Error();
    ASSERT_GE(avahi.Publish({"-s", "Both", "_webdavs._tcp", std::to_string(secure.port)}), 0) << avahi.Error();
    // Host names of the daemon resolve in its runtime folder (nss-mdns).
    AvahiServer::Mounts mounts(avahi);
    ASSERT_TRUE(mounts.Entered());

    PhonePage p;
    p.Open();
    ASSERT_TRUE(p.SearchEnded());
    std::vector<std::u16string> entries = p.Entries();
    ASSERT_EQ(4u, entries.size()) << Utf8FromWide(entries.empty() ? u"" : entries.back());
    EXPECT_EQ(u"Manual Setting", entries[0]);
    EXPECT_EQ(1, std::count(entries.begin(), entries.end(), u"Both"));
    EXPECT_FALSE(p.page->DnsMissing());
    // The first found is chosen and resolved; the app's account is filled in.
    EXPECT_EQ(1, p.Selected());
    EXPECT_EQ(u"127.0.0.1", p.Text(IDC_DAV_SERVER));
    EXPECT_EQ(u"merovan", p.Text(IDC_DAV_USER));
    p.Choose(u"Tablet");
    EXPECT_EQ(WideFromUtf8(std::to_string(secure.port)), p.Text(IDC_DAV_PORT));
    EXPECT_TRUE(p.Checked(IDC_DAV_HTTPS));
    p.Choose(u"Phone of Jo \u00e9");
    EXPECT_EQ(WideFromUtf8(std::to_string(plain.port)), p.Text(IDC_DAV_PORT));
    EXPECT_FALSE(p.Checked(IDC_DAV_HTTPS));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0, plain.Count() + secure.Count()) << "nothing connects before Go";

    // OK stores the instance, so that runs find the phone by name.
    CVykPropertyBag saved = p.Saved();
    EXPECT_EQ(u"Phone of Jo \u00e9", PvValue(saved, "DnsName"));
    EXPECT_EQ(u"_webdav._tcp.", PvValue(saved, "DnsType"));
    EXPECT_EQ(u"local.", PvValue(saved, "DnsDomain"));

    // Go: the password over plain HTTP is asked for, then the phone is reached.
    ::SendMessageW(p.page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BROWSE_GO, BN_CLICKED), 0);
    ASSERT_TRUE(PumpUntil([&] { return plain.Count() > 0; })) << PvAsked().size() << Utf8FromWide(p.Lines());
    ASSERT_GE(PvAsked().size(), 1u);
    EXPECT_NE(std::string::npos, PvAsked()[0].find("plain HTTP")) << PvAsked()[0];

    // A pasted URL is a manual setting.
    ::SetDlgItemTextW(p.page->m_hWnd, IDC_DAV_SERVER, u"http://192.0.2.7:8080/dav/x");
    EXPECT_EQ(0, p.Selected());
    EXPECT_EQ(u"192.0.2.7", p.Text(IDC_DAV_SERVER));
    EXPECT_EQ(u"/dav", p.Text(IDC_BROWSE_PATH));
    EXPECT_EQ(u"", PvValue(p.Saved(), "DnsType"));

    // A remembered phone that is not announced now stays chosen.
    PhonePage again;
    CVykPropertyBag remembered;
    remembered.SetString("szServer", u"192.0.2.8");
    remembered.SetString("DnsName", u"Gone Phone");
    remembered.SetString("DnsType", u"_webdav._tcp.");
    remembered.SetString("DnsDomain", u"local.");
    again.Open(remembered);
    ASSERT_TRUE(again.SearchEnded());
    EXPECT_EQ(u"Gone Phone", again.SelectedText());
    EXPECT_EQ(5u, again.Entries().size());
    EXPECT_EQ(u"Gone Phone", PvValue(again.Saved(), "DnsName"));
}

TEST_F(PhonePageTest, WithoutTheLibraryOrTheDaemonOnlyTheManualSettingIsLeft)
{
    {
        SetDnsModulePath("/nonexistent/libTarvenixDNS.so");
        PhonePage p;
        p.Open();
        EXPECT_FALSE(p.page->Searching()) << "no search without the library";
        EXPECT_TRUE(p.page->DnsMissing());
        EXPECT_EQ(std::vector<std::u16string>{u"Manual Setting"}, p.Entries());
        EXPECT_EQ(0, p.Selected());
        // The server is entered by hand: choosing the manual setting shows
        // its rows, "Detail" hides them again.
        // (The picker's frame stays hidden: the rows' own style tells.)
        const auto shown = [&](UINT id) {
            return (::GetWindowLongPtrW(::GetDlgItem(p.page->m_hWnd, id), GWL_STYLE) & WS_VISIBLE) != 0;
        };
        EXPECT_FALSE(shown(IDC_DAV_SERVER));
        p.Choose(u"Manual Setting");
        EXPECT_TRUE(shown(IDC_DAV_SERVER));
        EXPECT_TRUE(shown(IDC_DAV_PORT));
        ::SendMessageW(p.page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PV_DETAIL, BN_CLICKED), 0);
        EXPECT_FALSE(shown(IDC_DAV_SERVER));
    }
    SetDnsModulePath(TVX_DNS_LIBRARY);
    AvahiServer avahi;
    ASSERT_EQ("", avahi.Error()) << avahi.Log();
    avahi.StopDaemon();
    PhonePage p;
    p.Open();
    ASSERT_TRUE(p.SearchEnded());
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(p.page->DnsMissing());
    EXPECT_EQ(std::vector<std::u16string>{u"Manual Setting"}, p.Entries());
}
