// Whole-file reading and document parsing shared by the task and result files.
#pragma once

#include <vector>

#include "platform/wintypes.h"

class CXmlTag;
class CXmlError;

// False when the file cannot be opened or read; *exists tells whether it is there.
bool ReadWholeFile(const WCHAR* path, std::vector<char>* data, bool* exists);
// 0 parsed, 5 out of memory, 6 syntax error; a UTF-8 mark is skipped and
// UTF-16LE text with its mark converted.
int ParseProjectText(std::vector<char>& data, CXmlTag* root, CXmlError* errors);
