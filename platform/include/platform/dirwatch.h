// Change notifications of folders, in the records a Windows directory read
// gives (FILE_NOTIFY_INFORMATION): over inotify for local folders, over
// the server's change notification for share folders ("\\server\share\..."),
// where one request stays outstanding on a connection of the watch's own
// and the server's lost-notice answer is reported as below.
//
// A watch covers one folder, with or without its subtree. The subtree
// form keeps one inotify watch per folder and adds the folders that
// appear (created or moved in) as they appear; entries that arrive in a
// new folder before its watch is added are not reported (the folder's
// ADDED record is, and its reader lists it). A rename inside the watched
// tree gives RENAMED_OLD_NAME directly followed by RENAMED_NEW_NAME (paired
// by the kernel's cookie); a name moved out counts as REMOVED, one moved
// in as ADDED. Lost changes (the kernel queue overflowed, or a folder
// could not be watched for the user's inotify watch limit) are reported
// as ERROR_NOTIFY_ENUM_DIR: the reader must compare the folder again.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x02;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x04;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x08;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x40;

#ifndef ERROR_NOTIFY_ENUM_DIR
constexpr DWORD ERROR_NOTIFY_ENUM_DIR = 1022;
#endif

// One record; FileName holds FileNameLength bytes of UTF-16, relative to
// the watched folder, '\' separated, no terminator. Records are 4-byte
// aligned; NextEntryOffset 0 ends the buffer.
struct FILE_NOTIFY_INFORMATION {
    DWORD NextEntryOffset;
    DWORD Action;
    DWORD FileNameLength;
    WCHAR FileName[1];
};

class CDirectoryWatch {
public:
    CDirectoryWatch() = default;
    ~CDirectoryWatch();
    CDirectoryWatch(const CDirectoryWatch&) = delete;
    CDirectoryWatch& operator=(const CDirectoryWatch&) = delete;

    // Starts watching path (a local or share folder); 0 or the Win32 error
    // (ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY, ERROR_TOO_MANY_OPEN_FILES
    // when the user's watch limit is reached; for a share the connection's
    // errors and ERROR_NOT_SUPPORTED when its server gives no change
    // notices or another share watch of the process runs: one at a time).
    // filter: FILE_NOTIFY_CHANGE_* bits.
    DWORD Open(const WCHAR* path, int subtree, DWORD filter);
    void Close();
    int IsOpen() const { return m_fd >= 0; }

    // Moves the changes waiting now into buffer, never blocking. TRUE with
    // *returned 0 when there were none. FALSE with ERROR_NOTIFY_ENUM_DIR
    // when changes were lost (the watch stays usable), ERROR_FILE_NOT_FOUND
    // when the watched folder itself went (every further read fails the
    // same way; a share watch also ends with ERROR_NETNAME_DELETED when its
    // connection broke and ERROR_NOT_SUPPORTED when its server stopped
    // answering), ERROR_INSUFFICIENT_BUFFER for a buffer below 1 KiB.
    // Records that do not fit stay for the next read.
    BOOL Read(void* buffer, DWORD length, DWORD* returned);

    // Waits until one of the watches has something to read (a gone folder
    // counts: its read fails) or wake is signalled. The index of the
    // watch, count for the wake, WAIT_TIMEOUT. Null or closed watches are
    // passed over.
    static DWORD WaitAny(CDirectoryWatch* const* watches, int count, class CDirectoryWatchWake* wake, DWORD timeout);

    // Only for tests: the kernel queue of the next Open holds this many
    // events at most (0: the system's), through a queue that is read only
    // when asked; lets a test make the queue overflow.
    static void SetTestQueueLimit(int events);

private:
    struct Impl;
    int ReadEvents();
    int m_fd = -1;
    Impl* m_impl = nullptr;
};

// What ends a WaitAny from another thread (an eventfd); auto-reset.
class CDirectoryWatchWake {
public:
    CDirectoryWatchWake();
    ~CDirectoryWatchWake();
    CDirectoryWatchWake(const CDirectoryWatchWake&) = delete;
    CDirectoryWatchWake& operator=(const CDirectoryWatchWake&) = delete;
    int IsValid() const { return m_fd >= 0; }
    void Signal();
    // 1 when it was signalled (and is now reset).
    int Consume();
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};
