// The two OAuth 2 sign-in dialogs as windows of the desktop layer
// (templates 899 and 932 of the program's resources), over the dialogs'
// rules of net/OAuthDialogs.h, and OAuthAuthorize, which runs one of them
// modally. Desktop programs only: the service links none of it.
#pragma once

#include <mutex>
#include <string>

#include "net/OAuthDialogs.h"
#include "platform/afxdlgs.h"

// The login dialog: opens the authorisation URL in the desktop's browser
// and closes itself once the loopback listener has the code. Close
// without a code starts the sign-in once more, then asks.
class COAuth2LoginWindow final : public CDialog, private IOAuthDialogView {
public:
    explicit COAuth2LoginWindow(HWND parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    CDlgOAuth2Login rules{*this};

private:
    void Layout(int width, int height);
    void PostOk() override;
    void PostStartLogin() override;
    void ShowError(const std::u16string& text) override;
    bool AskOkCancel(const std::u16string& text) override;
    void EndDialog(int result) override;
};

// The manual dialog: the URL to open, "Open URL", and the code box that
// takes a typed or pasted code, or the listener's.
class COAuth2ManualWindow final : public CDialog, private IOAuthDialogView {
public:
    explicit COAuth2ManualWindow(HWND parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    CDlgOAuth2Manualy rules{*this};

private:
    void LayoutControls(int width, int height);
    void ApplyPending();
    void SetUrlText(const std::u16string& text) override;
    void SetCodeText(const std::u16string& text) override;
    std::u16string GetCodeText() override;
    void EnableOk(bool enable) override;
    void PostOk() override;
    void ShowError(const std::u16string& text) override;
    void EndDialog(int result) override;
    std::u16string ClipboardText() override;

    // What the listener thread handed over, applied on the dialog's thread.
    std::mutex m_pendingLock;
    bool m_hasPendingCode = false, m_hasPendingEnable = false, m_pendingEnable = false;
    std::u16string m_pendingCode;
};

// Builds the authorisation URL (fresh state and PKCE challenge), runs the
// manual dialog (manual nonzero) or the login dialog modally and puts the
// code into code (empty when none). 1 when a code came back (for the login
// dialog with a null response type: when the browser reached the
// redirect), else 0. codeVerifier, when given, receives the PKCE verifier
// that OAuthExchangeCode must send with this code.
int OAuthAuthorize(HWND parent, const WCHAR* clientId, const WCHAR* endpoint, const WCHAR* scope, const WCHAR* state,
                   const WCHAR* redirectUri, const WCHAR* responseType, const WCHAR* accessType, std::u16string& code,
                   const WCHAR* extraQuery, int manual, UINT helpContext, std::u16string* codeVerifier = nullptr);
