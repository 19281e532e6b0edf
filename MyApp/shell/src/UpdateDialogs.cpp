/*
 * Runs two modal dialogs built around an HTML view: one shows a new-version page and can download,
 * verify and start the installer, the other is an about box whose page is generated into the temp
 * folder. The download runs on a worker thread that reports to its dialog through posted messages;
 * the dialog ends it by setting stop and joining it. The about box builds its page in one buffer,
 * writes it beside two images and then navigates the view to it. Links clicked in either view go
 * through OpenPageLink, which opens web addresses only, except for the agreement link, which opens
 * a help topic.
 */
#include "shell/UpdateDialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/ScanCache.h"
#include "foundation/Buffers.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/ShellApi.h"
#include "foundation/VersionText.h"
#include "filesys/TempFileMngr.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/htmlview.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/AutoUpdate.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellApp.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskStatistics.h"
#include "ResourceIds.h"
#include "12-shell.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 100;
constexpr UINT kMsgProgress = WM_USER + 10;   // wParam the bar, lParam the position
constexpr UINT kMsgDownloadEnded = WM_APP + 30;   // wParam 1 installed, 0 failed, 2 stopped
constexpr UINT kMsgRefresh = WM_USER + 1;
constexpr DWORD kAboutHelp = 133120;       // the about box's help topic
constexpr DWORD kAgreementHelp = 133156;   // the licence agreement's
constexpr WCHAR kRuntimeHintUrl[] = u"https://www.quorbel.invalid/tarvenix/html-view";
constexpr char kSupportAddress[] = "support@quorbel.invalid";
constexpr char kForumUrl[] = "https://www.quorbel.invalid/forum/";

// A missing or empty resource gives an empty string, which BuildVersionInfoPage uses to leave out
// its support row.
std::u16string Res(UINT id)
{
    WCHAR text[1024];
    return AfxLoadString(id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}


void Put(CBuf& b, const std::string& s) { b.Append(s.data(), uint32_t(s.size())); }

// Text for an HTML page: the markup characters escaped.
std::string Escaped(const std::u16string& s)
{
    std::string out;
    for (char c : Utf8FromWide(s)) {
        // The loop runs over UTF-8 bytes. The four markup characters are ASCII and never occur
        // inside a multibyte sequence, so other characters pass through whole.
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Percent-encodes each UTF-8 byte that is not an ASCII letter, a digit, '.', '-' or '_': a space
// becomes %20 and é becomes %C3%A9.
std::string UrlEscaped(const std::u16string& s)
{
    std::string out;
    // Room for the percent sign, two digits and the terminator. The loop variable is unsigned, so
    // %02X never yields more than two digits.
    char hex[4];
    for (unsigned char c : Utf8FromWide(s)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            out += char(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// GetWindowRect answers in screen coordinates, while MoveWindow places a child in its parent's
// client coordinates; both corners are converted so that the layouts can use the result directly.
RECT ChildRect(HWND dialog, HWND child)
{
    RECT r{};
    ::GetWindowRect(child, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ::ScreenToClient(dialog, &tl);
    ::ScreenToClient(dialog, &br);
    return {tl.x, tl.y, br.x, br.y};
}

// The HTML view in the placeholder's place (or a bordered view where the
// template has none), with the placeholder's id.
HWND ReplacePlaceholder(HWND dialog, const RECT& area)
{
    if (const HWND placeholder = GetDlgItem(dialog, IDC_HTML_PLACEHOLDER)) DestroyWindow(placeholder);
    return CreateWindowExW(0, HTMLVIEW_CLASSW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, area.left,
                           area.top, area.right - area.left, area.bottom - area.top, dialog,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_HTML_PLACEHOLDER)), nullptr, nullptr);
}

// Writes a sibling ".new" file and renames it over the target, so a failed or short write leaves
// an existing target as it was. True means that the write, the close and the rename all succeeded.
bool WriteWhole(const std::u16string& path, const void* data, size_t size)
{
    const std::string p = Utf8FromWide(path);
    const std::string temporary = p + ".new";
    // Mode "x" refuses a name that already exists, so a leftover from an interrupted run would
    // otherwise make the open fail each time.
    unlink(temporary.c_str());
    FILE* f = std::fopen(temporary.c_str(), "wbx");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands first in the condition so that the file is closed in every case. Its result
    // counts because buffered data may fail to reach the disk only at this point.
    if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), p.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteResourceFile(UINT id, const std::u16string& path)
{
    const HMODULE module = AfxFindResourceHandle(MAKEINTRESOURCEW(WORD(id)), u"PNG");
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(WORD(id)), u"PNG");
    // GIF is tried only when the id has no PNG entry. The caller's path sets the file's extension,
    // whichever type was found.
    if (!r) r = FindResourceW(module, MAKEINTRESOURCEW(WORD(id)), u"GIF");
    if (!r) return false;
    const void* data = LockResource(LoadResource(module, r));
    return data && WriteWhole(path, data, SizeofResource(module, r));
}

} // namespace

bool IsWebAddress(const WCHAR* url)
{
    if (!url) return false;
    const std::u16string u(url);
    const bool web = (u.size() > 7 && !WcsNICmp(u.c_str(), u"http://", 7)) ||
                     (u.size() > 8 && !WcsNICmp(u.c_str(), u"https://", 8));
    // No blanks or control characters: the opener gets one clean address.
    return web && std::none_of(u.begin(), u.end(), [](char16_t c) { return c <= u' ' || c == 0x7F; });
}

bool OpenPageLink(HWND owner, const WCHAR* url)
{
    if (!IsWebAddress(url)) {
        AppLogPrintf(u"A page link to %s was not opened: only web addresses open.", url ? url : u"");
        return false;
    }
    ShellApi_AddRef();
    // ShellExecute reports success as a value above 32; lower values are error codes. The result
    // is kept in a variable so that the release below runs in both cases.
    const bool started =
        reinterpret_cast<INT_PTR>(ShellApi_ShellExecute(owner, u"open", url, nullptr, nullptr, SW_SHOWNORMAL)) > 32;
    ShellApi_Release();
    return started;
}

// ---- new-version dialog ---------------------------------------------

CDlgDownloadNewVer::CDlgDownloadNewVer(HWND owner, const WCHAR* page, uint32_t newVersion, const WCHAR* installerUrl)
    : CDialog(IDD_DOWNLOAD_NEW_VER, owner), page(page ? page : u""),
      installerUrl(installerUrl ? installerUrl : u""), newVersion(newVersion)
{
}

// Destroying a std::thread that is still joinable terminates the program. WM_DESTROY normally has
// joined it already, and then joinable() is false and nothing waits here.
CDlgDownloadNewVer::~CDlgDownloadNewVer()
{
    stop = true;
    if (download.joinable()) download.join();
}

BOOL CDlgDownloadNewVer::OnInitDialog()
{
    CDialog::OnInitDialog();
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();
    timer = SetTimer(kCountdownTimer, 1000);
    const HWND install = GetDlgItem(IDC_INSTALL);
    ::ShowWindow(install, installerUrl.empty() ? SW_HIDE : SW_SHOW);
    WCHAR caption[64] = {};
    ::GetDlgItemTextW(m_hWnd, IDCANCEL, caption, 64);
    // Kept without a counter: the timer appends the seconds left to it, and OnInstall puts the
    // bare caption back.
    closeCaption = caption;
    // The top bytes are compared as signed ints, so a running program newer than the offer gives a
    // negative difference instead of a wrapped one. Top bytes 12 and 7 differ by 5 and enter this
    // branch; 12 and 8 differ by 4 and do not. Without an installer address the branch is never
    // taken, since Close would be disabled with nothing to install.
    if (!installerUrl.empty() && int(newVersion >> 24) - int(ProgramVersionNumber() >> 24) > 4) {
        countdownLimit = 90;
        closeCaption = Res(IDS_TOO_OLD_VERSION);
        const HWND close = GetDlgItem(IDCANCEL);
        // The replacement caption gets 50 more pixels. Layout reads the button's current width, so
        // the extra room survives later resizing.
        const RECT r = ChildRect(m_hWnd, close);
        ::MoveWindow(close, r.left, r.top, r.right - r.left + 50, r.bottom - r.top, TRUE);
        ::SetWindowTextW(close, closeCaption.c_str());
        ::EnableWindow(close, FALSE);
        // The title bar's close command is greyed along with the button. The countdown can still
        // end the dialog, because the timer posts the IDCANCEL command itself.
        if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        if (install) ::SetFocus(install);
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const RECT button = ChildRect(m_hWnd, GetDlgItem(IDCANCEL));
    m_view = ReplacePlaceholder(m_hWnd, {3, 5, client.right - 6, client.bottom - (button.bottom - button.top) - 10});
    if (!page.empty() && m_view) ::SendMessageW(m_view, HVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(page.c_str()));
    Layout();
    // FALSE tells the dialog manager that the focus has been set already, as the branch with the
    // 90-second limit does for the Install button. TRUE lets it choose the first control.
    return installerUrl.empty() || countdownLimit != 90 ? TRUE : FALSE;
}

// Stacks the view, the button row and, once a download has begun, the progress band. With a client
// height of 400 and buttons 24 high, bottom is 370 and the buttons start at 373. With the band,
// bottom is 340, the buttons take 343 to 367 and the band 373 to 397.
void CDlgDownloadNewVer::Layout()
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const HWND close = GetDlgItem(IDCANCEL), install = GetDlgItem(IDC_INSTALL);
    if (!close) return;
    const RECT c = ChildRect(m_hWnd, close);
    const int bh = c.bottom - c.top, cw = c.right - c.left;
    // The bar and the status text share one rectangle and take turns: kMsgProgress shows the bar
    // and hides the text at position 0, and DownloadFailed does the reverse.
    const bool band = progress && status;
    if (band) {
        ::MoveWindow(progress, 3, client.bottom - 3 - bh, client.right - 6, bh, TRUE);
        ::MoveWindow(status, 3, client.bottom - 3 - bh, client.right - 6, bh, TRUE);
    }
    const int bottom = client.bottom - (band ? 2 * bh + 12 : bh + 6);
    const int top = bottom + 3;
    if (install && !installerUrl.empty()) {
        const RECT i = ChildRect(m_hWnd, install);
        const int iw = i.right - i.left;
        // Centres the two buttons as a pair with a gap of 6. In a client width of 600, with Close
        // 80 and Install 100 wide, left is (600 - 186) / 2 = 207 and Install starts at 293.
        const int left = (client.right - (cw + 6 + iw)) / 2;
        ::MoveWindow(close, left, top, cw, bh, TRUE);
        ::MoveWindow(install, left + cw + 6, top, iw, bh, TRUE);
    } else {
        ::MoveWindow(close, (client.right - cw) / 2, top, cw, bh, TRUE);
    }
    if (m_view) ::MoveWindow(m_view, 3, 3, client.right - 6, bottom - 3, TRUE);
}

void CDlgDownloadNewVer::OnCancel()
{
    if (timer) KillTimer(kCountdownTimer);
    timer = 0;
    // Only asks the worker to end. The waiting is done in WM_DESTROY, or at the latest in the
    // destructor.
    stop = true;
    ::EndDialog(m_hWnd, IDCANCEL);
}

BOOL CDlgDownloadNewVer::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_INSTALL && HIWORD(wParam) == BN_CLICKED) {
        OnInstall();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDlgDownloadNewVer::OnInstall()
{
    if (downloading) return;
    // The countdown must not close the dialog during a download, so it ends here and the caption
    // loses its "(n)". It is not started again after a failure.
    if (timer) KillTimer(kCountdownTimer);
    timer = 0;
    ::SetDlgItemTextW(m_hWnd, IDCANCEL, closeCaption.c_str());
    ::EnableWindow(GetDlgItem(IDC_INSTALL), FALSE);
    // The two controls are created on the first try only; a retry uses them again.
    if (!progress) {
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        progress = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, client.bottom - 24,
                                   client.right, 24, m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_UPDATE_PROGRESS)), nullptr,
                                   nullptr);
        ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
        status = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_BORDER | SS_CENTER, 0, client.bottom - 24,
                                 client.right, 24, m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_UPDATE_STATUS)), nullptr, nullptr);
        ::SendMessageW(status, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), TRUE);
        Layout();
    }
    stop = false;
    // After a failed try the old thread has finished but is still joinable, and assigning over a
    // joinable std::thread terminates the program. The wait is short: downloading was already
    // false, so that thread had at most its final message left to post.
    if (download.joinable()) download.join();
    downloading = true;
    download = std::thread([this] { DownloadThread(); });
}

// Runs on the worker thread. It posts its messages to the dialog and never sends them: WM_DESTROY
// blocks the dialog's thread in join(), and a sent message would then leave both threads waiting
// for each other.
void CDlgDownloadNewVer::DownloadThread()
{
    const std::u16string folder = UpdateCacheFolder();
    std::u16string name = installerUrl;
    // The query and fragment are cut before the file name is taken, so that a slash inside them is
    // not read as a path separator: "files/setup.exe?from=a/b" first becomes "files/setup.exe" and
    // then "setup.exe".
    const size_t q = name.find_first_of(u"?#");
    if (q != std::u16string::npos) name.resize(q);
    name = GetFileNamePart(name.c_str());
    // An address that ends in a slash leaves no name, and "." or ".." would name a folder instead
    // of a file.
    if (name.empty() || name == u"." || name == u"..") name = u"installer";
    const std::u16string target = folder + name, signature = target + u".p7s";
    ::PostMessageW(m_hWnd, kMsgProgress, reinterpret_cast<WPARAM>(progress), 0);
    // Stays 0 for every failure, including an empty cache folder, so the dialog always gets an
    // answer it can show.
    int outcome = 0;
    if (!folder.empty()) {
        // The position as the pieces arrive (0 while the server gives no length).
        CAutoUpdate sink(0, u"", 0, [](void* user, int type, const WCHAR*, uint32_t value) {
            auto* self = static_cast<CDlgDownloadNewVer*>(user);
            // The bar runs from 0 to 100, and the division brings value to that range: 4250 is
            // posted as 42.
            if (type == 0) ::PostMessageW(self->m_hWnd, kMsgProgress, reinterpret_cast<WPARAM>(self->progress),
                                        LPARAM(value / 100));
        }, this);
        DWORD r = DownloadToFile(installerUrl.c_str(), target.c_str(), 0, nullptr, nullptr, 1, &sink, &stop);
        // The signature is fetched only once the installer has arrived without a stop. It gets no
        // sink, so the bar follows the installer alone.
        if (!r && !stop) r = DownloadToFile((installerUrl + u".p7s").c_str(), signature.c_str(), 0, nullptr, nullptr,
                                            1, nullptr, &stop);
        // Tested before the error code, because a stopped download may return an error too and
        // should not be logged as a failure.
        if (stop) {
            outcome = 2;
        } else if (r) {
            AppLogPrintf(u"The installer %s could not be downloaded (error %u).", installerUrl.c_str(), unsigned(r));
        } else {
            ::PostMessageW(m_hWnd, kMsgProgress, reinterpret_cast<WPARAM>(progress), 100);
            // Checked right before it starts: what runs is what was signed.
            std::u16string reason;
            // The && lets the installer start only after its signature has passed. If either step
            // fails, outcome stays 0 and both files are removed below.
            if (VerifyInstallerSignature(target.c_str(), signature.c_str(), reason) && StartInstaller(target.c_str()))
                outcome = 1;
        }
        // The files stay only when the installer was started, since it is still running from them.
        if (outcome != 1) {
            unlink(Utf8FromWide(target).c_str());
            unlink(Utf8FromWide(signature).c_str());
        }
    }
    // Cleared before the message is posted. The dialog enables Install again on that message, and
    // a quick click would be dropped by OnInstall if the flag were still set.
    downloading = false;
    ::PostMessageW(m_hWnd, kMsgDownloadEnded, WPARAM(outcome), 0);
}

// Called only for outcome 0 of a download, so OnInstall has created both controls by then.
// Enabling Install again allows another try.
void CDlgDownloadNewVer::DownloadFailed()
{
    ::SetWindowTextW(status, Res(IDS_INSTALLER_FAILED).c_str());
    ::ShowWindow(status, SW_SHOW);
    ::ShowWindow(progress, SW_HIDE);
    ::EnableWindow(GetDlgItem(IDC_INSTALL), TRUE);
}

BOOL CDlgDownloadNewVer::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_TIMER:
        if (wParam != kCountdownTimer) break;
        // The count is raised before the test. Starting from 0 with a limit of 90, ticks 1 to 90
        // show 89 down to 0, and tick 91 closes the dialog.
        if (++elapsed > countdownLimit) {
            ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        } else {
            WCHAR text[128];
            const std::string caption = Utf8FromWide(closeCaption);
            char narrow[128];
            // snprintf cuts the caption at 127 bytes. UTF-16 needs no more units than UTF-8 needs
            // bytes, so the converted text fits the 128 elements with its terminator.
            std::snprintf(narrow, sizeof narrow, "%s (%d)", caption.c_str(), countdownLimit - elapsed);
            const std::u16string wide = WideFromUtf8(narrow);
            std::copy_n(wide.c_str(), std::min<size_t>(wide.size() + 1, 128), text);
            text[127] = 0;
            ::SetDlgItemTextW(m_hWnd, IDCANCEL, text);
        }
        *result = 0;
        return TRUE;
    case kMsgProgress:
        if (wParam) {
            ::ShowWindow(reinterpret_cast<HWND>(wParam), SW_SHOW);
            // Position 0 marks the start of a download and clears away the failure text of an
            // earlier try.
            if (status && lParam == 0) ::ShowWindow(status, SW_HIDE);
            ::SendMessageW(reinterpret_cast<HWND>(wParam), PBM_SETPOS, WPARAM(lParam), 0);
        }
        *result = 0;
        return TRUE;
    case kMsgDownloadEnded:
        // Outcome 2 needs no action: stop is set where the dialog is already closing.
        if (wParam == 1) ::EndDialog(m_hWnd, IDCANCEL);
        else if (wParam == 0) DownloadFailed();
        *result = 0;
        return TRUE;
    case WM_CTLCOLORSTATIC:
        // The status control does not exist until the first download, so the second test keeps a
        // null handle from matching. Other static controls keep the base class's colours. The
        // returned brush belongs to the system and must not be deleted.
        if (reinterpret_cast<HWND>(lParam) == status && status) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 0, 0));
            *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_MENU));
            return TRUE;
        }
        break;
    case WM_SIZE:
        // Minimising reports a size of 0 by 0, from which Layout would compute negative sizes;
        // small windows are left alone for the same reason.
        if (LOWORD(lParam) > 200 && HIWORD(lParam) > 100) Layout();
        break;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr && hdr->code == HVN_LINKCLICK) {
            OpenPageLink(m_hWnd, reinterpret_cast<const NMHTMLVIEWLINK*>(lParam)->url);
            *result = 0;
            return TRUE;
        }
        break;
    }
    case WM_DESTROY:
        // The worker uses the dialog's members and posts to its window, so it has to end before
        // either goes away.
        stop = true;
        if (download.joinable()) download.join();
        break;
    default:
        break;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

INT_PTR ShowNewVersionDialog(HWND owner, const WCHAR* page, uint32_t newVersion, const WCHAR* installerUrl, int width,
                             int height)
{
    CDlgDownloadNewVer dialog(owner, page, newVersion, installerUrl);
    // Both sizes must be set before DoModal, because OnInitDialog applies them to the window.
    dialog.width = width;
    dialog.height = height;
    return dialog.DoModal();
}

// ---- about box ------------------------------------------------------

std::u16string FormatCompressionRatio(uint64_t uncompressed, uint64_t stored)
{
    if (uncompressed == 0) return {};
    // Caps the result at 100.00, even where packing made the data larger.
    stored = std::min(stored, uncompressed);
    // Scaling both values down keeps stored * 10000 within 64 bits, at the cost of some precision:
    // 1234567 of 5000000 becomes 123 of 500 and gives 24.60, not 24.69.
    if (uncompressed > 1000000) {
        uncompressed /= 10000;
        stored /= 10000;
    }
    if (uncompressed == 0) return {};
    const uint32_t r = uint32_t(stored * 10000 / uncompressed);
    char text[32];
    // The percent sign comes first: 1000 of 3000 gives r = 3333 and the text "%33.33".
    std::snprintf(text, sizeof text, "%%%u.%02u", r / 100, r % 100);
    return WideFromUtf8(text);
}

// Appends the complete page to b as UTF-8. The folder has to end with a separator, because file
// names are joined to it directly, and the two image names must match those that Refresh writes.
void BuildVersionInfoPage(CBuf& b, const std::u16string& folder)
{
    const std::string logo = "file://" + Utf8FromWide(folder) + "__logo.png";
    const std::string makerLogo = "file://" + Utf8FromWide(folder) + "quorbel_soft.gif";
    WCHAR version[96] = {};
    GetVersionString(version, 96);
    Put(b, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "<meta http-equiv=\"Content-Language\" content=\"English\">"
           "<style type=\"text/css\">table{width: 100%;color: #000;border-collapse: collapse;}"
           "table, tr, td{border: 1px #C4E8FF solid;}"
           "td.col0{padding: 1px 1px 1px 1px;text-align: center;vertical-align: middle;width: 100%;}"
           "td.col1{padding: 1px 5px 1px 1px;text-align: right;vertical-align: middle;width: 30%;}"
           "td.col2{padding: 1px 1px 1px 5px;text-align: left;vertical-align: middle;width: 68%;}"
           "td.col11{padding: 1px 5px 1px 1px;text-align: right;vertical-align: middle;width: 68%;}"
           "td.col12{padding: 1px 1px 1px 5px;text-align: left;vertical-align: middle;width: 28%;}</style>"
           "<title>Tarvenix</title></head><body><div align=\"center\"><table>");
    Put(b, "<tr><td class=\"col1\" height=\"49\" rowspan=\"2\" bgcolor=\"#C4E8FF\"><p align=\"right\"><img border=\"0\" src=\"" +
               logo + "\"></p></td><td class=\"col2\" height=\"36\" bgcolor=\"#C4E8FF\"><b><font size=\"4\">" +
               Escaped(Res(IDS_PRODUCT_EDITION)) + "</font></b></td></tr>");
    Put(b, "<tr><td class=\"col2\" height=\"11\" bgcolor=\"#C4E8FF\">" + Escaped(version) + "(64Bit)</td></tr>");
    Put(b, "<tr><td valign=\"middle\" align=\"center\" width=\"100%\" colspan=\"3\"><font size=\"2\"><b>"
           "Copyright &copy; Quorbel Software. All rights reserved.</b></font> <a href=\"" +
               Escaped(Res(IDS_PRODUCT_WEB_PAGE)) + "\"><img border=\"0\" width=\"168\" height=\"38\" alt=\"Quorbel\" src=\"" +
               makerLogo + "\"></a></td></tr>");
    // This text goes into the page unescaped, unlike the other resource strings, so markup in it
    // takes effect.
    const std::u16string form = Res(IDS_SUPPORT_FORM);
    if (!form.empty()) {
        WCHAR os[256] = {};
        const int known = OsEditionName(os, 256);
        // The fixed parts are percent-encoded already and only the variable ones go through
        // UrlEscaped; encoding the whole string would turn %20 into %2520.
        std::string mail = std::string("mailto:") + kSupportAddress + "?subject=Tarvenix%20e-mail" +
                           "&body=Tarvenix%20Support:%0d%20%20Tarvenix%20Version%20is%20" + UrlEscaped(version);
        if (known) mail += "%0d%20%20OS%20Version%20is%20" + UrlEscaped(os);
        mail += "%0d%20%20%28Please%20write%20the%20email%20in%20English.%29";
        Put(b, "<tr><td class=\"col1\"><b>" + Escaped(Res(IDS_SERVICE_SUPPORT)) + ":</b></td><td class=\"col2\">"
               "<b><a href=\"" + std::string(kForumUrl) + "\">Online forum</a></b>&nbsp;&nbsp;<b><a href=\"" + mail +
                   "\">" + Escaped(Res(IDS_SUPPORT_MAIL)) + "</a></b>&nbsp;&nbsp;" + Utf8FromWide(form) + "</td></tr>");
    }
    Put(b, "</table><table>");
    CTaskStatistics* statistics = GetProgramTaskStatistics();
    // Zeroed, so that without a statistics object the counts and sizes come out as 0 and the
    // optional rows are left out.
    tagSTATISTICS_SUMMARY s{};
    if (statistics) {
        // The service's own tasks, and the runs it made of this user's
        // project (their counts are kept beside the project).
        LoadScanStatistics(0);
        LoadScanStatistics(1);
        SummariseStatistics(statistics);
        GetStatisticsSummary(statistics, &s);
    }
    // Escapes both label and value, so callers pass plain text. The wide form gives the label 30%
    // of the width and the value 68%; the other form gives the label 68% and the value 28%.
    auto row = [&](UINT label, const std::u16string& value, bool wide) {
        Put(b, std::string("<tr><td class=\"") + (wide ? "col1" : "col11") + "\"><b>" + Escaped(Res(label)) +
                   ":</b></td><td class=\"" + (wide ? "col2" : "col12") + "\">" + Escaped(value) + "</td></tr>");
    };
    auto number = [](long long v) { return WideFromUtf8(std::to_string(v)); };
    auto size = [](uint64_t v) {
        WCHAR text[64] = {};
        FormatSize(v, text, 64);
        return std::u16string(text);
    };
    row(IDS_STAT_TASKS, number(ShellTasks().GetTaskCount(0)), false);
    row(IDS_STAT_SCANNED, number(s.dwScanned), false);
    row(IDS_STAT_EXCLUDED, number(s.dwExcluded < 0 ? 0 : s.dwExcluded), false);
    row(IDS_STAT_UNDER_FOLDERS, size(s.qwFolderSize), false);
    row(IDS_STAT_SYNCHRONIZED, size(s.qwSynced), false);
    if (s.qwPlain) row(IDS_STAT_RATIO, FormatCompressionRatio(s.qwPlain, s.qwPacked), false);
    // The year estimate decides about both money rows, the saving of the last twelve months
    // included.
    if (s.dEstimateYear > 10) {
        char money[64];
        std::snprintf(money, sizeof money, "%8.2f US$", s.dSavingYear);
        row(IDS_STAT_SAVED_12_MONTHS, WideFromUtf8(money), true);
        std::snprintf(money, sizeof money, "%8.2f US$", s.dEstimateYear);
        row(IDS_STAT_YEAR_ESTIMATE, WideFromUtf8(money), true);
    }
    // The agreement address serves as a marker: the link handler of the about box recognises its
    // ending and opens the help topic, so the two spellings have to change together.
    Put(b, "</table><table><tr><td class=\"col0\" colspan=\"2\" bgcolor=\"#C4E8FF\"><p align=\"center\">"
           "<a href=\"_tarvenix_agreement.html\"><b><font size=\"3\"> *** " +
               Escaped(Res(IDS_LICENSE_AGREEMENT)) + " *** </font></b></a></p></td></tr></table></div></body></html>");
}

CDlgHtmlVersionInfo::CDlgHtmlVersionInfo(HWND owner) : CDialog(IDD_HTML_VERSION_INFO, owner) {}

CDlgHtmlVersionInfo::~CDlgHtmlVersionInfo() = default;

BOOL CDlgHtmlVersionInfo::OnInitDialog()
{
    CDialog::OnInitDialog();
    dpiX = dpiY = int(GetDpiForWindow(m_hWnd));
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const RECT button = ChildRect(m_hWnd, GetDlgItem(IDOK));
    m_view = ReplacePlaceholder(m_hWnd, {3, 5, client.right - 6, client.bottom - (button.bottom - button.top) - 10});
    Layout(client.right, client.bottom);
    CenterWindow();
    ::PostMessageW(m_hWnd, kMsgRefresh, WPARAM(pageVariant), 0);
    return TRUE;
}

// Runs from the message posted at the end of OnInitDialog, so reading statistics and writing files
// do not hold up the initialisation. The variant changes only the page's file name, not its
// content. A failed write is logged, and the view is still sent to the page's path.
void CDlgHtmlVersionInfo::Refresh(int variant)
{
    SetupTempFolder();
    const WCHAR* temp = GetTempFolderPath();
    const std::u16string folder = temp ? temp : u"";
    CBuf page;
    BuildVersionInfoPage(page, folder);
    pageFile = folder + (variant == 0 ? u"_tarvenixinfo.html" : u"_tarvenixinfoext.html");
    // The chain stops at the first failure, so an empty folder writes nothing and a failed page
    // leaves the images unwritten.
    if (folder.empty() || !WriteWhole(pageFile, page.Data(), page.Size()) ||
        !WriteResourceFile(IDB_PRODUCT_LOGO, folder + u"__logo.png") ||
        !WriteResourceFile(IDB_MAKER_LOGO, folder + u"quorbel_soft.gif"))
        AppLogPrintf(u"The about page could not be written into %s.", folder.c_str());
    if (m_view) ::SendMessageW(m_view, HVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(pageFile.c_str()));
}

void CDlgHtmlVersionInfo::Layout(int width, int height)
{
    const HWND close = GetDlgItem(IDOK);
    if (!close) return;
    const RECT r = ChildRect(m_hWnd, close);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int top = height - h - 3;
    // With a width of 600 and a button 80 wide, c is 60 and the button goes to 4 * 60 + 160 = 400.
    // The minimum of 2 keeps the offset positive in a narrow window.
    const int c = std::max(2, (width - 3 * w) / 6);
    ::MoveWindow(close, 4 * c + 2 * w, top, w, h, TRUE);
    // The view starts at 5 and is top - 12 high, so it ends 7 pixels above the button.
    if (m_view) ::MoveWindow(m_view, 3, 5, width - 9, top - 7 - 5, TRUE);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

BOOL CDlgHtmlVersionInfo::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case kMsgRefresh:
        Refresh(int(wParam));
        *result = 0;
        return TRUE;
    case WM_SIZE:
        // Minimising is left out, because its size of 0 by 0 would give the view a negative
        // height.
        if (wParam == SIZE_RESTORED || wParam == 2 /* SIZE_MAXIMIZED */) Layout(LOWORD(lParam), HIWORD(lParam));
        break;
    // The position is a signed screen coordinate, negative on a monitor left of or above the
    // primary one, so it is read with the GET_ macros and not with LOWORD and HIWORD.
    case WM_NCHITTEST: {
        // The size grip in the lower right corner.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::ScreenToClient(m_hWnd, &p);
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        // The grip is as large as a scroll bar at the window's current DPI, so it grows along with
        // the display scale.
        const int gw = GetSystemMetricsForDpi(SM_CXHSCROLL, UINT(dpiX)),
                  gh = GetSystemMetricsForDpi(SM_CYVSCROLL, UINT(dpiY));
        if (p.x >= client.right - gw && p.y >= client.bottom - gh && p.x < client.right && p.y < client.bottom) {
            *result = HTBOTTOMRIGHT;
            return TRUE;
        }
        break;
    }
    case WM_HELP:
        OpenShellHelp(m_hWnd, kAboutHelp);
        *result = TRUE;
        return TRUE;
    // The DPI is stored before the window moves, so the grip already has its new size. Taking the
    // suggested rectangle changes the window's size, and the WM_SIZE that follows runs Layout.
    case WM_DPICHANGED: {
        dpiX = LOWORD(wParam);
        dpiY = HIWORD(wParam);
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        if (r) ::SetWindowPos(m_hWnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                            SWP_NOZORDER | SWP_NOACTIVATE);
        *result = 0;
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr && hdr->code == HVN_LINKCLICK) {
            const WCHAR* url = reinterpret_cast<const NMHTMLVIEWLINK*>(lParam)->url;
            // The agreement is a help topic; every other address that is no
            // web address stays where it is.
            if (std::u16string(url).ends_with(u"_tarvenix_agreement.html")) OpenShellHelp(m_hWnd, kAgreementHelp);
            else OpenPageLink(m_hWnd, url);
            *result = 0;
            return TRUE;
        }
        break;
    }
    default:
        break;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

void ShowVersionInfo(HWND owner)
{
    CDlgHtmlVersionInfo dialog(owner);
    dialog.DoModal();
}
