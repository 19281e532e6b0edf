/*
 * Edits a task's name, id, direction and two sides, writing most choices straight into the working
 * task of the sheet. Each side has an icon, a browse button and a two-field editor, where field 1
 * shows a read-only label or host and field 2 the path. A side can change through the picker,
 * typed text or a dropped item; the code then refreshes icon and editor and, where needed, adds or
 * removes the wizard pages that depend on the kinds of both sides. m_loaded holds back change
 * handling while the controls are filled, and m_autoName tells whether the task name still follows
 * the default. Save copies the rest and checks it.
 */
#include "settingsui/PropertyPageGeneral.h"

#include <algorithm>
#include <unistd.h>

#include "desktop/UiServices.h"
#include "foundation/FileUtils.h"
#include "foundation/SafeText.h"
#include "foundation/Strings.h"
#include "net/HttpText.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "settingsui/SideLocation.h"
#include "settingsui/TargetPicker.h"
#include "settingsui/TaskWizard.h"
#include "shell/InstanceMngr.h"
#include "tasks/FtpFirewall.h"
#include "tasks/HttpProxyInfo.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskOptionRules.h"
#include "uikit/CVykToolTip.h"
#include "13-settingsui.h"

namespace {

// These arrays run in parallel: index 0 is the first side and index 1 the second, as in Side,
// m_icon and m_editor.
constexpr int kGeneralBrowse[2] = {IDC_GENERAL_BROWSE1, IDC_GENERAL_BROWSE2};
constexpr int kGeneralEditor[2] = {IDC_GENERAL_EDITOR1, IDC_GENERAL_EDITOR2};
constexpr int kGeneralIcon[2] = {IDC_GENERAL_ICON1, IDC_GENERAL_ICON2};
constexpr int kGeneralFrame[2] = {IDC_GENERAL_FOLDER1, IDC_GENERAL_FOLDER2};

// One tooltip object serves the page each time it is opened. It has no window until OnInitDialog
// creates one on the sheet, so users of it test GetSafeHwnd first.
CVykToolTip& GeneralToolTip()
{
    static CVykToolTip tip;
    return tip;
}



// The set is a plain list of characters, not a pattern: with "*?" both characters are removed
// wherever they stand. The length leaves out the terminator, so a null character inside the text
// does not match.
void RemoveChars(std::u16string& text, const char16_t* set)
{
    std::erase_if(text, [set](char16_t c) { return std::char_traits<char16_t>::find(set, std::char_traits<char16_t>::length(set), c) != nullptr; });
}

bool IsZipKind(DWORD kind) { return (kind & SIDE_ZIP) != 0; }

// Returns an empty string when the volume can't be identified. A caller that passes root must
// provide MAX_PATH characters; otherwise a local buffer takes the root and it is dropped.
std::u16string VolumeIdentity(const WCHAR* folder, WCHAR* root = nullptr)
{
    WCHAR identity[kSideDeviceSize] = {};
    WCHAR rootBuf[MAX_PATH] = {};
    int kind = 0;
    if (!GetVolumeIdentity(folder, identity, kSideDeviceSize, root ? root : rootBuf, &kind)) return {};
    return identity;
}

// The size counts characters without the terminator, so 519 yields a text that fits a field of
// 520. A failed load gives an empty string.
std::u16string LoadText(UINT id, int size)
{
    std::u16string text(static_cast<size_t>(size) + 1, u'\0');
    const int n = AfxLoadString(id, text.data(), size + 1);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return text;
}

}   // namespace

// Tells the parent about a typed character before the edit handles it, and that order matters.
// Deleting the last letter with Backspace first sends code 8, which turns m_autoName off; the edit
// then becomes empty and its EN_CHANGE turns it on again. The other way round the name would stay
// marked as typed. Characters 33 to 40 are passed on without the notification.
BOOL CPropertyPageGeneral::CInnerEdit::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_CHAR && (wParam <= 32 || wParam > 40)) {
        tagNAME_CHAR_NOTIFY n{};
        n.hdr.hwndFrom = m_hWnd;
        n.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
        n.hdr.code = kNameCharNotify;
        n.character = static_cast<UINT>(wParam);
        ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

CPropertyPageGeneral::CPropertyPageGeneral(UINT dialogId, UINT captionId) : CMyPropertyPage(dialogId, captionId) {}

CPropertyPageGeneral::~CPropertyPageGeneral() = default;

tagSYNC_SIDE& CPropertyPageGeneral::Side(int index)
{
    tagSYNC_GENERAL& g = TaskSheet().working.General;
    return index == 0 ? g.Side1 : g.Side2;
}

// Each flag is set if either side has the property, so it can stay set when one side changes.
// UpdateOptionalPages compares two of these states, which is why callers take one before they
// touch a side.
CPropertyPageGeneral::tagSIDE_STATE CPropertyPageGeneral::SideState() const
{
    const tagSYNC_GENERAL& g = TaskSheet().working.General;
    tagSIDE_STATE s;
    for (DWORD k : {g.Side1.dwFileSys, g.Side2.dwFileSys}) {
        s.remote |= IsRemoteSideKindNoRaid(k);
        s.zip |= IsZipKind(k);
        s.outlook |= (k & SIDE_OUTLOOK) != 0;
        s.windowsMail |= (k & SIDE_WINDOWS_MAIL) != 0;
    }
    return s;
}

BOOL CPropertyPageGeneral::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    TheInstanceMngr().SetInstanceWindow(::GetParent(m_hWnd));
    PlainBrowseButtons(kGeneralBrowse, 2);
    if (!GeneralToolTip().GetSafeHwnd()) GeneralToolTip().Create(::GetParent(m_hWnd));
    SendDlgItemMessageW(m_hWnd, IDC_GENERAL_TASK_NAME, EM_LIMITTEXT, 70, 0);
    // Both icons start with the picture for a local side; Load replaces it through RefreshSide.
    RECT kind0{};
    GetFileSysTypeIconRect(SIDE_LOCAL, kind0);
    for (int i = 0; i < 2; ++i) m_icon[i].Attach(GetDlgItem(kGeneralIcon[i]), IDB_SIDE_KINDS, &kind0, CLR_INVALID, TRUE, FALSE);
    const UINT icons[3] = {IDI_DIRECTION_1_TO_2, IDI_DIRECTION_2_TO_1, IDI_DIRECTION_BOTH};
    // The three direction buttons must have consecutive ids in the order of the icons. The same
    // offset from IDC_GENERAL_ONE_WAY is the value stored in iDirection.
    for (int i = 0; i < 3; ++i) {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(icons[i]), RT_GROUP_ICON);
        if (HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(icons[i]), IMAGE_ICON, 0, 0, 0))
            SendDlgItemMessageW(m_hWnd, IDC_GENERAL_ONE_WAY + i, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    if (TaskSheet().working.iTaskKind == TASK_KIND_SHELL_ENCRYPT) ::ShowWindow(GetDlgItem(IDC_GENERAL_ONE_WAY_BACK), SW_HIDE);

    // Each side: the button keeps its place, the icon goes under it, the
    // editor fills the rest of the group box.
    int buttonOffsetY = -1;
    for (int i = 0; i < 2; ++i) {
        HWND frame = GetDlgItem(kGeneralFrame[i]), button = GetDlgItem(kGeneralBrowse[i]), icon = GetDlgItem(kGeneralIcon[i]);
        // A side without its frame or button gets no editor. For this reason the code that fills
        // an editor tests its window first.
        if (!frame || !button) continue;
        RECT f{}, b{}, ic{};
        ::GetWindowRect(frame, &f);
        ::GetWindowRect(button, &b);
        if (icon) ::GetWindowRect(icon, &ic);
        // GetWindowRect gives screen coordinates, but child windows are placed in client
        // coordinates of the page, so both corners are converted.
        POINT fp[2] = {{f.left, f.top}, {f.right, f.bottom}}, bp[2] = {{b.left, b.top}, {b.right, b.bottom}};
        ::ScreenToClient(m_hWnd, &fp[0]);
        ::ScreenToClient(m_hWnd, &fp[1]);
        ::ScreenToClient(m_hWnd, &bp[0]);
        ::ScreenToClient(m_hWnd, &bp[1]);
        const int offsetX = bp[0].x - fp[0].x;
        // Measured on the first side and reused for the second, so button and editor sit at the
        // same height in both frames.
        if (buttonOffsetY < 0) buttonOffsetY = bp[0].y - fp[0].y;
        const int top = fp[0].y + buttonOffsetY;
        // The button is at least 32 pixels wide at 96 DPI; at 144 DPI the minimum is 48. If no DPI
        // is reported, 96 is assumed.
        const int width = std::max<int>(bp[1].x - bp[0].x, MulDiv(32, static_cast<int>(GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96), 96));
        const int height = bp[1].y - bp[0].y;
        ::MoveWindow(button, bp[0].x, top, width, height, TRUE);
        if (icon) ::SetWindowPos(icon, nullptr, bp[0].x, top + height + 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The gap left of the button is also used at the right and bottom edges. With a frame from
        // (10, 20) to (310, 100) and a button 32 wide at x 18, the gap is 8 and the editor reaches
        // from x 53 to 302 and down to y 92.
        const RECT er{bp[0].x + width + 3, top, fp[1].x - offsetX, fp[1].y - offsetX};
        // Dialogs tab through children in z-order, so the new editor is then moved right behind
        // its icon, or behind the button if there is no icon.
        m_editor[i].Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, er, m_hWnd, static_cast<UINT>(kGeneralEditor[i]));
        ::SetWindowPos(m_editor[i].GetSafeHwnd(), icon ? icon : button, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_editor[i].SetFormat(u"%1H%%2J256W1");
        // Field 1 is written by the program alone; typed text goes into field 2, the one OnNotify
        // reacts to.
        m_editor[i].SetFieldReadOnly(1, true);
        m_editor[i].SetFieldMargins(1, 0, 8);
        m_editor[i].SetFieldMargins(2, 0, 8);
        m_editor[i].SetFontSize(12);
    }
    m_name.SubclassWindow(GetDlgItem(IDC_GENERAL_TASK_NAME));
    GeneralToolTip().AddWindowTool(GetDlgItem(IDC_GENERAL_BROWSE1), IDS_TIP_BROWSE_FOLDER);
    GeneralToolTip().AddWindowTool(GetDlgItem(IDC_GENERAL_BROWSE2), IDS_TIP_BROWSE_FOLDER);
    GeneralToolTip().AddWindowTool(GetDlgItem(IDC_GENERAL_ONE_WAY), IDS_TIP_ONE_WAY);
    GeneralToolTip().AddWindowTool(GetDlgItem(IDC_GENERAL_ONE_WAY_BACK), IDS_TIP_ONE_WAY_BACK);
    GeneralToolTip().AddWindowTool(GetDlgItem(IDC_GENERAL_TWO_WAY), IDS_TIP_TWO_WAY);
    // Needs the editors created above, because it fills them and sets their carets.
    Load();
    // The values 1 and 2 name the side whose picker opens at once. The click is posted so the
    // dialog is finished before the picker appears; Browse then resets the member to 0.
    if (m_browseOnOpen == 1 || m_browseOnOpen == 2) {
        const int id = kGeneralBrowse[m_browseOnOpen - 1];
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(id)));
    }
    DragAcceptFiles(m_hWnd, TRUE);
    return TRUE;
}

void CPropertyPageGeneral::Load()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    SetDlgItemInt(m_hWnd, IDC_GENERAL_TASK_ID, w.General.dwTaskID, FALSE);
    SetDlgItemTextW(m_hWnd, IDC_GENERAL_TASK_NAME, w.General.szTaskName);
    WCHAR defaultName[72] = {};
    MakeDefaultTaskName(&w, defaultName);
    // A name counts as automatic when it is empty or equals the default, even if the user once
    // typed exactly that.
    m_autoName = !w.General.szTaskName[0] || WcsCmp(defaultName, w.General.szTaskName) == 0 ? 1 : 0;
    // Limits only what is shown: a stored 7 checks the two-way button, while the task keeps its
    // value until a click or Save.
    const int direction = std::clamp<int>(w.General.iDirection, 0, 2);
    CheckRadioButton(m_hWnd, IDC_GENERAL_ONE_WAY, IDC_GENERAL_TWO_WAY, IDC_GENERAL_ONE_WAY + direction);
    for (int i = 0; i < 2; ++i) {
        WCHAR label[kSideFolderSize] = {}, path[kSideFolderSize] = {};
        SplitLabeledPath(Side(i).szFolder, label, path);
        RefreshSide(i, Side(i), path, false);
        // The caret in the path (the label is read-only).
        if (m_editor[i].GetSafeHwnd()) {
            // Field ids and field indexes differ, so id 2 is translated first. If the field isn't
            // found the caret goes to position 0.
            const int field = m_editor[i].FindFieldIndex(2);
            const int end = m_editor[i].GetField(field) ? m_editor[i].GetField(field)->Count() : 0;
            m_editor[i].SelectRange(field, end, end);
        }
    }
    // Set last, so the change notifications caused by filling the name and the editors are not
    // taken for typing.
    m_loaded = true;
}

void CPropertyPageGeneral::RefreshSide(int index, const tagSYNC_SIDE& side, const WCHAR* text, bool fromPicker)
{
    RECT r{};
    GetFileSysTypeIconRect(side.dwFileSys, r);
    m_icon[index].SetBitmap(IDB_SIDE_KINDS, &r);
    if (m_editor[index].GetSafeHwnd()) ShowSideLocation(m_editor[index], side, text, fromPicker);
}

std::u16string CPropertyPageGeneral::EditorFolder(int index) const
{
    const tagSYNC_SIDE& side = index == 0 ? TaskSheet().working.General.Side1 : TaskSheet().working.General.Side2;
    return SideFolderFromEditor(m_editor[index], side.dwFileSys);
}

// Writes the page into the working task and returns false if a check fails. Values are stored even
// then, except for a refused id, so the task can be partly updated after a false. The first
// control that fails is remembered and gets the focus at the end.
bool CPropertyPageGeneral::Save()
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    tagSYNC_ITEM& w = c.working;
    HWND failed = nullptr;
    // The id: one another task has is replaced by the next free one.
    BOOL ok = FALSE;
    const UINT id = GetDlgItemInt(m_hWnd, IDC_GENERAL_TASK_ID, &ok, FALSE);
    tagSYNC_ITEM* holder = c.pTasks && ok ? c.pTasks->FindTaskById(id) : nullptr;
    // The edited task may keep its own id. With a taken or unreadable number, a free one is put in
    // the field only, and the save fails so the user sees it; the next Save takes it from there.
    // The search gets the typed number, or 1 if there is none.
    if (!ok || (holder && holder != c.pEditedTask)) {
        const uint32_t free = GetFreeTaskId(c.pTasks, c.pEditedTask, ok && id ? id : 1);
        SetDlgItemInt(m_hWnd, IDC_GENERAL_TASK_ID, free, FALSE);
        failed = GetDlgItem(IDC_GENERAL_TASK_ID);
    } else {
        w.General.dwTaskID = id;
    }
    const std::u16string name = ItemText(IDC_GENERAL_TASK_NAME, 69);
    SafeCopyW(w.General.szTaskName, name.c_str(), 70);
    w.General.bAutoName = static_cast<uint32_t>(m_autoName);
    for (int i = 0; i < 3; ++i)
        if (IsDlgButtonChecked(m_hWnd, IDC_GENERAL_ONE_WAY + i) == BST_CHECKED) w.General.iDirection = i;
    for (int i = 0; i < 2; ++i) {
        tagSYNC_SIDE& side = Side(i);
        std::u16string folder = EditorFolder(i);
        // Taken from the path field before characters are removed. A path of just "*" is therefore
        // not empty here, but becomes so below and is refused as not absolute.
        const bool empty = EditorFieldText(m_editor[i], 2, kSideFolderSize).empty();
        RemoveChars(folder, u"\r\n\t*?");
        SafeCopyW(side.szFolder, folder.c_str(), kSideFolderSize);
        // The folder has to be stored before this, as the volume is looked up from side.szFolder.
        // Kinds that are not local, share or zip keep the text of field 1 instead.
        if (IsLocalOrShareSideKind(side.dwFileSys) || IsZipKind(side.dwFileSys))
            SafeCopyW(side.szDevice, VolumeIdentity(side.szFolder).c_str(), kSideDeviceSize);
        else
            SafeCopyW(side.szDevice, EditorFieldText(m_editor[i], 1, kSideDeviceSize - 1).c_str(), kSideDeviceSize);
        // Stands after the copies, so both sides are stored but only the first problem is
        // reported.
        if (failed) continue;
        // An empty path is refused without a message. For local and zip sides the folder must
        // begin with "/" or have a colon in second place: "/home/a" and "C:" pass, while "docs"
        // brings the message box.
        if (empty) {
            failed = m_editor[i].GetSafeHwnd();
        } else if ((side.dwFileSys == SIDE_LOCAL || IsZipKind(side.dwFileSys)) && folder[0] != u'/' &&
                   !(folder.size() >= 2 && folder[1] == u':')) {
            // A local path on this system is typed from its root.
            ResMessageBoxEx(::GetParent(m_hWnd), 0, MB_OK | MB_ICONWARNING, IDS_LOCAL_PATH_NOT_ABSOLUTE, folder.c_str());
            failed = m_editor[i].GetSafeHwnd();
        }
    }
    // Must come first, since strRootDir below is copied from the szRootPath this call settles.
    w.General.ResolveRootPaths();
    for (tagSYNC_SIDE* side : {&w.General.Side1, &w.General.Side2})
        if (IsRemoteSideKindNoRaid(side->dwFileSys)) side->Property.SetString("strRootDir", side->szRootPath);
    if (c.bNewTask) {
        // The default exclusions are only a starting point for a new task, so a list that already
        // has text is not touched. The first side that qualifies supplies the list and ends the
        // loop.
        if (!w.ExcludeInclude.szExcludeSub[0]) {
            for (tagSYNC_SIDE* side : {&w.General.Side1, &w.General.Side2}) {
                if (!IsLocalOrShareSideKind(side->dwFileSys)) continue;
                const std::u16string f = side->szFolder;
                // Matches a drive root such as "C:" or "C:\", but not "C:\a", which has four
                // characters.
                if (f.size() <= 3 && f.size() >= 2 && f[1] == u':') {
                    SafeCopyW(w.ExcludeInclude.szExcludeSub, u"$Recycle.Bin;System Volume Information", 1024);
                    break;
                }
                // A mount point's root: the file system's own folders.
                WCHAR root[MAX_PATH] = {};
                if (f.size() > 0 && f[0] == u'/' && !VolumeIdentity(side->szFolder, root).empty()) {
                    // Trailing slashes are dropped before comparing, so "/mnt/usb/" equals the
                    // root "/mnt/usb". A lone "/" is kept, because the loops stop at one
                    // character.
                    std::u16string a = root, b = f;
                    while (a.size() > 1 && a.back() == u'/') a.pop_back();
                    while (b.size() > 1 && b.back() == u'/') b.pop_back();
                    if (a == b) {
                        // The trash folder's name ends in the user's number: for user 1000 the
                        // list is "lost+found;.Trash;.Trash-1000".
                        std::u16string list = u"lost+found;.Trash;.Trash-";
                        for (char ch : std::to_string(getuid())) list += static_cast<char16_t>(ch);
                        SafeCopyW(w.ExcludeInclude.szExcludeSub, list.c_str(), 1024);
                        break;
                    }
                }
            }
        }
        for (DWORD k : {w.General.Side1.dwFileSys, w.General.Side2.dwFileSys})
            if (k & (SIDE_MASK_OBJECT_STORE | SIDE_MASK_CLOUD_DRIVE)) w.CopyOptions.bCopyEmptyFolder = 0;
    }
    if (failed) {
        ::SetFocus(failed);
        // Selecting the whole number lets the user type over the suggested id.
        if (::GetDlgCtrlID(failed) == IDC_GENERAL_TASK_ID) SendMessageW(failed, EM_SETSEL, 0, -1);
        return false;
    }
    return true;
}

BOOL CPropertyPageGeneral::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

BOOL CPropertyPageGeneral::OnKillActive() { return LeaveWithSave(Save()); }

LRESULT CPropertyPageGeneral::OnWizardNext() { return CMyPropertyPage::OnWizardNext(); }

BOOL CPropertyPageGeneral::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexGeneral); }

// Brings the shadow copy and rename pages in line with the task as it is now. It runs on every
// click on a direction, so InsertPageInOrder has to cope with a page that is already there.
// Without a sheet there is nothing to do.
void CPropertyPageGeneral::UpdateDirectionPages()
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    CTaskWizard* sheet = c.pSheet;
    if (!sheet) return;
    if (CanUseShadowCopy(&c.working)) sheet->InsertPageInOrder(c.pVssPage);
    else if (c.pVssPage) sheet->RemovePageIfPresent(c.pVssPage);
    const tagSIDE_STATE s = SideState();
    // Renaming is offered for one-way tasks only, and not when either side is a mail store.
    const bool noRename = c.working.General.iDirection == DIRECTION_BOTH || s.outlook || s.windowsMail;
    if (noRename) {
        if (c.pRenamePage) sheet->RemovePageIfPresent(c.pRenamePage);
    } else {
        sheet->InsertPageInOrder(c.pRenamePage);
    }
}

// Acts on the difference between the state before a side changed and the state now. Only a choice
// made in the picker may also set copy and filter defaults; typed addresses and drops pass false
// and leave those options alone.
void CPropertyPageGeneral::UpdateOptionalPages(const tagSIDE_STATE& before, bool fromPicker)
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    tagSYNC_ITEM& w = c.working;
    const tagSIDE_STATE now = SideState();
    CTaskWizard* sheet = c.pSheet;
    if (!before.remote && now.remote) {
        if (sheet) sheet->InsertPageInOrder(c.pSpeedLimitPage);
        // Only a thread count of 0 is raised to 8, so a number already set in the new task
        // survives.
        if (fromPicker && c.bNewTask && w.CopyOptions.iNumOfThread == 0) w.CopyOptions.iNumOfThread = 8;
    } else if (!now.remote && (c.bNewTask || before.remote)) {
        // A new task comes here even when neither side was remote before, so the page is removed
        // although nothing changed.
        if (sheet && c.pSpeedLimitPage) sheet->RemovePageIfPresent(c.pSpeedLimitPage);
    }
    UpdateDirectionPages();
    if (sheet) {
        // The encryption page is there only while no side is a zip file, so it returns when the
        // last zip side is gone.
        if (before.zip && !now.zip) sheet->InsertPageInOrder(c.pEncryptionPage);
        else if (!before.zip && now.zip && c.pEncryptionPage) sheet->RemovePageIfPresent(c.pEncryptionPage);
    }
    if (!fromPicker) return;
    if (!before.outlook && now.outlook) {
        // The filter text is replaced, not extended. If both mail kinds appear at once, this
        // branch wins.
        SafeCopyW(w.Filter.szTypes, LoadText(IDS_TYPES_OUTLOOK, 519).c_str(), 520);
        w.CopyOptions.iNumOfThread = 0;
    } else if (!before.windowsMail && now.windowsMail) {
        SafeCopyW(w.Filter.szTypes, LoadText(IDS_TYPES_WINDOWS_MAIL, 519).c_str(), 520);
        w.CopyOptions.iNumOfThread = 0;
    }
}

void CPropertyPageGeneral::Browse(int index)
{
    tagTASK_SHEET_CONTEXT& c = TaskSheet();
    tagSYNC_ITEM& w = c.working;
    // Has to be taken before the picker can change the side, or UpdateOptionalPages would see no
    // difference.
    const tagSIDE_STATE before = SideState();
    tagSYNC_SIDE& side = Side(index);
    const tagSYNC_SIDE& other = Side(1 - index);
    // The kinds offered depend on the other side: a mail store there swaps in another mask, and
    // otherwise SIDE_RAID is added unless the other side is a RAID already.
    DWORD allowed = 0x3EFFFF;
    if (other.dwFileSys & SIDE_MASK_MAIL) allowed = 0x3FFFF9;
    else if (other.dwFileSys != SIDE_RAID) allowed |= SIDE_RAID;
    // What the user typed counts as the side's folder.
    if (m_editor[index].GetSafeHwnd()) {
        // Typed text is stored before the picker opens and stays even if the user cancels. An
        // empty result leaves the former folder as the starting point.
        const std::u16string typed = EditorFolder(index);
        if (!typed.empty()) SafeCopyW(side.szFolder, typed.c_str(), kSideFolderSize);
    }
    CDlgBrowseFolderAll picker(m_hWnd);
    std::u16string path;
    if (index == 0) {
        WCHAR label[kSideFolderSize] = {}, p[kSideFolderSize] = {};
        SplitLabeledPath(side.szFolder, label, p);
        path = p;
    } else {
        path = side.szFolder;
        picker.SetNameEncryption(w.Encryption.szCryptPassword, w.Encryption.bEncryptName, w.Encryption.bAsVYK);
    }
    // The hint applies only when the page opened this picker by itself. Both members are cleared
    // afterwards, so later clicks start without it.
    if (m_browseOnOpen == index + 1) picker.SetLogonHint(m_logonHint);
    DWORD kind = side.dwFileSys;
    // The kind and path are local copies that the picker fills in; they reach the side only when
    // the result is 1. The properties are passed directly.
    if (picker.BrowseTarget(m_hWnd, allowed, kind, path, side.Property) == 1) {
        side.dwFileSys = kind;
        // Cutting at 258 characters leaves room for the separator added next, which makes 259 at
        // most. Zip paths get no separator, and an empty remote path becomes "/".
        std::u16string folder = path.substr(0, 258);
        if (!IsZipKind(kind) && (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')))
            folder += IsRemoteSideKindNoRaid(kind) ? u'/' : SidePathSeparator(kind, folder.c_str());
        SafeCopyW(side.szFolder, folder.c_str(), kSideFolderSize);
        RefreshSide(index, side, side.szFolder, true);
        if (IsRemoteSideKindNoRaid(kind)) w.CopyOptions.iVerification = 1;
    }
    m_browseOnOpen = 0;
    m_logonHint = 0;
    const std::u16string name = ItemText(IDC_GENERAL_TASK_NAME, 70);
    if (m_autoName || name.empty()) {
        WCHAR def[72] = {};
        MakeDefaultTaskName(&w, def);
        SetDlgItemTextW(m_hWnd, IDC_GENERAL_TASK_NAME, def);
    }
    UpdateOptionalPages(before, true);
}

// Keeps the name following the default. An emptied name switches m_autoName on and is filled
// again, a name equal to the default switches it on too, and any other name is overwritten only
// while m_autoName is already on.
void CPropertyPageGeneral::ApplyNameRule()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    WCHAR def[72] = {};
    MakeDefaultTaskName(&w, def);
    const std::u16string name = ItemText(IDC_GENERAL_TASK_NAME, 70);
    if (name != def) {
        if (name.empty()) m_autoName = 1;
        if (m_autoName) SetDlgItemTextW(m_hWnd, IDC_GENERAL_TASK_NAME, def);
    } else {
        m_autoName = 1;
    }
    SendDlgItemMessageW(m_hWnd, IDC_GENERAL_TASK_NAME, EM_SETMODIFY, 0, 0);
}

// Sorts the typed text into a local path, a share or an address, and changes the kind of the side
// to match. It returns 1 when a share or address was taken over, and 0 when the text was handled
// as ordinary path typing.
LRESULT CPropertyPageGeneral::OnTypedLocation(int index)
{
    tagSYNC_SIDE& side = Side(index);
    std::u16string text = EditorFieldText(m_editor[index], 2, 260);
    RemoveChars(text, u"\r\n");
    const int k = ClassifyTypedLocation(text.c_str());
    const int browse = kGeneralBrowse[index];
    // Posted and not called, because this runs inside the editor's change notification; the picker
    // opens after that has returned.
    auto postBrowse = [&] { PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(browse, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(browse))); };
    if (k == 0 || k == 32) {
        // These two results are used directly as the side's kind. The properties belong to the
        // former kind, so they are cleared when it changes. Control then goes on to the common
        // steps at the end.
        if (static_cast<DWORD>(k) != side.dwFileSys) {
            side.Property.RemoveAll();
            side.dwFileSys = static_cast<DWORD>(k);
            SafeCopyW(side.szFolder, text.c_str(), kSideFolderSize);
            RefreshSide(index, side, side.szFolder, true);
        }
    } else if (k == 0x400) {
        side.Property.RemoveAll();
        side.dwFileSys = SIDE_SHARE;
        SafeCopyW(side.szFolder, text.c_str(), kSideFolderSize);
        postBrowse();
        return 1;
    } else if (k == 0x1 || k == 0x100) {
        const tagSIDE_STATE before = SideState();
        CWString scheme, host, path, query, user, password;
        int port = 0;
        // An address that can't be split yet falls through and is treated like plain text.
        if (SplitUrlWithLogin(text.c_str(), scheme, host, path, &port, query, user, password)) {
            const bool http = scheme.GetText() && (WcsICmp(scheme.GetText(), u"http") == 0 || WcsICmp(scheme.GetText(), u"https") == 0);
            const DWORD kind = http ? SIDE_WEBDAV : SIDE_FTP;
            // Tells whether the address lies within the connection the side already has: same
            // kind, same server, and a path at or below the stored root. With root "/data/",
            // trimmed to "/data", the path "/data/x" matches, but "/database" does not, because
            // "b" follows where a slash is needed.
            bool same = false;
            if (kind == side.dwFileSys) {
                const WCHAR* server = side.Property.GetString("szServer");
                same = server && host.GetText() && WcsICmp(server, host.GetText()) == 0;
                std::u16string root = side.Property.GetString("strRootDir") ? side.Property.GetString("strRootDir") : u"";
                if (same && !root.empty()) {
                    while (!root.empty() && root.back() == u'/') root.pop_back();
                    const std::u16string p = path.GetText() ? path.GetText() : u"";
                    same = p.size() >= root.size() && WcsNICmp(p.c_str(), root.c_str(), root.size()) == 0 &&
                           (p.size() == root.size() || p[root.size()] == u'/');
                }
            } else {
                side.Property.RemoveAll();
            }
            if (kind == SIDE_WEBDAV && GetHttpProxyInfo().iProxyUse != 0) side.Property.SetInt("bUseHttpProxy", 1);
            if (kind == SIDE_FTP && FtpFirewallSettings(kFtpFirewallFtp).iType != 0) side.Property.SetInt("bUseFirewall", 1);
            side.dwFileSys = kind;
            SafeCopyW(side.szFolder, u"/", kSideFolderSize);
            side.Property.SetInt("SetByURL", 1);
            side.Property.SetString("szServer", host.GetText() ? host.GetText() : u"");
            side.Property.SetInt("iPort", port);
            side.Property.SetString("strRootDir", u"/");
            side.Property.SetString("szUser", user.GetText() ? user.GetText() : u"");
            side.Property.SetProtectedString("szPassword", password.GetText() ? password.GetText() : u"");
            if (http && WcsICmp(scheme.GetText(), u"https") == 0) side.Property.SetInt("bUseHttps", 1);
            RECT r{};
            GetFileSysTypeIconRect(kind, r);
            m_icon[index].SetBitmap(IDB_SIDE_KINDS, &r);
            m_editor[index].SetFieldText(1, host.GetText() ? host.GetText() : u"");
            m_editor[index].SetFieldText(2, u"/");
            m_editor[index].UpdateLayout();
            UpdateOptionalPages(before, false);
            // The picker opens only for a connection that is new to this side.
            if (!same) postBrowse();
            return 1;
        }
    }
    // Follow-up: the side's folder from the editor, the volume's label.
    const WCHAR before = side.szFolder[0];
    const std::u16string folder = EditorFolder(index);
    SafeCopyW(side.szFolder, folder.c_str(), kSideFolderSize);
    // The volume label is looked up again only when the first character changes, as from "C:\" to
    // "D:\", and not at each keystroke.
    if (side.szFolder[0] != before && (IsLocalOrShareSideKind(side.dwFileSys) || IsZipKind(side.dwFileSys))) {
        m_editor[index].SetFieldText(1, LocalVolumeLabel(side.szFolder).c_str());
        m_editor[index].UpdateLayout();
    }
    ApplyNameRule();
    return 0;
}

// Takes the first dropped item if it lands on one of the two editors. The result is 1 unless the
// item is accepted, which sets it to 0.
void CPropertyPageGeneral::OnDrop(HDROP drop, LRESULT* result)
{
    POINT pt{};
    DragQueryPoint(drop, &pt);
    const HWND child = RealChildWindowFromPoint(m_hWnd, pt);
    int index = -1;
    for (int i = 0; i < 2; ++i)
        if (child && child == m_editor[i].GetSafeHwnd()) index = i;
    *result = 1;
    WCHAR path[261] = {};
    if (index >= 0 && DragQueryFileW(drop, 0, path, 261)) {
        const tagSIDE_STATE before = SideState();
        tagSYNC_SIDE& side = Side(index);
        const std::u16string p = path;
        bool accepted = false;
        if (PathKind(path) == 2) {
            // A path that starts with two backslashes is a share; other paths are local.
            // Properties survive only if the kind stays the same.
            const DWORD kind = p.rfind(u"\\\\", 0) == 0 ? SIDE_SHARE : SIDE_LOCAL;
            if (kind != side.dwFileSys) side.Property.RemoveAll();
            side.dwFileSys = kind;
            accepted = true;
        } else if (PathKind(path) == 1 && p.size() > 4 && WcsICmp(p.c_str() + p.size() - 4, u".zip") == 0) {
            // The name must be longer than the extension, which is compared without regard to
            // case: "A.ZIP" qualifies, a bare ".zip" does not.
            if (!IsZipKind(side.dwFileSys)) {
                side.Property.RemoveAll();
                side.Property.SetString("szZipFile", path);
            }
            side.dwFileSys = SIDE_ZIP;
            accepted = true;
        }
        if (accepted) {
            SafeCopyW(side.szFolder, path, kSideFolderSize);
            RefreshSide(index, side, side.szFolder, true);
            UpdateOptionalPages(before, false);
            *result = 0;
        }
    }
    // Releases the drop handle on every path, including refused drops, so callers must not use it
    // afterwards.
    DragFinish(drop);
}

BOOL CPropertyPageGeneral::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id >= IDC_GENERAL_ONE_WAY && id <= IDC_GENERAL_TWO_WAY && code == BN_CLICKED) {
        // Stored at once and not only in Save, because UpdateDirectionPages reads the direction
        // from the working task.
        TaskSheet().working.General.iDirection = id - IDC_GENERAL_ONE_WAY;
        UpdateDirectionPages();
    } else if ((id == IDC_GENERAL_BROWSE1 || id == IDC_GENERAL_BROWSE2) && code == BN_CLICKED) {
        Browse(id - IDC_GENERAL_BROWSE1);
        return TRUE;
    } else if (id == IDC_GENERAL_TASK_NAME && code == EN_CHANGE && m_loaded) {
        // Clearing the field hands the name back to the default. Before Load has finished this is
        // skipped by the m_loaded test.
        if (ItemText(IDC_GENERAL_TASK_NAME, 70).empty()) {
            m_autoName = 1;
            SendDlgItemMessageW(m_hWnd, IDC_GENERAL_TASK_NAME, EM_SETMODIFY, 0, 0);
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageGeneral::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr->code == kNameCharNotify && hdr->idFrom == IDC_GENERAL_TASK_NAME) {
        // Escape, code 27, turns the automatic name on again; any other reported character marks
        // the name as the user's own.
        m_autoName = reinterpret_cast<const tagNAME_CHAR_NOTIFY*>(lParam)->character == 27 ? 1 : 0;
        *result = 1;
        return TRUE;
    }
    if (hdr->code == DEN_CHANGE && (hdr->idFrom == IDC_GENERAL_EDITOR1 || hdr->idFrom == IDC_GENERAL_EDITOR2)) {
        const auto* n = reinterpret_cast<const NMDATAEDITOR*>(lParam);
        // Only a change in the path field counts, and only after Load and while the name is
        // automatic. Other changes are answered with 0.
        if (n->fieldId == 2 && m_autoName && m_loaded) {
            *result = OnTypedLocation(static_cast<int>(hdr->idFrom) - IDC_GENERAL_EDITOR1);
            return TRUE;
        }
        *result = 0;
        return TRUE;
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CPropertyPageGeneral::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The id in blue, the name in the secondary captions' colour, both on
    // white, over the platform's colours.
    if (message == WM_CTLCOLOREDIT) {
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id == IDC_GENERAL_TASK_ID || id == IDC_GENERAL_TASK_NAME) {
            ::DefWindowProcW(m_hWnd, message, wParam, lParam);
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, id == IDC_GENERAL_TASK_ID ? RGB(0, 0, 255) : RGB(128, 128, 255));
            // The text is drawn without its own background, so the returned white brush shows
            // behind it.
            SetBkMode(dc, TRANSPARENT);
            *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return TRUE;
        }
    }
    if (message == WM_DROPFILES) {
        OnDrop(reinterpret_cast<HDROP>(wParam), result);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        // The children still exist at this point, so icons, tools and the subclassed name field
        // can be released through their windows. Clearing m_loaded makes later change
        // notifications harmless to the task.
        for (CStaticTransBmp& icon : m_icon) icon.Attach(nullptr, 0, nullptr, CLR_INVALID, FALSE, FALSE);
        for (int id : {IDC_GENERAL_FOLDER2, IDC_GENERAL_BROWSE2, IDC_GENERAL_FOLDER1, IDC_GENERAL_BROWSE1})
            if (GeneralToolTip().GetSafeHwnd()) GeneralToolTip().RemoveTool(GetDlgItem(id), 0);
        m_name.UnsubclassWindow();
        m_loaded = false;
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
