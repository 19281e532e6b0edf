// The rebuild states of a cloud RAID side's members: "iRebuild" 3 (to be
// rebuilt) becomes 1 (rebuilding) when a run starts, 4 (new member) stays;
// members in either state get their files back from the others after the
// plan ran, and a complete rebuild sets them to 0.
#include "engine/Kestranehroniser.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/MsgLog.h"
#include "foundation/PropertyBag.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

bool UsesNoCacheTask(const tagSYNC_ITEM* t) { return t->bShellTask || t->iTaskKind == TASK_KIND_SHELL_ENCRYPT; }

CSyncFileSys_RAID* RaidOf(tagSIDE_CONTEXT& side)
{
    if (auto* raid = dynamic_cast<CSyncFileSys_RAID*>(side.pFileSys)) return raid;
    return dynamic_cast<CSyncFileSys_RAID*>(side.pPrimary);
}

} // namespace

void CKestranehroniser::PrepareRaidRebuild()
{
    tagSYNC_ITEM* const t = m_task;
    m_raidRebuild = 0;
    m_raidRebuildComplete = 0;
    if (m_raidSide < 0 || UsesNoCacheTask(t)) return;
    CVykPropertyBag& bag = m_raidSide == 0 ? t->General.Side1.Property : t->General.Side2.Property;
    bool changed = false;
    for (int i = 0; i < 32; ++i) {
        CVykPropertyBag* member = bag.GetBag(StrFormat("RAID_%d", i).c_str());
        if (!member) continue;
        const int32_t state = member->GetInt("iRebuild");
        if (member->GetInt("IsDeleted")) continue;
        if (state == RAID_REBUILD_TABLE) {
            member->SetInt("iRebuild", 1);
            changed = true;
        }
        if (state == 1 || state == RAID_REBUILD_TABLE || state == RAID_REBUILD_NEW) m_raidRebuild |= 1u << i;
    }
    if (changed && m_taskMngr) m_taskMngr->SetTasksModified(t->bServiceTask ? 1 : 0, 1);
}

void CKestranehroniser::RunRaidRebuild()
{
    if (!m_raidRebuild || m_stop || m_raidSide < 0) return;
    CSyncFileSys_RAID* raid = RaidOf(m_sides[m_raidSide]);
    if (!raid) return;
    PostStatus(RUN_STATUS_FINISHING, nullptr);
    AppLogPrintf(u"Rebuild RAID members.-%s", m_title);
    BeginProgress();
    tagRAID_REBUILD_RESULT result;
    const DWORD error = raid->RebuildMembers(m_raidRebuild, &result, [this](uint64_t done, uint64_t total) {
        NotifyProgressThrottled(total ? static_cast<int>(done * 10000 / total) : 0);
    });
    NotifyProgressDone();
    m_raidRebuildComplete = error == 0 && !m_stop ? 1 : 0;
    if (error && !m_stop) {
        __atomic_add_fetch(&m_task->Statistics.nFail, result.failed ? result.failed : 1, __ATOMIC_SEQ_CST);
        SetTaskError(error, 0);
    }
}

int CKestranehroniser::FinishRaidRebuild()
{
    if (!m_raidRebuild || !m_raidRebuildComplete || m_raidSide < 0) return 0;
    tagSYNC_ITEM* const t = m_task;
    CVykPropertyBag& bag = m_raidSide == 0 ? t->General.Side1.Property : t->General.Side2.Property;
    int changed = 0;
    for (int i = 0; i < 32; ++i) {
        if (!(m_raidRebuild & (1u << i))) continue;
        if (CVykPropertyBag* member = bag.GetBag(StrFormat("RAID_%d", i).c_str()); member && member->GetInt("iRebuild")) {
            member->SetInt("iRebuild", 0);
            changed = 1;
        }
    }
    m_raidRebuild = 0;
    return changed;
}
