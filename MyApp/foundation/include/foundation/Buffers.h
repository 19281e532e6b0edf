// Owning scratch blocks, the growable byte stream and the line splitter.
// Failures are return values; only CBuf throws, and only when asked to.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// A zero-filled block of equally sized elements (1 byte or 2 for wide
// characters), freed by its destructor.
class CAutoFreeMem {
public:
    explicit CAutoFreeMem(uint64_t elementSize = 1);
    CAutoFreeMem(uint64_t elementSize, uint64_t count);
    virtual ~CAutoFreeMem();
    CAutoFreeMem(const CAutoFreeMem&) = delete;
    CAutoFreeMem& operator=(const CAutoFreeMem&) = delete;

    // Grows to n elements keeping the contents (new part zero); never
    // shrinks. Null with the block freed when memory runs out.
    void* GetBuffer(uint64_t n);
    // A fresh zero-filled block of exactly n elements (the same block when
    // the count is already n).
    void* Reset(uint64_t n);

    void* Data() const { return m_block; }
    template <class T> T* As() const { return static_cast<T*>(m_block); }
    uint64_t Count() const { return m_count; }
    uint64_t ElementSize() const { return m_elementSize; }

    // The path as pure ASCII for header values: a backslash becomes '/', characters
    // from 128 up a backslash, 'u' and four lower-case hex digits of each UTF-16 unit.
    // The block (of wide characters) holding it, or null.
    WCHAR* SetAsciiEscapedPath(const WCHAR* path);

private:
    void* m_block = nullptr;
    uint64_t m_count = 0;
    uint64_t m_elementSize = 1;
};

// Growable byte stream with one cursor for writing and reading.
// Invariant: cursor <= size <= capacity.
class CBuf {
public:
    explicit CBuf(uint32_t initialCapacity = 0, bool ownsData = true);
    virtual ~CBuf();
    CBuf(const CBuf&) = delete;
    CBuf& operator=(const CBuf&) = delete;

    // Writes n bytes at the cursor; returns n, or 0 for null/0 input or when
    // growth fails (or throws the int -1 when throwOnFailure is set).
    uint32_t Append(const void* bytes, uint32_t n);
    // Exactly n bytes or nothing (0, or throws -1).
    uint32_t Read(void* destination, uint32_t n);
    uint32_t ReadAvailable(void* destination, uint32_t n);
    // origin 0 start, 1 cursor, 2 size. Returns the new cursor.
    uint32_t Seek(int origin, int64_t offset, bool grow);
    int DiscardFront(uint32_t n);
    // Reads an existing block without owning it (set ownsData afterwards to
    // hand it over). Null or 0 frees instead.
    void Attach(void* data, uint32_t n);
    void Free();

    uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    uint32_t Cursor() const { return m_cursor; }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t Remaining() const { return m_size - m_cursor; }

    bool throwOnFailure = false;
    bool ownsData = true;

private:
    bool Reallocate(uint32_t newCapacity);
    uint32_t Fail(uint32_t result);

    uint32_t m_cursor = 0;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint8_t* m_data = nullptr;
};

// Splits a narrow text held elsewhere into lines. Filled in by its user:
// source, length, offset 0.
struct LineReader {
    CBuf buffer{0, true};
    uint32_t length = 0;
    uint32_t offset = 0;
    const char* source = nullptr;
};

// The next line (terminated with 4 zero bytes, valid until the next call),
// or null for an empty line or at the end. CR LF, lone CR and lone LF each
// end a line; a NUL ends the source.
const char* LineReaderNext(LineReader* reader);
int LineReaderAtEnd(const LineReader* reader);
void LineReaderFree(LineReader* reader);
