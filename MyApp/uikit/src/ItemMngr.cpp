#include "uikit/ItemMngr.h"

#include <string_view>
#include <vector>

#include "11-uikit.h"
#include "ItemListText.h"
#include "foundation/IniFile.h"
#include "foundation/ShellApi.h"
#include "platform/commctrl.h"
#include "platform/datafolders.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kLabelMax = 260;

std::u16string_view Trimmed(std::u16string_view s)
{
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

// As SplitLabeledPath, without cutting the path: long paths must compare
// whole.
void Split(std::u16string_view text, std::u16string& label, std::u16string& path)
{
    const size_t bar = text.find(u'|');
    if (bar == std::u16string_view::npos) {
        label.clear();
        path = Trimmed(text);
        return;
    }
    label = Trimmed(text.substr(0, bar)).substr(0, kLabelMax);
    path = Trimmed(text.substr(bar + 1));
}

bool SameText(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() && WcsICmp(a.c_str(), b.c_str()) == 0;
}

std::u16string Bounded(const WCHAR* text)
{
    if (!text) return {};
    return itemlist::Cut(std::u16string(text, WcsLen(text)), CItemMngr::kItemTextMax);
}

std::u16string IniPath() { return GetUserDataFolder(true) + u"Tarvenix.ini"; }

// Closes (and so writes) the file when it leaves.
struct IniHolder {
    IniFile ini;
    IniHolder() { IniFileInit(&ini); }
    ~IniHolder() { IniFileFree(&ini); }
    bool Open() { return IniFileLoad(&ini, IniPath().c_str()) != 0; }
};

}   // namespace

int CItemMngr::FindItem(const WCHAR* text, int kind, BOOL exact, WCHAR separator) const
{
    if (kind != 0) {
        for (int i = 0; i < m_count; ++i)
            if (m_entries[i].kind == kind) return i;
        return -1;
    }
    std::u16string label, path, l, p;
    Split(Bounded(text), label, path);
    for (int i = 0; i < m_count; ++i) {
        Split(m_entries[i].text, l, p);
        if (exact) {
            if ((!label.empty() && !l.empty() && SameText(label, l)) || SameText(path, p)) return i;
            continue;
        }
        if (p.size() < path.size() || WcsNICmp(p.c_str(), path.c_str(), path.size()) != 0) continue;
        if (p.size() == path.size() || separator == 0) return i;
        if (p[path.size()] == separator && p.find(separator, path.size() + 1) == std::u16string::npos) return i;
    }
    return -1;
}

int CItemMngr::FindByLabel(const WCHAR* label) const
{
    const std::u16string wanted = Bounded(label);
    if (wanted.empty()) return -1;
    std::u16string l, p;
    for (int i = 0; i < m_count; ++i) {
        Split(m_entries[i].text, l, p);
        if (SameText(l, wanted)) return i;
    }
    return -1;
}

int CItemMngr::AddItem(const WCHAR* text, int kind, BOOL toFront)
{
    Entry entry{Bounded(text), kind};
    const int found = FindItem(entry.text.c_str(), kind, TRUE, u'\\');
    if (found >= 0) {
        UpdateItem(found, entry, toFront);
    } else if (toFront) {
        for (int i = kMaxItems - 1; i > 0; --i) m_entries[i] = std::move(m_entries[i - 1]);
        m_entries[0] = std::move(entry);
        if (m_count < kMaxItems) ++m_count;
    } else if (m_count < kMaxItems) {
        m_entries[m_count++] = std::move(entry);
    } else {
        // A full list keeps its first sixteen entries.
        for (int i = kMaxItems - 1; i > 16; --i) m_entries[i] = std::move(m_entries[i - 1]);
        m_entries[16] = std::move(entry);
    }
    m_modified = 1;
    return 1;
}

int CItemMngr::UpdateItem(int index, const Entry& entry, BOOL toFront)
{
    if (index < 0 || index >= m_count) return 0;
    Entry& old = m_entries[index];
    std::u16string nl, np, ol, op;
    Split(entry.text, nl, np);
    Split(old.text, ol, op);
    if (SameText(nl, ol) && SameText(np, op)) {
        old.kind = entry.kind;
    } else {
        if (nl.empty() && !ol.empty()) old.text = ol + u"|" + np;
        else old.text = entry.text;
        old.kind = entry.kind;
        m_modified = 1;
    }
    if (toFront && index > 0) {
        Entry moved = std::move(m_entries[index]);
        for (int i = index; i > 0; --i) m_entries[i] = std::move(m_entries[i - 1]);
        m_entries[0] = std::move(moved);
        m_modified = 1;
    }
    return 1;
}

const WCHAR* CItemMngr::GetItem(int index) const
{
    return index >= 0 && index < m_count ? m_entries[index].text.c_str() : nullptr;
}

int CItemMngr::GetKind(int index) const { return index >= 0 && index < m_count ? m_entries[index].kind : -1; }

int CItemMngr::RemoveAt(int index)
{
    if (index < 0 || index >= m_count) return 0;
    for (int i = index; i + 1 < m_count; ++i) m_entries[i] = std::move(m_entries[i + 1]);
    m_entries[--m_count] = Entry{};
    m_modified = 1;
    return 1;
}

int CItemMngr::RemoveItem(const WCHAR* text)
{
    const int found = FindItem(text, 0, TRUE, u'\\');
    return found < 0 ? 0 : RemoveAt(found);
}

BOOL CItemMngr::FillComboBox(HWND dialog, int controlId, BOOL all)
{
    HWND combo = GetDlgItem(dialog, controlId);
    if (!combo) return FALSE;
    WPARAM position = 0;
    for (int i = 0; i < m_count; ++i) {
        if (!all && m_entries[i].kind != 0) continue;
        const LRESULT at = SendMessageW(combo, CB_INSERTSTRING, position,
                                        reinterpret_cast<LPARAM>(m_entries[i].text.c_str()));
        if (at < 0) continue;
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), 0);
        ++position;
    }
    return TRUE;
}

int CItemMngr::AddSpecialFolder(int csidl)
{
    WCHAR path[MAX_PATH] = {};
    WCHAR name[MAX_PATH] = {};
    if (ShellApi_GetSpecialFolder(nullptr, csidl, path, name) != 0 || !path[0]) return 0;
    const std::u16string text = name[0] ? std::u16string(name) + u"|" + path : std::u16string(path);
    return AddItem(text.c_str(), csidl, TRUE);
}

void CItemMngr::AddSystemItems()
{
    // The mail stores, the address book and the CD staging folder have no
    // counterpart here; the special folders this system lacks are skipped
    // by AddSpecialFolder.
    static constexpr int kFolders[] = {5, 59, 28, 26, 6, 46, 53, 54, 16, 14, 39, 13, 5};
    ShellApi_AddRef();
    for (int csidl : kFolders) AddSpecialFolder(csidl);
    ShellApi_Release();
}

int CItemMngr::Load(const char* section)
{
    m_count = 0;
    for (Entry& e : m_entries) e = Entry{};
    IniHolder file;
    if (!file.Open()) return 0;
    for (std::u16string& text : itemlist::ReadTexts(&file.ini, section))
        if (m_count < kMaxItems) m_entries[m_count++] = Entry{std::move(text), 0};
    return 1;
}

int CItemMngr::Save(const char* section)
{
    if (!m_modified) return 0;
    IniHolder file;
    if (!file.Open()) return 0;
    std::vector<std::u16string> texts;
    for (int i = 0; i < m_count; ++i)
        if (m_entries[i].kind == 0) texts.push_back(m_entries[i].text);
    // Written here rather than left to the release, so a failure shows.
    if (!itemlist::WriteTexts(&file.ini, section, texts) || !IniFileSave(&file.ini)) return 0;
    m_modified = 0;
    return 1;
}

CItemMngr& FolderItemList()
{
    static CItemMngr list;
    return list;
}

CItemMngr& TypeItemList()
{
    static CItemMngr list;
    return list;
}

void LoadItemLists(BOOL shellMode)
{
    FolderItemList().Load(shellMode ? "FoldersSH" : "Folders");
    TypeItemList().Load(shellMode ? "TypesSH" : "Types");
    FolderItemList().AddSystemItems();
    for (UINT id = IDS_ITEM_TYPE_FIRST; id <= IDS_ITEM_TYPE_LAST; ++id) {
        WCHAR text[CItemMngr::kItemTextMax + 1];
        if (AfxLoadString(id, text, CItemMngr::kItemTextMax + 1) > 0) TypeItemList().AddItem(text, 0, FALSE);
    }
}

void SaveItemLists(BOOL shellMode)
{
    FolderItemList().Save(shellMode ? "FoldersSH" : "Folders");
    TypeItemList().Save(shellMode ? "TypesSH" : "Types");
}
