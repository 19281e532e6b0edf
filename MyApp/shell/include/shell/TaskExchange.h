// A task as XML between lists, tabs, running programs and files: the task's
// own XML body inside a small project envelope. The clipboard and drag
// block is a u32 little-endian byte count and the UTF-8 envelope; the
// export file is the envelope after a UTF-8 byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clipboard.h"
#include "platform/wintypes.h"

class CSyncGroup;
struct tagSYNC_ITEM;

// Newest envelope version read; a block or file above it is refused.
constexpr uint32_t kTaskXmlNewestVersion = 0x3B000102u;

// The block of one task of group: null for the service format when a side
// is a mail store, when the body cannot be written or memory runs out.
// Secrets go encrypted with this user's exchange key, never under the
// program's built-in phrase. projectFile: the task file the group's tasks
// are kept in.
bool MakeTaskXmlBytes(const tagSYNC_ITEM* task, const CSyncGroup* group, UINT format, const WCHAR* projectFile,
                      std::string* block);
HGLOBAL MakeTaskXmlBlock(const tagSYNC_ITEM* task, const CSyncGroup* group, UINT format, const WCHAR* projectFile);

struct tagTASK_XML_SOURCE {
    int sourceKind = 0;          // 1: a service task
    std::u16string projectFile;  // the task file it came from
    uint32_t version = 0;
};
// The block's task into task; false for a short or cut block, text that is
// no XML, another root, a newer version or no readable task.
bool ReadTaskXmlBlock(const void* data, size_t size, tagSYNC_ITEM* task, tagTASK_XML_SOURCE* source);

// The export file of one task; 1 on success, 0 otherwise.
int WriteTaskExportFile(const WCHAR* path, const tagSYNC_ITEM* task, const CSyncGroup* group);
// An export file (".qmvi", UTF-8 or UTF-16 with its mark) or an older
// archive (".kni") into task: 1, or 0 when the file is missing, cut, no
// task file or from a newer program. *service: the task came from the
// service's tab.
int ReadTaskImportFile(const WCHAR* path, tagSYNC_ITEM* task, int* service);
