// Whether a file moves as binary (TYPE I) or ASCII (TYPE A): the side's
// transfer mode, the user's list of text types and, in automatic mode, a
// built-in list of types that always go binary and a look at the file.
#pragma once

#include "filesys/FilterHelper.h"
#include "platform/wintypes.h"

namespace nsFTP {

class CFTPModeFilter {
public:
    CFTPModeFilter() = default;
    virtual ~CFTPModeFilter() = default;

    // mode 0 ASCII, 1 binary, 2 automatic; 1 when the types gave rules.
    int Load(int mode, const WCHAR* asciiTypes);
    // 0 for ASCII, nonzero for binary; path is the local file.
    int UseBinary(const WCHAR* path) const;

private:
    int m_mode = 1;
    CFilterHelper m_binary;
    CFilterHelper m_ascii;
};

}   // namespace nsFTP
