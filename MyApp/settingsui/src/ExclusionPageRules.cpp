/*
 * Keeps the ordered list of include and exclude rows for a task and turns user input into such
 * rows. Loading fills the rows from the task, and saving rebuilds the task's list from them.
 * Pasted addresses, dropped paths and picked items are first cut or cleaned to the text a row
 * holds and then go through AddListItem, which also handles the special "*" row for all other
 * items. Row order matters throughout, and the functions that add rows at the top put the newest
 * first. A result of -1 from the adding functions means that no row was touched.
 */
#include "settingsui/ExclusionPageRules.h"

#include <algorithm>
#include <cstring>

#include "foundation/SafeText.h"
#include "foundation/Strings.h"
#include "net/HtmlParser.h"
#include "net/HttpText.h"
#include "net/RemotePath.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

// An empty prefix matches nothing. Otherwise a side without a root would claim any path handed to
// DropExclusionPath.
bool ExclStartsWithNoCase(const std::u16string& text, const std::u16string& prefix)
{
    return !prefix.empty() && text.size() >= prefix.size() && WcsNICmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool ExclSameNoCase(const std::u16string& a, const std::u16string& b) { return WcsICmp(a.c_str(), b.c_str()) == 0; }

std::u16string ExclSideRoot(const tagSYNC_SIDE& side)
{
    const size_t n = WcsLen(side.szRootPath);
    // A positive iRootLength limits the root, but not past the real end: "/home/docs" with length
    // 5 gives "/home". Zero or less takes the whole text.
    const size_t k = side.iRootLength > 0 ? std::min(n, static_cast<size_t>(side.iRootLength)) : n;
    return std::u16string(side.szRootPath, k);
}

std::u16string ExclBagString(const tagSYNC_SIDE& side, const char* name)
{
    // A missing property becomes an empty string, so callers need no null check.
    const WCHAR* s = side.Property.GetString(name);
    return s ? std::u16string(s) : std::u16string();
}

}   // namespace

void CExclusionRows::ClearSelection()
{
    for (tagEXCL_ROW& r : m_rows) r.selected = false;
}

// Adds a row or, with unique set, reuses one with the same text regardless of case. A reused
// ordinary row keeps its place, text and image, and takes on the new include state. The text "*"
// makes the all-other row, marked by data -1. The result is the row's index.
int CExclusionRows::AddListItem(int index, bool include, int image, const std::u16string& text, bool unique)
{
    int row = -1;
    int data = 0;
    const auto insertAt = [&](const std::u16string& shown) {
        // An index out of range appends.
        const int at = index < 0 || index > Count() ? Count() : index;
        tagEXCL_ROW r;
        r.text = shown;
        r.image = image;
        m_rows.insert(m_rows.begin() + at, r);
        return at;
    };
    if (text != u"*") {
        if (unique) {
            for (int i = 0; i < Count() && row < 0; ++i)
                if (Row(i).data != -1 && ExclSameNoCase(Row(i).text, text)) row = i;
        }
        if (row < 0) row = insertAt(text);
    } else {
        data = -1;
        if (unique) {
            int found = -1;
            // The search runs to the end, so found is the last all-other row. If it already closes
            // the list it is reused; otherwise it is removed and added again at the end, where it
            // comes after the specific rows.
            for (int i = 0; i < Count(); ++i)
                if (Row(i).data == -1) found = i;
            if (found >= 0 && found == Count() - 1) {
                row = found;
            } else {
                if (found >= 0) m_rows.erase(m_rows.begin() + found);
                // The count is taken after the erase, since the old index could point past the
                // end.
                index = Count();
                row = insertAt(u"*:" + m_allOther);
            }
        } else {
            row = insertAt(m_allOther);
        }
    }
    // Set for new and reused rows alike, so the marker and the include state match this call.
    Row(row).data = data;
    Row(row).include = include;
    return row;
}

bool CExclusionRows::CanDelete() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](const tagEXCL_ROW& r) { return r.selected; });
}

namespace {

// Count, first and last index of the selected rows, with -1 for both indexes when nothing is
// selected.
struct tagEXCL_SPAN {
    int n = 0, first = -1, last = -1;
};

tagEXCL_SPAN ExclSelectionSpan(const std::vector<tagEXCL_ROW>& rows)
{
    tagEXCL_SPAN s;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (!rows[static_cast<size_t>(i)].selected) continue;
        if (s.first < 0) s.first = i;
        s.last = i;
        ++s.n;
    }
    return s;
}

}   // namespace

bool CExclusionRows::CanMoveUp() const
{
    const tagEXCL_SPAN s = ExclSelectionSpan(m_rows);
    // Moving up is pointless when the selection is already the solid block at the top. Rows 0 and
    // 2 can still move: n is 2 and last is 2, not 1, so there is a gap to close.
    return s.n > 0 && (s.first != 0 || s.last != s.n - 1);
}

bool CExclusionRows::CanMoveDown() const
{
    const tagEXCL_SPAN s = ExclSelectionSpan(m_rows);
    // If the first selected row is n rows from the end, all the rows after it are selected too.
    // With 5 rows, selecting 3 and 4 gives 3 == 5 - 2 and blocks the move; selecting 2 and 4 does
    // not.
    return s.n > 0 && s.first != Count() - s.n;
}

// Takes the selected rows out, finds the insertion point in what remains, and puts them back there
// as one block in their old order. The selection therefore becomes contiguous after a move.
bool CExclusionRows::Move(MOVE how)
{
    const tagEXCL_SPAN s = ExclSelectionSpan(m_rows);
    const bool up = how == MOVE_TOP || how == MOVE_UP;
    if (up ? !CanMoveUp() : !CanMoveDown()) return false;
    // Taken out first to last; equal texts merge as in the section's list.
    std::vector<tagEXCL_ROW> taken;
    // The index stays put after an erase because the next row slides into its place.
    for (int i = 0; i < Count();) {
        if (!Row(i).selected) {
            ++i;
            continue;
        }
        tagEXCL_ROW r = Row(i);
        auto same = std::find_if(taken.begin(), taken.end(),
                                 [&](const tagEXCL_ROW& t) { return ExclSameNoCase(t.Path(), r.Path()); });
        // A later row with the same path hands its include state and image to the earlier one, so
        // the list can get shorter.
        if (same != taken.end()) {
            same->include = r.include;
            same->image = r.image;
        } else {
            taken.push_back(r);
        }
        m_rows.erase(m_rows.begin() + i);
    }
    // The index, among the remaining rows, of the row that followed the last selected one. With A
    // B C D E and B and D selected, this is 3 - 1 = 2, which is E. MOVE_DOWN then inserts at 3 and
    // gives A C E B D; MOVE_UP inserts at 0 and gives B D A C E.
    const int lastGone = s.last - (s.n - 1);
    const int remaining = Count();
    int at = 0;
    if (how == MOVE_UP) at = s.first > 0 ? s.first - 1 : 0;
    else if (how == MOVE_DOWN) at = std::min(remaining, lastGone + 1);
    else if (how == MOVE_BOTTOM) at = remaining;
    for (tagEXCL_ROW& r : taken) {
        // Reinserting without unique keeps a row from merging with one that stayed. Passing "*"
        // for the all-other row restores its data of -1.
        const int row = AddListItem(at, r.include, r.image, r.Path() == u"*" ? u"*" : r.text, false);
        if (row >= 0) {
            // The moved all-other row keeps the text it showed.
            Row(row).text = r.text;
            Row(row).selected = true;
            // Advancing keeps the block in order; a fixed position would reverse it.
            ++at;
        }
    }
    return true;
}

int CExclusionRows::DeleteSelected()
{
    const tagEXCL_SPAN s = ExclSelectionSpan(m_rows);
    if (s.n == 0) return -1;
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [](const tagEXCL_ROW& r) { return r.selected; }),
                 m_rows.end());
    // Deleted first to last, the last one stood at l - (n - 1) when it went.
    const int at = s.last - (s.n - 1);
    // Nothing followed the last deleted row, so no row is selected. Otherwise the row that moved
    // up is: deleting 1 and 3 out of 5 rows selects index 2, the former row 4.
    if (at >= Count()) return -1;
    Select(at);
    return at;
}

bool CExclusionRows::AcceptEdit(int i, const std::u16string& text)
{
    // "*" is refused because that text stands for the all-other row.
    if (!CanEdit(i) || text.empty() || text == u"*") return false;
    for (int j = 0; j < Count(); ++j)
        if (j != i && ExclSameNoCase(Row(j).text, text)) return false;
    // A text that is too long is cut without a message.
    Row(i).text = text.substr(0, kExclRowTextMax);
    return true;
}

void LoadExclusionRows(tagSYNC_ITEM& task, bool newTask, const std::u16string& documents, CExclusionRows& rows)
{
    tagSYNC_EXCLUDEINCLUDE& x = task.ExcludeInclude;
    if (newTask && !documents.empty()) {
        // The Windows system-drive probe never matches here; a local side
        // inside the user's documents skips links.
        std::u16string docs = documents;
        // The closing separator keeps "/home/me/docs" from matching "/home/me/docs2".
        if (docs.back() != u'/' && docs.back() != u'\\') docs += u'/';
        for (const tagSYNC_SIDE* side : {&task.General.Side1, &task.General.Side2})
            if (side->dwFileSys == SIDE_LOCAL && ExclStartsWithNoCase(ExclSideRoot(*side), docs)) x.bIgnoreReparsePoint = 1;
    }
    WCHAR text[1024];
    for (int i = 0; i < x.GetItemCount(); ++i) {
        int folder = 0, flags = 0, include = 0, name = 0;
        if (!x.GetItem(i, text, 1024, folder, flags, include, name)) continue;
        // A leading backslash is not shown. Rows are appended without the unique check, so the
        // stored order and any repeats survive loading.
        const WCHAR* shown = text[0] == u'\\' ? text + 1 : text;
        rows.AddListItem(rows.Count(), include != 0, folder ? kExclImageFolder : kExclImageFile, shown, false);
    }
}

tagEXCL_FORM LoadExclusionForm(const tagSYNC_ITEM& task)
{
    tagEXCL_FORM f;
    f.firstLevelOnly = task.ExcludeInclude.bFirstLevelFolderOnly != 0;
    f.excludeSub = task.ExcludeInclude.szExcludeSub;
    f.ignoreReparse = task.ExcludeInclude.bIgnoreReparsePoint != 0;
    return f;
}

// Writes the rows and form to the task. It returns 0 when it has changed rows afterwards: such a
// change is not yet in the task's list, so the page stays open for the user to see it and another
// save is needed to store it.
int SaveExclusionRows(CExclusionRows& rows, const tagEXCL_FORM& form, tagSYNC_ITEM& task)
{
    tagSYNC_EXCLUDEINCLUDE& x = task.ExcludeInclude;
    x.ExclusionList.RemoveAll();
    const bool any = rows.Count() > 0;
    // An empty list counts as neither all include nor all exclude.
    bool allExclude = any, allInclude = any;
    for (int i = 0; i < rows.Count(); ++i) {
        const tagEXCL_ROW& r = rows.Row(i);
        x.AddItem(r.Path().c_str(), r.image, r.include ? 1 : 0, 0);
        if (r.include) allExclude = false;
        else allInclude = false;
    }
    bool stay = false;
    if (any) {
        const int last = rows.Count() - 1;
        // A list of includes that does not end in "*" gets an included all-other row. A list of
        // excludes that ends in "*" has that last row turned to include.
        if (rows.Row(last).Path() != u"*" && allInclude) {
            rows.AddListItem(rows.Count(), true, kExclImageFolder, u"*", true);
            stay = true;
        } else if (rows.Row(last).Path() == u"*" && allExclude) {
            rows.Row(last).include = true;
            stay = true;
        }
    }
    x.bFirstLevelFolderOnly = form.firstLevelOnly ? 1 : 0;
    SafeCopyW(x.szExcludeSub, form.excludeSub.substr(0, kExclSubMax).c_str(), 1024);
    x.bIgnoreReparsePoint = form.ignoreReparse ? 1 : 0;
    // allInclude still describes the rows as they were before the correction above.
    if (rows.Count() == 0 || allInclude) {
        // A whole system's root: its kernel's folders are left out, on an
        // SFTP side and on a local side alike.
        bool systemRoot = false;
        for (const tagSYNC_SIDE* side : {&task.General.Side1, &task.General.Side2}) {
            const std::u16string root = ExclSideRoot(*side);
            if ((side->dwFileSys & SIDE_SFTP) && root == u"/") systemRoot = true;
            if (side->dwFileSys == SIDE_LOCAL && root == u"/") systemRoot = true;
        }
        if (systemRoot) {
            // Both go ahead of the existing rows. Because they are excludes, the next save finds
            // allInclude false and does not add them again.
            rows.AddListItem(0, false, kExclImageFolder, u"/sys", false);
            rows.AddListItem(1, false, kExclImageFolder, u"/proc", false);
            return 0;
        }
    }
    return stay ? 0 : 1;
}

bool ExclusionPasteApplies(const tagSYNC_ITEM& task)
{
    const DWORD mask = SIDE_MASK_FTP | SIDE_WEBDAV | SIDE_ANDROID | SIDE_WEB_DOWNLOAD;
    return ((task.General.Side1.dwFileSys | task.General.Side2.dwFileSys) & mask) != 0;
}

// Turns a pasted address or path into an included row relative to the first side it belongs to. An
// address must match a side's kind and server; a plain path is tested against the roots alone.
// Text that fits no side gives -1.
int PasteExclusionText(CExclusionRows& rows, const tagSYNC_ITEM& task, const std::u16string& text)
{
    std::u16string path, host;
    bool url = false;
    DWORD wanted = 0;
    if (ExclStartsWithNoCase(text, u"https://") || ExclStartsWithNoCase(text, u"http://") ||
        ExclStartsWithNoCase(text, u"ftp://")) {
        CWString scheme, h, p, query, user, password;
        int port = 0;
        if (!SplitUrlWithLogin(text.c_str(), scheme, h, p, &port, query, user, password)) return -1;
        url = true;
        host = h.GetText() ? h.GetText() : u"";
        path = p.GetText() ? p.GetText() : u"";
        const std::u16string s = scheme.GetText() ? scheme.GetText() : u"";
        // Web addresses look for a WebDAV side, the remaining scheme, ftp, for an FTP side.
        wanted = ExclSameNoCase(s, u"https") || ExclSameNoCase(s, u"http") ? SIDE_WEBDAV : SIDE_FTP;
    } else {
        // A plain path ends before a query or fragment mark.
        const size_t end = text.find_first_of(u"?&#");
        path = end == std::u16string::npos ? text : text.substr(0, end);
    }
    for (const tagSYNC_SIDE* side : {&task.General.Side1, &task.General.Side2}) {
        if (url && side->dwFileSys != wanted) continue;
        if (url && !ExclSameNoCase(ExclBagString(*side, "szServer"), host)) continue;
        const std::u16string root = ExclBagString(*side, "strRootDir");
        if (root.empty()) continue;
        const size_t L = root.size();
        // The root is compared without its closing slash, and the next character must be a slash,
        // so "/pub" does not take in "/public/a". For path "/pub/a.txt", root "/pub/" has L 5 and
        // k 4 and leaves "a.txt"; root "/pub" leaves "/a.txt", the case that lead handles.
        const size_t k = root.back() == u'/' ? L - 1 : L;
        if (path.size() < k || WcsNICmp(path.c_str(), root.c_str(), k) != 0) continue;
        if (path.size() > k && path[k] != u'/') continue;
        // The root itself, with nothing after it, makes no rule.
        if (path.size() <= L) continue;
        const std::u16string rule = path.substr(L);
        RemoteNameDecoder decoder;
        // 65001 is the code page number of UTF-8.
        RemoteNameDecoder_Init(&decoder, 65001, 0x11);
        // The decoder takes relative names: a leading separator (a root
        // given without its own) is kept aside.
        const bool lead = rule[0] == u'/';
        const WCHAR* decoded = RemoteNameDecoder_DecodeW(&decoder, rule.c_str() + (lead ? 1 : 0));
        // A name that cannot be a local one is not guessed at.
        const std::u16string plain = decoded && *decoded ? (lead ? u"/" : u"") + std::u16string(decoded) : std::u16string();
        // plain is a copy by now, so the decoded text is no longer needed when the decoder goes.
        RemoteNameDecoder_Free(&decoder);
        if (plain.empty()) return -1;
        rows.ClearSelection();
        // Pasting the same item again finds its row and sets it to include instead of adding a
        // second one.
        const int row = rows.AddListItem(0, true, kExclImageFile, plain, true);
        if (row >= 0) rows.Select(row);
        return row;
    }
    return -1;
}

namespace {

// Walks the tree depth first and gathers link targets in document order. Targets that start with
// "#" point inside the page and are skipped, and the walk does not go below a link.
void ExclCollectLinks(CHtmlTag& tag, std::vector<std::u16string>& links)
{
    for (int i = 0; i < tag.ChildCount(); ++i) {
        CHtmlTag* child = tag.Child(i);
        if (!child) continue;
        if (WcsICmp(child->name.c_str(), u"a") == 0) {
            if (CHtmlAttrb* href = child->FindAttribute(u"href", nullptr))
                if (!href->value.empty() && href->value[0] != u'#') links.push_back(href->value);
            continue;
        }
        ExclCollectLinks(*child, links);
    }
}

// The offset a header's "Name:number" line gives, or -1.
long long ExclHeaderOffset(const std::string& header, const char* name)
{
    const size_t at = header.find(name);
    if (at == std::string::npos) return -1;
    long long v = 0;
    size_t i = at + std::strlen(name);
    bool digits = false;
    // The bound on v stops long runs of digits before they can overflow. "StartHTML:0000000105"
    // gives 105; "StartHTML:-1" has no digit right after the name and gives -1.
    while (i < header.size() && header[i] >= '0' && header[i] <= '9' && v < (1LL << 40)) {
        v = v * 10 + (header[i++] - '0');
        digits = true;
    }
    return digits ? v : -1;
}

}   // namespace

std::vector<std::u16string> ClipboardHtmlLinks(const void* bytes, size_t length)
{
    std::vector<std::u16string> links;
    if (!bytes || length == 0) return links;
    const char* data = static_cast<const char*>(bytes);
    size_t start = 0;
    // The Windows form begins with a header that gives the HTML's offsets;
    // the desktop's text/html carries the HTML alone.
    if (length >= 8 && std::memcmp(data, "Version:", 8) == 0) {
        // The header is looked for in the first 512 bytes only, whatever the length of the data.
        const std::string header(data, std::min<size_t>(length, 512));
        long long from = ExclHeaderOffset(header, "StartHTML:");
        // Without a usable StartHTML the fragment's offset serves instead. An offset at or past
        // the end of the data gives an empty list.
        if (from < 0) from = ExclHeaderOffset(header, "StartFragment:");
        if (from < 0 || static_cast<unsigned long long>(from) >= length) return links;
        start = static_cast<size_t>(from);
    }
    CHtmlParser parser;
    if (!parser.ParseData(data + start, 65001, static_cast<long long>(length - start))) return links;
    // ExclCollectLinks looks at children only, so a root that is itself a link has to be handled
    // here.
    if (WcsICmp(parser.root.name.c_str(), u"a") == 0) {
        if (CHtmlAttrb* href = parser.root.FindAttribute(u"href", nullptr))
            if (!href->value.empty() && href->value[0] != u'#') links.push_back(href->value);
        return links;
    }
    ExclCollectLinks(parser.root, links);
    return links;
}

int DropExclusionPath(CExclusionRows& rows, const tagSYNC_ITEM& task, const std::u16string& path, bool folder)
{
    // Too long a path is refused, not cut, since a shortened path would name something else.
    if (path.size() > kExclRowTextMax) return -1;
    for (const tagSYNC_SIDE* side : {&task.General.Side1, &task.General.Side2}) {
        const std::u16string root = ExclSideRoot(*side);
        if (!ExclStartsWithNoCase(path, root)) continue;
        // Root "/home/docs" and path "/home/docs/a.txt" leave "/a.txt". The first side whose root
        // matches decides, and dropping the root itself gives -1.
        const std::u16string rest = path.substr(root.size());
        if (rest.empty()) return -1;
        const int row = rows.AddListItem(0, true, folder ? kExclImageFolder : kExclImageFile, rest, false);
        if (row >= 0) rows.Select(row);
        return row;
    }
    return -1;
}

// Adds picked items as rows and selects them; state 1 includes, any other state excludes. New rows
// go in at the top one by one, so they end up in reverse order, while an item already listed keeps
// its place.
bool AddSelectedItems(CExclusionRows& rows, const std::vector<tagSELECT_ITEM>& selection)
{
    rows.ClearSelection();
    bool added = false;
    for (const tagSELECT_ITEM& item : selection) {
        std::u16string text = item.path;
        // One closing separator is dropped, so "docs/" and "docs" share a row. A lone "/" becomes
        // empty and is skipped.
        if (!text.empty() && (text.back() == u'\\' || text.back() == u'/')) text.pop_back();
        if (text.empty()) continue;
        const int row = rows.AddListItem(0, item.state == 1, item.folder ? kExclImageFolder : kExclImageFile, text, true);
        if (row >= 0) {
            rows.Select(row);
            added = true;
        }
    }
    return added;
}

// State 0 removes a path, 1 or 2 adds it or changes its state, and other values are ignored. The
// result is true only if the selection changed. Paths are compared exactly here, with regard to
// case, unlike the row texts.
bool UpdateSelection(std::vector<tagSELECT_ITEM>& selection, const std::u16string& path, int folder, int state)
{
    if (path.empty()) return false;
    auto it = std::find_if(selection.begin(), selection.end(), [&](const tagSELECT_ITEM& s) { return s.path == path; });
    if (state == 0) {
        if (it == selection.end()) return false;
        selection.erase(it);
        return true;
    }
    if (state != 1 && state != 2) return false;
    if (it == selection.end()) {
        selection.push_back({folder, state, path});
        return true;
    }
    if (it->state == state) return false;
    // The folder value of the existing entry is kept.
    it->state = state;
    return true;
}

std::u16string SelectionLabel(const std::vector<tagSELECT_ITEM>& selection)
{
    std::u16string label;
    // The length is tested before each item and the item is then added whole, so the label can run
    // past 1024. "/a" with state 1 and "/b" with state 2 give "/a ;[X]/b".
    for (size_t i = 0; i < selection.size() && label.size() < 1024; ++i) {
        if (i) label += u" ;";
        if (selection[i].state == 2) label += u"[X]";
        label += selection[i].path;
    }
    return label;
}
