// The messages of the service's pipes as they arrive from outside: command
// requests against an empty document (no task can start), the desktop's
// reading of notify lines and the service's reading of observe requests.
// The first byte chooses the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/PipeClient.h"
#include "service/PipeProtocol.h"
#include "service/PipeServers.h"
#include "service/SyncDoc.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string line = text.substr(0, text.find('\0'));
    switch (data[0] % 3) {
    case 0: {
        static CSyncDoc doc;
        // "setup:" would add (and maybe start) tasks: its XML reader has
        // a target of its own.
        if (line.compare(0, 6, "setup:") == 0) return 0;
        std::string reply;
        DispatchPipeCommand(&doc, line.c_str(), &reply, 0);
        SyncListHasStart(WideFromUtf8(line).c_str());
        break;
    }
    case 1: {
        static CTaskMngr tasks;
        static bool made = false;
        if (!made) {
            auto* t = new tagSYNC_ITEM;
            t->General.dwTaskID = 0x1f;
            t->bServiceTask = 1;
            CSyncGroup::InsertTask(tasks.GetServiceGroup(1), t, -1);
            made = true;
        }
        static CSvcNotifyReceiver receiver(&tasks);
        receiver.ParseServiceReply(line);
        break;
    }
    default: {
        static CSvcNotifySender sender;
        CSvcNotifyAccepter accepter(&sender, -1, 0);
        accepter.ParseObserveLine(line);
        break;
    }
    }
    return 0;
}
