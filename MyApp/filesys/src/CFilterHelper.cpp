#include "filesys/FilterHelper.h"

#include <string>

#include "foundation/NameRules.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kNameCopyMax = 259;

// The extension dot: the last '.', not looking past a '\'.
int FindExtensionDot(const std::u16string& text)
{
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == u'\\') return -1;
        if (text[i] == u'.') return static_cast<int>(i);
    }
    return -1;
}

const WCHAR* ExtensionOf(const WCHAR* name)
{
    for (const WCHAR* p = name + WcsLen(name); p-- > name;) {
        if (*p == u'\\') break;
        if (*p == u'.') return p + 1;
    }
    return u"";
}

const WCHAR* TextOf(const tagVAR_DATA& data) { return data.data ? static_cast<const WCHAR*>(data.data) : u""; }

uint32_t Bytes(size_t characters) { return static_cast<uint32_t>(characters * sizeof(WCHAR)); }

} // namespace

int FILTER_TYPE_EXT::Compare(const FILTER_TYPE_EXT* a, const FILTER_TYPE_EXT* b)
{
    return WcsICmp(TextOf(a->varData), TextOf(b->varData));
}

int FILTER_TYPE_PATTERN::Compare(const FILTER_TYPE_PATTERN* a, const FILTER_TYPE_PATTERN* b)
{
    return WcsICmp(TextOf(a->varData), TextOf(b->varData));
}

CFilterHelper::~CFilterHelper() { Clear(); }

void CFilterHelper::Clear()
{
    m_extensions.RemoveAll();
    m_patterns.RemoveAll();
    m_loaded = false;
    m_matchAll = false;
}

int CFilterHelper::Parse(const WCHAR* text)
{
    Clear();
    if (!text || !*text) return 0;
    if (WcsCmp(text, u"*.*") == 0) {
        m_matchAll = m_loaded = true;
        return 1;
    }
    std::u16string upper(text);
    for (char16_t& c : upper) c = WcsToUpperChar(c);

    int rank = 0;
    size_t start = 0;
    while (start <= upper.size()) {
        size_t end = upper.find(u';', start);
        if (end == std::u16string::npos) end = upper.size();
        std::u16string entry = upper.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;   // blanks are part of a rule: never trimmed

        int32_t exclude = 0;
        if (entry.compare(0, 3, u"<!>") == 0) {
            exclude = 1;
            entry.erase(0, 3);
        }
        const int dot = FindExtensionDot(entry);
        const bool extensionRule = entry.size() >= 2 && entry[0] == u'*' && dot == 1 &&
                                   entry.find_first_of(u"*?#", 2) == std::u16string::npos;
        if (extensionRule) {
            const std::u16string extension = entry.substr(2);
            FILTER_TYPE_EXT record = {exclude, rank, {const_cast<char16_t*>(extension.c_str()), Bytes(extension.size() + 1), 0}};
            // A later rule for the same extension takes its place.
            if (m_extensions.Add(record) < 0) {
                Clear();
                return 0;
            }
        } else {
            int32_t offset = -1;
            if (dot >= 0) {
                entry[static_cast<size_t>(dot)] = 0;
                offset = dot + 1;
            }
            FILTER_TYPE_PATTERN record = {exclude, rank, offset,
                                          {const_cast<char16_t*>(entry.c_str()), Bytes(entry.size() + 1), 0}};
            if (m_patterns.InsertAt(record, m_patterns.GetCount(), 1) < 0) {
                Clear();
                return 0;
            }
        }
        ++rank;
    }
    m_loaded = true;
    return 1;
}

int CFilterHelper::IsMatch(const WCHAR* name) const
{
    if (m_matchAll) return 1;
    if (!m_loaded || !name || !*name) return 0;
    if (!m_extensions.GetCount() && !m_patterns.GetCount()) return 0;

    const FILTER_TYPE_EXT* byExtension = nullptr;
    if (m_extensions.GetCount()) {
        const WCHAR* extension = ExtensionOf(name);
        FILTER_TYPE_EXT key = {0, 0, {const_cast<WCHAR*>(extension), Bytes(WcsLen(extension) + 1), 0}};
        int at = 0;
        if (m_extensions.Search(&key, &at) == 0) byExtension = m_extensions.GetAt(at);
    }
    if (byExtension && !m_patterns.GetCount()) return byExtension->bExclude ? 0 : 1;

    std::u16string base(name, std::min(WcsLen(name), kNameCopyMax));
    const WCHAR* extension = nullptr;
    const int dot = FindExtensionDot(base);
    if (dot >= 0) {
        base[static_cast<size_t>(dot)] = 0;
        extension = base.c_str() + dot + 1;
    }
    for (int i = 0; i < m_patterns.GetCount(); ++i) {
        const FILTER_TYPE_PATTERN* pattern = m_patterns.GetAt(i);
        const WCHAR* patternName = TextOf(pattern->varData);
        const WCHAR* patternExtension = pattern->iExtOffset >= 0 ? patternName + pattern->iExtOffset : nullptr;
        if (!IsWildcardMatch(patternName, base.c_str()) || !IsWildcardMatch(patternExtension, extension)) continue;
        const bool extensionFirst = byExtension && byExtension->iRank < pattern->iRank;
        const int32_t exclude = extensionFirst ? byExtension->bExclude : pattern->bExclude;
        return exclude ? 0 : 1;
    }
    return byExtension && !byExtension->bExclude ? 1 : 0;
}
