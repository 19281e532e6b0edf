#include "foundation/CErrorMessage.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/ErrorCodes.h"
#include "foundation/ScopedLock.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/resources.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kMaxTextLength = 510;
constexpr WORD kMarker = 0xAA55;
// A table never holds more records than there are numbers; each stored
// text, terminated and padded, takes at most 1024 bytes.
constexpr int32_t kMaxLoadedRecords = 0x10000;
constexpr uint32_t kMaxBytesPerText = 1024;
constexpr int kRecordGrowStep = 4;
constexpr int kPoolGrowStep = 512;

uint32_t TextBytes(size_t length) { return static_cast<uint32_t>(((length + 1) * 2 + 3) & ~size_t{3}); }

HRESULT WriteAll(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// 1 when the stream ends early: the data is cut, which is damage too.
HRESULT ReadAll(IStream* stream, void* data, ULONG size)
{
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, size, &read);
    if (FAILED(hr)) return hr;
    return read == size ? S_OK : 1;
}

} // namespace

int ERROR_MSG::Compare(const ERROR_MSG* a, const ERROR_MSG* b)
{
    const auto* x = static_cast<const WCHAR*>(a->varData.data);
    const auto* y = static_cast<const WCHAR*>(b->varData.data);
    if (!x || !y) return x ? 1 : (y ? -1 : 0);
    return WcsICmp(x, y);
}

CErrorMessage* NewErrorMessage() { return new (std::nothrow) CErrorMessage; }

CErrorMessage::CErrorMessage() { InitializeCriticalSection(&m_lock); }

CErrorMessage::~CErrorMessage()
{
    m_records.RemoveAll();
    DeleteCriticalSection(&m_lock);
}

LONG CErrorMessage::AddRef() { return InterlockedIncrement(&m_refs); }

LONG CErrorMessage::Release()
{
    const LONG left = InterlockedDecrement(&m_refs);
    if (left == 0) delete this;
    return left;
}

DWORD CErrorMessage::AddText(const WCHAR* text)
{
    if (!text) return static_cast<DWORD>(E_FAIL);
    size_t length = WcsLen(text);
    if (length > kMaxTextLength) length = kMaxTextLength;
    CScopedLock guard(&m_lock);
    return InsertText(text, length);
}

// With the lock held.
DWORD CErrorMessage::InsertText(const WCHAR* text, size_t length)
{
    WCHAR copy[kMaxTextLength + 2] = {};   // 1024 bytes: the text, its terminator and the padding
    std::memcpy(copy, text, length * sizeof(WCHAR));
    ERROR_MSG key{};
    key.varData.data = copy;
    key.varData.dataSize = TextBytes(length);
    int position = 0;
    const int r = m_records.Search(&key, &position);
    if (r == 0) return m_records.GetAt(position)->code;
    // The number has to stay in the low 16 bits, or the code would change
    // its kind.
    if (m_counter >= 0xFFFF) return kRegisteredTextBase;
    ++m_counter;
    key.code = kRegisteredTextBase | static_cast<DWORD>(m_counter);
    // Without memory the code is still handed out; it formats as "Unknown".
    m_records.InsertAt(key, position, r);
    return key.code;
}

DWORD CErrorMessage::AddResource(UINT id)
{
    WCHAR buffer[511];
    if (AfxLoadString(id, buffer, 511) <= 0) return kRegisteredTextBase;
    return AddText(buffer);
}

// With the lock held.
const ERROR_MSG* CErrorMessage::FindCode(DWORD code) const
{
    for (int i = 0; i < m_records.GetCount(); ++i) {
        const ERROR_MSG* r = m_records.GetAt(i);
        if (r->code == code) return r;
    }
    return nullptr;
}

std::optional<std::u16string> CErrorMessage::GetText(DWORD code)
{
    CScopedLock guard(&m_lock);
    if (const ERROR_MSG* r = FindCode(code); r && r->varData.data)
        return std::u16string(static_cast<const WCHAR*>(r->varData.data));
    if (IsRegisteredTextCode(code)) return std::nullopt;
    WCHAR buffer[400];
    buffer[0] = 0;
    if (IsStringResourceCode(code))
        AfxLoadString(code & 0xFFFFu, buffer, 400);
    else
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, LANG_USER_DEFAULT,
                       buffer, 400, nullptr);
    if (!buffer[0]) return std::nullopt;
    // Cached under a registered code; asking again finds it by its text.
    if (const ERROR_MSG* r = FindCode(AddText(buffer)); r && r->varData.data)
        return std::u16string(static_cast<const WCHAR*>(r->varData.data));
    return std::nullopt;
}

void CErrorMessage::Clear()
{
    CScopedLock guard(&m_lock);
    m_records.RemoveAll();
    m_records.Setup(kRecordGrowStep, kPoolGrowStep, nullptr, false);
    m_counter = 1000;
}

HRESULT CErrorMessage::Serialize(IStream* stream, BOOL save, BOOL wide)
{
    if (!stream) return STG_E_INVALIDPOINTER;
    return save ? Save(stream) : Load(stream, wide);
}

// Texts are always written wide. Records without a text (from a load whose
// pool was empty) have nothing to point at and are left out.
HRESULT CErrorMessage::Save(IStream* stream)
{
    std::vector<uint32_t> index;
    for (int i = 0; i < m_records.GetCount(); ++i) {
        const ERROR_MSG* r = m_records.GetAt(i);
        if (!r->varData.data) continue;
        index.push_back(r->code);
        index.push_back(r->varData.dataOffset);
    }
    const WORD marker = kMarker;
    HRESULT hr = WriteAll(stream, &marker, 2);
    const int32_t count = static_cast<int32_t>(index.size() / 2);
    if (SUCCEEDED(hr)) hr = WriteAll(stream, &count, 4);
    if (SUCCEEDED(hr) && count > 0) {
        const uint32_t poolSize = static_cast<uint32_t>(m_records.GetPoolUsed());
        hr = WriteAll(stream, index.data(), static_cast<ULONG>(index.size() * 4));
        if (SUCCEEDED(hr)) hr = WriteAll(stream, &poolSize, 4);
        if (SUCCEEDED(hr) && poolSize) hr = WriteAll(stream, m_records.GetPool(), poolSize);
    }
    return FAILED(hr) ? hr : S_OK;
}

// Every count, offset and text is checked against the bytes there are: a
// task log on disk is outside input.
HRESULT CErrorMessage::Load(IStream* stream, BOOL wide)
{
    WORD marker = 0;
    HRESULT hr = ReadAll(stream, &marker, 2);
    if (hr != S_OK) return hr;
    if (marker != kMarker) return 1;
    m_records.RemoveAll();
    m_records.Setup(kRecordGrowStep, kPoolGrowStep, nullptr, false);
    auto fail = [&](HRESULT result) {
        m_records.RemoveAll();
        m_records.Setup(kRecordGrowStep, kPoolGrowStep, nullptr, false);
        return result;
    };
    int32_t count = 0;
    if ((hr = ReadAll(stream, &count, 4)) != S_OK) return fail(hr);
    if (count == 0) return S_OK;
    if (count < 0 || count > kMaxLoadedRecords) return fail(1);
    std::vector<uint32_t> index;
    std::vector<uint8_t> pool;
    try {
        index.resize(static_cast<size_t>(count) * 2);
    } catch (const std::bad_alloc&) {
        return fail(1);
    }
    if ((hr = ReadAll(stream, index.data(), static_cast<ULONG>(index.size() * 4))) != S_OK) return fail(hr);
    uint32_t poolSize = 0;
    if ((hr = ReadAll(stream, &poolSize, 4)) != S_OK) return fail(hr);
    if (poolSize > static_cast<uint64_t>(count) * kMaxBytesPerText) return fail(1);
    try {
        pool.resize(poolSize);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY);
    }
    if (poolSize && (hr = ReadAll(stream, pool.data(), poolSize)) != S_OK) return fail(hr);

    // Room for all texts at once (converted ANSI texts take up to twice
    // their bytes), so loading does not grow the pool step by step.
    const uint64_t poolNeed = static_cast<uint64_t>(poolSize) * 2 + static_cast<uint64_t>(count) * 4 + 4;
    m_records.Setup(count, static_cast<int>(poolNeed), nullptr, false);
    std::vector<WCHAR> text;
    for (int32_t i = 0; i < count; ++i) {
        ERROR_MSG record{};
        record.code = index[2 * static_cast<size_t>(i)];
        const uint32_t offset = index[2 * static_cast<size_t>(i) + 1];
        if (poolSize) {
            if (offset >= poolSize) return fail(1);
            size_t length = 0;
            if (wide) {
                if (offset % 2) return fail(1);
                const size_t units = (poolSize - offset) / 2;
                const uint8_t* p = pool.data() + offset;
                while (length < units && (p[2 * length] | p[2 * length + 1])) ++length;
                if (length == units) return fail(1);   // not terminated inside the pool
                text.assign(length + 2, 0);
                std::memcpy(text.data(), p, length * 2);
            } else {
                const char* p = reinterpret_cast<const char*>(pool.data()) + offset;
                const size_t bytes = poolSize - offset;
                while (length < bytes && p[length]) ++length;
                if (length == bytes) return fail(1);
                text.assign(length + 2, 0);
                if (length) {
                    const int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, p, static_cast<int>(length), text.data(),
                                                      static_cast<int>(length));
                    if (n <= 0) return fail(1);
                    length = static_cast<size_t>(n);
                    text[length] = text[length + 1] = 0;
                }
            }
            record.varData.data = text.data();
            record.varData.dataSize = TextBytes(length);
        }
        if (m_records.InsertAt(record, m_records.GetCount(), 1) < 0) return fail(E_OUTOFMEMORY);
    }
    return S_OK;
}
