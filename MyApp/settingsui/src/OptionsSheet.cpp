/*
 * Runs the options dialog from start to finish. ShowOptionsSheet reloads the live settings, copies
 * them into page objects, shows the sheet modally and, after OK, compares each page's copy with
 * the live record. Groups that differ are saved, and a group whose save fails is put back in
 * memory. Logon start is handled apart from these by OptionsApplyAutoStart, which keeps a logon
 * task, a Run value and a stored record in step. Failure texts collect in one string that ends up
 * in g_optionsReport, which is shown, logged and kept for LastOptionsApplyReport.
 */
#include "settingsui/OptionsSheet.h"

#include <cstring>
#include <vector>

#include "desktop/UiServices.h"
#include "foundation/MsgLog.h"
#include "foundation/ServiceControl.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "service/ServiceModule.h"
#include "settingsui/OptionPages.h"
#include "shell/ElevationClient.h"
#include "shell/InstanceMngr.h"
#include "shell/StartAtLogon.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ProductKeys.h"
#include "tasks/UiSettings.h"
#include "uikit/MyPropertySheet.h"
#include "13-settingsui.h"

namespace {

// Outcome of the latest sheet. It is cleared each time the sheet opens, so it stays empty after a
// cancel and after an OK with nothing to report.
std::u16string g_optionsReport;

std::u16string OptionsText(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

// Fills the first %s and the first %u, both with the same argument. This is plain text replacement
// and not printf, so a number must already be text: "code %u" with "5" gives "code 5".
std::u16string OptionsFormat(UINT id, const std::u16string& arg)
{
    std::u16string s = OptionsText(id);
    const size_t at = s.find(u"%s");
    if (at != std::u16string::npos) s.replace(at, 2, arg);
    const size_t u = s.find(u"%u");
    if (u != std::u16string::npos) s.replace(u, 2, arg);
    return s;
}

// Whether this process can write the machine-wide product key itself.
bool OptionsMachineKeyWritable()
{
    // The create call opens the key if it exists and creates it if it does not, so the test can
    // leave a new key behind. It asks for KEY_WRITE because read access would prove nothing about
    // saving.
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    // Only a denial counts as not writable. Other errors return true, since elevation is asked for
    // on lack of rights alone; the save itself then reports its failure.
    return rc != ERROR_ACCESS_DENIED;
}

// The query URL is compared without regard to case, the other fields exactly. A change of letter
// case in the URL alone therefore causes no save.
bool OptionsActiveModeDiffers(const tagFTP_ACTIVE_MODE& a, const tagFTP_ACTIVE_MODE& b)
{
    return a.bLimitPorts != b.bLimitPorts || a.iPortLow != b.iPortLow || a.iPortHigh != b.iPortHigh ||
           a.iExternalIPMode != b.iExternalIPMode || WcsICmp(a.szQueryURL, b.szQueryURL) != 0 ||
           a.dwHttpProxyIP != b.dwHttpProxyIP || a.iHttpProxyPort != b.iHttpProxyPort ||
           a.bLocalNoUseExternalIP != b.bLocalNoUseExternalIP || a.strExternalIPs != b.strExternalIPs;
}

// The start entries to match the General page's boxes.
void OptionsApplyAutoStart(HWND owner, const tagAUTOSTART_STATE& s, bool changed, std::u16string& failures)
{
    const unsigned instance = GetProgramInstanceNumber();
    const std::u16string runName = AutoRunRunName(instance), taskName = AutoRunTaskName(instance);
    // An instance number that is a multiple of 10000 is passed on as 0: 20000 becomes 0, while
    // 10001 stays 10001. The entry names above still use the full number.
    const std::u16string args = AutoRunStartArguments(instance % 10000 ? instance : 0, s.tray);
    auto fail = [&failures](const char16_t* what) {
        if (!failures.empty()) failures += u"; ";
        failures += what;
    };
    // Unchanged means the logon task already agrees with the boxes, because the caller compares
    // with the task's flags. The task is left alone here, and just the record and the Run value
    // are brought into line.
    if (!changed) {
        if (s.start) {
            if (s.recordPresent != s.start || s.recordTray != s.tray || s.recordPriv != s.admin)
                if (!WriteAutoRunRecord(taskName.c_str(), TRUE, args.c_str(), s.admin)) fail(u"AutoRun record");
        } else {
            // Reached when there was no task and the box is now off. If a Run value alone had
            // started the program, this is where it is removed.
            if (s.runPresent && !WriteRunValue(runName.c_str(), FALSE, nullptr)) fail(u"autostart entry");
            if (s.recordPresent && !WriteAutoRunRecord(taskName.c_str(), FALSE, nullptr, FALSE)) fail(u"AutoRun record");
        }
        return;
    }
    if (s.start) {
        if (!WriteAutoRunRecord(taskName.c_str(), TRUE, args.c_str(), s.admin)) fail(u"AutoRun record");
        if (!GlobalSettings().bUseRegistryAutoRun) {
            // The task comes first and the Run value is the fallback. Once the task is set, an old
            // Run value has to go, or logon would start the program twice. If the task fails, the
            // Run value is written unless the existing one already has the same tray setting.
            if (TaskScheduler_SetAutoRun(owner, taskName.c_str(), TRUE, args.c_str(), s.admin)) {
                if (s.runPresent && !WriteRunValue(runName.c_str(), FALSE, nullptr)) fail(u"autostart entry");
            } else if (!(s.runPresent == s.start && s.runTray == s.tray)) {
                if (!WriteRunValue(runName.c_str(), TRUE, args.c_str())) fail(u"logon task and autostart entry");
            }
        } else {
            if (!s.runPresent && !WriteRunValue(runName.c_str(), TRUE, args.c_str())) fail(u"autostart entry");
            // In registry mode the Run value does the starting, so a task left from the other mode
            // is removed.
            if (s.taskPresent && !TaskScheduler_SetAutoRun(owner, taskName.c_str(), FALSE, nullptr, FALSE)) fail(u"logon task");
        }
    } else {
        // Switching off writes the record unconditionally, but touches the task and the Run value
        // only if they were found when the state was read.
        if (!WriteAutoRunRecord(taskName.c_str(), FALSE, nullptr, FALSE)) fail(u"AutoRun record");
        if (s.taskPresent && !TaskScheduler_SetAutoRun(owner, taskName.c_str(), FALSE, nullptr, FALSE)) fail(u"logon task");
        if (s.runPresent && !WriteRunValue(runName.c_str(), FALSE, nullptr)) fail(u"autostart entry");
    }
}

}   // namespace

void ReadAutoStartState(unsigned instance, tagAUTOSTART_STATE& s)
{
    const std::u16string runName = AutoRunRunName(instance), taskName = AutoRunTaskName(instance);
    ReadRunValue(runName.c_str(), &s.runPresent, &s.runTray, nullptr, 0);
    // Cleared before the read and again if it fails, so a half-filled answer from the task reader
    // cannot count as a task.
    s.taskPresent = s.taskTray = s.taskHighest = FALSE;
    if (ReadLogonTask(taskName.c_str(), &s.taskPresent, &s.taskTray, &s.taskHighest, nullptr, 0) != 0)
        s.taskPresent = s.taskTray = s.taskHighest = FALSE;
    ReadAutoRunRecord(taskName.c_str(), &s.recordPresent, &s.recordTray, &s.recordPriv, nullptr, 0);
    // One of the three sources is enough to count as started. A Run value with the tray flag, no
    // task and no record gives start 1, tray 1, admin 0, because admin can come only from the task
    // or from a record that is present.
    s.start = s.runPresent || s.taskPresent || s.recordPresent;
    s.tray = s.start && (s.runTray || s.taskTray || s.recordTray);
    s.admin = s.start && (s.taskHighest || (s.recordPresent && s.recordPriv));
}

// Returns a reference to the shared string, which the next ShowOptionsSheet clears. Copy it if it
// has to last longer.
const std::u16string& LastOptionsApplyReport() { return g_optionsReport; }

// Returns 0 when the sheet is cancelled and 1 after OK, even if some groups could not be saved.
// The report tells those cases apart.
int ShowOptionsSheet(HWND parent, int startPage)
{
    g_optionsReport.clear();
    // The live settings as stored now.
    LoadGlobalSettings();
    LoadMailServerSettings(nullptr);
    LoadFtpFirewallSettings(nullptr, kFtpFirewallFtp);
    LoadFtpFirewallSettings(nullptr, kFtpFirewallSftp);
    LoadFtpActiveModeSettings(nullptr);
    CHttpProxyInfo::LoadHttpProxySettings(&GetHttpProxyInfo());
    EditedColorScheme() = ColorScheme();

    COPP_General general;
    COPP_View view;
    COPP_Color color(true, 0), color2(false, IDS_OPTIONS_COLOR2);
    COPP_Tools tools;
    COPP_Temp temp;
    COPP_FtpProxy ftp(IDD_OPTIONS_FTP_PROXY), sftp(IDD_OPTIONS_SFTP_PROXY);
    COPP_FtpActiveMode active;
    COPP_HttpProxy http;
    COPP_Mail mail;
    COPP_Login login;

    tagGLOBAL_SETTINGS& g = GlobalSettings();
    general.runSequentially = g.bRunTaskSequentially;
    general.savePlain = g.bSavePlainSetting;
    ReadAutoStartState(GetProgramInstanceNumber(), general.autoStart);
    // A copy of the state as found. The page object holds the edited values after the sheet
    // closes, so the comparison needs its own snapshot.
    const tagAUTOSTART_STATE before = general.autoStart;
    ftp.record = FtpFirewallSettings(kFtpFirewallFtp);
    sftp.record = FtpFirewallSettings(kFtpFirewallSftp);
    active.record = FtpActiveModeSettings();
    http.record = GetHttpProxyInfo();
    mail.record = MailServerSettings();
    temp.folder = g.szTempDir;
    temp.clearDays = static_cast<int>(g.dwTempClearDays);

    HWND owner = GetActiveWindow();
    if (!owner) owner = parent;
    CMyPropertySheet sheet(OptionsText(IDS_OPTIONS_CAPTION).c_str(), owner, static_cast<UINT>(startPage));
    // The start page counts in this order from 0, so 6 opens the FTP proxy page. The pages are
    // declared before the sheet and so outlive it.
    CPropertyPage* pages[] = {&general, &view, &color, &color2, &tools, &temp, &ftp, &sftp, &active, &http, &mail, &login};
    for (CPropertyPage* p : pages) sheet.AddPage(p);
    // Without an Apply button there is just one moment of saving, after DoModal returns.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.SetElevationShield(IDOK, TRUE);
    const INT_PTR result = sheet.DoModal();
    TheInstanceMngr().SetInstanceWindow(nullptr);
    if (result != IDOK && result != ID_WIZFINISH) return 0;

    // What changed.
    if (color.changed || color2.changed) SaveUiSettings(kUiSaveColors);
    const tagAUTOSTART_STATE& now = general.autoStart;
    const bool generalChanged = general.runSequentially != g.bRunTaskSequentially || general.savePlain != g.bSavePlainSetting;
    // Compared with the task and not with the combined start flag. If only a Run value existed,
    // start is 1 and taskPresent is 0, so a plain OK counts as a change and the full path below
    // runs.
    const bool autoStartChanged =
        now.start != before.taskPresent || now.tray != before.taskTray || now.admin != before.taskHighest;
    const bool mailChanged = !MailServerSettingsEqual(&mail.record, &MailServerSettings());
    const bool tempChanged = WcsICmp(temp.folder.c_str(), g.szTempDir) != 0 || static_cast<DWORD>(temp.clearDays) != g.dwTempClearDays;
    const bool ftpChanged = !FtpFirewallSettingsEqual(&ftp.record, &FtpFirewallSettings(kFtpFirewallFtp));
    const bool sftpChanged = !FtpFirewallSettingsEqual(&sftp.record, &FtpFirewallSettings(kFtpFirewallSftp));
    const bool activeChanged = OptionsActiveModeDiffers(active.record, FtpActiveModeSettings());
    const bool httpChanged = !http.record.IsEqual(GetHttpProxyInfo());
    const bool machineChanged = generalChanged || mailChanged || tempChanged || ftpChanged || sftpChanged || activeChanged || httpChanged;

    std::u16string failures;
    bool elevated = false;
    bool declined = false;
    if (machineChanged && !OptionsMachineKeyWritable()) {
        // One consent for every machine-wide write of this OK.
        const HRESULT hr = Elevation_Connect(sheet.GetSafeHwnd() ? sheet.GetSafeHwnd() : owner);
        elevated = hr == 0;
        // Only a refused consent prompt stops the saves. If connecting fails for another reason
        // they are still tried, and each adds its own failure.
        declined = hr == HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    // Runs even when consent was declined, as it does not belong to the machine-wide group.
    OptionsApplyAutoStart(owner, now, autoStartChanged, failures);

    if (machineChanged && !declined) {
        auto fail = [&failures](const char16_t* what) {
            if (!failures.empty()) failures += u"; ";
            failures += what;
        };
        if (generalChanged || tempChanged) {
            // SaveGlobalSettings takes no record, so the new values must be in the live settings
            // before the call. The copy brings them back if it fails.
            const tagGLOBAL_SETTINGS old = g;
            g.bRunTaskSequentially = general.runSequentially;
            g.bSavePlainSetting = general.savePlain;
            lstrcpynW(g.szTempDir, temp.folder.c_str(), 260);
            g.dwTempClearDays = static_cast<DWORD>(temp.clearDays);
            if (!SaveGlobalSettings(owner)) {
                g = old;
                fail(u"general settings");
            }
        }
        if (mailChanged) {
            const tagMAIL_SERVER old = MailServerSettings();
            if (!SaveMailServerSettings(&mail.record)) {
                MailServerSettings() = old;
                fail(u"mail server");
            }
        }
        const std::pair<COPP_FtpProxy*, int> firewalls[] = {{&ftp, kFtpFirewallFtp}, {&sftp, kFtpFirewallSftp}};
        for (auto [page, which] : firewalls) {
            // Both proxies share one loop, so each turn has to test the flag of its own record.
            if (which == kFtpFirewallFtp ? !ftpChanged : !sftpChanged) continue;
            const tagFTP_FIREWALL old = FtpFirewallSettings(which);
            if (!SaveFtpFirewallSettings(&page->record, which)) {
                FtpFirewallSettings(which) = old;
                fail(which == kFtpFirewallFtp ? u"FTP proxy" : u"SFTP proxy");
            }
        }
        if (activeChanged) {
            const tagFTP_ACTIVE_MODE old = FtpActiveModeSettings();
            // The rollback copy must be taken before this clear, or a failed save would lose the
            // address list.
            FtpActiveModeSettings().strExternalIPs.clear();
            if (!SaveFtpActiveModeSettings(&active.record)) {
                FtpActiveModeSettings() = old;
                fail(u"FTP active mode");
            }
        }
        if (httpChanged) {
            const CHttpProxyInfo old = GetHttpProxyInfo();
            GetHttpProxyInfo() = http.record;
            if (!CHttpProxyInfo::SaveHttpProxySettings(&GetHttpProxyInfo())) {
                GetHttpProxyInfo() = old;
                fail(u"HTTP proxy");
            }
        }
        // Any machine-wide change reaches a running service; a stopped or
        // missing one reads the store when it starts.
        const DWORD rc = ServiceControlElevated(owner, 5, SERVICE_CONTROL_RELOAD_SETTINGS);
        // The reload goes out even if some saves above failed, since others may have been stored.
        if (rc == 0) {
            AppLogPrintf(u"Settings reload sent to the service");
        } else if (rc != ERROR_SERVICE_NOT_ACTIVE && rc != ERROR_SERVICE_DOES_NOT_EXIST) {
            std::u16string code;
            // Digits are plain ASCII, so widening them one by one gives the right UTF-16 text.
            for (char c : std::to_string(rc)) code += static_cast<char16_t>(c);
            g_optionsReport += OptionsFormat(IDS_OPTIONS_SERVICE_RELOAD_FAILED, code);
        }
    }
    // Released only if the connection was made, and after the last elevated call above.
    if (elevated) Elevation_Release();

    if (declined) g_optionsReport = OptionsText(IDS_OPTIONS_CONSENT_DECLINED);
    if (!failures.empty()) {
        // Failed groups come first, such as "mail server; HTTP proxy", with the consent or service
        // text on the next line. After a refusal the failures can still hold start entries.
        const std::u16string text = OptionsFormat(IDS_OPTIONS_APPLY_FAILED, failures);
        g_optionsReport = g_optionsReport.empty() ? text : text + u"\n" + g_optionsReport;
    }
    if (!g_optionsReport.empty()) {
        AppLogPrintf(u"Options: %s", g_optionsReport.c_str());
        TextMessageBox(MB_OK | MB_ICONWARNING, g_optionsReport.c_str());
    }
    return 1;
}

int OnFrameOptions(HWND frame, int startPage)
{
    const int r = ShowOptionsSheet(frame, startPage);
    // Repaints with all child windows after every OK, because the colours may have changed.
    if (r && frame) ::RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
    return r;
}
