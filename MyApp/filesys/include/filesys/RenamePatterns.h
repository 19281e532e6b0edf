// Rename rules: a source pattern with numbered wildcards ("old*<1>#<1>.doc")
// and a target pattern built from literal text, the captured parts and
// tokens ("new*<1>-<date>.doc"), or a character / string replacement.
// Patterns are attributed text: bits 0-15 the character, 16-23 a colour
// index (5 marks reference characters), 24-31 a style.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CBuf;

using ATTR_CHAR = uint32_t;

constexpr int kRenameTokenName = 129;
constexpr int kRenameTokenExt = 130;
constexpr int kRenameTokenDate = 131;
constexpr int kRenameTokenTime = 132;
constexpr int kRenameTokenParent = 133;
constexpr int kRenameTokenYear = 134;
constexpr int kRenameTokenMonth = 135;
constexpr int kRenameTokenDay = 136;
constexpr int kRenameTokenHour = 137;
constexpr int kRenameTokenMinute = 138;
constexpr int kRenameTokenSecond = 139;
constexpr int kRenameTokenWeekday = 140;
constexpr int kRenameTokenCDate = 141;
constexpr int kRenameTokenCTime = 142;
constexpr int kRenameTokenCWeekday = 143;
constexpr int kRenameTokenLower = 144;
constexpr int kRenameTokenUpper = 145;
constexpr int kRenameTokenMd5 = 146;
constexpr int kRenameTokenCharsFrom = 147;
constexpr int kRenameTokenCharsTo = 148;
constexpr int kRenameTokenStringFrom = 149;
constexpr int kRenameTokenStringTo = 150;

constexpr uint32_t kReferenceColour = 5;

int GetRenameTokenId(const WCHAR* name);
// Returns the values written (with the terminator when the walk reached
// the text's NUL); with a null output or capacity 0, the number needed.
int CompileRenamePattern(const WCHAR* text, int length, ATTR_CHAR* output, int capacity, uint32_t colour);

// One part of a split pattern: 0 literal, 1 '*', 2 '?', 3 '#', or a token
// id; the text (literal, token text, or a captured text) in the pool.
struct tagPATTERN_ITEM {
    int32_t type;
    int32_t referenceNumber;
    int32_t link;
    tagVAR_DATA varData;
    const WCHAR* Text() const { return varData.data ? static_cast<const WCHAR*>(varData.data) : u""; }
    static int Compare(const tagPATTERN_ITEM*, const tagPATTERN_ITEM*) { return 0; }
};

class CRenameHelper {
public:
    CRenameHelper();
    virtual ~CRenameHelper();
    CRenameHelper(const CRenameHelper&) = delete;
    CRenameHelper& operator=(const CRenameHelper&) = delete;

    void Clear();
    // 2 ready, 0 invalid or incomplete (also kept as the state).
    int SplitNames(const ATTR_CHAR* source, const ATTR_CHAR* target, int ruleValue);
    int FindSourcePart(int type, int referenceNumber) const;
    // The new name of the file at path (a relative item path): 1, or 0 with
    // an empty output when it does not match. A new name whose captured or
    // replaced text would hold a separator, or whose parts would be empty,
    // "." or "..", is refused (0): a name never leads out of its folder.
    int MakeNewName(const WCHAR* path, const FILETIME* fileTime, CBuf& output);

    int GetState() const { return m_state; }
    int GetRuleValue() const { return m_ruleValue; }
    const CVarArray<tagPATTERN_ITEM>& SourceParts() const { return m_source; }
    const CVarArray<tagPATTERN_ITEM>& TargetParts() const { return m_target; }

private:
    int m_ruleValue = 0;
    CVarArray<tagPATTERN_ITEM> m_source{8, 512, nullptr, true};
    CVarArray<tagPATTERN_ITEM> m_target{8, 512, nullptr, true};
    int m_dotIndex = -1;
    WCHAR* m_namePattern = nullptr;
    WCHAR* m_extPattern = nullptr;
    int m_state = 0;
    bool m_needsParent = false;
    bool m_caseFlag = false;
};

// The rule editor's check on the two fields' attributed text: the position
// of the first error in target, -1 when none; target's styles are set for
// display (8 reference characters, 1 a wildcard without its number, 13 a
// complete known token, 5 its brackets or an unknown or open one).
int CheckRenamePatternText(const ATTR_CHAR* source, ATTR_CHAR* target);
