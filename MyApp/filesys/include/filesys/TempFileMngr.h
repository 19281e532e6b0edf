// The process's temporary folder: staging files of transfers between two
// file systems, layered file systems, downloads and previews. It is always
// a product subfolder of its own ("Tarvenix.tmp"), mode 0700 and owned by
// the calling user, so clean-up never touches anybody else's files. A
// thread acting for another user (a service run of that user's task)
// stages in that user's own one instead, mode 0700 and owned by the user:
// in the user's temporary path ("~/.cache/Tarvenix/Temp/Tarvenix.tmp"),
// or "/tmp/Tarvenix.tmp-<uid>" for an account without a home folder. A
// machine-wide mutex
// serialises set-up, naming and clean-up among the system's processes.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr char16_t kTempFolderMutexName[] = u"{DB90146A-357C-40dc-BBA1-A6FDA3A92639}";
constexpr char16_t kTempProductFolder[] = u"Tarvenix.tmp";
constexpr DWORD kDefaultTempClearDays = 3;
// Files changed this recently are left by the clean-up: another process
// may still be writing them.
constexpr uint64_t kTempFileRecentSeconds = 3600;

// The program-wide settings "TempDir" (at most 260 characters, empty: the
// user's temporary path) and "TempClearDays" (0: the default). The settings
// loader calls this, then SetupTempFolder.
void SetTempFolderSettings(const WCHAR* tempDir, DWORD clearDays);
DWORD GetTempClearDays();
// (Re)creates the folder and its "_vti_cnf" subfolder: nonzero when the
// subfolder exists afterwards. On failure the folder is empty and later
// file operations in it fail with their own errors.
int SetupTempFolder();
// The calling thread's folder with its trailing separator (empty before a
// successful set-up, or when the folder of the user the thread acts for
// cannot be made). Valid until the next set-up.
const WCHAR* GetTempFolderPath();
// Deletes the system's files directly in the folder and in "_vti_cnf":
// 1 when every file that could be taken was deleted. Folders, links, files
// in use by a transfer of this process and recently changed files stay.
int CleanTempFolder();

class CTempFileMngr {
public:
    CTempFileMngr();
    virtual ~CTempFileMngr();
    CTempFileMngr(const CTempFileMngr&) = delete;
    CTempFileMngr& operator=(const CTempFileMngr&) = delete;

    // Folder, base name of source, "~(%08X)" of the counter (the manager's
    // own when 0) and the extension, as far as they fit in size - 1
    // characters: 1 when everything fitted. Always terminated.
    int MakeTempFileName(const WCHAR* source, WCHAR* buffer, int size, uint32_t counter, int longForm);
    // The staging name of one item moving from one file system to another:
    // the same for the same types and paths. Marked with the item's time
    // (8 bytes) and size (8 bytes). 1 when the marked name fitted; 0 with
    // the fallback (the digest and the extension, unmarked) or, when even
    // that does not fit or no folder is set up, an empty buffer.
    static int MakeTransferTempPath(uint32_t flags, uint32_t stage, DWORD typeA, const WCHAR* pathA, DWORD typeB,
                                    const WCHAR* pathB, const void* time8, const void* size8, WCHAR* buffer,
                                    int size);

    // Files in use by a running transfer of this process; the clean-up
    // leaves them. Uses are counted.
    static void MarkInUse(const WCHAR* path);
    static void UnmarkInUse(const WCHAR* path);

private:
    uint32_t m_counter;
};

// Keeps a temporary file marked in use for a scope.
class CTempFileInUse {
public:
    explicit CTempFileInUse(const WCHAR* path) : m_path(path) { CTempFileMngr::MarkInUse(path); }
    ~CTempFileInUse() { CTempFileMngr::UnmarkInUse(m_path); }
    CTempFileInUse(const CTempFileInUse&) = delete;
    CTempFileInUse& operator=(const CTempFileInUse&) = delete;

private:
    const WCHAR* m_path;
};
