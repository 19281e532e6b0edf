#include "settingsui/RenamePageRules.h"

#include <algorithm>
#include <string>

#include "tasks/SyncItem.h"

namespace {

bool RenameIsWildcardChar(char16_t c) { return c == u'*' || c == u'?' || c == u'#'; }

}   // namespace

std::vector<ATTR_CHAR> RenameFieldCells(std::u16string_view text, bool newNameField)
{
    std::vector<ATTR_CHAR> cells;
    const auto reference = [&](char16_t c) { cells.push_back(static_cast<ATTR_CHAR>(c) | kReferenceColour << 16); };
    if (!newNameField) {
        // The old-name field numbers each wildcard by its kind; a run of
        // '*' counts as one.
        int counts[3] = {};
        bool afterStar = false;
        for (char16_t c : text) {
            if (c == u'*' && afterStar) continue;
            cells.push_back(static_cast<ATTR_CHAR>(c));
            afterStar = c == u'*' || (c == u'?' && afterStar);
            if (!RenameIsWildcardChar(c)) continue;
            const int n = ++counts[c == u'*' ? 0 : c == u'?' ? 1 : 2];
            for (char d : std::to_string(n)) reference(static_cast<char16_t>(d));
        }
        cells.push_back(0);
        return cells;
    }
    bool afterWildcard = false;
    for (char16_t c : text) {
        const bool isReference = afterWildcard && c >= u'0' && c <= u'9';
        if (isReference) reference(c);
        else cells.push_back(static_cast<ATTR_CHAR>(c));
        afterWildcard = RenameIsWildcardChar(c) || isReference;
    }
    cells.push_back(0);
    return cells;
}

int CheckRenameRulePair(const ATTR_CHAR* oldPattern, ATTR_CHAR* newPattern)
{
    // The split reads the cells as the field holds them, before the check marks them.
    std::vector<ATTR_CHAR> unmarked;
    for (const ATTR_CHAR* p = newPattern; *p; ++p) unmarked.push_back(*p);
    unmarked.push_back(0);
    const int e = CheckRenamePatternText(oldPattern, newPattern);
    if (e >= 0) return e;
    // The shared check only marks an unknown token; the dialog refuses it.
    for (int k = 0; newPattern[k]; ++k) {
        if ((newPattern[k] & 0xFFFF) != u'<' || ((newPattern[k] >> 16) & 0xFF) == kReferenceColour) continue;
        if (!newPattern[k + 1] || (newPattern[k + 1] >> 24) != 13) return k;
    }
    CRenameHelper helper;
    return helper.SplitNames(oldPattern, unmarked.data(), 0) == 2 ? -1 : -2;
}

bool LoadRenameSection(tagSYNC_ITEM& t, std::vector<tagRENAME_ROW>& rows)
{
    rows.clear();
    const tagSYNC_RENAME& r = t.Rename;
    for (int i = 0; i < r.GetRuleCount(); ++i) {
        tagRENAME_ROW row;
        row.oldPattern.assign(261, 0);
        row.newPattern.assign(261, 0);
        if (!r.GetRenameRule(i, row.oldPattern.data(), 261, row.newPattern.data(), 261, row.bContinue)) continue;
        for (auto* cells : {&row.oldPattern, &row.newPattern})
            cells->resize(static_cast<size_t>(std::find(cells->begin(), cells->end(), 0u) - cells->begin()) + 1);
        rows.push_back(std::move(row));
    }
    const bool enabled = t.General.iDirection < DIRECTION_BOTH;
    if (!enabled) t.Rename.bAttachNumber = 0;
    return enabled;
}

int RenameInsertIndex(int selectedRow) { return selectedRow < 0 ? 0 : selectedRow + 1; }

bool CanMoveRenameRows(int rowCount, const std::vector<int>& selected, int move)
{
    if (selected.empty()) return false;
    const int n = static_cast<int>(selected.size());
    if (move == RENAME_TOP || move == RENAME_UP) {
        for (int i = 0; i < n; ++i)
            if (selected[i] != i) return true;
        return false;
    }
    return selected.front() != rowCount - n;
}

void MoveRenameRows(std::vector<tagRENAME_ROW>& rows, std::vector<int>& selected, int move)
{
    if (!CanMoveRenameRows(static_cast<int>(rows.size()), selected, move)) return;
    std::vector<tagRENAME_ROW> taken;
    int lastRemoval = 0;
    for (int k = static_cast<int>(selected.size()) - 1; k >= 0; --k) {
        taken.insert(taken.begin(), std::move(rows[selected[k]]));
        rows.erase(rows.begin() + selected[k]);
    }
    // The index each later removal had in the shrinking list.
    lastRemoval = selected.back() - static_cast<int>(selected.size()) + 1;
    const int count = static_cast<int>(rows.size());
    int at = 0;
    if (move == RENAME_UP) at = std::max(0, selected.front() - 1);
    else if (move == RENAME_DOWN) at = std::min(lastRemoval + 1, count);
    else if (move == RENAME_BOTTOM) at = count;
    selected.clear();
    for (auto& row : taken) {
        selected.push_back(at);
        rows.insert(rows.begin() + at++, std::move(row));
    }
}

void SaveRenameSection(tagSYNC_ITEM& t, const std::vector<tagRENAME_ROW>& rows, bool attachNumber, bool singleFolder)
{
    tagSYNC_RENAME& r = t.Rename;
    r.RenameList.RemoveAll();
    for (const tagRENAME_ROW& row : rows) r.AddRenameRule(row.oldPattern.data(), row.newPattern.data(), row.bContinue);
    r.bAttachNumber = attachNumber ? 1 : 0;
    r.bCopyToSameDirectory = singleFolder ? 1 : 0;
    if (r.bAttachNumber || r.bCopyToSameDirectory) t.Delete.DeleteMode = DELETE_NOTHING;
}
