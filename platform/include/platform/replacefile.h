// Replacing a stored file whole, the one way every writer of the system's
// own files does it. The new content goes to a temporary file in the
// target's folder, which takes the old file's mode and, where the process
// may set it, its owner; it is flushed, renamed over the target and the
// folder flushed, so a reader (or a crash) finds the old file or the new
// one, never a mix. A symbolic link is followed: its target is replaced
// and the link stays. A temporary left by a writer that died is removed by
// the next replace in that folder.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

// Temporaries are named "." + file name + this + "<pid>-<n>.tmp".
constexpr char kReplaceTempMark[] = ".~rpl";

class CFileReplace {
public:
    CFileReplace() = default;
    CFileReplace(const CFileReplace&) = delete;
    CFileReplace& operator=(const CFileReplace&) = delete;
    ~CFileReplace();   // an uncommitted temporary is removed

    // Starts replacing path (native, UTF-8). createMode is the mode of a
    // file that does not exist yet, set as given whatever the umask (the
    // system's own files are owner-only). A file that exists keeps its
    // mode, less the group and others' write rights createMode does not
    // give. 0 or a Win32 error.
    DWORD Begin(const std::string& path, unsigned createMode = 0600);
    // The same for a system path; share paths are written beside the file
    // and renamed as the share allows. The temporary's handle holds the
    // share marks of share (see Handle).
    DWORD Begin(LPCWSTR path, unsigned createMode = 0600, DWORD share = 0);

    // Appends to the temporary. 0 or a Win32 error.
    DWORD Write(const void* data, size_t n);
    // The temporary as a file handle (system paths only), for writers that
    // go through the file functions.
    HANDLE Handle() const { return m_handle; }
    int Descriptor() const { return m_fd; }
    const std::string& TargetPath() const { return m_target; }

    // Flushes the temporary, renames it over the target and flushes the
    // folder. 0 or a Win32 error; on an error the old file is untouched.
    // Without sync the rename alone (the data reaches the disk in the
    // system's own time, as a plain copy's does).
    DWORD Commit(bool sync = true);
    // After Commit, the new file stays open for the caller: its handle or
    // descriptor, then owned by the caller.
    HANDLE DetachHandle();
    int DetachDescriptor();

    // Gives up an uncommitted replace (the temporary is removed, the old
    // file stays); after Commit it only closes the new file.
    void Abandon();

private:
    DWORD Prepare(const std::string& path, unsigned createMode, bool withHandle, DWORD share);

    std::string m_target;   // native; the link's target when the path is a link
    std::string m_temp;
    std::u16string m_wideTarget, m_wideTemp;   // share paths
    int m_fd = -1;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_onShare = false;
    bool m_committed = false;
};

// The whole content in one call. 0 or a Win32 error.
DWORD ReplaceFileContents(const std::string& path, const void* data, size_t n, unsigned createMode = 0600);
// The same for a system path; FALSE with the last error set.
BOOL ReplaceFileContentsW(LPCWSTR path, const void* data, size_t n, unsigned createMode = 0600);

// Whether an open handle still stands for the file the path names (links
// followed): false once the file was replaced or removed, so a writer that
// keeps a handle open across other writers' replaces knows to open again.
// Handles of share paths are taken as current.
BOOL HandleStillAtPath(HANDLE file, LPCWSTR path);
