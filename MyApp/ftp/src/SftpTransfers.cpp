// Transfers of the SFTP side: downloads (whole or slice by slice through
// the shared slice file), uploads with resume after the server copy's
// size, verification by reading back, and whole-file reads and writes.
#include "ftp/SyncFileSysSftp.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/TransferBetweenFileSys.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/RateLimiter.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

// 4 MiB, or 4,194,304 bytes. The test is a strict "greater than", so a file of exactly this size
// still goes the whole-file way unless its record asks for two or more slices.
constexpr uint64_t kWholeFileLimit = 0x400000;   // above: the shared slice file
constexpr uint32_t kReadBlock = 0x10000;
constexpr DWORD kErrorEmpty = 4306;   // an empty source: stored as an empty file

// Bytes between two progress reports: a 500th of the size, held between 64 KiB and 10 MiB. A
// 1,000,000-byte file gives 2000, which is raised to 65,536; 100,000,000 bytes give 200,000; from
// about 5.2 GB on the upper bound applies.
uint64_t ReportStep(uint64_t size)
{
    return std::clamp<uint64_t>(size / 500, 0x10000, 0xA00000);
}

// FILETIME counts in steps of 100 ns, so 120 s are 1,200,000,000 steps. The two halves are joined
// to 64 bits first, so that a borrow from the low half reaches the high one.
FILETIME MinusTwoMinutes(FILETIME t)
{
    const ULONGLONG v = ((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) - 1200000000ull;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Transfer objects are given back through Release, not delete. Holding them in a DataPtr means
// every early return in Download and Upload releases them too.
struct ReleaseData {
    void operator()(ITransferData* d) const
    {
        if (d) d->Release();
    }
};
using DataPtr = std::unique_ptr<ITransferData, ReleaseData>;

}   // namespace

// Bit 0 of flags doubles the work: a size of 1000 is reported as 2000 with it and as 1000 without.
// A null work pointer is accepted and nothing is stored.
void CSyncFileSys_SFTP::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (work) *work = (flags & 1) ? size * 2 : size;
}

void CSyncFileSys_SFTP::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (work) *work = (flags & 1) ? size * 2 : size;
}

DWORD CSyncFileSys_SFTP::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    return Download(stored, local, info, resume, quiet, false);
}

// The argument order differs from FetchFile: here the local path comes first, and the call to
// Download swaps the two back.
DWORD CSyncFileSys_SFTP::VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    return Download(stored, local, info, resume, quiet, true);
}

// One body for the download and the verification: the verification
// compares what it reads with the local file instead of writing it.
DWORD CSyncFileSys_SFTP::Download(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                  int quiet, bool verify)
{
    // *resume works in both directions. Nonzero on entry asks to continue an earlier attempt; on
    // exit it tells the caller whether the next attempt may continue. A null pointer means a start
    // from the beginning.
    const int resumeIn = resume ? *resume : 0;
    if (const DWORD rc = Reconnect()) return rc;
    TakeProgressValues(info);
    m_closing = false;
    const std::u16string remote = ToRemotePath(stored, false);
    if (remote.empty()) return RefuseName(stored);
    NotifyLog(2, ((verify ? u"Verify: " : u"Download: ") + remote).c_str());
    uint64_t size = 0;
    FILETIME time{};
    // With a record, size and time come from it and the server is not asked for the size. Without
    // one, QueryFileInfo must answer 1; an answer of 0 becomes ERROR_FILE_NOT_FOUND and other
    // answers become the last error code.
    if (info) {
        size = info->size;
        time = info->modified;
        // A record without a time takes the server's.
        if (!HasTime(time) && !verify) GetRemoteTime(stored, &time, 1);
    } else {
        ULONGLONG s = 0;
        const int found = QueryFileInfo(stored, &time, &s, nullptr, nullptr);
        if (found != 1) return found == 0 ? ERROR_FILE_NOT_FOUND : GetLastErrorCode();
        size = s;
    }
    // The remote file is opened first: a missing one leaves no local file.
    std::unique_ptr<CSftpKitFile> handle = m_client->OpenFile(remote, "readOnly", "openExisting,accessBackup");
    if (!handle) {
        if (resume) *resume = 0;
        return CaptureKitError(m_client->LastErrorText());
    }
    // Does nothing while verifying, since the local file is then only compared, and nothing for an
    // empty time.
    auto setTimes = [&](const FILETIME& t) {
        if (!verify && HasTime(t)) SetAllFileTimes(local, &t);
    };
    if (verify) {
        // A local file of another size differs without a byte read.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(local, GetFileExInfoStandard, &data)) return SetSystemError(0);
        const uint64_t localSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // A negative size means the server gave none. The early comparison is then skipped and the
        // difference, if there is one, shows up while the bytes are compared.
        const int64_t remoteSize = m_client->GetFileSize64(remote);
        if (remoteSize >= 0 && static_cast<uint64_t>(remoteSize) != localSize) {
            SetErrorText(u"The stored file differs from the local file.");
            return TRANSFER_WARN_VERIFY;
        }
        // From here on the local length rules the slices, the progress and the empty-file case,
        // even if the record holds another size.
        size = localSize;
    }
    // Slicing needs the shared file manager and either a record with two or more slices or a size
    // above the limit. A 1 MiB file with a sliceCount of 3 is sliced; the same file with a
    // sliceCount of 1 is not.
    const bool sliced = m_sharedFileMngr && (info ? info->sliceCount >= 2 || size > kWholeFileLimit : size > kWholeFileLimit);
    DataPtr data;
    CTransferFileSlicely* slices = nullptr;
    int fresh = 0;
    if (sliced) {
        auto* s = new CTransferFileSlicely(m_sharedFileMngr);
        data.reset(s);
        // A second, non-owning pointer to the object held by data, for calls the common interface
        // lacks. Null means the whole-file way, and later steps test it for exactly that.
        slices = s;
        SHARED_RW_OPEN record{};
        record.path = local;
        record.sourcePath = remote.c_str();
        // Four open modes, chosen by two questions: verification or download, and resumed or not.
        // The modes without resume have bit 0x08 set in addition.
        record.mode = verify ? (resumeIn ? 0x64 : 0x6C) : (resumeIn ? 0x63 : 0x6B);
        record.id = info ? static_cast<DWORD>(info->taskId) : 0;
        record.attributes = info ? info->attributes : FILE_ATTRIBUTE_NORMAL;
        record.lastWrite = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        record.size = size;
        record.sliceCount = info && info->slicesWanted > 0 ? static_cast<DWORD>(info->slicesWanted) : 1;
        // Slices are to lie between 5 MiB and 50 MiB.
        record.minSliceSize = 0x500000;
        record.maxSliceSize = 0x3200000;
        record.keep = 1;
        int resumed = 0;
        // A failed open without an error code would otherwise return 0, which callers read as
        // success; ERROR_OPEN_FAILED takes its place.
        if (!s->Open(&record, &resumed)) return GetLastError() ? GetLastError() : ERROR_OPEN_FAILED;
        // Stays set only when Open found nothing to continue. It makes the first progress report
        // start at zero, and is cleared as soon as a further slice is taken.
        fresh = !resumed;
    } else {
        auto* f = new CTransferFile;
        data.reset(f);
        if (!f->Open(local, verify ? TRANSFER_OPEN_VERIFY : TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE))
            return GetLastError() ? GetLastError() : ERROR_OPEN_FAILED;
        f->SetExpectedSize(static_cast<int64_t>(size), 1);
        f->SetTotalSize(size);
        fresh = 1;
    }
    // An empty file has nothing to read, so it is finished before the loops and also skips the
    // read-back at the end. The time is set after Close, because closing a written file may still
    // change it.
    if (size == 0) {
        data->Close();
        handle->Close();
        setTimes(time);
        if (resume) *resume = 0;
        return 0;
    }
    const uint64_t step = ReportStep(size);
    std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
    DWORD result = 0;
    int resumeOut = resumeIn;
    uint64_t firstOpenAt = 0;
    bool ended = false;   // the last slice is done
    std::vector<BYTE> bytes;
    bool first = true;
    for (;;) {   // one open of the remote file per pass
        uint64_t start = 0, position = 0, end = 0, done = 0;
        data->GetProgress(&start, &position, &end, &done);
        if (first) firstOpenAt = position;
        // A new handle stands at offset 0. If the slice begins elsewhere, the first read must name
        // its offset; the reads after it simply run on from there.
        bool seek = position != 0;
        bool opened = !first;
        // The first pass uses the handle opened before the local file was touched. Later passes
        // need a new one, because the handle is closed at the end of each pass.
        if (opened) {
            handle = m_client->OpenFile(remote, "readOnly", "openExisting,accessBackup");
            if (!handle) {
                result = CaptureKitError(m_client->LastErrorText());
                resumeOut = 0;
                break;
            }
        }
        first = false;
        m_busy = true;
        for (;;) {   // slices that follow each other on this handle
            data->GetProgress(&start, &position, &end, &done);
            // Nothing is read ahead past the slice: the next one may be
            // another worker's.
            if (slices) handle->SetReadLimit(end);
            uint64_t reported = position;
            if (!quiet) {
                if (fresh) Progress(0, 0, size, 0);
                if (start != 0 || position != 0) Progress(start, position, size, 0);
            }
            bool sliceDone = false;
            // The abort flag is looked at before each block, so an abort takes effect after the
            // current read and write at the latest.
            while (!m_abortTransfer) {
                data->GetProgress(&start, &position, &end, &done);
                // The rest of the slice, at most 64 KiB. With position 100,000 and end 150,000 the
                // block is 50,000; at or past the end it is 0, which also avoids an underflow of
                // the unsigned difference.
                uint64_t block = end > position ? std::min<uint64_t>(end - position, kReadBlock) : 0;
                if (limiter) {
                    const LONG allow = limiter->Wait(0, static_cast<int>(block));
                    // A negative allowance leaves the block as it is. An allowance of 0 is raised
                    // to one byte, because a block of 0 means "slice done" just below.
                    if (allow >= 0 && static_cast<uint64_t>(allow) < block) block = std::max<LONG>(allow, 1);
                }
                if (block == 0) {
                    sliceDone = true;
                    break;
                }
                const bool ok = seek ? handle->ReadFileBytes64(position, static_cast<uint32_t>(block), bytes)
                                     : handle->ReadFileBytes(static_cast<uint32_t>(block), bytes);
                // Cleared after the first read. Slices taken by NextSlice(1) continue on the same
                // handle without another seek.
                seek = false;
                if (!ok) {
                    // An abort can make the read fail. No server error is recorded then; the abort
                    // branch after the loops sets text and code.
                    result = m_abortTransfer ? 0 : CaptureKitError(m_client->LastErrorText());
                    break;
                }
                // Kept for later, since one read can deliver the last bytes and the end of the
                // file together. Those bytes must be written before the end is judged.
                const bool eof = handle->Eof();
                if (!bytes.empty()) {
                    // Cleared so that a status of 0 from Write is not explained by an older error
                    // code. If Write sets none, ERROR_WRITE_FAULT is returned.
                    SetLastError(0);
                    DWORD written = 0;
                    const int status = data->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written);
                    if (limiter) limiter->Consume(0, static_cast<LONG>(bytes.size()));
                    if (status == 0) {
                        result = GetLastError() ? SetSystemError(0) : ERROR_WRITE_FAULT;
                        break;
                    }
                    // A slice of the shared file answers "ended" at its own
                    // end, which is no difference; the whole local file
                    // ending first is one.
                    const bool sliceEnd = slices && position + bytes.size() >= end;
                    if (verify && (status == TRANSFER_COMPARE_DIFFERS || (status == TRANSFER_COMPARE_ENDED && !sliceEnd))) {
                        result = TRANSFER_WARN_VERIFY;
                        break;
                    }
                    position += bytes.size();
                    // Reports once a full step has gathered, and in any case at the end of the
                    // slice. The last argument is the growth since the previous report, so the
                    // growths add up to the bytes moved.
                    if (!quiet && (position >= reported + step || position >= end)) {
                        Progress(start, position, size, position - reported);
                        reported = position;
                    }
                    // Status 2 says that the target has taken its last byte, so the slice is done
                    // without waiting for the server's end of file.
                    if (status == 2) {
                        sliceDone = true;
                        break;
                    }
                }
                if (eof) {
                    // The server's file ended before the slice did.
                    if (position < end) result = verify ? TRANSFER_WARN_VERIFY : ERROR_HANDLE_EOF;
                    else sliceDone = true;
                    break;
                }
            }
            // A slice that was completed before the abort is still passed on to NextSlice, while
            // an unfinished one leaves the loop here.
            if (m_abortTransfer && !sliceDone) break;
            if (result != 0 || !sliceDone) break;
            // The argument 1 asks for a slice that continues on the open handle. Only when there
            // is none is the handle closed and NextSlice(0) asked for a slice elsewhere in the
            // file.
            if (data->NextSlice(1)) {
                fresh = 0;
                continue;
            }
            break;
        }
        m_busy = false;
        if (m_abortTransfer || result != 0) break;
        handle->Close();
        if (data->NextSlice(0)) {
            fresh = 0;
            continue;
        }
        // Reached only when no slice is left to take and neither an abort nor an error came up.
        // This flag decides between the normal close and the interrupted one below.
        ended = true;
        break;
    }
    m_busy = false;
    if (m_abortTransfer && !ended) {
        result = SetErrorText(verify ? u"Aborted Verification." : u"Aborted download.");
        // Replaces the value from SetErrorText: the text stays for display, while the caller gets
        // ERROR_CANCELLED.
        result = ERROR_CANCELLED;
        resumeOut = 1;
    }
    if (ended) {
        // Read before TrimFileEnd and Close, which can change the last error. ERROR_NO_MORE_FILES
        // counts as a normal end below.
        DWORD code = GetLastError();
        // The end is cut only when all slices are complete, and before Close. A verification must
        // leave the local file as it is.
        if (slices && !verify && slices->IsFileComplete()) slices->TrimFileEnd();
        const int answer = data->Close();
        const DWORD closeError = GetLastError();
        if (answer == 1) {
            result = code == 0 || code == ERROR_NO_MORE_FILES ? 0 : code;
            setTimes(time);
        } else if (answer == 2) {
            // This worker is through, but the file is not complete yet. The code also holds back
            // the read-back below, which needs the whole file.
            result = ERROR_PARTIAL_COPY;
        } else {
            // A file that lacks bytes of its slices (a failed write).
            result = SetSystemError(closeError ? closeError : ERROR_WRITE_FAULT);
        }
        if (!slices) result = 0;
        resumeOut = 0;
    } else {
        // A download that stopped early gets the source's time less two minutes, for example 11:58
        // instead of 12:00, so the incomplete file does not carry the same time as its source. The
        // file is closed first so that closing cannot overwrite this time.
        if (!verify && info && HasTime(time)) {
            data->Close();
            SetAllFileTimes(local, &(time = MinusTwoMinutes(time)));
        }
        data->Close();
    }
    if (handle) handle->Close();
    if (m_abortTransfer && !ended) {
        // The session may be half-way through a call: it starts afresh.
        m_client->Disconnect();
    }
    if (resume) *resume = resumeOut;
    // A download is read back whenever the task asks for verification.
    if (!verify && info && info->verify && !IsTransferError(result) && result != ERROR_PARTIAL_COPY) {
        (void)firstOpenAt;
        // The read-back starts from the beginning, whatever the download resumed from. It enters
        // Download with verify set and so cannot start another one. Every nonzero answer, a read
        // error included, is returned as TRANSFER_WARN_VERIFY.
        int again = 0;
        if (VerifyFile(local, stored, info, &again, quiet) != 0) return TRANSFER_WARN_VERIFY;
    }
    return result;
}

// Opens the local source first, then the server file, either continued at its present size or made
// new. Blocks are sent until a read returns nothing; then the writer is finished, permissions are
// set and the copy is read back if the record asks for it. *resume is nonzero on return only after
// an abort or a failed resumed upload.
DWORD CSyncFileSys_SFTP::Upload(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                int quiet)
{
    if (const DWORD rc = Reconnect()) return rc;
    int resumeFlag = resume ? *resume : 0;
    TakeProgressValues(info);
    m_closing = false;
    if (m_bufferSize == 0) return SetSystemError(E_OUTOFMEMORY);
    const WCHAR* name = GetFileNamePartChecked(stored);
    // Type 0 is text for every file, type 2 only for names that match m_asciiTypes; other types
    // are sent as they are.
    bool ascii = m_transferType == 0 || (m_transferType == 2 && name && m_asciiTypes.IsMatch(name));
    DataPtr source;
    if (ascii) {
        auto* a = new CTransferFileAscii;
        source.reset(a);
        if (!a->Open(local, TRANSFER_OPEN_READ, TRANSFER_HASH_NONE)) {
            const DWORD code = GetLastError();
            // An empty source is no failure: the upload goes on, the first read gives no bytes,
            // and an empty file is left on the server.
            if (code != kErrorEmpty) return SetSystemError(code);
        }
    } else {
        auto* f = new CTransferFile;
        source.reset(f);
        if (!f->Open(local, TRANSFER_OPEN_READ, TRANSFER_HASH_NONE)) {
            const DWORD code = GetLastError();
            if (code != kErrorEmpty) return SetSystemError(code);
        }
    }
    const std::u16string remote = ToRemotePath(stored, false);
    if (remote.empty()) return RefuseName(stored);
    // Checked before the server is changed in any way, the resume included.
    if (const DWORD refused = RefuseLinkOnTheWay(stored)) return refused;
    NotifyLog(2, (u"Upload: " + remote).c_str());
    const uint64_t n = source->GetFileSize();
    if (!quiet) Progress(0, 0, n, 0);
    uint64_t offset = 0;
    std::unique_ptr<CSftpKitWriter> handle;
    // A resumed copy is never continued through a link.
    if (resumeFlag && m_client->LinkState(remote) == 1) resumeFlag = 0;
    if (resumeFlag) {
        const int64_t r = m_client->GetFileSize64(remote);
        // Only a server copy that is no longer than the source can be continued. An unknown size,
        // given as a negative value, also starts from the beginning.
        if (r < 0 || static_cast<uint64_t>(r) > n) {
            SetErrorText(u"File size mismatch. Resume from beginning.");
            resumeFlag = 0;
        } else {
            // With 3,000,000 bytes on the server, reading and writing both start at offset
            // 3,000,000. If the copy cannot be opened for continuing, the source goes back to 0
            // and offset stays 0, so the two never drift apart.
            source->Seek(r, 0);
            if (r > 0) {
                handle = m_client->OpenForWrite(remote, false);
                if (handle) offset = static_cast<uint64_t>(r);
                else source->Seek(0, 0);
            }
        }
    }
    DWORD result = 0;
    int resumeOut = 0;
    if (!handle) handle = OpenWritten(remote);
    if (!handle) {
        result = CaptureKitError(m_client->LastErrorText());
        source->Close();
        if (resume) *resume = 0;
        return result;
    }
    // The time is set on the open file right after the last write: the
    // requests then go out together (the record's time, or the local
    // file's own when it carries none).
    int64_t seconds = -1;
    // seconds stays -1 where there is no time to set, and Finish gets the same value for "leave
    // the time alone".
    bool timeStorable = true;
    if (info) {
        FILETIME t = info->modified;
        if (!HasTime(t)) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(local, GetFileExInfoStandard, &data)) t = data.ftLastWriteTime;
        }
        timeStorable = ServerSeconds(t, 1, &seconds);
    }
    std::unique_ptr<CRateLimiterObject> limiter(m_rateLimiter ? new CRateLimiterObject(m_rateLimiter) : nullptr);
    const uint64_t step = ReportStep(n);
    uint64_t position = source->GetPosition(), reported = position;
    uint64_t at = offset;   // where the next write goes on the server
    m_busy = true;
    while (!m_abortTransfer) {
        DWORD block = static_cast<DWORD>(m_bufferSize);
        if (limiter) {
            const LONG allow = limiter->Wait(0, static_cast<int>(block));
            // At least one byte is asked for, since a read of 0 bytes would look like the end of
            // the source.
            if (allow >= 0 && static_cast<DWORD>(allow) < block) block = static_cast<DWORD>(std::max<LONG>(allow, 1));
        }
        DWORD k = 0;
        // Cleared before the read so that a failure can be told from the end: no bytes plus an
        // error other than ERROR_HANDLE_EOF is a failure, no bytes without one is the end.
        SetLastError(0);
        if (!source->Read(m_transferBuffer.data(), block, &k) && k == 0 && GetLastError() != 0 &&
            GetLastError() != ERROR_HANDLE_EOF) {
            result = SetSystemError(0);
            break;
        }
        if (k > 0) {
            if (!handle->Write(at, m_transferBuffer.data(), k)) {
                result = m_abortTransfer ? 0 : CaptureKitError(m_client->LastErrorText());
                break;
            }
            at += k;
            // The source moves on only after the writer has taken the block, so its position never
            // runs ahead of what was handed over.
            source->AdvancePosition(m_transferBuffer.data(), k);
        }
        if (limiter) limiter->Consume(0, static_cast<LONG>(k));
        if (!quiet) {
            position += k;
            // The empty read at the end sends one last report, which carries whatever had not
            // reached a full step.
            if (k == 0 || position >= reported + step) {
                Progress(0, position, n, position - reported);
                reported = position;
            }
        }
        if (k == 0) break;
    }
    m_busy = false;
    // One reading of the flag serves the whole clean-up, so that a change made meanwhile cannot
    // mix the two branches.
    const bool aborted = m_abortTransfer;
    bool timeSet = false;
    if (aborted) {
        SetErrorText(u"Aborted upload.");
        result = ERROR_CANCELLED;
        resumeOut = 1;
        handle->Abandon();
    } else {
        // A resumed upload that fails may be resumed again; one that began at zero starts over.
        resumeOut = resumeFlag;
        // Answers of writes still in flight come in here.
        const bool kept = handle->Finish(result == 0 && info && timeStorable ? seconds : -1, &timeSet);
        if (!kept && result == 0) result = CaptureKitError(m_client->LastErrorText());
    }
    // The writer goes before Disconnect, while the client it belongs to still has its session.
    handle.reset();
    source->Close();
    if (aborted) m_client->Disconnect();
    if (result != 0) {
        if (resume) *resume = resumeOut;
        return result;
    }
    if (info && !timeSet) {
        // Called for the error text alone. The bytes have arrived, so the result is the warning
        // about the time and not an error.
        if (timeStorable) CaptureKitError(m_client->LastErrorText());
        result = TRANSFER_WARN_TIME;
    }
    if (resume) *resume = 0;
    if (m_modifyAttribute) {
        std::u16string test = remote;
        // A trailing ".KV_", in any case, is left out of the type test: "report.txt.KV_" is
        // matched as "report.txt". The permissions are still set on the full remote name.
        if (test.size() > 4 && WcsICmp(test.c_str() + test.size() - 4, u".KV_") == 0) test.resize(test.size() - 4);
        const WCHAR* part = GetFileNamePartChecked(test.c_str());
        if (part && m_attributeTypes.IsMatch(part)) m_client->SetPermissions(remote, ModeFromAttributeWord());
    }
    if (info && info->verify && n != 0 && !IsTransferError(result)) {
        int again = 0;
        if (VerifyFile(local, stored, info, &again, quiet) != 0) return TRANSFER_WARN_VERIFY;
    }
    return result;
}

std::unique_ptr<CSftpKitWriter> CSyncFileSys_SFTP::OpenWritten(const std::u16string& remote)
{
    // Made new where nothing is (the usual case: one request); where
    // something is, a link there is replaced, never written through.
    if (auto fresh = m_client->OpenForWrite(remote, true, true)) return fresh;
    // On a lost connection the failure says nothing about an existing file, so the link check and
    // second open are skipped. Callers turn a null result into the client's last error.
    if (!m_client->IsConnected()) return nullptr;
    if (m_client->LinkState(remote) == 1 && !m_client->RemoveFile(remote)) return nullptr;
    return m_client->OpenForWrite(remote, true);
}

DWORD CSyncFileSys_SFTP::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    return Upload(local, stored, info, resume, quiet);
}

DWORD CSyncFileSys_SFTP::WriteFileData(const WCHAR* path, const void* bytes, DWORD count, int quiet)
{
    m_closing = false;
    if (const DWORD rc = Reconnect()) return rc;
    const std::u16string remote = ToRemotePath(path, false);
    if (remote.empty()) return RefuseName(path);
    if (const DWORD refused = RefuseLinkOnTheWay(path)) return refused;
    NotifyLog(1, remote.c_str());
    if (!quiet) Progress(0, 0, count, 0);
    std::unique_ptr<CSftpKitWriter> handle = OpenWritten(remote);
    if (!handle) return CaptureKitError(m_client->LastErrorText());
    m_busy = true;
    // With a count of 0 nothing is written, but Finish still runs and an empty file results.
    // Finish counts towards success because answers to earlier writes can arrive only there.
    const bool ok = (count == 0 || handle->Write(0, static_cast<const BYTE*>(bytes), count)) && handle->Finish(-1, nullptr);
    m_busy = false;
    if (!ok) return CaptureKitError(m_client->LastErrorText());
    if (!quiet) Progress(0, count, count, count);
    return 0;
}

DWORD CSyncFileSys_SFTP::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    m_closing = false;
    if (!out) return static_cast<DWORD>(E_INVALIDARG);
    if (const DWORD rc = Reconnect()) return rc;
    out->Seek(0, 0, false);
    const std::u16string remote = ToRemotePath(path, false);
    if (remote.empty()) return RefuseName(path);
    // A maximum of -1 asks for the whole file.
    const uint64_t wanted = maximum == static_cast<DWORD>(-1) ? UINT64_MAX : maximum;
    // A maximum of 100 reads blocks of 100 bytes, and -1 reads blocks of 64 KiB. A maximum of 0
    // gives a block of 0: the file is opened, the loop is skipped and the result is success.
    const uint32_t block = static_cast<uint32_t>(std::min<uint64_t>(wanted, kReadBlock));
    ULONGLONG size = 0;
    if (!quiet) {
        NotifyLog(1, remote.c_str());
        // The size only feeds the progress reports. If the query fails, it stays 0 and the reading
        // goes on.
        QueryFileSize(path, &size);
        Progress(0, 0, size, 0);
    }
    std::unique_ptr<CSftpKitFile> handle = m_client->OpenFile(remote, "readOnly", "openExisting");
    if (!handle) return CaptureKitError(m_client->LastErrorText());
    std::vector<BYTE> bytes;
    DWORD result = 0;
    while (block) {
        if (!handle->ReadFileBytes(block, bytes)) {
            result = CaptureKitError(m_client->LastErrorText());
            break;
        }
        if (!bytes.empty() && !out->Append(bytes.data(), static_cast<DWORD>(bytes.size()))) {
            result = static_cast<DWORD>(E_OUTOFMEMORY);
            break;
        }
        if (!quiet) Progress(0, out->Size(), size, bytes.size());
        // The test for an empty read ends the loop even if the server never reports the end of the
        // file.
        if (handle->Eof() || bytes.empty() || out->Size() >= wanted) break;
    }
    handle->Close();
    return result;
}

}   // namespace nsFTP
