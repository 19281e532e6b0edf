/*
 * Shows a synchronisation task's file tree in a window where the user can tick items, change
 * planned actions, exclude files and start or stop the run. Opening a view gives it a reference on
 * the task's engine, registers it as a notify sink and posts requests to the task's thread. The
 * engine's events return through the notify queue and reach the Handle methods on the window's
 * thread, where the last state received decides how later events are treated. Tree entries and
 * file items point at each other, so an item that goes away must lose its entry first, and the
 * engine's thread waits for that. Edits made here change the items or the task's settings, after
 * which the engine recounts the statistics and the counters are drawn again. Destroying the window
 * undoes the setup in a fixed order: entries, waiting threads, sink, run, engine reference.
 */
#include "views/DlgSyncFileView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "15-views.h"
#include "ResourceIds.h"
#include "12-shell.h"
#include "desktop/UiServices.h"
#include "engine/Kestranehroniser.h"
#include "engine/SyncMngr.h"
#include "filesys/FileTree.h"
#include "foundation/MessagePump.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "platform/commctrl.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"
#include "uikit/CVykToolTip.h"
#include "uikit/ScaledImageList.h"
#include "views/FileViewRules.h"
#include "views/OpenLocalFile.h"

namespace {

// Mask over bits 16 to 19 of a task status: a status with one of these bits set counts as running,
// for example 0x10000 but not 0x80000006.
constexpr DWORD kFileViewRunning = 0xF0000;
// Error code handed to the engine just before a run is aborted from here, both by the stop command
// and by closing the window.
constexpr DWORD kFileViewCanceled = 0x84D41A2F;
constexpr int kFileViewToolBarId = 100;
constexpr int kFileViewStatusId = 99;
constexpr UINT kFileViewCommandStop = 1631;
constexpr UINT kFileViewCommandStart = 1630;
constexpr UINT kFileViewCommandBackward = 1527;
constexpr UINT kFileViewBackwardText = 7100;
// Called with the task when the user goes back from the view. While it is null the view makes no
// button for that.
FILE_VIEW_BACKWARD g_fileViewBackward = nullptr;

// Loads a text by id and falls back to the given literal when LoadResString returns null. The
// loaded array belongs to this function and is freed after the copy, so callers get an independent
// string.
std::u16string FileViewString(UINT id, const char16_t* fallback)
{
    WCHAR* text = LoadResString(id);
    std::u16string out = text ? std::u16string(text) : std::u16string(fallback);
    delete[] text;
    return out;
}

// Posts a run request to the task's thread, retrying while its queue is
// not made yet.
bool FileViewPostToThread(tagSYNC_ITEM* task, UINT message, WPARAM wParam, LPARAM lParam)
{
    // 100 tries with a pause of 10 ms give the thread about one second. PostThreadMessageW fails
    // as long as the target has no message queue.
    for (int i = 0; i < 100; ++i) {
        // The pointer is read again on each try, so a task that loses its thread in the meantime
        // ends the loop with false.
        CWinThread* thread = task->pThread;
        if (!thread) return false;
        if (PostThreadMessageW(thread->m_nThreadID, message, wParam, lParam)) return true;
        Sleep(10);
    }
    return false;
}

// The application log flushes every few minutes by itself: the view's
// lines are there at once.
template <class... A>
void FileViewLog(const WCHAR* format, A... args)
{
    AppLogPrintf(format, args...);
    AppLogFlush();
}

// Formats one number through a narrow format, which must take exactly one long long and hold plain
// ASCII, because each byte is widened to one UTF-16 unit. For example "%lld%%" with 25 gives
// "25%".
std::u16string FileViewNumber(const char* format, long long value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// Turns a 64-bit FILETIME value into local time text such as 2024-03-09-17:05:00, which is always
// 19 characters for four-digit years. Zero means no time and gives an empty string.
std::u16string FileViewStamp(uint64_t fileTime)
{
    if (!fileTime) return u"";
    // The FILETIME halves are the low and the high 32 bits of the value.
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)}, local{};
    SYSTEMTIME st{};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &st);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u-%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// The overlay of an item's planned action (the item strip's overlays).
int FileViewOverlay(const CFileTreeItem* item, bool encryptOnly)
{
    const uint32_t a = item->action & ITEM_ACTION_ALL;
    if ((a & ITEM_ACTION_NAME_MASK) == ITEM_ACTION_NAME_ENCODE_1 || (a & ITEM_ACTION_NAME_MASK) == ITEM_ACTION_NAME_ENCODE_2)
        return 7;
    if ((a & ITEM_ACTION_NAME_MASK) == ITEM_ACTION_NAME_PLAIN_1 || (a & ITEM_ACTION_NAME_MASK) == ITEM_ACTION_NAME_PLAIN_2)
        return 8;
    // Backup bits do not influence the overlay, so they are masked out before the exact match. A
    // combination that has no case of its own falls to overlay 1.
    switch (a & ~(ITEM_ACTION_NAME_MASK | ITEM_ACTION_BACKUPS)) {
    case 1: case 9: return 2;
    case 2: case 6: return 3;
    case 4: return 4;
    case 8: return 5;
    case 12: return 6;
    case 32: return 7;
    case 64: return 8;
    case 128: case 256: return 12;
    case 0x4000: return 13;
    case 0x8000: return 14;
    case 0x10000: case 0x10008: case 0x80000: return 10;
    case 0x20000: case 0x20004: case 0x40000: return 9;
    // No action is planned. Folders get 1, and in encrypt-only tasks the rest get 11; otherwise an
    // unfiltered file shows 1 if it is changed and 11 if not, while one that is filtered or has
    // 0x400 in the 0xC00 field shows 15.
    case 0:
        if (item->IsFolder()) return 1;
        if (encryptOnly) return 11;
        if (!IsFilteredOut(item->filterFlags) && (item->filterFlags & 0xC00) != 0x400)
            return IsViewItemChanged(item) ? 1 : 11;
        return 15;
    default: return 1;
    }
}

// Picks the row colour by exact match on the action without its backup bits: blue for 1 and its
// companions, green for 2 and its companions. What remains is red if it holds a delete bit and
// black if not, so an item without an action is black.
COLORREF FileViewTextColour(const CFileTreeItem* item)
{
    const uint32_t a = item->action & ~ITEM_ACTION_BACKUPS;
    switch (a) {
    case 1: case 9: case 0x4000: case 0x10000: case 0x10008: return RGB(0, 0, 192);
    case 2: case 6: case 0x8000: case 0x20000: case 0x20004: return RGB(0, 128, 0);
    default: return (a & ITEM_ACTION_DELETES) ? RGB(192, 0, 0) : RGB(0, 0, 0);
    }
}

}   // namespace

// The task is only pointed at and must outlive the view. Whether there is a second folder and
// whether backups are kept is read once here, so the columns and controls keep one shape for the
// life of the window.
CDlgSyncFileView::CDlgSyncFileView(tagSYNC_ITEM* task) : CDialog(IDD_SYNC_FILE_VIEW), m_task(task)
{
    m_kbText = FileViewString(IDS_FILE_VIEW_KB, u"KB/s");
    m_mbText = FileViewString(IDS_FILE_VIEW_MB, u"MB/s");
    m_hasFolder2 = task->General.Side2.szFolder[0] != 0;
    m_keepsBackups = task->Backup.bBackup != 0;
    // Starting from the task's present status lets the buttons and event handlers work before the
    // first state event arrives.
    m_state = task->dwStatus;
}

CDlgSyncFileView::~CDlgSyncFileView()
{
    // A tree view does not destroy image lists it was given through TVM_SETIMAGELIST, so the view
    // frees both itself.
    if (m_images) ImageList_Destroy(m_images);
    if (m_checks) ImageList_Destroy(m_checks);
    if (m_background) DeleteObject(m_background);
}

BOOL CDlgSyncFileView::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The queue has to know its window before InitView registers the sink, because events are
    // delivered by a message to that window.
    SetNotifyWindow(m_hWnd);
    InitView();
    // FALSE tells the dialog manager to leave the focus alone, as InitView has already put it on
    // the tree.
    return FALSE;
}

// Builds the controls first, then attaches to the engine, and asks for a run last. When no engine
// appears it destroys the window from within, so a caller cannot assume that the window still
// exists afterwards.
void CDlgSyncFileView::InitView()
{
    m_dpi = static_cast<int>(GetDpiForWindow(m_hWnd));
    // Falls back to the standard 96 dpi, since the value is used as a scale for images and
    // spacing.
    if (m_dpi <= 0) m_dpi = 96;
    m_tree.SubclassDlgItem(IDC_FILE_VIEW_TREE, this);
    LoadImageLists();
    CreateBars();
    if (!m_keepsBackups) {
        for (int id : {IDC_FILE_VIEW_COMMENT_LABEL, IDC_FILE_VIEW_COMMENT, IDC_FILE_VIEW_SEPARATOR, IDC_FILE_VIEW_FULL_BACKUP})
            ::ShowWindow(GetDlgItem(id), SW_HIDE);
    }
    // The engine comes with the task's thread.
    const DWORD start = GetTickCount();
    // Waits at most five seconds in steps of 50 ms while messages go on being handled, so the
    // window does not freeze. The unsigned difference stays right when the tick count wraps.
    while (!m_task->pEngine && GetTickCount() - start < 5000) {
        WaitWithMessagePump(nullptr, 50);
    }
    m_engine = m_task->pEngine;
    if (!m_engine) {
        FileViewLog(u"File view of task %u: no engine came", m_task->General.dwTaskID);
        DestroyWindow();
        return;
    }
    // This reference keeps the engine alive for the view and is paired with the Release in
    // WM_DESTROY. The tree root is held as a plain pointer and relies on it.
    m_engine->AddRef();
    m_root = m_engine->GetTree();
    // The sink is added before the start request is posted, so the view does not miss the first
    // events of the run it asks for.
    m_engine->AddNotifySink(this);
    if (m_keepsBackups) ::CheckDlgButton(m_hWnd, IDC_FILE_VIEW_FULL_BACKUP, m_engine->IsFullBackup() ? BST_CHECKED : 0);
    RecalcLayout();
    FileViewPostToThread(m_task, TASK_MSG_START, 0, 0);
    UpdateRootItem(false);
    const DWORD state = m_task->dwStatus;
    // A plan that is ready, or a task that has ended, is shown at once by passing the present
    // state through the normal state handler.
    if (state == TASK_STATUS_PLAN_READY || state == TASK_STATUS_ENDED) OnState(m_task, state, nullptr);
    ShowCounters();
    UpdateToolButtons();
    // A menu that opened the view may still hold the mouse.
    ::ReleaseCapture();
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(m_hWnd);
    ::SetActiveWindow(m_hWnd);
    ::SetFocus(m_tree.m_hWnd);
    FileViewLog(u"File view of task %u opened (role %d)", m_task->General.dwTaskID, m_role);
}

// Loads both image lists for the current dpi and ties images to overlay numbers. FileViewOverlay
// returns these numbers, so the two must be changed together.
void CDlgSyncFileView::LoadImageLists()
{
    HIMAGELIST images = LoadScaledImageList(IDB_FILE_VIEW_ITEMS, 36, m_dpi);
    HIMAGELIST checks = LoadScaledImageList(IDB_FILE_VIEW_CHECKS, 7, m_dpi);
    // Images 10 to 17 become overlays 1 to 8, for example image 11 is overlay 2. The lines after
    // it map the remaining numbers 9 to 15 one by one.
    for (int i = 10; i <= 17; ++i) ImageList_SetOverlayImage(images, i, i - 9);
    ImageList_SetOverlayImage(images, 18, 11);
    ImageList_SetOverlayImage(images, 19, 12);
    ImageList_SetOverlayImage(images, 24, 13);
    ImageList_SetOverlayImage(images, 25, 14);
    ImageList_SetOverlayImage(images, 28, 15);
    ImageList_SetOverlayImage(images, 31, 10);
    ImageList_SetOverlayImage(images, 32, 9);
    // The tree gets the new lists before the old ones are destroyed below, so it does not hold a
    // dead handle in between.
    m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    m_tree.SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(checks));
    if (m_images) ImageList_Destroy(m_images);
    if (m_checks) ImageList_Destroy(m_checks);
    m_images = images;
    m_checks = checks;
}

// Creates the toolbar, the optional button back to the wizard, the status bar and the column
// header. The sizes given here are provisional; RecalcLayout places everything once the view has
// its engine.
void CDlgSyncFileView::CreateBars()
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const HINSTANCE module = AfxGetInstanceHandle();
    m_toolBar.SetBarStyle(CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC);
    m_toolBar.Create(m_hWnd, RECT{0, 0, client.right, 28}, u"Toolbar", WS_CHILD | WS_VISIBLE | CBRS_TOP,
                     kFileViewToolBarId);
    // Commands from the bar's buttons go straight to this dialog and end in OnCommand.
    m_toolBar.m_baseData.m_hCmdTarget = m_hWnd;
    m_toolBar.LoadToolBar(module, IDR_FILE_VIEW_TOOLBAR, 0, RGB(255, 0, 255), m_dpi, false);
    // Above 96 dpi the 24 pixel images replace the 16 pixel ones.
    if (m_dpi > 96) m_toolBar.SetImages(module, IDB_FILE_VIEW_TOOLBAR_24, 0, RGB(255, 0, 255), 24, 24, 96);
    else m_toolBar.SetImages(module, IDB_FILE_VIEW_TOOLBAR, 0, RGB(255, 0, 255), 16, 16, 96);
    // The two time buttons stay only for a started task of the shell encryption kind; if either
    // condition fails both are taken out.
    if (!m_task->bStartFlag || m_task->iTaskKind != TASK_KIND_SHELL_ENCRYPT) {
        m_toolBar.RemoveById(ID_VIEW_TIME_TO_1);
        m_toolBar.RemoveById(ID_VIEW_TIME_TO_2);
    }
    // The button needs both a task from the shell and a registered hook. RecalcLayout, OnCommand
    // and LogButtons take a null handle to mean that there is no such button.
    if (m_task->bShellTask && g_fileViewBackward) {
        const std::u16string text = FileViewString(kFileViewBackwardText, u"Backward to wizard");
        m_backwardButton = CreateWindowExW(0, u"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                                           0, 10, 10, m_hWnd,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFileViewCommandBackward)),
                                           module, nullptr);
        ::SendMessageW(m_backwardButton, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), TRUE);
    }
    m_status.SetBarStyle(CBRS_ALIGN_BOTTOM | CBRS_SIZE_DYNAMIC);
    m_status.Create(m_hWnd, RECT{0, client.bottom - 22, client.right, client.bottom}, u"", WS_CHILD | WS_VISIBLE,
                    kFileViewStatusId);
    // Pane 1 shows the time left as text and the run's progress bar, and it is the pane that
    // HandleState and HandleProgress address.
    const UINT panes[] = {1, 1031};
    m_status.SetIndicators(panes, 2);
    m_status.SetPaneWidth(1, 160);
    m_status.AddSizeGrip();
    m_status.SetMessageText(u"For Help, press F1");

    // A tree view has no columns, so a separate header stands above it. The cells under it are
    // painted by DrawItemRow from the same widths.
    HWND header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_HOTTRACK | HDS_FULLDRAG,
                                  0, 0, 100, 20, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FILE_VIEW_HEADER)),
                                  module, nullptr);
    m_header.SubclassWindow(header);
    ::SendMessageW(header, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), TRUE);
    // The widths must be known before the columns are inserted, because each header item takes its
    // width from them.
    MeasureColumns();
    const UINT texts[] = {6601, 6602, 6603, 6604, 6605};
    const char16_t* fallbacks[] = {u"File", u"Time", u"Size", u"Result", u"Backup"};
    // The backup column exists only when the task keeps backups, so loops over the columns must
    // stop at this count and not at five.
    m_columns = m_keepsBackups ? 5 : 4;
    for (int i = 0; i < m_columns; ++i) {
        std::u16string text = FileViewString(texts[i], fallbacks[i]);
        HDITEMW hd{};
        hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        hd.fmt = HDF_CENTER | HDF_STRING;
        hd.cxy = m_widths[i];
        // The header keeps its own copy of the text, so a string that lives for one pass of the
        // loop is enough.
        hd.pszText = text.data();
        ::SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&hd));
    }
    m_tree.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    ::SetWindowPos(header, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Derives the column widths from text measured in the dialog's own font, with doubled widths where
// two sides stand next to each other. With a stamp 110 pixels wide, the time column is 2 * 110 +
// 44 = 264 for two folders and 110 + 30 = 140 for one.
void CDlgSyncFileView::MeasureColumns()
{
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    SIZE stamp{}, size{}, result{};
    // Any time other than zero serves as a sample, since a zero time would give an empty string
    // and no width.
    const std::u16string sample = FileViewStamp(0x01D9000000000000ull);
    GetTextExtentPoint32W(dc, sample.c_str(), static_cast<int>(sample.size()), &stamp);
    GetTextExtentPoint32W(dc, u" 999.99MB ", 10, &size);
    const std::u16string success = FileViewString(IDS_RESULT_SUCCESS, u"Success");
    GetTextExtentPoint32W(dc, success.c_str(), static_cast<int>(success.size()), &result);
    // The previous font goes back into the context before it is released, as GDI requires.
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    m_widths[1] = m_hasFolder2 ? 2 * stamp.cx + 44 : stamp.cx + 30;
    m_widths[2] = m_hasFolder2 ? 2 * size.cx + 48 : size.cx + 16;
    m_widths[3] = m_widths[4] = 2 * result.cx + 18;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    int file = client.right - 8 - GetSystemMetrics(SM_CXVSCROLL) - m_widths[1] - m_widths[2] - m_widths[3] - 14;
    if (m_keepsBackups) file -= m_widths[4];
    // The file column takes the rest but not less than 100 pixels. RecalcLayout repeats this for
    // each new window size.
    m_widths[0] = std::max(file, 100);
}

// Places everything from the outside in: bars and the comment row move the top edge down, the
// status bar and counters move the bottom edge up, and the tree gets what lies between. It also
// runs from WM_SIZE, which can come before the controls exist, hence the handle checks.
void CDlgSyncFileView::RecalcLayout()
{
    if (!m_hWnd) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int w = client.right;
    int top = 0;
    if (m_toolBar.GetSafeHwnd()) {
        const SIZE bar = m_toolBar.CalcFixedLayout(TRUE, TRUE);
        ::MoveWindow(m_toolBar.GetSafeHwnd(), 0, 0, w, bar.cy, TRUE);
        m_toolBar.RecalcLayout(RECT{0, 0, w, bar.cy});
        top = bar.cy;
    }
    if (m_backwardButton) {
        // At the bar's right end, as wide as its text.
        HDC dc = ::GetDC(m_backwardButton);
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
        // The width comes from the button's present text, so a translated label fits without a
        // fixed size. Text beyond 127 characters is not measured.
        WCHAR text[128] = {};
        ::GetWindowTextW(m_backwardButton, text, 128);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_backwardButton, dc);
        // Right after the bar's last button, so that it stays on a narrow screen.
        int x = 0;
        if (CVykToolButtonDataList* list = m_toolBar.GetList())
            for (int i = 0; i < list->GetCount(); ++i)
                if (const CVykToolButtonData* b = list->GetAt(i)) x = std::max<int>(x, b->m_rect.right);
        // Distances are given for 96 dpi and scaled, so 12 becomes 18 pixels at 144 dpi.
        x += MulDiv(12, m_dpi, 96);
        const int cx = extent.cx + MulDiv(16, m_dpi, 96), cy = std::max<int>(top - 4, extent.cy + 4);
        ::SetWindowPos(m_backwardButton, HWND_TOP, std::min(x, std::max(0, w - cx - 4)), 2, cx, cy, SWP_SHOWWINDOW);
        // When the button is taller than the bar, the controls below start under the button
        // instead.
        top = std::max<int>(top, cy + 4);
    }
    int bottom = client.bottom;
    if (m_status.GetSafeHwnd()) {
        const SIZE bar = m_status.CalcFixedLayout(TRUE, TRUE);
        const int h = std::max<int>(bar.cy, 20);
        ::MoveWindow(m_status.GetSafeHwnd(), 0, bottom - h, w, h, TRUE);
        bottom -= h;
    }
    // Moves a control if it exists and silently passes over an id that the dialog lacks.
    auto place = [&](int id, int x, int y, int cx, int cy) {
        if (HWND c = GetDlgItem(id)) ::MoveWindow(c, x, y, cx, cy, TRUE);
    };
    // MapDialogRect turns dialog units into pixels of the dialog's font; eight vertical units are
    // one character height. The row height therefore follows the font.
    RECT unitRect{0, 0, 4, 8};
    MapDialogRect(m_hWnd, &unitRect);
    const int rowH = unitRect.bottom + 4;
    // The comment row exists only with backups: the label at the left, the check box at the right,
    // and the edit field filling the space between them. It moves the top edge down by its height
    // plus the separator.
    if (m_keepsBackups) {
        const int h = std::max(rowH + 4, 20);
        RECT label{}, check{};
        ::GetWindowRect(GetDlgItem(IDC_FILE_VIEW_COMMENT_LABEL), &label);
        ::GetWindowRect(GetDlgItem(IDC_FILE_VIEW_FULL_BACKUP), &check);
        const int lw = label.right - label.left, cw = check.right - check.left;
        place(IDC_FILE_VIEW_COMMENT_LABEL, 4, top + (h - (label.bottom - label.top)) / 2, lw, label.bottom - label.top);
        place(IDC_FILE_VIEW_FULL_BACKUP, w - 4 - cw, top + (h - (check.bottom - check.top)) / 2, cw, check.bottom - check.top);
        place(IDC_FILE_VIEW_COMMENT, 8 + lw, top + 2, w - lw - cw - 20, h - 4);
        place(IDC_FILE_VIEW_SEPARATOR, 0, top + h, w, 2);
        top += h + 2;
    }
    // The counters: three rows of three, the columns sharing the width.
    const int gridTop = bottom - 3 * (rowH + 2) - 2;
    const int labels[3][3] = {{IDC_FILE_VIEW_TOTAL_LABEL, IDC_FILE_VIEW_SIZE_LABEL, IDC_FILE_VIEW_BACKUPS_LABEL},
                              {IDC_FILE_VIEW_DONE_LABEL, IDC_FILE_VIEW_DONE_SIZE_LABEL, IDC_FILE_VIEW_FAILED_LABEL},
                              {IDC_FILE_VIEW_SCANNED_LABEL, IDC_FILE_VIEW_SPEED_LABEL, IDC_FILE_VIEW_MEMORY_LABEL}};
    const int values[3][3] = {{IDC_FILE_VIEW_TOTAL, IDC_FILE_VIEW_SIZE, IDC_FILE_VIEW_BACKUPS},
                              {IDC_FILE_VIEW_DONE, IDC_FILE_VIEW_DONE_SIZE, IDC_FILE_VIEW_FAILED},
                              {IDC_FILE_VIEW_SCANNED, IDC_FILE_VIEW_SPEED, IDC_FILE_VIEW_MEMORY}};
    RECT lr{0, 0, 66, 8}, vr{0, 0, 62, 8};
    MapDialogRect(m_hWnd, &lr);
    MapDialogRect(m_hWnd, &vr);
    const int colW = (w - 8) / 3;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int x = 4 + c * colW, y = gridTop + r * (rowH + 2);
            // A label may take at most half its column, so that its value keeps some room in a
            // narrow window.
            const int lw = std::min<int>(lr.right, colW / 2);
            place(labels[r][c], x, y, lw, rowH);
            place(values[r][c], x + lw + 4, y, colW - lw - 8, rowH);
        }
    // Header, then the tree down to the counters.
    const int headerH = rowH + 5;
    // Header and tree share the same left edge and width, so that the painted cells line up with
    // the column titles.
    const int treeTop = top + 2 + headerH;
    if (m_header.GetSafeHwnd()) ::MoveWindow(m_header.m_hWnd, 4, top + 2, w - 8, headerH, TRUE);
    ::MoveWindow(m_tree.m_hWnd, 4, treeTop, w - 8, std::max(gridTop - 4 - treeTop, 20), TRUE);
    // The File column takes what the others leave.
    int file = w - 8 - GetSystemMetrics(SM_CXVSCROLL) - 4;
    // Only the columns in use are subtracted, so the backup width does not count when there is no
    // backup column.
    for (int i = 1; i < m_columns; ++i) file -= m_widths[i];
    m_widths[0] = std::max(file, 100);
    if (m_header.GetSafeHwnd()) {
        HDITEMW hd{};
        hd.mask = HDI_WIDTH;
        hd.cxy = m_widths[0];
        ::SendMessageW(m_header.m_hWnd, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&hd));
    }
    ::InvalidateRect(m_tree.m_hWnd, nullptr, TRUE);
}

// Asks the task's live status, which can be ahead of m_state; that field changes only when the
// state event has been handled on this thread.
bool CDlgSyncFileView::IsRunning() const { return (m_task->dwStatus & kFileViewRunning) != 0; }

// Returns null both for no entry and for the root entry, which stands for the whole task and
// carries no item. Callers therefore treat a selected root like an empty selection.
CFileTreeItem* CDlgSyncFileView::EntryItem(HTREEITEM entry) const
{
    if (!entry || entry == m_rootEntry) return nullptr;
    return reinterpret_cast<CFileTreeItem*>(m_tree.GetItemData(entry));
}

// Reads the state image index from bits 12 to 15. FillEntry uses 1 for unticked and 2 for ticked
// below a ticked parent, and 3 for unticked and 4 for ticked below an unticked one; 0 means no
// image.
int CDlgSyncFileView::GetCheckState(HTREEITEM entry) const
{
    return static_cast<int>((m_tree.GetItemState(entry, TVIS_STATEIMAGEMASK) >> 12) & 0xF);
}

void CDlgSyncFileView::SetCheckImage(HTREEITEM entry, int state)
{
    m_tree.SetItemState(entry, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(state)), TVIS_STATEIMAGEMASK);
}

// Fills the tree view's description of an item, both for a new entry and for a refresh, so the two
// cannot drift apart. The entry keeps a pointer to the item, which must stay valid until the entry
// is deleted.
void CDlgSyncFileView::FillEntry(TVITEMW& tv, CFileTreeItem* item, bool parentChecked)
{
    const bool folder = item->IsFolder();
    tv.mask |= TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM | TVIF_CHILDREN;
    // The text is fetched on demand through TVN_GETDISPINFOW, which reads the item's present name,
    // so the tree holds no copy of it.
    tv.pszText = LPSTR_TEXTCALLBACKW;
    tv.iImage = folder ? 6 : 8;
    tv.iSelectedImage = folder ? 7 : 9;
    tv.lParam = reinterpret_cast<LPARAM>(item);
    // Only tells whether an expand button is shown. The child entries themselves are made when the
    // folder is opened, so this must follow the current mode: any child, a child with an action,
    // or a ticked child.
    int children = 0;
    if (folder && item->child) {
        if (m_showMode >= VIEW_SHOW_ALL) children = item->child->GetCount() > 0;
        else if (m_showMode == VIEW_SHOW_CHANGED) children = item->child->HasActionItems();
        else
            for (int i = 0; i < item->child->GetCount() && !children; ++i)
                children = IsViewItemChecked(item->child->GetItem(i)) ? 1 : 0;
    }
    tv.cChildren = children;
    const bool checked = IsViewItemChecked(item);
    // The tick is the item's own choice and the parent decides the variant. A ticked file in an
    // unticked folder gets 4, which keeps the choice visible although the folder is left out.
    const int check = parentChecked ? (checked ? 2 : 1) : (checked ? 4 : 3);
    tv.state = INDEXTOSTATEIMAGEMASK(static_cast<UINT>(check)) |
               INDEXTOOVERLAYMASK(static_cast<UINT>(FileViewOverlay(item, m_task->Encryption.dwEncryptOpt == 3 ||
                                                                              m_task->Encryption.dwEncryptOpt == 4)));
    tv.stateMask = TVIS_STATEIMAGEMASK | TVIS_OVERLAYMASK;
}

// Keeps one entry per item by storing the tree handle in the item's view data. If there is already
// a handle the entry is refreshed where it stands, and parent and position are ignored.
HTREEITEM CDlgSyncFileView::InsertTreeItem(HTREEITEM parent, CFileTreeItem* item, HTREEITEM after, bool parentChecked)
{
    HTREEITEM entry = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item->ViewData()));
    if (entry) {
        TVITEMW tv{};
        tv.hItem = entry;
        FillEntry(tv, item, parentChecked);
        m_tree.SetItem(&tv);
        return entry;
    }
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after ? after : TVI_LAST;
    FillEntry(insert.item, item, parentChecked);
    entry = m_tree.InsertItem(&insert);
    // The stored handle is what later lookups, refreshes and deletions work from, so it must be
    // cleared whenever the entry goes.
    item->SetViewData(reinterpret_cast<uintptr_t>(entry));
    return entry;
}

// Forgets the handles of a whole branch without touching the tree view. It is meant for entries
// that are deleted together with an ancestor or by clearing the tree.
void CDlgSyncFileView::ClearNodeHandles(CFileTreeNode* node)
{
    if (!node) return;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item) continue;
        if (item->ViewData()) item->SetViewData(0);
        if (item->child) ClearNodeHandles(item->child);
    }
}

// Removes an item's entry and everything shown below it.
void CDlgSyncFileView::DeleteEntry(CFileTreeItem* item)
{
    HTREEITEM entry = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item->ViewData()));
    // The tree view deletes child entries along with the parent, so the handles of the descendants
    // are cleared too. A handle left behind would make InsertTreeItem update an entry that no
    // longer exists.
    if (item->child) ClearNodeHandles(item->child);
    if (!entry) return;
    item->SetViewData(0);
    m_tree.DeleteItem(entry);
}

// Brings the entries below one parent in line with the node: hidden items lose their entry, shown
// ones are added or refreshed. It goes deeper only into folders marked as expanded, so a closed
// branch costs no work until it is opened.
void CDlgSyncFileView::RebuildChildItems(HTREEITEM parent, CFileTreeNode* node, bool parentChecked)
{
    if (!node) return;
    // The first shown item goes to the top and each later one behind its predecessor, so new
    // entries land in the node's order among those already there.
    HTREEITEM after = TVI_FIRST;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (!item) continue;
        // An item must pass the filter and exist on at least one side. Items with 0x400 in the
        // 0xC00 field are shown only if the task deletes old files.
        const bool shown = !IsFilteredOut(item->filterFlags) && (ViewItemOnSide(item, 0) || ViewItemOnSide(item, 1)) &&
                           !((item->filterFlags & 0xC00) == 0x400 && !m_task->Delete.bDeleteOldFiles);
        const bool hasEntry = item->ViewData() != 0;
        if (!shown || !IsViewItemAdmitted(item, m_showMode, false)) {
            if (hasEntry) DeleteEntry(item);
            continue;
        }
        HTREEITEM entry = InsertTreeItem(parent, item, after, parentChecked);
        after = entry;
        // Bit 0 of flagA records that the folder is open. The TVN_ITEMEXPANDINGW handler sets and
        // clears it, so the open state outlives a rebuild.
        if (item->child && (item->child->flagA & 1)) {
            // A child counts as being under a ticked parent only if the whole chain above it is
            // ticked.
            RebuildChildItems(entry, item->child, parentChecked && IsViewItemChecked(item));
            m_tree.Expand(entry, TVE_EXPAND);
        }
    }
}

// Gives the entry for a node's folder and creates missing ancestors from the top down by
// recursion. For a file in a\b with neither folder shown, it first inserts a and then b. Null
// comes back if an ancestor could not be inserted.
HTREEITEM CDlgSyncFileView::EnsureNodeItem(CFileTreeNode* node)
{
    if (!node || node == m_root) return m_rootEntry;
    CFileTreeItem* item = node->GetParentItem();
    if (!item) return m_rootEntry;
    if (item->ViewData()) return reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item->ViewData()));
    HTREEITEM parent = EnsureNodeItem(item->owner);
    return parent ? InsertTreeItem(parent, item, nullptr, true) : nullptr;
}

// Opens the given number of levels, counting the entry itself, so a depth of 2 opens the entry and
// its direct subfolders.
void CDlgSyncFileView::ExpandLevels(HTREEITEM entry, int depth)
{
    if (!entry || depth <= 0) return;
    // Expanding comes before the walk, because a folder's child entries may be made only by the
    // expand notification.
    m_tree.Expand(entry, TVE_EXPAND);
    for (HTREEITEM c = m_tree.GetChildItem(entry); c; c = m_tree.GetNextSiblingItem(c))
        if (m_tree.ItemHasChildren(c)) ExpandLevels(c, depth - 1);
}

// Composes the title from both sides and the direction, then creates or renames the root entry.
// The argument matters only for an existing root: true leaves it collapsed if the user closed it.
void CDlgSyncFileView::UpdateRootItem(bool keepCollapsed)
{
    WCHAR side[600] = {};
    std::u16string title = FileViewString(IDS_FILE_VIEW_TITLE, u"Preview Window-");
    FormatTaskSideAddress(m_task, 0, side, 600, SIDE_ADDRESS_USER | SIDE_ADDRESS_FOLDER);
    title += side;
    if (m_hasFolder2) {
        const int d = m_task->iRunDirection;
        title += d == DIRECTION_2_TO_1 ? u" <== " : d == DIRECTION_BOTH ? u" <==> " : u" ==> ";
        // Cleared so that the first side's address cannot appear again if the second call writes
        // nothing.
        side[0] = 0;
        FormatTaskSideAddress(m_task, 1, side, 600, SIDE_ADDRESS_USER | SIDE_ADDRESS_FOLDER);
        title += side;
    }
    ::SetWindowTextW(m_hWnd, title.c_str());
    // The task status is added after the window title was set, so it shows in the root entry but
    // not in the title bar.
    WCHAR state[256] = {};
    GetTaskStatusText(m_task, state, 256);
    if (state[0]) title += std::u16string(u"--") + state;
    if (m_rootEntry) {
        m_tree.SetItemText(m_rootEntry, title.c_str());
        if (!keepCollapsed) m_tree.Expand(m_rootEntry, TVE_EXPAND);
        return;
    }
    // Images 3 and 4 stand for encryption options 3 and 4. Otherwise the direction itself is the
    // image number, held within 0 to 2.
    const int image = m_task->Encryption.dwEncryptOpt == 3 ? 3 : m_task->Encryption.dwEncryptOpt == 4 ? 4
                      : std::clamp(m_task->iRunDirection, 0, 2);
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_CHILDREN;
    insert.item.pszText = title.data();
    insert.item.iImage = insert.item.iSelectedImage = image;
    // Declares children up front, so the root can be opened even while the listing is still empty.
    insert.item.cChildren = 1;
    insert.item.state = INDEXTOSTATEIMAGEMASK(2);
    insert.item.stateMask = TVIS_STATEIMAGEMASK;
    m_rootEntry = m_tree.InsertItem(&insert);
    if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
    m_tree.Expand(m_rootEntry, TVE_EXPAND);
}

// Refreshes image, overlay and tick of the entries already shown, without adding or removing any.
// A parent is handled before its children, because their tick variant is read from the parent's
// image.
void CDlgSyncFileView::RefreshEntries(HTREEITEM parent)
{
    for (HTREEITEM c = m_tree.GetChildItem(parent); c; c = m_tree.GetNextSiblingItem(c)) {
        if (CFileTreeItem* item = EntryItem(c)) {
            const int check = GetCheckState(parent);
            InsertTreeItem(parent, item, nullptr, parent == m_rootEntry || check == 2);
        }
        RefreshEntries(c);
    }
}

// Changes only the tick variant below an entry and leaves the items' own choices as they are.
// Turning a folder off makes 2 into 4 and 1 into 3; turning it on does the reverse.
void CDlgSyncFileView::PropagateCheck(HTREEITEM entry, bool checked)
{
    for (HTREEITEM c = m_tree.GetChildItem(entry); c; c = m_tree.GetNextSiblingItem(c)) {
        const int s = GetCheckState(c);
        // Images from 5 upward have no on or off variant here, so they and whatever is below them
        // stay as they are.
        if (s >= 5) continue;
        int next = s;
        if (checked) next = s == 4 ? 2 : (s == 0 || s == 3) ? 1 : s;
        else next = s == 2 ? 4 : (s == 0 || s == 1) ? 3 : s;
        SetCheckImage(c, next);
        // Children below a check that is itself set follow the ancestor's state.
        if (next == 2 || next == 1 || !checked) PropagateCheck(c, checked && next == 2);
    }
}

// Flips an item's tick and makes the images above and below agree with it. Returns true only if an
// item was changed; for the root it just restores the tick.
bool CDlgSyncFileView::ToggleItemCheck(HTREEITEM entry)
{
    if (!entry) return false;
    if (entry == m_rootEntry) {
        SetCheckImage(entry, 2);   // the root always takes part
        return false;
    }
    CFileTreeItem* item = EntryItem(entry);
    if (!item) return false;
    const int s = GetCheckState(entry);
    // Both 2 and 4 are ticked, so a ticked file in an unticked folder is unticked by a click and
    // not ticked a second time.
    const bool check = !(s == 2 || s == 4);
    SetViewItemChecked(item, check);
    HTREEITEM parent = m_tree.GetParentItem(entry);
    const int ps = parent ? GetCheckState(parent) : 2;
    const bool parentOn = parent == m_rootEntry || ps == 2;
    // For example a file with 3 under a folder with 1 first becomes 4. The loop below then sets
    // the folder to 2, and the propagation turns the file's 4 into 2.
    SetCheckImage(entry, check ? (parentOn ? 2 : 4) : (parentOn ? 1 : 3));
    if (item->IsFolder()) PropagateCheck(entry, check);
    if (check) {
        // Every folder above takes part again.
        for (HTREEITEM up = parent; up && up != m_rootEntry; up = m_tree.GetParentItem(up)) {
            if (CFileTreeItem* p = EntryItem(up)) SetViewItemChecked(p, true);
            if (GetCheckState(up) != 2) {
                SetCheckImage(up, 2);
                PropagateCheck(up, true);
            }
        }
    }
    // The recount has to come before ShowCounters, which only reads the totals kept in the task.
    if (m_engine) m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    return true;
}

// Builds the path relative to the side's folder by walking up through the owners and putting each
// name in front. Folders end in a backslash, so a file gives a\b\c.txt and its folder gives a\b\.
std::u16string CDlgSyncFileView::ItemPath(const CFileTreeItem* item) const
{
    std::u16string path;
    for (const CFileTreeItem* at = item; at; at = at->owner ? at->owner->GetParentItem() : nullptr) {
        std::u16string name = at->GetName();
        if (at->IsFolder()) name += u'\\';
        path.insert(0, name);
    }
    return path;
}

// Copies the task's statistics into the counter fields. It does no counting, so a caller that
// changed items must have the engine recount first.
void CDlgSyncFileView::ShowCounters()
{
    const tagSTATISTICS_SET& s = m_task->Statistics;
    WCHAR text[64];
    auto number = [&](int id, int64_t value) {
        ::SetDlgItemTextW(m_hWnd, id, FileViewNumber("%lld", static_cast<long long>(value)).c_str());
    };
    auto size = [&](int id, uint64_t value) {
        FormatSize(value, text, 64);
        ::SetDlgItemTextW(m_hWnd, id, text);
    };
    number(IDC_FILE_VIEW_SCANNED, s.nCount);
    number(IDC_FILE_VIEW_TOTAL, s.nAction);
    number(IDC_FILE_VIEW_DONE, s.nOK);
    number(IDC_FILE_VIEW_FAILED, s.nFail);
    number(IDC_FILE_VIEW_BACKUPS, s.nBackedUp);
    size(IDC_FILE_VIEW_SIZE, s.uPlannedBytes);
    size(IDC_FILE_VIEW_DONE_SIZE, s.uDoneBytes);
}

// Decides which commands are offered from three things: whether a run is going, what is selected,
// and on which sides the selected item exists. It has to be called again whenever one of them
// changes.
void CDlgSyncFileView::UpdateToolButtons()
{
    const bool running = IsRunning();
    CFileTreeItem* item = EntryItem(m_tree.GetSelectedItem());
    const bool idle = !running && item;
    // Copying needs the item on the source side, so the copy to side 1 depends on p2 and the copy
    // to side 2 on p1.
    const bool p1 = ViewItemOnSide(item, 0), p2 = ViewItemOnSide(item, 1);
    const bool ended = m_state == TASK_STATUS_PLAN_READY || m_state == TASK_STATUS_ENDED || m_state == 0;
    m_toolBar.EnableButton(kFileViewCommandStart, !running && ended, TRUE);
    // Stop is also offered in state 0x80000006, the state in which closing the view stops the
    // engine's monitor.
    m_toolBar.EnableButton(kFileViewCommandStop, running || m_state == 0x80000006, TRUE);
    m_toolBar.EnableButton(ID_VIEW_RESTORE_ACTION, !running, TRUE);
    m_toolBar.EnableButton(ID_VIEW_COPY_TO_1, idle && p2, TRUE);
    m_toolBar.EnableButton(ID_VIEW_COPY_TO_2, idle && p1, TRUE);
    m_toolBar.EnableButton(ID_VIEW_DELETE_1, idle && p1, TRUE);
    m_toolBar.EnableButton(ID_VIEW_DELETE_2, idle && p2, TRUE);
    m_toolBar.EnableButton(ID_VIEW_DELETE_BOTH, idle && p1 && p2, TRUE);
    for (UINT id : {ID_VIEW_SHOW_CHECKED, ID_VIEW_SHOW_CHANGED, ID_VIEW_SHOW_ALL})
        m_toolBar.EnableButton(id, !running, TRUE);
    m_toolBar.EnableButton(ID_VIEW_EXCLUDE_ITEM, !running && item, TRUE);
    // Excluding by type needs a file that has an extension, since the exclusion is built from it.
    m_toolBar.EnableButton(ID_VIEW_EXCLUDE_TYPE,
                           item && !item->IsFolder() && !ViewPathExtension(item->GetName()).empty(), TRUE);
    // While a run is going only folders can be explored; a single file has to wait until the run
    // is over.
    m_toolBar.EnableButton(ID_VIEW_EXPLORE_1, p1 && (idle || (item && item->IsFolder())), TRUE);
    m_toolBar.EnableButton(ID_VIEW_EXPLORE_2, p2 && (idle || (item && item->IsFolder())), TRUE);
    m_toolBar.EnableButton(ID_VIEW_COMPARE, p1 && p2 && !item->IsFolder(), TRUE);
    ShowModeButtons();
}

void CDlgSyncFileView::ShowModeButtons()
{
    m_toolBar.CheckButton(ID_VIEW_SHOW_CHECKED, m_showMode == VIEW_SHOW_CHECKED);
    m_toolBar.CheckButton(ID_VIEW_SHOW_CHANGED, m_showMode == VIEW_SHOW_CHANGED);
    // The full backup mode has no button of its own and lights the one for all items.
    m_toolBar.CheckButton(ID_VIEW_SHOW_ALL, m_showMode == VIEW_SHOW_ALL || m_showMode == VIEW_SHOW_FULL_BACKUP);
}

// Writes each button as id@x,y, the point being the button's centre in the dialog's client
// coordinates. A button at 10 to 34 across gives x = 22.
void CDlgSyncFileView::LogButtons()
{
    // Where the buttons are, for the program's own tests and for support.
    std::u16string line;
    CVykToolButtonDataList* list = m_toolBar.GetList();
    for (int i = 0; list && i < list->GetCount(); ++i) {
        const CVykToolButtonData* b = list->GetAt(i);
        // Entries without a command id cannot be pressed and are left out.
        if (!b || !b->m_id) continue;
        POINT p{(b->m_rect.left + b->m_rect.right) / 2, (b->m_rect.top + b->m_rect.bottom) / 2};
        ::ClientToScreen(m_toolBar.GetSafeHwnd(), &p);
        ::ScreenToClient(m_hWnd, &p);
        char buf[48];
        std::snprintf(buf, sizeof buf, " %u@%ld,%ld", b->m_id, static_cast<long>(p.x), static_cast<long>(p.y));
        line += std::u16string(buf, buf + std::char_traits<char>::length(buf));
    }
    if (m_backwardButton) {
        RECT r{};
        ::GetWindowRect(m_backwardButton, &r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ScreenToClient(m_hWnd, &p);
        char buf[48];
        std::snprintf(buf, sizeof buf, " %u@%ld,%ld", kFileViewCommandBackward, static_cast<long>(p.x), static_cast<long>(p.y));
        line += std::u16string(buf, buf + std::char_traits<char>::length(buf));
    }
    FileViewLog(u"File view buttons:%s", line.c_str());
}

// Changes which items are listed and then brings the entries, the totals and the buttons into line
// with the new mode.
void CDlgSyncFileView::SetShowMode(int mode)
{
    // Leaving the full backup mode goes through the check box, because the actions marked for it
    // must be taken back as well. With an engine present, OnFullBackup then leaves the view in
    // VIEW_SHOW_CHECKED, whichever mode was asked for.
    if (m_showMode == VIEW_SHOW_FULL_BACKUP && mode != VIEW_SHOW_FULL_BACKUP) {
        ::CheckDlgButton(m_hWnd, IDC_FILE_VIEW_FULL_BACKUP, 0);
        OnFullBackup();
        return;
    }
    m_showMode = mode;
    if (mode == VIEW_SHOW_CHANGED && m_root) {
        // Unchanged items are left out of the run in this mode.
        struct Walk {
            static void Uncheck(CFileTreeNode* node)
            {
                for (int i = 0; i < node->GetCount(); ++i) {
                    CFileTreeItem* item = node->GetItem(i);
                    if (!item) continue;
                    // This changes the items' own ticks. Going to another mode afterwards does not
                    // tick them again.
                    if (!IsViewItemAdmitted(item, VIEW_SHOW_CHANGED)) SetViewItemChecked(item, false);
                    if (item->child) Uncheck(item->child);
                }
            }
        };
        Walk::Uncheck(m_root);
    }
    if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
    m_tree.Expand(m_rootEntry, TVE_EXPAND);
    if (m_engine) m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    ShowModeButtons();
    FileViewLog(u"File view of task %u: mode %d, %u entries", m_task->General.dwTaskID, m_showMode,
                 m_tree.GetCount());
}

// Marks or unmarks the whole tree for a full backup, following the check box. SetShowMode also
// calls it after clearing the box itself, so the box is the one source of the state.
void CDlgSyncFileView::OnFullBackup()
{
    if (!m_engine) return;
    const bool on = ::IsDlgButtonChecked(m_hWnd, IDC_FILE_VIEW_FULL_BACKUP) == BST_CHECKED;
    WCHAR comment[128] = {};
    ::GetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_COMMENT, comment, 128);
    if (on) {
        // The default comment is filled in only when the field is empty, and taken out again below
        // only when it is unchanged, so the user's own text survives switching back and forth.
        if (!comment[0]) ::SetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_COMMENT, u"Full Backup");
        // The backup is taken on the side that gets written: side 1 when the direction is from 2
        // to 1, and side 2 otherwise.
        m_engine->MarkTreeForFullBackup(m_task->iRunDirection == DIRECTION_2_TO_1 ? ITEM_ACTION_BACKUP_1
                                                                                   : ITEM_ACTION_BACKUP_2,
                                        nullptr, 0);
        m_showMode = VIEW_SHOW_FULL_BACKUP;
    } else {
        if (std::u16string(comment) == u"Full Backup") ::SetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_COMMENT, u"");
        m_engine->MarkTreeForFullBackup(0, nullptr, 0);
        m_showMode = VIEW_SHOW_CHECKED;
    }
    if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
    m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    ShowModeButtons();
}

// Takes over the backup comment once and then asks the task's thread to compare or to execute. The
// work itself happens on that thread and comes back as events.
void CDlgSyncFileView::OnStart()
{
    HWND edit = GetDlgItem(IDC_FILE_VIEW_COMMENT);
    // The read-only style doubles as the mark that the comment was already taken. The engine gets
    // its folder suffix on the first start and later starts skip this block.
    if (m_keepsBackups && edit && !(GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY)) {
        WCHAR typed[128] = {};
        ::GetWindowTextW(edit, typed, 127);
        // The cleaned text is written back to the field, so the user sees the comment that is
        // really used. An empty one is passed to the engine as null.
        const std::u16string clean = CleanBackupComment(typed);
        if (clean != typed) ::SetWindowTextW(edit, clean.c_str());
        if (m_engine) m_engine->SetBackupFolderSuffix(clean.empty() ? nullptr : clean.c_str());
        ::SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
        ::EnableWindow(GetDlgItem(IDC_FILE_VIEW_FULL_BACKUP), FALSE);
        FileViewLog(u"File view of task %u: comment \"%s\"", m_task->General.dwTaskID, clean.c_str());
    }
    if (IsRunning() || !m_engine) return;
    UINT request = TASK_MSG_EXECUTE;
    // Without a finished comparison there is no plan to execute, so the request becomes a
    // comparison. With one, a change ratio above the task's threshold needs the user's consent
    // first.
    if (!m_engine->IsCompared()) request = TASK_MSG_START;
    else if (IsChangeRatioOverThreshold(m_task) && HeldMessageBox(MB_YESNO | MB_ICONQUESTION, 3090) != IDYES) return;
    // Clears the previous run's error, which would otherwise still be painted in the root row.
    m_task->dwLastError = 0;
    if (FileViewPostToThread(m_task, request, 0, 0))
        FileViewLog(u"File view of task %u: %s", m_task->General.dwTaskID,
                     request == TASK_MSG_EXECUTE ? u"execute" : u"compare");
}

void CDlgSyncFileView::OnStop()
{
    if (!m_engine) return;
    // The cancel code is set before the abort, so that the run already carries its reason when it
    // starts to end.
    m_engine->SetTaskError(kFileViewCanceled, 1);
    m_engine->Abort();
}

// Shows a message box during which items cannot vanish, because the box pumps messages and a
// queued removal would otherwise be handled in the middle of the caller's work.
int CDlgSyncFileView::HeldMessageBox(UINT type, UINT textId)
{
    // While the box is open the engine's removals wait: the selection stays alive.
    {
        std::lock_guard<std::mutex> lock(m_removalLock);
        // A counter and not a flag, so that boxes opened one inside the other keep the hold until
        // the last is closed. The lock is not kept while the box is open, so the engine's thread
        // can still queue its removals.
        ++m_holdRemovals;
    }
    const int answer = ResMessageBoxEx(m_hWnd, 0, type, textId);
    {
        std::lock_guard<std::mutex> lock(m_removalLock);
        --m_holdRemovals;
    }
    // Nothing else may announce the removals that piled up meanwhile, so the queue is woken to
    // handle them.
    PostWakeUp(TRUE);
    return answer;
}

// Closes the window unless the user declines. A view that owns the task asks before ending a run
// or dropping a compared plan that has not been executed; a view that only joined closes without
// asking.
void CDlgSyncFileView::OnCloseView()
{
    // The request to go back is consumed before any question, so after a declined box a later
    // plain close does not go back to the wizard.
    const bool backward = m_backward;
    m_backward = false;
    if (m_role == 0) {
        if (IsRunning()) {
            if (HeldMessageBox(MB_OKCANCEL | MB_ICONQUESTION, IDS_FILE_VIEW_END_PREVIEW) != IDOK) return;
            OnStop();
        } else if (m_state == 0x80000006) {
            if (m_engine) m_engine->StopMonitor();
        } else if (m_task->Statistics.nAction != 0 && m_state != TASK_STATUS_ENDED && m_engine &&
                   m_engine->IsCompared() && !m_engine->IsDone()) {
            if (HeldMessageBox(MB_OKCANCEL | MB_ICONQUESTION, IDS_FILE_VIEW_END_PREVIEW) != IDOK) return;
        }
    }
    // The hook gets the task while the window still exists, before WM_DESTROY posts the end
    // message to the task's thread.
    if (backward && g_fileViewBackward) g_fileViewBackward(m_task);
    DestroyWindow();
}

// Sets the planned action of the selected item, or of all top-level items when the root or nothing
// is selected. A request of 0 restores the action. Nothing is changed during a run.
void CDlgSyncFileView::ApplyAction(uint32_t request, bool withoutBackup)
{
    if (IsRunning()) return;
    tagVIEW_ACTION_OPTIONS options;
    options.showMode = m_showMode;
    options.keepsBackups = m_keepsBackups;
    options.withoutBackup = withoutBackup;
    HTREEITEM selected = m_tree.GetSelectedItem();
    if (CFileTreeItem* item = EntryItem(selected)) {
        SetViewItemAction(item, request, options);
    } else if (m_root) {
        options.updateLinks = false;
        for (int i = 0; i < m_root->GetCount(); ++i) {
            CFileTreeItem* top = m_root->GetItem(i);
            // A restore reaches filtered and unlisted items too; other requests touch only
            // top-level items that the current mode shows.
            if (top && (request == 0 || (!IsFilteredOut(top->filterFlags) && IsViewItemAdmitted(top, m_showMode))))
                SetViewItemAction(top, request, options);
        }
    }
    // Refreshing is enough here, since an action changes the look of the entries that are shown
    // and this step neither adds nor removes any.
    RefreshEntries(m_rootEntry);
    if (m_engine) m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    UpdateToolButtons();
}

// Adds the selected item, its type or its folder name to the task's exclusions and hides what
// matches. The settings are changed first; if that is refused the view stays as it was.
void CDlgSyncFileView::ExcludeSelected(UINT command)
{
    CFileTreeItem* item = EntryItem(m_tree.GetSelectedItem());
    if (!item || IsRunning()) return;
    std::u16string path = ItemPath(item);
    // Keeps only the text before these marks, so a\x.txt==>y.txt is excluded as a\x.txt.
    for (const char16_t* cut : {u"==>", u"<==", u" / "})
        if (size_t at = path.find(cut); at != std::u16string::npos) path.erase(at);
    if (command == ID_VIEW_EXCLUDE_ITEM) {
        while (!path.empty() && path.back() == u'\\') path.pop_back();
        if (path.empty()) return;
        if (m_task->ExcludeInclude.AddItem(path.c_str(), item->IsFolder() ? 1 : 0, 0, 1) < 0) return;
        // There is one level of undo: each new exclusion replaces the record of the one before.
        m_lastExclusion = {};
        m_lastExclusion.command = command;
        m_lastExclusion.item = item;
        m_lastExclusion.pattern = path;
        // Flags and tick are saved before the lines below change them, because undo puts back
        // exactly these values.
        m_lastExclusion.savedFilter = item->filterFlags;
        m_lastExclusion.savedCheck = IsViewItemChecked(item);
        DeleteEntry(item);
        SetViewItemChecked(item, false);
        SetFilterFlags(item, 3, 1, 0);
    } else if (command == ID_VIEW_EXCLUDE_TYPE) {
        // The pattern is kept without the leading star; the star is added when the filter is
        // changed, here and again on undo.
        const std::u16string ext = ViewPathExtension(path);
        if (ext.empty() || item->IsFolder()) return;
        if (!ExcludeTypeInFilter(m_task->Filter, (u"*" + ext).c_str(), false)) return;
        m_lastExclusion = {};
        m_lastExclusion.command = command;
        m_lastExclusion.item = item;
        m_lastExclusion.pattern = ext;
        // Compares extensions without regard to case, so .TXT matches .txt. Folders do not match,
        // even if their names contain a dot.
        auto match = [](const CFileTreeItem* i, const void* context) {
            const std::u16string& e = *static_cast<const std::u16string*>(context);
            const std::u16string x = ViewPathExtension(i->GetName());
            if (i->IsFolder() || x.size() != e.size()) return false;
            for (size_t k = 0; k < x.size(); ++k)
                if (std::towlower(static_cast<wint_t>(x[k])) != std::towlower(static_cast<wint_t>(e[k]))) return false;
            return true;
        };
        HideViewItems(m_root, match, &m_lastExclusion.pattern, false, m_hidden);
    } else if (command == ID_VIEW_EXCLUDE_FOLDER_NAME) {
        if (!item->IsFolder()) return;
        const std::u16string name = item->GetName();
        if (!ExcludeFolderName(m_task->ExcludeInclude, name.c_str(), false)) return;
        m_lastExclusion = {};
        m_lastExclusion.command = command;
        m_lastExclusion.item = item;
        m_lastExclusion.pattern = name;
        // Folder names must match exactly, upper and lower case included.
        auto match = [](const CFileTreeItem* i, const void* context) {
            const std::u16string& n = *static_cast<const std::u16string*>(context);
            return i->IsFolder() && std::u16string(i->GetName()) == n;
        };
        HideViewItems(m_root, match, &m_lastExclusion.pattern, false, m_hidden);
    } else {
        return;
    }
    // The rebuild removes the entries of all items that the new filter flags hide.
    if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
    if (m_engine) m_engine->NoteTaskSettingsChanged();
    if (m_engine) m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    FileViewLog(u"File view of task %u: excluded [%s], types \"%s\", folders \"%s\"", m_task->General.dwTaskID,
                 m_lastExclusion.pattern.c_str(), m_task->Filter.szTypes, m_task->ExcludeInclude.szExcludeSub);
}

// Takes back the last exclusion according to its kind and then rebuilds the listing. A second call
// does nothing, as the record is empty by then.
void CDlgSyncFileView::UndoExclude()
{
    if (!m_lastExclusion.command) return;
    CFileTreeItem* item = m_lastExclusion.item;
    if (m_lastExclusion.command == ID_VIEW_EXCLUDE_ITEM) {
        item->filterFlags = static_cast<uint16_t>(m_lastExclusion.savedFilter);
        // The flags were copied back whole, while the tick is a mark of its own and has to be set
        // again separately.
        if (m_lastExclusion.savedCheck) item->marks |= ITEM_MARK_SELECTED;
    } else if (m_lastExclusion.command == ID_VIEW_EXCLUDE_TYPE) {
        ExcludeTypeInFilter(m_task->Filter, (u"*" + m_lastExclusion.pattern).c_str(), true);
        auto match = [](const CFileTreeItem* i, const void*) { return !i->IsFolder(); };
        HideViewItems(m_root, match, nullptr, true, m_hidden);
    } else {
        ExcludeFolderName(m_task->ExcludeInclude, m_lastExclusion.pattern.c_str(), true);
        auto match = [](const CFileTreeItem* i, const void*) { return i->IsFolder(); };
        HideViewItems(m_root, match, nullptr, true, m_hidden);
    }
    if (m_engine) m_engine->NoteTaskSettingsChanged();
    m_lastExclusion = {};
    if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
    if (m_engine) m_engine->RecountStatistics(kViewRecount);
    ShowCounters();
    FileViewLog(u"File view of task %u: exclusion undone, types \"%s\", folders \"%s\"", m_task->General.dwTaskID,
                 m_task->Filter.szTypes, m_task->ExcludeInclude.szExcludeSub);
}

// Opens the selected item on one side, 0 or 1, or that side's folder when no item is selected.
void CDlgSyncFileView::ExploreSide(int side)
{
    CFileTreeItem* item = EntryItem(m_tree.GetSelectedItem());
    const tagSYNC_SIDE& s = side ? m_task->General.Side2 : m_task->General.Side1;
    // An item that is missing on this side has nothing to open, and one with a progress row is
    // being transferred at the moment.
    if (item && (!ViewItemOnSide(item, side) || FindRow(item, PROGRESS_KIND_ANY) >= 0)) return;
    if (s.dwFileSys != SIDE_LOCAL) {
        // Remote copies are fetched by the side's file system: not offered here yet.
        FileViewLog(u"File view of task %u: explore of a remote side is not available", m_task->General.dwTaskID);
        return;
    }
    // The trailing backslash of a folder path is removed before joining; an empty path leaves the
    // side's folder itself.
    std::u16string relative = item ? ItemPath(item) : u"";
    while (!relative.empty() && relative.back() == u'\\') relative.pop_back();
    std::u16string path = s.szFolder;
    if (!relative.empty() && !JoinUnderRoot(s.szFolder, relative, path)) {
        // A name that leaves the side's folder is never opened.
        HeldMessageBox(MB_OK | MB_ICONWARNING, IDS_FILE_VIEW_BAD_PATH);
        return;
    }
    // A local file is opened in place: the program writes the side's own copy.
    const DWORD e = OpenLocalFileForEdit(m_hWnd, path, false, item, side + 1, nullptr);
    FileViewLog(u"File view of task %u: explore [%s]: %u", m_task->General.dwTaskID, path.c_str(),
                static_cast<unsigned>(e));
}

// ---- the engine's events -------------------------------------------------

void CDlgSyncFileView::HandleState(tagSYNC_ITEM*, DWORD status, CFileTreeNode* detail)
{
    // Stored first, because the progress and item handlers choose their behaviour by this value
    // and not by the task's live status.
    m_state = status;
    if (status & kFileViewRunning) {
        if (status == RUN_STATUS_COMPARING_ITEM || status == RUN_STATUS_RECOMPARING) {
            ::SetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_SCANNED_LABEL,
                              FileViewString(IDS_FILE_VIEW_FILTERED_NUM, u"Filtered Num:").c_str());
        }
        if (status == RUN_STATUS_EXECUTING) {
            // The speed is measured from the bytes already done at this point, so an earlier run's
            // total does not count as a burst.
            m_speedBytes = m_task->Statistics.uDoneBytes;
            m_speedTick = GetTickCount();
            m_speed = 0;
        }
    } else {
        m_status.ShowPaneProgress(1, FALSE);
        if (status == TASK_STATUS_PLAN_READY) {
            // Both in a folder's rebuild and in the first listing of the plan.
            if (m_root) RebuildChildItems(m_rootEntry, m_root, true);
            // After a single folder was compared again only its branch is opened, and its entry is
            // made if it was not shown.
            HTREEITEM from = detail ? EnsureNodeItem(detail) : m_rootEntry;
            const int count = m_task->Statistics.nCount;
            // The larger the listing, the fewer levels are opened, because opening creates the
            // entries. A plan of 1500 items opens 5 levels and one of 10000 opens 2.
            const int depth = count < 1000 ? 256 : count < 2000 ? 5 : count < 4000 ? 4 : count < 8000 ? 3 : 2;
            ExpandLevels(from, depth);
        } else {
            RefreshEntries(m_rootEntry);
        }
        ::InvalidateRect(m_tree.m_hWnd, nullptr, TRUE);
        ShowCounters();
        // Items waiting for removal go first, so the loop below does not work on them. It then
        // reports each remaining row as finished, and it ends only because a finished report takes
        // its row away.
        DropPendingRemovals();
        while (GetRowCount() > 0) UpdateProgress(const_cast<CFileTreeItem*>(GetRow(0).item), PROGRESS_FILE_DONE | GetRow(0).kind, 0, PROGRESS_WHOLE);
    }
    UpdateRootItem(true);
    ::SetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_SPEED, (u"0.0 " + m_kbText).c_str());
    m_status.SetPaneText(1, u"00:00", TRUE);
    UpdateToolButtons();
    if (!(status & kFileViewRunning))
        FileViewLog(u"File view of task %u: state %08X, mode %d, %u entries, %d to do", m_task->General.dwTaskID,
                     static_cast<unsigned>(status), m_showMode, m_tree.GetCount(), m_task->Statistics.nAction);
    if (status == TASK_STATUS_PLAN_READY) LogButtons();
}

void CDlgSyncFileView::HandleProgress(tagSYNC_ITEM*, DWORD progress, DWORD)
{
    // Works on the state last received, so progress that arrives outside a comparison or an
    // execution changes nothing.
    switch (m_state) {
    case RUN_STATUS_COMPARING_ITEM:
    case RUN_STATUS_RECOMPARING:
        ShowCounters();
        break;
    case RUN_STATUS_EXECUTING:
    case RUN_STATUS_EXECUTING_MONITOR: {
        m_status.ShowPaneProgress(1, TRUE);
        m_status.SetPaneProgress(1, static_cast<int>(progress));
        ShowCounters();
        // Speed and the time left from the bytes done over the time taken.
        const DWORD now = GetTickCount();
        const uint64_t done = m_task->Statistics.uDoneBytes;
        // A new speed is taken at most once a second, which keeps the figure steady. For example
        // 3,000,000 bytes in 1500 ms give 2,000,000 bytes per second.
        if (now - m_speedTick >= 1000) {
            m_speed = (done - m_speedBytes) * 1000 / std::max<DWORD>(now - m_speedTick, 1);
            m_speedBytes = done;
            m_speedTick = now;
        }
        ::SetDlgItemTextW(m_hWnd, IDC_FILE_VIEW_SPEED, FormatViewSpeed(m_speed, m_kbText, m_mbText).c_str());
        const uint64_t planned = m_task->Statistics.uPlannedBytes;
        // With 10,000,000 bytes left at 2,000,000 per second this gives 5 seconds. The highest
        // value is kept for an unknown time, so real results are capped one below it; the
        // comparison with planned prevents an unsigned underflow when more was done than planned.
        const uint32_t left = m_speed ? static_cast<uint32_t>(std::min<uint64_t>(
                                             planned > done ? (planned - done) / m_speed : 0, 0xFFFFFFFEu))
                                      : 0xFFFFFFFFu;
        m_status.SetPaneText(1, FormatViewRemaining(left).c_str(), TRUE);
        break;
    }
    default:
        break;
    }
}

void CDlgSyncFileView::HandleItemProgress(tagSYNC_ITEM*, CFileTreeItem* item, WORD kind, WORD start, WORD end)
{
    UpdateProgress(item, kind, start, end);
    if (item && item->ViewData()) {
        RECT r{};
        // The rectangle is available only for a visible entry, so progress of rows out of sight
        // causes no painting.
        if (m_tree.GetItemRect(reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item->ViewData())), &r, FALSE))
            ::InvalidateRect(m_tree.m_hWnd, &r, FALSE);
    }
}

// Shows a changed item, depending on the state. While comparing, entries appear sparingly; while
// executing, the item gets its entry and its progress row. In other states the event is ignored.
void CDlgSyncFileView::HandleItemUpdate(tagSYNC_ITEM*, CFileTreeItem* item, DWORD backupFlag, DWORD started)
{
    if (!item) {
        // The tree was reset: only the root stays.
        m_tree.DeleteAllItems();
        // Clearing the tree view made all stored handles worthless. They must be forgotten before
        // UpdateRootItem fills the tree again, or the new listing would refresh entries that are
        // gone.
        ClearNodeHandles(m_root);
        m_rootEntry = nullptr;
        UpdateRootItem(false);
        return;
    }
    if (item == WholeTreeItem()) {
        UpdateRootItem(true);
        return;
    }
    const DWORD s = m_state;
    if (s == RUN_STATUS_COMPARING_ITEM || s == RUN_STATUS_RECOMPARING || s == RUN_STATUS_MOVES) {
        const int depth = item->GetDepth();
        // During a first comparison only the upper levels are followed, and the deeper ones come
        // with the finished plan. A repeated comparison updates all depths.
        if (s != RUN_STATUS_RECOMPARING && depth > 2) return;
        if (!IsViewItemAdmitted(item, m_showMode, item->ViewData() != 0) || IsFilteredOut(item->filterFlags)) {
            // An item that became filtered loses its entry, while one that is merely not admitted
            // in this mode keeps the entry it has.
            if (item->ViewData() && IsFilteredOut(item->filterFlags)) DeleteEntry(item);
            return;
        }
        HTREEITEM parent = EnsureNodeItem(item->owner);
        if (parent) InsertTreeItem(parent, item, nullptr, true);
        return;
    }
    if (s == RUN_STATUS_EXECUTING || s == RUN_STATUS_EXECUTING_MONITOR) {
        HTREEITEM entry = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(item->ViewData()));
        if (!entry) {
            HTREEITEM parent = EnsureNodeItem(item->owner);
            if (parent) entry = InsertTreeItem(parent, item, nullptr, true);
        } else {
            // The item already has an entry, so this only refreshes it and the missing parent is
            // not used.
            InsertTreeItem(nullptr, item, nullptr, true);
        }
        RECT r{};
        if (entry && m_tree.GetItemRect(entry, &r, FALSE)) ::InvalidateRect(m_tree.m_hWnd, &r, FALSE);
        // Kind 8 keeps the transfer of a backup copy apart from the transfer of the file itself,
        // so one item can have a row for each.
        const WORD kind = backupFlag ? 8 : 0;
        // A finish is reported only for a row that was opened, so an end without a start leaves no
        // trace.
        if (started) UpdateProgress(item, kind, 0, 0);
        else if (FindRow(item, kind) >= 0) UpdateProgress(item, static_cast<WORD>(kind | PROGRESS_FILE_DONE), 0, PROGRESS_WHOLE);
    }
}

// Drops each reference the view holds to an item that is about to be freed: the undo record, the
// set of hidden items and the tree entry. Null or the whole-tree item clears everything.
void CDlgSyncFileView::HandleItemRemoved(tagSYNC_ITEM*, CFileTreeItem* item)
{
    // Exceptions stop here, because DropPendingRemovals must go on to count the removal as
    // handled; otherwise the engine's thread would wait for it without end.
    try {
        if (!item || item == WholeTreeItem()) {
            m_tree.DeleteAllItems();
            ClearNodeHandles(m_root);
            m_rootEntry = nullptr;
            UpdateRootItem(true);
            return;
        }
        if (m_lastExclusion.item == item) m_lastExclusion = {};
        m_hidden.erase(item);
        DeleteEntry(item);
    } catch (...) {
    }
}

// Called by whoever removes an item. From another thread it queues the item and blocks until the
// window's thread has dropped it, since the caller may free the item as soon as this returns.
void CDlgSyncFileView::OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem* item)
{
    if (!(GetNotifyMask(m_task) & NOTIFY_ITEM_UPDATE)) return;
    // On the window's own thread the removal is done directly; waiting here would block the one
    // thread that could answer.
    if (GetCurrentThreadId() == GetWindowThreadProcessId(m_hWnd, nullptr)) {
        HandleItemRemoved(m_task, item);
        return;
    }
    std::unique_lock<std::mutex> lock(m_removalLock);
    // Once the window is closing nobody empties the list any more, so the caller must not start to
    // wait.
    if (m_removalsClosed) return;
    m_removals.push_back(item);
    // Each removal takes a number. If five were requested before, this one is 6, and it is done as
    // soon as the handled count reaches 6.
    const uint64_t mine = ++m_removalsRequested;
    // The lock is released before the wake-up, so the window's thread can take the list without
    // waiting for this one.
    lock.unlock();
    PostWakeUp(TRUE);
    lock.lock();
    // No time-out: the engine frees the item only once its entry is gone.
    m_removalDone.wait(lock, [&] { return m_removalsHandled >= mine || m_removalsClosed; });
}

// Handles the queued removals on the window's thread and releases the threads that wait for them.
void CDlgSyncFileView::DropPendingRemovals()
{
    std::vector<CFileTreeItem*> pending;
    uint64_t upTo = 0;
    {
        std::lock_guard<std::mutex> lock(m_removalLock);
        // While a message box is open the items stay, and the waiting threads with them;
        // HeldMessageBox wakes the queue afterwards.
        if (m_holdRemovals > 0) return;
        // List and number are taken under one lock, so the number covers exactly the items taken.
        // Removals that arrive during the work below get higher numbers and stay for the next
        // pass.
        pending.swap(m_removals);
        upTo = m_removalsRequested;
    }
    // Runs without the lock, because deleting entries sends messages and other threads must be
    // able to queue more in the meantime.
    for (CFileTreeItem* item : pending) HandleItemRemoved(m_task, item);
    {
        std::lock_guard<std::mutex> lock(m_removalLock);
        // Goes only upward, so a nested or later pass cannot take back a count that was already
        // announced.
        if (upTo > m_removalsHandled) m_removalsHandled = upTo;
    }
    m_removalDone.notify_all();
}

void CDlgSyncFileView::ProcessQueue()
{
    // Removals go before the other events, so that their entries are gone when those are handled.
    // After closing has begun the other events are left alone.
    DropPendingRemovals();
    if (!m_closing) CNotifyQueue::ProcessQueue();
}

// ---- painting ----------------------------------------------------------------

void CDlgSyncFileView::DrawItemRow(const NMTVCUSTOMDRAW* draw)
{
    HTREEITEM entry = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
    CFileTreeItem* item = EntryItem(entry);
    HDC dc = draw->nmcd.hdc;
    RECT row = draw->nmcd.rc;
    RECT client{};
    ::GetClientRect(m_tree.m_hWnd, &client);
    // The item's rectangle is extended to the window's edge, as the columns may reach beyond it.
    row.right = client.right;
    int x = m_widths[0];
    SetBkMode(dc, TRANSPARENT);
    // The root entry has no item; its row shows the last error, if there is one.
    if (!item) {
        // The run's result after the title.
        if (m_task->dwLastError && m_task->szLastError[0]) {
            RECT r{x, row.top, row.right, row.bottom};
            SetTextColor(dc, RGB(192, 0, 0));
            DrawTextW(dc, m_task->szLastError, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        }
        return;
    }
    // Selected rows use the system's highlight colour, as the action colours could be unreadable
    // on the selection's background.
    SetTextColor(dc, (draw->nmcd.uItemState & CDIS_SELECTED) ? GetSysColor(COLOR_HIGHLIGHTTEXT) : FileViewTextColour(item));
    // Time: side 1 and side 2 stamps.
    RECT cell{x, row.top, x + m_widths[1], row.bottom};
    const int half = (cell.right - cell.left) / 2;
    if (m_hasFolder2) {
        // The two stamps leave a gap of 16 pixels in the middle for the comparison image. In a
        // cell 264 wide the left one ends at 124 and the right one starts at 140.
        RECT left{cell.left + 2, cell.top, cell.left + half - 8, cell.bottom};
        RECT right{cell.left + half + 8, cell.top, cell.right - 2, cell.bottom};
        if (ViewItemOnSide(item, 0))
            DrawTextW(dc, FileViewStamp(item->side1.time).c_str(), -1, &left, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        if (ViewItemOnSide(item, 1))
            DrawTextW(dc, FileViewStamp(item->side2.time).c_str(), -1, &right, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (ViewItemOnSide(item, 0) && ViewItemOnSide(item, 1) && !item->IsFolder()) {
            // Image 33 means side 1 is newer, 34 that both times are equal, and 35 that side 2 is
            // newer.
            const int image = item->side1.time > item->side2.time ? 33 : item->side1.time == item->side2.time ? 34 : 35;
            ImageList_Draw(m_images, image, dc, cell.left + half - 8, row.top + (row.bottom - row.top - 16) / 2, ILD_TRANSPARENT);
        }
    } else if (ViewItemOnSide(item, 0)) {
        RECT r{cell.left + 2, cell.top, cell.right - 2, cell.bottom};
        DrawTextW(dc, FileViewStamp(item->side1.time).c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    x += m_widths[1];
    // Size per side.
    WCHAR text[64];
    RECT size{x, row.top, x + m_widths[2], row.bottom};
    const int sh = (size.right - size.left) / 2;
    if (!item->IsFolder()) {
        if (ViewItemOnSide(item, 0)) {
            FormatSize(item->side1.size, text, 64);
            // With one folder the size may use the whole cell; with two it ends before the middle.
            RECT r{size.left + 2, size.top, m_hasFolder2 ? size.left + sh - 4 : size.right - 2, size.bottom};
            DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        }
        if (m_hasFolder2 && ViewItemOnSide(item, 1)) {
            FormatSize(item->side2.size, text, 64);
            RECT r{size.left + sh + 4, size.top, size.right - 2, size.bottom};
            DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        }
    }
    x += m_widths[2];
    // Result: a running transfer's share, else the code's text.
    RECT result{x + 2, row.top, x + m_widths[3] - 2, row.bottom};
    const int at = FindRow(item, 0);
    std::u16string what;
    if (at >= 0) {
        const FILE_ITEM_PROGRESS& p = GetRow(at);
        int done = 0;
        // Adds up the ranges already covered, counted in hundredths of a percent, so a sum of 2550
        // is shown as 25%.
        for (int i = 0; i < p.rangeCount; ++i) done += p.ranges[i][1] - p.ranges[i][0];
        what = FileViewNumber("%lld%%", done / 100);
    } else if (item->result != -1) {
        // For these results a folder shows the totals of its contents, such as Success:12
        // Failed:3. If both totals are zero the cell stays empty.
        if (item->IsFolder() && (item->result == 0 || item->result == -7 || item->result == -8 || item->result == -11 ||
                                 item->result == -12) && item->child) {
            const int ok = static_cast<int>(item->child->engineTotals[NODE_TOTAL_DONE]);
            const int failed = static_cast<int>(item->child->engineTotals[NODE_TOTAL_FAILED]);
            if (ok > 0 || failed > 0) {
                what = FileViewNumber("Success:%lld", ok);
                if (failed > 0) what += FileViewNumber(" Failed:%lld", failed);
            }
        } else {
            WCHAR line[256] = {};
            GetItemResultText(item->result, line, 256);
            what = line;
        }
        if (item->result != 0 && !(draw->nmcd.uItemState & CDIS_SELECTED)) SetTextColor(dc, RGB(192, 0, 0));
    }
    if (!what.empty()) DrawTextW(dc, what.c_str(), -1, &result, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
}

// ---- messages ---------------------------------------------------------------

BOOL CDlgSyncFileView::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr->idFrom == IDC_FILE_VIEW_TREE) {
        switch (hdr->code) {
        case TVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMTVDISPINFOW*>(lParam);
            if (info->item.mask & TVIF_TEXT) {
                CFileTreeItem* item = reinterpret_cast<CFileTreeItem*>(info->item.lParam);
                const WCHAR* name = item ? item->GetName() : u"";
                int n = 0;
                // Copies at most cchTextMax - 1 characters, so there is room for the closing zero
                // in the tree view's buffer.
                while (name[n] && n < info->item.cchTextMax - 1) {
                    info->item.pszText[n] = name[n];
                    ++n;
                }
                if (info->item.cchTextMax > 0) info->item.pszText[n] = 0;
            }
            *result = 0;
            return TRUE;
        }
        case TVN_ITEMEXPANDINGW: {
            auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
            CFileTreeItem* item = EntryItem(nm->itemNew.hItem);
            if (item && item->child) {
                if (nm->action & TVE_EXPAND) {
                    // The bit is set before the rebuild and stays with the node, so later rebuilds
                    // know that this folder is open and go into it.
                    item->child->flagA |= 1;
                    const int s = GetCheckState(nm->itemNew.hItem);
                    // The child entries are made or refreshed just before the folder opens, which
                    // is how branches get filled on demand.
                    RebuildChildItems(nm->itemNew.hItem, item->child, s == 2);
                } else {
                    item->child->flagA &= static_cast<uint8_t>(~1);
                }
            }
            *result = 0;
            return TRUE;
        }
        case NM_CLICK: {
            // The click notification carries no position, so the cursor is asked and tested
            // against the tree.
            POINT p{};
            GetCursorPos(&p);
            ::ScreenToClient(m_tree.m_hWnd, &p);
            UINT flags = 0;
            HTREEITEM hit = m_tree.HitTest(p, &flags);
            // Only a hit on the tick image toggles; clicks elsewhere in the row keep their usual
            // effect.
            if (hit && (flags & TVHT_ONITEMSTATEICON)) {
                ToggleItemCheck(hit);
                *result = 1;
                return TRUE;
            }
            break;
        }
        case TVN_KEYDOWN: {
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
            if (key->wVKey == VK_SPACE) {
                ToggleItemCheck(m_tree.GetSelectedItem());
                *result = 1;
                return TRUE;
            }
            if (key->wVKey == VK_DELETE) {
                ApplyAction(ITEM_ACTION_DELETES, false);
                *result = 1;
                return TRUE;
            }
            break;
        }
        case TVN_SELCHANGEDW: {
            if (CFileTreeItem* item = EntryItem(m_tree.GetSelectedItem())) m_status.SetMessageText(ItemPath(item).c_str());
            UpdateToolButtons();
            break;
        }
        // The tree view offers the painting in steps: the first answer asks for a call per item,
        // the second for a call after each item is drawn, and the third paints the extra columns.
        case NM_CUSTOMDRAW: {
            auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(lParam);
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) *result = CDRF_NOTIFYITEMDRAW;
            else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) *result = CDRF_NOTIFYPOSTPAINT;
            else if (draw->nmcd.dwDrawStage == CDDS_ITEMPOSTPAINT) {
                DrawItemRow(draw);
                *result = CDRF_DODEFAULT;
            } else {
                *result = CDRF_DODEFAULT;
            }
            return TRUE;
        }
        default:
            break;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

// Common entry for toolbar, button and keyboard commands, which ViewKey sends here directly.
BOOL CDlgSyncFileView::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // Read from the keyboard at this moment, so holding Ctrl and Shift while pressing an action
    // button also plans the action without a backup.
    const bool ctrlShift = (GetKeyState(VK_CONTROL) & 0x8000) && (GetKeyState(VK_SHIFT) & 0x8000);
    switch (id) {
    case kFileViewCommandStart: OnStart(); return TRUE;
    case kFileViewCommandStop: OnStop(); return TRUE;
    case kFileViewCommandBackward:
        if (!m_backwardButton) return TRUE;
        FileViewLog(u"File view of task %u: backward to wizard", m_task->General.dwTaskID);
        // Tells OnCloseView that this close goes back to the wizard; it clears the mark itself.
        m_backward = true;
        OnCloseView();
        return TRUE;
    case ID_VIEW_CLOSE:
    case IDCANCEL: OnCloseView(); return TRUE;
    case ID_VIEW_SHOW_CHECKED: SetShowMode(VIEW_SHOW_CHECKED); return TRUE;
    case ID_VIEW_SHOW_CHANGED: SetShowMode(VIEW_SHOW_CHANGED); return TRUE;
    case ID_VIEW_SHOW_ALL: SetShowMode(VIEW_SHOW_ALL); return TRUE;
    case IDC_FILE_VIEW_FULL_BACKUP:
        if (HIWORD(wParam) == BN_CLICKED) OnFullBackup();
        return TRUE;
    case ID_VIEW_RESTORE_ACTION: ApplyAction(0, ctrlShift); return TRUE;
    case ID_VIEW_COPY_TO_1: ApplyAction(ITEM_ACTION_COPY_2TO1, ctrlShift); return TRUE;
    case ID_VIEW_COPY_TO_2: ApplyAction(ITEM_ACTION_COPY_1TO2, ctrlShift); return TRUE;
    case ID_VIEW_DELETE_1: ApplyAction(ITEM_ACTION_DELETE_1, ctrlShift); return TRUE;
    case ID_VIEW_DELETE_2: ApplyAction(ITEM_ACTION_DELETE_2, ctrlShift); return TRUE;
    case ID_VIEW_DELETE_BOTH: ApplyAction(ITEM_ACTION_DELETES, ctrlShift); return TRUE;
    case ID_VIEW_TIME_TO_1: ApplyAction(ITEM_ACTION_TIME_2TO1, ctrlShift); return TRUE;
    case ID_VIEW_TIME_TO_2: ApplyAction(ITEM_ACTION_TIME_1TO2, ctrlShift); return TRUE;
    case ID_VIEW_EXCLUDE_ITEM:
    case ID_VIEW_EXCLUDE_TYPE:
    case ID_VIEW_EXCLUDE_NAME:
    case ID_VIEW_EXCLUDE_FOLDER_NAME: ExcludeSelected(id); return TRUE;
    case ID_VIEW_UNDO_EXCLUDE: UndoExclude(); return TRUE;
    case ID_VIEW_EXPLORE_1:
    case ID_VIEW_EXPLORE_2: ExploreSide(id == ID_VIEW_EXPLORE_1 ? 0 : 1); return TRUE;
    default: break;
    }
    (void)lParam;
    return CDialog::OnCommand(wParam, lParam);
}

// Returning TRUE means the message has been dealt with, so each keyboard or mouse message of this
// window has to be dispatched here. Messages of other windows, and other kinds, go the normal way.
BOOL CDlgSyncFileView::PreTranslateMessage(MSG* msg)
{
    // The view's own input ends here: the main window above it (its owner)
    // would take keys and clicks for its menu bar.
    const bool own = msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd);
    // The first range covers the keyboard messages and the second the mouse messages, the wheel
    // included.
    const bool input = (msg->message >= 0x0100 && msg->message <= 0x0109) ||
                       (msg->message >= 0x0200 && msg->message <= 0x020E);
    if (!own || !input) return FALSE;
    if (msg->message != WM_KEYDOWN || !ViewKey(msg->wParam)) {
        if (!::IsDialogMessageW(m_hWnd, msg)) {
            TranslateMessage(msg);
            DispatchMessageW(msg);
        }
    }
    return TRUE;
}

// Maps a key with its modifiers to a command and runs it; false leaves the key to the dialog. The
// toolbar's enabled state is not asked, so a command has to make its own checks.
bool CDlgSyncFileView::ViewKey(WPARAM k)
{
    const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000, shift = GetKeyState(VK_SHIFT) & 0x8000;
    UINT command = 0;
    if (ctrl && shift) {
        command = k == 'S' ? kFileViewCommandStart : k == 'X' ? ID_VIEW_EXCLUDE_ITEM : k == 'T' ? ID_VIEW_EXCLUDE_TYPE
                : k == '1' ? ID_VIEW_EXPLORE_1 : k == '2' ? ID_VIEW_EXPLORE_2 : k == 'V' ? ID_VIEW_COMPARE : 0;
    } else if (ctrl) {
        command = k == '0' ? ID_VIEW_RESTORE_ACTION : k == '1' ? ID_VIEW_COPY_TO_1 : k == '2' ? ID_VIEW_COPY_TO_2
                : k == '4' ? ID_VIEW_TIME_TO_1 : k == '5' ? ID_VIEW_TIME_TO_2 : 0;
    } else if (shift) {
        command = k == '1' ? ID_VIEW_DELETE_1 : k == '2' ? ID_VIEW_DELETE_2 : k == '3' ? ID_VIEW_DELETE_BOTH : 0;
    }
    if (!command) return false;
    // Ctrl+Shift with an action: the without-backup form, read in OnCommand.
    OnCommand(command, 0);
    return true;
}

// The queue's own message is tested before the switch, because its number is known only at run
// time.
BOOL CDlgSyncFileView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == NotifyMessage()) {
        ProcessQueue();
        *result = 0;
        return TRUE;
    }
    switch (message) {
    case WM_SIZE:
        RecalcLayout();
        break;
    case WM_SYSCOMMAND:
        // The low four bits of this parameter are used by the system and must be masked out before
        // the comparison.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCloseView();
            *result = 0;
            return TRUE;
        }
        break;
    case WM_CLOSE:
        OnCloseView();
        *result = 0;
        return TRUE;
    // Keeps the window from being dragged below 360 by 200 pixels.
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = 360;
        info->ptMinTrackSize.y = 200;
        break;
    }
    // Takes the view apart while the engine is still referenced. Removals are finished first, the
    // entries and stored handles go next, and only then are the sink, the run and the reference
    // given up.
    case WM_DESTROY: {
        m_closing = true;
        DropPendingRemovals();
        m_tree.DeleteAllItems();
        if (m_engine) {
            ClearNodeHandles(m_root);
            {
                std::lock_guard<std::mutex> lock(m_removalLock);
                // Set under the lock and announced before the sink is removed, so a thread blocked
                // in OnItemRemoved gets out and later ones do not begin to wait.
                m_removalsClosed = true;
            }
            m_removalDone.notify_all();
            m_engine->RemoveNotifySink(this);
            // A view that opened the task for itself also ends its run, with the same cancel code
            // as the stop command.
            if (m_role == 0) {
                if (IsRunning()) {
                    m_engine->SetTaskError(kFileViewCanceled, 1);
                    m_engine->Abort();
                }
            } else {
                // A run the view only joined goes on as it was started.
                m_task->bRunStarted = m_task->bStartFlag;
            }
            // The role goes along with the message, so the task's thread is told whether the view
            // owned the task or had joined it.
            FileViewPostToThread(m_task, TASK_MSG_END, static_cast<WPARAM>(m_role), 0);
            m_engine->Release();
            m_engine = nullptr;
        }
        // Clearing the task's pointer lets OpenTaskFileView make a new view and tells it when this
        // one closed during creation.
        if (m_task->pFileView == this) m_task->pFileView = nullptr;
        FileViewLog(u"File view of task %u closed", m_task->General.dwTaskID);
        break;
    }
    default:
        break;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

// The hook is looked at while a view builds its bars, so it must be set before the view is opened
// for the button to appear.
void SetFileViewBackwardHook(FILE_VIEW_BACKWARD hook) { g_fileViewBackward = hook; }

// Shows the task's view and returns 1 if one is open afterwards, 0 if not. A task has one view at
// a time: an existing one is only brought to the front and keeps its role.
int OpenTaskFileView(tagSYNC_ITEM* task, int joining)
{
    if (!task) return 0;
    if (CDlgSyncFileView* open = task->pFileView) {
        ::ShowWindow(open->m_hWnd, SW_SHOWNORMAL);
        ::SetForegroundWindow(open->m_hWnd);
        return 1;
    }
    auto* view = new CDlgSyncFileView(task);
    // Role and task pointer are set before Create, because the dialog is initialised within that
    // call and already uses them. If it destroys itself there, WM_DESTROY finds and clears the
    // pointer.
    view->m_role = joining ? 1 : 0;
    task->pFileView = view;
    CWnd* main = AfxGetMainWnd();
    if (!view->Create(IDD_SYNC_FILE_VIEW, main ? main->m_hWnd : nullptr)) {
        task->pFileView = nullptr;
        delete view;
        return 0;
    }
    // The window may have closed itself at once (no engine came).
    return task->pFileView == view ? 1 : 0;
}
