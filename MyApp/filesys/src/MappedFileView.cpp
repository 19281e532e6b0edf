/*
 * Maps a whole existing file into memory and keeps its handles, size and last write time in one
 * view struct. Init has to run before the first Open, because Open begins by closing whatever the
 * struct holds. Close releases the pieces in reverse order and restores the state Init gives, so
 * it can be repeated or followed by another Open.
 */
#include "filesys/LocalFileOps.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/mapping.h"

void MappedFileView_Init(tagMAPPED_FILE_VIEW* view)
{
    view->hFile = INVALID_HANDLE_VALUE;
    view->hMapping = nullptr;
    view->pView = nullptr;
    view->uSize = 0;
    view->ftLastWrite = FILETIME{0, 0};
}

void* MappedFileView_Open(tagMAPPED_FILE_VIEW* view, LPCWSTR path, BOOL readOnly)
{
    MappedFileView_Close(view);
    const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Share mode 0 keeps others from opening the file while the view holds it.
    view->hFile = CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (view->hFile == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(view->hFile, &size) || !GetFileTime(view->hFile, nullptr, nullptr, &view->ftLastWrite)) {
        // Closing may change the last error, so it is kept aside for the caller.
        const DWORD e = GetLastError();
        MappedFileView_Close(view);
        SetLastError(e);
        return nullptr;
    }
    view->uSize = static_cast<ULONGLONG>(size.QuadPart);
    // Size 0, 0 takes the mapping's length from the file; Win32 refuses that for an empty file, so
    // Open then returns null.
    view->hMapping = CreateFileMappingW(view->hFile, nullptr, readOnly ? PAGE_READONLY : PAGE_READWRITE, 0, 0, nullptr);
    if (view->hMapping)
        view->pView = MapViewOfFile(view->hMapping, readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view->pView) {
        const DWORD e = GetLastError();
        MappedFileView_Close(view);
        SetLastError(e);
        return nullptr;
    }
    return view->pView;
}

void MappedFileView_Close(tagMAPPED_FILE_VIEW* view)
{
    if (view->pView) UnmapViewOfFile(view->pView);
    view->pView = nullptr;
    if (view->hMapping) CloseHandle(view->hMapping);
    view->hMapping = nullptr;
    // Null is tested too, so a zero-filled struct can be closed.
    if (view->hFile != INVALID_HANDLE_VALUE && view->hFile) CloseHandle(view->hFile);
    view->hFile = INVALID_HANDLE_VALUE;
    view->uSize = 0;
    view->ftLastWrite = FILETIME{0, 0};
}
