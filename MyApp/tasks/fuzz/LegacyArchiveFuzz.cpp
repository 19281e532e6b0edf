// libFuzzer target of the readers of older task and result archives: any
// input is read or refused with the archive's failure, never past its end.
// The first byte chooses the reader: 32 a whole task archive, 8 a whole
// result archive, otherwise the lists, fields and a result record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tasks/LegacyFields.h"
#include "tasks/LegacyLists.h"
#include "tasks/LegacyResults.h"
#include "tasks/LegacyTasks.h"
#include "tasks/TaskMngr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool wide = data[0] & 1;
    const uint32_t version = (data[0] & 2) ? 0x3B000102 : 0x35040004;
    if (data[0] & 32) {
        // A whole task archive; the width comes from its header.
        CTaskMngr manager;
        CLegacyArchive ar(data + 1, size - 1, true);
        try {
            SerializeLegacyTasks(&manager, ar, data[0] & 16 ? 1 : 0);
        } catch (const CLegacyArchiveError&) {
        }
        return 0;
    }
    if (data[0] & 8) {
        // A whole result archive into a small project.
        CTaskMngr manager;
        auto* group = new CSyncGroup(GROUP_DEFAULT);
        manager.groups.push_back(group);
        auto* task = new tagSYNC_ITEM;
        CSyncGroup::InsertTask(group, task, -1);
        CLegacyArchive ar(data + 1, size - 1, wide);
        try {
            SerializeLegacyResults(&manager, ar, data[0] & 16 ? 1 : 0);
        } catch (const CLegacyArchiveError&) {
        }
        return 0;
    }
    CLegacyArchive ar(data + 1, size - 1, wide);
    try {
        tagSYNC_EXCLUDEINCLUDE exclusions;
        ReadExclusionList(ar, exclusions.ExclusionList, version);
        tagSYNC_RENAME rename;
        ReadRenameList(ar, rename.RenameList, data[0] & 4);
        WCHAR field[64];
        ar.ReadString(field, 64);
        ReadLegacyPasswordField(ar, field, sizeof field, version == 0x3B000102 ? 0x3B000102 : 0x35000000);
        WCHAR* block = nullptr;
        uint32_t units = 0;
        ReadLegacyLogonTriple(ar, &block, &units);
        std::free(block);
        tagSYNC_ITEM task;
        ReadLegacyResultRecord(ar, &task, version);
    } catch (const CLegacyArchiveError&) {
    }
    return 0;
}
