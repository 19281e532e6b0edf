// The picker's cloud-drive pages (Dropbox, Google Drive, OneDrive,
// OneDrive for Business): a sign-in through the network layer's OAuth 2
// flow (fresh state, PKCE) that keeps the tokens protected in the page's
// bag, then the drive's folders. Endpoints, client registrations and
// redirect pages are machine-wide settings with shipped defaults.
#pragma once

#include <string>
#include <vector>

#include "browseui/CloudPageBase.h"
#include "uikit/StaticLink.h"

class CErrorMessage;

enum CloudDriveKind { kDriveDropbox, kDriveGoogle, kDriveOneDrive, kDriveOneDriveBusiness };

// One provider's sign-in, read from the machine-wide key
// <product key>\CloudSignIn\<name> ("Dropbox", "DropboxTeam",
// "GoogleDrive", "OneDrive", "OneDriveBusiness"): values "AuthUrl",
// "TokenUrl", "ClientId", "ClientPassword" (the client secret, kept in the
// root-only part of the machine settings), "RedirectUri", and the side
// settings "ApiHost", "ContentHost", "CaFile" and, for OneDrive for
// Business, "ConsentOrigin". Missing values are the shipped defaults.
struct tagCLOUD_SIGNIN {
    std::u16string authUrl, tokenUrl, clientId, clientSecret, redirectUri;
    std::u16string apiHost, contentHost, caFile, consentOrigin;
    bool tokenUrlSet = false;   // named by the settings, not the default
};
// Dropbox role 2 (team) has a registration of its own.
tagCLOUD_SIGNIN CloudSignInSettings(CloudDriveKind kind, int dropboxRole = 0);

// The sign-in of a drive side into its bag (lock, when given, guards it):
// 1 when signed in and the tokens are stored, else 0 (nothing stored).
int CloudDriveSignIn(HWND owner, CVykPropertyBag& bag, std::mutex* lock, CloudDriveKind kind, int manual,
                     CErrorMessage* errors, HWND parent);
// Dropbox's sign-in for any Dropbox bag, by its "iRole"; the run queue
// signs a side in again with it.
int DropBoxOAuth2Login(HWND owner, CVykPropertyBag& bag, CErrorMessage* errors, HWND parent, int manual);
// The run queue's hook for a Dropbox side without a token: the user is
// told, then signs in over the active window.
int RunQueueDropboxLogin(CVykPropertyBag& settings);

class CDlgBrowse_CloudDrive : public CDlgBrowse_Cloud {
public:
    CDlgBrowse_CloudDrive(CloudDriveKind kind, CWnd* picker);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL DestroyWindow() override;
    int ReadPageSettings() override;
    // A sign-in button: 1 when signed in.
    int SignIn(int manual);
    CloudDriveKind Kind() const { return m_kind; }

protected:
    CSyncFileSys* NewFileSys() override;
    void ShowPageSettings() override;
    std::vector<int> SettingsControls() const override;
    int LayoutSettings(int top, int width, int buttonHeight) override;
    bool ReadyToConnect(const CVykPropertyBag& settings) const override;

private:
    CloudDriveKind m_kind;
    CStaticLink m_link;
    int m_signedIn = 0;
};
