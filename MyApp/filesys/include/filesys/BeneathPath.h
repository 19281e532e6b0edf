// A path of a local side to be written, reached through the descriptor of
// its folder: the folder is opened beneath the side's root without
// following a link, and the write goes through /proc/self/fd/N/name, so a
// folder swapped for a link after the open cannot steer it elsewhere.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBeneathPath {
public:
    // root empty: path is used as it is.
    CBeneathPath(const std::u16string& root, const WCHAR* path);
    ~CBeneathPath();
    CBeneathPath(const CBeneathPath&) = delete;
    CBeneathPath& operator=(const CBeneathPath&) = delete;

    // ERROR_CANT_RESOLVE_FILENAME when a link or an escape is on the way.
    DWORD Error() const { return m_error; }
    const WCHAR* Path() const { return m_path.c_str(); }

    // Tests: called once the folder is open, before the write.
    using OpenedHook = void (*)(const WCHAR* path);
    static void SetOpenedHook(OpenedHook hook);

private:
    int m_fd = -1;
    DWORD m_error = 0;
    std::u16string m_path;
};
