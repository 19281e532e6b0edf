#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/istream.h"

namespace {

// Streams are limited to 32-bit sizes, as the memory streams of the
// platform are.
class CMemStream final : public IStream {
public:
    HRESULT QueryInterface(const GUID&, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        const size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const size_t n = size < available ? size : available;
        if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written) *written = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        if (m_position + size > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
        try {
            if (m_position + size > m_bytes.size()) m_bytes.resize(m_position + size);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        if (size) std::memcpy(m_bytes.data() + m_position, buffer, size);
        m_position += size;
        if (written) *written = size;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        int64_t base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(m_bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const int64_t target = base + move.QuadPart;
        if (target < 0 || target > 0xFFFFFFFFll) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<size_t>(target);
        if (newPosition) newPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        if (newSize.QuadPart > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
        try {
            m_bytes.resize(static_cast<size_t>(newSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT Commit(DWORD) override { return S_OK; }

    HRESULT Stat(STATSTG* out, DWORD) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = STATSTG{};
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = m_bytes.size();
        return S_OK;
    }

    std::vector<BYTE> m_bytes;

private:
    ~CMemStream() = default;

    size_t m_position = 0;
    std::atomic<ULONG> m_refs{1};
};

} // namespace

IStream* SHCreateMemStream(const BYTE* data, UINT size)
{
    auto* stream = new (std::nothrow) CMemStream;
    if (!stream) return nullptr;
    try {
        if (data && size) stream->m_bytes.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        stream->Release();
        return nullptr;
    }
    return stream;
}
