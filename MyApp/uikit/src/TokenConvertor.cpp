#include "uikit/TokenConvertor.h"

#include <cstring>

int tagTOKEN::Compare(const tagTOKEN* a, const tagTOKEN* b)
{
    if (a->varData.dataSize != b->varData.dataSize) return a->varData.dataSize < b->varData.dataSize ? -1 : 1;
    // The units before the terminator: a key span need not carry one.
    const auto* x = static_cast<const WCHAR*>(a->varData.data);
    const auto* y = static_cast<const WCHAR*>(b->varData.data);
    const uint32_t units = a->varData.dataSize / sizeof(WCHAR);
    for (uint32_t i = 0; i + 1 < units; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

namespace {

tagTOKEN KeyOf(const WCHAR* span, int length)
{
    tagTOKEN key{};
    key.varData.data = const_cast<WCHAR*>(span);
    key.varData.dataSize = static_cast<uint32_t>(length + 1) * sizeof(WCHAR);
    return key;
}

bool EndsPiece(WCHAR c) { return c == u' ' || c == u'\\' || c == u'/'; }

} // namespace

CTokenConvertor::CTokenConvertor() : m_pool(8, 512, INVALID_HANDLE_VALUE, false) {}

int CTokenConvertor::FindToken(const WCHAR* span, int length) const
{
    if (!span || length < 0) return -1;
    const tagTOKEN key = KeyOf(span, length);
    int position = 0;
    return m_pool.Search(&key, &position) == 0 ? position : -1;
}

int CTokenConvertor::AddToken(const WCHAR* span, int length)
{
    if (!span || length < 0) return -1;
    // The stored text carries its terminator.
    std::u16string text(span, static_cast<size_t>(length));
    tagTOKEN record = KeyOf(text.c_str(), length);
    record.useCount = 1;
    return m_pool.Add(record);
}

int CTokenConvertor::Encode(const WCHAR* text, const uint32_t** ids, int* count)
{
    m_encoded.clear();
    if (ids) *ids = nullptr;
    if (count) *count = 0;
    if (!text) return 0;
    const std::u16string copy(text);
    const WCHAR* s = copy.c_str();
    const int length = static_cast<int>(copy.size());
    int result = 1;
    auto emit = [&](int index) {
        if (index < 0) {
            result = 0;
            return;
        }
        m_encoded.push_back(m_pool.GetAt(index)->varData.dataOffset);
    };
    int runStart = -1, runPieces = 0;
    // The open run as one token, found or added; true when it was added.
    auto closeRun = [&](int end) {
        bool added = false;
        int index = FindToken(s + runStart, end - runStart);
        if (index >= 0) {
            if (runPieces >= 2) ++m_pool.GetAt(index)->useCount;
        } else {
            index = AddToken(s + runStart, end - runStart);
            added = true;
        }
        emit(index);
        runStart = -1;
        runPieces = 0;
        return added;
    };
    for (int start = 0; start < length;) {
        int end = start;
        while (end < length && !EndsPiece(s[end])) ++end;
        if (end < length) ++end;
        int index = FindToken(s + start, end - start);
        bool frequent = false;
        if (index >= 0) frequent = ++m_pool.GetAt(index)->useCount >= 3;
        if (frequent) {
            if (runStart < 0) runStart = start;
            ++runPieces;
            if (end == length) closeRun(end);
            start = end;
            continue;
        }
        // A run token just added resets a found piece's count to 1.
        const bool runAdded = runStart >= 0 && closeRun(start);
        if (index < 0 || runAdded) index = AddToken(s + start, end - start);
        emit(index);
        start = end;
    }
    if (ids) *ids = m_encoded.empty() ? nullptr : m_encoded.data();
    if (count) *count = static_cast<int>(m_encoded.size());
    return result;
}

int CTokenConvertor::Decode(const uint32_t* ids, int count, const WCHAR** text)
{
    m_decoded.clear();
    const uint8_t* pool = m_pool.GetPool();
    const uint32_t used = static_cast<uint32_t>(m_pool.GetPoolUsed());
    for (int i = 0; ids && i < count; ++i) {
        if (ids[i] >= used || !pool) continue;
        const auto* t = reinterpret_cast<const WCHAR*>(pool + ids[i]);
        const size_t room = (used - ids[i]) / sizeof(WCHAR);
        size_t n = 0;
        while (n < room && t[n]) ++n;
        m_decoded.append(t, n);
    }
    if (text) *text = m_decoded.c_str();
    return static_cast<int>(m_decoded.size());
}
