// The second process of the engine tests. Commands (argv[1]):
//   hold-log-mutex         takes the mutex every log shares, prints "held",
//                          releases it at the first line of input, prints
//                          "released"
//   write PATH LIMIT ID N  opens the text log PATH with LIMIT, writes N
//                          lines "proc ID line K x..." with the time
//                          prefix, closes, prints "done"
//   hold-storage PATH MS   opens the compound file PATH without sharing,
//                          prints "held", keeps it MS milliseconds, closes
//                          it, prints "released"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/Log.h"
#include "foundation/SharedObjects.h"
#include "platform/codepage.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/storage.h"
#include "platform/system.h"

namespace {

int HoldLogMutex()
{
    HANDLE mutex = CreateGlobalMutex(FALSE, CLog::kMutexName, TRUE);
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    std::printf("released\n");
    return 0;
}

int Write(const char* path, const char* limit, const char* id, const char* count)
{
    CLog log;
    if (!log.Open(WideFromUtf8(path).c_str(), std::atoi(limit))) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    const int n = std::atoi(count);
    for (int k = 0; k < n; ++k) {
        const std::string line = std::string("proc ") + id + " line " + std::to_string(k) + " " + std::string(k % 37, 'x');
        log.WriteLogLine(line.c_str(), TRUE, TRUE);
    }
    log.Close();
    std::printf("done\n");
    return 0;
}

int HoldStorage(const char* path, const char* ms)
{
    IStorage* storage = nullptr;
    const HRESULT hr = StgOpenStorage(WideFromUtf8(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                      nullptr, 0, &storage);
    if (FAILED(hr)) {
        std::printf("error 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(ms)));
    storage->Release();
    std::printf("released\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold-log-mutex") return HoldLogMutex();
    if (command == "hold-storage" && argc == 4) return HoldStorage(argv[2], argv[3]);
    if (command == "write" && argc == 6) return Write(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: %s hold-log-mutex | write PATH LIMIT ID N | hold-storage PATH MS\n", argv[0]);
    return 2;
}
