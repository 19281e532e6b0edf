#include "engine/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "foundation/FileUtils.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "foundation/SafeText.h"
#include "foundation/SharedObjects.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/replacefile.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

constexpr char kMark[] = "\xEF\xBB\xBF";
constexpr DWORD kMarkBytes = 3;
constexpr DWORD kSmallPiece = 384;
constexpr int kFormatStep = 256;

size_t Len(LPCWSTR s)
{
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// The log rewritten as the mark, kept bytes of the file from keptFrom and
// the piece, through a new file, so that a writer that stops halfway leaves
// the old log whole. file becomes the new file's handle. The new size, or
// -1 when the file failed.
LONGLONG RewriteLog(HANDLE& file, LPCWSTR path, LONGLONG keptFrom, LONGLONG kept, const char* piece, DWORD n)
{
    std::vector<char> bytes(kMark, kMark + kMarkBytes);
    bytes.resize(static_cast<size_t>(kMarkBytes + kept));
    if (kept > 0 && !ReadFileAt(file, keptFrom, bytes.data() + kMarkBytes, static_cast<DWORD>(kept))) return -1;
    bytes.insert(bytes.end(), piece, piece + n);
    CFileReplace replace;
    DWORD e = replace.Begin(path, kOwnerOnlyFileMode, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!e) e = replace.Write(bytes.data(), bytes.size());
    if (!e) e = replace.Commit();
    if (e) {
        SetLastError(e);
        return -1;
    }
    CloseHandle(file);
    file = replace.DetachHandle();
    return static_cast<LONGLONG>(bytes.size());
}

// Drops the oldest bytes after the mark so that a piece of n bytes fits
// behind the kept ones (the room freed is max(n, min(limit / 5, 4096))) and
// writes the piece. The new size, or -1.
LONGLONG DropOldest(HANDLE& file, LPCWSTR path, LONGLONG used, LONGLONG limit, const char* piece, DWORD n)
{
    const LONGLONG room = std::max<LONGLONG>(n, std::min(limit / 5, LONGLONG{4096}));
    const LONGLONG kept = std::max<LONGLONG>(std::min(limit - room - kMarkBytes, used - kMarkBytes), 0);
    return RewriteLog(file, path, used - kept, kept, piece, n);
}

// The last error of a failed step; a short read or write sets none.
DWORD FailureCode()
{
    const DWORD e = GetLastError();
    return e ? e : ERROR_WRITE_FAULT;
}

} // namespace

CLog::CLog()
{
    m_mutex = CreateGlobalMutex(FALSE, kMutexName, TRUE);
    m_format = static_cast<char*>(std::malloc(kFormatBytes));
    if (m_format) m_formatCapacity = kFormatBytes;
}

CLog::~CLog()
{
    Close();
}

bool CLog::Lock()
{
    if (!m_mutex) return false;
    const DWORD rc = WaitForSingleObject(m_mutex, INFINITE);
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;   // a holder that died leaves the log usable
}

void CLog::Unlock()
{
    ReleaseMutex(m_mutex);
}

// Call with the mutex held.
void CLog::CloseFile()
{
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

int CLog::Open(LPCWSTR path, int limit)
{
    if (IsOpen() && Lock()) {
        CloseFile();
        Unlock();
    }
    m_path[0] = 0;
    const size_t length = Len(path);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A path cut to fit would name another file.
    if (length >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (limit == 0) limit = kDefaultLimit;
    if (limit < kPlainMode || (limit > 0 && limit <= static_cast<int>(kMarkBytes))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!m_mutex) m_mutex = CreateGlobalMutex(FALSE, kMutexName, TRUE);
    if (!m_mutex) return 0;
    if (const DWORD e = CreateDirectoryTree(path, 1, 0)) {
        SetLastError(e);
        return 0;
    }
    if (!Lock()) return 0;
    DWORD error = 0;
    if (limit == kPlainMode) {
        m_file = CreateFileW(path, GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) {
            error = FailureCode();
        } else {
            DWORD done = 0;
            if (!WriteFile(m_file, kMark, kMarkBytes, &done, nullptr) || done != kMarkBytes) error = FailureCode();
        }
    } else {
        // Shared for reading and writing: the processes of the system may
        // keep one log together, each write under the mutex.
        m_file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OwnerOnlySecurity(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        if (m_file != INVALID_HANDLE_VALUE) SetLastError(0);   // not the 183 of an existing file
        if (m_file == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_file, &size)) {
            error = FailureCode();
        } else {
            char head[kMarkBytes] = {};
            const bool marked = size.QuadPart >= kMarkBytes && ReadFileAt(m_file, 0, head, kMarkBytes) &&
                                std::memcmp(head, kMark, kMarkBytes) == 0;
            if (!marked && !WriteFileAt(m_file, 0, kMark, kMarkBytes)) error = FailureCode();
            // A file left longer than the limit is cut back as if a write
            // had overflowed it.
            if (!error && size.QuadPart > limit && DropOldest(m_file, path, size.QuadPart, limit, nullptr, 0) < 0)
                error = FailureCode();
        }
    }
    if (error) {
        CloseFile();
        Unlock();
        SetLastError(error);
        return 0;
    }
    m_limit = limit;
    std::memcpy(m_path, path, (length + 1) * sizeof(WCHAR));
    Unlock();
    return 1;
}

void CLog::Close()
{
    if (IsOpen()) {
        const bool locked = Lock();
        CloseFile();
        if (locked) Unlock();
    }
    if (m_mutex) CloseHandle(m_mutex);
    m_mutex = nullptr;
    std::free(m_format);
    m_format = nullptr;
    m_formatCapacity = 0;
}

// Call with the mutex held. The bytes in use are the file's size: another
// object, here or in another process, may have written since.
int CLog::WriteLimited(const char* piece, DWORD n)
{
    const LONGLONG limit = m_limit;
    // Another writer may have rewritten the log since: write to the file
    // that is there now.
    if (!HandleStillAtPath(m_file, m_path)) {
        HANDLE fresh = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OwnerOnlySecurity(),
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (fresh == INVALID_HANDLE_VALUE) return 0;
        CloseFile();
        m_file = fresh;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file, &size)) return 0;
    LONGLONG used = size.QuadPart;
    if (used < kMarkBytes) {
        if (!WriteFileAt(m_file, 0, kMark, kMarkBytes)) return 0;
        used = kMarkBytes;
    }
    if (n + kMarkBytes > limit) {
        // The piece alone is too long: its end is what stays.
        const DWORD keep = static_cast<DWORD>(limit - kMarkBytes);
        return RewriteLog(m_file, m_path, 0, 0, piece + (n - keep), keep) < 0 ? 0 : static_cast<int>(limit);
    }
    if (!(used == kMarkBytes || used + n < limit))
        return DropOldest(m_file, m_path, used, limit, piece, n) < 0 ? 0 : static_cast<int>(n);
    if (!WriteFileAt(m_file, used, piece, n) || !EndFileAt(m_file, used + n)) return 0;
    return static_cast<int>(n);
}

int CLog::WriteLogLine(const char* text, BOOL newline, BOOL timePrefix)
{
    if (!IsOpen()) return 0;
    // The time is taken before waiting for the mutex.
    char prefix[32] = {};
    DWORD prefixBytes = 0;
    if (timePrefix) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        prefixBytes = static_cast<DWORD>(std::snprintf(prefix, sizeof prefix, "%04u/%02u/%02u-%02u:%02u:%02u ", t.wYear,
                                                       t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
    }
    const size_t textBytes = text ? std::strlen(text) : 0;
    if (!Lock()) return 0;
    int result = 0;
    if (m_limit == kPlainMode) {
        DWORD done = 0;
        if (prefixBytes && WriteFile(m_file, prefix, prefixBytes, &done, nullptr)) result = static_cast<int>(done);
        if (textBytes) {
            done = 0;
            WriteFile(m_file, text, static_cast<DWORD>(textBytes), &done, nullptr);
            result = static_cast<int>(done);
        }
        if (newline) WriteFile(m_file, "\r\n", 2, &done, nullptr);
    } else {
        const size_t n = prefixBytes + textBytes + (newline ? 2 : 0);
        if (n > 0x7FFFFFFF) {
            Unlock();
            return 0;
        }
        char small[kSmallPiece];
        const char* piece = text;
        char* assembled = nullptr;
        if (n != textBytes) {
            assembled = n < kSmallPiece ? small : static_cast<char*>(std::malloc(n));
            if (!assembled) {
                Unlock();
                return 0;
            }
            std::memcpy(assembled, prefix, prefixBytes);
            if (textBytes) std::memcpy(assembled + prefixBytes, text, textBytes);
            if (newline) std::memcpy(assembled + prefixBytes + textBytes, "\r\n", 2);
            piece = assembled;
        }
        if (n) result = WriteLimited(piece, static_cast<DWORD>(n));
        if (assembled && assembled != small) std::free(assembled);
    }
    Unlock();
    return result;
}

int CLog::WriteText(LPCWSTR text, BOOL newline, BOOL timePrefix)
{
    if (!text) return WriteLogLine(nullptr, newline, timePrefix);
    const std::string utf8 = Utf8FromWide(std::u16string_view(text, Len(text)));
    return WriteLogLine(utf8.c_str(), newline, timePrefix);
}

int CLog::WriteResourceText(UINT id, BOOL newline, BOOL timePrefix)
{
    WCHAR text[520];
    AfxLoadString(id, text, 520);
    return WriteText(text, newline, timePrefix);
}

int CLog::Printf(const char* format, ...)
{
    if (!IsOpen() || !format) return 0;
    if (!m_format) {
        m_format = static_cast<char*>(std::malloc(kFormatBytes));
        if (!m_format) return 0;
        m_formatCapacity = kFormatBytes;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(m_format, static_cast<size_t>(m_formatCapacity), format, args);
    va_end(args);
    if (n >= m_formatCapacity) {
        // Grown in steps so that the next long text of similar size fits.
        const int wanted = (n + 1 + kFormatStep - 1) / kFormatStep * kFormatStep;
        char* grown = static_cast<char*>(std::realloc(m_format, static_cast<size_t>(wanted)));
        if (!grown) {
            va_end(again);
            return 0;
        }
        m_format = grown;
        m_formatCapacity = wanted;
        n = std::vsnprintf(m_format, static_cast<size_t>(m_formatCapacity), format, again);
    }
    va_end(again);
    if (n < 0) return 0;
    return WriteLogLine(m_format, FALSE, FALSE);
}
