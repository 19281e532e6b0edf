// The picker's object-storage pages: Amazon S3 and S3-compatible
// services, and the account pages of Azure Blob storage, Google Cloud
// Storage and Rackspace Cloud Files. Each keeps its account in the page's
// bag (secrets protected), lists buckets or containers through its side's
// file system and edits the side's upload metadata from "Advanced...".
#pragma once

#include <string>
#include <vector>

#include "browseui/CloudPageBase.h"

class CDlgBrowse_AmazonS3 : public CDlgBrowse_Cloud {
public:
    explicit CDlgBrowse_AmazonS3(CWnd* picker);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    int ReadPageSettings() override;

    // Whether a host name is found (getaddrinfo, any address family). It
    // runs off the window's thread while the window's messages move;
    // tests put a slower one in.
    using HostLookup = bool (*)(const std::u16string& host);
    static HostLookup& Lookup();

protected:
    CSyncFileSys* NewFileSys() override;
    void ShowPageSettings() override;
    std::vector<int> SettingsControls() const override;
    int LayoutSettings(int top, int width, int buttonHeight) override;
    bool ReadyToConnect(const CVykPropertyBag& settings) const override;

private:
    void OnServiceChosen();
    bool HostFound(const std::u16string& host);
    int m_hostChoice = -1;
    std::u16string m_customHost;
};

// Azure, Google Cloud Storage and Rackspace: two account fields, the
// kind's choice boxes, proxy and metadata.
class CDlgBrowse_ObjectAccount : public CDlgBrowse_Cloud {
public:
    enum Kind { Azure, GoogleStorage, Rackspace };
    CDlgBrowse_ObjectAccount(Kind kind, CWnd* picker);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    int ReadPageSettings() override;

protected:
    CSyncFileSys* NewFileSys() override;
    void ShowPageSettings() override;
    std::vector<int> SettingsControls() const override;
    int LayoutSettings(int top, int width, int buttonHeight) override;
    bool ReadyToConnect(const CVykPropertyBag& settings) const override;

private:
    // Azure: a container must be chosen before OK.
    void EnableOkForPath();
    Kind m_kind;
};

// "Use HTTP Proxy" turned on: the machine-wide proxy settings asked for
// when there are none, the system's reloaded when they are used.
void OnCloudProxyChecked(HWND page, int checked);
// "Advanced...": the metadata editor over the bag's key; true when stored.
bool EditCloudMetadata(CWnd* page, CVykPropertyBag& bag, std::mutex& lock, const char* key);
