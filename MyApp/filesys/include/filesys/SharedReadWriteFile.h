// Shared sliced files: several transfer threads of one task read or write
// one local file at once, each through its own byte range (slice), with
// running digests per slice. The task's manager finds the shared files,
// hands out and splits slices, and keeps their progress in the task's
// resume storage ("VYK_Resume", "File1", "File3", ...). It also holds the
// temporary-stage resume table: transfer stages that pass through
// temporary files, with the result each finished with ("VYK_TmpResume"),
// so that the next run can skip a stage whose output is already complete.
#pragma once

#include <string>
#include <vector>

#include "foundation/BinArray.h"
#include "foundation/Digests.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// Modes of SHARED_RW_OPEN::mode (bits 0-2) and its flags.
constexpr DWORD SHARED_RW_READ = 1;
constexpr DWORD SHARED_RW_WRITE = 2;
constexpr DWORD SHARED_RW_READWRITE = 3;
constexpr DWORD SHARED_RW_VERIFY = 4;
constexpr DWORD SHARED_RW_MODE_MASK = 7;
constexpr DWORD SHARED_RW_CREATED = 8;           // in a shared file's mode: it did not exist
constexpr DWORD SHARED_RW_RESTART = 0x8;         // in an open record's flags
constexpr DWORD SHARED_RW_CONVERT_LINE_ENDS = 0x10;
constexpr DWORD SHARED_RW_AUTO_ADVANCE = 0x20;
constexpr DWORD SHARED_RW_FIXED_SLICES = 0x40;

// Digest kinds.
constexpr DWORD SHARED_RW_MD5 = 1;
constexpr DWORD SHARED_RW_CRC32 = 2;
constexpr DWORD SHARED_RW_SHA256 = 4;

struct SHARED_RW_OPEN {
    const WCHAR* path;
    DWORD mode;             // mode bits and flags
    const WCHAR* sourcePath;
    DWORD id;
    DWORD attributes;
    ULONGLONG lastWrite;    // FILETIME value; with size the identity of the content
    ULONGLONG size;
    DWORD digestKinds;
    DWORD sliceCount;       // wanted; 0 counts as 1
    DWORD minSliceSize;
    DWORD maxSliceSize;     // 0xFFFFFFFF: no maximum
    DWORD keep;
};

struct SHARED_RW_SLICE {
    HANDLE file = INVALID_HANDLE_VALUE;   // open while the slice is in use
    ULONGLONG start = 0, position = 0, end = 0;
    ULONGLONG done = 0;
    ULONGLONG filePointer = 0;
    DWORD reservedKinds = 0;
    BYTE reservedMd5[16] = {};
    BYTE reservedSha256[32] = {};
    DWORD reservedCrc = 0xFFFFFFFFu;
    DWORD finishedKinds = 0;              // kinds of the finished digests below
    BYTE md5[16] = {};
    BYTE sha256[32] = {};
    DWORD crc = 0xFFFFFFFFu;
    DWORD mismatch = 0;
    Md5Context md5State{};
    Sha256Context sha256State{};
    DWORD crcRunning = 0xFFFFFFFFu;
    bool runningValid = true;             // the running digests cover [start, position)
    std::u16string tag;
};

class CSharedReadWriteFileSlice;

// One shared file in the manager's table; texts are owned copies.
struct SHARED_RW_ENTRY {
    int useCount;
    CSharedReadWriteFileSlice* file;
    WCHAR* path;
    int mode;               // bits 0-2
    WCHAR* sourcePath;      // may be null
    DWORD id;
};

struct SHARED_RW_HANDLE {
    int useCount;
    CSharedReadWriteFileSlice* file;
    SHARED_RW_SLICE* slice;
};

// The number of slices for a transfer of that size (see the callers'
// limits in the back-ends).
void CalcSliceCount(DWORD wanted, ULONGLONG size, DWORD maxCount, DWORD minSize, DWORD maxSize, DWORD* count);
// The length of each slice (the last may be shorter) a file of that size
// is divided into for count slices within the bounds (maxSize 0xFFFFFFFF:
// none), as a shared file of fixed slices divides.
ULONGLONG SliceDivisionLength(ULONGLONG size, DWORD count, DWORD minSize, DWORD maxSize);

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

// One shared file and its slices.
class CSharedReadWriteFileSlice {
public:
    CSharedReadWriteFileSlice();
    virtual ~CSharedReadWriteFileSlice();
    CSharedReadWriteFileSlice(const CSharedReadWriteFileSlice&) = delete;
    CSharedReadWriteFileSlice& operator=(const CSharedReadWriteFileSlice&) = delete;

    // 0 or a Win32 error / HRESULT; *first the taken slice (null when none).
    DWORD Open(const SHARED_RW_OPEN& record, SHARED_RW_SLICE** first);
    // Takes a slice (dividing or splitting as needed) and opens it. Null
    // with last error 18 when all unfinished slices are busy, 0 when all
    // are complete, or the open error.
    virtual SHARED_RW_SLICE* TakeSlice();
    SHARED_RW_SLICE* TakeNextSlice(SHARED_RW_SLICE* after);
    // 1 closed, 2 was not open; *complete whether position >= end.
    virtual int CloseSlice(SHARED_RW_SLICE* slice, int* complete);
    virtual int GetSliceRange(SHARED_RW_SLICE* slice, ULONGLONG* start, ULONGLONG* position, ULONGLONG* end,
                              ULONGLONG* done);
    virtual int GetSliceCount();
    virtual SHARED_RW_SLICE* GetSlice(int index);
    virtual int GetSliceLength(int index, ULONGLONG* length);
    // Bytes moved in the slice so far (position - start), under the lock.
    virtual int GetSliceMoved(int index, ULONGLONG* moved);
    virtual int SetSliceTag(int index, const WCHAR* tag);
    virtual const WCHAR* GetSliceTag(int index);
    virtual DWORD GetDigestKinds() { return m_digestKinds; }
    // Digest of [start, end) of the file (kinds 1, 2 or 4; -1 the file's
    // kinds, 8 as 1); the finished digest when the range is the slice's.
    virtual int GetRangeHash(SHARED_RW_SLICE* slice, int kind, BYTE* out, ULONGLONG start, ULONGLONG end);
    virtual int IsComplete();
    // Complete, and for a written file as long on disk as its slices say.
    int IsWhole();
    virtual int IsLastSlice(SHARED_RW_SLICE* slice);
    virtual int IsUntouched(SHARED_RW_SLICE* slice);
    virtual int HasPartialSlice();
    virtual int AllSlicesClosed();
    virtual void ResetSlices();
    // Divides a file no byte of which moved yet (no slice done or tagged)
    // anew for count slices; the open slices keep their objects and take
    // the first of the new ranges. 1 when done.
    int Redivide(DWORD count);

    void FreeSlices();
    int FreeSlicesIfComplete();
    int Matches(const SHARED_RW_OPEN& record);
    int Seek(SHARED_RW_SLICE* slice, ULONGLONG offset);
    int Read(SHARED_RW_SLICE* slice, void* buffer, DWORD size, DWORD* read);
    int Write(SHARED_RW_SLICE* slice, const void* data, DWORD size, DWORD* written);
    // Verify mode: 1 equal so far, 2 slice end, 3 difference, 0 read failure.
    int Compare(SHARED_RW_SLICE* slice, const void* data, DWORD size);
    int SetFileSize(ULONGLONG size);
    int TrimFileEnd();
    int MarkRangeDone(ULONGLONG start, ULONGLONG end);
    // The slice of that index as complete (its bytes are at the other end).
    int MarkSliceDone(int index);
    virtual SHARED_RW_SLICE* FindSliceAt(ULONGLONG offset);
    virtual int HasMismatch();
    virtual void SetSessionId(const WCHAR* text) { m_session = text ? text : u""; }
    virtual const WCHAR* GetSessionId() { return m_session.empty() ? nullptr : m_session.c_str(); }
    int AdvancePosition(SHARED_RW_SLICE* slice, const void* data, DWORD size);
    void FinishHash(SHARED_RW_SLICE* slice);
    int IndexOfSlice(SHARED_RW_SLICE* slice);
    ULONGLONG FileSize() const { return m_fileSize; }
    DWORD Mode() const { return m_mode; }
    DWORD Id() const { return m_id; }
    const std::u16string& Path() const { return m_path; }
    const std::u16string& SourcePath() const { return m_sourcePath; }
    bool HasSourcePath() const { return m_hasSourcePath; }

    // The stored record of the resume state; 1 on success.
    int SaveRecord(IStream* stream);
    int LoadRecord(IStream* stream, DWORD headerVersion);

private:
    DWORD OpenSlice(SHARED_RW_SLICE* slice);
    void UpdateDigests(SHARED_RW_SLICE* slice, const void* data, DWORD size);
    void FinishDigests(SHARED_RW_SLICE* slice);
    bool RebuildDigests(SHARED_RW_SLICE* slice, ULONGLONG offset);
    ULONGLONG SizeOnDisk();
    void ResetDigests(SHARED_RW_SLICE* slice);
    SHARED_RW_SLICE* NewSlice(ULONGLONG start, ULONGLONG end);

    std::u16string m_path, m_sourcePath;
    bool m_hasSourcePath = false;
    DWORD m_id = 0, m_mode = 0, m_attributes = 0;
    ULONGLONG m_fileSize = 0;
    ULONGLONG m_identityTime = 0, m_identitySize = 0;
    DWORD m_access = 0, m_share = 0, m_disposition = 0;
    DWORD m_digestKinds = 0, m_convertLineEnds = 0, m_autoAdvance = 0, m_fixedSlices = 0;
    DWORD m_sliceCount = 1, m_minSliceSize = 0x500000, m_maxSliceSize = 0x3200000;
    std::u16string m_session;
    std::vector<BYTE> m_compare;   // verify mode
    std::vector<SHARED_RW_SLICE*> m_slices;
    CRITICAL_SECTION m_lock;
    HANDLE m_mutex = nullptr;
};

class CSharedReadWriteFileMngr {
public:
    CSharedReadWriteFileMngr();
    virtual ~CSharedReadWriteFileMngr();
    CSharedReadWriteFileMngr(const CSharedReadWriteFileMngr&) = delete;
    CSharedReadWriteFileMngr& operator=(const CSharedReadWriteFileMngr&) = delete;

    // A handle on a newly taken slice, or null with the last error
    // (E_INVALIDARG, E_OUTOFMEMORY, the open error, 18 when every
    // unfinished slice is busy, 0 when every slice is complete).
    SHARED_RW_HANDLE* OpenFile(const SHARED_RW_OPEN* record, int* fresh);
    // A new handle on another slice (adjacent: only the next one).
    SHARED_RW_HANDLE* NextSlice(SHARED_RW_HANDLE* handle, int adjacent);
    // 1 the file is complete, 2 not, 0 no slice or failure (a written file
    // whose size on disk is not its slices' end: ERROR_WRITE_FAULT); frees
    // the handle.
    int CloseFile(SHARED_RW_HANDLE* handle);
    int Read(SHARED_RW_HANDLE* handle, void* buffer, DWORD size, DWORD* read);
    int Write(SHARED_RW_HANDLE* handle, const void* data, DWORD size, DWORD* written);
    int AdvancePosition(SHARED_RW_HANDLE* handle, const void* data, DWORD size);
    void FinishHash(SHARED_RW_HANDLE* handle);
    int Seek(SHARED_RW_HANDLE* handle, ULONGLONG offset);
    int GetSliceRange(SHARED_RW_HANDLE* handle, ULONGLONG* start, ULONGLONG* position, ULONGLONG* end,
                      ULONGLONG* done);
    int GetFileSize(SHARED_RW_HANDLE* handle, ULONGLONG* size);
    int GetSliceCount(SHARED_RW_HANDLE* handle);
    SHARED_RW_SLICE* GetSlice(SHARED_RW_HANDLE* handle, int index);
    int GetSliceIndex(SHARED_RW_HANDLE* handle);
    int GetRangeHash(SHARED_RW_HANDLE* handle, int kind, BYTE* out, ULONGLONG start, ULONGLONG end);
    int IsFileComplete(SHARED_RW_HANDLE* handle);
    int IsLastSlice(SHARED_RW_HANDLE* handle);
    int Compare(SHARED_RW_HANDLE* handle, const void* data, DWORD size);
    int SetFileSize(SHARED_RW_HANDLE* handle, ULONGLONG size);
    int TrimFileEnd(SHARED_RW_HANDLE* handle);
    int MarkRangeDone(SHARED_RW_HANDLE* handle, ULONGLONG start, ULONGLONG end);
    int MarkSliceDone(SHARED_RW_HANDLE* handle, int index);
    int GetSliceLength(SHARED_RW_HANDLE* handle, int index, ULONGLONG* length);
    int GetSliceMoved(SHARED_RW_HANDLE* handle, int index, ULONGLONG* moved);
    const WCHAR* GetSliceTag(SHARED_RW_HANDLE* handle, int index);
    int SetSliceTag(SHARED_RW_HANDLE* handle, int index, const WCHAR* tag);
    const WCHAR* GetSessionId(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id);
    int SetSessionId(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id, const WCHAR* text);
    void ResetSlices(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id);
    // h's file divided anew for count slices (see the file's Redivide).
    int RedivideFile(SHARED_RW_HANDLE* h, DWORD count);
    int IsSameOpenFile(const SHARED_RW_OPEN* record);
    // A handle without slice on a file in the table.
    SHARED_RW_HANDLE* AttachFile(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id);
    // A handle without slice on the unfinished file in the table whose
    // local path is path (whatever its other key parts); it keeps the entry
    // in the table while held. Null with E_INVALIDARG when there is none.
    SHARED_RW_HANDLE* AttachFileByPath(const WCHAR* path, DWORD id);
    // A handle on a newly taken slice of a file in the table; with release
    // the slice is closed at once and the handle holds none. Null with the
    // last error (E_INVALIDARG when absent, or as OpenFile).
    SHARED_RW_HANDLE* OpenExistingFile(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id, int release);
    // A new handle on the slice that holds offset (the last slice when none
    // does); the slice is not opened. Null only when the file has no slices.
    SHARED_RW_HANDLE* TakeSliceAt(SHARED_RW_HANDLE* handle, ULONGLONG offset);
    void CloseAllFiles();
    DWORD FileCount();

    // 1 when every stream was written.
    int SaveResumeState(IStorage* storage);
    // 1 when the header was valid and every stream found was read.
    int LoadResumeState(IStorage* storage);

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
    SHARED_RW_ENTRY* Find(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id);
    void RemoveEntry(SHARED_RW_ENTRY* entry);
    bool InsertEntry(CSharedReadWriteFileSlice* file);

    CRITICAL_SECTION m_lock;
    CBinArray m_files;       // SHARED_RW_ENTRY records
    CBinArray m_tmpResume;
};
