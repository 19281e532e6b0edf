// A buffered text log in one file: every line stamped with the local time
// ("2026/12/15-20:13:05,"), a size limit, and a named mutex so that the
// processes of the system can write one file together.
//
// Shared mode (1): UTF-8 with a byte-order mark; once full the file keeps
// the mark and the newest bytes, exactly at the limit (its first line may
// then be cut anywhere). Plain mode (0): the same lines without the mark;
// writing stops once the file reaches the limit. Lines are buffered and
// reach the file at a flush: when the interval has passed and a line
// comes, when the buffer would pass half full, on Flush, on Open and at
// destruction. Failures are silent. Writers of one process share the
// buffer under a lock of their own; the named mutex is taken only to flush,
// and for kLockWaitMs at most: a log whose mutex another process holds
// longer keeps its lines (and a line saying so) for a later flush.
#pragma once

#include <cstdarg>
#include <mutex>

#include "platform/wintypes.h"

class CMsgLog {
public:
    static constexpr DWORD kBufferBytes = 65536;
    static constexpr DWORD kMinimumLimit = 65536;
    static constexpr DWORD kMinimumIntervalMinutes = 5;
    static constexpr int kFormatChars = 2048;
    static constexpr DWORD kLockWaitMs = 5000;

    CMsgLog();
    virtual ~CMsgLog();
    CMsgLog(const CMsgLog&) = delete;
    CMsgLog& operator=(const CMsgLog&) = delete;

    // Flushes first. A path other than the current one (ignoring case)
    // takes the new mode and the mutex "__ZuzMutex_" + its upper-cased file
    // name; the same path keeps its mode. An empty path, or one of 260
    // characters or more, closes the log. In plain mode an existing file is
    // deleted. Always 1.
    int Open(LPCWSTR path, DWORD limitBytes, DWORD flushMinutes, int mode);
    // Buffers one stamped line (CR LF added unless the text ends with CR or
    // LF and is 2 or more bytes long); the bytes buffered, 0 for a null
    // text or when no file is open.
    int WriteLineA(const char* utf8);
    int WriteLineW(LPCWSTR text);
    // Formats into 2048 characters and writes the line: the formatted
    // length, -1 when the text did not fit (what fits is written), 0 when
    // stopped or disabled.
    int PrintfA(const char* format, ...);
    int PrintfW(LPCWSTR format, ...);
    int VPrintfW(LPCWSTR format, va_list args);
    // The system's text of the Win32 code (0: GetLastError()) as a line.
    int WriteSystemError(DWORD code);
    // Appends without stamp or line end. The text's length, 0 when the log
    // is stopped or disabled or has no buffer.
    int AppendRawA(const char* utf8);
    int AppendRawW(LPCWSTR text);
    void Flush();

    BOOL IsOpen() const { return m_open; }
    int GetMode() const { return m_mode; }
    BOOL IsStopped() const { return m_stopped; }

private:
    bool Lock();
    void Unlock();
    int AppendBytes(const char* bytes, size_t n);
    bool FlushShared();
    bool FlushAppend();

    ULONGLONG m_lastFlush;           // monotonic milliseconds
    DWORD m_flushMinutes = 15;
    char* m_buffer = nullptr;
    DWORD m_capacity = 0;            // 0 when the buffer could not be allocated
    DWORD m_used = 0;
    HANDLE m_mutex = nullptr;        // null when no file is open
    DWORD m_limit = kMinimumLimit;
    WCHAR m_path[MAX_PATH] = {};
    int m_mode = 1;
    BOOL m_stopped = FALSE;
    BOOL m_enabled = TRUE;
    BOOL m_open = FALSE;
    bool m_toldLockWait = false;
    ULONGLONG m_lockRetryAt = 0;
    // The buffer's own lock; a flush that a line starts takes it again.
    std::recursive_mutex m_bufferLock;
};

// The application log: one CMsgLog of the process, "service.log" in the
// machine-wide data folder unless the task-file locator set another path.
void AppLogSetPath(LPCWSTR path);
// Opens the log: limit 1 MiB, flushed at least every 5 minutes, shared. 1.
int AppLogOpen();
// Nothing when the log is not open; the formatted length or -1.
int AppLogPrintf(LPCWSTR format, ...);
int AppLogWrite(LPCWSTR text);
// Opens the log when needed.
int AppLogSystemError(DWORD code);
void AppLogFlush();
// Opens the log when needed and writes "***** Tarvenix start ****", the
// operating system and the program's version.
void AppLogStartBanner();
