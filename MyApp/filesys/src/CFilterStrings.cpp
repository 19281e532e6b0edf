#include "filesys/FilterStrings.h"

#include <string>

#include "platform/wstr.h"

namespace {

const WCHAR* TextOf(const tagVAR_DATA& data) { return data.data ? static_cast<const WCHAR*>(data.data) : u""; }

bool IsSeparator(char16_t c) { return c == u'+' || c == u' ' || c == u';'; }

} // namespace

int FILTER_STRING::Compare(const FILTER_STRING* a, const FILTER_STRING* b)
{
    return WcsCmp(TextOf(a->varData), TextOf(b->varData));
}

CFilterStrings::~CFilterStrings() { Clear(); }

void CFilterStrings::Clear()
{
    m_keywords.RemoveAll();
    m_loaded = false;
}

int CFilterStrings::Parse(const WCHAR* text)
{
    Clear();
    if (!text || !*text) return 0;
    std::u16string copy(text);
    for (size_t at; (at = copy.find(u"%20")) != std::u16string::npos;) copy.replace(at, 3, u" ");

    int rank = 0;
    size_t i = 0;
    while (i < copy.size()) {
        while (i < copy.size() && IsSeparator(copy[i])) ++i;
        size_t end = i;
        while (end < copy.size() && !IsSeparator(copy[end])) ++end;
        std::u16string piece = copy.substr(i, end - i);
        i = end;
        if (piece.empty()) continue;
        int32_t notContain = 0;
        if (piece.compare(0, 3, u"<!>") == 0) {
            notContain = 1;
            piece.erase(0, 3);
        }
        // "<!>" by itself names no word; an empty one would be found in
        // every text.
        if (piece.empty()) continue;
        FILTER_STRING record = {notContain, rank,
                                {piece.data(), static_cast<uint32_t>((piece.size() + 1) * sizeof(WCHAR)), 0}};
        if (m_keywords.InsertAt(record, m_keywords.GetCount(), 1) < 0) {
            Clear();
            return 0;
        }
        ++rank;
    }
    m_loaded = true;
    return 1;
}

int CFilterStrings::CountMatches(const WCHAR* text) const
{
    if (!m_loaded || !text || !*text || !m_keywords.GetCount()) return 0;
    int count = 0;
    for (int i = 0; i < m_keywords.GetCount(); ++i) {
        const FILTER_STRING* keyword = m_keywords.GetAt(i);
        const bool found = WcsStr(text, TextOf(keyword->varData)) != nullptr;
        if (found && keyword->bNotContain) return 0;
        if (found) ++count;
        else if (i == 0) return 0;
    }
    return count;
}
