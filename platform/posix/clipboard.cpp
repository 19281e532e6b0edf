/*
 * Keeps a clipboard inside the process, with global memory blocks as its data, and connects it to
 * the desktop through an optional host. A thread must open the board before it reads, empties or
 * sets data. Until that thread changes something, reads go to the host; after a change they come
 * from the board's own formats, which are handed to the host at the close. One mutex guards the
 * board and is released around calls into the host.
 */
#include "platform/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wstr.h"

#include "platform/errors.h"

namespace {

constexpr DWORD kClipboardNotOpen = 1418;

// A handle is a pointer to this header. size is what was asked for, so it is 0 for an empty
// request although data then has one byte.
struct CGlobalBlock {
    SIZE_T size;
    unsigned char* data;
};

struct CClipboard {
    std::mutex lock;
    bool open = false;
    bool changed = false;   // set since it was opened: published at the close
    std::thread::id opener;
    // The board owns these blocks: they are freed when their format is replaced or the board is
    // emptied.
    std::map<UINT, HGLOBAL> formats;
    std::map<UINT, HGLOBAL> fetched;   // copies of the desktop's, freed at the close
    std::vector<std::u16string> names;   // registered formats from 0xC000
};

const tvx_clip::CClipboardHost* g_host = nullptr;

CClipboard& Board()
{
    static auto* board = new CClipboard();
    return *board;
}

CGlobalBlock* Block(HGLOBAL h) { return static_cast<CGlobalBlock*>(h); }

// Call this with b.lock held. The board belongs to a thread, so another thread of the same process
// is turned away too.
bool HeldByMe(CClipboard& b) { return b.open && b.opener == std::this_thread::get_id(); }

void FreeAll(CClipboard& b)
{
    for (auto& f : b.formats) GlobalFree(f.second);
    b.formats.clear();
}

void FreeFetched(CClipboard& b)
{
    for (auto& f : b.fetched) GlobalFree(f.second);
    b.fetched.clear();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    auto* block = new (std::nothrow) CGlobalBlock{bytes, nullptr};
    // Memory is zeroed whatever the flags say; asking for at least one byte means a null result
    // can only be a failure.
    if (block) block->data = static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!block || !block->data) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    if (!memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Block(memory)->data;
}

// Blocks do not move and no lock count is kept, so unlocking has nothing to undo.
BOOL GlobalUnlock(HGLOBAL memory) { return memory ? TRUE : FALSE; }
SIZE_T GlobalSize(HGLOBAL memory) { return memory ? Block(memory)->size : 0; }

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (memory) {
        std::free(Block(memory)->data);
        delete Block(memory);
    }
    return nullptr;
}

BOOL OpenClipboard(HWND owner)
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.open && b.opener != std::this_thread::get_id()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Opening again from the same thread succeeds, but opens are not counted: one close ends them
    // all.
    b.open = true;
    b.changed = false;
    b.opener = std::this_thread::get_id();
    return TRUE;
}

BOOL CloseClipboard()
{
    CClipboard& b = Board();
    std::unique_lock<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return FALSE;
    }
    // Handles that came from the host are valid only up to here.
    FreeFetched(b);
    if (g_host && b.changed) {
        // The host is called without the lock (it asks for format names);
        // the board stays open, so nobody changes it meanwhile.
        std::vector<UINT> formats;
        std::vector<HGLOBAL> data;
        for (auto& f : b.formats) {
            formats.push_back(f.first);
            data.push_back(f.second);
        }
        guard.unlock();
        g_host->publish(formats.data(), data.data(), formats.size());
        guard.lock();
    }
    b.changed = false;
    b.open = false;
    return TRUE;
}

BOOL EmptyClipboard()
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return FALSE;
    }
    FreeAll(b);
    // Emptying alone counts as a change, so a close right after it publishes an empty set.
    b.changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory)
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return nullptr;
    }
    auto it = b.formats.find(format);
    // The board takes over memory, so the caller must not free it after success.
    if (it != b.formats.end()) GlobalFree(it->second);
    b.formats[format] = memory;
    b.changed = true;
    return memory;
}

HANDLE GetClipboardData(UINT format)
{
    CClipboard& b = Board();
    std::unique_lock<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return nullptr;
    }
    if (g_host && !b.changed) {
        // The desktop's clipboard holds what is there, this process's or
        // another's; asked without the lock, as the board is open to us.
        guard.unlock();
        HGLOBAL copy = g_host->fetch(format);
        guard.lock();
        if (!copy) return nullptr;
        auto old = b.fetched.find(format);
        // A second read of a format invalidates the handle that the first one returned.
        if (old != b.fetched.end()) GlobalFree(old->second);
        b.fetched[format] = copy;
        return copy;
    }
    auto it = b.formats.find(format);
    return it == b.formats.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    CClipboard& b = Board();
    std::unique_lock<std::mutex> guard(b.lock);
    if (g_host && !b.changed) {
        guard.unlock();
        return g_host->available(format) ? TRUE : FALSE;
    }
    return b.formats.count(format) ? TRUE : FALSE;
}

UINT RegisterClipboardFormatW(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    // The index gives the number: the first name is 0xC000, the second 0xC001. Registering a known
    // name again returns its old number.
    for (size_t i = 0; i < b.names.size(); ++i)
        if (!WcsICmp(b.names[i].c_str(), name)) return static_cast<UINT>(0xC000 + i);
    if (b.names.size() >= 0x3FFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    b.names.emplace_back(name);
    return static_cast<UINT>(0xC000 + b.names.size() - 1);
}

int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int bufferMax)
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (format < 0xC000 || format - 0xC000 >= b.names.size() || !buffer || bufferMax <= 0) return 0;
    const std::u16string& n = b.names[format - 0xC000];
    // One unit is kept for the zero and a long name is cut: with bufferMax 5, "HTML Format" yields
    // "HTML" and the result 4.
    const size_t count = std::min<size_t>(n.size(), static_cast<size_t>(bufferMax - 1));
    std::copy_n(n.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

namespace tvx_clip {
// The pointer itself is kept, so the host must stay alive while it is set; with null the board
// works alone.
void SetClipboardHost(const CClipboardHost* host) { g_host = host; }
} // namespace tvx_clip
