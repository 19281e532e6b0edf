// A byte stream between one producer thread and one consumer thread, and the
// exceptions of this machinery. The consumer blocks until data or the end
// arrives; the producer waits while more than 16 MiB lie unread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/wintypes.h"

class CBuf;

// Base of the exceptions thrown as pointers; Delete frees an auto-delete one.
class CException {
public:
    explicit CException(bool autoDelete = true) : m_autoDelete(autoDelete) {}
    virtual ~CException() = default;
    void Delete() { if (m_autoDelete) delete this; }
    // The text of the error, bounded by maxChars and always terminated;
    // helpContext (when given) is set to 0.
    virtual BOOL GetErrorMessage(char* text, UINT maxChars, UINT* helpContext = nullptr) const;
    virtual BOOL GetErrorMessage(WCHAR* text, UINT maxChars, UINT* helpContext = nullptr) const;

protected:
    // The text of the code, empty for an unknown code.
    virtual const char* GetErrorText() const { return ""; }

private:
    bool m_autoDelete;
};

class CIoStreamException : public CException {
public:
    enum { OK = 0, ERROR_MEMORY = 1, TIME_OUT = 2 };
    explicit CIoStreamException(uint32_t c) : code(c) {}
    uint32_t code;

protected:
    const char* GetErrorText() const override;
};

namespace XMLS {
class CXmlException : public CException {
public:
    enum { OK = 0, ERROR_CONTENT = 1, ERROR_MEMORY = 2, ERROR_RECEIVE = 3, ERROR_UNKNOWN = 4 };
    explicit CXmlException(uint32_t c) : code(c) {}
    uint32_t code;

protected:
    const char* GetErrorText() const override;
};
}  // namespace XMLS

class CIoStream {
public:
    // Length 0 marks the end of data. A set stop flag ends the throttle wait.
    virtual uint32_t Write(const void* data, uint32_t length, const std::atomic<bool>* stop) = 0;
    // Copies up to n bytes (fewer only at the end); without consume a peek.
    virtual uint32_t Read(void* destination, uint32_t n, bool consume) = 0;
    // The bytes before the first delimiter outside double quotes, as the
    // buffer's NUL-terminated text (the buffer is emptied first); the
    // delimiter stays unread. Inside quotes a backslash line continuation
    // (backslash LF or backslash CR LF) is dropped.
    virtual const char* ReadUntil(CBuf& buffer, const char* delimiters, bool consume) = 0;
    // The same, ended by a delimiter text.
    virtual const char* ReadUntilText(CBuf& buffer, const char* text, bool consume) = 0;
    // Consumes and returns the run of bytes from the set.
    virtual const char* ReadWhile(CBuf& buffer, const char* set) = 0;
    // The next byte, 0 at the end of data.
    virtual char GetChar(bool consume) = 0;
    virtual uint64_t GetBuffered() const = 0;
    virtual bool IsEnded() const = 0;

protected:
    ~CIoStream() = default;
};

class CIoStreamAutoContract : public CIoStream {
public:
    static constexpr uint64_t kThrottleBytes = 16ull * 1024 * 1024;
    static constexpr uint32_t kBlockClose = 16384;

    CIoStreamAutoContract() = default;
    virtual ~CIoStreamAutoContract();
    CIoStreamAutoContract(const CIoStreamAutoContract&) = delete;
    CIoStreamAutoContract& operator=(const CIoStreamAutoContract&) = delete;

    uint32_t Write(const void* data, uint32_t length, const std::atomic<bool>* stop) override;
    uint32_t Read(void* destination, uint32_t n, bool consume) override;
    const char* ReadUntil(CBuf& buffer, const char* delimiters, bool consume) override;
    const char* ReadUntilText(CBuf& buffer, const char* text, bool consume) override;
    const char* ReadWhile(CBuf& buffer, const char* set) override;
    char GetChar(bool consume) override;
    uint64_t GetBuffered() const override { return m_buffered.load(); }
    bool IsEnded() const override { return m_ended.load(); }
    // Frees every block and clears the counters and the end mark.
    void Reset();

private:
    struct Block {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t capacity = 0;
        Block* next = nullptr;
    };
    // A consumer position: a block and an offset inside it.
    struct Pos {
        Block* block = nullptr;
        uint32_t offset = 0;
    };

    Pos Start();
    // The byte at p (advancing p past it when advance is set), or -1 at the
    // end of data. Waits without the lock while nothing is there yet.
    int At(Pos& p, bool advance);
    uint32_t Copy(Pos& p, uint8_t* out, uint32_t n);
    void Consume(const Pos& p);
    bool MatchAt(Pos p, const char* text);
    template <typename IsEnd>
    const char* ReadUntilImpl(CBuf& buffer, bool consume, IsEnd isEnd);

    mutable std::mutex m_lock;
    std::atomic<uint64_t> m_buffered{0};
    Block* m_head = nullptr;
    uint32_t m_readOffset = 0;
    Block* m_tail = nullptr;
    std::atomic<bool> m_ended{false};
    bool m_received = false;
};
