// Whole-file reading and document parsing shared by the task and result files.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// The longest task-file path the loaders take, in characters.
constexpr size_t kTaskFilePathLimit = 291;

class CTaskMngr;
class CSyncGroup;
class CXmlTag;
class CXmlError;

// False when the file cannot be opened or read; *exists tells whether it is there.
bool ReadWholeFile(const WCHAR* path, std::vector<char>* data, bool* exists);
// 0 parsed, 5 out of memory, 6 syntax error; a UTF-8 mark is skipped and
// UTF-16LE text with its mark converted.
int ParseProjectText(std::vector<char>& data, CXmlTag* root, CXmlError* errors);

bool FileExists(const std::u16string& path);
// The next older generation of a task file (".qmvr", ".qmvr1", ".qmvr2",
// the plain copy, the archive's ".knf", ".knf~", ".kn~~"), or empty.
std::u16string OlderGeneration(const std::u16string& name);
// What the user is told when an older generation was read instead.
std::u16string OlderCopyReport(const std::u16string& first, const std::u16string& read);

// The groups and service-group tasks a load adds after construction, so a
// failed pass can take them away again before the next generation is read.
class CAddedGroups {
public:
    explicit CAddedGroups(CTaskMngr& manager);
    void Drop();

private:
    CTaskMngr& m_manager;
    std::vector<CSyncGroup*> m_before;
    CSyncGroup* m_service = nullptr;
    size_t m_serviceTasks = 0;
};
