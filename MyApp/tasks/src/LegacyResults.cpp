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

#include "foundation/MsgLog.h"
#include "tasks/TaskMngr.h"

namespace {

void WriteGroup(CLegacyArchive& ar, const CSyncGroup* group)
{
    ar.WriteU32(group->type);
    ar.WriteString(group->name);
    uint32_t n = 0;
    for (const tagSYNC_ITEM* t : group->tasks)
        if (t->iTaskKind == TASK_KIND_ORDINARY) ++n;
    ar.WriteU32(n);
    for (const tagSYNC_ITEM* t : group->tasks) {
        if (t->iTaskKind != TASK_KIND_ORDINARY) continue;
        ar.WriteU16(LEGACY_ARCHIVE_MARKER);
        ar.Write(&t->guid, sizeof t->guid);
        WriteLegacyResultRecord(ar, t);
    }
}


// Marker, guid and the smallest record.
constexpr size_t kMinEntry = 2 + 16 + 37;

}  // namespace

void SerializeLegacyResults(CTaskMngr* manager, CLegacyArchive& ar, int owner)
{
    if (ar.IsStoring()) {
        ar.SetWide(true);
        ar.Write(LEGACY_ARCHIVE_MAGIC, sizeof LEGACY_ARCHIVE_MAGIC);
        ar.WriteU32(LEGACY_ARCHIVE_VERSION);
        ar.WriteU16(LEGACY_ARCHIVE_MARKER);
        std::vector<const CSyncGroup*> chosen;
        for (const CSyncGroup* g : manager->groups) {
            if (!g->OwnsTasks()) continue;
            if ((g->type == GROUP_SERVICE) == (owner != 0)) chosen.push_back(g);
        }
        if (owner) chosen.resize(chosen.empty() ? 0 : 1);
        ar.WriteU32(uint32_t(chosen.size()));
        for (const CSyncGroup* g : chosen) WriteGroup(ar, g);
        return;
    }
    char marker[8];
    ar.Read(marker, sizeof marker);
    if (std::memcmp(marker, LEGACY_ARCHIVE_MAGIC, sizeof marker) != 0) throw CLegacyArchiveError("not a result archive", LEGACY_REPORT_INVALID_RESULTS);
    const uint32_t version = ar.ReadU32();
    if (version > LEGACY_ARCHIVE_VERSION) throw CLegacyArchiveError("newer result archive", LEGACY_REPORT_NEWER);
    uint32_t groups = 1;
    if (version > 0x36000003 && ar.ReadU16() != LEGACY_ARCHIVE_MARKER) throw CLegacyArchiveError("not a result archive", LEGACY_REPORT_INVALID_RESULTS);
    if (version >= 0x36000000) groups = ar.ReadU32();
    if (groups > ar.Remaining() / 8) throw CLegacyArchiveError("group count past the end of archive");
    for (uint32_t gi = 0; gi < groups; ++gi) {
        CSyncGroup* group = nullptr;
        if (version < 0x36000000) {
            group = owner ? manager->GetServiceGroup(1) : manager->GetDefaultGroup(1);
        } else {
            ar.ReadU32();   // type
            WCHAR name[kGroupNameSize];
            ar.ReadString(name, kGroupNameSize);
            group = manager->FindNamedGroup(name);
        }
        const uint32_t entries = ar.ReadU32();
        if (entries > ar.Remaining() / kMinEntry) throw CLegacyArchiveError("entry count past the end of archive");
        for (uint32_t e = 0; e < entries; ++e) {
            if (ar.ReadU16() != LEGACY_ARCHIVE_MARKER) {
                AppLogWrite(u"Invalid Data format.");
                throw CLegacyArchiveError("Invalid Data format.");
            }
            GUID guid;
            ar.Read(&guid, sizeof guid);
            tagSYNC_ITEM* task = group ? group->FindTaskByGuid(guid) : manager->FindTaskByGuid(guid);
            if (task) {
                ReadLegacyResultRecord(ar, task, version);
            } else {
                tagSYNC_ITEM scratch;
                ReadLegacyResultRecord(ar, &scratch, version);
            }
        }
    }
}
