// libFuzzer target of what a task exchange reads: an import file (the
// first byte's low bit: an older archive, else an export file) and the
// same bytes as a clipboard or drag block. A task that is read is exported
// again and that file imports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzFolder.h"
#include "platform/codepage.h"
#include "shell/TaskExchange.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) return 0;
    const bool archive = data[0] & 1;
    FuzzClearFolder();
    const std::string name = FuzzPath(archive ? "task.kni" : "task.qmvi");
    FuzzWriteFile(name, data + 1, size - 1);

    {
        // An exact copy, so that a read past the end is caught by the sanitizer.
        const std::vector<uint8_t> block(data + 1, data + size);
        tagSYNC_ITEM task;
        tagTASK_XML_SOURCE source;
        ReadTaskXmlBlock(block.empty() ? nullptr : block.data(), block.size(), &task, &source);
    }

    tagSYNC_ITEM task;
    int service = -1;
    const int read = ReadTaskImportFile(WideFromUtf8(name).c_str(), &task, &service);
    if (read != 0 && read != 1) std::abort();
    if (!read) return 0;
    CSyncGroup group;
    const std::u16string again = WideFromUtf8(FuzzPath("again.qmvi"));
    if (WriteTaskExportFile(again.c_str(), &task, &group) != 1) std::abort();
    tagSYNC_ITEM back;
    if (ReadTaskImportFile(again.c_str(), &back, &service) != 1) std::abort();
    return 0;
}
