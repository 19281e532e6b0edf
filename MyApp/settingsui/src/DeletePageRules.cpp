/*
 * Keeps a task's delete options consistent with its direction, renaming and schedule.
 * ApplyDeleteStateRules first corrects the two delete modes in the task and then derives from them
 * which controls are enabled, shown and checked. SaveDeleteSection stores the page's input and may
 * also tighten the task's time filter; it returns 0 when the number of days had to be replaced.
 */
#include "settingsui/DeletePageRules.h"

#include "settingsui/MyPropertyPage.h"
#include "tasks/SyncItem.h"

namespace {


}   // namespace

tagDELETE_VIEW ApplyDeleteStateRules(tagSYNC_ITEM& t)
{
    tagSYNC_DELETE& d = t.Delete;
    const bool twoWay = t.General.iDirection == DIRECTION_BOTH;
    const bool sameFolder = t.Rename.bCopyToSameDirectory != 0;
    const bool numbering = t.Rename.bAttachNumber != 0 || sameFolder;
    const bool realtime = (t.Schedule.ScheduleMode & SCHEDULE_REALTIME) != 0;
    bool deleteBlocked = false;
    if (!twoWay) {
        if (numbering) {
            d.DeleteMode = DELETE_NOTHING;
            deleteBlocked = true;
        } else if (d.DeleteMode == 2) {
            d.DeleteMode = DELETE_NOTHING;   // "Copy" is for two-way tasks
        }
        // In a one-way task the two modes exclude each other, and DeleteMode2 wins.
        if (d.DeleteMode2 != 0) d.DeleteMode = DELETE_NOTHING;
    } else {
        if (d.DeleteMode == DELETE_MIRROR) d.DeleteMode = DELETE_FROM_OTHER;
        d.DeleteMode2 = 0;
    }
    // This runs after DeleteMode was reset above, so a one-way real-time task that came in with
    // DeleteMode2 at 2 leaves with DELETE_NOTHING and 0.
    if (realtime && d.DeleteMode2 == 2) d.DeleteMode2 = 0;
    const bool oldActive = d.DeleteMode2 == 1 || d.DeleteMode2 == 2;

    tagDELETE_VIEW v;
    v.modeEnabled[0] = true;
    v.modeEnabled[1] = !deleteBlocked && !oldActive;
    v.modeEnabled[2] = twoWay && !oldActive;
    v.modeEnabled[3] = !twoWay && !numbering && !oldActive;
    v.mode2Enabled[0] = true;
    v.mode2Enabled[1] = !twoWay;
    v.mode2Enabled[2] = !twoWay && !sameFolder && !realtime;
    v.oldFilesEnabled = oldActive;
    v.daysEnabled = oldActive && d.bDeleteOldFiles;
    v.targetOnlyVisible = !twoWay;
    v.oldFilesChecked = oldActive && d.bDeleteOldFiles;
    v.targetOnlyChecked = oldActive && d.bDeleteOldFiles && d.bDeleteTargetOnly;
    return v;
}

int SaveDeleteSection(tagSYNC_ITEM& t, tagDELETE_INPUT& in)
{
    tagSYNC_DELETE& d = t.Delete;
    d.DeleteMode = static_cast<uint32_t>(in.deleteMode);
    d.DeleteMode2 = static_cast<uint32_t>(in.deleteMode2);
    d.bDeleteOldFiles = in.oldFiles ? 1 : 0;
    d.bDetectMoveFile = in.detectMoves ? 1 : 0;
    // Leaving here keeps the stored days, the target-only flag and the time filter as they were.
    if (!d.bDeleteOldFiles) return 1;
    const long long days = PageUnsignedNumber(in.days);
    if (days <= 0) {
        // The replacement goes into both the task and the input, so the page can show the 1 that
        // was stored.
        d.iOldDays = 1;
        in.days = u"1";
        return 0;
    }
    d.iOldDays = static_cast<uint32_t>(days);
    if (t.General.iDirection == DIRECTION_BOTH) {
        d.bDeleteTargetOnly = 1;
        return 1;
    }
    d.bDeleteTargetOnly = in.targetOnly ? 1 : 0;
    tagSYNC_FILTER& f = t.Filter;
    // Target-only deletion needs a time range on the task; one that asks at run time is left
    // alone, anything else becomes a past range.
    if (d.bDeleteTargetOnly && !(f.bDesignatedTimeRange && f.iTimeType == TIMEFILTER_ASK)) {
        f.bDesignatedTimeRange = 1;
        f.iTimeType = TIMEFILTER_PAST;
        // The range may not reach further back than the delete age: 30 past days with an age of 7
        // become 7.
        if (f.wPastDays > d.iOldDays) f.wPastDays = static_cast<uint16_t>(d.iOldDays);
        if (f.wPastDays == 0 && f.wPastMins == 0) f.wPastDays = 1;
    }
    return 1;
}
