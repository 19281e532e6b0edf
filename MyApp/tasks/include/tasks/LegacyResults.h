// The result record of a task in result archives (".kns"), still read and
// written beside the XML result file.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"
#include "tasks/SyncItem.h"

constexpr uint32_t LEGACY_ARCHIVE_VERSION = 0x3B000102;

// Throws CLegacyArchiveError when the archive ends first.
void ReadLegacyResultRecord(CLegacyArchive& ar, tagSYNC_ITEM* task, uint32_t version);
// Always in the form of LEGACY_ARCHIVE_VERSION.
void WriteLegacyResultRecord(CLegacyArchive& ar, const tagSYNC_ITEM* task);
