#include "filesys/FilterSubFolders.h"

#include <string>

#include "platform/wstr.h"

namespace {

const WCHAR* TextOf(const tagVAR_DATA& data) { return data.data ? static_cast<const WCHAR*>(data.data) : u""; }

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

void ToBackslashes(std::u16string& text)
{
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
}

void ToUpper(std::u16string& text)
{
    for (char16_t& c : text) c = WcsToUpperChar(c);
}

} // namespace

int tagFILTER_SUB_FOLDER::Compare(const tagFILTER_SUB_FOLDER* a, const tagFILTER_SUB_FOLDER* b)
{
    return WcsICmp(TextOf(a->varData), TextOf(b->varData));
}

CFilterSubFolders::CFilterSubFolders(bool upperCase) : m_upperCase(upperCase) {}

int CFilterSubFolders::AddFolder(const WCHAR* text, int length)
{
    if (!text || length == 0) return 0;
    size_t n = length < 0 ? WcsLen(text) : static_cast<size_t>(length);
    if (n > static_cast<size_t>(kSubFolderEntryMax)) n = kSubFolderEntryMax;
    std::u16string entry(text, n);
    int32_t whole = 0;
    if (!entry.empty() && IsSep(entry.back())) {
        whole = 1;
        entry.pop_back();
    }
    if (entry.empty()) return 0;
    if (m_upperCase) ToUpper(entry);
    ToBackslashes(entry);
    tagFILTER_SUB_FOLDER record = {whole, {entry.data(), static_cast<uint32_t>((entry.size() + 1) * sizeof(WCHAR)), 0}};
    if (Find(record) >= 0) return 1;
    return InsertAt(record, GetCount(), 1) >= 0 ? 1 : 0;
}

int CFilterSubFolders::Parse(const WCHAR* text)
{
    m_matchAll = false;
    RemoveAll();
    if (!text || !*text) return 0;
    if (WcsCmp(text, u"*") == 0) {
        m_matchAll = true;
        return 1;
    }
    int result = 1;
    const WCHAR* start = text;
    for (;;) {
        const WCHAR* end = start;
        while (*end && *end != u';') ++end;
        if (end > start && !AddFolder(start, static_cast<int>(end - start))) result = 0;
        if (!*end) break;
        start = end + 1;
    }
    return result;
}

int CFilterSubFolders::RemoveFolder(const WCHAR* text)
{
    if (!text || !*text || !GetCount()) return 0;
    std::u16string wanted(text);
    const int32_t whole = IsSep(wanted.back()) ? 1 : 0;
    if (whole) wanted.pop_back();
    ToBackslashes(wanted);
    for (int i = 0; i < GetCount(); ++i) {
        const tagFILTER_SUB_FOLDER* entry = GetAt(i);
        if (entry->bWholeName == whole && WcsICmp(TextOf(entry->varData), wanted.c_str()) == 0) return RemoveAt(i);
    }
    return 0;
}

int CFilterSubFolders::Format(CWString& out) const
{
    if (!GetCount()) return 0;
    std::u16string text;
    for (int i = 0; i < GetCount(); ++i) {
        const tagFILTER_SUB_FOLDER* entry = GetAt(i);
        if (i) text += u';';
        text += TextOf(entry->varData);
        if (entry->bWholeName) text += u'\\';
    }
    out.SetText(text.c_str());
    return 1;
}

int CFilterSubFolders::Match(const WCHAR* path, int length) const
{
    if (!path) return 0;
    if (m_matchAll) return 1;
    if (length < 1) length = static_cast<int>(WcsLen(path));
    if (length < 1 || !GetCount()) return 0;
    std::u16string copy;
    if (!IsSep(path[0])) copy.push_back(u'\\');
    copy.append(path, static_cast<size_t>(length));
    ToUpper(copy);
    ToBackslashes(copy);
    for (int i = 0; i < GetCount(); ++i) {
        const tagFILTER_SUB_FOLDER* entry = GetAt(i);
        const std::u16string_view needle = TextOf(entry->varData);
        for (size_t at = copy.find(needle); at != std::u16string::npos; at = copy.find(needle, at + 1)) {
            if (!entry->bWholeName) return 1;
            const size_t after = at + needle.size();
            if (after == copy.size() || copy[after] == u'\\') return 1;
        }
    }
    return 0;
}
