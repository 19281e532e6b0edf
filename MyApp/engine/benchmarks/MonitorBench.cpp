// Latency of the real-time monitor: 1,000 files written at once into the
// watched side 1 of a two-way task, the time until each has arrived on
// side 2 (the monitor's own settle time of 7 s included). Run by hand:
//   tvx_engine_monitor_bench [files]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"

namespace {

using Clock = std::chrono::steady_clock;

// True as soon as the name is there; size and content are not looked at.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}   // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    // A writable array, since mkdtemp replaces the X characters in place; root is therefore copied
    // from it only after the call.
    char pattern[] = "/tmp/tvx-monitor-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern, one = root + "/one", two = root + "/two";
    ::mkdir(one.c_str(), 0700);
    ::mkdir(two.c_str(), 0700);

    tagSYNC_ITEM task;
    task.General.dwTaskID = 1;
    task.General.iDirection = DIRECTION_BOTH;
    task.iRunDirection = DIRECTION_BOTH;
    task.Delete.DeleteMode = 1;
    task.Schedule.ScheduleMode = SCHEDULE_REALTIME;
    task.Misc.DoFullSyncAtBegin = 1;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
    auto* engine = new CKestranehroniser(&task);
    // Run gets a thread of its own because this one has to write the files and poll while the
    // monitor works. The task lives on this stack, so the thread must be joined before main
    // leaves.
    std::thread runner([engine] {
        engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                    CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_MONITOR);
    });
    while (!engine->IsMonitoring()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // the watches are open

    const std::string data(4096, 'm');
    // Each file gets its own start time, taken after its fclose, so the last file's latency does
    // not include the writing of those before it.
    std::vector<Clock::time_point> written(files);
    for (int i = 0; i < files; ++i) {
        const std::string path = one + "/f" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        written[i] = Clock::now();
    }
    // -1 marks a file not yet seen. A measured latency cannot be negative on the steady clock, so
    // the same value serves as the flag in the polling and in the final count.
    std::vector<double> latency(files, -1);
    int arrived = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (arrived < files && Clock::now() < deadline) {
        for (int i = 0; i < files; ++i) {
            // Files already seen are skipped before the stat, so a sweep gets cheaper as files
            // arrive. A latency can be too long by up to one sweep and the 5 ms pause.
            if (latency[i] >= 0 || !Exists(two + "/f" + std::to_string(i))) continue;
            latency[i] = std::chrono::duration<double>(Clock::now() - written[i]).count();
            ++arrived;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The order matters: Abort ends the monitoring, join waits until Run has left the engine, and
    // only then is it released.
    engine->Abort();
    runner.join();
    engine->Release();
    std::vector<double> seen;
    for (double l : latency)
        if (l >= 0) seen.push_back(l);
    std::sort(seen.begin(), seen.end());
    if (seen.empty()) {
        std::printf("no file arrived\n");
        return 1;
    }
    // The figures cover arrived files only. The median is the upper middle one: of 1000 sorted
    // values, index 500.
    std::printf("monitor latency, %d files of 4 KiB written at once: arrived %zu; min %.2f s, median %.2f s, "
                "max %.2f s (settle time 7 s included)\n",
                files, seen.size(), seen.front(), seen[seen.size() / 2], seen.back());
    std::system(("rm -rf '" + root + "'").c_str());
    return seen.size() == static_cast<size_t>(files) ? 0 : 1;
}
