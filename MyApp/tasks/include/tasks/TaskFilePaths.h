// The two task-file paths of the program, the user's (0) and the
// service's (1), and the files named beside them (scan cache, resume file,
// logs, results) by replacing the extension.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr int kUserTaskFile = 0;
constexpr int kServiceTaskFile = 1;

void SetTaskFilePath(int service, const WCHAR* path);
std::u16string GetTaskFilePath(int service);

// The path with its extension (from the last '.' of the last name)
// replaced by extension, or the path itself without one. 1 on success; 0
// with ERROR_FILENAME_EXCED_RANGE and an empty buffer when it does not fit
// capacity units (a path is never cut), 0 for an empty path.
int GetTaskFileSibling(int service, WCHAR* buffer, size_t capacity, const WCHAR* extension);
// The same, but the service's path is first located when still empty.
int GetTaskFileSiblingChecked(int service, WCHAR* buffer, size_t capacity, const WCHAR* extension);
