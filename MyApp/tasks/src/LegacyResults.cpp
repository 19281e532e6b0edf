#include "tasks/LegacyResults.h"

#include <cstring>

namespace {

void ReadGuid(CLegacyArchive& ar, GUID& guid) { ar.Read(&guid, sizeof guid); }

}  // namespace

void ReadLegacyResultRecord(CLegacyArchive& ar, tagSYNC_ITEM* task, uint32_t version)
{
    FILETIME last;
    last.dwLowDateTime = ar.ReadU32();
    last.dwHighDateTime = ar.ReadU32();
    task->ftLast = last;
    SetTaskLastRunTime(task, &last);
    task->Schedule.dNextStartTime = ar.ReadDouble();
    task->Schedule.wRunCount = ar.ReadU8();
    task->Statistics.nOK = ar.ReadI32();
    task->Statistics.nFail = ar.ReadI32();
    task->dwLastError = ar.ReadU32();
    const uint64_t lo = ar.ReadU32();
    task->ftLastFullBack = lo | uint64_t(ar.ReadU32()) << 32;
    if (version > 0x35030007) ar.ReadString(task->szLastError, 128);
    if (version >= 0x3A000008) {
        ReadGuid(ar, task->guid);
        ar.ReadI32();   // the first copy; the second wins
        task->nPrevCount = ar.ReadI32();
        task->nPrevCountThreshold = ar.ReadI32();
        task->uPrevCountSize = ar.ReadU64();
        task->uPrevCountSize2 = ar.ReadU64();
    }
}

void WriteLegacyResultRecord(CLegacyArchive& ar, const tagSYNC_ITEM* task)
{
    ar.WriteU32(task->ftLast.dwLowDateTime);
    ar.WriteU32(task->ftLast.dwHighDateTime);
    ar.WriteDouble(task->Schedule.dNextStartTime);
    ar.WriteU8(task->Schedule.wRunCount);
    ar.WriteU32(uint32_t(task->Statistics.nOK));
    ar.WriteU32(uint32_t(task->Statistics.nFail));
    ar.WriteU32(task->dwLastError);
    ar.WriteU32(uint32_t(task->ftLastFullBack));
    ar.WriteU32(uint32_t(task->ftLastFullBack >> 32));
    ar.WriteString(task->szLastError);
    ar.Write(&task->guid, sizeof task->guid);
    ar.WriteU32(uint32_t(task->nPrevCount));
    ar.WriteU32(uint32_t(task->nPrevCount));
    ar.WriteU32(uint32_t(task->nPrevCountThreshold));
    ar.WriteU64(task->uPrevCountSize);
    ar.WriteU64(task->uPrevCountSize2);
}
