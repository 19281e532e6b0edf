// The result record of a task in result archives (".kns"), still read and
// written beside the XML result file.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"
#include "tasks/SyncItem.h"

// Throws CLegacyArchiveError when the archive ends first.
void ReadLegacyResultRecord(CLegacyArchive& ar, tagSYNC_ITEM* task, uint32_t version);
// Always in the form of LEGACY_ARCHIVE_VERSION.
void WriteLegacyResultRecord(CLegacyArchive& ar, const tagSYNC_ITEM* task);

class CTaskMngr;

// A whole result archive of one owner (0 the user's project, 1 the
// service's). Writing: the user's groups other than the service group, or
// the service group alone; only ordinary tasks. Reading: each entry goes to
// the task with its guid; an entry for no known task is read and dropped.
// Throws CLegacyArchiveError on a damaged or newer archive.
void SerializeLegacyResults(CTaskMngr* manager, CLegacyArchive& ar, int owner);
