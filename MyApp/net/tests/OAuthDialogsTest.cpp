// The sign-in dialogs' rules headless: code extraction, the page rules,
// the manual dialog's paste and typing rules and layout, and the whole
// loopback flow with curl as the browser against a provider page on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/OAuth.h"
#include "net/OAuthDialogs.h"
#include "net/RedirectListener.h"
#include "platform/codepage.h"
#include "support/ChildProcess.h"

namespace {

std::string U(const std::u16string& s) { return Utf8FromWide(s); }

// A window that remembers what it was told.
struct View : IOAuthDialogView {
    void SetUrlText(const std::u16string& t) override { url = t; }
    void SetCodeText(const std::u16string& t) override
    {
        std::lock_guard lock(m);
        codeBox = t;
        ++codeSets;
    }
    std::u16string GetCodeText() override
    {
        std::lock_guard lock(m);
        return codeBox;
    }
    void EnableOk(bool e) override
    {
        std::lock_guard lock(m);
        okEnabled = e;
    }
    void PostOk() override
    {
        std::lock_guard lock(m);
        okPosted = true;
        cv.notify_all();
    }
    void PostStartLogin() override { ++startPosts; }
    void ShowError(const std::u16string& t) override { errors.push_back(U(t)); }
    bool AskOkCancel(const std::u16string&) override
    {
        ++asked;
        return answer;
    }
    void EndDialog(int r) override { result = r; }
    std::u16string ClipboardText() override { return clipboard; }
    bool WaitOk(int ms)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return okPosted; });
    }

    std::mutex m;
    std::condition_variable cv;
    std::u16string url, codeBox, clipboard;
    int codeSets = 0, startPosts = 0, asked = 0, result = 0;
    bool okEnabled = true, okPosted = false, answer = false;
    std::vector<std::string> errors;
};

}  // namespace

TEST(OAuthDialogs, CodeFromPastedTextAndFromPages)
{
    struct Case {
        const char16_t* text;
        const char16_t* code;
    };
    const Case cases[] = {
        {u"Code=abcdefghijkl\n", u"abcdefghijkl"},
        {u"abc", u"abc"},
        {u"first line\r\nsecond-line-code\r\n", u"second-line-code"},
        {u"Success Code=xx code=4/0Ab_c  ", u"4/0Ab_c"},
        {u"  \r\n ", u""},
        {u"CODE=upper", u"CODE=upper"},
    };
    for (const Case& k : cases) EXPECT_EQ(ExtractOAuthCode(k.text), k.code) << U(k.text);

    const std::string result = "<html><body><div><p id=result>from-page</p></div></body></html>";
    EXPECT_EQ(OAuthCodeFromPage(u"Tarvenix_Code=t1", ""), u"t1");
    EXPECT_EQ(OAuthCodeFromPage(u"Success code=s1", ""), u"s1");
    EXPECT_EQ(OAuthCodeFromPage(u"Done ?code=q1&state=x", ""), u"q1&state=x");
    EXPECT_EQ(OAuthCodeFromPage(u"Tarvenix_Code=t1", result), u"from-page");
    EXPECT_EQ(OAuthCodeFromPage(u"Some page", result), u"");   // no title code: the page is not looked at
    EXPECT_EQ(OAuthCodeFromPage(u"x Tarvenix_Code=t1", ""), u"");
    EXPECT_EQ(OAuthUrlWithLocalRedirect(u"https://a/x?c=1", u"http://localhost:8071"),
              u"https://a/x?c=1&redirect_uri=http%3A%2F%2Flocalhost%3A8071");
}

TEST(OAuthDialogs, ManualDialogPasteAndTyping)
{
    View view;
    CDlgOAuth2Manualy dlg(view);
    dlg.url = u"https://login.test/auth?client_id=c";
    dlg.redirectUri = u"https://www.example.test/code";
    dlg.OnInitDialog();
    EXPECT_EQ(view.url, dlg.url);
    EXPECT_FALSE(view.okEnabled);
    EXPECT_FALSE(IsRedirectListenerRunning());   // no listener for a web page redirect

    view.clipboard = u"Code=abcdefghijkl\n";
    dlg.OnPasteToken();
    EXPECT_EQ(view.codeBox, u"abcdefghijkl");
    EXPECT_TRUE(view.okEnabled);
    view.okEnabled = false;
    view.clipboard = u"abc";
    dlg.OnPasteToken();   // too short: nothing changes
    EXPECT_EQ(view.codeBox, u"abcdefghijkl");
    EXPECT_FALSE(view.okEnabled);

    view.codeBox = u"typed first\r\ntyped-second-line";
    dlg.OnCodeChange();
    EXPECT_EQ(view.codeBox, u"typed-second-line");
    EXPECT_TRUE(view.okEnabled);
    view.codeBox = u"short";
    dlg.OnCodeChange();
    EXPECT_FALSE(view.okEnabled);
    view.codeBox = u"Code= final-code-0123 ";
    dlg.OnOK();
    EXPECT_EQ(dlg.code, u"final-code-0123");
    EXPECT_EQ(view.result, 1);
}

TEST(OAuthDialogs, ManualDialogLayout)
{
    tagOAUTH_MANUAL_LAYOUT c{};
    c.ok = {0, 0, 81, 26};
    c.cancel = {0, 0, 81, 26};
    c.help = {0, 0, 81, 26};
    c.openUrl = {470, 10, 557, 33};
    c.label1 = {8, 15, 400, 28};
    tagOAUTH_MANUAL_LAYOUT l = LayoutOAuthManualControls(600, 300, c);
    EXPECT_EQ(l.ok.left, (600 - 3 * 81) / 2);
    EXPECT_EQ(l.ok.bottom, 296);
    EXPECT_EQ(l.cancel.left, l.ok.right + 4);
    EXPECT_EQ(l.help.left, l.cancel.right + 4);
    EXPECT_EQ(l.openUrl.right, 596);
    EXPECT_EQ(l.openUrl.top, 10);
    EXPECT_EQ(l.label1.right, l.openUrl.left - 4);
    EXPECT_EQ(l.label1.Height(), 23);
    const int e = (l.ok.top - 23 - l.label1.bottom - 21) / 2;
    EXPECT_EQ(l.urlBox.left, 12);
    EXPECT_EQ(l.urlBox.top, l.label1.bottom + 4);
    EXPECT_EQ(l.urlBox.right, 596);
    EXPECT_EQ(l.urlBox.Height(), e);
    EXPECT_EQ(l.pasteToken.left, l.openUrl.left);
    EXPECT_EQ(l.pasteToken.top, l.urlBox.bottom + 4);
    EXPECT_EQ(l.label2.top, l.urlBox.bottom + 4);
    EXPECT_EQ(l.label2.Width(), l.label1.Width());
    EXPECT_EQ(l.codeBox.top, l.urlBox.bottom + 23 + 13);
    EXPECT_EQ(l.codeBox.Height(), e);
    // A client lower than six buttons is laid out as 6 h + 24.
    EXPECT_EQ(LayoutOAuthManualControls(600, 100, c).ok.bottom, 6 * 26 + 24 - 4);
}

namespace {

// The provider's authorisation page: 302 to redirect_uri with a code and
// the state it was given (/auth) or another one (/auth-wrong).
const char* kProvider = R"PY(
import http.server, urllib.parse
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        state = q['state'][0] if u.path == '/auth' else 'forged'
        to = q['redirect_uri'][0] + '/?code=4%2FAbc-123&state=' + urllib.parse.quote(state)
        self.send_response(302)
        self.send_header('Location', to)
        self.send_header('Content-Length', '0')
        self.end_headers()
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class LoopbackFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        provider = new ChildProcess({"/usr/bin/python3", "-c", kProvider});
        std::string line;
        port = provider->ReadLine(line, 10000) ? unsigned(std::stoul(line)) : 0;
        SetOAuthBrowserCommand({u"curl", u"-sL", u"-o", u"/dev/null", u"--max-time", u"10"});
    }
    static void TearDownTestSuite()
    {
        SetOAuthBrowserCommand({});
        delete provider;
    }
    void SetUp() override { ASSERT_NE(port, 0u); }
    static tagOAUTH_AUTHORIZE_REQUEST Request(const char* path)
    {
        const std::u16string endpoint = WideFromUtf8("http://127.0.0.1:" + std::to_string(port) + path);
        return BuildOAuthAuthorizeRequest(u"client", endpoint.c_str(), u"files", nullptr, u"http://localhost",
                                          u"code", u"offline", nullptr);
    }
    static ChildProcess* provider;
    static unsigned port;
};
ChildProcess* LoopbackFlow::provider;
unsigned LoopbackFlow::port;

}  // namespace

TEST_F(LoopbackFlow, TheRightStateYieldsTheCode)
{
    View view;
    {
        CDlgOAuth2Login dlg(view);
        tagOAUTH_AUTHORIZE_REQUEST r = Request("/auth");
        dlg.url = r.url;
        dlg.redirectUri = u"http://localhost";
        dlg.state = r.state;
        dlg.OnInitDialog();
        EXPECT_EQ(view.startPosts, 1);
        dlg.OnStartLogin();
        EXPECT_EQ(U(dlg.LocalRedirect()).rfind("http://localhost:", 0), 0u);
        ASSERT_TRUE(view.WaitOk(15000)) << "no code from the listener";
        EXPECT_EQ(dlg.Code(), u"4%2FAbc-123");   // as it stood in the redirect
        EXPECT_EQ(dlg.redirectReached, 1);
        dlg.OnOK();
        EXPECT_EQ(view.result, 1);
        dlg.OnDestroy();
    }
    EXPECT_FALSE(IsRedirectListenerRunning());
}

TEST_F(LoopbackFlow, AWrongStateYieldsNothingAndClosingRetriesOnceThenAsks)
{
    View view;
    CDlgOAuth2Login dlg(view);
    tagOAUTH_AUTHORIZE_REQUEST r = Request("/auth-wrong");
    dlg.url = r.url;
    dlg.redirectUri = u"http://localhost";
    dlg.state = r.state;
    dlg.OnInitDialog();
    dlg.OnStartLogin();
    EXPECT_FALSE(view.WaitOk(2000));
    EXPECT_EQ(dlg.Code(), u"");
    dlg.OnOK();   // first close without a code: the login starts over
    EXPECT_EQ(view.startPosts, 2);
    EXPECT_EQ(view.result, 0);
    dlg.OnOK();   // then the user is asked; Cancel keeps the dialog
    EXPECT_EQ(view.asked, 1);
    EXPECT_EQ(view.result, 0);
    view.answer = true;
    dlg.OnOK();
    EXPECT_EQ(view.asked, 2);
    EXPECT_EQ(view.result, 1);
    dlg.OnDestroy();
}

TEST_F(LoopbackFlow, ManualDialogTakesTheListenersCode)
{
    View view;
    CDlgOAuth2Manualy dlg(view);
    tagOAUTH_AUTHORIZE_REQUEST r = Request("/auth");
    dlg.url = r.url;
    dlg.redirectUri = u"http://localhost";
    dlg.state = r.state;
    dlg.OnInitDialog();
    EXPECT_TRUE(IsRedirectListenerRunning());
    dlg.OnOpenUrl();
    ASSERT_TRUE(view.WaitOk(15000)) << "no code from the listener";
    EXPECT_EQ(dlg.ListenerCode(), u"4%2FAbc-123");
    EXPECT_EQ(view.GetCodeText(), u"4%2FAbc-123");
    EXPECT_TRUE(view.okEnabled);
    EXPECT_EQ(view.url, r.url);   // the box shows the URL without the listener's redirect
    dlg.OnOK();
    EXPECT_EQ(dlg.code, u"4%2FAbc-123");
    dlg.OnDestroy();
    EXPECT_FALSE(IsRedirectListenerRunning());
}
