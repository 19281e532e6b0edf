/*
 * Runs an OAuth sign-in as one of two modal dialogs and hands the resulting code back to the
 * caller. OAuthAuthorize builds the request, copies its URL and state into the chosen dialog's
 * rules object, blocks in DoModal and then reads the code from those rules. The window classes
 * turn messages into calls on the rules, and the rules act on the window through small methods
 * such as PostOk, SetCodeText and EndDialog. Calls that may come from the redirect listener's
 * thread are posted to the dialog, with the manual dialog's pending values kept under a lock until
 * its own thread applies them.
 */
#include "net/OAuthWindows.h"

#include <algorithm>
#include <vector>

#include "ResourceIds.h"
#include "net/OAuth.h"
#include "06-net.h"
#include "platform/clipboard.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"

namespace {

constexpr UINT kMsgStartLogin = WM_USER + 1;     // the login dialog's message 1025
constexpr UINT kMsgApplyPending = WM_APP + 1;    // the listener's hand-over, on the dialog's thread
constexpr UINT kMsgFocusCode = WM_APP + 2;

// A missing string and an empty one both load as length 0, so both give the fallback. The text is
// cut to what fits in 512 units with the terminator.
std::u16string ResourceText(UINT id, const std::u16string& fallback)
{
    WCHAR buffer[512];
    const int n = AfxLoadString(id, buffer, 512);
    return n > 0 ? std::u16string(buffer, size_t(n)) : fallback;
}

int MessageBoxOf(HWND owner, const std::u16string& text, UINT type)
{
    // An empty caption is passed as null, which leaves the title to MessageBoxW's default.
    const std::u16string caption = ResourceText(IDS_PRODUCT_EDITION, u"");
    return MessageBoxW(owner, text.c_str(), caption.empty() ? nullptr : caption.c_str(), type);
}

bool AskNotLoggedIn(HWND owner, const std::u16string& text)
{
    // Only the standard question is swapped for its resource string, with the built-in wording as
    // fallback; other text is shown as given.
    const std::u16string shown = text == kOAuthNotLoggedIn ? ResourceText(IDS_OAUTH_NOT_LOGGED_IN, text) : text;
    return MessageBoxOf(owner, shown, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

// A child's rectangle in its parent's client pixels.
tagOAUTH_RECT ChildRect(HWND dialog, int id)
{
    RECT r{};
    const HWND child = GetDlgItem(dialog, id);
    if (!child || !GetWindowRect(child, &r)) return {};
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(dialog, &tl);
    ScreenToClient(dialog, &br);
    return {tl.x, tl.y, br.x, br.y};
}

// A control that does not exist is skipped, so a layout may safely name controls the template
// lacks.
void MoveChild(HWND dialog, int id, const tagOAUTH_RECT& r)
{
    if (const HWND child = GetDlgItem(dialog, id)) MoveWindow(child, r.left, r.top, r.Width(), r.Height(), TRUE);
}

// Posts what a click on OK would send. Posting returns at once and works from another thread,
// while OnOK runs later on the dialog's own thread.
void PostOkOf(HWND dialog)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

} // namespace

// ---- login dialog ---------------------------------------------------

COAuth2LoginWindow::COAuth2LoginWindow(HWND parent) : CDialog(IDD_OAUTH2_LOGIN, parent) {}

BOOL COAuth2LoginWindow::OnInitDialog()
{
    // As large as the monitor allows, up to 640 by 860.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // If the monitor cannot be read, the dialog keeps the size and place it was created with.
    if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        // On a 1024 x 768 monitor this gives min(1004, 640) = 640 wide and min(728, 860) = 728
        // high.
        const int width = std::min<int>(mi.rcMonitor.right - mi.rcMonitor.left - 20, 640);
        const int height = std::min<int>(mi.rcMonitor.bottom - mi.rcMonitor.top - 40, 860);
        // Centred over the owner, or over the monitor's work area.
        RECT over = mi.rcWork;
        if (m_hParent) ::GetWindowRect(GetAncestor(m_hParent, GA_ROOT), &over);
        // An owner spanning 100 to 900 puts a 640 wide dialog at 100 + (800 - 640) / 2 = 180. An
        // owner smaller than the dialog makes the offset negative, which still centres it.
        const int x = over.left + (over.right - over.left - width) / 2;
        const int y = over.top + (over.bottom - over.top - height) / 2;
        ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Called directly because no size message follows when the window was not resized above.
    Layout(client.right, client.bottom);
    rules.OnInitDialog();
    return TRUE;
}

void COAuth2LoginWindow::Layout(int width, int height)
{
    const HWND close = GetDlgItem(IDOK);
    if (!close) return;
    // Only the button's size is taken from here; its place is worked out afresh, so repeated
    // resizing does not make it drift. With a button 23 high in a client area 700 high, its top is
    // at 674 and the placeholder ends at 667.
    const tagOAUTH_RECT button = ChildRect(m_hWnd, IDOK);
    const int bw = button.Width(), bh = button.Height();
    ::MoveWindow(close, (width - bw) / 2, height - bh - 3, bw, bh, TRUE);
    // Where the page would be: left 3, top 5, right width - 6, bottom
    // above the button.
    MoveChild(m_hWnd, IDC_OAUTH_PLACEHOLDER, {3, 5, width - 6, height - bh - 10});
}

// The base class's closing is not called: the rules decide whether OK ends the dialog, starts the
// login again or asks first.
void COAuth2LoginWindow::OnOK() { rules.OnOK(); }

BOOL COAuth2LoginWindow::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case kMsgStartLogin:
        rules.OnStartLogin();
        *result = 0;
        return TRUE;
    case WM_SIZE:
        Layout(LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam)));
        // FALSE leaves the message to the default handling as well; the same holds for WM_DESTROY
        // below.
        return FALSE;
    case WM_DESTROY:
        rules.OnDestroy();
        return FALSE;
    default:
        (void)wParam;
        return FALSE;
    }
}

void COAuth2LoginWindow::PostOk() { PostOkOf(m_hWnd); }

// Posted rather than called, so the login starts from the modal loop after the current handler has
// returned.
void COAuth2LoginWindow::PostStartLogin() { PostMessageW(m_hWnd, kMsgStartLogin, 0, 0); }

void COAuth2LoginWindow::ShowError(const std::u16string& text) { MessageBoxOf(m_hWnd, text, MB_OK | MB_ICONERROR); }

bool COAuth2LoginWindow::AskOkCancel(const std::u16string& text) { return AskNotLoggedIn(m_hWnd, text); }

void COAuth2LoginWindow::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

// ---- manual dialog --------------------------------------------------

COAuth2ManualWindow::COAuth2ManualWindow(HWND parent) : CDialog(IDD_OAUTH2_MANUAL, parent) {}

BOOL COAuth2ManualWindow::OnInitDialog()
{
    rules.OnInitDialog();
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_OAUTH_CODE)), TRUE);
    // Showing the dialog gives the focus to its first control; the box
    // takes it back once the dialog is up.
    PostMessageW(m_hWnd, kMsgFocusCode, 0, 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    LayoutControls(client.right, client.bottom);
    // TRUE would let the dialog manager move the focus to the first control.
    return FALSE;   // the focus is set
}

void COAuth2ManualWindow::OnOK() { rules.OnOK(); }

BOOL COAuth2ManualWindow::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The low word is the control and the high word its notification, so both must match: the code
    // box also sends notifications other than EN_CHANGE.
    const WORD id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_OAUTH_OPEN_URL && code == BN_CLICKED) {
        rules.OnOpenUrl();
        return TRUE;
    }
    if (id == IDC_OAUTH_PASTE && code == BN_CLICKED) {
        rules.OnPasteToken();
        return TRUE;
    }
    if (id == IDC_OAUTH_CODE && code == EN_CHANGE) {
        rules.OnCodeChange();
        return TRUE;
    }
    // OK, Cancel and the rest go to the base class, which is how a posted OK reaches OnOK.
    return CDialog::OnCommand(wParam, lParam);
}

BOOL COAuth2ManualWindow::OnWndMsg(UINT message, WPARAM, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case kMsgApplyPending:
        ApplyPending();
        *result = 0;
        return TRUE;
    case kMsgFocusCode:
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_OAUTH_CODE)), TRUE);
        *result = 0;
        return TRUE;
    case WM_SIZE:
        LayoutControls(LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam)));
        return FALSE;
    case WM_DESTROY:
        rules.OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

void COAuth2ManualWindow::LayoutControls(int width, int height)
{
    // Without the OK button there is nothing to take measurements from, so the size message is
    // ignored.
    if (!GetDlgItem(IDOK)) return;
    // The current rectangles go in and the new ones come out before any control moves, so no
    // measurement is taken from a half-finished layout.
    tagOAUTH_MANUAL_LAYOUT c{};
    c.ok = ChildRect(m_hWnd, IDOK);
    c.cancel = ChildRect(m_hWnd, IDCANCEL);
    c.help = ChildRect(m_hWnd, IDHELP);
    c.openUrl = ChildRect(m_hWnd, IDC_OAUTH_OPEN_URL);
    c.label1 = ChildRect(m_hWnd, IDC_OAUTH_URL_LABEL);
    c.urlBox = ChildRect(m_hWnd, IDC_OAUTH_URL);
    c.pasteToken = ChildRect(m_hWnd, IDC_OAUTH_PASTE);
    c.label2 = ChildRect(m_hWnd, IDC_OAUTH_CODE_LABEL);
    c.codeBox = ChildRect(m_hWnd, IDC_OAUTH_CODE);
    const tagOAUTH_MANUAL_LAYOUT l = LayoutOAuthManualControls(width, height, c);
    MoveChild(m_hWnd, IDOK, l.ok);
    MoveChild(m_hWnd, IDCANCEL, l.cancel);
    MoveChild(m_hWnd, IDHELP, l.help);
    MoveChild(m_hWnd, IDC_OAUTH_OPEN_URL, l.openUrl);
    MoveChild(m_hWnd, IDC_OAUTH_URL_LABEL, l.label1);
    MoveChild(m_hWnd, IDC_OAUTH_URL, l.urlBox);
    MoveChild(m_hWnd, IDC_OAUTH_PASTE, l.pasteToken);
    MoveChild(m_hWnd, IDC_OAUTH_CODE_LABEL, l.label2);
    MoveChild(m_hWnd, IDC_OAUTH_CODE, l.codeBox);
}

// Runs on the dialog's thread for values left by SetCodeText and EnableOk. Two posts may be served
// by one run: if both values are waiting, the first message applies both and the second finds the
// flags clear and does nothing.
void COAuth2ManualWindow::ApplyPending()
{
    bool hasCode, hasEnable, enable;
    std::u16string code;
    {
        // The lock covers only the copying. The window calls below can run other handlers of this
        // dialog, and the listener's thread should not wait for them.
        std::lock_guard lock(m_pendingLock);
        hasCode = m_hasPendingCode;
        hasEnable = m_hasPendingEnable;
        enable = m_pendingEnable;
        code = m_pendingCode;
        m_hasPendingCode = m_hasPendingEnable = false;
    }
    // The text goes in before the button state, so a state handed over with it is applied last.
    if (hasCode) SetDlgItemTextW(m_hWnd, IDC_OAUTH_CODE, code.c_str());
    if (hasEnable) ::EnableWindow(GetDlgItem(IDOK), enable);
}

void COAuth2ManualWindow::SetUrlText(const std::u16string& text) { SetDlgItemTextW(m_hWnd, IDC_OAUTH_URL, text.c_str()); }

// On the GUI thread the box changes at once. From another thread the text is stored and a message
// posted; a second text stored before that message is handled replaces the first.
void COAuth2ManualWindow::SetCodeText(const std::u16string& text)
{
    if (UiIsGuiThread()) {
        SetDlgItemTextW(m_hWnd, IDC_OAUTH_CODE, text.c_str());
        return;
    }
    {
        std::lock_guard lock(m_pendingLock);
        m_hasPendingCode = true;
        m_pendingCode = text;
    }
    // Posted after the lock is released. Messages posted by one thread to this window keep their
    // order, so a PostOk that follows finds the box already filled.
    PostMessageW(m_hWnd, kMsgApplyPending, 0, 0);
}

std::u16string COAuth2ManualWindow::GetCodeText()
{
    const HWND box = GetDlgItem(IDC_OAUTH_CODE);
    // The extra unit holds the terminator: "abc" needs 4 units, and the resize to the copied
    // length brings it back to 3. An empty box gives an empty string.
    std::u16string text(size_t(std::max(GetWindowTextLengthW(box), 0)) + 1, u'\0');
    text.resize(size_t(std::max(GetWindowTextW(box, text.data(), int(text.size())), 0)));
    return text;
}

// Follows the same two paths as SetCodeText. The flag and the value are separate because false is
// a real request to disable the button, not the absence of one.
void COAuth2ManualWindow::EnableOk(bool enable)
{
    if (UiIsGuiThread()) {
        ::EnableWindow(GetDlgItem(IDOK), enable);
        return;
    }
    {
        std::lock_guard lock(m_pendingLock);
        m_hasPendingEnable = true;
        m_pendingEnable = enable;
    }
    PostMessageW(m_hWnd, kMsgApplyPending, 0, 0);
}

void COAuth2ManualWindow::PostOk() { PostOkOf(m_hWnd); }

void COAuth2ManualWindow::ShowError(const std::u16string& text) { MessageBoxOf(m_hWnd, text, MB_OK | MB_ICONERROR); }

void COAuth2ManualWindow::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

std::u16string COAuth2ManualWindow::ClipboardText()
{
    // Another window may hold the clipboard; that reads as empty text. Once opened, it is closed
    // on the way out whether or not text was found.
    if (!OpenClipboard(m_hWnd)) return {};
    std::u16string text;
    // The Unicode text; the ANSI form is made from it where both exist.
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        const HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (const auto* p = data ? static_cast<const char16_t*>(GlobalLock(data)) : nullptr) {
            // The block may be larger than its text or lack a terminator, so the search stops at
            // the first NUL or at the block's end. A block of 26 bytes is searched for at most 13
            // units.
            const size_t max = GlobalSize(data) / sizeof(char16_t);
            text.assign(p, std::find(p, p + max, u'\0'));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// ---- the modal run --------------------------------------------------

int OAuthAuthorize(HWND parent, const WCHAR* clientId, const WCHAR* endpoint, const WCHAR* scope, const WCHAR* state,
                   const WCHAR* redirectUri, const WCHAR* responseType, const WCHAR* accessType, std::u16string& code,
                   const WCHAR* extraQuery, int manual, UINT helpContext, std::u16string* codeVerifier)
{
    const tagOAUTH_AUTHORIZE_REQUEST r =
        BuildOAuthAuthorizeRequest(clientId, endpoint, scope, state, redirectUri, responseType, accessType, extraQuery);
    // Handed over before the dialog runs, so it is set even when the user cancels. The later token
    // exchange needs this same verifier, since the URL was built from the same request.
    if (codeVerifier) *codeVerifier = r.codeVerifier;
    // Clears what the caller passed in, so a cancelled login cannot return an old code.
    code.clear();
    const int expectsCode = responseType ? 1 : 0;
    // A string cannot be built from a null pointer, so no redirect becomes an empty one.
    const std::u16string redirect = redirectUri ? redirectUri : u"";
    // Without an embedded browser the login dialog hears of a code only
    // through the loopback listener; a redirect to a web page needs the
    // paste box.
    if (manual || !IsLoopbackRedirect(redirectUri)) {
        COAuth2ManualWindow dlg(parent);
        dlg.rules.url = r.url;
        dlg.rules.redirectUri = redirect;
        dlg.rules.state = r.state;
        dlg.rules.expectsCode = expectsCode;
        dlg.rules.helpContext = helpContext;
        dlg.DoModal();
        code = dlg.rules.code;
        return code.empty() ? 0 : 1;
    }
    COAuth2LoginWindow dlg(parent);
    dlg.rules.url = r.url;
    dlg.rules.redirectUri = redirect;
    dlg.rules.state = r.state;
    dlg.rules.expectsCode = expectsCode;
    dlg.DoModal();
    code = dlg.rules.Code();
    // With a response type, success means a code arrived. Without one there is no code to wait
    // for, so the result is whether the redirect was reached.
    return responseType ? (code.empty() ? 0 : 1) : dlg.rules.redirectReached.load();
}
