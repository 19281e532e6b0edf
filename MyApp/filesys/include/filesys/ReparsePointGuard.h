// Links met while folders are walked: which to follow, how a link's target
// reads relative to the walked root, and how links are made again. Links
// are this system's reparse points (symbolic links; junctions are symbolic
// links to folders). A target in "device form" is the absolute path with
// every link of its folders resolved, as GetFinalPathNameByHandleW gives it.
#pragma once

#include "foundation/BinArray.h"
#include "foundation/Strings.h"
#include "platform/reparse.h"
#include "platform/wintypes.h"

// Link kinds of ReadLink.
constexpr int kLinkMountPoint = 1;
constexpr int kLinkSymbolic = 2;
constexpr int kLinkVolume = 3;

// CheckLink's answer for a link not to follow.
constexpr int kLinkSkip = 2;

class CReparsePointGuard {
public:
    CReparsePointGuard();
    virtual ~CReparsePointGuard();
    CReparsePointGuard(const CReparsePointGuard&) = delete;
    CReparsePointGuard& operator=(const CReparsePointGuard&) = delete;

    // 0 only when a new non-empty root yields no device path (a share
    // root), else 1.
    int SetRoot(const WCHAR* root);
    // kLinkSkip for a link into the root elsewhere than its own place, and
    // for a second link to an outside target already followed; anything
    // else: follow.
    int CheckLink(const WCHAR* path, DWORD tag);
    // The link's substitute name and kind; 1/0.
    int ReadLink(const WCHAR* path, DWORD tag, CWString& target, int& kind);
    // As ReadLink, a target under the root given as the part after the root
    // ("\sub\x").
    int ReadLinkRelative(const WCHAR* path, DWORD tag, CWString& target, int& kind);
    int IsLinkInsideRoot(const WCHAR* path);
    // 0 or a Win32 error; an existing link path is left as it is (0).
    DWORD CreateSymbolicLink(const WCHAR* link, const WCHAR* target, BOOL folder);

    const WCHAR* GetRoot() const { return m_root; }
    const WCHAR* GetDevicePath() const { return m_devicePath; }

private:
    bool IsInsideRoot(const WCHAR* target, size_t* restAt) const;
    void ClearTable();

    CBinArray m_visited;
    // Bound once; this system always has both.
    DWORD (*m_getFinalPathName)(HANDLE, LPWSTR, DWORD, DWORD);
    BOOLEAN (*m_createSymbolicLink)(LPCWSTR, LPCWSTR, DWORD);
    WCHAR* m_root = nullptr;
    WCHAR* m_devicePath = nullptr;
};

// Makes folder a junction to target: 0 or HRESULT_FROM_WIN32 of the error
// (the folder is removed again on failure).
HRESULT CreateJunction(const WCHAR* folder, const WCHAR* target);
// The link itself (or the folder), for its reparse data.
HANDLE OpenReparsePoint(const WCHAR* path, BOOL write);
