/*
 * Runs the two OAuth login dialogs, one that opens the browser itself and one where the user opens
 * the URL and may paste the code. When the redirect URI is a loopback one, a dialog starts the
 * process-wide redirect listener, waits for its address and adds that to the login URL. The
 * listener reports back through the static OnListenerEvent, which stores the address or code under
 * m_lock and posts OK to the view. OnDestroy must stop the listener, because it holds the dialog
 * as its callback context. Free functions launch the browser, pull codes out of text or a page,
 * and compute the manual dialog's layout.
 */
#include "net/OAuthDialogs.h"

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/Strings.h"
#include "foundation/UrlEncode.h"
#include "net/HtmlParser.h"
#include "net/OAuth.h"
#include "net/RedirectListener.h"
#include "platform/handles.h"
#include "platform/process.h"

namespace {

// Guards g_browser; it is held for the copy or the assignment, not while a process starts.
std::mutex g_browserLock;
std::vector<std::u16string> g_browser{u"xdg-open"};

constexpr int kIdOk = 1, kIdCancel = 2;

bool IEquals(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Folds ASCII letters only, so 'A' equals 'a' but accented letters must match exactly.
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

bool IsSpaceOrBreak(char16_t c) { return c == ' ' || c == '\r' || c == '\n'; }

// The result becomes the listener's TLS flag. The test is case-sensitive.
bool IsHttps(const std::u16string& uri) { return uri.rfind(u"https:", 0) == 0; }

// Waits while the listener runs and has not said where it listens.
std::u16string WaitForLocalRedirect(const std::function<std::u16string()>& local)
{
    // At most 300 sleeps of 100 ms, so the caller blocks for about 30 seconds; a listener that
    // stops running ends the wait sooner.
    for (int i = 0; i < 300 && IsRedirectListenerRunning() && local().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read again, since the address may arrive after the last check; an empty result means there
    // is none.
    return local();
}

}  // namespace

void SetOAuthBrowserCommand(const std::vector<std::u16string>& argv)
{
    std::lock_guard lock(g_browserLock);
    // An empty command restores the default, so g_browser always has a program to which the URL
    // can be appended.
    g_browser = argv.empty() ? std::vector<std::u16string>{u"xdg-open"} : argv;
}

bool OpenUrlInBrowser(const std::u16string& url)
{
    std::vector<std::u16string> args;
    {
        std::lock_guard lock(g_browserLock);
        args = g_browser;
    }
    args.push_back(url);
    std::vector<const WCHAR*> argv;
    // These pointers refer into args, so args must not change until the process has been created.
    for (const auto& a : args) argv.push_back(a.c_str());
    HANDLE process = CreateProcessFromArgv(argv.data(), int(argv.size()));
    if (!process) return false;
    // Only the handle is given up; nobody waits for the browser. True therefore means that a
    // process started, not that the page loaded.
    CloseHandle(process);
    return true;
}

std::u16string ExtractOAuthCode(const std::u16string& text)
{
    std::u16string rest = text;
    // Both spellings are tried in turn, and text with neither is kept whole as a possible bare
    // code. "Tarvenix_Code=abc" gives "abc".
    size_t at = rest.find(u"Code=");
    if (at != std::u16string::npos) rest = rest.substr(at + 5);
    at = rest.find(u"code=");
    if (at != std::u16string::npos) rest = rest.substr(at + 5);
    size_t start = 0;
    while (start < rest.size() && IsSpaceOrBreak(rest[start])) ++start;
    size_t end = rest.size();
    while (end > start && IsSpaceOrBreak(rest[end - 1])) --end;
    rest = rest.substr(start, end - start);
    // Only the last line counts. Trimming has to come first: "x\r\nabc\r\n" becomes "x\r\nabc" and
    // then "abc", while untrimmed it would end up empty.
    size_t brk = rest.find_last_of(u"\r\n");
    if (brk != std::u16string::npos) rest = rest.substr(brk + 1);
    return rest;
}

std::u16string OAuthCodeFromPage(const std::u16string& title, const std::string& htmlUtf8)
{
    std::u16string code;
    // The number cut off is the length of the matched prefix: 14 here, 13 for the next form and 6
    // for "?code=".
    if (title.rfind(u"Tarvenix_Code=", 0) == 0) {
        code = title.substr(14);
    } else if (title.rfind(u"Success code=", 0) == 0) {
        code = title.substr(13);
    } else {
        size_t at = title.find(u"?code=");
        // A title in none of the three forms means this is not a result page, and the HTML is not
        // looked at.
        if (at == std::u16string::npos) return {};
        code = title.substr(at + 6);
    }
    CHtmlParser parser;
    if (!htmlUtf8.empty() && parser.ParseData(htmlUtf8.data(), 65001, (long long)htmlUtf8.size())) {
        // BuildCodePage writes the code into this paragraph. Non-empty text there wins over the
        // title; otherwise the title's code stands.
        CHtmlTag* result = parser.root.FindPath(u"body/div/p@id=result");
        if (result && !result->text.empty()) code = result->text;
    }
    return code;
}

std::u16string OAuthUrlWithLocalRedirect(const std::u16string& url, const std::u16string& localRedirect)
{
    CWString encoded;
    UrlEncodeW(localRedirect.c_str(), encoded, 0);
    // Joined with '&', so url must already carry a query. The address is encoded because its ':'
    // and '/' are part of a parameter value.
    return url + u"&redirect_uri=" + (encoded.text ? encoded.text : u"");
}

// ---- login dialog ---------------------------------------------------

CDlgOAuth2Login::~CDlgOAuth2Login() { OnDestroy(); }

std::u16string CDlgOAuth2Login::Code()
{
    // The listener's thread writes m_code, so readers get a copy made under the lock.
    std::lock_guard lock(m_lock);
    return m_code;
}

std::u16string CDlgOAuth2Login::LocalRedirect()
{
    std::lock_guard lock(m_lock);
    return m_localRedirect;
}

void CDlgOAuth2Login::OnInitDialog()
{
    {
        std::lock_guard lock(m_lock);
        // A code left from an earlier run must not satisfy OnOK in this one.
        m_code.clear();
    }
    m_view.PostStartLogin();
}

void CDlgOAuth2Login::OnStartLogin()
{
    // On a retry the address is already known, so the running listener is kept and only the
    // browser is opened again.
    if (IsLoopbackRedirect(redirectUri.c_str()) && LocalRedirect().empty()) {
        m_listening = true;
        StartRedirectListener(OnListenerEvent, this, IsHttps(redirectUri), state.c_str());
        if (WaitForLocalRedirect([this] { return LocalRedirect(); }).empty()) {
            // The browser was not opened here, so if no earlier attempt opened it, OnOK will end
            // the dialog as cancelled.
            m_view.ShowError(kOAuthNoLocalRedirect);
            return;
        }
    }
    Navigate();
}

bool CDlgOAuth2Login::Navigate()
{
    const std::u16string target =
        IsLoopbackRedirect(redirectUri.c_str()) ? OAuthUrlWithLocalRedirect(url, LocalRedirect()) : url;
    // The call stands first so that each attempt really opens the browser; the other way round, a
    // retry would be skipped. A failed retry does not undo an earlier success.
    m_browserStarted = OpenUrlInBrowser(target) || m_browserStarted;
    return m_browserStarted;
}

// Called from the listener's threads. A failure event carries null text and is ignored here.
void CDlgOAuth2Login::OnListenerEvent(void* self, int event, const WCHAR* text)
{
    auto* d = static_cast<CDlgOAuth2Login*>(self);
    if (event == REDIRECT_EVENT_LISTENING && text) {
        std::lock_guard lock(d->m_lock);
        d->m_localRedirect = text;
    } else if (event == REDIRECT_EVENT_CODE && text) {
        // The browser reached the redirect: the listener's code is the
        // one the page would show.
        {
            std::lock_guard lock(d->m_lock);
            // Stored before PostOk, so that OnOK finds the code and does not start a retry.
            d->m_code = text;
        }
        d->redirectReached = 1;
        d->m_view.SetCodeText(text);
        d->m_view.PostOk();
    }
}

void CDlgOAuth2Login::OnOK()
{
    if (!m_browserStarted) {
        m_view.EndDialog(kIdCancel);
        return;
    }
    // The first OK without a code starts the login again, the second asks the user. Agreeing
    // closes with kIdOk and an empty Code(), so callers must expect that.
    if (expectsCode && Code().empty()) {
        if (!retried) {
            retried = 1;
            m_view.PostStartLogin();
            return;
        }
        if (!m_view.AskOkCancel(kOAuthNotLoggedIn)) return;
    }
    m_view.EndDialog(kIdOk);
}

void CDlgOAuth2Login::OnDestroy()
{
    // The destructor comes here too. The flag makes a second call do nothing, so it cannot stop a
    // listener that another dialog has started since.
    if (m_listening) StopRedirectListener();
    m_listening = false;
}

// ---- manual dialog --------------------------------------------------

CDlgOAuth2Manualy::~CDlgOAuth2Manualy() { OnDestroy(); }

std::u16string CDlgOAuth2Manualy::ListenerCode()
{
    std::lock_guard lock(m_lock);
    return m_listenerCode;
}

std::u16string CDlgOAuth2Manualy::LocalRedirect()
{
    std::lock_guard lock(m_lock);
    return m_localRedirect;
}

void CDlgOAuth2Manualy::OnInitDialog()
{
    m_view.SetUrlText(url);
    if (expectsCode) m_view.EnableOk(false);
    if (IsLoopbackRedirect(redirectUri.c_str())) {
        {
            std::lock_guard lock(m_lock);
            // Cleared before the start, since the listener's thread may fill these in at any
            // moment afterwards.
            m_localRedirect.clear();
            m_listenerCode.clear();
        }
        m_listening = true;
        StartRedirectListener(OnListenerEvent, this, IsHttps(redirectUri), state.c_str());
    }
}

void CDlgOAuth2Manualy::OnOpenUrl()
{
    if (!IsLoopbackRedirect(redirectUri.c_str())) {
        OpenUrlInBrowser(url);
        return;
    }
    const std::u16string local = WaitForLocalRedirect([this] { return LocalRedirect(); });
    if (local.empty()) {
        m_view.ShowError(kOAuthNoLocalRedirect);
        return;
    }
    OpenUrlInBrowser(OAuthUrlWithLocalRedirect(url, local));
}

void CDlgOAuth2Manualy::OnPasteToken()
{
    const std::u16string c = ExtractOAuthCode(m_view.ClipboardText());
    // Eleven characters are the least accepted; anything shorter leaves the box and the button as
    // they were.
    if (c.size() > 10) {
        m_view.SetCodeText(c);
        m_view.EnableOk(true);
    }
}

void CDlgOAuth2Manualy::OnCodeChange()
{
    const std::u16string text = m_view.GetCodeText();
    const std::u16string c = ExtractOAuthCode(text);
    // Text that is already a bare code is not written back, which would reset the box for nothing.
    if (!IEquals(c, text)) m_view.SetCodeText(c);
    m_view.EnableOk(c.size() > 10);
}

void CDlgOAuth2Manualy::OnOK()
{
    code = ExtractOAuthCode(m_view.GetCodeText());
    m_view.EndDialog(kIdOk);
}

void CDlgOAuth2Manualy::OnListenerEvent(void* self, int event, const WCHAR* text)
{
    auto* d = static_cast<CDlgOAuth2Manualy*>(self);
    if (event == REDIRECT_EVENT_LISTENING && text) {
        std::lock_guard lock(d->m_lock);
        d->m_localRedirect = text;
    } else if (event == REDIRECT_EVENT_CODE && text) {
        {
            std::lock_guard lock(d->m_lock);
            d->m_listenerCode = text;
        }
        // The box is filled before OK is posted, because OnOK takes the code from the box and not
        // from m_listenerCode.
        d->m_view.SetCodeText(text);
        d->m_view.EnableOk(true);
        d->m_view.PostOk();
    }
}

void CDlgOAuth2Manualy::OnDestroy()
{
    if (m_listening) StopRedirectListener();
    m_listening = false;
}

tagOAUTH_MANUAL_LAYOUT LayoutOAuthManualControls(int width, int height, const tagOAUTH_MANUAL_LAYOUT& c)
{
    tagOAUTH_MANUAL_LAYOUT l = c;
    const int w = c.ok.Width(), h = c.ok.Height();
    const int bw = c.openUrl.Width(), bh = c.openUrl.Height(), labelH = bh;
    // Keeps room for both boxes: with h 20, a height of 100 becomes 144, and the button row then
    // lies below the visible edge.
    if (height < 6 * h) height = 6 * h + 24;
    auto place = [](int left, int top, int w, int h) { return tagOAUTH_RECT{left, top, left + w, top + h}; };
    const int rowLeft = (width - 3 * w) / 2, rowTop = height - 4 - h;
    l.ok = place(rowLeft, rowTop, w, h);
    l.cancel = place(rowLeft + w + 4, rowTop, c.cancel.Width(), c.cancel.Height());
    l.help = place(rowLeft + 2 * (w + 4), rowTop, c.help.Width(), c.help.Height());
    l.openUrl = place(width - 4 - bw, c.openUrl.top, bw, bh);
    l.label1 = tagOAUTH_RECT{c.label1.left, c.label1.top, l.openUrl.left - 4, c.label1.top + bh};
    // Both boxes share the height left over; 21 is the gaps 4 + 13 + 4. With ok.top 276, labelH 20
    // and label1.bottom 24, e is 211 / 2 = 105, so urlBox spans 28 to 133 and codeBox 166 to 271.
    const int e = (l.ok.top - labelH - l.label1.bottom - 21) / 2;
    l.urlBox = tagOAUTH_RECT{l.label1.left + 4, l.label1.bottom + 4, width - 4, l.label1.bottom + 4 + e};
    l.pasteToken = place(l.openUrl.left, l.urlBox.bottom + 4, bw, bh);
    l.label2 = place(l.label1.left, l.urlBox.bottom + 4, l.label1.Width(), labelH);
    l.codeBox = place(l.urlBox.left, l.urlBox.bottom + labelH + 13, l.urlBox.Width(), e);
    return l;
}
