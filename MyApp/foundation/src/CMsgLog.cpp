#include "foundation/MsgLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/SafeText.h"
#include "foundation/SharedObjects.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/handles.h"
#include "platform/logon.h"
#include "platform/mutex.h"
#include "platform/replacefile.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

constexpr char kMark[] = "\xEF\xBB\xBF";
constexpr DWORD kMarkBytes = 3;

size_t Len(LPCWSTR s)
{
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// The file-name part: after the last '/', ':' or '\'.
std::u16string FileNamePart(LPCWSTR path)
{
    const std::u16string p(path);
    const size_t at = p.find_last_of(u"/:\\");
    return at == std::u16string::npos ? p : p.substr(at + 1);
}

bool ReadAt(HANDLE file, LONGLONG offset, void* data, DWORD n)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD done = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, data, n, &done, nullptr) && done == n;
}

bool WriteAt(HANDLE file, LONGLONG offset, const void* data, DWORD n)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD done = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && (n == 0 || (WriteFile(file, data, n, &done, nullptr) && done == n));
}

} // namespace

CMsgLog::CMsgLog() : m_lastFlush(GetTickCount64())
{
    m_buffer = static_cast<char*>(std::malloc(kBufferBytes));
    if (m_buffer) m_capacity = kBufferBytes;
}

CMsgLog::~CMsgLog()
{
    if (m_open) Flush();
    if (m_mutex) CloseHandle(m_mutex);
    std::free(m_buffer);
}

int CMsgLog::Open(LPCWSTR path, DWORD limitBytes, DWORD flushMinutes, int mode)
{
    if (m_open) Flush();
    m_limit = limitBytes < kMinimumLimit ? kMinimumLimit : limitBytes;
    m_flushMinutes = flushMinutes < kMinimumIntervalMinutes ? kMinimumIntervalMinutes : flushMinutes;
    // A path cut to 260 characters would name another file: such a path
    // closes the log instead.
    const WCHAR* p = path && Len(path) < MAX_PATH ? path : u"";
    if (WcsICmp(p, m_path) != 0) {
        SafeCopyW(m_path, p, MAX_PATH);
        m_stopped = FALSE;
        m_mode = mode;
        if (m_mutex) CloseHandle(m_mutex);
        m_mutex = nullptr;
        m_open = p[0] != 0;
        if (m_open) {
            std::u16string file = FileNamePart(p);
            WcsUpr(file.data());
            m_mutex = CreateGlobalMutex(FALSE, (u"__ZuzMutex_" + file).c_str(), TRUE);
        }
    }
    if (m_mode == 0 && m_path[0]) DeleteFileW(m_path);
    return 1;
}

namespace {

std::string LogStamp()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%u/%02u/%02u-%02u:%02u:%02u,", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return stamp;
}

} // namespace

bool CMsgLog::Lock()
{
    if (!m_mutex) return false;
    const DWORD rc = WaitForSingleObject(m_mutex, kLockWaitMs);
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;   // an abandoned log is still ours to write
}

void CMsgLog::Unlock()
{
    if (m_mutex) ReleaseMutex(m_mutex);
}

int CMsgLog::WriteLineA(const char* utf8)
{
    if (!utf8 || !m_open) return 0;
    std::lock_guard<std::recursive_mutex> hold(m_bufferLock);
    if (m_used > 0 && GetTickCount64() - m_lastFlush > ULONGLONG{m_flushMinutes} * 60000) Flush();
    // The line is appended in one piece, so it reaches the file whole or
    // not at all.
    std::string line = LogStamp();
    const size_t n = std::strlen(utf8);
    line.append(utf8, n);
    if (!(n >= 2 && (utf8[n - 1] == '\r' || utf8[n - 1] == '\n'))) line += "\r\n";
    return AppendBytes(line.data(), line.size());
}

int CMsgLog::WriteLineW(LPCWSTR text)
{
    if (!text) return 0;
    return WriteLineA(Utf8FromWide(std::u16string_view(text, Len(text))).c_str());
}

int CMsgLog::PrintfA(const char* format, ...)
{
    if (m_stopped || !m_enabled || !format) return 0;
    char text[kFormatChars];
    va_list args;
    va_start(args, format);
    const int n = StrVPrintf(text, kFormatChars, format, args);
    va_end(args);
    WriteLineA(text);
    return n;
}

int CMsgLog::VPrintfW(LPCWSTR format, va_list args)
{
    if (m_stopped || !m_enabled || !format) return 0;
    WCHAR text[kFormatChars];
    const int n = WcsVPrintf(text, kFormatChars, format, args);
    WriteLineW(text);
    return n;
}

int CMsgLog::PrintfW(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VPrintfW(format, args);
    va_end(args);
    return n;
}

int CMsgLog::WriteSystemError(DWORD code)
{
    if (code == 0) code = GetLastError();
    WCHAR text[512];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, LANG_USER_DEFAULT,
                        text, 512, nullptr))
        WcsPrintf(text, 512, u"Error %u", code);   // a number without a text still says what failed
    return WriteLineW(text);
}

int CMsgLog::AppendRawA(const char* utf8)
{
    if (!utf8) return 0;
    std::lock_guard<std::recursive_mutex> hold(m_bufferLock);
    return AppendBytes(utf8, std::strlen(utf8));
}

int CMsgLog::AppendRawW(LPCWSTR text)
{
    if (!text) return 0;
    return AppendRawA(Utf8FromWide(std::u16string_view(text, Len(text))).c_str());
}

// Call with the buffer's lock held.
int CMsgLog::AppendBytes(const char* bytes, size_t n)
{
    if (!m_capacity || m_stopped || !m_enabled || n == 0) return 0;
    if (m_used + n > m_capacity / 2) Flush();
    if (m_used + n < m_capacity) {
        std::memcpy(m_buffer + m_used, bytes, n);
        m_used += static_cast<DWORD>(n);
    }
    return static_cast<int>(n);
}

void CMsgLog::Flush()
{
    // The log is the program's own, whoever the writing thread acts for.
    CProcessFileRights rights;
    std::lock_guard<std::recursive_mutex> hold(m_bufferLock);
    if (m_mode == 1) {
        FlushShared();
    } else {
        FlushAppend();
    }
}

bool CMsgLog::FlushShared()
{
    if (!m_path[0]) return false;
    if (m_used == 0) return true;
    // Without its mutex (a refused runtime folder) the log is still
    // written, so the refusal itself is read there. One held too long by
    // another process keeps the lines here, and says so once.
    // Waited out once, the lock is not waited for again (by every line
    // that would flush) before the same time has passed.
    if (m_mutex && m_toldLockWait && GetTickCount64() < m_lockRetryAt) return false;
    if (!Lock() && m_mutex) {
        m_lockRetryAt = GetTickCount64() + kLockWaitMs;
        if (!m_toldLockWait) {
            m_toldLockWait = true;
            const std::string note = LogStamp() + "The log file's lock was not free within " +
                                     std::to_string(kLockWaitMs / 1000) + " s: its lines wait here until it is.\r\n";
            if (m_used + note.size() < m_capacity) {
                std::memcpy(m_buffer + m_used, note.data(), note.size());
                m_used += static_cast<DWORD>(note.size());
            }
        }
        return false;
    }
    bool ok = false;
    HANDLE file = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OwnerOnlySecurity(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size)) {
        const LONGLONG have = size.QuadPart;
        const LONGLONG n = m_used;
        char head[kMarkBytes] = {};
        const bool marked = have >= kMarkBytes && ReadAt(file, 0, head, kMarkBytes) && std::memcmp(head, kMark, kMarkBytes) == 0;
        if (marked && have + n <= m_limit) {
            ok = WriteAt(file, have, m_buffer, m_used);
        } else {
            // The file is rewritten whole, so a writer that stops halfway
            // leaves the old log. Kept are the newest text bytes that fit
            // with the mark and the buffer (when the file is empty or not
            // ours: only the newest bytes of the buffer).
            const LONGLONG keep = marked ? std::max<LONGLONG>(m_limit - kMarkBytes - n, 0) : 0;
            const LONGLONG take = std::min<LONGLONG>(n, m_limit - kMarkBytes);
            std::vector<char> whole(kMark, kMark + kMarkBytes);
            whole.resize(static_cast<size_t>(kMarkBytes + keep));
            ok = keep == 0 || ReadAt(file, have - keep, whole.data() + kMarkBytes, static_cast<DWORD>(keep));
            whole.insert(whole.end(), m_buffer + (n - take), m_buffer + n);
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            ok = ok && ReplaceFileContentsW(m_path, whole.data(), whole.size());
        }
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (ok) {
        m_used = 0;
        m_lastFlush = GetTickCount64();
        m_toldLockWait = false;
    }
    Unlock();
    return ok;
}

bool CMsgLog::FlushAppend()
{
    if (m_used == 0 || !m_path[0]) return true;
    HANDLE file = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, 0, OwnerOnlySecurity(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart < m_limit) {
        WriteAt(file, size.QuadPart, m_buffer, m_used);
    } else {
        m_stopped = TRUE;
    }
    CloseHandle(file);
    m_used = 0;
    m_lastFlush = GetTickCount64();
    return true;
}
