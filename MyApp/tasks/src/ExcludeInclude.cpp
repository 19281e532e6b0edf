#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/DateMacros.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/wstr.h"
#include "tasks/TaskOptions.h"

namespace {

const WCHAR* TextOf(const tag_EXCLUSION_ITEM* item)
{
    return item && item->varData.data ? static_cast<const WCHAR*>(item->varData.data) : u"";
}

uint8_t FlagsOf(const WCHAR* text)
{
    uint8_t flags = 0;
    if (WcsPBrk(text, u"*?#")) flags |= EXCLUSION_WILDCARD;
    if (WcsIStr(text, u"<DATE:") || WcsIStr(text, u"<TIME:")) flags |= EXCLUSION_DATE_MACRO;
    return flags;
}

tag_EXCLUSION_ITEM MakeItem(const WCHAR* text, uint8_t isFolder, uint8_t flags, uint8_t isInclude)
{
    tag_EXCLUSION_ITEM item = {};
    item.IsFolder = isFolder;
    item.flags = flags;
    item.IsInclude = isInclude;
    item.nameOffset = static_cast<uint32_t>(GetFileNamePart(text) - text);
    item.varData.data = const_cast<WCHAR*>(text);
    item.varData.dataSize = static_cast<uint32_t>((WcsLen(text) + 1) * sizeof(WCHAR));
    return item;
}

int FindText(const CVarArray<tag_EXCLUSION_ITEM>& list, const WCHAR* text)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (WcsICmp(TextOf(list.GetAt(i)), text) == 0) return i;
    return -1;
}

int Append(CVarArray<tag_EXCLUSION_ITEM>& list, const tag_EXCLUSION_ITEM& item)
{
    return list.InsertAt(item, list.GetCount(), 1);
}

} // namespace

int tag_EXCLUSION_ITEM::Compare(const tag_EXCLUSION_ITEM* a, const tag_EXCLUSION_ITEM* b)
{
    return WcsICmp(TextOf(a), TextOf(b));
}

int tagSYNC_EXCLUDEINCLUDE::AddItem(const WCHAR* text, int isFolder, int isInclude, int toTop)
{
    if (!text || !*text) return -1;
    const uint8_t folder = isFolder ? 1 : 0, include = isInclude ? 1 : 0;
    const int found = FindText(ExclusionList, text);
    if (found >= 0 && (!toTop || found == 0)) {
        tag_EXCLUSION_ITEM* item = ExclusionList.GetAt(found);
        item->IsFolder = folder;
        item->IsInclude = include;
        return found;
    }
    // The text may come from this list's own pool, which the removal moves.
    const std::u16string copy(text);
    if (found >= 0) ExclusionList.RemoveAt(found);
    const tag_EXCLUSION_ITEM item = MakeItem(copy.c_str(), folder, FlagsOf(copy.c_str()), include);
    return toTop ? ExclusionList.InsertAt(item, -1, -1) : Append(ExclusionList, item);
}

bool tagSYNC_EXCLUDEINCLUDE::RemoveExclusionItem(const WCHAR* text)
{
    if (!text) return false;
    const int found = FindText(ExclusionList, text);
    return found >= 0 && ExclusionList.RemoveAt(found);
}

bool tagSYNC_EXCLUDEINCLUDE::GetItem(int i, WCHAR* buffer, int size, int& isFolder, int& flags, int& isInclude,
                                     int& nameOffset) const
{
    if (i < 0 || i >= ExclusionList.GetCount()) return false;
    const tag_EXCLUSION_ITEM* item = ExclusionList.GetAt(i);
    if (buffer && size > 0) SafeCopyW(buffer, TextOf(item), size);
    isFolder = item->IsFolder;
    flags = item->flags;
    isInclude = item->IsInclude;
    nameOffset = static_cast<int>(item->nameOffset);
    return true;
}

bool tagSYNC_EXCLUDEINCLUDE::BuildWorkingList()
{
    WorkingList.RemoveAll();
    bool ok = true;
    for (int i = 0; i < ExclusionList.GetCount(); ++i) {
        const tag_EXCLUSION_ITEM* stored = ExclusionList.GetAt(i);
        const WCHAR* text = TextOf(stored);
        if (!(stored->flags & EXCLUSION_DATE_MACRO)) {
            if (Append(WorkingList, *stored) < 0) ok = false;
            continue;
        }
        int size = static_cast<int>(stored->varData.dataSize / sizeof(WCHAR)) + 256;
        auto* expanded = static_cast<WCHAR*>(std::malloc(static_cast<size_t>(size) * sizeof(WCHAR)));
        if (!expanded) {
            ok = false;
            continue;
        }
        // A macro that is not closed or does not fit is applied as written,
        // never cut.
        const int rc = ExpandDateMacros(text, expanded, &size, nullptr);
        if (rc < 0) ok = false;
        const WCHAR* use = rc == 1 ? expanded : text;
        if (Append(WorkingList, MakeItem(use, stored->IsFolder, stored->flags, stored->IsInclude)) < 0) ok = false;
        std::free(expanded);
    }
    return ok;
}

void tagSYNC_EXCLUDEINCLUDE::SetDefaults()
{
    bFirstLevelFolderOnly = 0;
    bIgnoreReparsePoint = 0;
    szExcludeSub[0] = 0;
    ExclusionList.RemoveAll();
}

void tagSYNC_EXCLUDEINCLUDE::CopySettingsFrom(const tagSYNC_EXCLUDEINCLUDE& other)
{
    if (this == &other) return;
    bFirstLevelFolderOnly = other.bFirstLevelFolderOnly;
    ExclusionList = other.ExclusionList;
    std::memcpy(szExcludeSub, other.szExcludeSub, sizeof szExcludeSub);
    bIgnoreReparsePoint = other.bIgnoreReparsePoint;
}
