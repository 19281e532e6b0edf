// The behaviour of the two OAuth 2 sign-in dialogs without an embedded
// browser: the login dialog opens the authorisation URL in the desktop's
// browser and takes the code from the loopback redirect listener; the
// manual dialog shows the URL, opens it on request and takes the code
// typed, pasted or delivered by the listener. The windows themselves sit
// behind IOAuthDialogView, so the rules run (and are tested) headless.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// What a dialog window shows and asks. Calls marked "any thread" may come
// from the listener thread; a window posts them to its own thread.
class IOAuthDialogView {
public:
    virtual ~IOAuthDialogView() = default;
    virtual void SetUrlText(const std::u16string& text) { (void)text; }
    virtual void SetCodeText(const std::u16string& text) { (void)text; }   // any thread
    virtual std::u16string GetCodeText() { return {}; }
    virtual void EnableOk(bool enable) { (void)enable; }                   // any thread
    virtual void PostOk() {}                                                // any thread
    virtual void PostStartLogin() {}
    virtual void ShowError(const std::u16string& text) { (void)text; }
    // true for OK.
    virtual bool AskOkCancel(const std::u16string& text) { (void)text; return true; }
    virtual void EndDialog(int result) { (void)result; }
    virtual std::u16string ClipboardText() { return {}; }
};

constexpr const WCHAR* kOAuthNoLocalRedirect = u"Failed to get the local redirect uri.";
constexpr const WCHAR* kOAuthNotLoggedIn =
    u"Have not logged in the server by OAuth successfully, do you want to close the dialogbox?";

// The program that opens a URL in the desktop's browser, as an argument
// vector (the URL is appended; no shell). Default: xdg-open.
void SetOAuthBrowserCommand(const std::vector<std::u16string>& argv);
// False when the program could not be started.
bool OpenUrlInBrowser(const std::u16string& url);

// The code in a text the user pasted or typed: after "Code=" and then
// "code=" when present, trimmed, its last line.
std::u16string ExtractOAuthCode(const std::u16string& text);
// The code a page carries: its title after "Tarvenix_Code=" or "Success
// code=" (at the start) or "?code=" (anywhere); when the title has one, a
// non-empty "body/div/p@id=result" of the page's HTML replaces it.
std::u16string OAuthCodeFromPage(const std::u16string& title, const std::string& htmlUtf8);

// The authorisation URL with the listener's redirect for a loopback flow.
std::u16string OAuthUrlWithLocalRedirect(const std::u16string& url, const std::u16string& localRedirect);

class CDlgOAuth2Login {
public:
    explicit CDlgOAuth2Login(IOAuthDialogView& view) : m_view(view) {}
    ~CDlgOAuth2Login();

    void OnInitDialog();
    void OnStartLogin();   // message 1025
    void OnOK();
    void OnDestroy();
    static void OnListenerEvent(void* self, int event, const WCHAR* text);

    std::u16string url, redirectUri, state;
    int expectsCode = 1;
    std::atomic<int> redirectReached{0};
    int retried = 0;
    std::u16string Code();
    std::u16string LocalRedirect();

private:
    bool Navigate();
    IOAuthDialogView& m_view;
    std::mutex m_lock;   // code and local redirect, written by the listener thread
    std::u16string m_code, m_localRedirect;
    bool m_browserStarted = false;
    bool m_listening = false;
};

class CDlgOAuth2Manualy {
public:
    explicit CDlgOAuth2Manualy(IOAuthDialogView& view) : m_view(view) {}
    ~CDlgOAuth2Manualy();

    void OnInitDialog();
    void OnOpenUrl();
    void OnPasteToken();
    void OnCodeChange();
    void OnOK();
    void OnDestroy();
    static void OnListenerEvent(void* self, int event, const WCHAR* text);

    std::u16string url, redirectUri, state;
    int expectsCode = 1;
    UINT helpContext = 0;
    std::u16string code;   // set by OnOK
    std::u16string ListenerCode();
    std::u16string LocalRedirect();

private:
    IOAuthDialogView& m_view;
    std::mutex m_lock;
    std::u16string m_localRedirect, m_listenerCode;
    bool m_listening = false;
};

// Rectangles of the manual dialog's controls in client pixels.
struct tagOAUTH_RECT {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
struct tagOAUTH_MANUAL_LAYOUT {
    tagOAUTH_RECT ok, cancel, help, openUrl, label1, urlBox, pasteToken, label2, codeBox;
};
// From the client size and the current rectangles (sizes of OK and "Open
// URL", the labels' left edges and the "Open URL" top are kept).
tagOAUTH_MANUAL_LAYOUT LayoutOAuthManualControls(int clientWidth, int clientHeight,
                                                 const tagOAUTH_MANUAL_LAYOUT& current);
