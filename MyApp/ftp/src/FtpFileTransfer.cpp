// Whole-file transfers of the FTP side: downloads and uploads with restart,
// verification by the server's checksum or by a compare download, times
// set afterwards, and the small files held in memory.
#include <cstring>

#include "filesys/StoredFileHeader.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/FileRangeDigests.h"
#include "foundation/FileUtils.h"
#include "foundation/Hex.h"
#include "ftp/FtpClient.h"
#include "ftp/TransferMem.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

constexpr int64_t kRestartTimeShift = 1200000000;   // 120 s in 100 ns
constexpr DWORD kErrorEmpty = 4306;                 // an empty file to open

// MD5 wins when the server offers both, the same preference that VerifyByChecksum follows.
int HashKindFor(int xmd5, int xcrc) { return xmd5 ? TRANSFER_HASH_MD5 : xcrc ? TRANSFER_HASH_CRC32 : TRANSFER_HASH_NONE; }

FILETIME Shifted(const FILETIME& t, int64_t by)
{
    // The two halves are joined so that a borrow or carry crosses between them. A negative shift
    // works through unsigned wrap-around: high 1, low 0 moved by -1 gives high 0, low 0xFFFFFFFF.
    const uint64_t v = ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) + by;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}   // namespace

int CFtpClient::IsBinaryName(const WCHAR* localPath) { return m_modeFilter.UseBinary(localPath); }

// No checksum could vouch for the transfer: download it again and compare.
bool CFtpClient::CompareDiffers(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info)
{
    int restart = 0;
    // Any result but 0 counts as a difference, so a compare download that could not be finished
    // also fails the transfer. The restart flag is local, which leaves the caller's untouched.
    return VerifyFile(localPath, remotePath, info, &restart, 1) != 0;
}

std::u16string CFtpClient::ChecksumName(const WCHAR* path)
{
    // The checksum command gets the bare name, sent from the file's own folder.
    const std::u16string p = ToServerPath(path, 0);
    const WCHAR* part = p.c_str();
    EnterParentFolder(p.c_str(), 0, 0, &part);
    std::u16string name = part ? part : u"";
    // A name with a blank is quoted so that it stays one argument: my file.txt becomes "my
    // file.txt". One that is already in quotes is left alone.
    if (name.find(u' ') != std::u16string::npos && !(name.size() > 1 && name.front() == u'"' && name.back() == u'"'))
        name = u"\"" + name + u"\"";
    return name;
}

// Returns 1 when the server has answered, with its text in value, and 0 when there is nothing to
// go by. A 5xx refusal also gives 1 but an empty value, which the two callers turn into a zero
// digest or a zero CRC.
int CFtpClient::ChecksumCommand(bool md5, const WCHAR* path, const uint64_t* start, const uint64_t* end, std::u16string& value)
{
    const int support = md5 ? m_iSupportXMD5 : m_iSupportXCRC;
    if (!support || !path || !*path) return 0;
    const std::u16string name = ChecksumName(path);
    // A range can be asked for only at support level 4 for MD5 and 2 for CRC. At other levels
    // start and end are ignored and the whole file is summed.
    const bool range = md5 ? support == 4 : support == 2;
    std::u16string command;
    const bool md5Command = md5 && !(range && start && end) && m_iXMD5_Format == 5;
    if (range && start && end) {
        const int format = md5 ? m_iXMD5_Format : m_iXCRC_Format;
        // The separator also stands between the name and the start: format 2 gives "XCRC a.bin, 0,
        // 1000", format 4 "XCRC a.bin 0 1000", and formats not named here use a plain comma.
        const char16_t* sep = format == 2 ? u", " : format == 4 ? u" " : format == 3 ? u";" : u",";
        // Server kind 5 is sent the end less one, 1000 as 999. An end of 0 stays 0 and does not
        // wrap round.
        const uint64_t last = m_serverKind == 5 && *end ? *end - 1 : *end;
        command = std::u16string(md5 ? u"XMD5 " : u"XCRC ") + name + sep + WcsFormat(u"%llu", static_cast<unsigned long long>(*start)) +
                  sep + WcsFormat(u"%llu", static_cast<unsigned long long>(last));
    } else {
        command = std::u16string(md5 ? (m_iXMD5_Format == 5 ? u"MD5 " : u"XMD5 ") : u"XCRC ") + name;
    }
    tagFTP_REPLY reply;
    if (ExecuteCommand(command.c_str(), reply)) return 0;
    if (reply.code[0] == u'5') {
        SetReplyError(reply.line.c_str());
        value.clear();
        return 1;
    }
    if (reply.code[0] != u'2') {
        SetReplyError(reply.line.c_str());
        return 0;
    }
    size_t at = 3;
    while (at < reply.line.size() && reply.line[at] == u' ') ++at;
    if (md5Command && m_serverKind != 13) {
        // MD5's reply names the file before the digest ("251 name digest"),
        // and the name may hold blanks: the digest is the last word.
        const size_t blank = reply.line.find_last_of(u' ');
        // With the digest alone, as in "251 digest", the last blank lies before at, and the
        // position already found stays.
        if (blank != std::u16string::npos && blank >= at) at = blank + 1;
    } else if (m_serverKind == 13 && at < reply.line.size()) {
        // Kind 13 puts the name before the value, with or without quotes. The closing quote or the
        // next blank ends it; if neither is found, the value comes out empty.
        if (reply.line[at] == u'"') {
            const size_t close = reply.line.find(u'"', at + 1);
            at = close == std::u16string::npos ? reply.line.size() : close + 1;
            if (at < reply.line.size() && reply.line[at] == u' ') ++at;
        } else {
            const size_t blank = reply.line.find(u' ', at);
            at = blank == std::u16string::npos ? reply.line.size() : blank + 1;
        }
    }
    value = reply.line.substr(at);
    return 1;
}

// Reads 32 hex digits in pairs, the first kept in high until the second arrives: "1F" gives the
// byte 0x1F. Returns 1 for an empty answer too, with the digest left at zero.
int CFtpClient::QueryRemoteMd5(const WCHAR* path, uint8_t digest[16], const uint64_t* start, const uint64_t* end)
{
    std::memset(digest, 0, 16);
    std::u16string value;
    if (!ChecksumCommand(true, path, start, end, value)) return 0;
    int n = 0, high = -1;
    bool clean = true;
    for (WCHAR c : value) {
        int v = -1;
        if (c >= u'0' && c <= u'9') v = c - u'0';
        else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
        if (v < 0) {
            // A character that is no hex digit spoils the answer only before the sixteenth byte;
            // text behind a full digest is ignored.
            if (n < 16) clean = false;
            continue;
        }
        if (n >= 16) break;
        if (high < 0) high = v;
        else digest[n++] = static_cast<uint8_t>(high * 16 + v), high = -1;
    }
    return clean || value.empty() ? 1 : 0;
}

// Reads the CRC as hex, with or without "0x", up to the first other character. An answer without
// digits gives 0, which the callers take as no checksum at all.
int CFtpClient::QueryRemoteCrc(const WCHAR* path, uint32_t* crc, const uint64_t* start, const uint64_t* end)
{
    *crc = 0;
    std::u16string value;
    if (!ChecksumCommand(false, path, start, end, value)) return 0;
    size_t i = 0;
    while (i < value.size() && value[i] == u' ') ++i;
    if (i + 1 < value.size() && value[i] == u'0' && (value[i + 1] == u'x' || value[i + 1] == u'X')) i += 2;
    // Held in 64 bits so that a ninth digit, such as a leading zero, does no harm: the low 32 bits
    // are kept. Ten or more digits are no CRC and give 0xFFFFFFFF.
    uint64_t v = 0;
    int digits = 0;
    for (; i < value.size(); ++i) {
        const WCHAR c = value[i];
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else break;
        v = v * 16 + d;
        ++digits;
    }
    *crc = digits > 9 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return 1;
}

// 1 equal, -11 different, 0 no answer to compare with.
int CFtpClient::VerifyByChecksum(const WCHAR* remotePath, const WCHAR* localPath, uint64_t size)
{
    const uint64_t start = 0;
    if (m_iSupportXMD5) {
        uint8_t remote[16], local[16];
        // A query that fails is made a second time before the checksum is given up.
        if (!QueryRemoteMd5(remotePath, remote, &start, &size) && !QueryRemoteMd5(remotePath, remote, &start, &size)) return 0;
        static const uint8_t zero[16] = {};
        // A zero digest is what a refused command leaves. It counts as different here, whereas a
        // zero CRC further down means no answer and leaves the check to a compare download.
        if (std::memcmp(remote, zero, 16) == 0) return -11;
        if (!Md5FileRangeByName(localPath, 0, static_cast<LONGLONG>(size), local)) return 0;
        if (std::memcmp(remote, local, 16) == 0) return 1;
        NotifyLog(4, u"Failed to verify file (MD5).");
        return -11;
    }
    // Reached only without MD5 support, as the branch above returns in every case.
    if (m_iSupportXCRC) {
        uint32_t remote = 0, local = 0;
        if (!QueryRemoteCrc(remotePath, &remote, &start, &size) || remote == 0) return 0;
        if (!Crc32FileRangeByName(localPath, 0, static_cast<LONGLONG>(size), &local)) return 0;
        if (remote == local) return 1;
        NotifyLog(4, u"Failed to verify file (CRC32).");
        return -11;
    }
    return 0;
}

// Downloads one file, whole or as one of several workers on its slices. Besides 0 and plain errors
// it returns ERROR_PARTIAL_COPY while slices are still with others, and -11 when verification
// finds a difference. *restartFlag says on entry whether to continue an earlier attempt, and on
// return whether the next call may.
DWORD CFtpClient::FetchFile(const WCHAR* remotePath, const WCHAR* localPath, tagTRANSFER_INFO* info, int* restartFlag, int quiet)
{
    if (!IsCarried(remotePath)) return RefuseName(remotePath);
    if (!remotePath || !*remotePath || !localPath || !*localPath) return static_cast<DWORD>(E_INVALIDARG);
    m_closing = false;
    int restart = restartFlag ? *restartFlag : 0;
    TakeProgressValues(info);
    if (m_serverKind == 13 || !m_bSupportResume) restart = 0;
    NotifyLog(1, remotePath);
    const std::u16string path = ToServerPath(remotePath, 0);
    FILETIME time{};
    // The largest value stands for an unknown size. It rules out slices and the check for a
    // finished earlier attempt, and no expected size is set.
    uint64_t size = UINT64_MAX;
    if (info) {
        time = info->modified;
        size = info->size;
        // A record without a time: the server's, not 1601.
        if (time.dwHighDateTime == 0 && time.dwLowDateTime == 0) QueryFileTime(remotePath, &time, nullptr);
    } else {
        ULONGLONG s = 0;
        // Only the answer 1 brings a file's size; after any other the size stays unknown.
        if (QueryFileInfo(remotePath, &time, &s, nullptr, nullptr) == 1) size = s;
    }
    const int hash = HashKindFor(m_iSupportXMD5, m_iSupportXCRC);
    // Large files move in slices that the task's workers share: each takes
    // free slices of the one local file until none is left.
    const DWORD wanted = info && m_bSupportResume && info->slicesWanted > 1 ? static_cast<DWORD>(info->slicesWanted) : 1;
    // Slices need a record, a known size above 4 MiB (0x400000) and more than one wanted. They are
    // cut between 5 MiB (0x500000) and 50 MiB (0x3200000).
    const bool sliced = m_serverKind != 13 && GetSharedFileMngr() && info && size != UINT64_MAX && size > 0x400000 && wanted > 1;
    CTransferFile file;
    CTransferFileSlicely slices(GetSharedFileMngr());
    ITransferData& data = sliced ? static_cast<ITransferData&>(slices) : static_cast<ITransferData&>(file);
    bool fresh = false;
    if (sliced) {
        SHARED_RW_OPEN record{};
        record.path = localPath;
        // The two modes differ in bit 0x08, set when the transfer begins anew; UploadFileSliced
        // adds the same bit after it has reset the slices.
        record.mode = restart ? 0x63 : 0x6B;
        record.sourcePath = path.c_str();
        record.id = static_cast<DWORD>(info->taskId);
        record.attributes = info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
        record.lastWrite = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        record.size = size;
        record.digestKinds = hash == TRANSFER_HASH_MD5 ? SHARED_RW_MD5 : hash == TRANSFER_HASH_CRC32 ? SHARED_RW_CRC32 : 0;
        record.sliceCount = wanted;
        record.minSliceSize = 0x500000;
        record.maxSliceSize = 0x3200000;
        record.keep = 1;
        int resumed = 0;
        if (!slices.Open(&record, &resumed)) {
            const DWORD e = GetLastError();
            // Every slice is taken by the other workers: not complete yet.
            if (e == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;
            return e ? e : static_cast<DWORD>(E_FAIL);
        }
        // Only the worker that did not join an earlier record reports the start of the progress
        // below.
        fresh = !resumed;
    } else {
        // A fresh download replaces the whole local file; only a restart
        // keeps what is there.
        if (!file.Open(localPath, restart ? TRANSFER_OPEN_CONTINUE : TRANSFER_OPEN_WRITE, hash)) {
            const DWORD e = GetLastError();
            return e ? e : static_cast<DWORD>(E_FAIL);
        }
        if (size != UINT64_MAX) file.SetExpectedSize(static_cast<int64_t>(size), 1);
    }
    // An empty file needs no transfer, since opening it has already created it. The times are set
    // after closing, so that closing cannot change them again.
    if (size == 0) {
        data.Close();
        SetAllFileTimes(localPath, &time);
        if (restartFlag) *restartFlag = 0;
        return 0;
    }
    int counter = 0, mismatches = 0;
    DWORD delay = 0;
    DWORD r;
    for (;;) {
        const WCHAR* name = path.c_str();
        // Repeated for every attempt: after a reconnect the session no longer stands in the file's
        // folder, and the bare name would miss it.
        EnterParentFolder(path.c_str(), 0, 0, &name);
        uint64_t start = 0, offset = 0, end = 0, done = 0;
        if (sliced) {
            // In a sliced transfer the offset is the current slice's position in the whole file.
            // Any offset but 0 has to be sent as a restart.
            data.GetProgress(&start, &offset, &end, &done);
            if (offset) restart = 1;
        } else {
            // For a plain restart the local file's length is the offset: with 300 of 1000 bytes
            // there, the transfer goes on at 300.
            offset = restart ? file.GetFileSize() : 0;
            if (restart && size != UINT64_MAX && offset >= size) {
                r = 0;   // the earlier attempt had it all
                break;
            }
        }
        if (fresh && !quiet) Progress(0, 0, size, 0);
        fresh = false;
        r = Transfer(FTP_KIND_RETR, name, 1, m_configuredFormat, &data, static_cast<int64_t>(offset), quiet,
                     m_progressContext, static_cast<uint64_t>(m_progressFlag), &restart);
        if (r == 0) {
            counter = 0;
            if (sliced && info->verify && (m_iSupportXMD5 == 4 || m_iSupportXCRC == 2)) {
                // The slice's own range against the server's checksum of it.
                data.GetProgress(&start, &offset, &end, &done);
                const int same = CompareRange(name, localPath, start, end);
                if (same < 0) {
                    // The first mismatch goes back to the start of its slice and fetches it again.
                    // The count is not cleared between slices, so a second mismatch, in whichever
                    // slice, ends the transfer with -11.
                    if (++mismatches < 2 && data.Seek(static_cast<int64_t>(start), 0) >= 0) continue;
                    r = static_cast<DWORD>(-11);
                    break;
                }
            }
            // Takes the next free slice, if there is one. It begins behind the file's start, hence
            // the restart.
            if (sliced && data.NextSlice(0)) {
                restart = 1;
                continue;
            }
            break;
        }
        // Once bytes have arrived, the next attempt continues behind them and does not begin
        // again.
        if (!restart && m_bSupportResume && data.GetPosition()) restart = 1;
        if (m_bRefused || !RetryAfterFailure(counter, delay, 3)) break;
    }
    if (r) {
        data.Close();
        if (restart && m_bSupportResume && info) {
            // The partial file gets a time two minutes before the server's, so a comparison of
            // times does not take it for a finished copy.
            const FILETIME older = Shifted(time, -kRestartTimeShift);
            SetAllFileTimes(localPath, &older);
        } else if (m_bRefused && !sliced) {
            // Reached when no partial file is kept for a restart: a refused download then leaves
            // no local file behind. A sliced file stays, because other workers may be writing to
            // it.
            DeleteFileW(localPath);
            restart = 0;
        }
        if (restartFlag) *restartFlag = restart && m_bSupportResume ? 1 : 0;
        return m_bRefused ? MissingFileOr(remotePath, r) : r;
    }
    bool complete = true;
    uint64_t got = 0;
    if (sliced) {
        // Completeness is asked and the end trimmed while the file is still open. The size is read
        // after the trimming, so that got is the final length.
        complete = slices.IsFileComplete() == 1;
        if (complete) slices.TrimFileEnd();
        got = slices.GetFileSize();
        const int closed = slices.Close();
        // A file that lacks bytes of its slices (a failed write) is a failure.
        if (closed == 0 && complete) {
            if (restartFlag) *restartFlag = 0;
            return ReportSystemError(ERROR_WRITE_FAULT, 0);
        }
        complete = closed == 1 && complete;
    } else {
        got = file.GetFileSize();
        file.Close();
    }
    if (restartFlag) *restartFlag = 0;
    // Other workers still hold slices: the last of them finishes the file.
    if (!complete) return ERROR_PARTIAL_COPY;
    // From here the record holds the length that really arrived, which may differ from the listed
    // one.
    if (info && info->size != got) info->size = got;
    DWORD result = 0;
    int state = 0;
    if (info && info->verify) {
        state = VerifyByChecksum(remotePath, localPath, got);
        if (state == -11) result = static_cast<DWORD>(-11);
    }
    // A file that failed its checksum does not get the server's time, which would make it look
    // like a good copy.
    if (result == 0) SetAllFileTimes(localPath, &time);
    // The second download is made only when the checksum gave no answer (state 0), because it
    // moves the whole file again.
    if (info && info->verify && state == 0 && CompareDiffers(localPath, remotePath, info)) result = static_cast<DWORD>(-11);
    return result;
}

// -1 the server's checksum of [start, end) differs from the local file's,
// 1 equal, 0 nothing to compare with.
int CFtpClient::CompareRange(const WCHAR* name, const WCHAR* localPath, uint64_t start, uint64_t end)
{
    // Works only with servers that sum ranges. A refused XMD5 leaves a zero digest, which differs
    // from the local one and so gives -1; a refused XCRC leaves 0 and counts as nothing to compare
    // with.
    if (m_iSupportXMD5 == 4) {
        uint8_t remote[16] = {}, local[16] = {};
        if (!QueryRemoteMd5(name, remote, &start, &end)) return -1;   // a failed range query fails the slice
        if (!Md5FileRangeByName(localPath, static_cast<LONGLONG>(start), static_cast<LONGLONG>(end), local)) return 0;
        if (std::memcmp(remote, local, 16) == 0) return 1;
        NotifyLog(4, u"Failed to verify file(MD5).");
        return -1;
    }
    if (m_iSupportXCRC == 2) {
        uint32_t remote = 0, local = 0;
        if (!QueryRemoteCrc(name, &remote, &start, &end)) return -1;
        if (remote == 0) return 0;
        if (!Crc32FileRangeByName(localPath, static_cast<LONGLONG>(start), static_cast<LONGLONG>(end), &local)) return 0;
        if (remote == local) return 1;
        NotifyLog(4, u"Failed to verify file(CRC32).");
        return -1;
    }
    return 0;
}

// Uploads one file, in slices through UploadFileSliced where the server can check ranges,
// otherwise in one piece. A result of -7 means that the content arrived but its time could not be
// set, -11 that the content differs.
DWORD CFtpClient::StoreFile(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, int* restartFlag, int quiet)
{
    if (!IsCarried(remotePath)) return RefuseName(remotePath);
    if (!remotePath || !*remotePath || !localPath || !*localPath) return static_cast<DWORD>(E_INVALIDARG);
    ForgetCachedListing();
    const bool binary = IsBinaryName(localPath) != 0;
    int restart = restartFlag && m_serverKind != 13 ? *restartFlag : 0;
    TakeProgressValues(info);
    FILETIME time{};
    ULONGLONG size = 0;
    if (info && info->size != UINT64_MAX) {
        time = info->modified;
        size = info->size;
    }
    // No record, no size or no time in it: the local file's own.
    if (!info || info->size == UINT64_MAX || (time.dwHighDateTime == 0 && time.dwLowDateTime == 0)) {
        DWORD attributes = 0;
        ULONGLONG localSize = 0;
        if (!QueryLocalFileInfo64(localPath, &time, &localSize, &attributes)) return ReportSystemError(GetLastError(), 0);
        // If only the time was lacking, the record's size is kept.
        if (!info || info->size == UINT64_MAX) size = localSize;
    }
    if (!m_bSupportResume) restart = 0;
    // A server that checksums ranges takes large files in slices, which the
    // task's workers share.
    if (m_bSupportResume && info && GetSharedFileMngr() && m_serverKind != 13 &&
        (m_iSupportXCRC == 2 || m_iSupportXMD5 == 4)) {
        DWORD count = 1;
        CalcSliceCount(static_cast<DWORD>(info->slicesWanted), size, 10000, 0x400000, 0x3200000, &count);
        // Written back because UploadFileSliced takes the number of slices from the record.
        info->slicesWanted = static_cast<int32_t>(count);
        if (count > 1) return UploadFileSliced(localPath, remotePath, info, time, size, binary, restart, restartFlag, quiet);
    }
    m_closing = false;
    const int hash = HashKindFor(m_iSupportXMD5, m_iSupportXCRC);
    CTransferFile plain;
    CTransferFileAscii ascii;
    CTransferFile& file = binary ? plain : static_cast<CTransferFile&>(ascii);
    const bool opened = binary ? plain.Open(localPath, TRANSFER_OPEN_READ, hash) : ascii.Open(localPath, TRANSFER_OPEN_READ, hash);
    // An empty local file fails to open with this one error and is still sent, so that an empty
    // file appears on the server.
    if (!opened && GetLastError() != kErrorEmpty) return ReportSystemError(GetLastError(), 0);
    NotifyLog(1, remotePath);
    const std::u16string path = ToServerPath(remotePath, 0);
    if (!quiet) Progress(0, 0, size, 0);
    int counter = 0;
    DWORD delay = 0;
    DWORD r;
    int verified = 0;
    for (;;) {
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        ULONGLONG remoteSize = 0;
        // The server's file matters only for a restart. If its size cannot be learned it counts as
        // 0, and the upload begins again with STOR.
        if (restart && !QueryFileSize(path.c_str(), &remoteSize)) remoteSize = 0;
        const uint64_t localSize = file.GetFileSize();
        int kind = FTP_KIND_STOR;
        uint64_t offset = 0;
        // A server file longer than the local one cannot be its beginning. With 1000 bytes here,
        // 1500 there means STOR from 0, while 400 there means APPE from 400.
        if (restart && localSize < remoteSize) {
            ReportFtpError(u"File size mismatch. Resume from beginning.");
            restart = 0;
        } else if (remoteSize) {
            kind = FTP_KIND_APPE;
            offset = remoteSize;
        }
        r = Transfer(kind, name, binary ? 1 : 0, m_configuredFormat, &file, static_cast<int64_t>(offset), quiet,
                     m_progressContext, static_cast<uint64_t>(m_progressFlag), &restart);
        if (r == 0) {
            if (info && info->verify && localSize && (m_iSupportXMD5 || m_iSupportXCRC)) {
                // The server's checksum of what it holds against the sent file.
                verified = VerifyByChecksum(remotePath, binary ? localPath : localPath, localSize);
                // A mismatch is answered once by sending the whole file again. Clearing restart
                // keeps remoteSize at 0 in the next round, which selects STOR and replaces the bad
                // copy.
                if (verified == -11 && counter < 1) {
                    ++counter;
                    restart = 0;
                    file.Seek(0, 0);
                    continue;
                }
            }
            break;
        }
        if (m_bRefused || !RetryAfterFailure(counter, delay, 3)) break;
        if (!m_bSupportResume) restart = 0;
    }
    file.Close();
    if (r) {
        // The caller learns whether to resume next time; Transfer was given this flag's address
        // and may have changed it.
        if (restartFlag) *restartFlag = restart;
        return r;
    }
    DWORD result = verified == -11 ? static_cast<DWORD>(-11) : 0;
    // A failed time does not hide a mismatch: -7 is set only when there is no other error yet.
    if (CanSetFileTime() && !ChangeFileTime(path.c_str(), &time) && result == 0) result = static_cast<DWORD>(-7);
    if (restartFlag) *restartFlag = 0;
    ApplyFilePermissions(path);
    // Compared by download only when no checksum vouched for the file. A difference found here
    // outranks -7, since wrong content matters more than a wrong time.
    if (info && info->verify && size && verified == 0 && (result == 0 || result == static_cast<DWORD>(-7)) &&
        CompareDiffers(localPath, remotePath, info))
        result = static_cast<DWORD>(-11);
    return result;
}

DWORD CFtpClient::UploadFileSliced(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info,
                                   const FILETIME& time, uint64_t size, bool binary, int restart, int* restartFlag,
                                   int quiet)
{
    CSharedReadWriteFileMngr* manager = GetSharedFileMngr();
    CTransferFileSlicely plain(manager);
    CTransferFileSlicelyAscii ascii(manager);
    CTransferFileSlicely& data = binary ? plain : ascii;
    m_closing = false;
    NotifyLog(1, remotePath);
    const std::u16string path = ToServerPath(remotePath, 0);
    const int hash = HashKindFor(m_iSupportXMD5, m_iSupportXCRC);
    SHARED_RW_OPEN record{};
    record.path = localPath;
    // Bit 0x08 begins the slices anew, and bit 0x10 marks a text upload.
    record.mode = (restart ? 0x41u : 0x49u) | (binary ? 0u : 0x10u);
    record.sourcePath = path.c_str();
    record.id = static_cast<DWORD>(info->taskId);
    record.attributes = info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    record.size = size;
    record.digestKinds = hash == TRANSFER_HASH_MD5 ? SHARED_RW_MD5 : hash == TRANSFER_HASH_CRC32 ? SHARED_RW_CRC32 : 0;
    record.sliceCount = static_cast<DWORD>(info->slicesWanted);
    record.minSliceSize = 0x500000;
    record.maxSliceSize = 0x3200000;
    record.keep = 1;
    if (restart) {
        ULONGLONG remoteSize = 0;
        // Asked twice before giving up. A size that stays unknown counts as 0, which cannot exceed
        // the local size, so the restart goes on.
        if (!QueryFileSize(path.c_str(), &remoteSize) && !QueryFileSize(path.c_str(), &remoteSize)) remoteSize = 0;
        if (size < remoteSize) {
            ReportFtpError(u"File size mismatch. Resume from beginning.");
            restart = 0;
            // The record of finished slices no longer fits once the file is sent from the
            // beginning. It has to be reset before Open reads it, and the new mode bit makes Open
            // begin anew as well.
            manager->ResetSlices(localPath, path.c_str(), record.mode, record.id);
            record.mode |= 0x08;
        }
    }
    int resumed = 0;
    if (!data.Open(&record, &resumed)) {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) return ERROR_PARTIAL_COPY;   // every slice is another worker's
        return ReportSystemError(e ? e : static_cast<DWORD>(E_FAIL), 0);
    }
    if (!quiet) Progress(0, 0, size, 0);
    int counter = 0, mismatches = 0;
    DWORD delay = 0, r = 0, failed = 0;
    for (;;) {
        uint64_t start = 0, position = 0, end = 0, done = 0;
        // Only the first slice starts at 0, so that one never waits below. The others wait at most
        // 600 times 50 ms, which is 30 seconds, or until m_abortState is set.
        data.GetProgress(&start, &position, &end, &done);
        // The first slice goes with STOR, which empties the server's file:
        // a later slice of a new upload waits until that has begun.
        for (int wait = 0; start && !restart && data.GetSliceMoved(0) == 0 && wait < 600 && m_abortState.load() == 0; ++wait)
            Sleep(50);
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        // STOR is right only for the first slice with nothing sent yet. A slice that starts at 5
        // MiB, or one partly sent, goes with APPE and its position, or it would empty what the
        // others have stored.
        int sliceRestart = start || position ? 1 : 0;
        r = Transfer(sliceRestart ? FTP_KIND_APPE : FTP_KIND_STOR, name, 1, m_configuredFormat, &data,
                     static_cast<int64_t>(position), quiet, m_progressContext, static_cast<uint64_t>(m_progressFlag),
                     &sliceRestart);
        if (r == 0) {
            counter = 0;
            // Each slice against the server's checksum of its own range.
            if (info->verify && binary) {
                // Only binary uploads are checked by range, because converted line ends would
                // shift the positions between the two sides. The progress is read again for the
                // bounds of the slice just sent.
                data.GetProgress(&start, &position, &end, &done);
                if (CompareRange(name, localPath, start, end) < 0) {
                    // As in FetchFile, one repeat from the start of the slice is allowed for the
                    // whole call.
                    if (++mismatches < 2 && data.Seek(static_cast<int64_t>(start), 0) >= 0) continue;
                    failed = static_cast<DWORD>(-11);
                    break;
                }
            }
            if (data.NextSlice(0)) continue;
            break;
        }
        if (m_bRefused || !RetryAfterFailure(counter, delay, 3)) break;
    }
    if (r) {
        data.Close();
        if (restartFlag) *restartFlag = 1;   // the slices done so far stay done
        return r;
    }
    // Asked before Close. Only a worker that finds the whole file complete sets its time and,
    // further down, its permissions; before that, other slices would still change the file.
    const bool complete = data.IsFileComplete() == 1;
    DWORD result = failed;
    if (complete && !failed && CanSetFileTime() && !ChangeFileTime(path.c_str(), &time)) result = static_cast<DWORD>(-7);
    const int closed = data.Close();
    // Close answers 1 when the file is finished and 2 while other workers are at it; anything else
    // is a failure. An error found earlier takes precedence.
    if (!result) result = closed == 1 ? 0 : closed == 2 ? static_cast<DWORD>(ERROR_PARTIAL_COPY) : static_cast<DWORD>(E_FAIL);
    if (restartFlag) *restartFlag = 0;
    if (complete) ApplyFilePermissions(path);
    return result;
}

// Downloads the file again and compares it with the local one without storing it. Returns 0 for
// equal, -11 for different, and other codes when the comparison could not be made.
DWORD CFtpClient::VerifyFile(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info, int* restartFlag, int quiet)
{
    if (!IsCarried(remotePath)) return RefuseName(remotePath);
    if (!remotePath || !*remotePath || !localPath || !*localPath) return static_cast<DWORD>(E_INVALIDARG);
    const bool binary = IsBinaryName(localPath) != 0;
    m_closing = false;
    TakeProgressValues(info);
    ULONGLONG remoteSize = 0;
    if (info && info->size != UINT64_MAX) remoteSize = info->size;
    // The server's present size replaces the one in the record. The parent's listing is asked only
    // when SIZE gives no answer.
    if (!QueryFileSize(remotePath, &remoteSize) && QueryFileInfo(remotePath, nullptr, &remoteSize, nullptr, nullptr) != 1)
        return GetLastErrorCode() ? GetLastErrorCode() : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    // Large files are compared in slices that the task's workers share.
    if (binary && m_serverKind != 13 && m_bSupportResume && GetSharedFileMngr() && info && info->slicesWanted > 1 &&
        remoteSize >= 0x400001)
        return VerifyFileSliced(localPath, remotePath, info, remoteSize, restartFlag, quiet);
    CTransferFile plain;
    CTransferFileAscii ascii;
    CTransferFile& file = binary ? plain : static_cast<CTransferFile&>(ascii);
    const bool opened = binary ? plain.Open(localPath, TRANSFER_OPEN_VERIFY, TRANSFER_HASH_NONE)
                               : ascii.Open(localPath, TRANSFER_OPEN_VERIFY, TRANSFER_HASH_NONE);
    if (!opened) return GetLastError() ? GetLastError() : static_cast<DWORD>(E_FAIL);
    // Only a file of the same length can hold the same bytes.
    if (binary && file.GetFileSize() != remoteSize) {
        // Text files skip this test, as converted line ends may change their length.
        file.Close();
        return static_cast<DWORD>(-11);
    }
    // For binary files both lengths are equal by now, so two empty files need no download.
    if (remoteSize == 0) {
        file.Close();
        return 0;
    }
    file.SetExpectedSize(static_cast<int64_t>(remoteSize), 1);
    const std::u16string path = ToServerPath(remotePath, 0);
    int restart = 0;
    int counter = 0;
    DWORD delay = 0;
    DWORD r;
    for (;;) {
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        // Every attempt compares from the first byte, so the file is wound back and the offset
        // sent is 0.
        file.Seek(0, 0);
        r = Transfer(FTP_KIND_RETR, name, binary ? 1 : 0, m_configuredFormat, &file, 0, quiet, m_progressContext,
                     static_cast<uint64_t>(m_progressFlag), &restart);
        // A difference is a result and not a failure, so -11 is never tried again.
        if (r == 0 || r == static_cast<DWORD>(-11) || m_bRefused || !RetryAfterFailure(counter, delay, 6)) break;
    }
    // Read before closing. A transfer that ended early without an error has compared fewer bytes
    // than remoteSize and must not pass as equal.
    const uint64_t compared = file.GetPosition();
    file.Close();
    if (restartFlag) *restartFlag = 0;
    if (r) return r;
    return compared == remoteSize ? 0 : static_cast<DWORD>(-11);
}

DWORD CFtpClient::VerifyFileSliced(const WCHAR* localPath, const WCHAR* remotePath, tagTRANSFER_INFO* info,
                                   uint64_t remoteSize, int* restartFlag, int quiet)
{
    const std::u16string path = ToServerPath(remotePath, 0);
    int restart = restartFlag ? *restartFlag : 0;
    FILETIME time = info->modified;
    if (time.dwHighDateTime == 0 && time.dwLowDateTime == 0) QueryFileTime(remotePath, &time, nullptr);
    CTransferFileSlicely data(GetSharedFileMngr());
    SHARED_RW_OPEN record{};
    record.path = localPath;
    // Bit 0x08 is again the difference between beginning anew and continuing a comparison.
    record.mode = restart ? 0x24u : 0x2Cu;
    record.sourcePath = path.c_str();
    record.id = static_cast<DWORD>(info->taskId);
    record.attributes = info->attributes ? info->attributes : FILE_ATTRIBUTE_NORMAL;
    record.lastWrite = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    record.size = remoteSize;
    record.sliceCount = static_cast<DWORD>(info->slicesWanted);
    record.minSliceSize = 0x500000;
    record.maxSliceSize = 0x3200000;
    record.keep = 1;
    // Only a file of the same length can hold the same bytes.
    FILETIME localTime{};
    ULONGLONG localSize = 0;
    DWORD attributes = 0;
    if (!QueryLocalFileInfo64(localPath, &localTime, &localSize, &attributes)) return GetLastError();
    if (localSize != remoteSize) return static_cast<DWORD>(-11);
    int resumed = 0;
    if (!data.Open(&record, &resumed)) {
        const DWORD e = GetLastError();
        // Every slice is another worker's, or compared already.
        return e == ERROR_NO_MORE_FILES || e == 0 ? 0 : e;
    }
    int counter = 0;
    DWORD delay = 0, r;
    for (;;) {
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        uint64_t start = 0, position = 0, end = 0, done = 0;
        data.GetProgress(&start, &position, &end, &done);
        // Each slice goes on at its own position, so a retry does not repeat what has been
        // compared.
        int sliceRestart = position ? 1 : 0;
        r = Transfer(FTP_KIND_RETR, name, 1, m_configuredFormat, &data, static_cast<int64_t>(position), quiet,
                     m_progressContext, static_cast<uint64_t>(m_progressFlag), &sliceRestart);
        if (r == 0) {
            counter = 0;
            if (data.NextSlice(0)) continue;
            break;
        }
        // A difference in one slice decides for the whole file, so no further slice is taken.
        if (r == static_cast<DWORD>(-11) || m_bRefused || !RetryAfterFailure(counter, delay, 6)) break;
    }
    data.Close();
    if (restartFlag) *restartFlag = 0;
    // A slice still being compared by another worker: that one reports it.
    return r;
}

// Collects the bytes in memory and appends them to out only after the transfer has succeeded, so a
// failed read adds nothing to what the caller already holds.
DWORD CFtpClient::ReadFileData(const WCHAR* remotePath, CBuf* out, DWORD maximum, int quiet)
{
    if (!IsCarried(remotePath)) return RefuseName(remotePath);
    if (!remotePath || !*remotePath || !out) return static_cast<DWORD>(E_INVALIDARG);
    m_closing = false;
    CTransferMem data;
    // The maximum only bounds the read (receiving stops there); a shorter
    // file ends when the server closes the data connection, which is no
    // failure here.
    data.SetExpectedSize(maximum == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(maximum), 1);
    NotifyLog(1, remotePath);
    const std::u16string path = ToServerPath(remotePath, 0);
    int restart = 0, counter = 0;
    DWORD delay = 0;
    for (;;) {
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        // A resumed attempt goes on behind the bytes already held: with 300 of them the offset is
        // 300. One from the beginning winds the buffer back first.
        const int64_t offset = restart ? static_cast<int64_t>(data.Bytes().Size()) : 0;
        if (!restart) data.Bytes().Seek(0, 0, false), data.Close();
        const DWORD r = Transfer(FTP_KIND_RETR, name, 1, 3, &data, offset, quiet, 0, 0, &restart);
        if (r == 0) {
            if (data.Bytes().Size() && out->Append(data.Bytes().Data(), data.Bytes().Size()) != data.Bytes().Size())
                return static_cast<DWORD>(E_OUTOFMEMORY);
            return 0;
        }
        if (m_bRefused) return MissingFileOr(remotePath, r);
        if (!RetryAfterFailure(counter, delay, 3)) return r;
    }
}

void CFtpClient::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    // Without a server checksum, verification means a second pass over the data, so with bit 1 of
    // flags a file of 1000 bytes counts as 2000 units of work.
    if (work) *work = (flags & 1) && !m_iSupportXCRC && !m_iSupportXMD5 ? 2 * size : size;
}

void CFtpClient::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags) { GetStoreTransferSize(size, work, flags); }

// Files whose type matches m_attributeTypes get m_attributeWord; the others get m_attributeWord2,
// where 0 means that they are left as they are.
void CFtpClient::ApplyFilePermissions(const std::u16string& serverPath)
{
    if (!m_modifyAttribute) return;
    // An encrypted copy's ".KV_" is no part of its type.
    std::u16string test = serverPath;
    // Only the test name loses the ending, so "a.txt.KV_" is judged as "a.txt"; SITE CHMOD still
    // names the file as it is stored.
    if (test.size() > 4 && WcsICmp(test.c_str() + test.size() - 4, u".KV_") == 0) test.resize(test.size() - 4);
    const WCHAR* name = FindNamePart(test.c_str());
    if (name && *name && m_attributeTypes.IsMatch(name))
        SiteChmod(serverPath.c_str(), m_attributeWord);
    else if (m_attributeWord2)
        SiteChmod(serverPath.c_str(), m_attributeWord2);
}

// Returns 1 or 2, the kind of stored file, with the size its header gives. For other files the
// result is 0 and the size is the server's own; if the head cannot be read, *size is not touched.
int CFtpClient::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    CBuf head(0, true);
    // An empty file has no header and tells nothing either.
    if (ReadFileData(path, &head, 256, 1) != 0 || head.Size() == 0) return 0;
    uint64_t logical = 0;
    const int kind = ParseStoredFileHeader(head.Data(), static_cast<DWORD>(head.Size()), &logical, nullptr, nullptr);
    if (kind == 1 || kind == 2) {
        if (size) *size = logical;
        return kind;
    }
    QueryFileSize(path, size);
    return 0;
}

DWORD CFtpClient::WriteFileData(const WCHAR* remotePath, const void* bytes, DWORD count, int quiet)
{
    if (!IsCarried(remotePath)) return RefuseName(remotePath);
    ForgetCachedListing();
    if (!remotePath || !*remotePath) return static_cast<DWORD>(E_INVALIDARG);
    m_closing = false;
    CTransferMem data;
    // With a count of 0 nothing is attached, and STOR then sends an empty file.
    if (count) data.Attach(bytes, count);
    NotifyLog(1, remotePath);
    const std::u16string path = ToServerPath(remotePath, 0);
    int restart = 0, counter = 0;
    DWORD delay = 0;
    for (bool first = true;; first = false) {
        const WCHAR* name = path.c_str();
        EnterParentFolder(path.c_str(), 0, 0, &name);
        int kind = FTP_KIND_STOR;
        uint64_t offset = 0;
        // The first attempt always replaces the server's file. Only a later one may continue, and
        // then the server's size tells how much arrived: 400 of 1000 bytes there means APPE from
        // 400.
        if (!first && restart) {
            ULONGLONG remoteSize = 0;
            if (QueryFileSize(path.c_str(), &remoteSize)) {
                // More bytes on the server than there are to send cannot come from this upload, so
                // it begins again.
                if (count < remoteSize) {
                    ReportFtpError(u"File size mismatch. Resume from beginning.");
                    restart = 0;
                } else if (remoteSize) {
                    kind = FTP_KIND_APPE;
                    offset = remoteSize;
                }
            }
        }
        const DWORD r = Transfer(kind, name, 1, 3, &data, static_cast<int64_t>(offset), quiet, 0, 0, &restart);
        if (r == 0 || m_bRefused || !RetryAfterFailure(counter, delay, 3)) return r;
    }
}

// Tests whether the server can resume by asking for a download that starts at byte 1. The content
// does not matter and the amount expected is kept to 256 bytes.
int CFtpClient::ProbeResume(const WCHAR* path)
{
    m_closing = false;
    CTransferMem data;
    data.SetExpectedSize(256, 0);
    const std::u16string p = ToServerPath(path, 0);
    // Set only for the time of the probe. The loop leaves by break alone, so that the line after
    // it always clears the flag.
    m_bDetectingResume = 1;
    int counter = 0;
    DWORD delay = 0;
    DWORD r;
    for (;;) {
        const WCHAR* name = p.c_str();
        EnterParentFolder(p.c_str(), 0, 0, &name);
        // Set anew for each attempt, since Transfer gets its address and a probe without a restart
        // would prove nothing.
        int restart = 1;
        r = Transfer(FTP_KIND_RETR, name, 1, 3, &data, 1, 1, 0, 0, &restart);
        if (r == 0 || m_bRefused || !RetryAfterFailure(counter, delay, 3)) break;
    }
    m_bDetectingResume = 0;
    return r == 0 ? 1 : 0;
}

}   // namespace nsFTP
