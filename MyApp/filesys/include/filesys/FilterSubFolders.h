// A list of folder names for paths relative to a side's root, such as
// "\Temp\;\cache": "\TEMP\" (trailing separator: whole name) matches the
// folder TEMP at any depth and everything below it, "\TEMP" also
// "\TEMPORARY", "TEMP" any path containing TEMP. "*" alone matches all.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "foundation/Strings.h"
#include "platform/wintypes.h"

constexpr int kSubFolderEntryMax = 255;

struct tagFILTER_SUB_FOLDER {
    int32_t bWholeName;    // written with a trailing separator
    tagVAR_DATA varData;   // the folder text without it, '\' separators

    // The texts ignoring case; the whole-name flag is not compared.
    static int Compare(const tagFILTER_SUB_FOLDER* a, const tagFILTER_SUB_FOLDER* b);
};

class CFilterSubFolders : public CVarArray<tagFILTER_SUB_FOLDER> {
public:
    // With upperCase entries are kept in upper case, as every list that is
    // matched must be.
    explicit CFilterSubFolders(bool upperCase);

    // Replaces the list; 1 when every entry was taken, 0 for a missing or
    // empty text or when an entry was refused (the others are still taken).
    int Parse(const WCHAR* text);
    // One entry of length characters (-1: up to the terminator), at most
    // 255 kept; 1 when it is listed afterwards, 0 when refused.
    int AddFolder(const WCHAR* text, int length);
    // The entry with the same whole-name flag and text; 1 when removed.
    int RemoveFolder(const WCHAR* text);
    // The list as a filter text; 0 and out untouched for an empty list.
    int Format(CWString& out) const;
    // 1 when the path lies in a listed folder (length < 1: the whole text).
    int Match(const WCHAR* path, int length) const;
    bool IsMatchAll() const { return m_matchAll; }

private:
    bool m_matchAll = false;
    bool m_upperCase;
};
