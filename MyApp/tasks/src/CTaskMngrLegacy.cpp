// The task manager's ".kns" result archives.
#include <string>
#include <vector>

#include "foundation/PathUtils.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"
#include "tasks/LegacyResults.h"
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

}  // namespace

int CTaskMngr::SaveLegacyResultFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 0;
    const std::u16string target = ArchivePath(path);
    const std::u16string temp = target + u".tmp";
    CLegacyArchive ar(true);
    SerializeLegacyResults(this, ar, owner);
    Lock();
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    int ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(ar.Bytes().size());
        ok = WriteFile(file, ar.Bytes().data(), size, &written, nullptr) && written == size;
        ok = ok && FlushFileBuffers(file);
        ok = CloseHandle(file) && ok;
        // The old archive is replaced only by a complete new one.
        ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) DeleteFileW(temp.c_str());
    }
    Unlock();
    if (ok) SetResultsModified(owner, 0);
    return ok ? 1 : 0;
}

int CTaskMngr::LoadLegacyResultFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 0;
    const std::u16string target = ArchivePath(path);
    Lock();
    std::vector<char> data;
    bool exists = false;
    int ok = ReadWholeFile(target.c_str(), &data, &exists) ? 1 : 0;
    if (ok && !data.empty()) {
        CLegacyArchive ar(data.data(), data.size(), true);
        try {
            SerializeLegacyResults(this, ar, owner);
        } catch (const CLegacyArchiveError&) {
            ok = 0;
        }
    }
    Unlock();
    if (ok) SetResultsModified(owner, 0);
    return ok;
}
