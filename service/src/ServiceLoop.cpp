// The service's main loop and the task-list run of the command line.
#include <cstdio>
#include <string>

#include "clouddrive/SyncFileSysDropbox.h"
#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "clouddrive/SyncFileSysOneDrive.h"
#include "engine/FileSysSides.h"
#include "filesys/TempFileMngr.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/Privileges.h"
#include "ftp/SyncFileSysSftp.h"
#include "mailstore/SyncFileSysMapi.h"
#include "mailstore/SyncFileSysWindowsMail.h"
#include "objectstore/SyncFileSysS3.h"
#include "objectstore/SyncFileSysAzure.h"
#include "objectstore/SyncFileSysGcs.h"
#include "objectstore/SyncFileSysRackspace.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "service/PipeServers.h"
#include "service/ServiceLogon.h"
#include "service/ServiceModule.h"
#include "service/SideKindsOnce.h"
#include "service/SyncDoc.h"
#include "service/SyncList.h"
#include "tasks/FtpFirewall.h"
#include "tasks/GlobalSettings.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/MailServer.h"
#include "tasks/ServiceDataFolder.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "webdav/SyncFileSysWebDav.h"
#include "webdav/SyncFileSysWebDownload.h"

namespace {

constexpr double kCleanIntervalDays = 3.0;
constexpr DWORD kStepMs = 50;
constexpr DWORD kQueuePollMs = 5;

}   // namespace

// The side kinds of the file-system library and the back-ends.
void RegisterSidesOnce()
{
    static const bool registered = [] {
        RegisterFileSysSides();
        nsFTP::RegisterFtpSideKind();
        nsFTP::RegisterSftpSideKind();
        RegisterDropboxSideKind();
        RegisterOneDriveSideKinds();
        RegisterGoogleDriveSideKind();
        RegisterS3SideKind();
        RegisterWebDavSideKind();
        RegisterWebDownloadSideKind();
        RegisterGoogleStorageSideKind();
        RegisterRackspaceSideKind();
        RegisterAzureSideKind();
        RegisterMapiSideKind();
        RegisterWindowsMailSideKind();
        return true;
    }();
    (void)registered;
}

void CServiceModule::SleepChecking(DWORD ms)
{
    // A control that asks for a reload or a stop is served at once.
    for (DWORD slept = 0; slept < ms; slept += kStepMs) {
        if (m_stop.load() || m_reloadSettings.load() || m_reloadTaskFile.load()) return;
        Sleep(kStepMs);
    }
}

void CServiceModule::ReloadSettings(int service)
{
    LoadGlobalSettings();
    if (service) SetupTempFolder();
    LoadFtpActiveModeSettings(nullptr);
    LoadFtpFirewallSettings(nullptr, 0);
    LoadFtpFirewallSettings(nullptr, 1);
    CHttpProxyInfo::LoadHttpProxySettings(&GetHttpProxyInfo());
    LoadMailServerSettings(&MailServerSettings());
    // Until a user is held, every reload looks for the logon account.
    if (service) LoadServiceLogonAccount();
}

void CServiceModule::RunServiceLoop()
{
    SetServiceState(SERVICE_RUNNING, 0);
    AppLogWrite(u"Service is running.");
    PrivilegeEnabler privileges;
    PrivilegeEnablerInit(&privileges);
    EnableBackupPrivileges(&privileges, TRUE);
    AppLogStartBanner();
    RegisterSidesOnce();

    LocateServiceTaskFile();
    m_loopThreadId = GetCurrentThreadId();
    double lastClean = NowOleDate() - kCleanIntervalDays + 0.125;
    StartNotifyServer();
    m_accountKind = -1;
    GetServiceAccountKind();
    m_reloadSettings.exchange(1);

    CSyncDoc& doc = TheSyncDoc();
    bool loadPending = true, startupDue = true;
    while (!m_stop.load()) {
        if (m_reloadSettings.load()) {
            ReloadSettings(1);
            m_reloadSettings.exchange(0);
            AppLogWrite(u"Reload Setting File.");
        }
        if (m_reloadTaskFile.load()) {
            doc.AbortMonitoringTasks();
            for (int i = 0; i < kStopWaitSteps && doc.IsQueueBusy(); ++i) Sleep(1000);
            doc.StopAllTasks();
            m_reloadTaskFile.exchange(0);
            AppLogWrite(u"Reload Project File.");
            loadPending = startupDue = true;
        }
        if (loadPending) {
            const std::u16string path = GetTaskFilePath(kServiceTaskFile);
            if (doc.Load()) AppLogPrintf(u"Load setting file [%s] is successfully.", path.c_str());
            else AppLogPrintf(u"Load setting file [%s] failed.", path.c_str());
            loadPending = false;
        }
        if (startupDue) {
            doc.TriggerTasks(1);
            startupDue = false;
        }
        doc.TriggerTasks(8);
        // What runs learned about their sides stays with the tasks, and a
        // finished run's result is on disk before the next step: a service
        // killed later still shows it.
        doc.SaveChangedTasks();
        doc.Save(1);
        if (NowOleDate() - lastClean > kCleanIntervalDays) {
            CleanTempFolder();
            lastClean = NowOleDate();
        }
        AppLogFlush();
        if (m_stop.load()) break;
        SleepChecking(m_loopIntervalMs);
    }

    SetServiceState(SERVICE_STOP_PENDING, 1000);
    doc.StopAllTasks();
    for (int i = 0; i < kStopWaitSteps && doc.IsQueueBusy(); ++i) {
        SetServiceState(SERVICE_STOP_PENDING, 1000);
        doc.StopAllTasks();
        Sleep(1000);
    }
    StopCommandPipe();
    StopNotifyServer();
    doc.SaveChangedTasks();
    doc.Save(1);
    AppLogWrite(u"Service Stopped.");
    AppLogFlush();
    SetServiceState(SERVICE_STOPPED, 0);
    PrivilegeEnablerFree(&privileges);
}

int CServiceModule::RunNoServiceSync(const std::u16string& list)
{
    PrivilegeEnabler privileges;
    PrivilegeEnablerInit(&privileges);
    EnableBackupPrivileges(&privileges, TRUE);
    AppLogStartBanner();
    RegisterSidesOnce();
    ReloadSettings(0);
    AppLogPrintf(u"CMD (%s):Start.", list.c_str());

    CSyncDoc& doc = TheSyncDoc();
    const std::u16string path = GetTaskFilePath(kServiceTaskFile);
    if (!doc.Load()) {
        AppLogPrintf(u"CMD (%s):Load setting file [%s] failed.", list.c_str(), path.c_str());
        AppLogFlush();
        // The user who typed the command learns it too.
        std::fprintf(stderr, "Load setting file [%s] failed.\n", Utf8FromWide(path).c_str());
        PrivilegeEnablerFree(&privileges);
        return kNoSvcNothingRan;
    }
    tagSYNC_LIST_RUN run;
    ParseSyncList(&doc, list.c_str(), 0, 0, &run);
    // The queue is idle only once every task thread has ended and set its
    // results, so nothing is left to wait for after that.
    // Woken as the task leaves the queue: a quick run does not wait out a
    // polling step at its end.
    doc.WaitQueueIdle(kQueuePollMs);
    // A host key taken at first use is kept in the task file, so the next
    // run checks the server against it.
    doc.SaveChangedTasks();
    doc.Save(1);
    // A list item that did not start, or a run that ended with an error or
    // a failed item, fails the whole list.
    bool failed = run.bad || static_cast<int>(run.queued.size()) < run.starts;
    for (const tagSYNC_ITEM* task : run.queued)
        if (task->dwLastError != 0 || task->Statistics.nFail > 0) failed = true;
    const int code = run.queued.empty() ? kNoSvcNothingRan : failed ? kNoSvcFailed : kNoSvcSucceeded;
    AppLogPrintf(u"CMD (%s):End.", list.c_str());
    AppLogFlush();
    PrivilegeEnablerFree(&privileges);
    return code;
}
