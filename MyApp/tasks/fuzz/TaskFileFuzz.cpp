// libFuzzer target of the current task and result files: the header, the
// cipher, the digest and the project and result XML behind them. The first
// four bytes give the length of the task file; the rest is its result
// file. Any input loads or fails with a result code; a task file that
// loads is saved and loads again with as many tasks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzFolder.h"
#include "platform/codepage.h"
#include "tasks/TaskMngr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 20)) return 0;
    uint32_t taskBytes;
    std::memcpy(&taskBytes, data, 4);
    data += 4;
    size -= 4;
    if (taskBytes > size) taskBytes = static_cast<uint32_t>(size);
    FuzzClearFolder();
    const std::u16string tasks = WideFromUtf8(FuzzPath("tasks.qmvr"));
    FuzzWriteFile(FuzzPath("tasks.qmvr"), data, taskBytes);
    FuzzWriteFile(FuzzPath("tasks.xresult"), data + taskBytes, size - taskBytes);

    CTaskMngr manager;
    tagTASKFILE_LOAD_INFO info;
    const int code = manager.LoadTaskFile(tasks.c_str(), 0, &info);
    if (code < 0 || code > 6) std::abort();
    const int results = manager.LoadResultFile(tasks.c_str(), 0);
    if (results < 0 || results > 6) std::abort();
    if (code != 0) return 0;

    const std::u16string again = WideFromUtf8(FuzzPath("again"));
    if (!manager.SaveTaskFile(again.c_str(), 0)) std::abort();
    CTaskMngr reread;
    if (reread.LoadTaskFile((again + u".qmvr").c_str(), 0) != 0) std::abort();
    if (reread.GetTaskCount(0) != manager.GetTaskCount(0)) std::abort();
    return 0;
}
