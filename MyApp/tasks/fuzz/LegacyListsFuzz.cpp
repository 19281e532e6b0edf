// libFuzzer target of the readers of older task archives: any input is
// read or refused with the archive's failure, never past its end.
#include <cstddef>
#include <cstdint>

#include "tasks/LegacyLists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool wide = data[0] & 1;
    const uint32_t version = (data[0] & 2) ? 0x3B000102 : 0x35040004;
    CLegacyArchive ar(data + 1, size - 1, wide);
    try {
        tagSYNC_EXCLUDEINCLUDE exclusions;
        ReadExclusionList(ar, exclusions.ExclusionList, version);
        tagSYNC_RENAME rename;
        ReadRenameList(ar, rename.RenameList, data[0] & 4);
        WCHAR field[64];
        ar.ReadString(field, 64);
    } catch (const CLegacyArchiveError&) {
    }
    return 0;
}
