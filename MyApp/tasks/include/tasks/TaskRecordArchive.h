// The task record in the class library's archive form: the record of the
// task archives as their reader takes it (ReadLegacyTaskRecord), written at
// the current archive version with both sides local. Files that keep whole
// task records this way (the shell-encryption list) read them back with
// ReadLegacyTaskRecord at the version they were written with.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"

struct tagSYNC_ITEM;

// The revision of this form: process-wide, written beside records and
// made current when a file of them is read. The form of today's version
// does not depend on it.
constexpr uint32_t kTaskRecordRevision = 1;
uint32_t GetTaskRecordRevision();
void SetTaskRecordRevision(uint32_t revision);

// Writes the record at LEGACY_ARCHIVE_VERSION. Only local sides have a
// place in this form; other kinds, side settings bags and network logons
// are not kept. False when a password could not be protected.
bool WriteTaskRecordArchive(CLegacyArchive& ar, const tagSYNC_ITEM* task);
