/*
 * Keeps one process-wide log and the start-up check that may refuse to run the program. The path
 * can be set before the log is opened; the banner, system errors and a refusal open it on demand,
 * while formatted lines are dropped as long as it is closed. The path and the refusal text share
 * one mutex, which is released before the log is opened or written.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/MsgLog.h"
#include "foundation/ProgramGuard.h"
#include "foundation/VersionText.h"
#include "platform/datafolders.h"
#include "platform/processguard.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kAppLogLimit = 0x100000;
constexpr DWORD kAppLogFlushMinutes = 5;
constexpr char16_t kProductName[] = u"Tarvenix";

struct tagAPP_LOG {
    std::mutex lock;   // guards path
    std::u16string path;
    std::u16string refusal;   // the runtime folder's, said with each banner
    CMsgLog log;
};

// Built on first use; destroyed at exit, which flushes what is buffered.
tagAPP_LOG& App()
{
    static tagAPP_LOG app;
    return app;
}

std::u16string AppLogPath()
{
    tagAPP_LOG& a = App();
    std::lock_guard<std::mutex> guard(a.lock);
    // The name is joined on directly, so the folder is expected to end in its separator.
    return a.path.empty() ? GetMachineDataFolder() + u"service.log" : a.path;
}

// Must not be called with App().lock held: opening reaches AppLogPath, which takes that mutex, and
// it is not recursive.
void OpenWhenClosed()
{
    if (!App().log.IsOpen()) AppLogOpen();
}

} // namespace

// Null or empty brings back the default path. A log that is already open is not touched; the new
// path counts at the next AppLogOpen.
void AppLogSetPath(LPCWSTR path)
{
    tagAPP_LOG& a = App();
    std::lock_guard<std::mutex> guard(a.lock);
    a.path = path ? path : u"";
}

int AppLogOpen()
{
    return App().log.Open(AppLogPath().c_str(), kAppLogLimit, kAppLogFlushMinutes, 1);
}

int AppLogPrintf(LPCWSTR format, ...)
{
    CMsgLog& log = App().log;
    if (!log.IsOpen()) return 0;
    va_list args;
    va_start(args, format);
    const int n = log.VPrintfW(format, args);
    va_end(args);
    return n;
}

int AppLogWrite(LPCWSTR text) { return App().log.WriteLineW(text); }

int AppLogSystemError(DWORD code)
{
    OpenWhenClosed();
    return App().log.WriteSystemError(code);
}

void AppLogFlush() { App().log.Flush(); }

void AppLogStartBanner()
{
    OpenWhenClosed();
    CMsgLog& log = App().log;
    log.PrintfW(u"***** %s start ****\r\n", kProductName);
    WCHAR os[255];
    if (OsEditionName(os, 255)) {
        log.AppendRawW(u"OS Version:");
        log.AppendRawW(os);
        log.AppendRawW(u"\r\n");
    }
    WCHAR version[96];
    GetVersionString(version, 96);
    log.AppendRawW(WcsFormat(u"%s Version:%s \r\n", kProductName, version).c_str());
    std::u16string refusal;
    {
        // Copied out under the lock, so that writing the line does not hold it.
        std::lock_guard<std::mutex> guard(App().lock);
        refusal = App().refusal;
    }
    if (!refusal.empty()) log.WriteLineW(refusal.c_str());
}

// 1 lets the start go on, 0 means the runtime folder was refused. The reason goes to stderr first,
// so it is seen even if the log cannot be opened.
int GuardProgramStart()
{
    ProtectProcessSecrets();
    const std::string problem = RuntimeFolderProblem();
    if (problem.empty()) return 1;
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(stderr);
    const std::u16string text = WideFromUtf8(problem);
    {
        // This scope ends before OpenWhenClosed, which needs the same mutex.
        std::lock_guard<std::mutex> guard(App().lock);
        App().refusal = text;
    }
    OpenWhenClosed();
    AppLogWrite(text.c_str());
    AppLogFlush();
    return 0;
}
