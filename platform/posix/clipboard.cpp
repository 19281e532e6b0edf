#include "platform/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <thread>

#include "platform/errors.h"

namespace {

constexpr DWORD kClipboardNotOpen = 1418;

struct CGlobalBlock {
    SIZE_T size;
    unsigned char* data;
};

struct CClipboard {
    std::mutex lock;
    bool open = false;
    std::thread::id opener;
    std::map<UINT, HGLOBAL> formats;
};

CClipboard& Board()
{
    static auto* board = new CClipboard();
    return *board;
}

CGlobalBlock* Block(HGLOBAL h) { return static_cast<CGlobalBlock*>(h); }

bool HeldByMe(CClipboard& b) { return b.open && b.opener == std::this_thread::get_id(); }

void FreeAll(CClipboard& b)
{
    for (auto& f : b.formats) GlobalFree(f.second);
    b.formats.clear();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    auto* block = new (std::nothrow) CGlobalBlock{bytes, nullptr};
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
    b.open = true;
    b.opener = std::this_thread::get_id();
    return TRUE;
}

BOOL CloseClipboard()
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return FALSE;
    }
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
    if (it != b.formats.end()) GlobalFree(it->second);
    b.formats[format] = memory;
    return memory;
}

HANDLE GetClipboardData(UINT format)
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!HeldByMe(b)) {
        SetLastError(kClipboardNotOpen);
        return nullptr;
    }
    auto it = b.formats.find(format);
    return it == b.formats.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    CClipboard& b = Board();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.formats.count(format) ? TRUE : FALSE;
}
