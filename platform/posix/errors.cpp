/*
 * Keeps a last error code for each thread and maps errno values to Win32 numbers. The two are
 * separate: Win32FromErrno only returns a code, and a caller must pass it to SetLastError, on the
 * thread that will read it, for GetLastError to show it.
 */
#include "platform/errors.h"

#include <cerrno>

namespace {
// Zero in a new thread. Nothing here clears it on success, so it is meaningful only after a call
// has failed.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD Win32FromErrno(int e)
{
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EIO: return ERROR_GEN_FAILURE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_DISK_QUOTA_EXCEEDED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_DIRECTORY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECONNABORTED:
    case ECONNRESET: return ERROR_CONNECTION_ABORTED;
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case ENOTCONN: return ERROR_NOT_CONNECTED;
    // EWOULDBLOCK has the same number on Linux, so it ends here too.
    case EAGAIN: return ERROR_RETRY;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    case EOVERFLOW:
    case EFBIG: return ERROR_ARITHMETIC_OVERFLOW;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ENODATA: return ERROR_NOT_FOUND;
    // Same result as EIO, so callers cannot tell the two apart.
    default: return ERROR_GEN_FAILURE;
    }
}
