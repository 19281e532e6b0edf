#include "settingsui/PropertyPageVss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/ShadowCopy.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/datafolders.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "uikit/BitmapLabel.h"
#include "uikit/ScaledImageList.h"
#include "13-settingsui.h"
#include "15-views.h"

namespace {

constexpr LPARAM kVssWriterItem = 0xFFFF;   // low word of a writer's item data

LPARAM VssItemData(size_t writer, size_t componentPlusOne)
{
    return static_cast<LPARAM>((writer << 16) | componentPlusOne);
}

// The root whose volume the writers are listed for: the run's source, in
// a two-way task the first local side; empty for remote sides.
std::u16string VssSourceRoot(const tagSYNC_ITEM& task)
{
    const tagSYNC_GENERAL& g = task.General;
    const bool local1 = IsLocalOrShareSideKind(g.Side1.dwFileSys), local2 = IsLocalOrShareSideKind(g.Side2.dwFileSys);
    const tagSYNC_SIDE* side = nullptr;
    if (g.iDirection == DIRECTION_1_TO_2) side = local1 ? &g.Side1 : nullptr;
    else if (g.iDirection == DIRECTION_2_TO_1) side = local2 ? &g.Side2 : nullptr;
    else side = local1 ? &g.Side1 : local2 ? &g.Side2 : nullptr;
    if (!side) return u"";
    tagSYNC_SIDE resolved;
    resolved = *side;
    resolved.ResolveRootPath();
    return resolved.szRootPath[0] ? std::u16string(resolved.szRootPath) : std::u16string(side->szFolder);
}

}   // namespace

int WriteVssWriterListing(const CVssWriterTree& tree)
{
    const std::string folder = Utf8FromWide(GetUserDataFolder(true)) + "Log";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(dir);
        return 0;
    }
    const int fd = ::openat(dir, "VSS_Writers.txt", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0) return 0;
    std::string bytes;
    for (char16_t c : tree.Listing()) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(4, '\0');
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole ? 1 : 0;
}

CPropertyPageVss::CPropertyPageVss() : CMyPropertyPage(IDD_PAGE_VSS) {}

BOOL CPropertyPageVss::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    m_tree.Attach(::GetDlgItem(m_hWnd, IDC_VSS_TREE));
    m_picture.Attach(::GetDlgItem(m_hWnd, IDC_VSS_PICTURE), IDB_VSS_PICTURE, nullptr, CLR_INVALID, TRUE, FALSE);
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_VSS_ON), kBitmapLabelShield | 2, 1);
    int dpi = static_cast<int>(GetDpiForWindow(m_hWnd));
    if (dpi <= 0) dpi = 96;
    m_images = LoadScaledImageList(IDB_VSS_ITEMS, 5, dpi);
    m_marks = LoadScaledImageList(IDB_FILE_VIEW_CHECKS, 7, dpi);
    m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_images));
    m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(m_marks));
    Load();
    return TRUE;
}

void CPropertyPageVss::Load()
{
    const tagSYNC_VSS& v = TaskSheet().working.VSS;
    SetChecked(IDC_VSS_ON, v.bUseVolumeShadowCopy != 0);
    SetChecked(IDC_VSS_ONLY_OPEN, v.bVSSCheckOpen != 0);
    EnableItem(IDC_VSS_ONLY_OPEN, v.bUseVolumeShadowCopy != 0);
    if (!v.bUseVolumeShadowCopy || v.pszWriters) {
        if (v.pszWriters) m_writers.ParseWriterList(v.pszWriters, VSS_PARSE_SAVED);
        ShowTree();
    } else {
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_VSS_REFRESH, BN_CLICKED), 0);
    }
}

BOOL CPropertyPageVss::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

void CPropertyPageVss::Save()
{
    tagSYNC_VSS& v = TaskSheet().working.VSS;
    const bool on = Checked(IDC_VSS_ON);
    v.bUseVolumeShadowCopy = on ? 1 : 0;
    v.bVSSCheckOpen = on && Checked(IDC_VSS_ONLY_OPEN) ? 1 : 0;
    std::free(v.pszWriters);
    const std::u16string text = m_writers.SaveText();
    v.pszWriters = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (v.pszWriters) text.copy(v.pszWriters, text.size()), v.pszWriters[text.size()] = 0;
    WriteVssWriterListing(m_writers);
}

BOOL CPropertyPageVss::OnKillActive()
{
    Save();
    return LeaveWithSave(true);
}

BOOL CPropertyPageVss::OnWizardFinish()
{
    Save();
    return FinishWithSave(true, kFinishIndexVss);
}

void CPropertyPageVss::RefreshWriters()
{
    HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    const std::u16string root = VssSourceRoot(TaskSheet().working);
    const std::u16string volume = root.empty() ? root : ShadowCopyVolumeOf(root.c_str());
    if (!volume.empty()) {
        if (HGLOBAL block = m_helper.ListVssWriters(volume.c_str())) {
            const auto* text = static_cast<const WCHAR*>(GlobalLock(block));
            const size_t units = GlobalSize(block) / sizeof(WCHAR);
            size_t length = 0;
            while (text && length < units && text[length]) ++length;
            m_writers.ParseWriterList(text ? std::u16string(text, length) : std::u16string(), VSS_PARSE_LISTING);
            m_writers.ParseWriterList(kVssDefaultWriters, VSS_PARSE_DEFAULTS);
            GlobalUnlock(block);
            GlobalFree(block);
        } else {
            AppLogPrintf(u"No snapshot writers could be listed for %s.", volume.c_str());
        }
    }
    m_listed = true;
    ShowTree();
    ::SetCursor(old);
}

void CPropertyPageVss::ShowTree()
{
    m_tree.SetRedraw(FALSE);
    m_tree.DeleteAllItems();
    m_writerItems.clear();
    m_componentItems.clear();
    const std::vector<tagVSS_TREE_ITEM>& writers = m_writers.Writers();
    for (size_t w = 0; w < writers.size(); ++w) {
        const tagVSS_TREE_ITEM& writer = writers[w];
        const int image = writer.kind == VSS_KIND_ERROR ? 4 : 0;
        TVINSERTSTRUCTW insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
        insert.item.pszText = const_cast<WCHAR*>(writer.name.c_str());
        insert.item.iImage = image;
        insert.item.iSelectedImage = writer.kind == VSS_KIND_ERROR ? 4 : 1;
        insert.item.lParam = VssItemData(w, kVssWriterItem);
        insert.item.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(writer.mark));
        insert.item.stateMask = TVIS_STATEIMAGEMASK;
        HTREEITEM parent = m_tree.InsertItem(&insert);
        m_writerItems.push_back(parent);
        m_componentItems.emplace_back();
        for (size_t c = 0; c < writer.components.size(); ++c) {
            insert.hParent = parent;
            insert.item.pszText = const_cast<WCHAR*>(writer.components[c].name.c_str());
            insert.item.iImage = 2;
            insert.item.iSelectedImage = 3;
            insert.item.lParam = VssItemData(w, c + 1);
            insert.item.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(writer.components[c].mark));
            m_componentItems.back().push_back(m_tree.InsertItem(&insert));
        }
        m_tree.Expand(parent, TVE_EXPAND);
    }
    m_tree.SetRedraw(TRUE);
    ::InvalidateRect(m_tree.m_hWnd, nullptr, TRUE);
}

void CPropertyPageVss::ShowMarks(size_t writer)
{
    const tagVSS_TREE_ITEM& w = m_writers.Writers()[writer];
    m_tree.SetItemState(m_writerItems[writer], INDEXTOSTATEIMAGEMASK(static_cast<UINT>(w.mark)), TVIS_STATEIMAGEMASK);
    for (size_t c = 0; c < w.components.size(); ++c)
        m_tree.SetItemState(m_componentItems[writer][c], INDEXTOSTATEIMAGEMASK(static_cast<UINT>(w.components[c].mark)),
                            TVIS_STATEIMAGEMASK);
}

void CPropertyPageVss::ClickItem(HTREEITEM item)
{
    const LPARAM data = static_cast<LPARAM>(m_tree.GetItemData(item));
    const size_t writer = static_cast<size_t>(data >> 16);
    const size_t low = static_cast<size_t>(data & 0xFFFF);
    if (writer >= m_writerItems.size()) return;
    m_writers.Click(writer, low == static_cast<size_t>(kVssWriterItem) ? -1 : static_cast<int>(low) - 1);
    ShowMarks(writer);
    m_tree.SelectItem(item);
}

BOOL CPropertyPageVss::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED && id == IDC_VSS_ON) {
        const bool on = Checked(IDC_VSS_ON);
        SetChecked(IDC_VSS_ONLY_OPEN, on && GlobalSettings().bForceCreateVSS == 0);
        EnableItem(IDC_VSS_ONLY_OPEN, on);
        if (on && !m_listed) RefreshWriters();
    } else if (HIWORD(wParam) == BN_CLICKED && id == IDC_VSS_REFRESH) {
        RefreshWriters();
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageVss::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr && hdr->hwndFrom == m_tree.m_hWnd) {
        // A second quick click comes as a double click: it moves the mark again.
        if (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK) {
            POINT p{};
            ::GetCursorPos(&p);
            ::ScreenToClient(m_tree.m_hWnd, &p);
            UINT flags = 0;
            HTREEITEM hit = m_tree.HitTest(p, &flags);
            if (hit && (flags & TVHT_ONITEMSTATEICON)) {
                ClickItem(hit);
                *result = 1;
                return TRUE;
            }
        } else if (hdr->code == TVN_KEYDOWN) {
            // Space moves the selected item's mark as a click on it does.
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
            if (key->wVKey == VK_SPACE && m_tree.GetSelectedItem()) {
                ClickItem(m_tree.GetSelectedItem());
                *result = 1;
                return TRUE;
            }
        }
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CPropertyPageVss::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DESTROY) {
        m_picture.Attach(nullptr, 0, nullptr, CLR_INVALID, FALSE, FALSE);
        DetachBitmapLabels(m_hWnd);
        m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
        m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, 0);
        if (m_images) ImageList_Destroy(m_images);
        if (m_marks) ImageList_Destroy(m_marks);
        m_images = m_marks = nullptr;
        m_tree.Detach();
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
