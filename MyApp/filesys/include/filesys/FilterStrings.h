// Keywords of a search text ("alpha+beta <!>gamma"): pieces separated by
// '+', ' ', ';' or "%20", "<!>" before a word that must not occur.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

struct FILTER_STRING {
    int32_t bNotContain;
    int32_t iRank;
    tagVAR_DATA varData;   // the keyword, case kept

    static int Compare(const FILTER_STRING* a, const FILTER_STRING* b);
};

class CFilterStrings {
public:
    CFilterStrings() = default;
    virtual ~CFilterStrings();
    CFilterStrings(const CFilterStrings&) = delete;
    CFilterStrings& operator=(const CFilterStrings&) = delete;

    // 1 when loaded; 0 for a missing or empty text or no memory.
    int Parse(const WCHAR* text);
    // The keywords found in the text (case counting); 0 as soon as a
    // must-not word is found or the first keyword is missing.
    int CountMatches(const WCHAR* text) const;
    void Clear();
    int GetCount() const { return m_keywords.GetCount(); }

private:
    CVarArray<FILTER_STRING> m_keywords{8, 512};
    bool m_loaded = false;
};
