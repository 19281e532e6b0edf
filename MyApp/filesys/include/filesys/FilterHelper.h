// The name filter of file-type texts such as "*.doc;*.xls;<!>~*.*": rules
// separated by ';', "<!>" before a rule that excludes. "*.ext" rules are
// looked up by extension, every other rule is a wildcard pattern; the
// earliest-written rule that covers a name decides, and a name no rule
// covers does not pass. An empty or unloaded filter passes nothing; "*.*"
// alone passes everything.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

struct FILTER_TYPE_EXT {
    int32_t bExclude;
    int32_t iRank;         // position among the rules written
    tagVAR_DATA varData;   // the extension, upper case, without the dot

    static int Compare(const FILTER_TYPE_EXT* a, const FILTER_TYPE_EXT* b);
};

struct FILTER_TYPE_PATTERN {
    int32_t bExclude;
    int32_t iRank;
    int32_t iExtOffset;    // start of the extension part; -1 without a dot
    tagVAR_DATA varData;   // the name part, a zero, the extension part (upper case)

    static int Compare(const FILTER_TYPE_PATTERN* a, const FILTER_TYPE_PATTERN* b);
};

class CFilterHelper {
public:
    CFilterHelper() = default;
    virtual ~CFilterHelper();
    CFilterHelper(const CFilterHelper&) = delete;
    CFilterHelper& operator=(const CFilterHelper&) = delete;

    // Replaces the rules; 1 when loaded, 0 for a missing or empty text (or
    // no memory), which leaves the filter unloaded.
    int Parse(const WCHAR* text);
    // 1 when the item name passes. Read-only: threads may share a parsed
    // filter.
    int IsMatch(const WCHAR* name) const;
    void Clear();
    bool IsLoaded() const { return m_loaded; }
    bool IsMatchAll() const { return m_matchAll; }

private:
    CVarArray<FILTER_TYPE_EXT> m_extensions{8, 512};   // sorted by extension
    CVarArray<FILTER_TYPE_PATTERN> m_patterns{8, 512}; // in text order
    bool m_loaded = false;
    bool m_matchAll = false;
};
