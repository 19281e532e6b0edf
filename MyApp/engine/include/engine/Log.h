// Text logs: a UTF-8 file with a byte-order mark, written line by line,
// optionally with a local-time prefix "2026/12/15-20:13:05 ".
//
// Plain mode (limit -1) rewrites the file from the start and appends to it;
// the file is held without sharing while open. Limited mode (any other
// limit; 0 means 102400 bytes) keeps the file below its byte limit by
// dropping its oldest bytes: a piece that does not fit frees
// max(piece, min(limit / 5, 4096)) bytes, so the first line after the mark
// may then be partial. Several log objects, also in several processes, may
// write one limited file: every write finds the bytes in use from the file
// itself, so the file on disk always holds exactly the bytes in use.
//
// One named mutex, shared by every log object of every process of the
// system, is held during each open, close and write, so writers interleave
// only at write boundaries. An object is used by one thread at a time.
#pragma once

#include "platform/wintypes.h"

class CLog {
public:
    static constexpr int kDefaultLimit = 102400;
    static constexpr int kPlainMode = -1;
    static constexpr int kFormatBytes = 32768;
    // The name of the mutex every log shares (created as a global mutex).
    static constexpr const WCHAR* kMutexName = u"{0125B6BC-B2C6-4531-85FB-9F093CCAC367}";

    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Closes an open file first and creates the missing folders of the
    // path. 1 on success; 0 with the object closed (and usable for another
    // Open) for a missing or empty path, a path of 260 characters or more
    // (ERROR_FILENAME_EXCED_RANGE), a limit below -1 or from 1 to 3, which
    // leave no room for the mark (ERROR_INVALID_PARAMETER), or a file that
    // cannot be created or opened (its error).
    virtual int Open(LPCWSTR path, int limit);
    // Final: closes the file, the mutex handle and the format buffer; later
    // writes write nothing until the next Open.
    virtual void Close();
    int OpenPlain(LPCWSTR path) { return Open(path, kPlainMode); }

    // Writes the time prefix (when asked), the narrow text (UTF-8, may be
    // null) and CR LF (when asked). Limited mode: one piece of n bytes,
    // result n, or the limit when the piece is longer than limit - 3 (then
    // only its last limit - 3 bytes are kept after the mark). Plain mode:
    // the bytes of text written (of the prefix when there is no text).
    // 0 when nothing was written.
    int WriteLogLine(const char* text, BOOL newline, BOOL timePrefix);
    int WriteText(LPCWSTR text, BOOL newline, BOOL timePrefix);
    // String resource id (at most 519 characters) of the active resource
    // module, written with WriteText.
    int WriteResourceText(UINT id, BOOL newline, BOOL timePrefix);
    // The whole formatted text however long, without newline or prefix.
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BOOL IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    int GetLimit() const { return m_limit; }
    LPCWSTR GetPath() const { return m_path; }

private:
    bool Lock();
    void Unlock();
    void CloseFile();
    int WriteLimited(const char* piece, DWORD n);

    HANDLE m_mutex = nullptr;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    int m_limit = 0;           // -1 plain mode, else the byte limit; 0 before the first open
    char* m_format = nullptr;  // Printf's buffer
    int m_formatCapacity = 0;
    WCHAR m_path[MAX_PATH] = {};
};
