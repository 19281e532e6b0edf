// Movable global memory and the clipboard. Until a desktop exists the
// clipboard is the layer's own, one per process: it owns the memory handed
// to SetClipboardData and frees it when emptied.
#pragma once

#include "platform/wintypes.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

// Null with ERROR_NOT_ENOUGH_MEMORY on failure.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);   // null on success

// One opener at a time: OpenClipboard fails with ERROR_ACCESS_DENIED while
// another thread holds it open. SetClipboardData and EmptyClipboard need
// it open (ERROR_CLIPBOARD_NOT_OPEN, 1418).
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE memory);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

// A format of its own for a name (ignoring case), from 0xC000; the same
// number for the same name in this process. 0 with ERROR_INVALID_PARAMETER
// for an empty name. Between processes the name itself is the format's
// MIME type on the desktop's clipboard.
UINT RegisterClipboardFormatW(LPCWSTR name);
// The name of a registered format; 0 for others.
int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int bufferMax);

namespace tvx_clip {
// The desktop's clipboard, when a desktop layer runs: what CloseClipboard
// publishes after changes, and where GetClipboardData and
// IsClipboardFormatAvailable look. Each call comes from the thread that
// holds the clipboard open.
struct CClipboardHost {
    // The formats set since EmptyClipboard, each with its bytes.
    void (*publish)(const UINT* formats, const HGLOBAL* data, size_t count);
    // A copy of a format's bytes (owned by the caller), or null.
    HGLOBAL (*fetch)(UINT format);
    bool (*available)(UINT format);
};
void SetClipboardHost(const CClipboardHost* host);
} // namespace tvx_clip
