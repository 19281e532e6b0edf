#include "browseui/RaidPage.h"

#include <algorithm>
#include <cstring>

#include "desktop/UiServices.h"
#include "filesys/SyncFileSysRaid.h"
#include "platform/codepage.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "settingsui/TargetPicker.h"
#include "tasks/SideKinds.h"
#include "14-browseui.h"

namespace {

// Every kind but the mail stores, zip archives and the RAID itself.
constexpr DWORD kRaidMemberKinds = 0x3EFFD9;
// The password box takes at most this many characters.
constexpr int kRaidPasswordMax = 31;

std::u16string RaidText(UINT id)
{
    WCHAR text[512] = {};
    return AfxLoadString(id, text, 512) > 0 ? std::u16string(text) : std::u16string();
}

std::u16string RaidRoot(const std::u16string& typed)
{
    std::u16string root = typed;
    std::replace(root.begin(), root.end(), u'\\', u'/');
    if (root.empty() || root.back() != u'/') root += u'/';
    return root;
}

}   // namespace

CDlgBrowse_RAID::CDlgBrowse_RAID(CWnd* picker) : CDlgBrowse_NET(IDD_BROWSE_RAID, picker) {}

CVykPropertyBag CDlgBrowse_RAID::SettingsCopy() const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag;
}

BOOL CDlgBrowse_RAID::OnInitDialog()
{
    CDlgBrowse_NET::OnInitDialog();
    m_list.SubclassDlgItem(IDC_RAID_MEMBERS, this);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    SendDlgItemMessageW(m_hWnd, IDC_RAID_PASSWORD, EM_LIMITTEXT, kRaidPasswordMax, 0);
    RECT c{};
    ::GetClientRect(m_list.m_hWnd, &c);
    m_list.InsertColumn(0, RaidText(IDS_RAID_COLUMN_SYSTEM).c_str(), LVCFMT_LEFT, 100);
    m_list.InsertColumn(1, RaidText(IDS_RAID_COLUMN_FOLDER).c_str(), LVCFMT_LEFT, std::max<int>(2, c.right - 276));
    m_list.InsertColumn(2, RaidText(IDS_RAID_COLUMN_PARITY).c_str(), LVCFMT_LEFT, 60);
    m_list.InsertColumn(3, RaidText(IDS_RAID_COLUMN_STATE).c_str(), LVCFMT_LEFT, 100);
    FillMemberList();
    return TRUE;
}

int CDlgBrowse_RAID::LoadSettings(const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    WCHAR password[32] = {};
    uint32_t size = sizeof password - sizeof(WCHAR);
    if (!bag.GetProtectedData("Password", password, &size)) size = 0;
    password[std::min<uint32_t>(size / 2, kRaidPasswordMax)] = 0;
    if (m_hWnd) SetDlgItemTextW(m_hWnd, IDC_RAID_PASSWORD, password);
    std::fill(std::begin(password), std::end(password), u'\0');
    m_members.Load(bag);
    BYTE stored[16], digest[16];
    uint32_t storedSize = sizeof stored;
    m_members.CalcDigest(digest);
    if (bag.GetBase64Data("MD5", stored, &storedSize) && storedSize == 16 && std::memcmp(stored, digest, 16) != 0)
        ResMessageBoxEx(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd, 0, MB_OK | MB_ICONERROR, IDS_RAID_SETTING_CHANGED);
    m_saved.Assign(m_members);
    CDlgBrowse_NET::LoadSettings(rootPath, bag);
    m_selected = -1;
    FillMemberList();
    return 1;
}

int CDlgBrowse_RAID::ReadSettings(int validate)
{
    (void)validate;
    if (!m_hWnd) return 0;
    m_rootPath = RaidRoot(PathBoxText());
    WCHAR password[64] = {};
    GetDlgItemTextW(m_hWnd, IDC_RAID_PASSWORD, password, 64);
    if (m_members.GetCount() <= 2) {
        std::fill(std::begin(password), std::end(password), u'\0');
        ResMessageBoxEx(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd, 0, MB_OK | MB_ICONERROR, IDS_RAID_TOO_FEW);
        return 0;
    }
    // Deleted members never saved go; saved ones move behind the others,
    // kept until the RAID file system has dealt with them.
    std::vector<CSetting_RAID*> kept, deleted;
    while (m_members.GetCount() > 0) {
        CSetting_RAID* m = m_members.GetAt(0);
        m_members.RemoveAt(0);
        if (!m->isDeleted) kept.push_back(m);
        else if (m->synchronized) deleted.push_back(m);
        else delete m;
    }
    for (CSetting_RAID* m : kept) m_members.Append(m);
    for (CSetting_RAID* m : deleted) m_members.Append(m);
    m_members.Reconcile(m_saved);
    std::unique_lock<std::mutex> g(m_bagLock);
    // The cache folder is the side's own, not the page's: it stays.
    const WCHAR* cache = m_bag.GetString("strCacheDir");
    const std::u16string cacheDir = cache ? cache : u"";
    const bool hadCache = cache != nullptr;
    m_bag.RemoveAll();
    m_members.Save(m_bag);
    const size_t length = std::char_traits<char16_t>::length(password);
    m_bag.SetProtectedData("Password", password, static_cast<uint32_t>((length + 1) * sizeof(WCHAR)));
    std::fill(std::begin(password), std::end(password), u'\0');
    m_bag.SetString("strRootDir", m_rootPath.c_str());
    BYTE digest[16];
    m_members.CalcDigest(digest);
    m_bag.SetBase64Data("MD5", digest, sizeof digest);
    if (hadCache) m_bag.SetString("strCacheDir", cacheDir.c_str());
    g.unlock();
    FillMemberList();
    return 1;
}

int CDlgBrowse_RAID::SaveSettings(std::u16string& rootPath, CVykPropertyBag& bag, int validate)
{
    if (m_hWnd && !ReadSettings(validate) && validate) return 0;
    rootPath = m_rootPath;
    std::lock_guard<std::mutex> g(m_bagLock);
    bag.CopyFrom(m_bag);
    return 1;
}

bool CDlgBrowse_RAID::HasConnectionSettings() const
{
    std::lock_guard<std::mutex> g(m_bagLock);
    return m_bag.GetCount() > 0;
}

CSyncFileSys* CDlgBrowse_RAID::NewFileSys() { return new (std::nothrow) CSyncFileSys_RAID(); }

bool CDlgBrowse_RAID::Saved(const CSetting_RAID* member) const { return member && m_saved.FindMember(*member) >= 0; }

CSetting_RAID* CDlgBrowse_RAID::MemberAt(int row) const
{
    return row < 0 || row >= m_list.GetItemCount() ? nullptr : reinterpret_cast<CSetting_RAID*>(m_list.GetItemData(row));
}

int CDlgBrowse_RAID::RowOf(const CSetting_RAID* member) const
{
    for (int i = 0; i < m_list.GetItemCount(); ++i)
        if (MemberAt(i) == member) return i;
    return -1;
}

void CDlgBrowse_RAID::ShowMemberRow(int row)
{
    CSetting_RAID* m = MemberAt(row);
    if (!m) return;
    const WCHAR* name = GetFileSysTypeShortName(m->sideType);
    m_list.SetItemText(row, 0, name ? name : u"");
    const WCHAR* root = m->targetSettings.GetString("strRootDir");
    m_list.SetItemText(row, 1, root ? root : u"");
    m_list.SetItemText(row, 2, m->isParity ? RaidText(IDS_RAID_COLUMN_PARITY).c_str() : u"");
    m_list.SetItemText(row, 3, m->state == 1   ? RaidText(IDS_RAID_STATE_NEW).c_str()
                               : m->state == 2 ? RaidText(IDS_RAID_STATE_DELETED).c_str()
                                               : u"");
}

void CDlgBrowse_RAID::FillMemberList()
{
    if (!m_list.m_hWnd) return;
    m_list.DeleteAllItems();
    for (int i = 0; i < m_members.GetCount(); ++i) {
        CSetting_RAID* m = m_members.GetAt(i);
        if (m->isDeleted) m->state = 2;
        const int row = m_list.InsertItem(i, u"");
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(m));
        ShowMemberRow(row);
    }
    if (m_selected >= m_list.GetItemCount()) m_selected = m_list.GetItemCount() - 1;
    if (m_selected >= 0) m_list.SetItemState(m_selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    FollowSelection();
}

void CDlgBrowse_RAID::FollowSelection()
{
    const CSetting_RAID* m = MemberAt(m_selected);
    ::EnableWindow(GetDlgItem(IDC_RAID_MODIFY), m != nullptr);
    ::EnableWindow(GetDlgItem(IDC_RAID_DELETE), m && !m->isDeleted);
    ::EnableWindow(GetDlgItem(IDC_RAID_UNDELETE), m && m->isDeleted);
}

void CDlgBrowse_RAID::EditMember(int row)
{
    CSetting_RAID* replaced = row >= 0 ? MemberAt(row) : nullptr;
    if (row >= 0 && !replaced) return;
    auto picked = std::make_unique<CSetting_RAID>();
    std::u16string root;
    if (replaced) {
        picked->CopyFrom(*replaced);
        const WCHAR* r = replaced->targetSettings.GetString("strRootDir");
        root = r ? r : u"";
    }
    DWORD kind = picked->sideType;
    CDlgBrowseFolderAll picker(m_hWnd);
    if (!picker.BrowseTarget(m_hWnd, kRaidMemberKinds, kind, root, picked->targetSettings)) return;
    // Local folders and shares end in this system's separator too.
    if (root.empty() || (root.back() != u'/' && root.back() != u'\\')) root += u'/';
    if (root.size() > 259) root.resize(259);
    picked->targetSettings.SetString("strRootDir", root.c_str());
    picked->SetSideType(kind);
    if (replaced && replaced->IsSameTarget(*picked)) {
        replaced->SetSideType(kind);
        replaced->targetSettings.CopyFrom(picked->targetSettings);
        ShowMemberRow(row);
        return;
    }
    CSetting_RAID* reached = nullptr;
    const int found = m_members.FindMember(*picked);
    if (found < 0) {
        GUID guid;
        CoCreateGuid(&guid);
        std::memcpy(picked->guid, &guid, sizeof picked->guid);
        picked->rebuild = RAID_REBUILD_NEW;
        picked->isDeleted = 0;
        picked->state = 1;
        if (replaced) {
            picked->isParity = replaced->isParity;
            picked->tableInvalid = replaced->tableInvalid;
            picked->synchronized = replaced->synchronized;
            std::memcpy(picked->table, replaced->table, sizeof picked->table);
        } else {
            picked->isParity = 0;
            picked->tableInvalid = 1;
            picked->synchronized = 0;
        }
        const int at = m_members.AddOrUpdate(*picked);
        reached = at >= 0 ? m_members.GetAt(at) : nullptr;
    } else {
        reached = m_members.GetAt(found);
        reached->SetSideType(kind);
        reached->targetSettings.CopyFrom(picked->targetSettings);
    }
    if (!reached) return;
    if (reached->isDeleted) {
        reached->isDeleted = 0;
        reached->state = Saved(reached) ? 0 : 1;
    }
    const int existing = RowOf(reached);
    if (existing >= 0) {
        if (existing != row) ClickMember(existing, false);
        ShowMemberRow(existing);
        return;
    }
    for (int i = 0; i < m_list.GetItemCount(); ++i) m_list.SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (replaced) {
        replaced->isDeleted = 1;
        replaced->state = 2;
        ShowMemberRow(row);
    }
    const int at = m_list.InsertItem(replaced ? row : m_list.GetItemCount(), u"");
    m_list.SetItemData(at, reinterpret_cast<DWORD_PTR>(reached));
    ShowMemberRow(at);
    m_list.SetItemState(at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_selected = at;
    FollowSelection();
    Layout();
}

void CDlgBrowse_RAID::DeleteMember()
{
    CSetting_RAID* m = MemberAt(m_selected);
    if (!m) return;
    m->isDeleted = 1;
    m->state = 2;
    if (Saved(m)) {
        ShowMemberRow(m_selected);
        FollowSelection();
        return;
    }
    m_list.DeleteItem(m_selected);
    BYTE guid[16];
    std::memcpy(guid, m->guid, sizeof guid);
    m_members.RemoveByGuid(guid);
    if (m_list.GetItemCount() == 0) {
        m_selected = -1;
    } else {
        m_selected = std::min(m_selected, m_list.GetItemCount() - 1);
        m_list.SetItemState(m_selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    FollowSelection();
    Layout();
}

void CDlgBrowse_RAID::UndeleteMember()
{
    CSetting_RAID* m = MemberAt(m_selected);
    if (!m) return;
    m->isDeleted = 0;
    m->state = Saved(m) ? 0 : 1;
    ShowMemberRow(m_selected);
    FollowSelection();
}

void CDlgBrowse_RAID::ClickMember(int row, bool parityCell)
{
    CSetting_RAID* m = MemberAt(row);
    if (!m) return;
    if (m_selected >= 0 && m_selected != row) m_list.SetItemState(m_selected, 0, LVIS_SELECTED | LVIS_FOCUSED);
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_selected = row;
    FollowSelection();
    if (!parityCell || m->isParity) return;
    if (m->synchronized &&
        ResMessageBoxEx(::GetParent(m_hWnd) ? ::GetParent(m_hWnd) : m_hWnd, 0, MB_OKCANCEL | MB_ICONQUESTION,
                        IDS_RAID_CHANGE_PARITY) != IDOK)
        return;
    m_members.SetParity(m);
    for (int i = 0; i < m_list.GetItemCount(); ++i) ShowMemberRow(i);
}

BOOL CDlgBrowse_RAID::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDC_RAID_ADD: EditMember(-1); return TRUE;
        case IDC_RAID_MODIFY: EditMember(m_selected); return TRUE;
        case IDC_RAID_DELETE: DeleteMember(); return TRUE;
        case IDC_RAID_UNDELETE: UndeleteMember(); return TRUE;
        default: break;
        }
    }
    return CDlgBrowse_NET::OnCommand(wParam, lParam);
}

BOOL CDlgBrowse_RAID::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom == IDC_RAID_MEMBERS && (h->code == NM_CLICK || h->code == NM_DBLCLK)) {
        // The click's point, as the list's client coordinates.
        LVHITTESTINFO hit{};
        GetCursorPos(&hit.pt);
        ::ScreenToClient(m_list.m_hWnd, &hit.pt);
        m_list.SubItemHitTest(&hit);
        if (hit.iItem >= 0) {
            ClickMember(hit.iItem, h->code == NM_CLICK && hit.iSubItem == 2);
            if (h->code == NM_DBLCLK) EditMember(hit.iItem);
        }
        *result = 0;
        return TRUE;
    }
    if (h->idFrom == IDC_RAID_MEMBERS && h->code == LVN_ITEMCHANGED) {
        const auto* n = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if ((n->uChanged & LVIF_STATE) && (n->uNewState & LVIS_SELECTED) && n->iItem != m_selected) {
            m_selected = n->iItem;
            FollowSelection();
        }
        *result = 0;
        return TRUE;
    }
    return CDlgBrowse_NET::OnNotify(wParam, lParam, result);
}

void CDlgBrowse_RAID::ShowSettings(int shown)
{
    for (int id : {IDC_RAID_LABEL, IDC_RAID_ADD, IDC_RAID_MODIFY, IDC_RAID_DELETE, IDC_RAID_UNDELETE,
                   IDC_RAID_PASSWORD_LABEL, IDC_RAID_PASSWORD, IDC_RAID_MEMBERS})
        if (HWND w = GetDlgItem(id)) ::ShowWindow(w, shown ? SW_SHOW : SW_HIDE);
}

int CDlgBrowse_RAID::LayoutSettings(int left, int right, int top, int rowHeight)
{
    if (!m_tree.m_hWnd || !m_list.m_hWnd) return top;
    const auto item = [this](int id) { return GetDlgItem(id); };
    const auto width = [&](int id) {
        WCHAR text[128] = {};
        const int n = GetWindowTextW(item(id), text, 128);
        std::u16string shown;
        for (int i = 0; i < n; ++i)
            if (text[i] != u'&') shown += text[i];
        HDC dc = ::GetDC(item(id));
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item(id), WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        SelectObject(dc, old);
        ::ReleaseDC(item(id), dc);
        return static_cast<int>(size.cx);
    };
    const int h = rowHeight, label = std::max(width(IDC_RAID_LABEL), width(IDC_RAID_PASSWORD_LABEL)) + 10;
    RECT e{};
    ::GetWindowRect(item(IDC_RAID_PASSWORD), &e);
    const int editH = e.bottom - e.top;
    int x = left + 4 + label + 4;
    int y = top + 4;
    ::MoveWindow(item(IDC_RAID_LABEL), left + 4, y + (h - editH / 2 - 4) / 2, label, editH, TRUE);
    int modifyRight = x;
    for (int id : {IDC_RAID_ADD, IDC_RAID_MODIFY, IDC_RAID_DELETE, IDC_RAID_UNDELETE}) {
        const int w = width(id) + 32;
        ::MoveWindow(item(id), x, y, w, h, TRUE);
        x += w + 4;
        if (id == IDC_RAID_MODIFY) modifyRight = x - 4;
    }
    y += h + 4;
    ::MoveWindow(item(IDC_RAID_PASSWORD_LABEL), left + 4, y + (editH - editH / 2 - 4) / 2, label, editH, TRUE);
    const int boxLeft = left + 4 + label + 4;
    ::MoveWindow(item(IDC_RAID_PASSWORD), boxLeft, y, std::max(60, modifyRight - boxLeft), editH, TRUE);
    y += editH + 4;
    const int rows = m_members.GetCount() + 2;
    const int listH = (GetSystemMetrics(SM_CYMENU) + 2) * rows;
    const int listW = std::max(0, right - left - 8);
    ::MoveWindow(m_list.m_hWnd, left + 4, y, listW, listH, TRUE);
    m_list.SetColumnWidth(1, std::max(0, listW - 276));
    return y + listH + 4;
}
