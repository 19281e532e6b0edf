// The new-version dialog (template 411: the version page, a countdown in
// its Close button and "Install", which downloads the installer, checks its
// signature and starts it) and the about box (template 546: a page built
// from the program's texts and the task statistics). Both show their page
// in the layer's HTML view over the placeholder 12409; links to web
// addresses go to the desktop's browser, nothing else opens.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/afxdlgs.h"
#include "uikit/StaticLink.h"

class CBuf;

class CDlgDownloadNewVer : public CDialog {
public:
    CDlgDownloadNewVer(HWND owner, const WCHAR* page, uint32_t newVersion, const WCHAR* installerUrl);
    ~CDlgDownloadNewVer() override;

    BOOL OnInitDialog() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    std::u16string page;
    std::u16string installerUrl;
    uint32_t newVersion = 0;
    int countdownLimit = 600;
    int width = 500, height = 400;
    std::u16string closeCaption;
    int elapsed = 0;
    UINT_PTR timer = 0;
    HWND progress = nullptr;
    HWND status = nullptr;
    std::thread download;
    std::atomic<bool> stop{false};
    std::atomic<bool> downloading{false};

private:
    void Layout();
    void OnInstall();
    void DownloadThread();
    void DownloadFailed();
    HWND m_view = nullptr;
    CStaticLink m_link;
};

class CDlgHtmlVersionInfo : public CDialog {
public:
    explicit CDlgHtmlVersionInfo(HWND owner);
    ~CDlgHtmlVersionInfo() override;
    BOOL OnInitDialog() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // Builds the page, writes it into the program's temporary folder and
    // shows it.
    void Refresh(int variant);

    int dpiX = 96, dpiY = 96;
    int pageVariant = 0;
    std::u16string pageFile;

private:
    void Layout(int width, int height);
    HWND m_view = nullptr;
    CStaticLink m_link;
};

// The about page's HTML (UTF-8), from the program's texts, the task count
// and the statistics summary; logo files are referred to in folder.
void BuildVersionInfoPage(CBuf& page, const std::u16string& folder);
// "%50.00": stored over uncompressed, both cut by 10,000 above 1,000,000.
std::u16string FormatCompressionRatio(uint64_t uncompressed, uint64_t stored);
// Opens a link of a page: http and https in the desktop's browser, any
// other address nowhere. True when it went to the browser.
bool OpenPageLink(HWND owner, const WCHAR* url);
// An http or https address without blanks or control characters.
bool IsWebAddress(const WCHAR* url);

void ShowVersionInfo(HWND owner);
// The new-version dialog, modal; IDOK or IDCANCEL.
INT_PTR ShowNewVersionDialog(HWND owner, const WCHAR* page, uint32_t newVersion, const WCHAR* installerUrl,
                             int width, int height);
