// The task's manager of shared files and of its resume state. So far it
// holds the temporary-stage resume table: transfer stages that pass
// through temporary files, with the result each finished with, kept in
// the stream "VYK_TmpResume" of the task's resume storage so that the
// next run can skip a stage whose output is already complete.
#pragma once

#include "foundation/BinArray.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// One stage; both paths are owned copies and may be null.
struct SHARED_RW_TMP_RESUME {
    DWORD stage;
    DWORD result;
    WCHAR* firstPath;    // its presence as a file makes the entry usable
    WCHAR* secondPath;
};

// Stored form shared by the resume streams.
constexpr char kResumeStreamMagic[8] = {'V', 'Y', 'K', '_', 'F', 'D', 'S', '\0'};
constexpr DWORD kResumeStreamVersion = 0x3B000102u;
constexpr DWORD kResumeEntryMarker = 0x55AA55AAu;
constexpr DWORD kResumeMaxTextLength = 0x8000;   // characters

class CSharedReadWriteFileMngr {
public:
    CSharedReadWriteFileMngr();
    virtual ~CSharedReadWriteFileMngr();
    CSharedReadWriteFileMngr(const CSharedReadWriteFileMngr&) = delete;
    CSharedReadWriteFileMngr& operator=(const CSharedReadWriteFileMngr&) = delete;

    // 1 when the stream was written.
    int SaveTempResumeTable(IStorage* storage);
    // Empties the table first; 1 when the header was read. Entries whose
    // first path is no longer a file are dropped.
    int LoadTempResumeTable(IStorage* storage);
    // 1 when added or its result replaced, 0 on failure (E_OUTOFMEMORY).
    int AddTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage, DWORD result);
    void RemoveTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage);
    // 0 no entry; 1 the stage must run again; 2 the stage is done: its
    // first path is a file and the stage completed (0, or -7 and -12: done
    // without the file time or the security descriptor). A cancelled or
    // unverified stage always runs again.
    int CheckTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage);
    void ClearResumeTable();
    void CloseAll();

    DWORD TempResumeCount();

private:
    CRITICAL_SECTION m_lock;
    CBinArray m_tmpResume;
};
