#include "foundation/IoStream.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "foundation/Buffers.h"

namespace {
template <typename Ch>
BOOL CopyErrorText(const char* source, Ch* text, UINT maxChars, UINT* helpContext)
{
    if (helpContext) *helpContext = 0;
    if (!text || maxChars == 0) return FALSE;
    UINT i = 0;
    for (; source[i] && i + 1 < maxChars; ++i) text[i] = static_cast<Ch>(static_cast<unsigned char>(source[i]));
    text[i] = 0;
    return TRUE;
}

const char* CodeText(uint32_t code, const char* const* texts, uint32_t count)
{
    return code < count ? texts[code] : "";
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
}  // namespace

BOOL CException::GetErrorMessage(char* text, UINT maxChars, UINT* helpContext) const
{
    return CopyErrorText(GetErrorText(), text, maxChars, helpContext);
}

BOOL CException::GetErrorMessage(WCHAR* text, UINT maxChars, UINT* helpContext) const
{
    return CopyErrorText(GetErrorText(), text, maxChars, helpContext);
}

const char* CIoStreamException::GetErrorText() const
{
    static const char* const texts[] = {"OK", "ERROR_MEMORY", "TIME_OUT"};
    return CodeText(code, texts, 3);
}

const char* XMLS::CXmlException::GetErrorText() const
{
    static const char* const texts[] = {"OK", "ERROR_CONTENT", "ERROR_MEMORY", "ERROR_RECEIVE", "ERROR_UNKNOWN"};
    return CodeText(code, texts, 5);
}

CIoStreamAutoContract::~CIoStreamAutoContract() { Reset(); }

void CIoStreamAutoContract::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Block* b = m_head ? m_head : m_tail;
    while (b) {
        Block* next = b->next;
        std::free(b->data);
        delete b;
        b = next;
    }
    m_head = m_tail = nullptr;
    m_readOffset = 0;
    m_buffered = 0;
    m_ended = false;
    m_received = false;
}

uint32_t CIoStreamAutoContract::Write(const void* data, uint32_t length, const std::atomic<bool>* stop)
{
    if (length == 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = true;
        return 0;
    }
    while (m_buffered.load() > kThrottleBytes && !(stop && stop->load())) Pause();

    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_tail) {
        m_tail = new (std::nothrow) Block;
        if (!m_tail) throw new CIoStreamException(CIoStreamException::ERROR_MEMORY);
    }
    Block* t = m_tail;
    uint64_t need = uint64_t(t->length) + length;
    if (need > t->capacity) {
        uint64_t capacity = (uint64_t(t->capacity) + length + 255) / 256 * 256;
        void* grown = capacity > UINT32_MAX ? nullptr : std::realloc(t->data, capacity);
        if (!grown) throw new CIoStreamException(CIoStreamException::ERROR_MEMORY);
        t->data = static_cast<uint8_t*>(grown);
        t->capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(t->data + t->length, data, length);
    t->length += length;
    m_buffered += length;
    m_received = true;
    if (!m_head) {
        m_head = t;
        m_readOffset = 0;
    }
    // Close the block so that it can be freed once read; without memory for a
    // new one, writing goes on in this one.
    if (t->length > kBlockClose) {
        if (Block* n = new (std::nothrow) Block) {
            t->next = n;
            m_tail = n;
        }
    }
    return length;
}

CIoStreamAutoContract::Pos CIoStreamAutoContract::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return Pos{m_head, m_readOffset};
}

// The consumer takes the lock only for the moment it looks at a block; it
// sleeps without it.
int CIoStreamAutoContract::At(Pos& p, bool advance)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!p.block && m_head) p = Pos{m_head, m_readOffset};
            if (p.block) {
                while (p.offset >= p.block->length && p.block->next) p = Pos{p.block->next, 0};
                if (p.offset < p.block->length) {
                    int c = p.block->data[p.offset];
                    if (advance) ++p.offset;
                    return c;
                }
            }
            if (m_ended) {
                if (!m_received) throw new CIoStreamException(CIoStreamException::TIME_OUT);
                return -1;
            }
        }
        Pause();
    }
}

uint32_t CIoStreamAutoContract::Copy(Pos& p, uint8_t* out, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!p.block && m_head) p = Pos{m_head, m_readOffset};
            if (p.block) {
                while (p.offset >= p.block->length && p.block->next) p = Pos{p.block->next, 0};
                uint32_t have = p.block->length - p.offset;
                if (have) {
                    uint32_t take = have < n - done ? have : n - done;
                    std::memcpy(out + done, p.block->data + p.offset, take);
                    p.offset += take;
                    done += take;
                    continue;
                }
            }
            if (m_ended) {
                if (!m_received) throw new CIoStreamException(CIoStreamException::TIME_OUT);
                return done;
            }
        }
        Pause();
    }
    return done;
}

void CIoStreamAutoContract::Consume(const Pos& p)
{
    if (!p.block) return;
    std::lock_guard<std::mutex> guard(m_lock);
    while (m_head && m_head != p.block) {
        Block* b = m_head;
        m_head = b->next;
        m_buffered -= b->length;
        std::free(b->data);
        delete b;
    }
    m_readOffset = p.offset;
}

uint32_t CIoStreamAutoContract::Read(void* destination, uint32_t n, bool consume)
{
    Pos p = Start();
    uint32_t got = Copy(p, static_cast<uint8_t*>(destination), n);
    if (consume) Consume(p);
    return got;
}

bool CIoStreamAutoContract::MatchAt(Pos p, const char* text)
{
    for (; *text; ++text)
        if (At(p, true) != static_cast<unsigned char>(*text)) return false;
    return true;
}

template <typename IsEnd>
const char* CIoStreamAutoContract::ReadUntilImpl(CBuf& buffer, bool consume, IsEnd isEnd)
{
    buffer.Seek(0, 0, false);
    Pos p = Start();
    bool inQuotes = false;
    for (;;) {
        Pos q = p;
        int c = At(q, true);
        if (c < 0 || isEnd(p, c, inQuotes)) break;
        uint8_t byte = static_cast<uint8_t>(c);
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (inQuotes && c == '\\') {
            // A line continuation inside quotes disappears.
            Pos r = q;
            int d = At(r, true);
            if (d == '\r' && At(r, true) == '\n') d = '\n';
            if (d == '\n') {
                p = r;
                continue;
            }
        }
        buffer.Append(&byte, 1);
        p = q;
    }
    uint8_t nul = 0;
    buffer.Append(&nul, 1);
    if (consume) Consume(p);
    return reinterpret_cast<const char*>(buffer.Data());
}

const char* CIoStreamAutoContract::ReadUntil(CBuf& buffer, const char* delimiters, bool consume)
{
    bool quoteEnds = std::strchr(delimiters, '"') != nullptr;
    return ReadUntilImpl(buffer, consume, [&](const Pos&, int c, bool inQuotes) {
        if (c == '"') return quoteEnds;
        return !inQuotes && c != 0 && std::strchr(delimiters, c) != nullptr;
    });
}

const char* CIoStreamAutoContract::ReadUntilText(CBuf& buffer, const char* text, bool consume)
{
    return ReadUntilImpl(buffer, consume, [&](const Pos& p, int, bool inQuotes) {
        return !inQuotes && *text && MatchAt(p, text);
    });
}

const char* CIoStreamAutoContract::ReadWhile(CBuf& buffer, const char* set)
{
    buffer.Seek(0, 0, false);
    Pos p = Start();
    for (;;) {
        Pos q = p;
        int c = At(q, true);
        if (c <= 0 || !std::strchr(set, c)) break;
        uint8_t byte = static_cast<uint8_t>(c);
        buffer.Append(&byte, 1);
        p = q;
    }
    uint8_t nul = 0;
    buffer.Append(&nul, 1);
    Consume(p);
    return reinterpret_cast<const char*>(buffer.Data());
}

char CIoStreamAutoContract::GetChar(bool consume)
{
    Pos p = Start();
    int c = At(p, true);
    if (c < 0) return 0;
    if (consume) Consume(p);
    return static_cast<char>(c);
}
