// Transactional writes: a file is written under a temporary name in its
// target's folder and renamed onto the target only when complete, so a
// failed or cancelled write never leaves a partial file under the user's
// name. The temporary name is derived from the target alone, so a later
// transfer of the same target finds a partial file to continue.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Every temporary name starts with this, so scanners can tell them apart.
constexpr char16_t kTempTargetPrefix[] = u"~tvx~";

// 1 when the name part of path is a temporary name.
int IsTemporaryName(const WCHAR* path);
// The temporary path of target: its folder, the prefix and its name (the
// name's MD5 in hex instead when the name would pass 255 UTF-8 bytes).
std::u16string TempTargetPath(const WCHAR* target);

// A target that already is a temporary name or a marked name (a caller's
// partial file, see MarkedNames.h) is written in place: Path() is the
// target and Commit renames nothing.
class CTempTarget {
public:
    explicit CTempTarget(const WCHAR* target);
    // Removes the temporary file unless Commit succeeded or Keep was called.
    ~CTempTarget();
    CTempTarget(const CTempTarget&) = delete;
    CTempTarget& operator=(const CTempTarget&) = delete;

    const WCHAR* Path() const { return m_temp.c_str(); }
    const WCHAR* Target() const { return m_target.c_str(); }
    // Renames the temporary file onto the target, replacing it. 0 or the
    // Win32 error (the temporary file is then removed by the destructor).
    DWORD Commit();
    // Leaves the temporary file for a later transfer to continue.
    void Keep() { m_done = true; }

private:
    std::u16string m_target;
    std::u16string m_temp;
    bool m_done = false;
};
