// Files with times years back sent up by a task and fetched back by
// another into an empty folder: a store lists only when its objects were
// stored and keeps each file's own time beside it. The times a test
// compares, and the project of the task that fetches.
#pragma once

#include <string>

#include "support/SavedTaskRun.h"
#include "support/ToolRun.h"
#include "tasks/TaskMngr.h"

namespace storetimes {

// Every file below folder gets a time of 2021.
inline bool MakeOld(const std::string& folder)
{
    return RunTool("find '" + folder + "' -type f -exec touch -d '2021-05-06 07:08:09Z' {} +") == 0;
}

// "name seconds" lines of the files below folder, sorted (a run's meta
// file left out).
inline std::string Times(const std::string& folder)
{
    std::string out;
    RunTool("cd '" + folder + "' && find . -type f ! -name '_Tarvenix_Meta*' -printf '%P %Ts\\n' | sort", &out);
    return out;
}

// A project at path holding one mirror task (id) down from remote into
// local, a folder of its own.
template <class Fill>
std::u16string SaveDownProject(const std::string& path, DWORD id, const std::string& local, DWORD kind,
                               const char16_t* remote, Fill fill)
{
    RunTool("mkdir -p '" + local + "'");
    CTaskMngr saved;
    CSyncGroup::InsertTask(saved.GetDefaultGroup(1), NewMirrorTask(id, local, kind, remote, false, fill), -1);
    const std::u16string project = WideFromUtf8(path);
    EXPECT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    return project;
}

}   // namespace storetimes
