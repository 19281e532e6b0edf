// Copying or moving one file from one side's file system to the other's,
// whatever their kinds: a rename or a direct store between local paths,
// the other side's fetch or store when one side is local, and between two
// remote file systems a staging file in the temporary folder with a resume
// entry for each stage, so that an interrupted run picks up where it
// stopped.
#pragma once

#include "filesys/SyncFileSys.h"

// The result codes a transfer returns besides 0 and the failures (Win32
// errors, HRESULTs and foundation error codes).
constexpr DWORD XFER_CANCELED = static_cast<DWORD>(-1);
constexpr DWORD XFER_FAILED = static_cast<DWORD>(-2);
constexpr DWORD XFER_SAME_FILE = static_cast<DWORD>(-3);
constexpr DWORD XFER_SOURCE_NOT_DELETED = static_cast<DWORD>(-4);
constexpr DWORD XFER_SOURCE_NOT_DELETED_RO = static_cast<DWORD>(-5);
constexpr DWORD XFER_DELETE_UNCHANGED = static_cast<DWORD>(-6);
constexpr DWORD XFER_NO_FILE_TIME = static_cast<DWORD>(-7);
constexpr DWORD XFER_PROCESSING = static_cast<DWORD>(-8);
constexpr DWORD XFER_MOVE_FAILED = static_cast<DWORD>(-9);
constexpr DWORD XFER_SIZE_FILTERED = static_cast<DWORD>(-10);
constexpr DWORD XFER_VERIFY_FAILED = static_cast<DWORD>(-11);
constexpr DWORD XFER_NO_SECURITY = static_cast<DWORD>(-12);
constexpr DWORD XFER_BAD_PASSWORD = static_cast<DWORD>(-13);
constexpr DWORD XFER_BAD_HEADER = static_cast<DWORD>(-14);
constexpr DWORD XFER_UNAVAILABLE = static_cast<DWORD>(-15);

constexpr DWORD kStagingFetchStage = 0x80000000u;
constexpr DWORD kStagingStoreStage = 0x90000000u;

// The text the engine shows for codes -1 ... -15 and 0; null for others.
const WCHAR* GetTransferResultText(DWORD code);
// 1 when the code is a failed transfer: 0 for 0, -1, -7, -8, -11, -12, -13
// and -14 (the engine reports those by their own texts).
int IsTransferError(DWORD code);
// 1 only when the file arrived whole: 0, -7 (no file time) and -12 (no
// security copy). Only these let a move remove its source, a store follow
// a fetch, or a staging file be deleted.
int IsTransferCompleted(DWORD code);

// E_INVALIDARG without both file systems. *resume (may be null): on entry
// nonzero when earlier staging files may be continued; on return nonzero
// when a stage was resumed. A move removes the source only after a
// completed transfer.
DWORD TransferFileBetweenFileSys(CSyncFileSys* source, CSyncFileSys* target, const WCHAR* sourcePath,
                                 const WCHAR* targetPath, int move, tagTRANSFER_INFO* info, BYTE* resume);
// What the transfer will leave under the target's name while it runs
// (kWritesWholeNew, kWritesWholeReplace or 0): the answer of the side that
// writes it, the target's store or, onto a local target, the source's
// fetch. Paths may be null.
int TransferWritesWholeFiles(CSyncFileSys* source, CSyncFileSys* target, const WCHAR* sourcePath,
                             const WCHAR* targetPath);
// The work the transfer will report, added to *total (set to the size
// without both file systems).
void GetTransferSize(CSyncFileSys* source, CSyncFileSys* target, ULONGLONG size, ULONGLONG* total, DWORD flags);
