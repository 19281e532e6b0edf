// The service program: TarvenixSvc [Install | UnInstall | Start | Stop |
// sync:list | NoSvc -file:project -sync:list | Help].
#include <climits>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "foundation/MsgLog.h"
#include "foundation/ProgramGuard.h"
#include "foundation/ServiceBuild.h"
#include "platform/codepage.h"
#include "service/ServiceModule.h"
#include "service/SyncDoc.h"

int main(int argc, char** argv)
{
    SetServiceBuild(true);
    // Task passwords live in this process: no core file, memory closed.
    GuardProgramStart();
    // SIGTERM (systemd's stop) and SIGINT end the service or the run as the
    // stop control does: running tasks are stopped and the results saved.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // Open before the signal thread writes to it: opening sets the log's state.
    AppLogOpen();
    std::thread([stops] {
        int signal = 0;
        for (;;) {
            if (sigwait(&stops, &signal) != 0) continue;
            TheServiceModule().OnControl(1);
            TheSyncDoc().StopAllTasks();
        }
    }).detach();

    CServiceModule& module = TheServiceModule();
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) module.SetProgramPath(WideFromUtf8(std::string(self, static_cast<size_t>(n))));
    module.InitInstance(JoinCommandLine(argc, argv));
    AppLogFlush();
    return static_cast<int>(module.GetExitCode());
}
