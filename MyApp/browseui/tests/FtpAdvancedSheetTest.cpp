// The FTP and SFTP advanced sheet driven as a user does: the keys it
// writes on OK, a certificate file that is not PEM refused in red with the
// sheet kept, the SFTP form, and Cancel writing nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "browseui/FtpPages.h"
#include "platform/afxwin.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/FtpFirewall.h"
#include "platform/codepage.h"
#include "platform/prsht.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "14-browseui.h"

namespace {

// Steps run against the open sheet from a timer, each until it holds.
struct FtpExtDriver {
    // A step returns false to be tried again at the next tick, so it must find its page's controls
    // before it changes anything.
    std::vector<std::function<bool(HWND sheet, HWND page)>> steps;
    // Index of the step to run next. It equals steps.size() once every step has held.
    size_t next = 0;
};
// The window procedure is a plain function and reaches the fixture's driver through this pointer.
// It is set from SetUp to TearDown and null otherwise.
FtpExtDriver* g_ftpExtDriver = nullptr;

LRESULT FtpExtDriverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && g_ftpExtDriver && g_ftpExtDriver->next < g_ftpExtDriver->steps.size()) {
        HWND sheet = GetActiveWindow();
        HWND page = sheet ? reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
        // The index moves on before the step runs, because a step can open or close windows and
        // handle messages meanwhile. A tick arriving then would otherwise start the same step
        // again. A step that returns false gets its index back: step 2 runs with next at 3, and
        // failure sets it to 2.
        const size_t i = g_ftpExtDriver->next++;
        if (!page || !g_ftpExtDriver->steps[i](sheet, page)) g_ftpExtDriver->next = i;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool SheetPageHas(HWND page, int id) { return GetDlgItem(page, id) != nullptr; }
void SheetClick(HWND page, int id) { SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }
std::u16string SheetText(HWND page, int id)
{
    WCHAR t[600] = {};
    GetDlgItemTextW(page, id, t, 600);
    return t;
}

// The keys and values of a bag, one "key=value" a line, in key order.
std::string SheetKeys(const CVykPropertyBag& bag)
{
    // The set puts the lines in order, so a comparison does not depend on the order in which the
    // pages write their keys. A property without text gives "key=".
    std::set<std::string> lines;
    for (int i = 0; i < bag.GetCount(); ++i) {
        const CVykProperty* p = bag.GetAt(i);
        lines.insert(std::string(p->GetName()) + "=" + (p->GetText() ? Utf8FromWide(p->GetText()) : ""));
    }
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Gives an expected text the same order and line form as SheetKeys, so that a test can list the
// keys page by page and still compare whole strings.
std::string SheetSortedLines(const std::string& text)
{
    std::set<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.insert(text.substr(at, end - at));
        at = end + 1;
    }
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

class FtpAdvancedSheet : public testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FtpExtDriverProc;
        wc.lpszClassName = u"TvxFtpExtDriver";
        // SetUp runs for each test, but a window class can be registered once per process under
        // one name. The static keeps the first result for the later tests.
        static const bool registered = RegisterClassExW(&wc) != 0;
        ASSERT_TRUE(registered);
        m_window = CreateWindowExW(0, u"TvxFtpExtDriver", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
        // The ticks are delivered by the message loop of the open sheet. That is how steps run
        // while the call that opened the sheet has not returned yet.
        SetTimer(m_window, 1, 15, nullptr);
        g_ftpExtDriver = &m_driver;
    }
    void TearDown() override
    {
        // Cleared before the window is destroyed, so a late tick finds no driver and falls through
        // to the default procedure.
        g_ftpExtDriver = nullptr;
        DestroyWindow(m_window);
    }
    // Blocks until the sheet closes, then returns its result: 1 after OK, 0 after Cancel. The
    // steps must therefore end by closing the sheet, and a step that never holds keeps it open. A
    // nonzero sftp selects the SFTP form.
    int Run(CVykPropertyBag& bag, int sftp, std::vector<std::function<bool(HWND, HWND)>> steps)
    {
        m_driver.steps = std::move(steps);
        m_driver.next = 0;
        const int r = ShowFtpAdvancedSheet(nullptr, &bag, sftp);
        EXPECT_EQ(m_driver.steps.size(), m_driver.next) << "steps left when the sheet closed";
        return r;
    }
    // Returns true even if the sheet refuses to close. A test that expects a refusal has to look
    // for the error in its next step.
    static bool Ok(HWND sheet, HWND)
    {
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        return true;
    }
    static bool Cancel(HWND sheet, HWND)
    {
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        return true;
    }
    // The index counts pages from 0 and is captured by value, since the step runs long after Go
    // has returned. The step that follows still checks for a control of the new page.
    static std::function<bool(HWND, HWND)> Go(int index)
    {
        return [index](HWND sheet, HWND) {
            SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
            return true;
        };
    }
    FtpExtDriver m_driver;
    HWND m_window = nullptr;
};

}   // namespace

TEST_F(FtpAdvancedSheet, AcceptedUnchangedWritesTheDefaultKeys)
{
    CVykPropertyBag bag;
    ASSERT_EQ(Run(bag, 0, {Ok}), 1);
    // The two date values are taken from the bag itself, so this comparison proves just that their
    // keys exist. The standard date is then decoded and compared with an all-zero SYSTEMTIME.
    EXPECT_EQ(SheetKeys(bag),
              SheetSortedLines("Adv.iPublicKey=0\nAdv.szKeyFile=\nAdv.iTransferType=1\nAdv.szAsciiTypes=*.pl;*.php\nAdv.uCodePage=65001\n"
              "Adv.iCaseConvert=0\nAdv.DonotDecodePercentage=0\nAdv.bGetAccurateTime=0\nAdv.szTimeZoneKey=\n"
              "Adv.TimeZone.Bias=0\nAdv.TimeZone.StandardBias=0\nAdv.TimeZone.DaylightBias=0\n"
              "Adv.TimeZone.StandardDate=" + Utf8FromWide(bag.GetString("Adv.TimeZone.StandardDate")) +
              "\nAdv.TimeZone.DaylightDate=" + Utf8FromWide(bag.GetString("Adv.TimeZone.DaylightDate")) +
              "\nAdv.bDaylightAdjust=0\nAdv.bPreserveTimestamp=1\nAdv.bModifyAttribute=0\nAdv.wAttributes=0\n"
              "Adv.szAttributeTypes=\nAdv.szAttributeFolders=\nAdv.bCallCwdFirst=0\nAdv.bSendHeatBeat=1\n"));
    SYSTEMTIME zero{};
    SYSTEMTIME read{};
    ASSERT_TRUE(bag.GetSystemTime("Adv.TimeZone.StandardDate", &read));
    EXPECT_EQ(std::memcmp(&read, &zero, sizeof zero), 0);
    // Cancel writes nothing, whatever was changed.
    CVykPropertyBag untouched;
    // A key that is not one of the sheet's, put in first: the final comparison shows both that
    // Cancel added nothing and that it left this key alone.
    untouched.SetString("szServer", u"h");
    EXPECT_EQ(Run(untouched, 0,
                  {Go(5),
                   [](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_CWD_FIRST)) return false;
                       SheetClick(page, IDC_FTPEXT_CWD_FIRST);
                       return true;
                   },
                   Cancel}),
              0);
    EXPECT_EQ(SheetKeys(untouched), "szServer=h\n");
}

TEST_F(FtpAdvancedSheet, PagesChangeTheirKeys)
{
    TestCa ca;
    ASSERT_EQ(ca.Error(), "");
    CVykPropertyBag bag;
    // The permission digits are stored as hexadecimal digits: 0x775 is shown as "775", and 0x755
    // is expected back after the change.
    bag.SetInt("Adv.wAttributes", 0x775);
    std::vector<std::u16string> refusals;
    const std::u16string der = WideFromUtf8(ca.DerCertFile()), pem = WideFromUtf8(ca.CertFile());
    ASSERT_EQ(Run(bag, 0,
                  {// A DER file is refused in the page's red line; the sheet stays.
                   [&](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_CERT_FILE)) return false;
                       // The FTP form hides the certificate store choice, and the path box stays
                       // disabled until the file choice is clicked.
                       EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_FTPEXT_CERT_STORE)));
                       EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_FTPEXT_KEY_FILE)));
                       SheetClick(page, IDC_FTPEXT_CERT_FILE);
                       EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_FTPEXT_KEY_FILE)));
                       SetDlgItemTextW(page, IDC_FTPEXT_KEY_FILE, der.c_str());
                       return true;
                   },
                   Ok,
                   [&](HWND, HWND page) {
                       // The OK before this step was refused, so the sheet is still open. Waiting
                       // for text in the red line makes sure the refusal has been shown before the
                       // path is replaced by the PEM file.
                       if (!SheetPageHas(page, IDC_FTPEXT_ERROR) || SheetText(page, IDC_FTPEXT_ERROR).empty()) return false;
                       refusals.push_back(SheetText(page, IDC_FTPEXT_ERROR));
                       SetDlgItemTextW(page, IDC_FTPEXT_KEY_FILE, pem.c_str());
                       return true;
                   },
                   Go(1),
                   [](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_BY_TYPE)) return false;
                       // Emptied first, so that the click has to fill in the longer list. The
                       // default text, "*.pl;*.php", would otherwise already be there.
                       SetDlgItemTextW(page, IDC_FTPEXT_TYPES, u"");
                       SheetClick(page, IDC_FTPEXT_BY_TYPE);
                       EXPECT_EQ(SheetText(page, IDC_FTPEXT_TYPES), u"*.txt;*.htm;*.html;*.js;*.pl;*.php");
                       return true;
                   },
                   Go(3),
                   [](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_MODIFY)) return false;
                       EXPECT_EQ(SheetText(page, IDC_FTPEXT_PERMISSION_TEXT), u"775");
                       SheetClick(page, IDC_FTPEXT_MODIFY);
                       EXPECT_EQ(SheetText(page, IDC_FTPEXT_TYPES), u"*.pl;");
                       // Group write off: 775 becomes 755.
                       SheetClick(page, IDC_FTPEXT_PERMISSION_FIRST + 4);
                       // Offset 4 is the group's write box: the owner's three come at 0 to 2 and
                       // the group's read at 3. Taking write, worth 2, from the middle 7 leaves 5.
                       EXPECT_EQ(SheetText(page, IDC_FTPEXT_PERMISSION_TEXT), u"755");
                       return true;
                   },
                   Ok}),
              1);
    // Exactly one refusal: the PEM path set afterwards went through without another message.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(der), std::u16string::npos) << Utf8FromWide(refusals[0]);
    // The file choice is stored as 2 on the FTP form, where an unchanged sheet stores 0. The SFTP
    // key choice is stored as 1.
    EXPECT_EQ(bag.GetInt("Adv.iPublicKey"), 2);
    EXPECT_EQ(std::u16string(bag.GetString("Adv.szKeyFile")), pem);
    EXPECT_EQ(bag.GetInt("Adv.iTransferType"), 2);
    EXPECT_EQ(std::u16string(bag.GetString("Adv.szAsciiTypes")), u"*.txt;*.htm;*.html;*.js;*.pl;*.php");
    EXPECT_EQ(bag.GetInt("Adv.bModifyAttribute"), 1);
    EXPECT_EQ(bag.GetInt("Adv.wAttributes"), 0x755);
    EXPECT_EQ(std::u16string(bag.GetString("Adv.szAttributeTypes")), u"*.pl;");
    // The stored file choice reopens with its path, its box enabled.
    ASSERT_EQ(Run(bag, 0,
                  {[&](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_CERT_FILE)) return false;
                       EXPECT_EQ(IsDlgButtonChecked(page, IDC_FTPEXT_CERT_FILE), static_cast<UINT>(BST_CHECKED));
                       EXPECT_EQ(SheetText(page, IDC_FTPEXT_KEY_FILE), pem);
                       EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_FTPEXT_KEY_FILE)));
                       return true;
                   },
                   Cancel}),
              0);
}

TEST_F(FtpAdvancedSheet, SftpHasNoMiscellaneousPageAndNoExactTimes)
{
    CVykPropertyBag bag;
    // Both values start at 1, where an unchanged FTP sheet writes 0. The results can then tell a
    // value forced to 0 from one carried through.
    bag.SetInt("Adv.bGetAccurateTime", 1);
    bag.SetInt("Adv.bCallCwdFirst", 1);
    int pages = 0;
    ASSERT_EQ(Run(bag, 1,
                  {[&](HWND sheet, HWND page) {
                       if (!SheetPageHas(page, IDC_SFTPEXT_KEY)) return false;
                       // The pages are counted at the tab control. The FTP form has a page at
                       // index 5, so it has at least six, while this form must have five.
                       const HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
                       pages = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
                       SheetClick(page, IDC_SFTPEXT_KEY);
                       SetDlgItemTextW(page, IDC_FTPEXT_KEY_FILE, u"/home/u/.ssh/id_ed25519");
                       return true;
                   },
                   Go(4),
                   [](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_ZONE)) return false;
                       // The box cannot be used for SFTP, and the 1 read from the bag is written
                       // back as 0.
                       EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_FTPEXT_ACCURATE_TIME)));
                       return true;
                   },
                   Ok}),
              1);
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(bag.GetInt("Adv.iPublicKey"), 1);
    EXPECT_EQ(std::u16string(bag.GetString("Adv.szKeyFile")), u"/home/u/.ssh/id_ed25519");
    EXPECT_EQ(bag.GetInt("Adv.bGetAccurateTime"), 0);
    // Never shown here: written as read.
    EXPECT_EQ(bag.GetInt("Adv.bCallCwdFirst"), 1);
}

TEST_F(FtpAdvancedSheet, ChosenZoneReopensSelected)
{
    CVykPropertyBag bag;
    std::u16string chosen;
    ASSERT_EQ(Run(bag, 0,
                  {Go(4),
                   [&](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_ZONE)) return false;
                       HWND box = GetDlgItem(page, IDC_FTPEXT_ZONE);
                       // Entry 0 stands for no chosen zone and is selected in a new bag. The
                       // search below therefore starts at 1, and the daylight box is still hidden.
                       EXPECT_EQ(SendMessageW(box, CB_GETCURSEL, 0, 0), 0);
                       EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_FTPEXT_DAYLIGHT)));
                       const LRESULT n = SendMessageW(box, CB_GETCOUNT, 0, 0);
                       EXPECT_GT(n, 10);
                       // The first zone with a daylight rule, found by its name.
                       for (LRESULT i = 1; i < n && chosen.empty(); ++i) {
                           WCHAR t[200] = {};
                           SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
                           // Looks for the name inside the entry, since the entry may hold more
                           // text than that. The whole entry is kept in `chosen` for the
                           // comparison after reopening.
                           if (std::u16string(t).find(u"Europe/Berlin") == std::u16string::npos) continue;
                           SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                           // CB_SETCURSEL changes the selection without telling the parent. The
                           // notification a user's choice would cause is sent by hand, otherwise
                           // the page would not react and show the daylight box.
                           SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_FTPEXT_ZONE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
                           chosen = t;
                       }
                       EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_FTPEXT_DAYLIGHT)));
                       return true;
                   },
                   Ok}),
              1);
    ASSERT_FALSE(chosen.empty());
    // Stored under its Windows name, as task files made on Windows hold it.
    EXPECT_EQ(std::u16string(bag.GetString("Adv.szTimeZoneKey")), u"W. Europe Standard Time");
    EXPECT_EQ(bag.GetInt("Adv.bDaylightAdjust"), 1);
    // The bias is the number of minutes to add to local time to get UTC. Berlin's standard time is
    // one hour ahead, which gives -60.
    EXPECT_EQ(bag.GetInt("Adv.TimeZone.Bias"), -60);
    std::u16string reopened;
    ASSERT_EQ(Run(bag, 0,
                  {Go(4),
                   [&](HWND, HWND page) {
                       if (!SheetPageHas(page, IDC_FTPEXT_ZONE)) return false;
                       HWND box = GetDlgItem(page, IDC_FTPEXT_ZONE);
                       WCHAR t[200] = {};
                       // Reads the selected entry's text and not its index, so the check holds
                       // whatever place the zone has in the list.
                       SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(SendMessageW(box, CB_GETCURSEL, 0, 0)),
                                    reinterpret_cast<LPARAM>(t));
                       reopened = t;
                       return true;
                   },
                   Cancel}),
              0);
    EXPECT_EQ(reopened, chosen);
}

// "Use Proxy" checked with no machine-wide SFTP proxy opens the program
// options at "SFTP Proxy"; the side keeps only its check, no proxy values.
TEST_F(FtpAdvancedSheet, UseProxyWithoutAMachineProxyOpensItsOptionsPage)
{
    // What the click does depends on settings outside the page, so a newly constructed set is
    // installed first. The result then does not hang on what an earlier test left there.
    InitFtpFirewallSettings(FtpFirewallSettings(kFtpFirewallSftp));
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 760, 640}, nullptr, 0));
    auto page = std::make_unique<CDlgBrowse_SFTP>(frame);
    ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
    page->LoadSettings(u"/", CVykPropertyBag());
    int shownPage = -1;
    // The steps are set here and not through Run, because the click on the page opens the sheet,
    // not ShowFtpAdvancedSheet.
    m_driver.steps = {[&](HWND sheet, HWND) {
                          const HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
                          shownPage = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
                          return true;
                      },
                      Cancel};
    m_driver.next = 0;
    // The click is sent, not posted, so it returns after the driver has cancelled the options
    // sheet. The step count and shownPage can be read at once.
    SheetClick(page->m_hWnd, IDC_FTP_USE_PROXY);
    EXPECT_EQ(m_driver.next, m_driver.steps.size());
    EXPECT_EQ(shownPage, kOptionsPageSftpProxy);
    // SaveSettings needs a server name; the page was loaded from an empty bag and has none yet.
    SetDlgItemTextW(page->m_hWnd, IDC_FTP_SERVER, u"host");
    std::u16string root;
    CVykPropertyBag side;
    ASSERT_EQ(page->SaveSettings(root, side, 1), 1);
    EXPECT_EQ(side.GetInt("bUseFirewall"), 1);
    for (int i = 0; i < side.GetCount(); ++i)
        EXPECT_EQ(std::string(side.GetAt(i)->GetName()).find("Proxy"), std::string::npos) << side.GetAt(i)->GetName();
    // Unchecking never opens it.
    m_driver.steps.clear();
    m_driver.next = 0;
    // With no steps set, nothing would close a sheet opened by this click, and the test would not
    // get past this line.
    SheetClick(page->m_hWnd, IDC_FTP_USE_PROXY);
    EXPECT_EQ(IsDlgButtonChecked(page->m_hWnd, IDC_FTP_USE_PROXY), static_cast<UINT>(BST_UNCHECKED));
    // The page is a child of the frame, so its window is destroyed first, while the page object
    // still exists.
    page->DestroyWindow();
    frame->DestroyWindow();
}
