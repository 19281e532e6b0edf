#include "views/FileViewRules.h"

#include <cstdio>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "filesys/FileTree.h"
#include "filesys/FilterSubFolders.h"
#include "foundation/Strings.h"
#include "tasks/TaskOptions.h"

namespace {

// The bit of the conflict byte that keeps the check of a hidden item.
constexpr uint8_t kViewSavedCheck = 0x20;
constexpr uint32_t kViewActionBits = 0x20FC9FF;

bool ViewRulesIsSep(char16_t c)
{
    return c == u'|' || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'?' || c == u'\\' || c == u' ';
}

bool ViewRulesSameText(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::vector<std::u16string> ViewRulesSplitList(const std::u16string& list)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        std::u16string piece = list.substr(start, end - start);
        while (!piece.empty() && piece.front() == u' ') piece.erase(0, 1);
        while (!piece.empty() && piece.back() == u' ') piece.pop_back();
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

std::u16string ViewRulesJoin(const std::vector<std::u16string>& parts)
{
    std::u16string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += u';';
        out += p;
    }
    return out;
}

// Adds (or removes) one pattern in a ';' list, duplicates ignoring case.
void ViewRulesEditList(std::vector<std::u16string>& parts, const std::u16string& pattern, bool add)
{
    for (size_t i = 0; i < parts.size(); ++i)
        if (ViewRulesSameText(parts[i], pattern)) {
            if (!add) parts.erase(parts.begin() + static_cast<long>(i));
            return;
        }
    if (add) parts.push_back(pattern);
}

}   // namespace

bool IsViewItemChecked(const CFileTreeItem* item) { return item && (item->marks & ITEM_MARK_SELECTED); }
bool IsViewItemComparedChecked(const CFileTreeItem* item) { return item && (item->marks & ITEM_MARK_PREV_SELECTED); }
bool IsViewItemChanged(const CFileTreeItem* item) { return item && (item->marks & ITEM_MARK_DIFFERS); }
bool ViewItemOnSide(const CFileTreeItem* item, int side) { return item && item->Side(side)->Current() != 0; }

void SetViewItemChecked(CFileTreeItem* item, bool checked)
{
    if (!item) return;
    if (checked) {
        item->marks |= ITEM_MARK_SELECTED;
        item->filterFlags = 0;   // a checked item is no longer held out by a filter
    } else {
        item->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
    }
}

bool IsViewItemAdmitted(const CFileTreeItem* item, int mode, bool hasEntry)
{
    if (!item) return false;
    switch (mode) {
    case VIEW_SHOW_CHECKED:
        return IsViewItemChecked(item) || hasEntry;
    case VIEW_SHOW_CHANGED:
        if (item->IsFolder()) return item->child && item->child->HasActionItems();
        return IsViewItemChanged(item) || (item->action & ITEM_ACTION_ALL) != 0;
    case VIEW_SHOW_FULL_BACKUP:
        return IsViewItemChecked(item) && (item->IsFolder() || (item->action & ITEM_ACTION_ALL) != 0);
    default:
        return true;
    }
}

bool SetViewItemAction(CFileTreeItem* item, uint32_t request, const tagVIEW_ACTION_OPTIONS& options)
{
    if (!item) return false;
    const bool p1 = ViewItemOnSide(item, 0), p2 = ViewItemOnSide(item, 1);
    const bool restore = request == 0;
    uint32_t n = 0;
    bool c = false;
    if (restore) {
        n = item->actionExtra;
        c = IsViewItemComparedChecked(item);
    } else {
        switch (request) {
        case ITEM_ACTION_COPY_1TO2: n = p1 && !(item->IsFolder() && p2) ? request : 0; break;
        case ITEM_ACTION_COPY_2TO1: n = p2 && !(item->IsFolder() && p1) ? request : 0; break;
        case ITEM_ACTION_DELETE_1: n = p1 ? request : 0; break;
        case ITEM_ACTION_DELETE_2: n = p2 ? request : 0; break;
        case ITEM_ACTION_DELETES:
            n = p1 && p2 ? ITEM_ACTION_DELETES : p1 ? ITEM_ACTION_DELETE_1 : p2 ? ITEM_ACTION_DELETE_2 : 0;
            break;
        case ITEM_ACTION_TIME_1TO2:
        case ITEM_ACTION_TIME_2TO1: n = p1 && p2 ? request : 0; break;
        default: n = 0;
        }
        c = (n & ITEM_ACTION_ALL) != 0 || (item->IsFolder() && IsViewItemComparedChecked(item));
    }
    bool changed = false;
    // A folder hands the request on to what the show mode lists in it.
    if (item->IsFolder() && item->child) {
        tagVIEW_ACTION_OPTIONS inner = options;
        inner.updateLinks = false;
        for (int i = 0; i < item->child->GetCount(); ++i) {
            CFileTreeItem* sub = item->child->GetItem(i);
            if (!sub || (!restore && (IsFilteredOut(sub->filterFlags) || !IsViewItemAdmitted(sub, options.showMode))))
                continue;
            changed |= SetViewItemAction(sub, request, inner);
        }
    }
    if (options.withoutBackup) {
        if (n & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2)) n &= ~ITEM_ACTION_BACKUP_2;
        if (n & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1)) n &= ~ITEM_ACTION_BACKUP_1;
        item->SetSecondResult(-1);
    } else if (options.keepsBackups) {
        if ((n & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2)) && p2) n |= ITEM_ACTION_BACKUP_2;
        if ((n & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1)) && p1) n |= ITEM_ACTION_BACKUP_1;
        item->SetSecondResult(-1);
    }
    const bool same = (n & kViewActionBits) == (item->action & kViewActionBits) && c == IsViewItemChecked(item) &&
                      n == item->action;
    if (same) return changed;
    SetViewItemChecked(item, c);
    item->action = n;
    item->result = -1;
    // A copy into a folder that was to be deleted: the folder is kept.
    CFileTreeItem* parent = item->owner ? item->owner->GetParentItem() : nullptr;
    if (options.updateLinks && c && parent && (n & ITEM_ACTION_COPIES) && (parent->action & ITEM_ACTION_DELETES)) {
        // A backup mark only where the run keeps backups.
        const bool mark = options.keepsBackups && !options.withoutBackup;
        const bool q1 = ViewItemOnSide(parent, 0), q2 = ViewItemOnSide(parent, 1);
        uint32_t pa = 0;
        if (!q1 && (n & ITEM_ACTION_COPY_2TO1)) {
            pa = ITEM_ACTION_COPY_2TO1 | (mark ? ITEM_ACTION_BACKUP_1 : 0);
        } else if (!q2 && (n & ITEM_ACTION_COPY_1TO2)) {
            pa = ITEM_ACTION_COPY_1TO2 | (mark ? ITEM_ACTION_BACKUP_2 : 0);
        } else if (q1 && q2) {
            pa = n & (ITEM_ACTION_TIME_1TO2 | ITEM_ACTION_TIME_2TO1);
        }
        parent->action = pa;
        SetViewItemChecked(parent, true);
        parent->result = -1;
    }
    // Every folder above a checked item takes part too.
    if (options.updateLinks && c)
        for (CFileTreeItem* up = parent; up; up = up->owner ? up->owner->GetParentItem() : nullptr)
            SetViewItemChecked(up, true);
    return true;
}

bool ExcludeTypeInFilter(tagSYNC_FILTER& filter, const WCHAR* pattern, bool undo)
{
    if (!pattern || !*pattern) return false;
    std::u16string all(filter.szTypes), label;
    const size_t bar = all.find(u'|');
    if (bar != std::u16string::npos) {
        label = all.substr(0, bar + 1);
        all.erase(0, bar + 1);
    }
    std::vector<std::u16string> parts = ViewRulesSplitList(all);
    const std::u16string p(pattern);
    if (!filter.bExclude) {
        if (parts.size() == 1 && parts[0] == u"*.*") {
            if (undo) return true;
            parts = {p};
            filter.bExclude = 1;
        } else {
            // An inclusion list: excluding takes the type out, undo puts it back.
            ViewRulesEditList(parts, p, undo);
        }
    } else {
        ViewRulesEditList(parts, p, !undo);
    }
    const std::u16string text = label + ViewRulesJoin(parts);
    if (text.size() > 519) return false;
    std::copy(text.begin(), text.end(), filter.szTypes);
    filter.szTypes[text.size()] = 0;
    return true;
}

bool ExcludeFolderName(tagSYNC_EXCLUDEINCLUDE& lists, const WCHAR* name, bool undo)
{
    if (!name || !*name) return false;
    std::u16string entry(name);
    while (!entry.empty() && (entry.back() == u'\\' || entry.back() == u'/')) entry.pop_back();
    const size_t cut = entry.find_last_of(u"\\/");
    if (cut != std::u16string::npos) entry.erase(0, cut + 1);
    if (entry.empty()) return false;
    entry.insert(0, u"\\");
    CFilterSubFolders list(false);
    if (lists.szExcludeSub[0]) list.Parse(lists.szExcludeSub);
    const int ok = undo ? list.RemoveFolder(entry.c_str()) : list.AddFolder(entry.c_str(), -1);
    if (!ok && !undo) return false;
    CWString out;
    if (!list.Format(out) || !out.GetText()) {
        lists.szExcludeSub[0] = 0;
        return true;
    }
    const std::u16string text(out.GetText());
    if (text.size() >= 1024) return false;
    std::copy(text.begin(), text.end(), lists.szExcludeSub);
    lists.szExcludeSub[text.size()] = 0;
    return true;
}

int HideViewItems(CFileTreeNode* node, VIEW_ITEM_MATCH match, const void* context, bool undo,
                  std::unordered_map<const CFileTreeItem*, uint32_t>& saved)
{
    if (!node) return 0;
    int count = 0;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item) continue;
        if (match(item, context)) {
            if (!undo) {
                if (!saved.count(item)) {
                    saved[item] = item->filterFlags;
                    item->spareByte = static_cast<uint8_t>((item->spareByte & ~kViewSavedCheck) |
                                                           (IsViewItemChecked(item) ? kViewSavedCheck : 0));
                    SetViewItemChecked(item, false);
                    item->filterFlags = static_cast<uint16_t>((item->filterFlags & ~0x303u) | 0x100u);
                    ++count;
                }
            } else if (auto it = saved.find(item); it != saved.end()) {
                if (!IsFilteredOut(it->second)) {
                    item->filterFlags = static_cast<uint16_t>(it->second);
                    if (item->spareByte & kViewSavedCheck) item->marks |= ITEM_MARK_SELECTED;
                    item->spareByte &= static_cast<uint8_t>(~kViewSavedCheck);
                    ++count;
                }
                saved.erase(it);
            }
        }
        if (item->child) count += HideViewItems(item->child, match, context, undo, saved);
    }
    return count;
}

std::u16string FormatViewSpeed(uint64_t bytesPerSecond, const std::u16string& kbText, const std::u16string& mbText)
{
    const bool kb = bytesPerSecond <= 0x100000;
    const double value = kb ? bytesPerSecond / 1024.0 : bytesPerSecond / 1048576.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f ", value);
    std::u16string out(buf, buf + std::char_traits<char>::length(buf));
    return out + (kb ? (kbText.empty() ? u"KB/s" : kbText) : (mbText.empty() ? u"MB/s" : mbText));
}

std::u16string FormatViewRemaining(uint32_t seconds)
{
    if (seconds == 0xFFFFFFFFu) return u"";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u", seconds / 60, seconds % 60);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string CleanBackupComment(const std::u16string& typed)
{
    std::u16string out;
    bool pending = false;
    for (char16_t c : typed.substr(0, 126)) {
        if (ViewRulesIsSep(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += u' ';
        pending = false;
        out += c;
    }
    return out;
}

std::u16string ViewPathExtension(const std::u16string& path)
{
    const size_t name = path.find_last_of(u"\\/");
    const size_t start = name == std::u16string::npos ? 0 : name + 1;
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || dot < start || dot + 1 >= path.size()) return u"";
    return path.substr(dot);
}
