// libFuzzer target of the service's task file read by its owner: the
// user groups its tasks were kept in are remembered, the file written
// back as those groups and read again with as many groups and tasks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzFolder.h"
#include "platform/codepage.h"
#include "tasks/TaskMngr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    FuzzClearFolder();
    const std::u16string tasks = WideFromUtf8(FuzzPath("service.qmvr"));
    FuzzWriteFile(FuzzPath("service.qmvr"), data, size);

    CTaskMngr manager;
    const int code = manager.LoadTaskFile(tasks.c_str(), 1);
    if (code < 0 || code > 6) std::abort();
    if (code != 0) return 0;
    const std::u16string again = WideFromUtf8(FuzzPath("again"));
    if (!manager.SaveTaskFile(again.c_str(), 1)) std::abort();
    CTaskMngr reread;
    if (reread.LoadTaskFile((again + u".qmvr").c_str(), 1) != 0) std::abort();
    if (reread.GetTaskCount(2) != manager.GetTaskCount(2)) std::abort();
    // Kept apart only when a group other than the service's was read.
    bool userGroups = false;
    for (const CTaskMngr::ReadGroup& g : manager.serviceFileGroups) userGroups = userGroups || g.type != GROUP_SERVICE;
    if (userGroups && reread.serviceFileGroups.size() != manager.serviceFileGroups.size()) std::abort();
    return 0;
}
