/*
 * Implements Win32-style heaps on top of malloc, each a lock and a doubly linked list of its
 * blocks. Callers get the address just past a block's header, and later calls step back by one
 * header to find it. A block must therefore be resized or freed through the heap it came from,
 * whose lock guards the links.
 */
#include "platform/heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/errors.h"

namespace {

// Every block carries a header that links it into its heap, so that a
// private heap can free all of its blocks when destroyed.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    size_t size;
    struct Heap* heap;
};

struct Heap {
    std::mutex lock;
    BlockHeader* first = nullptr;
    bool isProcessHeap = false;
};

void Link(Heap* h, BlockHeader* b)
{
    b->heap = h;
    b->prev = nullptr;
    b->next = h->first;
    if (h->first) h->first->prev = b;
    h->first = b;
}

void Unlink(Heap* h, BlockHeader* b)
{
    if (b->prev) b->prev->next = b->next;
    else h->first = b->next;
    if (b->next) b->next->prev = b->prev;
}

BlockHeader* HeaderOf(LPCVOID block)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

Heap* AsHeap(HANDLE h) { return static_cast<Heap*>(h); }

} // namespace

HANDLE GetProcessHeap()
{
    // Made once on first use, even with threads racing, and never deleted: HeapDestroy refuses it.
    static Heap* process = [] {
        auto* h = new Heap;
        h->isProcessHeap = true;
        return h;
    }();
    return process;
}

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T)
{
    auto* h = new (std::nothrow) Heap;
    if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

BOOL HeapDestroy(HANDLE heap)
{
    Heap* h = AsHeap(heap);
    if (!h || h->isProcessHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (BlockHeader* b = h->first; b;) {
        // Read before the free, which takes the link with it.
        BlockHeader* next = b->next;
        std::free(b);
        b = next;
    }
    delete h;
    return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    Heap* h = AsHeap(heap);
    // Without this limit the sum could wrap round and a huge request get a tiny block.
    if (!h || bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* b = static_cast<BlockHeader*>((flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                                                   : std::malloc(sizeof(BlockHeader) + bytes));
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->size = bytes;
    std::lock_guard<std::mutex> guard(h->lock);
    Link(h, b);
    return b + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes)
{
    Heap* h = AsHeap(heap);
    if (!h || !block || bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* old = HeaderOf(block);
    const size_t oldSize = old->size;
    // Only the recorded size changes here, and it can't grow back in place: after 100 to 40, a
    // request for 60 returns null.
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
        if (bytes > oldSize) return nullptr;
        old->size = bytes;
        return block;
    }
    std::lock_guard<std::mutex> guard(h->lock);
    // Taken off the list first because realloc may move the block and leave its neighbours
    // pointing at freed memory. If it fails, the old block is still valid and is linked again.
    Unlink(h, old);
    auto* b = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + bytes));
    if (!b) {
        Link(h, old);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->size = bytes;
    // Growing from 16 to 40 bytes clears bytes 16 to 39 and keeps the rest.
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize) std::memset(reinterpret_cast<char*>(b + 1) + oldSize, 0, bytes - oldSize);
    Link(h, b);
    return b + 1;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block)
{
    Heap* h = AsHeap(heap);
    if (!h) return FALSE;
    if (!block) return TRUE;
    BlockHeader* b = HeaderOf(block);
    {
        std::lock_guard<std::mutex> guard(h->lock);
        Unlink(h, b);
    }
    std::free(b);
    return TRUE;
}

// Gives the size last asked for, without the header; null yields the largest SIZE_T.
SIZE_T HeapSize(HANDLE, DWORD, LPCVOID block)
{
    if (!block) return static_cast<SIZE_T>(-1);
    return HeaderOf(block)->size;
}
