// Tasks of the task archives (".knf") of older versions: one record per
// task whose fields depend on the archive's version. They are only read;
// the document saves them again at once as a task file of today's form.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"
#include "tasks/SyncItem.h"

class CTaskMngr;

// One task into a record that holds the defaults of a new task, its owner
// group and bServiceTask. Throws CLegacyArchiveError on a bad record marker
// or an archive that ends first (what was read stays in the record).
void ReadLegacyTaskRecord(CLegacyArchive& ar, tagSYNC_ITEM* task, uint32_t version);

// A whole task archive of one owner (0 the user's project, 1 the
// service's): its groups are appended to the manager and filled. Sets the
// string width for later result archives. Throws CLegacyArchiveError (with
// the report for the user) on a foreign, newer or damaged archive; groups
// and tasks read before the failure stay. An archive opened for writing is
// left empty: tasks are never written in this form.
void SerializeLegacyTasks(CTaskMngr* manager, CLegacyArchive& ar, int owner);
