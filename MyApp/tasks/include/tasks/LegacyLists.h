// The archive form of the exclusion and rename lists in task archives of
// older versions: a count, one record per item, then the data block with
// all texts. Read only; the lists are never written in this form.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"
#include "tasks/TaskOptions.h"

// Archives before this version hold the shorter exclusion item header.
constexpr uint32_t LEGACY_EXCLUSION_HEADER_V2 = 0x35040005;

void ReadExclusionItemHeader(CLegacyArchive& ar, tag_EXCLUSION_ITEM& item, uint32_t version);
void ReadRenameItemHeader(CLegacyArchive& ar, tag_RENAME_ITEM& item);

// Each replaces the list's content. A damaged list (an item outside the
// data block, a text without its terminator, a size of 0x7FFFFFFF or more)
// or a failed allocation empties the list and throws CLegacyArchiveError.
// In a narrow archive the exclusion texts are ANSI and become UTF-16.
void ReadExclusionList(CLegacyArchive& ar, CVarArray<tag_EXCLUSION_ITEM>& list, uint32_t version);
// rawForm: the records of older archives, 8 bytes (old-pattern size and
// continue flag) in place of the 4-byte header.
void ReadRenameList(CLegacyArchive& ar, CVarArray<tag_RENAME_ITEM>& list, bool rawForm = false);
