// The layer's file functions on share paths, over libsmbclient.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include "files_internal.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "smb_internal.h"

namespace tvx_smb {

namespace {

// An open file or folder of a share. file is null for a folder and for a handle opened without
// read or write access; such a handle works through its url alone.
class CShareFile final : public CKernelObject {
public:
    CShareFile() : CKernelObject(Kind::ShareFile) {}
    ~CShareFile() override
    {
        // CreateFile releases a failed object while it holds the lock itself; the lock is
        // recursive, so taking it again here does not block.
        Guard guard(Lock());
        SMBCCTX* ctx = Context();
        // Closed before the times are set, so that the close cannot change the write time
        // afterwards.
        if (file && ctx) Smb().getFunctionClose(ctx)(ctx, file);
        if ((setAccess || setWrite) && ctx) {
            struct stat st{};
            // The library sets both times in one call, so the one that was not asked for is read
            // back and written again unchanged. Nanoseconds are cut to microseconds: 123456789
            // becomes 123456.
            if (Smb().getFunctionStat(ctx)(ctx, url.c_str(), &st) == 0) {
                timeval tv[2];
                tv[0] = setAccess ? access : timeval{st.st_atim.tv_sec, st.st_atim.tv_nsec / 1000};
                tv[1] = setWrite ? write : timeval{st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000};
                Smb().getFunctionUtimes(ctx)(ctx, url.c_str(), tv);
            }
        }
    }
    SMBCFILE* file = nullptr;
    std::string url;
    bool canRead = false, canWrite = false, isDirectory = false;
    // Tell which of the two times below SetTime has filled; a time without its flag is
    // meaningless.
    bool setAccess = false, setWrite = false;
    timeval access{}, write{};
};

// A running search: the open directory stream and the pattern. The stream keeps the position, so
// each call goes on where the last one stopped.
class CShareFind final : public CKernelObject {
public:
    CShareFind() : CKernelObject(Kind::ShareFind) {}
    ~CShareFind() override
    {
        Guard guard(Lock());
        SMBCCTX* ctx = Context();
        if (dir && ctx) Smb().getFunctionClosedir(ctx)(ctx, dir);
    }
    SMBCFILE* dir = nullptr;
    // Matched here by NextEntry; the server is asked for the whole folder.
    std::u16string pattern;
};

// Sets the error and hands the value back, so that a failure is one return statement. The pointer
// form fits INVALID_HANDLE_VALUE.
template <class T>
T* Fail(DWORD code, T* value)
{
    SetLastError(code);
    return value;
}

BOOL FailB(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Errors of calls that name a path, where a few codes need a closer answer than ErrorFromErrno
// gives. Transfers on an open handle use ErrorFromErrno directly.
DWORD OpenError(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return ErrorFromErrno(e);
    }
}

// ENOENT as Windows tells it: 3 when the parent folder is missing too,
// else 2. Reads errno first.
DWORD MissingAwareError(SMBCCTX* ctx, const std::string& url)
{
    // Taken at once, because the stat of the parent below overwrites errno.
    const int e = errno;
    if (e != ENOENT) return OpenError(e);
    const size_t slash = url.find_last_of('/');
    if (slash == std::string::npos || slash < 6) return ERROR_FILE_NOT_FOUND;
    struct stat st{};
    const std::string parent = url.substr(0, slash);
    if (Smb().getFunctionStat(ctx)(ctx, parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

CShareFile* FileOf(HANDLE h) { return ObjectFromHandleAs<CShareFile>(h, CKernelObject::Kind::ShareFile); }

// The library's mode bits carry the DOS attributes: archive S_IXUSR, system
// S_IXGRP, hidden S_IXOTH, read-only a missing S_IWUSR.
DWORD AttributesFromMode(mode_t mode)
{
    // The execute bits of a folder are not read as archive, system or hidden.
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY | ((mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
    DWORD a = 0;
    if (!(mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (mode & S_IXUSR) a |= FILE_ATTRIBUTE_ARCHIVE;
    if (mode & S_IXGRP) a |= FILE_ATTRIBUTE_SYSTEM;
    if (mode & S_IXOTH) a |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL stands only for the absence of other attributes. A file of mode 0644 gives NORMAL,
    // one of mode 0544 gives READONLY and ARCHIVE.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

FILETIME Ft(const timespec& t) { return FileTimeFromU64(tvx_files::FileTimeFromTimespec(t.tv_sec, t.tv_nsec)); }

// Converts 100-nanosecond ticks since 1601 to seconds and microseconds since 1970.
timeval Tv(const FILETIME& ft)
{
    const ULONGLONG v = FileTimeToU64(ft);
    const long long unix100 = static_cast<long long>(v) - static_cast<long long>(kFileTimeUnixEpochSeconds) * 10000000LL;
    long long sec = unix100 / 10000000LL;
    long long rest = unix100 % 10000000LL;
    // Division rounds toward zero, but the microseconds must not be negative. Five ticks before
    // 1970 give sec 0 and rest -5, which becomes sec -1 and rest 9999995, thus 999999
    // microseconds.
    if (rest < 0) {
        rest += 10000000LL;
        --sec;
    }
    return timeval{static_cast<time_t>(sec), static_cast<suseconds_t>(rest / 10)};
}

// Null, zero and all ones each mean that the time is to stay as it is, as for SetFileTime.
bool Ignored(const FILETIME* t)
{
    return !t || (t->dwLowDateTime == 0 && t->dwHighDateTime == 0) ||
           (t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
}

// On false the last error is already set, so callers return their failure value at once.
bool Url(LPCWSTR path, std::string& url)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (DWORD rc = UrlFromPath(path, url)) {
        SetLastError(rc);
        return false;
    }
    return true;
}

// Called with the lock held, since Context() may create the context. The last error is set when
// the result is null.
SMBCCTX* Ready()
{
    SMBCCTX* ctx = Context();
    if (!ctx) SetLastError(ERROR_NO_NETWORK);
    return ctx;
}

// Windows names what others may do, the library what they may not, so the sense is turned round:
// FILE_SHARE_READ alone becomes DENY_WRITE. FILE_SHARE_DELETE has no counterpart and is not looked
// at.
smbc_share_mode ShareMode(DWORD share)
{
    const bool r = share & FILE_SHARE_READ, w = share & FILE_SHARE_WRITE;
    if (r && w) return SMBC_SHAREMODE_DENY_NONE;
    if (r) return SMBC_SHAREMODE_DENY_WRITE;
    if (w) return SMBC_SHAREMODE_DENY_READ;
    return SMBC_SHAREMODE_DENY_ALL;
}

// Runs op on the library context under its lock. op fails through FailB;
// on success the last error ends as 0.
template <class Op>
BOOL Locked(Op op)
{
    // Held until op has returned, so a sequence such as seek and read is not split by another
    // thread.
    Guard guard(Lock());
    SMBCCTX* ctx = Ready();
    if (!ctx || !op(ctx)) return FALSE;
    SetLastError(0);
    return TRUE;
}

// The same for a share path, with its URL.
template <class Op>
BOOL OnPath(LPCWSTR path, Op op)
{
    std::string url;
    // The URL is made before the lock is taken; a bad path fails without touching the library.
    if (!Url(path, url)) return FALSE;
    return Locked([&](SMBCCTX* ctx) { return op(ctx, url); });
}

} // namespace

// Asks only the handle table and not the library, so no lock is needed. An unknown handle gives
// false.
bool IsShareHandle(HANDLE h)
{
    CKernelObject* o = ObjectFromHandle(h);
    return o && o->GetKind() == CKernelObject::Kind::ShareFile;
}

bool IsShareFind(HANDLE h)
{
    CKernelObject* o = ObjectFromHandle(h);
    return o && o->GetKind() == CKernelObject::Kind::ShareFind;
}

// One stat sorts the cases first: a folder, a file that exists, or nothing there. Folders and
// requests without data access get a handle that holds only the URL; the rest goes through the
// library's open. The lock is held from the stat to the open, which keeps out other threads of
// this process but not other clients of the server.
HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags)
{
    std::string url;
    if (!Url(path, url)) return INVALID_HANDLE_VALUE;
    // Relies on the five dispositions being consecutive numbers.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    const bool read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    Guard guard(Lock());
    SMBCCTX* ctx = Ready();
    if (!ctx) return INVALID_HANDLE_VALUE;
    struct stat st{};
    // Cleared so that a stale ENOENT from an earlier call cannot be taken for this stat's answer.
    errno = 0;
    const bool existed = Smb().getFunctionStat(ctx)(ctx, url.c_str(), &st) == 0;
    // ENOENT is no failure yet, as some dispositions create the file. Other errors end the call.
    if (!existed && errno != ENOENT) return Fail(OpenError(errno), INVALID_HANDLE_VALUE);
    auto* f = new CShareFile();
    f->url = url;
    if (existed && S_ISDIR(st.st_mode)) {
        // As in Windows, a folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and CREATE_NEW fails
        // on any existing name.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW) {
            f->Release();
            return Fail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
        }
        f->isDirectory = true;
        SetLastError((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
        return HandleFromObject(f);
    }
    if (existed && disposition == CREATE_NEW) {
        f->Release();
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        f->Release();
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    // file stays null here, so Read and Write refuse the handle while GetSize, GetTime and SetTime
    // work.
    if (!read && !write && existed) {
        SetLastError(0);
        return HandleFromObject(f);   // attributes and times only
    }
    int o = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // O_EXCL makes the open itself fail if another client has created the file since the stat.
    if (disposition == CREATE_NEW) o |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS) o |= O_CREAT | O_TRUNC;
    if (disposition == OPEN_ALWAYS) o |= O_CREAT;
    if (disposition == TRUNCATE_EXISTING) o |= O_TRUNC;
    if ((o & O_CREAT) && o == (O_RDONLY | O_CREAT)) o = O_RDWR | O_CREAT;   // a new file is written
    // The server enforces share modes across all its clients.
    Smb().setOptionOpenShareMode(ctx, ShareMode(shareMode));
    errno = 0;
    f->file = Smb().getFunctionOpen(ctx)(ctx, url.c_str(), o, 0666);
    // The share mode is an option of the shared context and would otherwise hold for later opens
    // too.
    Smb().setOptionOpenShareMode(ctx, SMBC_SHAREMODE_DENY_NONE);
    if (!f->file) {
        const DWORD rc = MissingAwareError(ctx, url);
        f->Release();
        return Fail(rc, INVALID_HANDLE_VALUE);
    }
    // Taken from the requested access and not from o: OPEN_ALWAYS with read access alone opens
    // O_RDWR, yet Write still refuses the handle.
    f->canRead = read;
    f->canWrite = write;
    // Success with ERROR_ALREADY_EXISTS is how Windows tells that the file was there before.
    SetLastError((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && existed ? ERROR_ALREADY_EXISTS : 0);
    return HandleFromObject(f);
}

namespace {
// Null means the current position. OffsetHigh 1 and Offset 16 give 4294967312. The seek moves the
// handle's own position, so a later call without OVERLAPPED goes on behind this transfer.
bool SeekTo(SMBCCTX* ctx, CShareFile* f, LPOVERLAPPED o)
{
    if (!o) return true;
    const off_t at = static_cast<off_t>((static_cast<ULONGLONG>(o->OffsetHigh) << 32) | o->Offset);
    return Smb().getFunctionLseek(ctx)(ctx, f->file, at, SEEK_SET) >= 0;
}

// Stats the open file, or its path when opened for attributes only.
bool StatOf(SMBCCTX* ctx, CShareFile* f, struct stat& st)
{
    return (f->file ? Smb().getFunctionFstat(ctx)(ctx, f->file, &st)
                    : Smb().getFunctionStat(ctx)(ctx, f->url.c_str(), &st)) == 0;
}
} // namespace

BOOL Read(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read) *read = 0;
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    // A folder never has canRead set, so this is where it gets its own error code.
    if (!f->canRead || !f->file) return FailB(f->isDirectory ? ERROR_INVALID_FUNCTION : ERROR_ACCESS_DENIED);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        if (!SeekTo(ctx, f, overlapped)) return FailB(ErrorFromErrno(errno));
        DWORD done = 0;
        // The library may return less than was asked for, so the loop goes on until the buffer is
        // full or the file ends. The end of the file is a success with a smaller count, down to 0.
        while (done < toRead) {
            const ssize_t n =
                Smb().getFunctionRead(ctx)(ctx, f->file, static_cast<char*>(buffer) + done, toRead - done);
            if (n < 0) {
                // The bytes that arrived before the error are still counted.
                if (read) *read = done;
                return FailB(ErrorFromErrno(errno) == ERROR_GEN_FAILURE ? ERROR_READ_FAULT : ErrorFromErrno(errno));
            }
            if (n == 0) break;
            done += static_cast<DWORD>(n);
        }
        if (read) *read = done;
        return TRUE;
    });
}

BOOL Write(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (written) *written = 0;
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    if (!f->canWrite || !f->file) return FailB(ERROR_ACCESS_DENIED);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        if (!SeekTo(ctx, f, overlapped)) return FailB(ErrorFromErrno(errno));
        DWORD done = 0;
        while (done < toWrite) {
            const ssize_t n =
                Smb().getFunctionWrite(ctx)(ctx, f->file, static_cast<const char*>(buffer) + done, toWrite - done);
            // A write of 0 bytes counts as a failure; going on would repeat it without end. A
            // request for 0 bytes never enters the loop and succeeds.
            if (n <= 0) {
                if (written) *written = done;
                const DWORD rc = n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
                return FailB(rc == ERROR_GEN_FAILURE ? ERROR_WRITE_FAULT : rc);
            }
            done += static_cast<DWORD>(n);
        }
        if (written) *written = done;
        return TRUE;
    });
}

BOOL Seek(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method)
{
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    // -1 marks an unknown method; the three SEEK values are not negative.
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0 || !f->file) return FailB(ERROR_INVALID_PARAMETER);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        const off_t at = Smb().getFunctionLseek(ctx)(ctx, f->file, static_cast<off_t>(distance.QuadPart), whence);
        // EINVAL is what a seek to before the start of the file gives, for which Windows has its
        // own code.
        if (at < 0) return FailB(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        if (position) position->QuadPart = at;
        return TRUE;
    });
}

BOOL GetSize(HANDLE file, LARGE_INTEGER* size)
{
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        struct stat st{};
        if (!StatOf(ctx, f, st)) return FailB(ErrorFromErrno(errno));
        // A folder's own size figure is not passed on; it reports 0.
        if (size) size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        return TRUE;
    });
}

BOOL SetEnd(HANDLE file)
{
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    if (!f->canWrite || !f->file) return FailB(ERROR_ACCESS_DENIED);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        // Moving by 0 from the current position only reads it. The file is cut or extended to that
        // point.
        const off_t at = Smb().getFunctionLseek(ctx)(ctx, f->file, 0, SEEK_CUR);
        if (at < 0 || Smb().getFunctionFtruncate(ctx)(ctx, f->file, at) != 0) return FailB(ErrorFromErrno(errno));
        return TRUE;
    });
}

// Times given to SetTime reach the server only when the handle closes. Until then the pending
// values replace what the stat tells, so a caller reads back what it set, to the microsecond.
BOOL GetTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        struct stat st{};
        if (!StatOf(ctx, f, st)) return FailB(ErrorFromErrno(errno));
        if (creation) *creation = Ft(st.st_ctim);
        if (lastAccess) *lastAccess = f->setAccess ? FileTimeFromU64(0) : Ft(st.st_atim);
        if (lastWrite) *lastWrite = Ft(st.st_mtim);
        if (lastAccess && f->setAccess) {
            const ULONGLONG v = tvx_files::FileTimeFromTimespec(f->access.tv_sec, f->access.tv_usec * 1000);
            *lastAccess = FileTimeFromU64(v);
        }
        if (lastWrite && f->setWrite) {
            const ULONGLONG v = tvx_files::FileTimeFromTimespec(f->write.tv_sec, f->write.tv_usec * 1000);
            *lastWrite = FileTimeFromU64(v);
        }
        return TRUE;
    });
}

// Only notes the times, without lock or network; the destructor sends them. An ignored argument
// leaves a time noted earlier in place.
BOOL SetTime(HANDLE file, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    CShareFile* f = FileOf(file);
    if (!f) return FailB(ERROR_INVALID_HANDLE);
    if (!Ignored(lastAccess)) {
        f->access = Tv(*lastAccess);
        f->setAccess = true;
    }
    if (!Ignored(lastWrite)) {
        f->write = Tv(*lastWrite);
        f->setWrite = true;
    }
    SetLastError(0);
    return TRUE;
}

BOOL GetAttributesEx(LPCWSTR path, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    return OnPath(path, [&](SMBCCTX* ctx, const std::string& url) -> BOOL {
        struct stat st{};
        if (Smb().getFunctionStat(ctx)(ctx, url.c_str(), &st) != 0) return FailB(MissingAwareError(ctx, url));
        // Null data makes the call a mere test that the path exists.
        if (data) {
            data->dwFileAttributes = AttributesFromMode(st.st_mode);
            data->ftCreationTime = Ft(st.st_ctim);
            data->ftLastAccessTime = Ft(st.st_atim);
            data->ftLastWriteTime = Ft(st.st_mtim);
            const ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
            // The size is split into two halves: 5368709120 bytes give high 1 and low 1073741824.
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size);
        }
        return TRUE;
    });
}

// The last error is the one GetAttributesEx has set.
DWORD GetAttributes(LPCWSTR path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetAttributesEx(path, &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// The reverse of AttributesFromMode. No attributes give mode 0644, ARCHIVE gives 0744, READONLY
// with HIDDEN gives 0445.
BOOL SetAttributes(LPCWSTR path, DWORD attributes)
{
    mode_t mode = 0444;
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) mode |= S_IWUSR;
    if (attributes & FILE_ATTRIBUTE_ARCHIVE) mode |= S_IXUSR;
    if (attributes & FILE_ATTRIBUTE_SYSTEM) mode |= S_IXGRP;
    if (attributes & FILE_ATTRIBUTE_HIDDEN) mode |= S_IXOTH;
    return OnPath(path, [&](SMBCCTX* ctx, const std::string& url) -> BOOL {
        return Smb().getFunctionChmod(ctx)(ctx, url.c_str(), mode) == 0 ? TRUE : FailB(OpenError(errno));
    });
}

BOOL CreateDirectory(LPCWSTR path)
{
    return OnPath(path, [](SMBCCTX* ctx, const std::string& url) -> BOOL {
        if (Smb().getFunctionMkdir(ctx)(ctx, url.c_str(), 0777) == 0) return TRUE;
        // EEXIST is told apart from OpenError's ERROR_FILE_EXISTS because Windows has another code
        // for folders. ENOENT can only concern the parent, as the folder itself is yet to be made.
        return FailB(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND : OpenError(errno));
    });
}

BOOL RemoveDirectory(LPCWSTR path)
{
    return OnPath(path, [](SMBCCTX* ctx, const std::string& url) -> BOOL {
        if (Smb().getFunctionRmdir(ctx)(ctx, url.c_str()) == 0) return TRUE;
        // POSIX allows either code for a folder that still has entries.
        return FailB(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : OpenError(errno));
    });
}

BOOL DeleteFile(LPCWSTR path)
{
    return OnPath(path, [](SMBCCTX* ctx, const std::string& url) -> BOOL {
        struct stat st{};
        // Windows answers access denied when a folder is deleted as a file. A failing stat is
        // passed over here, so the unlink reports the error.
        if (Smb().getFunctionStat(ctx)(ctx, url.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return FailB(ERROR_ACCESS_DENIED);
        return Smb().getFunctionUnlink(ctx)(ctx, url.c_str()) == 0 ? TRUE : FailB(MissingAwareError(ctx, url));
    });
}

BOOL MoveFile(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    std::string a, b;
    if (!Url(from, a) || !to) return FALSE;
    // A target outside the shares is another device to the library, which renames only between
    // share URLs.
    if (GetPathType(to) != PathType::Share) return FailB(ERROR_NOT_SAME_DEVICE);
    if (!Url(to, b)) return FALSE;
    return Locked([&](SMBCCTX* ctx) -> BOOL {
        struct stat st{};
        if (Smb().getFunctionStat(ctx)(ctx, b.c_str(), &st) == 0) {
            // MOVEFILE_REPLACE_EXISTING applies to files only; an existing folder as target is
            // refused either way.
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailB(ERROR_ALREADY_EXISTS);
            if (S_ISDIR(st.st_mode)) return FailB(ERROR_ACCESS_DENIED);
            Smb().getFunctionUnlink(ctx)(ctx, b.c_str());
        }
        if (Smb().getFunctionRename(ctx)(ctx, a.c_str(), ctx, b.c_str()) == 0) return TRUE;
        return FailB(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : MissingAwareError(ctx, a));
    });
}

namespace {
// Reads on to the next entry that matches the pattern and fills data from it. The caller holds the
// lock. On false the last error is ERROR_NO_MORE_FILES at the end of the folder, or the error of
// the read.
bool NextEntry(SMBCCTX* ctx, CShareFind& f, WIN32_FIND_DATAW* data)
{
    for (;;) {
        struct stat st{};
        // The library returns null both at the end and on an error; only an errno that was cleared
        // before tells them apart.
        errno = 0;
        const libsmb_file_info* e = Smb().getFunctionReaddirPlus2(ctx)(ctx, f.dir, &st);
        if (!e) {
            SetLastError(errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
            return false;
        }
        if (!e->name) continue;
        const std::u16string name = WideFromUtf8(e->name);
        if (!tvx_files::WildcardMatch(f.pattern, name)) continue;
        *data = WIN32_FIND_DATAW{};
        // Keeps only the attributes handled here; other bits from the server are dropped.
        DWORD a = e->attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
        data->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
        data->ftCreationTime = Ft(e->btime_ts);
        data->ftLastAccessTime = Ft(e->atime_ts);
        data->ftLastWriteTime = Ft(e->mtime_ts);
        const ULONGLONG size = (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : e->size;
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
        // An entry whose name cannot be put into cFileName is passed over, and the search goes on.
        if (CopyPathToBuffer(name, data->cFileName, MAX_PATH) != 0) continue;
        return true;
    }
}
} // namespace

// Opens the folder and returns its first match at once, so FindNext starts with the second one.
HANDLE FindFirst(LPCWSTR pattern, WIN32_FIND_DATAW* data)
{
    if (!pattern || !data) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    const std::u16string_view text(pattern);
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
    const std::u16string folder(text.substr(0, cut));
    const std::u16string last(text.substr(cut));
    if (last.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    std::string url;
    if (!Url(folder.c_str(), url)) return INVALID_HANDLE_VALUE;
    Guard guard(Lock());
    SMBCCTX* ctx = Ready();
    if (!ctx) return INVALID_HANDLE_VALUE;
    auto* f = new CShareFind();
    // In Windows "*.*" also finds names without a dot, so it is replaced by "*".
    f->pattern = last == u"*.*" ? u"*" : last;
    f->dir = Smb().getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!f->dir) {
        // Kept before Release, whose clean-up may change errno.
        const int e = errno;
        f->Release();
        return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(e), INVALID_HANDLE_VALUE);
    }
    if (!NextEntry(ctx, *f, data)) {
        const DWORD rc = GetLastError();
        f->Release();
        // An empty result is "file not found" for the first call and "no more files" only for the
        // later ones.
        return Fail(rc == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : rc, INVALID_HANDLE_VALUE);
    }
    return HandleFromObject(f);
}

BOOL FindNext(HANDLE find, WIN32_FIND_DATAW* data)
{
    auto* f = ObjectFromHandleAs<CShareFind>(find, CKernelObject::Kind::ShareFind);
    if (!f || !data) return FailB(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    Guard guard(Lock());
    SMBCCTX* ctx = Ready();
    if (!ctx) return FALSE;
    return NextEntry(ctx, *f, data) ? TRUE : FALSE;
}

BOOL GetVolume(LPCWSTR path, std::u16string& label, DWORD& serial, DWORD& maxComponentLength)
{
    ShareName name;
    std::u16string rest;
    if (!path || !SplitShare(path, name, rest)) return FailB(ERROR_BAD_NET_NAME);
    // The root is built again from the server and share names, so the answer does not depend on
    // whether the rest of the path exists.
    const std::u16string root = u"\\\\" + WideFromUtf8(name.host) + u"\\" + WideFromUtf8(name.share);
    return OnPath(root.c_str(), [&](SMBCCTX* ctx, const std::string& url) -> BOOL {
        struct stat st{};
        if (Smb().getFunctionStat(ctx)(ctx, url.c_str(), &st) != 0) return FailB(MissingAwareError(ctx, url));
        // The library takes a writable string here, so the URL is copied with its closing zero.
        std::vector<char> text(url.begin(), url.end());
        text.push_back(0);
        struct statvfs vfs{};
        // 255 is used when the server gives no limit or the call fails; that alone does not fail
        // GetVolume.
        maxComponentLength = Smb().getFunctionStatVFS(ctx)(ctx, text.data(), &vfs) == 0 && vfs.f_namemax
                                 ? static_cast<DWORD>(vfs.f_namemax)
                                 : 255;
        // The server does not tell its volume's serial: one of the server
        // and the share names stands in for it, the same on every call.
        uint32_t hash = 2166136261u;
        // The separator keeps pairs such as "ab", "c" and "a", "bc" apart. Both names are in lower
        // case, so the spelling of the path does not change the serial.
        for (char c : name.host + "\\" + name.share) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        serial = hash;
        label = WideFromUtf8(name.share);
        return TRUE;
    });
}

} // namespace tvx_smb
