/*
 * Edits where a task keeps its backups and how they are divided into subfolders. OnSetActive fills
 * the mode list and loads the working section; Save reads the controls into a section passed by
 * the caller, checks the target against the whole task and derives the root path. SaveSection
 * hands Save a copy and stores it only on success. Browse, OnDrop and the on/off box write to the
 * working section at once. m_zip is shared by these steps and decides how the folder is shown and
 * completed, so it must follow the target's kind.
 */
#include "settingsui/PropertyPageBackup.h"

#include <algorithm>

#include "desktop/UiServices.h"
#include "foundation/FileUtils.h"
#include "foundation/SafeText.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "settingsui/BackupPageRules.h"
#include "settingsui/SideLocation.h"
#include "settingsui/TargetPicker.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskOptionRules.h"
#include "13-settingsui.h"


CPropertyPageBackup::CPropertyPageBackup() : CMyPropertyPage(IDD_PAGE_BACKUP) {}

BOOL CPropertyPageBackup::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // While this is set, each activation switches backup on. It is cleared once the page has been
    // left successfully.
    m_newTask = TaskSheet().bNewTask;
    const int browse = IDC_BACKUP_BROWSE;
    PlainBrowseButtons(&browse, 1);
    RECT kind0{};
    GetFileSysTypeIconRect(SIDE_LOCAL, kind0);
    m_icon.Attach(GetDlgItem(IDC_BACKUP_ICON), IDB_SIDE_KINDS, &kind0, CLR_INVALID, TRUE, FALSE);
    // The button under the label, the icon under the button, the editor
    // beside them down to the note.
    auto clientRect = [this](int id) {
        // Window rectangles come in screen coordinates, but moving child windows needs the client
        // coordinates of the page.
        RECT r{};
        ::GetWindowRect(GetDlgItem(id), &r);
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        ::ScreenToClient(m_hWnd, &a);
        ::ScreenToClient(m_hWnd, &b);
        return RECT{a.x, a.y, b.x, b.y};
    };
    const RECT label = clientRect(IDC_BACKUP_FOLDER_LABEL), frame = clientRect(IDC_BACKUP_FRAME),
               note = clientRect(IDC_BACKUP_NOTE), button = clientRect(IDC_BACKUP_BROWSE);
    // Falls back to 96 if the window's DPI cannot be read, which leaves the scaling below at 1:1.
    const int dpi = static_cast<int>(GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96);
    const int bw = button.right - button.left, bh = button.bottom - button.top;
    ::MoveWindow(GetDlgItem(IDC_BACKUP_BROWSE), label.left, label.bottom + 3, bw, bh, TRUE);
    ::SetWindowPos(GetDlgItem(IDC_BACKUP_ICON), nullptr, label.left, label.bottom + 3 + bh + 3, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The left edge must clear both the icon and the button, so the wider one wins. At 192 DPI the
    // icon part is 70; a button 60 wide needs 63, so the editor starts 70 to the right of the
    // label.
    const RECT er{label.left + std::max(MulDiv(35, dpi, 96), bw + 3), label.bottom + 3, frame.right - 3, note.top - 3};
    m_editor.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, er, m_hWnd, IDC_BACKUP_EDITOR);
    ::SetWindowPos(m_editor.GetSafeHwnd(), GetDlgItem(IDC_BACKUP_ICON), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_editor.SetFontSize(12);
    m_editor.SetFormat(u"%1H%%2H256W1%%3S");
    // Field 1 shows the device and field 3 an example name, both set by code. Only the folder in
    // field 2 can be typed.
    m_editor.SetFieldReadOnly(1, true);
    m_editor.SetFieldReadOnly(3, true);
    m_editor.UpdateLayout();
    DragAcceptFiles(m_hWnd, TRUE);
    return TRUE;
}

// Refilled on each activation because the last entry depends on the filter, which belongs to
// another section of the task.
void CPropertyPageBackup::FillModes()
{
    const tagSYNC_FILTER& filter = TaskSheet().working.Filter;
    SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_RESETCONTENT, 0, 0);
    const UINT names[5] = {IDS_SUBFOLDER_NONE, IDS_SUBFOLDER_DAY, IDS_SUBFOLDER_RUN, IDS_SUBFOLDER_WEEK, IDS_SUBFOLDER_MONTH};
    auto add = [this](UINT id, int mode) {
        WCHAR text[160] = {};
        AfxLoadString(id, text, 160);
        const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // The mode travels as item data, at the index the list returned. Reading it back this way
        // keeps the rest of the page independent of list positions.
        SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_SETITEMDATA, static_cast<WPARAM>(at), mode);
    };
    // The position in names is stored as the mode number, so the order of the array must match the
    // mode values 0 to 4.
    for (int i = 0; i < 5; ++i) add(names[i], i);
    if (OffersTimeRangeMode(filter)) add(filter.iTimeType == 2 ? IDS_SUBFOLDER_POPUP : IDS_SUBFOLDER_FILTER, SUBFOLDER_TIME_RANGE);
}

// Gives -1 when nothing is selected. Save refuses that value, while the display code turns it into
// 0.
int CPropertyPageBackup::SelectedMode() const
{
    const LRESULT sel = SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_GETCURSEL, 0, 0);
    return sel < 0 ? -1 : static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

void CPropertyPageBackup::EnableControls(bool on)
{
    // The on/off box itself is not in the list; if it were disabled too, backup could not be
    // switched on again.
    for (int id : {IDC_BACKUP_BROWSE, IDC_BACKUP_NEW_FILES, IDC_BACKUP_MODE, IDC_BACKUP_FULL_DAYS, IDC_BACKUP_PRESERVING})
        EnableItem(id, on);
    ::EnableWindow(m_editor.GetSafeHwnd(), on ? TRUE : FALSE);
}

// A null side stands for backup switched off: the icon falls back to the local kind and all three
// fields are emptied.
void CPropertyPageBackup::ShowTarget(const tagSYNC_SIDE* side, uint32_t mode)
{
    RECT r{};
    GetFileSysTypeIconRect(side ? side->dwFileSys : SIDE_LOCAL, r);
    m_icon.SetBitmap(IDB_SIDE_KINDS, &r);
    if (!side) {
        for (int f = 1; f <= 3; ++f) m_editor.SetFieldText(f, u"");
        m_editor.UpdateLayout();
        return;
    }
    std::u16string path = side->szFolder;
    // An archive D:\b\set.zip is shown as D:\b\set. The length test keeps a name that is nothing
    // but ".zip" from becoming empty.
    if ((side->dwFileSys & SIDE_ZIP) && path.size() > 4 && WcsICmp(path.c_str() + path.size() - 4, u".zip") == 0)
        path.resize(path.size() - 4);
    ShowSideLocation(m_editor, *side, path.c_str(), true);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The example uses the current time, so the user sees the name a backup made now would get.
    m_editor.SetFieldText(3, BackupExampleName(mode, m_zip, now, TaskSheet().working.Filter).c_str());
    m_editor.UpdateLayout();
}

void CPropertyPageBackup::Load(const tagSYNC_BACKUP& b)
{
    SetChecked(IDC_BACKUP_ON, b.bBackup != 0);
    SetChecked(IDC_BACKUP_NEW_FILES, b.bBackupNewFile != 0);
    const LRESULT n = SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_GETCOUNT, 0, 0);
    // Deselects first, so a stored mode that is no longer offered leaves the list blank instead of
    // showing a wrong one.
    SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    for (LRESULT i = 0; i < n; ++i)
        if (SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) ==
            static_cast<LRESULT>(b.dwSubFolderMode))
            SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    EnableControls(b.bBackup != 0);
    ShowTarget(b.bBackup ? &b.SideB : nullptr, b.dwSubFolderMode);
    SetItemText(IDC_BACKUP_FULL_DAYS, FullBackupDaysText(b.dwFullBackupMinutes));
    // Without subfolders the box shows 0, whatever number is stored.
    SetDlgItemInt(m_hWnd, IDC_BACKUP_PRESERVING, b.dwSubFolderMode != SUBFOLDER_NONE ? b.iMaxPreservingDays : 0, FALSE);
}

BOOL CPropertyPageBackup::OnSetActive()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    if (m_newTask) w.Backup.bBackup = 1;
    // The order matters: the target display reads m_zip, and Load can select only modes that
    // FillModes has already added.
    m_zip = w.Backup.bZipBackup != 0;
    FillModes();
    m_lastMode = w.Backup.dwSubFolderMode;
    Load(w.Backup);
    return CMyPropertyPage::OnSetActive();
}

// Returns false if the page must stay open. By then b may be partly filled, so a caller that must
// keep its section passes a copy.
bool CPropertyPageBackup::Save(tagSYNC_BACKUP& b)
{
    tagSYNC_ITEM& w = TaskSheet().working;
    b.bBackup = Checked(IDC_BACKUP_ON) ? 1 : 0;
    b.bBackupNewFile = Checked(IDC_BACKUP_NEW_FILES) ? 1 : 0;
    const int mode = SelectedMode();
    if (mode < 0) {
        // A blank list gets its first entry selected and the save is refused, so the user sees the
        // choice before it is stored.
        SendDlgItemMessageW(m_hWnd, IDC_BACKUP_MODE, CB_SETCURSEL, 0, 0);
        return false;
    }
    std::u16string preserving = ItemText(IDC_BACKUP_PRESERVING, 16);
    if (!SaveBackupSchedule(b, mode, ItemText(IDC_BACKUP_FULL_DAYS, 30), preserving)) {
        // The rule may have changed the text it was given, so it is written back before the focus
        // moves there.
        SetItemText(IDC_BACKUP_PRESERVING, preserving);
        FocusEdit(IDC_BACKUP_PRESERVING);
        return false;
    }
    // With backup off the target is not checked, so an unusable folder cannot block the page. The
    // filter flag is cleared in the working task itself, as it is not part of b.
    if (!b.bBackup) {
        b.bZipBackup = 0;
        b.bEncryptBackup = 0;
        w.Filter.bBackupNoChanged = 0;
        m_zip = false;
        return true;
    }
    tagSYNC_SIDE& side = b.SideB;
    std::u16string folder = SideFolderFromEditor(m_editor, side.dwFileSys);
    // Emptiness is judged by the typed field, not by the built path. An extension or separator
    // added below therefore cannot make a blank entry look like a folder.
    const bool empty = EditorFieldText(m_editor, 2, kSideFolderSize).empty();
    // Line breaks, tabs and wildcards are dropped without a message, as they can come in with
    // pasted text and do not belong in a folder name.
    std::erase_if(folder, [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t' || c == u'*' || c == u'?'; });
    // An archive is shown without its extension and stored with it.
    if (m_zip && !folder.empty() && !(folder.size() > 4 && WcsICmp(folder.c_str() + folder.size() - 4, u".zip") == 0))
        folder += u".zip";
    else if (!m_zip && !folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
        folder += IsRemoteSideKindNoRaid(side.dwFileSys) ? u'/' : SidePathSeparator(side.dwFileSys, folder.c_str());
    SafeCopyW(side.szFolder, empty ? u"" : folder.c_str(), kSideFolderSize);
    // For local and share targets the device is the identity looked up from the folder's volume.
    // Other kinds keep what the read-only first field shows.
    if (IsLocalOrShareSideKind(side.dwFileSys)) {
        WCHAR identity[kSideDeviceSize] = {}, root[MAX_PATH] = {};
        int kind = 0;
        GetVolumeIdentity(side.szFolder, identity, kSideDeviceSize, root, &kind);
        SafeCopyW(side.szDevice, identity, kSideDeviceSize);
    } else {
        SafeCopyW(side.szDevice, EditorFieldText(m_editor, 1, kSideDeviceSize - 1).c_str(), kSideDeviceSize);
    }
    {
        // The checks need the whole task (the sides): a copy with this section.
        tagSYNC_ITEM probe;
        CopySyncItem(&probe, &w);
        probe.Backup.SideB = side;
        const int refusal = CheckBackupTarget(probe);
        if (refusal == kBackupInsideSides) {
            ResMessageBoxEx(::GetParent(m_hWnd), 0, MB_OK | MB_ICONWARNING, IDS_BACKUP_INSIDE_SIDES);
            ::SetFocus(m_editor.GetSafeHwnd());
            return false;
        }
        if (refusal == 1) {
            // No folder: the default place beside a local side is proposed.
            probe.Backup.bBackup = 1;
            if (SetDefaultBackupFolder(&probe, m_zip)) {
                // The proposal is only shown. The save still fails, so the user can accept it by
                // leaving again or change it.
                side = probe.Backup.SideB;
                ShowTarget(&side, b.dwSubFolderMode);
            } else {
                ::SetFocus(m_editor.GetSafeHwnd());
            }
            return false;
        }
        if (refusal) {
            ::SetFocus(m_editor.GetSafeHwnd());
            return false;
        }
    }
    // Runs after the checks, and before the properties below, which store the root path it works
    // out.
    side.ResolveRootPath(nullptr);
    if (IsRemoteSideKindNoRaid(side.dwFileSys)) side.Property.SetString("strRootDir", side.szRootPath);
    m_zip = (side.dwFileSys & SIDE_ZIP) != 0;
    if (m_zip) side.Property.SetString("szZipFile", side.szRootPath);
    b.bZipBackup = m_zip ? 1 : 0;
    return true;
}

bool CPropertyPageBackup::SaveSection()
{
    // Saved into a copy: a refused page leaves the section as it was.
    tagSYNC_BACKUP section = TaskSheet().working.Backup;
    if (!Save(section)) return false;
    TaskSheet().working.Backup = section;
    return true;
}

BOOL CPropertyPageBackup::OnKillActive()
{
    if (!SaveSection()) return FALSE;
    // Reached only after a successful save. From now on, coming back to the page respects a backup
    // the user has switched off.
    m_newTask = false;
    return CMyPropertyPage::OnKillActive();
}

BOOL CPropertyPageBackup::OnWizardFinish() { return FinishWithSave(SaveSection(), kFinishIndexBackup); }

void CPropertyPageBackup::Browse()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    tagSYNC_SIDE& side = w.Backup.SideB;
    WCHAR label[kSideFolderSize] = {}, path[kSideFolderSize] = {};
    SplitLabeledPath(side.szFolder, label, path);
    std::u16string location = path;
    DWORD kind = side.dwFileSys;
    CDlgBrowseFolderAll picker(m_hWnd);
    // A cancelled picker returns before the kind and folder are replaced.
    if (picker.BrowseTarget(m_hWnd, 0x3EFFF9, kind, location, side.Property) != 1) return;
    side.dwFileSys = kind;
    m_zip = kind == SIDE_ZIP;
    // Cut to 258 characters, so that with the added separator the folder has at most 259.
    std::u16string folder = location.substr(0, 258);
    if (!m_zip && (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')))
        folder += IsRemoteSideKindNoRaid(kind) ? u'/' : SidePathSeparator(kind, folder.c_str());
    SafeCopyW(side.szFolder, folder.c_str(), kSideFolderSize);
    if (w.Backup.bBackup) ShowTarget(&side, static_cast<uint32_t>(std::max(0, SelectedMode())));
    if (IsRemoteSideKindNoRaid(kind)) w.CopyOptions.iVerification = 1;
}

void CPropertyPageBackup::OnDrop(HDROP drop, LRESULT* result)
{
    POINT pt{};
    DragQueryPoint(drop, &pt);
    *result = 1;
    WCHAR path[261] = {};
    // Only a drop on the editor counts, and only the first file of a group is used.
    if (RealChildWindowFromPoint(m_hWnd, pt) == m_editor.GetSafeHwnd() && DragQueryFileW(drop, 0, path, 261)) {
        tagSYNC_SIDE& side = TaskSheet().working.Backup.SideB;
        const std::u16string p = path;
        // This value means not accepted. It stays for files other than .zip archives, and the
        // target is then left alone.
        DWORD kind = 0xFFFFFFFF;
        if (PathKind(path) == 2) kind = p.rfind(u"\\\\", 0) == 0 ? SIDE_SHARE : SIDE_LOCAL;
        else if (PathKind(path) == 1 && p.size() > 4 && WcsICmp(p.c_str() + p.size() - 4, u".zip") == 0) kind = SIDE_ZIP;
        if (kind != 0xFFFFFFFF) {
            // Properties describe the old kind of target, so they are dropped when the kind
            // changes, before new ones are set.
            if (kind != side.dwFileSys) side.Property.RemoveAll();
            side.dwFileSys = kind;
            if (kind == SIDE_ZIP) side.Property.SetString("szZipFile", path);
            m_zip = kind == SIDE_ZIP;
            SafeCopyW(side.szFolder, path, kSideFolderSize);
            ShowTarget(&side, static_cast<uint32_t>(std::max(0, SelectedMode())));
            *result = 0;
        }
    }
    // Both outcomes meet here, since the drop memory must be released whether or not the path was
    // taken.
    DragFinish(drop);
}

BOOL CPropertyPageBackup::OnCommand(WPARAM wParam, LPARAM lParam)
{
    tagSYNC_ITEM& w = TaskSheet().working;
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_BACKUP_ON && code == BN_CLICKED) {
        // Stored at once, so the display calls below and the next activation see the new state.
        w.Backup.bBackup = Checked(IDC_BACKUP_ON) ? 1 : 0;
        ShowTarget(w.Backup.bBackup ? &w.Backup.SideB : nullptr, static_cast<uint32_t>(std::max(0, SelectedMode())));
        EnableControls(w.Backup.bBackup != 0);
    } else if (id == IDC_BACKUP_ON_TEXT && code == 0 /* STN_CLICKED */) {
        SetChecked(IDC_BACKUP_ON, !Checked(IDC_BACKUP_ON));
        ::SetFocus(GetDlgItem(IDC_BACKUP_ON));
        // Setting a check mark by code sends no click notice. Posting one makes a click on the
        // text take the same branch as a click on the box.
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BACKUP_ON, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(IDC_BACKUP_ON)));
    } else if (id == IDC_BACKUP_BROWSE && code == BN_CLICKED) {
        Browse();
        return TRUE;
    } else if (id == IDC_BACKUP_MODE && code == CBN_SELCHANGE) {
        // The page's values through the save into a section of its own.
        tagSYNC_BACKUP probe = w.Backup;
        // Only the collected values are wanted, so the result is not used and the working section
        // is not replaced. That happens when the page is left.
        Save(probe);
        // The list already holds the new mode at this point, so the earlier one has to come from
        // m_lastMode. It is updated right after, ready for the next change.
        probe.iMaxPreservingDays = PreservingDaysAfterModeChange(m_lastMode, probe.dwSubFolderMode, probe.iMaxPreservingDays);
        m_lastMode = probe.dwSubFolderMode;
        Load(probe);
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageBackup::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DROPFILES) {
        OnDrop(reinterpret_cast<HDROP>(wParam), result);
        return TRUE;
    }
    // The icon control is released while its window still exists, before the base class handles
    // the message.
    if (message == WM_DESTROY) m_icon.Attach(nullptr, 0, nullptr, CLR_INVALID, FALSE, FALSE);
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
