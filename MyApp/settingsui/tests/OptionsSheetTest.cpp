// The program options sheet as the user drives it: pages changed and left,
// OK applying to the machine store and the start entries, refusals that
// keep the page, and Cancel that stores nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "UiTestSupport.h"
#include "13-settingsui.h"
#include "desktop/UiServices.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/netshare.h"
#include "platform/prsht.h"
#include "platform/winuser.h"
#include "settingsui/DlgResourceLogon.h"
#include "settingsui/OptionPages.h"
#include "settingsui/OptionsSheet.h"
#include "settingsui/PropertyPageLog.h"
#include "settingsui/TaskWizard.h"
#include "12-shell.h"
#include "shell/AccessPassword.h"
#include "shell/StartAtLogon.h"
#include "support/SmbServer.h"
#include "support/ToolRun.h"
#include "support/TempDir.h"
#include "tasks/FtpFirewall.h"
#include "tasks/GlobalSettings.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/MailServer.h"
#include "tasks/UiSettings.h"

namespace {

// Steps run against the open sheet from a timer of a window of the test,
// each once the sheet (or a window it opened) is the active window.
struct SheetDriver {
    // A step returns false while the window it waits for is not there and is then called again at
    // a later tick. It must do so before it changes anything, or the change would be repeated.
    std::vector<std::function<bool(HWND sheet, HWND page)>> steps;
    // Index of the step to run next. It equals the number of steps once all have run, which Run
    // and RunLogPage check after the sheet has closed.
    size_t next = 0;
    std::vector<std::u16string> boxes;   // message boxes shown
};
// The window procedure and the message box hook take no context argument, so they find the driver
// of the running test here. It is null outside a test, and both check for that.
SheetDriver* g_driver = nullptr;

// Runs at most one step per timer message. The sheet is modal and blocks the test's own code, so
// the steps get their turn from the message loop that the sheet itself runs.
LRESULT SheetDriverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && g_driver && g_driver->next < g_driver->steps.size()) {
        HWND sheet = GetActiveWindow();
        // Only a property sheet answers this message with a page. For a plain dialog such as the
        // resource logon the result is null, and the dialog then serves as its own page.
        HWND page = sheet ? reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
        if (!page) page = sheet;   // a dialog of its own
        // Taken before it runs: a step that opens a modal window (a nested
        // sheet) lets the next step run inside it.
        const size_t i = g_driver->next++;
        // Without a window, or when the step returns false, the index is put back so the same step
        // is tried again at the next tick.
        if (!page || !g_driver->steps[i](sheet, page)) g_driver->next = i;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Records the text and answers as if OK had been pressed. Tests check the list to see that a
// refusal was reported, or that nothing was.
int SheetBoxHook(const WCHAR* text, const WCHAR*, UINT)
{
    if (g_driver) g_driver->boxes.push_back(text);
    return IDOK;
}

std::u16string Text(HWND page, int id)
{
    // The buffer starts zeroed, so a control that does not exist reads as empty text. Text beyond
    // 299 characters would be cut.
    WCHAR text[300] = {};
    GetDlgItemTextW(page, id, text, 300);
    return text;
}

// The message is sent and not posted, so the page has handled the click before the next line of a
// step looks at the result.
void Click(HWND page, int id) { SendMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }

// Replaces the whole text of the control in one go; there are no single key strokes.
void Type(HWND page, int id, const char16_t* text) { SetDlgItemTextW(page, id, text); }

// Picks the entry by the type number kept as its item data, so a step does not depend on the order
// of the list.
void ChooseType(HWND page, int type)
{
    HWND combo = GetDlgItem(page, IDC_PROXY_TYPE);
    const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == type) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    // CB_SETCURSEL changes the selection without telling the parent. The notification is sent by
    // hand, otherwise the page would not adapt its port and user fields to the new type.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_PROXY_TYPE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

// A page is recognised by a control that it alone is expected to have. Steps use this to wait
// until the right page is showing.
bool PageIs(HWND page, int id) { return GetDlgItem(page, id) != nullptr; }

// Every file of the stores with its bytes.
std::map<std::string, std::string> StoreFiles(const std::string& root)
{
    // Keyed by path, so comparing two snapshots finds added and removed files as well as changed
    // bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[e.path().string()] = bytes.str();
    }
    return files;
}

// Gives each test its own directories and freshly initialised settings, and drives modal sheets
// through a timer. A test passes its steps to Run or RunLogPage, which return when the sheet
// closes, and then reads the stores back.
class OptionsSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only these two directories are made here. The stores and the data directory are just
        // named by the variables below.
        std::filesystem::create_directories(m_dir.Join("config"));
        std::filesystem::create_directories(m_dir.Join("runtime"));
        // These variables are set before the settings are touched, so that loading and saving stay
        // inside the test's own directory.
        setenv("TARVENIX_MACHINE_CONFIG_DIR", m_dir.Join("stores/machine").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", m_dir.Join("stores/user").c_str(), 1);
        setenv("TARVENIX_MACHINE_DATA_DIR", m_dir.Join("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_dir.Join("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.Join("runtime").c_str(), 1);
        // The settings are objects of the process and outlive a test. Without this reset a page
        // would open with what the previous test entered.
        ResetGlobalSettings(GlobalSettings());
        std::memset(&MailServerSettings(), 0, sizeof(tagMAIL_SERVER));
        InitMailServerSettings(&MailServerSettings());
        InitFtpFirewallSettings(FtpFirewallSettings(0));
        InitFtpFirewallSettings(FtpFirewallSettings(1));
        GetHttpProxyInfo() = CHttpProxyInfo();
        SetProgramInstanceNumber(0);
        // A window class can be registered once under its name, while SetUp runs for every test.
        // The static keeps the first result for the whole process.
        static const bool registered = uitest::RegisterTestClass(u"TvxSheetDriver", SheetDriverProc);
        ASSERT_TRUE(registered);
        m_window = CreateWindowExW(0, u"TvxSheetDriver", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window);
        // The timer belongs to a window of the test and not to the sheet, so it keeps ticking
        // while sheets open, nest and close.
        SetTimer(m_window, 1, 15, nullptr);
        g_driver = &m_driver;
        SetMessageBoxHook(SheetBoxHook);
    }
    // The hook and the driver are detached before the window goes, so nothing can reach m_driver
    // once the fixture is being destroyed.
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        g_driver = nullptr;
        KillTimer(m_window, 1);
        DestroyWindow(m_window);
        for (const char* v : {"TARVENIX_MACHINE_CONFIG_DIR", "TARVENIX_USER_CONFIG_DIR", "TARVENIX_MACHINE_DATA_DIR",
                              "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            unsetenv(v);
    }
    // The task sheet with the Log page alone; true when ended with OK.
    bool RunLogPage(std::vector<std::function<bool(HWND, HWND)>> steps)
    {
        m_driver.steps = std::move(steps);
        m_driver.next = 0;
        CTaskWizard sheet(IDS_TASK_PROPERTIES);
        CPropertyPageLog log;
        sheet.AddTaskPage(&log, true);
        // Leaves the Apply button out, so the sheet can be ended with OK or Cancel alone.
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        const INT_PTR r = sheet.DoModal();
        // A sheet that closes too early leaves steps that never ran, and their checks would be
        // skipped without a sign. This comparison makes that a failure.
        EXPECT_EQ(m_driver.steps.size(), m_driver.next) << "steps left when the sheet closed";
        return r == IDOK;
    }
    // The sheet at a page with the steps; its result.
    int Run(int page, std::vector<std::function<bool(HWND, HWND)>> steps)
    {
        // Steps and index are replaced for every run, but the recorded boxes are kept. A test with
        // several runs sees the boxes of all of them.
        m_driver.steps = std::move(steps);
        m_driver.next = 0;
        // Blocks until the sheet closes. The tests get 1 after OK and 0 after Cancel.
        const int r = ShowOptionsSheet(nullptr, page);
        EXPECT_EQ(m_driver.steps.size(), m_driver.next) << "steps left when the sheet closed";
        return r;
    }
    // Has the shape of a step so it can stand in a list. It returns true even if the page refuses
    // to close; the step after it then finds the same page and checks the focus.
    static bool Ok(HWND sheet, HWND)
    {
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        return true;
    }
    // Counterpart of Ok for runs that must leave the stores as they were.
    static bool Cancel(HWND sheet, HWND)
    {
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        return true;
    }

    // Root of all the directories named in SetUp.
    TempDir m_dir;
    HWND m_window = nullptr;
    SheetDriver m_driver;
};

TEST_F(OptionsSheetTest, MailPageStoresTheServerAndCancelStoresNothing)
{
    const int r = Run(kOptionsPageMail, {
        [](HWND, HWND page) {
            // The first tick may come before the page exists, so the step waits here until its
            // control can be found.
            if (!PageIs(page, IDC_MAIL_SMTP)) return false;
            Type(page, IDC_MAIL_SMTP, u"127.0.0.1");
            Type(page, IDC_MAIL_FROM, std::u16string(200, u'm').c_str());
            Type(page, IDC_MAIL_TIMEOUT, u"");
            EXPECT_EQ(u"25", Text(page, IDC_MAIL_SMTP_PORT));
            // Ticking SSL moves 25 to 465 and clearing it moves it back. The port 2525 typed below
            // survives both clicks because it is not one of the standard ports.
            Click(page, IDC_MAIL_SSL);
            EXPECT_EQ(u"465", Text(page, IDC_MAIL_SMTP_PORT));
            Click(page, IDC_MAIL_SSL);
            EXPECT_EQ(u"25", Text(page, IDC_MAIL_SMTP_PORT));
            Type(page, IDC_MAIL_SMTP_PORT, u"2525");
            Click(page, IDC_MAIL_SSL);
            Click(page, IDC_MAIL_SSL);
            EXPECT_EQ(u"2525", Text(page, IDC_MAIL_SMTP_PORT));
            Click(page, IDC_MAIL_AUTH_SMTP);
            Type(page, IDC_MAIL_USER, u"ann");
            Type(page, IDC_MAIL_PASSWORD, u"Secret");
            return true;
        },
        Ok,
    });
    ASSERT_EQ(1, r);
    tagMAIL_SERVER back;
    // Zeroed first, so the values checked below can only come from the store and not from the
    // settings in memory.
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(1, LoadMailServerSettings(&back));
    EXPECT_STREQ("127.0.0.1", back.szSmtpServer);
    // SMTP authentication is stored as this word in the place of the POP3 server, with port 0.
    EXPECT_STREQ("SMTP", back.szPop3Server);
    EXPECT_EQ(0, back.iPop3Port);
    EXPECT_EQ(2525, back.iSmtpPort);
    // The time-out was emptied on the page, and an empty field is stored as the default of 60
    // seconds.
    EXPECT_EQ(60, back.iTimeOut);
    EXPECT_EQ(200u, std::strlen(back.szMailFrom));
    EXPECT_STREQ("Secret", back.szPop3Password);
    // The text after the stream operator is evaluated only when the check fails, and then there is
    // a first box to print.
    EXPECT_TRUE(m_driver.boxes.empty()) << std::string(m_driver.boxes[0].begin(), m_driver.boxes[0].end());

    // Reopened: SMTP authentication again; edits then Cancel change no file.
    const auto before = StoreFiles(m_dir.Join("stores"));
    EXPECT_EQ(0, Run(kOptionsPageMail, {
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_MAIL_SMTP)) return false;
                         EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, IDC_MAIL_AUTH_SMTP));
                         EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_MAIL_POP3)));
                         // With an empty server the mail page accepts anything and would switch
                         // mail off, so this edit would show in the files if it were saved.
                         Type(page, IDC_MAIL_SMTP, u"");
                         return true;
                     },
                     [](HWND sheet, HWND) {
                         // Changing the page makes the mail page give up its values to the sheet.
                         // The Cancel that follows must drop these too, not just those of the page
                         // in view.
                         SendMessageW(sheet, PSM_SETCURSEL, kOptionsPageHttpProxy, 0);
                         return true;
                     },
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_HTTP_GIVEN)) return false;
                         Click(page, IDC_HTTP_GIVEN);
                         Type(page, IDC_HTTP_HOST, u"localhost");
                         return true;
                     },
                     Cancel,
                 }));
    EXPECT_EQ(before, StoreFiles(m_dir.Join("stores")));
}

TEST_F(OptionsSheetTest, ProxyPagesRefuseWhatCannotWorkAndKeepTheNamesTyped)
{
    const int r = Run(kOptionsPageFtpProxy, {
        [](HWND, HWND page) {
            if (!PageIs(page, IDC_PROXY_TYPE)) return false;
            // Type 12 has no user, so both the user and the password field disappear and the port
            // becomes 1080. Type 5 below brings them back with port 21.
            ChooseType(page, 12);
            EXPECT_EQ(u"1080", Text(page, IDC_PROXY_PORT));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_PROXY_USER)));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_PROXY_PASSWORD)));
            ChooseType(page, 5);
            EXPECT_EQ(u"21", Text(page, IDC_PROXY_PORT));
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_PROXY_USER)));
            Type(page, IDC_PROXY_HOST, u"ftpproxy.example");
            return true;
        },
        // No user for type 5: the page stays, the user field has the focus.
        Ok,
        [](HWND, HWND page) {
            // Checked and not waited for: after a refused OK the same page must still be there.
            EXPECT_TRUE(PageIs(page, IDC_PROXY_TYPE));
            EXPECT_EQ(GetDlgItem(page, IDC_PROXY_USER), GetFocus());
            // Type 10 needs no user, so this choice lifts the refusal and lets the next step leave
            // the page.
            ChooseType(page, 10);
            EXPECT_EQ(u"3128", Text(page, IDC_PROXY_PORT));
            return true;
        },
        [](HWND sheet, HWND) {
            SendMessageW(sheet, PSM_SETCURSEL, kOptionsPageHttpProxy, 0);
            return true;
        },
        [](HWND, HWND page) {
            if (!PageIs(page, IDC_HTTP_GIVEN)) return false;
            Click(page, IDC_HTTP_GIVEN);
            Type(page, IDC_HTTP_HOST, u"localhost");
            Type(page, IDC_HTTP_PORT, u"8080");
            // Names under .invalid are reserved and do not resolve, so this host is refused
            // whatever network the test runs in.
            Type(page, IDC_HTTPS_HOST, u"no-such-host.invalid");
            return true;
        },
        Ok,
        [](HWND, HWND page) {
            EXPECT_TRUE(PageIs(page, IDC_HTTP_GIVEN));
            EXPECT_EQ(GetDlgItem(page, IDC_HTTPS_HOST), GetFocus());
            // An empty https host is allowed. The setting then holds just the first proxy, written
            // as "localhost:8080".
            Type(page, IDC_HTTPS_HOST, u"");
            return true;
        },
        Ok,
    });
    ASSERT_EQ(1, r);
    CHttpProxyInfo back;
    // Read back from the store to show that both pages were saved by the one OK, including the FTP
    // page left earlier.
    ASSERT_EQ(1, CHttpProxyInfo::LoadHttpProxySettings(&back));
    // 2 is the value for a proxy given on the page, which goes with the IDC_HTTP_GIVEN choice.
    EXPECT_EQ(2, back.iProxyUse);
    ASSERT_TRUE(back.pszSetting);
    EXPECT_EQ(u"localhost:8080", std::u16string(back.pszSetting));
    tagFTP_FIREWALL ftp;
    InitFtpFirewallSettings(ftp);
    ASSERT_EQ(1, LoadFtpFirewallSettings(&ftp, kFtpFirewallFtp));
    EXPECT_EQ(10, ftp.iType);
    EXPECT_EQ(3128, ftp.wPort);
    EXPECT_EQ(u"ftpproxy.example", std::u16string(ftp.szHost));
}

TEST_F(OptionsSheetTest, FtpActiveModeChecksTheAddressesItNeeds)
{
    ASSERT_EQ(1, Run(kOptionsPageFtpActive, {
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_FTPAM_STATIC)) return false;
                         // Choosing the static address enables its own field and disables the one
                         // for the query, so each mode can be checked for just the input it needs.
                         Click(page, IDC_FTPAM_STATIC);
                         EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_FTPAM_STATIC_ADDRESS)));
                         EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_FTPAM_URL)));
                         Type(page, IDC_FTPAM_STATIC_ADDRESS, u"no such host.invalid");
                         return true;
                     },
                     Ok,   // neither an address nor a name that resolves
                     [](HWND, HWND page) {
                         EXPECT_EQ(GetDlgItem(page, IDC_FTPAM_STATIC_ADDRESS), GetFocus());
                         // With the query chosen, the static address no longer counts, and the bad
                         // text left in its field does not block the page.
                         Click(page, IDC_FTPAM_QUERY);
                         EXPECT_EQ(u"0.0.0.0", Text(page, IDC_FTPAM_PROXY));
                         Type(page, IDC_FTPAM_PROXY, u"");
                         return true;
                     },
                     Ok,   // the query's proxy emptied: refused
                     [](HWND, HWND page) {
                         EXPECT_EQ(GetDlgItem(page, IDC_FTPAM_PROXY), GetFocus());
                         Type(page, IDC_FTPAM_PROXY, u"0.0.0.0");
                         // The limit is on at first, so one click clears it and bLimitPorts is
                         // read back as 0.
                         Click(page, IDC_FTPAM_LIMIT);   // off
                         return true;
                     },
                     Ok,
                 }));
    tagFTP_ACTIVE_MODE back;
    InitFtpActiveModeSettings(back);
    ASSERT_EQ(1, LoadFtpActiveModeSettings(&back));
    EXPECT_EQ(2, back.iExternalIPMode);
    EXPECT_EQ(0u, back.dwHttpProxyIP);
    EXPECT_EQ(0, back.bLimitPorts);
}

TEST_F(OptionsSheetTest, StartEntriesFollowTheBoxesUnderTheInstanceNames)
{
    // Instance 0 uses the bare names. Instance 3 adds its number, as ":3" in the autostart entry
    // and as "(3)" in the task name.
    for (unsigned instance : {0u, 3u}) {
        SCOPED_TRACE(instance);
        // Set before the sheet opens, because the General page works on the entries of the current
        // instance.
        SetProgramInstanceNumber(instance);
        const std::u16string runName = AutoRunRunName(instance), taskName = AutoRunTaskName(instance);
        EXPECT_EQ(instance ? u"StartTarvenix:3" : u"StartTarvenix", runName);
        EXPECT_EQ(instance ? u"StartTarvenix(3)" : u"StartTarvenix", taskName);
        // Checked: no user manager runs here, so the autostart entry takes
        // the logon task's place, with the record beside it.
        ASSERT_EQ(1, Run(kOptionsPageGeneral, {
                         [](HWND, HWND page) {
                             if (!PageIs(page, IDC_OPT_START_WITH_SYSTEM)) return false;
                             // Each round removes its own entries, so the box must open unchecked
                             // for both instances.
                             EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(page, IDC_OPT_START_WITH_SYSTEM));
                             Click(page, IDC_OPT_START_WITH_SYSTEM);
                             Click(page, IDC_OPT_START_TRAY);
                             return true;
                         },
                         Ok,
                     }));
        BOOL present = FALSE, tray = FALSE, priv = FALSE;
        // The autostart entry and the record beside it are read separately, since one could be
        // written without the other. Both must also carry the tray choice.
        ReadRunValue(runName.c_str(), &present, &tray, nullptr, 0);
        EXPECT_TRUE(present);
        EXPECT_TRUE(tray);
        ReadAutoRunRecord(taskName.c_str(), &present, &tray, &priv, nullptr, 0);
        EXPECT_TRUE(present);
        EXPECT_TRUE(tray);
        EXPECT_TRUE(std::filesystem::exists(AutoRunEntryPath(runName.c_str())));

        // OK with nothing changed while unchecked deletes stale entries.
        ASSERT_EQ(1, Run(kOptionsPageGeneral, {
                         [](HWND, HWND page) {
                             if (!PageIs(page, IDC_OPT_START_WITH_SYSTEM)) return false;
                             EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, IDC_OPT_START_WITH_SYSTEM));
                             EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, IDC_OPT_START_TRAY));
                             // Clearing the start box has to remove both parts, even though the
                             // tray box below it stays checked.
                             Click(page, IDC_OPT_START_WITH_SYSTEM);
                             return true;
                         },
                         Ok,
                     }));
        ReadRunValue(runName.c_str(), &present, &tray, nullptr, 0);
        EXPECT_FALSE(present);
        ReadAutoRunRecord(taskName.c_str(), &present, &tray, &priv, nullptr, 0);
        EXPECT_FALSE(present);
        // A stale entry and record: an unchanged OK removes them.
        ASSERT_TRUE(WriteRunValue(runName.c_str(), TRUE, u""));
        ASSERT_TRUE(WriteAutoRunRecord(taskName.c_str(), TRUE, u"", FALSE));
        tagAUTOSTART_STATE state;
        // Confirms that the pair written directly above counts as an enabled start, which is what
        // the page shows as checked when it opens.
        ReadAutoStartState(instance, state);
        ASSERT_TRUE(state.start);
        ASSERT_EQ(1, Run(kOptionsPageGeneral, {
                         [](HWND, HWND page) {
                             if (!PageIs(page, IDC_OPT_START_WITH_SYSTEM)) return false;
                             // The box opens checked because of the entry and the record written
                             // above, so this one click clears it.
                             Click(page, IDC_OPT_START_WITH_SYSTEM);
                             return true;
                         },
                         Ok,
                     }));
        ReadAutoStartState(instance, state);
        EXPECT_FALSE(state.runPresent);
        EXPECT_FALSE(state.recordPresent);
        EXPECT_FALSE(std::filesystem::exists(AutoRunEntryPath(runName.c_str())));
    }
    // The instance number belongs to the process, so it is put back for whatever runs next.
    SetProgramInstanceNumber(0);
}

TEST_F(OptionsSheetTest, TempFolderShownIsNotStoredUnlessChosen)
{
    ASSERT_EQ(1, Run(kOptionsPageTemp, {
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_OPT_TEMP_FOLDER)) return false;
                         // The page shows a folder although none has been chosen. The check of
                         // szTempDir below makes sure that this display value does not become a
                         // stored choice.
                         EXPECT_FALSE(Text(page, IDC_OPT_TEMP_FOLDER).empty());
                         Type(page, IDC_OPT_TEMP_DAYS, u"-2");
                         return true;
                     },
                     Ok,
                 }));
    // Memory is cleared before loading, so the values below prove what was written to the store.
    ResetGlobalSettings(GlobalSettings());
    ASSERT_EQ(1, LoadGlobalSettings());
    EXPECT_EQ(0, GlobalSettings().szTempDir[0]);
    // Negative days are kept in an unsigned field: -2 wraps to 4294967294, and the cast here makes
    // the same conversion.
    EXPECT_EQ(static_cast<DWORD>(-2), GlobalSettings().dwTempClearDays);
    const std::string chosen = m_dir.Join("tmp-for-tasks");
    ASSERT_EQ(1, Run(kOptionsPageTemp, {
                     [chosen](HWND, HWND page) {
                         if (!PageIs(page, IDC_OPT_TEMP_FOLDER)) return false;
                         Type(page, IDC_OPT_TEMP_FOLDER, std::u16string(chosen.begin(), chosen.end()).c_str());
                         return true;
                     },
                     Ok,
                 }));
    ResetGlobalSettings(GlobalSettings());
    ASSERT_EQ(1, LoadGlobalSettings());
    EXPECT_EQ(std::u16string(chosen.begin(), chosen.end()), std::u16string(GlobalSettings().szTempDir));
}

// "name%YYYYMMDD-HHMMSS%.ext" with the digits of a time stamp.
bool ShowsStamp(const std::u16string& text, const std::u16string& name, const std::u16string& ext)
{
    // 18 is the stamp of 17 characters plus the dot. "report%20260304-050607%.csv" has 6 + 18 + 3
    // = 27. Checking the length first keeps the fixed positions below inside the text.
    if (text.size() != name.size() + 18 + ext.size() || text.compare(0, name.size(), name) != 0) return false;
    const std::u16string stamp = text.substr(name.size(), 17);
    // Positions 1 to 15 must be digits except the dash at 9. Whether they form a real date is not
    // checked, since the value depends on the clock.
    for (size_t i = 1; i < 16; ++i)
        if (i != 9 && (stamp[i] < u'0' || stamp[i] > u'9')) return false;
    return stamp[0] == u'%' && stamp[9] == u'-' && stamp[16] == u'%' && text.substr(name.size() + 17) == u"." + ext;
}

TEST_F(OptionsSheetTest, LogPageShowsTheStampStoresTheNameAndAsksForAMailServer)
{
    // The working task is shared by the process, so the test starts from an empty one and clears
    // it again at the end.
    ResetTaskSheet();
    ASSERT_TRUE(RunLogPage({
        [](HWND, HWND page) {
            if (!PageIs(page, IDC_LOG_FILE)) return false;
            Click(page, IDC_LOG_EXPORT);
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, IDC_LOG_FILE)));
            // Setting the text is enough for the page to rewrite the field: the stamp is there
            // when the next line reads it.
            Type(page, IDC_LOG_FILE, u"report.txt");
            EXPECT_TRUE(ShowsStamp(Text(page, IDC_LOG_FILE), u"report", u"csv"));
            Type(page, IDC_LOG_FILE, u"report.HTML");
            EXPECT_TRUE(ShowsStamp(Text(page, IDC_LOG_FILE), u"report", u"HTML"));
            Type(page, IDC_LOG_FILE, u"%TEMP%\\x.csv");
            EXPECT_TRUE(ShowsStamp(Text(page, IDC_LOG_FILE), u"%TEMP%\\x", u"csv"));
            // No mail server: the options open at the mail page.
            Click(page, IDC_LOG_MAIL);
            return true;
        },
        [](HWND sheet, HWND page) {
            if (!PageIs(page, IDC_MAIL_SMTP)) return false;
            // Cancelling leaves the program without a mail server, and that is the case the next
            // step checks.
            SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
            return true;
        },
        [](HWND sheet, HWND page) {
            // Waits until the task sheet is active again. Without a server the mail box must have
            // been cleared and the address field disabled.
            if (!PageIs(page, IDC_LOG_FILE)) return false;
            EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(page, IDC_LOG_MAIL));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, IDC_LOG_ADDRESS)));
            SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
            return true;
        },
    }));
    // The field showed the name with a stamp, but the plain name is stored. %TEMP% is kept as
    // typed and not expanded.
    EXPECT_EQ(u"%TEMP%\\x.csv", std::u16string(TaskSheet().working.Log.szLogFile));
    EXPECT_EQ(1, TaskSheet().working.Log.bSaveLogFile);
    EXPECT_EQ(0u, TaskSheet().working.Log.bSendMail);

    ASSERT_TRUE(RunLogPage({
        [](HWND sheet, HWND page) {
            if (!PageIs(page, IDC_LOG_FILE)) return false;
            Type(page, IDC_LOG_FILE, u"report.txt");
            // OK is pressed right after typing, so the conversion of .txt to .csv must not depend
            // on the field losing the focus first.
            SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
            return true;
        },
    }));
    EXPECT_EQ(u"report.csv", std::u16string(TaskSheet().working.Log.szLogFile));
    ResetTaskSheet();
}

TEST_F(OptionsSheetTest, ResourceLogonAgainstSmbdKeepsTheDialogUntilTheShareAccepts)
{
    SmbServer smb("Right-pass1");
    ASSERT_TRUE(smb.Error().empty()) << smb.Error();
    CDlgResourceLogon dialog;
    dialog.resource = smb.SharePath();
    // The steps are set directly because this dialog is neither the options sheet nor the task
    // sheet, so neither Run nor RunLogPage fits.
    m_driver.steps = {
        [&smb](HWND dlg, HWND) {
            if (!GetDlgItem(dlg, IDC_LOGON_USER)) return false;
            // No user given: the login name.
            EXPECT_EQ(std::u16string(smb.User().begin(), smb.User().end()), Text(dlg, IDC_LOGON_USER));
            // "@" is no user at all; this server takes no guests.
            Type(dlg, IDC_LOGON_USER, u"@");
            // Sent to the dialog as the command its OK button would give. The logon attempt and
            // the message box of a refusal are both over when this returns.
            SendMessageW(dlg, WM_COMMAND, IDOK, 0);
            return true;
        },
        [&smb](HWND dlg, HWND) {
            EXPECT_TRUE(GetDlgItem(dlg, IDC_LOGON_USER)) << "the dialog stays";
            Type(dlg, IDC_LOGON_USER, std::u16string(smb.User().begin(), smb.User().end()).c_str());
            Type(dlg, IDC_LOGON_PASSWORD, u"wrong");
            SendMessageW(dlg, WM_COMMAND, IDOK, 0);
            return true;
        },
        [](HWND dlg, HWND) {
            EXPECT_TRUE(GetDlgItem(dlg, IDC_LOGON_USER)) << "the dialog stays";
            Type(dlg, IDC_LOGON_PASSWORD, u"Right-pass1");
            SendMessageW(dlg, WM_COMMAND, IDOK, 0);
            return true;
        },
    };
    m_driver.next = 0;
    EXPECT_EQ(IDOK, dialog.DoModal());
    // Replaces the check that Run makes at its end: all three steps have run.
    EXPECT_EQ(3u, m_driver.next);
    // Two attempts were refused, so there are two boxes. The third attempt closes the dialog
    // without one.
    ASSERT_EQ(2u, m_driver.boxes.size());
    for (const std::u16string& box : m_driver.boxes) {
        EXPECT_NE(std::u16string::npos, box.find(ResourceLogonErrorText(ERROR_LOGON_FAILURE)));
        // The password that was typed must not appear in the message.
        EXPECT_EQ(std::u16string::npos, box.find(u"wrong"));
    }
    EXPECT_EQ(u"Right-pass1", dialog.netPassword);
    EXPECT_TRUE(dialog.lastError.empty());
    // Drops the connection to the share by force, so that it does not outlast the server of this
    // test.
    WNetCancelConnection2W(dialog.resource.c_str(), 0, TRUE);
}

TEST_F(OptionsSheetTest, ProtectionAsksTheCurrentPasswordAndViewKeepsAColumn)
{
    // Puts a password in place first, so the page has something to ask for before it accepts a new
    // one.
    ASSERT_TRUE(StoreProtectPassword(u"Old-secret"));
    ASSERT_EQ(1, Run(kOptionsPageProtection, {
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_OPT_PASSWORD_CURRENT)) return false;
                         // The stored password is never shown.
                         EXPECT_EQ(u"", Text(page, IDC_OPT_PASSWORD));
                         Type(page, IDC_OPT_PASSWORD, u"New-secret");
                         Type(page, IDC_OPT_PASSWORD_CONFIRM, u"New-secret");
                         return true;
                     },
                     Ok,   // no current password: refused
                     [](HWND, HWND page) {
                         EXPECT_EQ(GetDlgItem(page, IDC_OPT_PASSWORD_CURRENT), GetFocus());
                         Type(page, IDC_OPT_PASSWORD_CURRENT, u"wrong");
                         return true;
                     },
                     Ok,   // a wrong one: refused
                     [](HWND, HWND page) {
                         EXPECT_EQ(GetDlgItem(page, IDC_OPT_PASSWORD_CURRENT), GetFocus());
                         // Two refusals later the old password must still hold: nothing may be
                         // stored before all the checks have passed.
                         EXPECT_TRUE(CheckProtectPassword(u"Old-secret"));
                         Type(page, IDC_OPT_PASSWORD_CURRENT, u"Old-secret");
                         // Differs from the new password in the case of the last letter alone, so
                         // the comparison has to respect case.
                         Type(page, IDC_OPT_PASSWORD_CONFIRM, u"New-secreT");
                         return true;
                     },
                     Ok,   // the two differ: refused
                     [](HWND, HWND page) {
                         EXPECT_EQ(GetDlgItem(page, IDC_OPT_PASSWORD_CONFIRM), GetFocus());
                         Type(page, IDC_OPT_PASSWORD_CONFIRM, u"New-secret");
                         return true;
                     },
                     [](HWND sheet, HWND) {
                         SendMessageW(sheet, PSM_SETCURSEL, 1, 0);   // View
                         return true;
                     },
                     [](HWND, HWND page) {
                         if (!PageIs(page, IDC_OPT_SHOW_OVERVIEW)) return false;
                         // This page saves when it is left, before any OK. The new password is
                         // therefore already valid while the sheet is still open on View.
                         EXPECT_TRUE(CheckProtectPassword(u"New-secret")) << "stored when the page was left";
                         // A click toggles, so a box is clicked only if it is checked. Both
                         // columns end up off whatever the starting state was.
                         if (IsDlgButtonChecked(page, IDC_OPT_SHOW_OVERVIEW)) Click(page, IDC_OPT_SHOW_OVERVIEW);
                         if (IsDlgButtonChecked(page, IDC_OPT_SHOW_DESCRIPTION)) Click(page, IDC_OPT_SHOW_DESCRIPTION);
                         return true;
                     },
                     Ok,   // no column: Task Description checked again, the page stays
                     [](HWND, HWND page) {
                         EXPECT_TRUE(PageIs(page, IDC_OPT_SHOW_OVERVIEW));
                         EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(page, IDC_OPT_SHOW_DESCRIPTION));
                         return true;
                     },
                     Ok,
                 }));
    EXPECT_TRUE(CheckProtectPassword(u"New-secret"));
    // The refusal switched the description column back on by itself, and the second OK stored that
    // state.
    EXPECT_EQ(1u, UiSettings().bShowTaskDescription);
    EXPECT_EQ(0u, UiSettings().bShowTaskOverview);
    StoreProtectPassword(u"");
}

// In place of pkexec: the helper itself, with this process's rights.
BOOL SheetRunHelper(const std::vector<std::u16string>& args, DWORD* result)
{
    const std::u16string helper = WideFromUtf8(TVX_ELEVATION_HELPER);
    // Holds bare pointers into the helper name and the caller's strings, which must stay alive and
    // unchanged until the process has run.
    std::vector<const WCHAR*> argv = {helper.c_str()};
    for (const std::u16string& a : args) argv.push_back(a.c_str());
    std::string out;
    DWORD code = 0;
    // FALSE means that the helper could not be run at all. What the operation itself returned is
    // the number the helper prints, handed over through result; the exit code is not used.
    if (!RunProcessForOutput(argv.data(), static_cast<int>(argv.size()), &out, &code)) return FALSE;
    *result = static_cast<DWORD>(std::strtoul(out.c_str(), nullptr, 10));
    return TRUE;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(OptionsSheetTest, MachineChangesReachTheRunningServiceAndAStoppedOneIsLeftAlone)
{
    ::chmod(m_dir.Path().c_str(), 0755);
    std::filesystem::create_directories(m_dir.Join("data"));
    ::chmod(m_dir.Join("data").c_str(), 0700);
    // TearDown does not know these two variables, so the test unsets them itself at the end. They
    // are set before the first helper call.
    setenv("TARVENIX_SERVICE_RUN_DIR", m_dir.Join("run").c_str(), 1);
    setenv("TARVENIX_USER_DATA_DIR", m_dir.Join("user-data").c_str(), 1);
    // From here on, changes that need elevated rights go through SheetRunHelper, so no password
    // prompt can stop the test.
    SetElevationRunner(&SheetRunHelper);
    const std::string log = m_dir.Join("data/service.log");
    // Opens the file anew at each call, because the service keeps adding to it. A log that does
    // not exist yet reads as empty text.
    auto serviceLog = [&log] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    DWORD result = 1;
    // The service has to be installed before it can be started. Its log is printed when either
    // step reports anything but 0.
    ASSERT_TRUE(SheetRunHelper({u"IoControl", u"7", u"0"}, &result));   // install
    ASSERT_EQ(0u, result) << serviceLog();
    ASSERT_TRUE(SheetRunHelper({u"IoControl", u"5", u"0"}, &result));   // start
    ASSERT_EQ(0u, result) << serviceLog();
    // Each call opens the sheet, enters the host with port 3128 and presses OK, so it stands for
    // one complete change of the machine settings.
    auto proxyTo = [this](const char16_t* host) {
        return Run(kOptionsPageHttpProxy, {
            [host](HWND, HWND page) {
                if (!PageIs(page, IDC_HTTP_GIVEN)) return false;
                Click(page, IDC_HTTP_GIVEN);
                Type(page, IDC_HTTP_HOST, host);
                Type(page, IDC_HTTP_PORT, u"3128");
                return true;
            },
            Ok,
        });
    };
    // Counted beforehand, as the log may already hold such lines from the start of the service.
    const size_t before = CountOf(serviceLog(), "Reload Config.");
    ASSERT_EQ(1, proxyTo(u"localhost"));
    // The service works in its own process and writes the line in its own time. The loop ends as
    // soon as the count changes and gives up after 400 rounds of 0.05 s, about 20 seconds.
    for (int i = 0; i < 400 && CountOf(serviceLog(), "Reload Config.") == before; ++i) RunTool("sleep 0.05");
    // Exactly one more line: a single OK must not make the service reload twice.
    EXPECT_EQ(before + 1, CountOf(serviceLog(), "Reload Config.")) << serviceLog();
    EXPECT_TRUE(m_driver.boxes.empty());

    // Stopped: the store is written, the service neither started nor told.
    ASSERT_TRUE(SheetRunHelper({u"IoControl", u"6", u"0"}, &result));
    ASSERT_EQ(0u, result) << serviceLog();
    const size_t stopped = CountOf(serviceLog(), "Reload Config.");
    // Another host than before, so the value read back below cannot be the one stored by the first
    // change.
    ASSERT_EQ(1, proxyTo(u"127.0.0.1"));
    EXPECT_TRUE(m_driver.boxes.empty());
    // An unchanged count shows that the stopped service was not woken to reload.
    EXPECT_EQ(stopped, CountOf(serviceLog(), "Reload Config."));
    CHttpProxyInfo back;
    ASSERT_EQ(1, CHttpProxyInfo::LoadHttpProxySettings(&back));
    // The setting can be a null pointer, from which no string may be built. Empty text takes its
    // place, and the check then fails instead of crashing.
    EXPECT_EQ(u"127.0.0.1:3128", std::u16string(back.pszSetting ? back.pszSetting : u""));

    // The service is removed while the runner and its directories are still in place, since
    // removing it needs both.
    SheetRunHelper({u"IoControl", u"8", u"0"}, &result);   // removed
    SetElevationRunner(nullptr);
    unsetenv("TARVENIX_SERVICE_RUN_DIR");
    unsetenv("TARVENIX_USER_DATA_DIR");
}

}   // namespace
