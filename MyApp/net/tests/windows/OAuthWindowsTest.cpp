// The sign-in dialogs as real windows under the test's own X server, run
// modally through OAuthAuthorize: the templates and layout, the paste and
// typing rules of the manual dialog, the listener's code closing it, and
// the whole loopback flow with curl as the browser against a provider on
// 127.0.0.1, down to the token exchange with the PKCE verifier.
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "UiTestSupport.h"
#include "net/OAuth.h"
#include "06-net.h"
#include "net/OAuthWindows.h"
#include "net/RedirectListener.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/uiapp.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using uitest::WidgetOf;

namespace {

std::string U(const std::u16string& s) { return Utf8FromWide(s); }

// Steps run one at a time from inside whatever modal loop is running (the
// dialog's, or a message box's over it), each after everything queued
// before it; a step returning false ends the script.
constexpr UINT WM_TEST_STEP = WM_APP + 300;
struct CModalSteps {
    explicit CModalSteps(std::vector<std::function<bool()>> s) : steps(std::move(s))
    {
        current = this;
        UiSetModalFilter(&Filter);
        PostThreadMessageW(GetCurrentThreadId(), WM_TEST_STEP, 0, 0);
    }
    ~CModalSteps()
    {
        UiSetModalFilter(nullptr);
        current = nullptr;
    }
    static BOOL Filter(MSG* msg)
    {
        if (msg->message != WM_TEST_STEP || !current) return FALSE;
        CModalSteps& s = *current;
        if (s.next < s.steps.size() && s.steps[s.next++]()) PostThreadMessageW(GetCurrentThreadId(), WM_TEST_STEP, 0, 0);
        return TRUE;
    }
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    static inline CModalSteps* current = nullptr;
};

// The top window that has the focus: the dialog, or a box over it.
HWND Top()
{
    const HWND focus = GetFocus();
    return focus ? GetAncestor(focus, GA_ROOT) : GetActiveWindow();
}

std::u16string TextOf(HWND hwnd)
{
    WCHAR buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

std::u16string ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

RECT ChildRect(HWND dialog, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(dialog, &tl);
    ScreenToClient(dialog, &br);
    return {tl.x, tl.y, br.x, br.y};
}

void Click(HWND dialog, int id) { QTest::mouseClick(WidgetOf(GetDlgItem(dialog, id)), Qt::LeftButton); }

void PressOk(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

void Type(QWidget* w, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::KeyAction::Click, w, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

void SetClipboardText(const std::u16string& text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
}

size_t LinesIn(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Polls until the file has n lines; false after a minute.
bool WaitForLines(const std::string& path, size_t n)
{
    for (int i = 0; i < 600 && LinesIn(path) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return LinesIn(path) >= n;
}

// The provider: /auth answers 302 to redirect_uri with its code and the
// state it was given (/auth-wrong: another state) and remembers the
// challenge and the redirect; /token gives tokens only for that code,
// that redirect and a verifier whose S256 is the challenge.
const char* kProvider = R"PY(
import base64, hashlib, http.server, json, urllib.parse
seen = {}
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, status, body=b'', location=None):
        self.send_response(status)
        if location: self.send_header('Location', location)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        seen['challenge'] = q['code_challenge'][0]
        seen['redirect'] = q['redirect_uri'][0]
        state = q['state'][0] if u.path == '/auth' else 'forged'
        self.answer(302, location=seen['redirect'] + '/?code=4%2FAbc-123&state=' + urllib.parse.quote(state))
    def do_POST(self):
        form = urllib.parse.parse_qs(self.rfile.read(int(self.headers['Content-Length'])).decode())
        verifier = form.get('code_verifier', [''])[0].encode()
        s256 = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b'=').decode()
        if form.get('code') == ['4/Abc-123'] and s256 == seen.get('challenge') and form.get('redirect_uri') == [seen.get('redirect')]:
            self.answer(200, json.dumps({'access_token': 'at-1', 'refresh_token': 'rt-1', 'expires_in': 3599}).encode())
        else:
            self.answer(400, b'{"error":"invalid_grant"}')
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class OAuthWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        provider = new ChildProcess({"/usr/bin/python3", "-c", kProvider});
        std::string line;
        port = provider->ReadLine(line, 10000) ? unsigned(std::stoul(line)) : 0;
    }
    static void TearDownTestSuite()
    {
        delete provider;
        provider = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(port, 0u);
        // Each run of the browser is one line in the marker file once
        // curl is done with the provider and the listener.
        marker = dir.Path() + "/browser-runs";
        SetOAuthBrowserCommand({u"/bin/sh", u"-c", u"curl -sL -o /dev/null --max-time 3 \"$2\"; echo run >> \"$1\"",
                                u"sh", WideFromUtf8(marker)});
    }
    void TearDown() override { SetOAuthBrowserCommand({}); }
    static std::u16string Endpoint(const char* path)
    {
        return WideFromUtf8("http://127.0.0.1:" + std::to_string(port) + path);
    }

    static ChildProcess* provider;
    static unsigned port;
    TempDir dir;
    std::string marker;
};
ChildProcess* OAuthWindows::provider;
unsigned OAuthWindows::port;

}  // namespace

TEST_F(OAuthWindows, ManualDialogTemplateLayoutPasteAndTyping)
{
    // The URL is shown and never opened here: the redirect is a web page.
    QPlainTextEdit* box = nullptr;
    std::u16string url;
    CModalSteps steps({
        [&] { return true; },   // the dialog's own start-up, queued behind the first step
        [&] {
            const HWND d = Top();
            EXPECT_EQ(TextOf(d), u"OAuth2 Login (Manually)");
            EXPECT_EQ(ItemText(d, IDC_OAUTH_URL_LABEL), u"1. Open the following URL in a browser.");
            EXPECT_EQ(ItemText(d, IDC_OAUTH_CODE_LABEL),
                      u"2. After authentication, and getting the token in the browser, paste the token code into "
                      u"the following editbox.");
            EXPECT_EQ(ItemText(d, IDC_OAUTH_OPEN_URL), u"Open URL");
            EXPECT_EQ(ItemText(d, IDC_OAUTH_PASTE), u"Paste Token");
            EXPECT_EQ(ItemText(d, IDOK), u"OK");
            EXPECT_EQ(ItemText(d, IDCANCEL), u"Cancel");
            EXPECT_EQ(ItemText(d, IDHELP), u"Help");
            url = ItemText(d, IDC_OAUTH_URL);
            const LONG_PTR urlStyle = GetWindowLongPtrW(GetDlgItem(d, IDC_OAUTH_URL), GWL_STYLE);
            EXPECT_EQ(urlStyle & (ES_MULTILINE | ES_READONLY), LONG_PTR(ES_MULTILINE | ES_READONLY));
            EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(d, IDC_OAUTH_CODE), GWL_STYLE) & ES_MULTILINE);
            EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_OAUTH_CODE));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            // The label keeps its template place; the rest follows the
            // client size: a row of three centred 4 above the bottom,
            // "Open URL" 4 from the right edge, boxes of equal height.
            RECT label{5, 9, 5 + 309, 9 + 8};
            MapDialogRect(d, &label);
            EXPECT_EQ(ChildRect(d, IDC_OAUTH_URL_LABEL).left, label.left);
            EXPECT_EQ(ChildRect(d, IDC_OAUTH_URL_LABEL).top, label.top);
            RECT client{};
            GetClientRect(d, &client);
            for (int width : {int(client.right), 900}) {
                SCOPED_TRACE(width);
                MoveWindow(d, 20, 20, width, 420, TRUE);
                GetClientRect(d, &client);
                const RECT ok = ChildRect(d, IDOK), cancel = ChildRect(d, IDCANCEL), help = ChildRect(d, IDHELP);
                const int w = ok.right - ok.left, h = ok.bottom - ok.top;
                EXPECT_EQ(ok.left, (client.right - 3 * w) / 2);
                EXPECT_EQ(ok.bottom, client.bottom - 4);
                EXPECT_EQ(cancel.left, ok.right + 4);
                EXPECT_EQ(help.left, cancel.right + 4);
                const RECT open = ChildRect(d, IDC_OAUTH_OPEN_URL), l1 = ChildRect(d, IDC_OAUTH_URL_LABEL);
                const int bh = open.bottom - open.top;
                EXPECT_EQ(open.right, client.right - 4);
                EXPECT_EQ(l1.right, open.left - 4);
                EXPECT_EQ(l1.bottom - l1.top, bh);
                const RECT urlBox = ChildRect(d, IDC_OAUTH_URL), code = ChildRect(d, IDC_OAUTH_CODE);
                const int e = (ok.top - bh - l1.bottom - 21) / 2;
                EXPECT_EQ(urlBox.left, l1.left + 4);
                EXPECT_EQ(urlBox.top, l1.bottom + 4);
                EXPECT_EQ(urlBox.right, client.right - 4);
                EXPECT_EQ(urlBox.bottom - urlBox.top, e);
                EXPECT_EQ(ChildRect(d, IDC_OAUTH_PASTE).top, urlBox.bottom + 4);
                EXPECT_EQ(ChildRect(d, IDC_OAUTH_CODE_LABEL).top, urlBox.bottom + 4);
                EXPECT_EQ(code.top, urlBox.bottom + bh + 13);
                EXPECT_EQ(code.bottom - code.top, e);
                EXPECT_GT(h, 0);
            }
            // Lower than six buttons: laid out as 6 h + 24 high.
            MoveWindow(d, 20, 20, 700, 60, TRUE);
            const RECT ok = ChildRect(d, IDOK);
            EXPECT_EQ(ok.bottom, 6 * (ok.bottom - ok.top) + 20);

            SetClipboardText(u"Code=abcdefghijkl\n");
            Click(d, IDC_OAUTH_PASTE);
            return true;
        },
        [&] {
            const HWND d = Top();
            EXPECT_EQ(ItemText(d, IDC_OAUTH_CODE), u"abcdefghijkl");
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            SetClipboardText(u"abc");   // too short: nothing changes
            Click(d, IDC_OAUTH_PASTE);
            return true;
        },
        [&] {
            const HWND d = Top();
            EXPECT_EQ(ItemText(d, IDC_OAUTH_CODE), u"abcdefghijkl");
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            // Two lines arriving in the box at once: the last one stays.
            box = qobject_cast<QPlainTextEdit*>(WidgetOf(GetDlgItem(d, IDC_OAUTH_CODE)));
            EXPECT_NE(box, nullptr);
            if (!box) return false;
            box->selectAll();
            box->insertPlainText(QStringLiteral("first line\nsecond-line-code"));
            return true;
        },
        [&] {
            const HWND d = Top();
            EXPECT_EQ(ItemText(d, IDC_OAUTH_CODE), u"second-line-code");
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            box->clear();
            Type(box, QStringLiteral("abcdefghij"));   // ten letters: not yet
            return true;
        },
        [&] {
            const HWND d = Top();
            EXPECT_EQ(ItemText(d, IDC_OAUTH_CODE), u"abcdefghij");
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            Type(box, QStringLiteral("k"));
            return true;
        },
        [&] {
            const HWND d = Top();
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            Click(d, IDOK);
            return true;
        },
    });
    std::u16string code = u"stale";
    const int r = OAuthAuthorize(nullptr, u"client", u"https://login.test/auth", u"files", nullptr,
                                 u"https://www.example.test/code", u"code", nullptr, code, nullptr, 1, 131604);
    EXPECT_EQ(steps.next, steps.steps.size());
    EXPECT_EQ(r, 1);
    EXPECT_EQ(code, u"abcdefghijk");
    EXPECT_EQ(U(url).rfind("https://login.test/auth?client_id=client&scope=files&state=", 0), 0u) << U(url);
    EXPECT_EQ(LinesIn(marker), 0u);   // nothing opened without the button
}

TEST_F(OAuthWindows, ManualDialogCancelGivesNoCode)
{
    CModalSteps steps({[&] {
        SetDlgItemTextW(Top(), IDC_OAUTH_CODE, u"abcdefghijklmnop");
        PostMessageW(Top(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return true;
    }});
    std::u16string code;
    EXPECT_EQ(OAuthAuthorize(nullptr, u"client", u"https://login.test/auth", nullptr, nullptr,
                             u"https://www.example.test/code", u"code", nullptr, code, nullptr, 1, 0),
              0);
    EXPECT_EQ(code, u"");
}

TEST_F(OAuthWindows, ManualDialogTakesTheListenersCodeAndClosesItself)
{
    CModalSteps steps({[&] {
        EXPECT_TRUE(IsRedirectListenerRunning());
        Click(Top(), IDC_OAUTH_OPEN_URL);
        return true;
    }});
    std::u16string code, verifier;
    const std::u16string endpoint = Endpoint("/auth");
    const int r = OAuthAuthorize(nullptr, u"client", endpoint.c_str(), u"files", nullptr, u"http://localhost", u"code",
                                 u"offline", code, nullptr, 1, 131603, &verifier);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(code, u"4%2FAbc-123");   // taken from the box the listener filled
    EXPECT_FALSE(IsRedirectListenerRunning());
    EXPECT_TRUE(WaitForLines(marker, 1));
}

TEST_F(OAuthWindows, LoginDialogLoopbackFlowEndsInTokens)
{
    HWND seen = nullptr;
    CModalSteps steps({[&] {
        // A 1024 x 768 monitor: 640 x 728, the Close button centred 3
        // pixels above the bottom.
        seen = Top();
        EXPECT_EQ(TextOf(seen), u"OAuth2 Login");
        RECT window{}, client{};
        GetWindowRect(seen, &window);
        EXPECT_EQ(window.right - window.left, 640);
        EXPECT_EQ(window.bottom - window.top, 728);
        GetClientRect(seen, &client);
        const RECT close = ChildRect(seen, IDOK);
        EXPECT_EQ(ItemText(seen, IDOK), u"Close");
        EXPECT_EQ(close.left, (client.right - (close.right - close.left)) / 2);
        EXPECT_EQ(close.bottom, client.bottom - 3);
        const RECT page = ChildRect(seen, IDC_OAUTH_PLACEHOLDER);
        EXPECT_EQ(page.left, 3);
        EXPECT_EQ(page.top, 5);
        EXPECT_EQ(page.right, client.right - 6);
        EXPECT_EQ(page.bottom, client.bottom - (close.bottom - close.top) - 10);
        return true;   // then the listener's code closes the dialog
    }});
    std::u16string code, verifier;
    const std::u16string endpoint = Endpoint("/auth");
    const int r = OAuthAuthorize(nullptr, u"client", endpoint.c_str(), u"files", nullptr, u"http://localhost", u"code",
                                 u"offline", code, nullptr, 0, 0, &verifier);
    EXPECT_NE(seen, nullptr);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(code, u"4%2FAbc-123");
    EXPECT_FALSE(IsRedirectListenerRunning());

    // The exchange with the verifier and the listener's own redirect.
    const std::u16string token = Endpoint("/token");
    std::u16string refresh, type, access;
    DWORD expires = 0;
    EXPECT_EQ(OAuthExchangeCode(token.c_str(), LocalRedirectUri().c_str(), u"client", u"secret", nullptr, nullptr,
                                nullptr, nullptr, nullptr, code.c_str(), refresh, type, expires, access, nullptr,
                                verifier.c_str()),
              0u);
    EXPECT_EQ(access, u"at-1");
    EXPECT_EQ(refresh, u"rt-1");
    EXPECT_EQ(expires, 3599u);
    EXPECT_TRUE(WaitForLines(marker, 1));
    // Another verifier is refused.
    refresh.clear();
    EXPECT_NE(OAuthExchangeCode(token.c_str(), LocalRedirectUri().c_str(), u"client", u"secret", nullptr, nullptr,
                                nullptr, nullptr, nullptr, code.c_str(), refresh, type, expires, access, nullptr,
                                u"another-verifier-of-the-right-length-0123456789-abcdefghijklmnop"),
              0u);
    EXPECT_EQ(refresh, u"");
}

TEST_F(OAuthWindows, LoginDialogWrongStateRetriesOnceThenAsks)
{
    HWND login = nullptr;
    CModalSteps steps({
        [&] { return true; },   // the dialog's start, queued behind the first step
        [&] {
            login = Top();
            EXPECT_TRUE(WaitForLines(marker, 1)) << "the browser did not run";
            EXPECT_TRUE(IsWindow(login));   // no code: still open
            PressOk(login);                 // the first close starts over
            return true;
        },
        [&] { return true; },   // the new start, queued by that close
        [&] {
            EXPECT_TRUE(WaitForLines(marker, 2)) << "the browser did not run again";
            EXPECT_EQ(Top(), login);
            PressOk(login);   // now the question
            return true;
        },
        [&] {
            const HWND box = Top();
            EXPECT_NE(box, login);
            EXPECT_EQ(TextOf(box), u"Tarvenix 2026");
            EXPECT_EQ(ItemText(box, 0xFFFF),
                      u"Have not logged in the server by OAuth successfully, do you want to close the dialogbox?");
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);   // stay
            return true;
        },
        [&] {
            EXPECT_EQ(Top(), login);
            EXPECT_TRUE(IsWindow(login));
            PressOk(login);
            return true;
        },
        [&] {
            const HWND box = Top();
            EXPECT_NE(box, login);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);   // close without a code
            return true;
        },
    });
    std::u16string code = u"stale";
    const std::u16string endpoint = Endpoint("/auth-wrong");
    const int r = OAuthAuthorize(nullptr, u"client", endpoint.c_str(), u"files", nullptr, u"http://localhost", u"code",
                                 u"offline", code, nullptr, 0, 0);
    EXPECT_EQ(steps.next, steps.steps.size());
    EXPECT_EQ(r, 0);
    EXPECT_EQ(code, u"");
    EXPECT_EQ(LinesIn(marker), 2u);   // opened once more, not a third time
    EXPECT_FALSE(IsRedirectListenerRunning());
}
