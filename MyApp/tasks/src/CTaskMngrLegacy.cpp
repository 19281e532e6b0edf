// The task manager's archives of older versions: ".knf" task archives
// (read only) and ".kns" result archives.
#include <string>
#include <vector>

#include "foundation/PathUtils.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"
#include "tasks/LegacyResults.h"
#include "tasks/LegacyTasks.h"
#include "tasks/TaskMngr.h"
#include "TaskFileIo.h"

namespace {


std::u16string ArchivePath(const WCHAR* path)
{
    std::vector<WCHAR> buf(WcsLen(path) + 16);
    lstrcpynW(buf.data(), path, static_cast<int>(buf.size()));
    ReplaceExtension(buf.data(), static_cast<int>(buf.size()), u".kns");
    return buf.data();
}

std::u16string Report(const char16_t* format, const std::u16string& path)
{
    std::u16string text = format;
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, path);
    return text;
}

// One archive read from memory; false with the report on failure.
// fallback: the report of a failure that brings none.
template <class Serialize>
bool ReadArchive(const std::u16string& path, Serialize serialize, const char16_t* fallback, std::u16string* report)
{
    std::vector<char> data;
    bool exists = false;
    if (!ReadWholeFile(path.c_str(), &data, &exists)) return false;
    if (data.empty()) return true;
    CLegacyArchive ar(data.data(), data.size(), LegacyArchiveWideStrings());
    try {
        serialize(ar);
    } catch (const CLegacyArchiveError& error) {
        *report = Report(error.report ? error.report : fallback, path);
        return false;
    } catch (const std::bad_alloc&) {
        *report = Report(fallback, path);
        return false;
    }
    return true;
}

}  // namespace

int CTaskMngr::LoadLegacyTaskFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info)
{
    if (!path || !path[0] || WcsLen(path) > kTaskFilePathLimit) return 0;
    const std::u16string first = path;
    std::u16string name = first;
    std::u16string report;
    bool ok = false;
    bool fellBack = false;
    Lock();
    for (;;) {
        CAddedGroups added(*this);
        report.clear();
        ok = ReadArchive(name, [&](CLegacyArchive& ar) { SerializeLegacyTasks(this, ar, owner); },
                         LEGACY_REPORT_INVALID_TASKS, &report);
        if (ok) break;
        // The next older copy there is; a missing one is passed over.
        std::u16string older = OlderGeneration(name);
        while (!older.empty() && !FileExists(older)) older = OlderGeneration(older);
        if (older.empty()) break;
        // Only what this archive added goes; the other owner's groups stay.
        added.Drop();
        fellBack = true;
        name = older;
    }
    Unlock();
    if (ok) {
        SetTasksModified(owner, 0);
        if (fellBack) report = OlderCopyReport(first, name);
    }
    if (info) {
        info->pathRead = name;
        info->usedOlderGeneration = fellBack;
        info->report = report;
    }
    return ok ? 1 : 0;
}

int CTaskMngr::SaveLegacyResultFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 0;
    const std::u16string target = ArchivePath(path);
    CLegacyArchive ar(true);
    SerializeLegacyResults(this, ar, owner);
    Lock();
    // The old archive is replaced only by a complete new one.
    const int ok = ReplaceFileContentsW(target.c_str(), ar.Bytes().data(), ar.Bytes().size());
    Unlock();
    if (ok) SetResultsModified(owner, 0);
    return ok ? 1 : 0;
}

int CTaskMngr::LoadLegacyResultFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info)
{
    if (!path || !path[0]) return 0;
    const std::u16string target = ArchivePath(path);
    std::u16string report;
    Lock();
    const bool ok = ReadArchive(target, [&](CLegacyArchive& ar) { SerializeLegacyResults(this, ar, owner); },
                                LEGACY_REPORT_INVALID_RESULTS, &report);
    Unlock();
    if (ok) SetResultsModified(owner, 0);
    if (info) {
        info->pathRead = target;
        info->report = report;
    }
    return ok ? 1 : 0;
}
