// The task element of project, group and clipboard XML, and the per-task
// content of the result file.
#pragma once

#include <cstdint>

class CXmlOut;
class CXmlTag;
class ICryptData;
struct tagSYNC_ITEM;

// The current document format, 59.0.1.2.
constexpr uint32_t kProjectVersion = 0x3B000102u;

// The task's children at the given indentation; with a group key the name,
// folders and bags go in their protected or encrypted "E" forms.
bool WriteTaskOptionsXml(const tagSYNC_ITEM* task, CXmlOut* out, ICryptData* key, int indent);
// False when a child has no name or the guid is short; a damaged section
// never fails the task.
bool ReadTaskOptionsXml(tagSYNC_ITEM* task, const CXmlTag* element, ICryptData* key, uint32_t version);

bool WriteTaskResultXml(const tagSYNC_ITEM* task, CXmlOut* out, int indent);
bool ReadTaskResultXml(tagSYNC_ITEM* task, const CXmlTag* element);
