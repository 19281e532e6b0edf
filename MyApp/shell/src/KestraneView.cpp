/*
 * Runs the main view: a strip of tabs with one task list per group, joined to the run queue, the
 * service's notify pipe and the exit timer. A group's viewTab, the tab's lParam and m_groups all
 * refer to the same CViewGroup, so removing a view means clearing each of them. The window is
 * created first, and a posted startup message then fills the tabs in OnStartup. Menu commands
 * enter through OnCmdMsg; timers, registered messages and tab notices enter through OnWndMsg. Task
 * states return through HandleState and HandleProgress, which redraw rows or, with a hidden start,
 * feed the task's popup.
 */
#include "shell/KestraneView.h"

#include <algorithm>

#include "engine/SyncMngr.h"
#include "foundation/FeatureCache.h"
#include "foundation/MsgLog.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wingdi.h"
#include "uikit/DwmLoader.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "platform/commdlg.h"
#include "shell/AccessPassword.h"
#include "shell/ElevationClient.h"
#include "shell/PopupNotify.h"
#include "shell/SearchTaskDialog.h"
#include "shell/TabNameDialog.h"
#include "shell/TimedMessageBox.h"
#include "shell/TaskExchange.h"
#include "uikit/DataObject.h"
#include "uikit/DialogHelpers.h"
#include "tasks/Schedule.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncSide.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/ColorScheme.h"
#include "tasks/FirewallRules.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ProductKeys.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/UiSettings.h"
#include "tasks/TaskFilePaths.h"
#include "engine/ScanCache.h"
#include "engine/TaskLog.h"
#include "service/PipeClient.h"
#include "12-shell.h"

namespace {

// Set by the constructor and cleared by the destructor. Outside that span MainView and
// ViewRunQueue return null, so callers must test for it.
CKestraneView* g_mainView = nullptr;
constexpr UINT_PTR kServiceRefreshTimer = 101;
constexpr UINT kServiceRefreshMs = 60000;
// How often the view looks whether the notify pipe is still connected.
constexpr UINT_PTR kServiceWatchTimer = 102;
constexpr UINT kServiceWatchMs = 500;
// The exit timer: with "exit" or a shut-down asked for, the program leaves
// from its third tick after the last task ended, once the queue is idle.
constexpr UINT_PTR kScheduleTimerId = 100;   // ViewSchedule.cpp
constexpr UINT_PTR kExitTimer = 200;
constexpr UINT kExitTimerMs = 15000;
// HandleState compares these as whole values, so a status that differs in a single bit does not
// count as the end of a run.
constexpr DWORD kStatusDone = 0x8000000Au;
constexpr DWORD kStatusCancelled = 0x80000005u;

// The second check box blinks (hidden, shown) to show where to confirm.
constexpr UINT_PTR kBlinkTimer = 203;
constexpr UINT kBlinkMs = 200;

// Either request makes the program leave once the work is done. The exit timer, ExitWhenIdle and
// StartAllChecked all ask here, so they agree on when that applies.
bool ExitOrShutdownAsked() { return ShellState().bExitWhenDone || ShellState().bShutdownAtExit; }

// A name given by the user wins over the built-in text. Special groups without a name take theirs
// from the language resources, which is why ApplyLanguage has to refresh only unnamed tabs.
std::u16string GroupTabText(const CSyncGroup* g)
{
    if (g->name[0]) return g->name;
    switch (g->type) {
    case GROUP_DEFAULT: return ShellString(IDS_TAB_TASK_LIST);
    case GROUP_SERVICE: return ShellString(IDS_TAB_SERVICE);
    case GROUP_LIST: return ShellString(IDS_TAB_RUNNING);
    case GROUP_SEARCH: return ShellString(IDS_TAB_SEARCH);
    default: return u"";
    }
}

// Set (per user) once the user declined the administrator question for
// the firewall rules, so that it is not asked again at every start.
constexpr const WCHAR* kFirewallDeclinedValue = u"FirewallDeclined";

// A missing key, a missing value or a value that is not a REG_DWORD all read as "not declined", so
// in doubt the question is asked.
bool FirewallQuestionDeclined()
{
    HKEY key = nullptr;
    DWORD value = 0, bytes = sizeof value, type = 0;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    if (RegQueryValueExW(key, kFirewallDeclinedValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        value = 0;
    RegCloseKey(key);
    return value != 0;
}

// A failed write goes unreported; its only effect is that the question comes again at a later
// start.
void RememberFirewallDecline()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD one = 1;
    RegSetValueExW(key, kFirewallDeclinedValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
}

// The rules of the program and the service when missing: with this
// process's rights first, then through the helper unless the user said no
// before.
void CheckFirewallRulesAtStart(HWND owner)
{
    if (IsFirewallRulePresent()) return;
    HRESULT hr = AddFirewallRules(nullptr);
    // Only missing rights lead to the helper. Any other result, good or bad, goes straight to the
    // log line at the end.
    if (hr == E_ACCESSDENIED) {
        if (FirewallQuestionDeclined()) {
            AppLogWrite(u"Firewall rules missing; the administrator question was declined before.");
            return;
        }
        const HRESULT c = Elevation_Connect(owner);
        // A cancelled prompt and a refused access both count as the user's "no" and are
        // remembered. Other connection failures are not, because they say nothing about what the
        // user wants.
        if (c == HRESULT_FROM_WIN32(ERROR_CANCELLED) || c == E_ACCESSDENIED) {
            RememberFirewallDecline();
            AppLogWrite(u"Firewall rules not added: the administrator question was declined; not asked again.");
            return;
        }
        if (FAILED(c)) return;   // no helper now: asked again at the next start
        hr = AddFirewallRulesElevated(owner);
        Elevation_Release();
    }
    AppLogPrintf(u"Firewall rules added: %X", static_cast<unsigned>(hr));
    AppLogFlush();
}

// Returns 1 or 0 like the m_askPassword hook, so ShowGroup can use either one in the same place.
int AskGroupPassword(HWND owner, const WCHAR* password)
{
    CDlgProtectPassword dialog(CDlgProtectPassword::MatchText(password), owner);
    return dialog.DoModal() == IDOK ? 1 : 0;
}

int ViewMessage(HWND owner, UINT id, UINT flags)
{
    const std::u16string text = ShellString(id);
    return MessageBoxW(owner, text.c_str(), ShellState().szCaption.c_str(), flags);
}

// The feature level found for a server is found again after its task went.
void ResetServerFeatureLevels(const tagSYNC_ITEM* t)
{
    for (const tagSYNC_SIDE* side : {&t->General.Side1, &t->General.Side2}) {
        const DWORD kind = side->dwFileSys;
        const char16_t* name = (kind & SIDE_SFTP)                                          ? u"SFTP"
                               : (kind & (SIDE_FTP | SIDE_FTP_LEGACY_8 | SIDE_FTP_LEGACY_10)) ? u"FTP"
                               : (kind & (SIDE_WEBDAV | SIDE_ANDROID))                      ? u"DAV"
                                                                                           : nullptr;
        // A side whose kind has none of these bits has no server entry to reset.
        if (!name) continue;
        WCHAR server[129] = {}, user[65] = {}, key[kFeatureCacheKeySize + 1] = {};
        side->Property.GetStringBuf("szServer", server, 129);
        side->Property.GetStringBuf("szUser", user, 65);
        MakeFeatureCacheKey(name, server, user, key);
        // The cache is locked for one write at a time and released before the next side is looked
        // at.
        void* token = LockFeatureCache(nullptr);
        // The key is made from the protocol, server and user name, so another task with the same
        // three shares this entry and has its level found again too.
        WriteFeatureCacheInt(token, key, u"ZoneDetectLevel", 0);
        UnlockFeatureCache(token);
    }
}

}   // namespace

// Kept outside the view because it may be set before a view exists. OnInitialUpdate then passes it
// to the queue, while a later call to SetTaskFileViewOpener reaches the queue directly.
TaskFileViewOpener g_fileViewOpener = nullptr;
// Called with a task while its record is still valid, from CloseAllTabs and ForgetTask. It may be
// null, so both test it first.
TaskViewsCloser g_viewsCloser = nullptr;
void SetTaskViewsCloser(TaskViewsCloser closer) { g_viewsCloser = closer; }

CKestraneView* MainView() { return g_mainView; }

void SetTaskFileViewOpener(TaskFileViewOpener opener)
{
    g_fileViewOpener = opener;
    if (g_mainView) g_mainView->RunQueue()->SetFileViewOpener(opener);
}
CSyncMngr* ViewRunQueue() { return g_mainView ? g_mainView->RunQueue() : nullptr; }

// The queue exists from here on, but it gets its windows, sink and task manager only in
// OnInitialUpdate, when there is a window to name.
CKestraneView::CKestraneView()
    : CFormView(IDD_KESTRANE_FORM), m_queue(std::make_unique<CSyncMngr>()), m_receiver(&ShellTasks())
{
    g_mainView = this;
}

CKestraneView::~CKestraneView()
{
    m_receiver.RemoveSink(this, 0);
    // Only the view objects are deleted here, not the groups. The back pointer is cleared because
    // AddGroupTab would otherwise take up the deleted view through viewTab.
    for (CViewGroup* g : m_groups) {
        if (g->group) g->group->viewTab = nullptr;
        delete g;
    }
    m_groups.clear();
    // The lists were given these handles by SetAppearance, so they are freed after the lists are
    // gone.
    if (m_font) DeleteObject(m_font);
    if (m_brush) DeleteObject(m_brush);
    if (m_rowImages) ImageList_Destroy(m_rowImages);
    if (g_mainView == this) g_mainView = nullptr;
}

BOOL CKestraneView::CreateEx(DWORD, LPCWSTR, LPCWSTR, DWORD, const RECT& rect, HWND parent, UINT id, LPVOID)
{
    if (!CFormView::Create(parent, id, rect)) return FALSE;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    client.top += 1;
    client.bottom -= 1;
    if (m_tabs.Create(this, client, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | 0x10, IDC_TAB_GROUPS) == 0) return FALSE;
    // OnWndMsg answers NotifyMessage() with ProcessQueue, so the window has to exist before it is
    // named here and before the view joins the receiver as a sink.
    SetNotifyWindow(m_hWnd);
    m_receiver.SetNotifyWindow(m_hWnd);
    m_receiver.AddSink(this, 0);
    return TRUE;
}

void CKestraneView::OnInitialUpdate()
{
    CFormView::OnInitialUpdate();
    const CLIPFORMAT formats[] = {static_cast<CLIPFORMAT>(ServiceTaskClipboardFormat()),
                                  static_cast<CLIPFORMAT>(TaskClipboardFormat())};
    m_tabs.RegisterDropTarget();
    {
        // The tab images are the program's own, whatever the language module.
        const HINSTANCE language = AfxGetResourceHandle();
        AfxSetResourceHandle(ShellState().hProgramModule);
        m_tabs.LoadImageList(IDB_TAB_IMAGES, 16, 0, RGB(255, 0, 255));
        // The handle serves later MFC resource loads as well, so the language module must be put
        // back right after the images are loaded.
        AfxSetResourceHandle(language);
    }
    m_tabs.SetDragFormats(2, formats);
    m_current = nullptr;
    m_previousTab = -1;
    m_queue->SetWindows(m_hWnd, ::GetAncestor(m_hWnd, GA_ROOT));
    m_queue->SetMainSink(this);
    m_queue->SetTaskMngr(&ShellTasks());
    // Schedules and start events queue the program's own tasks here.
    ShellTasks().SetRunQueue(m_queue.get());
    ShowPowerOffBar(UiSettings().bShowPowerOff ? TRUE : FALSE);
    m_queue->SetFileViewOpener(g_fileViewOpener);
    ::PostMessageW(m_hWnd, kViewStartupMessage, kViewStartupW, kViewStartupL);
    // The startup message is already posted at this point. If the administrator question runs a
    // message loop, the tabs can be built while it is open.
    CheckFirewallRulesAtStart(m_hWnd);
}

// Makes the font, row images and brush anew from the system metrics and the colour scheme. The new
// set is handed to the tabs and lists before the old one is destroyed, so no control is left
// holding a deleted handle.
void CKestraneView::BuildListFont()
{
    int dpiX = 96, dpiY = 96;
    GetWindowDpiSafe(m_hWnd, dpiX, dpiY);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    GetNonClientMetricsSafe(ncm, dpiY > 0 ? dpiY : 96);
    LOGFONTW lf = ncm.lfMenuFont;
    const tagCOLOR_SCHEME& sc = ColorScheme();
    // Integer arithmetic that works for negative heights too: -12 becomes -1560 / 100 = -15.
    if (sc.bFontLarge) lf.lfHeight = lf.lfHeight * 130 / 100;
    if (sc.bFontBold) lf.lfWeight = 600;
    lf.lfWidth = 0;
    HFONT font = CreateFontIndirectW(&lf);
    // Row height: three lines of the font, held by the row images' height.
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    // With the normal font and a text height of 16, the floor of 20 applies and the row is 3 * 20
    // + 8 = 68 pixels high. A text height of 24 gives 80.
    const int line = std::max<int>(sc.bFontLarge ? 25 : 20, tm.tmHeight + tm.tmExternalLeading);
    int rowHeight = 3 * line + 8;
    if (sc.bFontLarge) rowHeight = std::max(rowHeight, 75);
    // The three direction images of bitmap 220 (16 x 60 each), stretched to
    // the row's height on black, black as the mask.
    HIMAGELIST images = ImageList_Create(16, rowHeight, ILC_COLOR24 | ILC_MASK, 3, 0);
    // If the bitmap cannot be loaded, the image list stays empty but still carries the row height.
    if (HBITMAP strip = LoadBitmapW(ShellState().hProgramModule, MAKEINTRESOURCEW(IDB_ROW_DIRECTIONS))) {
        HDC screen = ::GetDC(m_hWnd);
        HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
        // 48 is three images of 16 side by side. Only the height is stretched, for example from 60
        // to 68, so the cell width of the image list still fits.
        HBITMAP tall = CreateCompatibleBitmap(screen, 48, rowHeight);
        HGDIOBJ oldFrom = SelectObject(from, strip), oldTo = SelectObject(to, tall);
        const RECT all{0, 0, 48, rowHeight};
        FillRect(to, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetStretchBltMode(to, HALFTONE);
        StretchBlt(to, 0, 0, 48, rowHeight, from, 0, 0, 48, 60, SRCCOPY);
        // A bitmap still selected into a device context cannot be used reliably by the image list
        // or be deleted, so both are selected out before ImageList_AddMasked.
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        ::ReleaseDC(m_hWnd, screen);
        ImageList_AddMasked(images, tall, RGB(0, 0, 0));
        DeleteObject(tall);
        DeleteObject(strip);
    }
    HBRUSH brush = CreateSolidBrush(sc.colorItem1);
    m_tabs.SetFont(font, TRUE);
    // Every list needs the new handles before the three deletions below. The members are replaced
    // last, and AddGroupTab reads them for lists made later.
    for (CViewGroup* g : m_groups) g->list.SetAppearance(font, images, brush, TRUE);
    if (m_font) DeleteObject(m_font);
    if (m_rowImages) ImageList_Destroy(m_rowImages);
    if (m_brush) DeleteObject(m_brush);
    m_font = font;
    m_rowImages = images;
    m_brush = brush;
}

void CKestraneView::ApplyLanguage()
{
    if (!m_tabs.m_hWnd) return;
    for (int i = 0; i < m_tabs.GetItemCount(); ++i) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (!m_tabs.GetItem(i, &item)) continue;
        const auto* view = reinterpret_cast<const CViewGroup*>(item.lParam);
        // A tab the user named keeps its text in every language; only the built-in names are
        // looked up again.
        if (!view || !view->group || view->group->name[0]) continue;
        std::u16string text = GroupTabText(view->group);
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        m_tabs.SetItem(i, &item);
    }
    // The fonts follow the module's character set.
    BuildListFont();
    LayoutView();
}

// The order matters: AddGroupTab passes m_font, m_rowImages and m_brush to each new list, so they
// must exist before RebuildTabs. The layout then places the lists that were just created, and
// focus goes to the current one.
void CKestraneView::OnStartup()
{
    BuildListFont();
    RebuildTabs();
    LayoutView();
    if (m_current) ::SetFocus(m_current->list.m_list.m_hWnd);
    UpdateScheduleTimer();
    {
        SYSTEMTIME st;
        double now = 0;
        ScheduleGetNow(&st, &now);
        DelayTempCleaning(now);
        // Both marks begin at the present rather than at 0, so the first interval is measured from
        // the start of the program.
        m_lastTriggerCheck = m_lastAutoSave = now;
    }
    if (ShellTasks().GetTaskCount(0) > 0) {
        ShellTasks().UpdateSchedules();
        // A start with bStartAll queues the checked tasks and skips the start triggers, whatever
        // bNoStartup says. bNoStartup holds back only the triggers.
        if (ShellState().bStartAll) StartAllChecked();
        else if (!ShellState().bNoStartup) TriggerAtStart();
    }
    RefreshServiceStates();
    ::SetTimer(m_hWnd, kServiceRefreshTimer, kServiceRefreshMs, nullptr);
    ::SetTimer(m_hWnd, kServiceWatchTimer, kServiceWatchMs, nullptr);
    AppLogPrintf(u"Task list ready: %d tabs", m_tabs.GetItemCount());
    AppLogFlush();
}

// Empties the view in an order that keeps pointers valid: the runs are stopped and waited for,
// then the task views close, then the list windows, and the tabs go last. RebuildTabs allows the
// tasks 3 seconds, while WM_DESTROY waits without limit.
void CKestraneView::CloseAllTabs(DWORD waitMs, BOOL noPump)
{
    m_queue->StopAllTasks(0);
    m_queue->WaitForAll(waitMs == static_cast<DWORD>(-1) ? INFINITE : waitMs);
    (void)noPump;
    m_running = nullptr;
    // The views of every task go before the records do.
    if (g_viewsCloser)
        for (CSyncGroup* g : ShellTasks().groups)
            if (g->OwnsTasks())
                for (tagSYNC_ITEM* t : std::vector<tagSYNC_ITEM*>(g->tasks)) g_viewsCloser(t);
    // The list is a member of the CViewGroup, so its window is destroyed before the object is
    // deleted.
    for (CViewGroup* g : m_groups) {
        g->list.DestroyWindow();
        if (g->group) g->group->viewTab = nullptr;
        delete g;
    }
    m_groups.clear();
    m_tabs.DeleteAllItems();
    m_previousTab = -1;
    m_current = nullptr;
    // What these pointers referred to has been deleted. Clearing m_unlocked also means that a
    // protected group asks for its password again after a rebuild.
    m_unlocked = nullptr;
}

void CKestraneView::RebuildTabs()
{
    CloseAllTabs(3000, FALSE);
    CTaskMngr& tasks = ShellTasks();
    // The argument 1 asks for the group to be made if there is none, so this comes before the
    // count and the copy of the group list are taken.
    tasks.GetDefaultGroup(1);
    tasks.GetServiceGroup(1);
    const size_t count = tasks.groups.size();
    const std::vector<CSyncGroup*> groups = tasks.groups;
    const bool hideProtected = GlobalSettings().bVYK != 0;
    for (CSyncGroup* g : groups) {
        if (g->type == GROUP_LIST || g->type == GROUP_SEARCH) continue;
        // With bVYK set, protected groups get no tab until ToggleHiddenGroups brings them in. The
        // service group is exempt and keeps its tab even with a password.
        if (hideProtected && g->password[0] && g->type != GROUP_SERVICE) continue;
        AddGroupTab(g, FALSE, g->type == GROUP_DEFAULT || count == 1, FALSE);
    }
    // Added after the loop so that the tab of running tasks stands at the end of the strip.
    m_running = AddGroupTab(tasks.GetListGroup(1), FALSE, FALSE, FALSE);
}

// Gives a group its view, list window and tab, making only what is lacking. With reuse an existing
// tab is looked for first; with add the group also joins the task manager and the tasks are marked
// as changed; with select it is shown. Returns null without a group or when the list window fails,
// and in that case the group still belongs to the caller.
CListViewTask* CKestraneView::AddGroupTab(CSyncGroup* group, BOOL add, BOOL select, BOOL reuse)
{
    if (!group) return nullptr;
    int index = -1;
    CViewGroup* view = nullptr;
    if (reuse)
        for (int i = 0; i < m_tabs.GetItemCount(); ++i) {
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            if (m_tabs.GetItem(i, &item) && reinterpret_cast<CViewGroup*>(item.lParam)->group == group) {
                view = reinterpret_cast<CViewGroup*>(item.lParam);
                index = i;
            }
        }
    // A protected group that was hidden has lost its tab but not its view. Finding it through
    // viewTab brings the same list back instead of building a second one.
    if (!view) view = static_cast<CViewGroup*>(group->viewTab);
    if (!view) {
        view = new CViewGroup;
        view->group = group;
        group->viewTab = view;
    }
    if (!view->list.m_hWnd) {
        view->list.m_group = group;
        view->list.SetAppearance(m_font, m_rowImages, m_brush, FALSE);
        view->list.m_serviceLost = m_serviceLost;
        RECT body = m_tabs.GetBodyRect();
        // Takes the lowest child id not in use under the tab control, starting from 1. With 1, 2
        // and 4 taken, the new list gets 3.
        UINT id = 1;
        while (::GetDlgItem(m_tabs.m_hWnd, static_cast<int>(id))) ++id;
        if (!view->list.CreateList(m_tabs.m_hWnd, body, id)) {
            group->viewTab = nullptr;
            delete view;
            return nullptr;
        }
    }
    if (index < 0) {
        // A view whose tab was hidden is still in m_groups; a second entry would make the
        // destructor delete it twice.
        if (std::find(m_groups.begin(), m_groups.end(), view) == m_groups.end()) m_groups.push_back(view);
        if (add) {
            CTaskMngr& tasks = ShellTasks();
            if (!reuse || std::find(tasks.groups.begin(), tasks.groups.end(), group) == tasks.groups.end())
                tasks.groups.push_back(group);
            tasks.SetTasksModified(group->type == GROUP_SERVICE ? 1 : 0, 1);
        }
        std::u16string text = GroupTabText(group);
        TCITEMW item{};
        // Only tabs with built-in names carry a picture. The image index is filled in regardless
        // but is ignored without TCIF_IMAGE.
        item.mask = TCIF_TEXT | TCIF_PARAM | (group->name[0] ? 0 : TCIF_IMAGE);
        item.pszText = text.data();
        // Search results have picture 3. The other types use their own number up to 2, and higher
        // ones share picture 2.
        item.iImage = static_cast<int>(group->type == GROUP_SEARCH ? 3 : std::min<uint32_t>(group->type, 2));
        item.lParam = reinterpret_cast<LPARAM>(view);
        index = m_tabs.InsertItem(m_tabs.GetItemCount(), &item);
    }
    if (select) {
        if (index >= 0) m_tabs.SetCurSel(index);
        ShowGroup(view, FALSE, FALSE);
    }
    return &view->list;
}

// The single gate for protected groups: it returns 0 when the password is refused, leaving the
// shown list as it was. With checkOnly it stops after the password, so a caller can ask for access
// without changing what is on screen.
int CKestraneView::ShowGroup(CViewGroup* view, BOOL checkOnly, BOOL selectTab)
{
    if (!view || !view->group) return 0;
    // The difference is unsigned, so it stays right when the tick count wraps: from 0xFFFFFF00 to
    // 0x00000100 it is 0x200, that is 512 ms. Only one group is remembered as open, so unlocking a
    // second one locks the first again.
    if (view->group->password[0] && (view != m_unlocked || GetTickCount() - m_unlockTick > kGroupUnlockMs)) {
        // The access-password dialog, or the test's hook in its place.
        const int given = m_askPassword ? m_askPassword(m_hWnd, view->group->password)
                                        : AskGroupPassword(m_hWnd, view->group->password);
        if (!given) {
            AppLogPrintf(u"Tab password refused: %s", view->group->name);
            AppLogFlush();
            return 0;
        }
        m_unlocked = view;
        m_unlockTick = GetTickCount();
        AppLogPrintf(u"Tab unlocked: %s", view->group->name);
        AppLogFlush();
    }
    if (checkOnly) return 1;
    if (selectTab)
        for (int i = 0; i < m_tabs.GetItemCount(); ++i) {
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            if (m_tabs.GetItem(i, &item) && reinterpret_cast<CViewGroup*>(item.lParam) == view) m_tabs.SetCurSel(i);
        }
    // One list is visible at a time, all of them sharing the same rectangle, so the old one is
    // hidden before the new one is shown.
    if (m_current && m_current != view) m_current->list.ShowWindow(SW_HIDE);
    view->list.ShowWindow(SW_SHOW);
    ::SetFocus(view->list.m_list.m_hWnd ? view->list.m_list.m_hWnd : view->list.m_hWnd);
    m_current = view;
    return 1;
}

// Returns 0 for an index without a tab, which lets callers try tab 0 on an empty strip. The strip
// moves before the password is asked, so after a refusal the caller has to set the selection back.
int CKestraneView::SelectTabAt(int index, BOOL checkOnly, BOOL select)
{
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (!m_tabs.GetItem(index, &item)) return 0;
    if (select && !checkOnly) m_tabs.SetCurSel(index);
    return ShowGroup(reinterpret_cast<CViewGroup*>(item.lParam), checkOnly, FALSE);
}

// Gives the first match, which suits the special kinds; several named groups can share one type.
CListViewTask* CKestraneView::FindListByGroupKind(uint32_t kind)
{
    for (CViewGroup* g : m_groups)
        if (g->group && g->group->type == kind) return &g->list;
    return nullptr;
}

// Goes by the owner, so a search or running list that merely shows the task is not returned. The
// result is null when the owner has no view.
CListViewTask* CKestraneView::FindListOfTask(const tagSYNC_ITEM* task)
{
    for (CViewGroup* g : m_groups)
        if (g->group && g->group == task->owner) return &g->list;
    return nullptr;
}

// The same task can stand in its own list, the running list and a search result at once, so every
// list that has a row for it is redrawn.
void CKestraneView::RefreshTaskRow(tagSYNC_ITEM* task)
{
    for (CViewGroup* g : m_groups)
        if (g->list.FindTaskRow(task) >= 0) g->list.RedrawRow(task);
}

void CKestraneView::RefreshServiceStates()
{
    if (CListViewTask* list = FindListByGroupKind(GROUP_SERVICE)) list->RefreshServiceStates();
}

void CKestraneView::UpdateServiceLost()
{
    // Only a service that runs tasks of ours can be lost.
    const CSyncGroup* service = ShellTasks().GetServiceGroup(0);
    const bool lost = service && !service->tasks.empty() && !m_receiver.IsConnected();
    // The watch timer calls this every 500 ms, and this test keeps the log and the redrawing to
    // real changes of state.
    if (lost == m_serviceLost) return;
    m_serviceLost = lost;
    AppLogPrintf(lost ? u"The service's notify pipe is not connected" : u"The service's notify pipe is connected");
    AppLogFlush();
    for (CViewGroup* g : m_groups) {
        // Lists created later receive the same flag in AddGroupTab, so both places must set it.
        g->list.m_serviceLost = lost;
        for (tagSYNC_ITEM* t : g->group->tasks)
            if (t->bServiceTask) g->list.RedrawRow(t);
    }
    // Back again: what the service did meanwhile.
    if (!lost) RefreshServiceStates();
}

// Places the tabs, the power-off bar and all lists, hidden ones included, so that a switch of tabs
// needs no new layout.
void CKestraneView::LayoutView()
{
    if (!m_tabs.m_hWnd) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Below 250 by 200 the layout stops shrinking and is simply cut off. For 400 by 300 with the
    // bar, the tabs get 396 by 270, the bar starts at y = 274, and the second picture begins in
    // the middle at x = 200.
    const int w = std::max<int>(client.right, 250), h = std::max<int>(client.bottom, 200);
    const int bar = m_powerBar ? 26 : 0;
    ::MoveWindow(m_tabs.m_hWnd, 2, 2, w - 4, h - 4 - bar, TRUE);
    if (m_powerBar) {
        const int y = h - 26, m = w / 2;
        ::MoveWindow(::GetDlgItem(m_hWnd, IDC_POWER_OFF_ICON1), 2, y, 24, 24, TRUE);
        ::MoveWindow(::GetDlgItem(m_hWnd, IDC_POWER_OFF_CHECK1), 28, y + 2, m - 29, 24, TRUE);
        ::MoveWindow(::GetDlgItem(m_hWnd, IDC_POWER_OFF_ICON2), m, y, 24, 24, TRUE);
        ::MoveWindow(::GetDlgItem(m_hWnd, IDC_POWER_OFF_CHECK2), m + 26, y + 2, w - m - 28, 24, TRUE);
    }
    const RECT body = m_tabs.GetBodyRect();
    for (CViewGroup* g : m_groups)
        if (g->list.m_hWnd)
            ::MoveWindow(g->list.m_hWnd, body.left, body.top, body.right - body.left, body.bottom - body.top, TRUE);
}

// Returns null when popups are switched off or the user has closed the one for this task.
// Otherwise the result may still lack a window, because the object is made even when create is
// false, so callers test m_hWnd before sending to it.
CNotifyWnd* CKestraneView::GetTaskPopup(tagSYNC_ITEM* task, bool create)
{
    if (UiSettings().bNoShowNotifyWnd) return nullptr;
    if (task->pNotifyWindow && task->pNotifyWindow->IsClosedByUser()) return nullptr;
    if (!task->pNotifyWindow) task->pNotifyWindow = new CNotifyWnd;
    if (create && !task->pNotifyWindow->m_hWnd) task->pNotifyWindow->CreatePopup(IDB_NOTIFY_TASK);
    return task->pNotifyWindow;
}

// Goes only through groups that own their tasks; the running and search groups just point at the
// same records.
void CKestraneView::CloseTaskPopups()
{
    for (CSyncGroup* g : ShellTasks().groups)
        if (g->OwnsTasks())
            for (tagSYNC_ITEM* t : g->tasks) DeleteTaskPopup(t);
}

// Called for each change of a task's state. The end of a run is noted before the display part,
// since that part returns early when the program was started hidden.
void CKestraneView::HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*)
{
    // The end of a run counts for "exit" also while its popup shows it.
    if (status == kStatusDone || status == kStatusCancelled) {
        ShellTasks().SetResultsModified(task->bServiceTask, 1);
        if (status == kStatusDone && ExitOrShutdownAsked()) StartExitTimer();
    }
    if (ShellState().bStartHidden) {
        // A popup window is created only if the old or the new status has a bit in 0x000F0000. For
        // other states a popup already on screen is updated, but none is opened.
        CNotifyWnd* popup = GetTaskPopup(task, (task->dwStatus & 0x000F0000u) != 0 || (status & 0x000F0000u) != 0);
        if (popup && popup->m_hWnd) ::SendMessageW(popup->m_hWnd, SyncStateMessage(), reinterpret_cast<WPARAM>(task), status);
        return;
    }
    RefreshTaskRow(task);
}

// Each finished run sets the count back to 0 while a running timer keeps its beat. The third tick
// therefore comes 30 to 45 seconds after the last end, and a full 45 when the timer was started by
// it.
void CKestraneView::StartExitTimer()
{
    if (!m_exitTimer) ::SetTimer(m_hWnd, kExitTimer, kExitTimerMs, nullptr);
    m_exitTimer = true;
    m_exitTicks = 0;
}

void CKestraneView::OnExitTick()
{
    // If the queue stays busy, ticks 1 to 101 are counted and the next one stops the timer, after
    // about 25 minutes. The end of another run starts it again through HandleState.
    if (!ExitOrShutdownAsked() || m_exitTicks > 100) {
        ::KillTimer(m_hWnd, kExitTimer);
        m_exitTimer = false;
        m_exitTicks = 0;
        return;
    }
    ++m_exitTicks;
    if (m_exitTicks >= 3) ExitWhenIdle();
}

void CKestraneView::ExitWhenIdle()
{
    if (!ExitOrShutdownAsked()) return;
    const int state = m_queue->GetQueueRunState();
    // In these two run states the program stays. The timer is left running, so the next tick tries
    // again.
    if (state == 1 || state == 3) return;
    ::KillTimer(m_hWnd, kExitTimer);
    m_exitTimer = false;
    AppLogPrintf(u"All tasks done: leaving (tick %d)", m_exitTicks);
    AppLogFlush();
    ::PostMessageW(::GetAncestor(m_hWnd, GA_ROOT), WM_COMMAND, ID_APP_EXIT, 0);
}

// Returning FALSE asks Windows not to end the session. It does so only when the queue is in run
// state 1 and the answer is not IDYES; after a yes the tasks are stopped and get up to 5 seconds
// to finish.
BOOL CKestraneView::OnQueryEndSession()
{
    if (m_queue->GetQueueRunState() != 1) return TRUE;
    const std::u16string text = ShellString(IDS_QUERY_END_SESSION);
    const int answer = TimedMessageBox(::GetAncestor(m_hWnd, GA_ROOT), text.c_str(), ShellState().szCaption.c_str(),
                                       MB_YESNO | MB_ICONQUESTION, 10000, IDYES);
    AppLogPrintf(u"End of session while tasks run: %s", answer == IDYES ? u"agreed" : u"refused");
    AppLogFlush();
    if (answer != IDYES) return FALSE;
    m_queue->StopAllTasks(0);
    m_queue->WaitForAll(5000);
    return TRUE;
}

// Progress opens the popup if there is none, unlike most states in HandleState. It is posted, not
// sent, so frequent reports do not wait for the popup to draw.
void CKestraneView::HandleProgress(tagSYNC_ITEM* task, DWORD progress, DWORD)
{
    if (ShellState().bStartHidden) {
        if (CNotifyWnd* popup = GetTaskPopup(task, true))
            if (popup->m_hWnd) ::PostMessageW(popup->m_hWnd, SyncProgressMessage(), reinterpret_cast<WPARAM>(task), progress);
        return;
    }
    for (CViewGroup* g : m_groups) g->list.RedrawStatus(task);
}

// Switches the tabs of protected default and named groups on or off. The groups, their tasks and
// their lists stay in memory, and only the tabs come and go.
void CKestraneView::ToggleHiddenGroups()
{
    m_showHidden = !m_showHidden;
    const std::vector<CSyncGroup*> groups = ShellTasks().groups;
    for (CSyncGroup* g : groups) {
        if ((g->type != GROUP_DEFAULT && g->type != GROUP_NAMED) || !g->password[0]) continue;
        if (m_showHidden) {
            // With reuse set, a group whose tab is already there does not get a second one.
            AddGroupTab(g, FALSE, FALSE, TRUE);
            continue;
        }
        // Counts down because DeleteItem shifts the later tabs to lower indexes.
        for (int i = m_tabs.GetItemCount() - 1; i >= 0; --i) {
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            if (!m_tabs.GetItem(i, &item) || reinterpret_cast<CViewGroup*>(item.lParam)->group != g) continue;
            auto* view = reinterpret_cast<CViewGroup*>(item.lParam);
            m_tabs.DeleteItem(i);
            // Only hidden: the view stays in m_groups and in the group's viewTab, where
            // AddGroupTab finds it again.
            view->list.ShowWindow(SW_HIDE);
            if (m_current == view) {
                m_current = nullptr;
                if (m_tabs.GetItemCount() > 0) {
                    m_tabs.SetCurSel(0);
                    SelectTabAt(0, FALSE, FALSE);
                }
            }
            // Hiding a group ends its unlocked time, so its password is asked for when it is shown
            // again.
            if (m_unlocked == view) m_unlocked = nullptr;
        }
    }
    AppLogPrintf(m_showHidden ? u"Hidden groups shown: %d tabs" : u"Hidden groups hidden: %d tabs", m_tabs.GetItemCount());
    AppLogFlush();
}

// Answers the tab strip's notices: right clicks, selection changes, tabs dragged to a new place
// and tasks dropped on a tab. *result starts at 0, which stands for "nothing done" in the drag
// notices.
int CKestraneView::OnTabNotify(NMHDR* hdr, LRESULT* result)
{
    *result = 0;
    if (hdr->code == NM_RCLICK) {
        // Ctrl+Shift and a right click beside the tabs: the protected groups
        // appear or go (when they are hidden at all); the tab menu is not here.
        POINT p{};
        GetCursorPos(&p);
        ::ScreenToClient(m_tabs.m_hWnd, &p);
        UINT part = 0;
        const int hit = m_tabs.HitTest(p, &part);
        if (hit >= 0) {
            // The strip's selection and the current group always agree.
            if (!SelectTabAt(hit, FALSE, TRUE))
                for (int i = 0; i < m_tabs.GetItemCount(); ++i) {
                    TCITEMW item{};
                    item.mask = TCIF_PARAM;
                    if (m_tabs.GetItem(i, &item) && reinterpret_cast<CViewGroup*>(item.lParam) == m_current)
                        m_tabs.SetCurSel(i);
                }
        } else if (GlobalSettings().bVYK && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) < 0) {
            ToggleHiddenGroups();
            return 1;
        }
        OpenTabMenu();
        return 1;
    }
    if (hdr->code == TCN_SELCHANGING) {
        // Remembered so that the view can go back if the new tab's password is refused. The change
        // itself is handled later from a posted message, so the password dialog does not open
        // inside the strip's own notification.
        m_previousTab = m_tabs.GetCurSel();
    } else if (hdr->code == TCN_SELCHANGE) {
        ::PostMessageW(m_hWnd, kViewTabMessage, kViewTabW, kViewTabL);
    } else if (hdr->code == TDN_MOVETAB) {
        const auto* move = reinterpret_cast<NMTDDMOVE*>(hdr);
        const int a = move->iPressed, b = move->iHover;
        // The task manager moves the group first; if it declines, the strip is left alone and both
        // orders still match.
        if (a == b || ShellTasks().MoveGroup(a, b) < 0) return 1;
        WCHAR text[33] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
        item.pszText = text;
        item.cchTextMax = 33;
        m_tabs.GetItem(a, &item);
        // The copy goes in before the original is removed, hence the offsets. Tabs A B C D with a
        // = 1, b = 3: B is inserted at 4 and index 1 deleted, giving A C D B. With a = 3, b = 1, D
        // is inserted at 1 and index 4 deleted, giving A D B C.
        if (a < b) {
            m_tabs.InsertItem(b + 1, &item);
            m_tabs.DeleteItem(a);
        } else {
            m_tabs.InsertItem(b, &item);
            m_tabs.DeleteItem(a + 1);
        }
        *result = b + 1;
    } else if (hdr->code == TDN_INSERTDATA) {
        const auto* d = reinterpret_cast<NMDDDATA*>(hdr);
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (m_tabs.GetItem(d->iIndex, &item)) {
            auto* view = reinterpret_cast<CViewGroup*>(item.lParam);
            // The running and search groups only point at tasks of other groups, so nothing is
            // pasted into them.
            if (view->group->type != GROUP_LIST && view->group->type != GROUP_SEARCH)
                *result = view->list.PasteTasks(0, d->cfFormat, d->hData, d->bCopy, d->bForeign);
        }
    } else if (hdr->code == TDN_QUERYDROP) {
        const auto* q = reinterpret_cast<NMTDDQUERY*>(hdr);
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (m_tabs.GetItem(q->iTab, &item)) {
            auto* view = reinterpret_cast<CViewGroup*>(item.lParam);
            *result = view->group->type == GROUP_LIST ? 0 : view->list.IsAcceptedFormat(q->cfFormat);
        }
    }
    // Tells OnWndMsg that the notice is dealt with, which also holds for codes without a branch
    // above.
    return 1;
}

// Gets each message before the form view does. A branch that returns TRUE ends the handling;
// messages that break out of the switch go on to the base class.
BOOL CKestraneView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // A registered message is 0 if registration failed, and 0 is also WM_NULL, so the number must
    // be nonzero to count.
    if (message == NotifyMessage() && message) {
        ProcessQueue();
        *result = 0;
        return TRUE;
    }
    if (message == GetRunningItemMessage() && message) {
        // A task joined or left the run: its row shows its state.
        if (auto* task = reinterpret_cast<tagSYNC_ITEM*>(lParam)) {
            // A service task's run as the notify pipe tells it: any class but idle is running.
            if (task->bServiceTask) task->iRunBy = wParam ? 2 : 0;
            // The end of a service run: its last-run time and counts from the service.
            if (task->bServiceTask && !wParam) RefreshServiceStates();
            RefreshTaskRow(task);
            if (CListViewTask* list = FindListOfTask(task))
                AppLogPrintf(u"Task %u: %s", task->General.dwTaskID, list->StatusText(task).c_str());
            AppLogFlush();
        }
        *result = 0;
        return TRUE;
    }
    switch (message) {
    case kViewStartupMessage:
        // Both parameters must carry the agreed values, so another message that happens to use the
        // same number does not build the tabs again.
        if (wParam == kViewStartupW && static_cast<LPARAM>(lParam) == kViewStartupL) OnStartup();
        *result = 0;
        return TRUE;
    case kViewTabMessage:
        // If the password for the new tab is refused, the strip already shows that tab, so the one
        // noted at TCN_SELCHANGING is selected again.
        if (wParam == kViewTabW && lParam == kViewTabL && m_tabs.GetCurSel() >= 0 &&
            !SelectTabAt(m_tabs.GetCurSel(), FALSE, TRUE) && m_previousTab >= 0)
            SelectTabAt(m_previousTab, FALSE, TRUE);
        *result = 0;
        return TRUE;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->hwndFrom == m_tabs.m_hWnd && OnTabNotify(hdr, result)) return TRUE;
        break;
    }
    case WM_SIZE:
        LayoutView();
        *result = 0;
        return TRUE;
    case WM_TIMER:
        if (wParam == kScheduleTimerId) {
            SYSTEMTIME st;
            double now = 0;
            ScheduleGetNow(&st, &now);
            OnScheduleTick(now);
        } else if (wParam == kServiceRefreshTimer) RefreshServiceStates();
        else if (wParam == kServiceWatchTimer) UpdateServiceLost();
        else if (wParam == kExitTimer) OnExitTick();
        else if (wParam == kBlinkTimer) {
            const HWND box = ::GetDlgItem(m_hWnd, IDC_POWER_OFF_CHECK2);
            ::ShowWindow(box, m_blinks % 2 ? SW_SHOW : SW_HIDE);
            ::InvalidateRect(box, nullptr, TRUE);
            // Ticks 0, 2 and 4 hide the box and 1, 3 and 5 show it: three blinks in 1.2 seconds.
            // It is shown once more at the end so that it cannot stay hidden.
            if (++m_blinks >= 6) {
                ::KillTimer(m_hWnd, kBlinkTimer);
                ::ShowWindow(box, SW_SHOW);
            }
        }
        else break;
        *result = 0;
        return TRUE;
    case WM_COMMAND:
        if ((LOWORD(wParam) == IDC_POWER_OFF_CHECK1 || LOWORD(wParam) == IDC_POWER_OFF_CHECK2) &&
            HIWORD(wParam) == BN_CLICKED) {
            OnPowerOffCheck(LOWORD(wParam));
            *result = 0;
            return TRUE;
        }
        break;
    case WM_QUERYENDSESSION:
        *result = OnQueryEndSession();
        return TRUE;
    case WM_POWERBROADCAST:
        OnPowerBroadcast(wParam);
        *result = TRUE;
        return TRUE;
    case WM_TIMECHANGE:
        ShellTasks().UpdateSchedules();
        AppLogPrintf(u"Schedules follow the clock change");
        *result = 0;
        return TRUE;
    case WM_SETFOCUS:
        if (m_current) ::SetFocus(m_current->list.m_list.m_hWnd);
        *result = 0;
        return TRUE;
    // Closes down in steps: the timers stop first so that no tick reaches a list being deleted,
    // and the run queue is taken from the task manager so that no schedule adds work. After that
    // the tasks are waited for and the tabs closed. The base class still gets the message.
    case WM_DESTROY:
        ::KillTimer(m_hWnd, kServiceRefreshTimer);
        ::KillTimer(m_hWnd, kServiceWatchTimer);
        ::KillTimer(m_hWnd, kExitTimer);
        ::KillTimer(m_hWnd, kScheduleTimerId);
        m_scheduleTimer = false;
        ShellTasks().SetRunQueue(nullptr);
        m_receiver.RemoveSink(this, 0);
        CloseAllTabs(static_cast<DWORD>(-1), TRUE);
        break;
    default:
        break;
    }
    return CFormView::OnWndMsg(message, wParam, lParam, result);
}

// MFC sends each command here twice over: with CN_UPDATE_COMMAND_UI to set its menu state and with
// CN_COMMAND to run it. A non-null info means that MFC only asks whether a handler exists, so
// those branches return TRUE without acting. Commands not taken here go on to the base class.
BOOL CKestraneView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    CListViewTask* list = m_current ? &m_current->list : nullptr;
    // Another project only while the queue is not busy; Save with changes.
    const bool projectCommand = id == ID_FILE_NEW || id == ID_FILE_OPEN ||
                                (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 16);
    if ((projectCommand || id == ID_FILE_SAVE) && code == CN_UPDATE_COMMAND_UI) {
        const CTaskMngr& tasks = ShellTasks();
        static_cast<CCmdUI*>(extra)->Enable(projectCommand ? m_queue->GetQueueRunState() != 1
                                                           : tasks.IsTasksModified(0) || tasks.IsTasksModified(1));
        return TRUE;
    }
    if (id == ID_FIND_TASK && (code == CN_UPDATE_COMMAND_UI || code == CN_COMMAND)) {
        if (code == CN_UPDATE_COMMAND_UI) static_cast<CCmdUI*>(extra)->Enable(TRUE);
        else if (!info) {
            CDlgSearchTask dialog(::GetAncestor(m_hWnd, GA_ROOT));
            if (dialog.DoModal() == IDOK) ShowSearchResult(dialog.m_found);
        }
        return TRUE;
    }
    if (id == ID_TAB_ADD || id == ID_TAB_DELETE || id == ID_TAB_RENAME || id == ID_TAB_PASSWORD) {
        const CSyncGroup* g = m_current ? m_current->group : nullptr;
        if (code == CN_UPDATE_COMMAND_UI) {
            // A new tab can always be added. Only a named group with nothing running, or the
            // search result, can be deleted. Renaming and passwords need a selected tab that is
            // not a search result.
            const BOOL on = id == ID_TAB_ADD ? TRUE
                            : id == ID_TAB_DELETE
                                ? g && ((g->type == GROUP_NAMED && g->GetRunState() == 0) || g->type == GROUP_SEARCH)
                                : g && g->type != GROUP_SEARCH && m_tabs.GetCurSel() >= 0;
            static_cast<CCmdUI*>(extra)->Enable(on);
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            const HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
            if (id == ID_TAB_DELETE) {
                DeleteCurrentTab(TRUE);
            } else if (id == ID_TAB_ADD) {
                CDlgTabName dialog(IDD_TAB_NAME_ADD, owner);
                if (dialog.DoModal() == IDOK) AddNamedTab(dialog.m_newName);
            } else if (id == ID_TAB_RENAME) {
                if (g && g->type != GROUP_SEARCH) {
                    CDlgTabName dialog(IDD_TAB_NAME_RENAME, owner);
                    dialog.m_oldName = GroupTabText(g);
                    dialog.m_newName = g->name;
                    // Special groups may have their name emptied, which brings back the built-in
                    // text from GroupTabText. A named group has no such text, so it must keep a
                    // name.
                    dialog.m_allowEmpty = g->type != GROUP_NAMED;
                    if (dialog.DoModal() == IDOK) RenameCurrentTab(dialog.m_newName);
                }
            } else if (g && g->type != GROUP_SEARCH) {
                CDlgSetPassword dialog(owner);
                if (dialog.DoModal() == IDOK) SetCurrentTabPassword(dialog.m_password);
            }
            return TRUE;
        }
    }
    // Delete Task and Import are the view's; the rest go to the list.
    if (id == ID_TASK_DELETE || id == ID_TASK_IMPORT || id == ID_START_ALL) {
        if (code == CN_UPDATE_COMMAND_UI) {
            BOOL on = TRUE;
            if (id == ID_TASK_DELETE) {
                list ? list->UpdateTaskCommand(id, static_cast<CCmdUI*>(extra))
                     : static_cast<CCmdUI*>(extra)->Enable(FALSE);
                return TRUE;
            }
            if (id == ID_START_ALL) {
                // Start All is enabled by the same test that StartAllChecked uses: at least one
                // checked task that is not open in a sheet.
                on = FALSE;
                for (const CSyncGroup* g : ShellTasks().groups)
                    if (g->OwnsTasks())
                        for (const tagSYNC_ITEM* t : g->tasks)
                            if (t->bActive && t != TaskOpenInSheet()) on = TRUE;
            }
            static_cast<CCmdUI*>(extra)->Enable(on);
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            if (id == ID_TASK_DELETE) DeleteCurrentTask();
            else if (id == ID_START_ALL) StartAllChecked();
            else {
                WCHAR path[MAX_PATH] = {};
                if (ShowFileDialog(::GetAncestor(m_hWnd, GA_ROOT), path, MAX_PATH, nullptr, IDS_IMPORT_FILTER,
                                   IDS_IMPORT_TITLE, OFN_EXPLORER | OFN_FILEMUSTEXIST, u"qmvi", FALSE))
                    ImportTaskFromFile(path);
            }
            return TRUE;
        }
    }
    if (CListViewTask::IsListCommand(id) && (code == CN_UPDATE_COMMAND_UI || code == CN_COMMAND)) {
        if (code == CN_UPDATE_COMMAND_UI) {
            // The list knows its current task, so it sets the state of its own commands; without a
            // current tab they are disabled.
            if (list) list->UpdateTaskCommand(id, static_cast<CCmdUI*>(extra));
            else static_cast<CCmdUI*>(extra)->Enable(FALSE);
            return TRUE;
        }
        if (info) return TRUE;
        if (list) list->DispatchTaskCommand(id);
        return TRUE;
    }
    if (id == ID_STOP_ALL) {
        if (code == CN_UPDATE_COMMAND_UI) {
            static_cast<CCmdUI*>(extra)->Enable(m_queue->GetQueueRunState() != 0);
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            m_queue->StopAllTasks(0);
            RefreshServiceStates();
            return TRUE;
        }
    }
    if (id >= ID_TASK_PREVIEW && id <= ID_TASK_PREVIEW + 6) return OnPreviewCommand(id, code, extra, info);
    return CFormView::OnCmdMsg(id, code, extra, info);
}

// Starts every checked task of the groups that own tasks, except one whose sheet is open. Returns
// how many starts were accepted. The vectors are walked as copies, so a start that changes the
// groups or their tasks does not disturb the loops.
int CKestraneView::StartAllChecked()
{
    int queued = 0;
    const std::vector<CSyncGroup*> groups = ShellTasks().groups;
    for (CSyncGroup* g : groups) {
        if (!g->OwnsTasks()) continue;
        const std::vector<tagSYNC_ITEM*> tasks = g->tasks;
        for (tagSYNC_ITEM* t : tasks) {
            if (!t->bActive || t == TaskOpenInSheet()) continue;
            if (t->bServiceTask) {
                // The service's own task is started there, unless it runs it now.
                tagSVC_TASK_STATE state{};
                // Skipped only if the service answers and reports a nonzero status; with no answer
                // the start is still tried.
                if (SvcGetTaskState(t->General.dwTaskID, &state) == 1 && state.dwStatus) continue;
                const std::u16string command = WcsFormat(u"sync:s(%u)", t->General.dwTaskID);
                int r = SvcSendCommand(command.c_str());
                // On -1 the task is handed to the service and the command sent once more, but only
                // if the hand-over succeeded.
                if (r == -1 && SvcSetupTask(t) == 1) r = SvcSendCommand(command.c_str());
                if (r == 1) ++queued;
                continue;
            }
            // A preview may have left another direction in the task, so the normal one is put back
            // before each start.
            t->iRunDirection = t->General.iDirection;
            if (m_queue->AddTaskToQueue(t, TASK_START_MANUAL, 0, 0, 0)) ++queued;
        }
    }
    AppLogPrintf(u"Start all checked: %d tasks", queued);
    AppLogFlush();
    // Nothing to wait for: "exit" or a shut-down leaves at once.
    if (!queued && ExitOrShutdownAsked()) ::PostMessageW(::GetAncestor(m_hWnd, GA_ROOT), WM_COMMAND, ID_APP_EXIT, 0);
    if (queued) RefreshServiceStates();
    return queued;
}

// Removes a task from everything that points at it except its own group: file views, the running
// and search lists, and its popup. It has to run before the record is deleted, and it does not
// delete the record itself.
void CKestraneView::ForgetTask(tagSYNC_ITEM* task)
{
    if (g_viewsCloser) g_viewsCloser(task);
    for (CViewGroup* g : m_groups) {
        if (!g->group || (g->group->type != GROUP_LIST && g->group->type != GROUP_SEARCH)) continue;
        if (g->list.FindTaskRow(task) >= 0 || g->group->FindTask(task) >= 0) g->list.DeleteTask(task, FALSE, FALSE);
    }
    // The first loop reaches only groups that have a view. This one clears the pointer from
    // running and search groups without a view as well.
    for (CSyncGroup* g : ShellTasks().groups)
        if (g->type == GROUP_LIST || g->type == GROUP_SEARCH) g->RemoveTaskPointer(task);
    DeleteTaskPopup(task);
}

// Asks, then removes the current task for good. The order matters: lists and groups drop the
// pointer first, the feature levels and the log still read the record, and the delete comes last.
// Returns 1 only when the task is gone.
int CKestraneView::DeleteCurrentTask()
{
    CListViewTask* list = m_current ? &m_current->list : nullptr;
    tagSYNC_ITEM* t = list ? list->CurrentTask() : nullptr;
    // A task active in the queue is still in use there, so its record may not be deleted.
    if (!t || m_queue->IsTaskActive(t)) return 0;
    if (t->bServiceTask && list->QueryServiceTaskState(t) == 2) return 0;
    if (ViewMessage(::GetAncestor(m_hWnd, GA_ROOT), IDS_DELETE_TASK_ASK, MB_ICONQUESTION | MB_YESNO) != IDYES) return 0;
    ForgetTask(t);
    // The current tab may be a search result or the running list, so the task is deleted through
    // the list of its owner. If the owner has no view, the current list does the work.
    CListViewTask* home = FindListOfTask(t);
    if (home) home->DeleteTask(t, TRUE, TRUE);
    else list->DeleteTask(t, TRUE, TRUE);
    ShellTasks().RemoveTask(t);
    ResetServerFeatureLevels(t);
    UpdateScheduleTimer();
    AppLogPrintf(u"Task %u deleted", t->General.dwTaskID);
    AppLogFlush();
    delete t;
    return 1;
}

// Reads one task from a file and puts it into a list of the right kind. Until AddOrUpdateTask
// succeeds the new record belongs to this method, and each failure before that deletes it and
// tells the user.
int CKestraneView::ImportTaskFromFile(const WCHAR* path)
{
    const HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    auto* task = new tagSYNC_ITEM;
    int service = 0;
    CTaskMngr& tasks = ShellTasks();
    CListViewTask* list = nullptr;
    if (ReadTaskImportFile(path, task, &service)) {
        task->bServiceTask = service;
        // The search for a free id begins at the file's own number, or at 1 if the file has 0.
        task->General.dwTaskID = GetFreeTaskId(&tasks, nullptr, task->General.dwTaskID ? task->General.dwTaskID : 1);
        if (task->General.Side1.dwFileSys & SIDE_RAID) task->General.Side1.Property.Remove("strCacheDir");
        if (task->General.Side2.dwFileSys & SIDE_RAID) task->General.Side2.Property.Remove("strCacheDir");
        // An imported task comes in unchecked, so Start All passes it by until the user checks it.
        task->bActive = 0;
        const bool currentIsService = m_current && m_current->group->type == GROUP_SERVICE;
        // The current tab is used only if it owns its tasks and is of the same kind, service or
        // not, as the file. With the default tab open and a service task in the file, the service
        // group's tab is opened instead.
        if (m_current && currentIsService == (service != 0) && m_current->group->OwnsTasks())
            list = &m_current->list;
        else if (!m_current && !service)
            list = FindListByGroupKind(GROUP_DEFAULT);
        if (!list) {
            CSyncGroup* g = service ? tasks.GetServiceGroup(1) : tasks.GetDefaultGroup(1);
            list = AddGroupTab(g, FALSE, TRUE, TRUE);
        }
    }
    // Reached when the file could not be read or when no list could be made for it.
    if (!list) {
        delete task;
        AppLogPrintf(u"Import refused: %s", path);
        AppLogFlush();
        ViewMessage(owner, IDS_IMPORT_FAILED, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // The new task goes in by the current row; -1 stands for a list without a current task.
    const int row = list->CurrentTask() ? list->FindTaskRow(list->CurrentTask()) : -1;
    if (!list->AddOrUpdateTask(task, row, TRUE)) {
        delete task;
        ViewMessage(owner, IDS_IMPORT_FAILED, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (list->m_group->viewTab) ShowGroup(static_cast<CViewGroup*>(list->m_group->viewTab), FALSE, TRUE);
    if (task->bServiceTask) SvcSetupTask(task);
    UpdateScheduleTimer();
    AppLogPrintf(u"Task %u imported", task->General.dwTaskID);
    AppLogFlush();
    ViewMessage(owner, IDS_IMPORT_DONE, MB_OK | MB_ICONINFORMATION);
    return 1;
}

void CKestraneView::OpenTabMenu()
{
    const tagSHELL_STATE& st = ShellState();
    HMENU menu = st.hResModule ? LoadMenuW(st.hResModule, MAKEINTRESOURCEW(IDR_TASK_LIST_MENU)) : nullptr;
    if (!menu) menu = LoadMenuW(st.hProgramModule, MAKEINTRESOURCEW(IDR_TASK_LIST_MENU));
    if (!menu) return;
    POINT p{};
    GetCursorPos(&p);
    // TPM_RETURNCMD is not used here, so the choice reaches the frame as WM_COMMAND and comes back
    // through OnCmdMsg.
    if (HMENU popup = GetSubMenu(menu, 2))
        TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, ::GetAncestor(m_hWnd, GA_ROOT), nullptr);
    DestroyMenu(menu);
}

// Only search results and named groups with nothing running can be deleted. For a search result
// just the tab and view go, since its tasks belong to other groups; for a named group the tasks'
// run data and the group go too.
int CKestraneView::DeleteCurrentTab(BOOL ask)
{
    CViewGroup* view = m_current;
    CSyncGroup* g = view ? view->group : nullptr;
    if (!g) return 0;
    const bool search = g->type == GROUP_SEARCH;
    if (!search && (g->type != GROUP_NAMED || g->GetRunState() != 0)) return 0;
    if (ask && !search) {
        const std::u16string text = WcsFormat(ShellString(IDS_DELETE_TAB_ASK).c_str(), g->name);
        if (MessageBoxW(::GetAncestor(m_hWnd, GA_ROOT), text.c_str(), ShellState().szCaption.c_str(),
                        MB_ICONQUESTION | MB_YESNO) != IDYES)
            return 0;
    }
    // Downward again, because each deletion shifts the indexes after it.
    for (int i = m_tabs.GetItemCount() - 1; i >= 0; --i) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (m_tabs.GetItem(i, &item) && reinterpret_cast<CViewGroup*>(item.lParam) == view) m_tabs.DeleteItem(i);
    }
    view->list.DestroyWindow();
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), view), m_groups.end());
    g->viewTab = nullptr;
    if (m_unlocked == view) m_unlocked = nullptr;
    m_current = nullptr;
    CTaskMngr& tasks = ShellTasks();
    const uint32_t id = search ? 0 : static_cast<uint32_t>(g->tasks.size());
    if (!search) {
        // Each task's runs, scan cache and resume data go with it, and no
        // other list keeps pointing at it.
        const std::vector<tagSYNC_ITEM*> list = g->tasks;
        // The loop uses a copy of the task list, so changes made to the group meanwhile cannot
        // upset it.
        for (tagSYNC_ITEM* t : list) {
            ForgetTask(t);
            DeleteTaskRunData(t);
        }
        tasks.groups.erase(std::remove(tasks.groups.begin(), tasks.groups.end(), g), tasks.groups.end());
        UpdateScheduleTimer();
        AppLogPrintf(u"Tab %s deleted with %u tasks", g->name, id);
        delete g;
        tasks.SetTasksModified(0, 1);
        tasks.SetResultsModified(0, 1);
    }
    // By now the tab, m_groups, viewTab, m_unlocked and m_current no longer refer to the view, so
    // nothing is left to follow the pointer.
    delete view;
    AppLogFlush();
    SelectTabAt(0, FALSE, TRUE);
    return 1;
}

// An empty password removes the protection, because ShowGroup tests only the first character.
// Returns 0 without a current group or for a search result.
int CKestraneView::SetCurrentTabPassword(const std::u16string& password)
{
    CSyncGroup* g = m_current ? m_current->group : nullptr;
    if (!g || g->type == GROUP_SEARCH) return 0;
    // The count of lstrcpynW includes the closing zero, so at most 31 characters are kept and the
    // rest is cut.
    lstrcpynW(g->password, password.c_str(), 32);
    // The group just protected stays open until the minute is over.
    m_unlocked = m_current;
    m_unlockTick = GetTickCount();
    ShellTasks().SetTasksModified(g->type == GROUP_SERVICE ? 1 : 0, 1);
    AppLogPrintf(password.empty() ? u"Tab %s unprotected" : u"Tab %s protected", g->name);
    AppLogFlush();
    return 1;
}

namespace {

// The bar's pictures keep magenta as their see-through colour: drawn once
// over the bar's own face so the static shows no magenta.
HBITMAP PowerBarPicture(HBITMAP keyed)
{
    BITMAP info{};
    // Takes over the bitmap it is given: normally it is deleted and a new one returned. A null or
    // unreadable bitmap comes back unchanged, so the caller uses the result in either case.
    if (!keyed || !::GetObjectW(keyed, sizeof info, &info)) return keyed;
    HDC screen = ::GetDC(nullptr);
    HDC from = ::CreateCompatibleDC(screen), to = ::CreateCompatibleDC(screen);
    HBITMAP out = ::CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HGDIOBJ oldFrom = ::SelectObject(from, keyed), oldTo = ::SelectObject(to, out);
    RECT all{0, 0, info.bmWidth, info.bmHeight};
    HBRUSH face = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
    ::FillRect(to, &all, face);
    ::DeleteObject(face);
    // Copies every pixel except pure magenta, where the face colour painted before shows through.
    TransparentBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, info.bmWidth, info.bmHeight, RGB(255, 0, 255));
    ::SelectObject(from, oldFrom);
    ::SelectObject(to, oldTo);
    ::DeleteDC(from);
    ::DeleteDC(to);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(keyed);
    return out;
}

}   // namespace

// Shows or hides the four controls of the bar and lays the view out again, as the bar takes 26
// pixels from the tabs. On showing, both check boxes are set from the current request, and the
// second is enabled only if one stands.
void CKestraneView::ShowPowerOffBar(BOOL show)
{
    m_exitTicks = 0;
    const HWND second = ::GetDlgItem(m_hWnd, IDC_POWER_OFF_CHECK2);
    if (show) {
        // The bar's pictures are the program's own.
        for (const auto& [id, picture] : {std::pair{IDC_POWER_OFF_ICON1, IDB_POWER_OFF}, {IDC_POWER_OFF_ICON2, IDB_POWER_OFF_FORCE}}) {
            const HWND icon = ::GetDlgItem(m_hWnd, id);
            // A picture is loaded only while the control has none, so showing the bar repeatedly
            // does not pile up bitmaps.
            if (icon && !::SendMessageW(icon, STM_GETIMAGE, IMAGE_BITMAP, 0))
                if (HBITMAP b = PowerBarPicture(LoadBitmapW(ShellState().hProgramModule, MAKEINTRESOURCEW(picture))))
                    ::SendMessageW(icon, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b));
        }
        const bool asked = ShellState().bShutdownAtExit;
        ::CheckDlgButton(m_hWnd, IDC_POWER_OFF_CHECK1, asked ? BST_CHECKED : BST_UNCHECKED);
        ::CheckDlgButton(m_hWnd, IDC_POWER_OFF_CHECK2, asked ? BST_CHECKED : BST_UNCHECKED);
        ::EnableWindow(second, asked);
    } else {
        // Hiding the bar withdraws the request, since the user could no longer see or undo it
        // there.
        ShellState().bShutdownAtExit = false;
    }
    for (int id : {IDC_POWER_OFF_ICON1, IDC_POWER_OFF_CHECK1, IDC_POWER_OFF_ICON2, IDC_POWER_OFF_CHECK2})
        ::ShowWindow(::GetDlgItem(m_hWnd, id), show ? SW_SHOW : SW_HIDE);
    m_powerBar = show;
    LayoutView();
}

// A shut-down takes two steps: the first box only unlocks the second, and the second sets the
// request. Clearing either one withdraws it and stops the exit timer.
void CKestraneView::OnPowerOffCheck(UINT id)
{
    const HWND second = ::GetDlgItem(m_hWnd, IDC_POWER_OFF_CHECK2);
    const bool checked = ::IsDlgButtonChecked(m_hWnd, static_cast<int>(id)) == BST_CHECKED;
    tagSHELL_STATE& st = ShellState();
    if (id == IDC_POWER_OFF_CHECK1) {
        if (checked) {
            // Only the confirmation sets the request: the pointer goes to it
            // and it blinks three times.
            ::EnableWindow(second, TRUE);
            RECT r{};
            ::GetWindowRect(second, &r);
            // The pointer lands 32 pixels in from the left edge, at half height: for top 500 and
            // bottom 524 that is y = 512.
            SetCursorPos(r.left + 32, (r.top + r.bottom) / 2);
            m_blinks = 0;
            ::SetTimer(m_hWnd, kBlinkTimer, kBlinkMs, nullptr);
        } else {
            st.bShutdownAtExit = false;
            ::CheckDlgButton(m_hWnd, IDC_POWER_OFF_CHECK2, BST_UNCHECKED);
            ::EnableWindow(second, FALSE);
            ::KillTimer(m_hWnd, kExitTimer);
            m_exitTimer = false;
        }
    } else if (checked) {
        // Only the request is noted here. The exit timer starts in HandleState when the next run
        // is done.
        st.bShutdownAtExit = true;
    } else {
        // Clearing the confirmation also clears and locks the bar's first step, so asking again
        // means going through both boxes.
        st.bShutdownAtExit = false;
        ::CheckDlgButton(m_hWnd, IDC_POWER_OFF_CHECK1, BST_UNCHECKED);
        ::EnableWindow(second, FALSE);
        ::KillTimer(m_hWnd, kExitTimer);
        m_exitTimer = false;
    }
    AppLogPrintf(st.bShutdownAtExit ? u"Shut down when all tasks are done: asked" : u"Shut down when all tasks are done: not asked");
    AppLogFlush();
}

// Makes a named group and its tab. The group is handed to the task manager by AddGroupTab; if that
// returns null, it is removed again and deleted here. An empty name is refused, as a named group
// has no built-in text.
CListViewTask* CKestraneView::AddNamedTab(const std::u16string& name)
{
    if (name.empty()) return nullptr;
    auto* g = new CSyncGroup(GROUP_NAMED);
    lstrcpynW(g->name, name.c_str(), kGroupNameSize);
    CListViewTask* list = AddGroupTab(g, TRUE, TRUE, FALSE);
    if (!list) {
        // The group may not have reached the manager's list yet; in that case remove finds nothing
        // and the erase has no effect.
        ShellTasks().groups.erase(std::remove(ShellTasks().groups.begin(), ShellTasks().groups.end(), g),
                                  ShellTasks().groups.end());
        delete g;
        return nullptr;
    }
    AppLogPrintf(u"Tab %s added", g->name);
    AppLogFlush();
    return list;
}

// Renames the group of the current tab and returns 1 on success. Special groups accept an empty
// name, and the tab then shows the built-in text again.
int CKestraneView::RenameCurrentTab(const std::u16string& name)
{
    CSyncGroup* g = m_current ? m_current->group : nullptr;
    const int index = m_tabs.GetCurSel();
    if (!g || g->type == GROUP_SEARCH || index < 0) return 0;
    if (name.empty() && g->type == GROUP_NAMED) return 0;
    lstrcpynW(g->name, name.c_str(), kGroupNameSize);
    // Two groups of one special kind cannot be: the renamed one is a user tab.
    if (ShellTasks().HasOtherGroupOfType(g) && g->type != GROUP_SERVICE) g->type = GROUP_NAMED;
    // Read back after the copy, so the tab shows the name as it was stored, cut to length, or the
    // built-in text when it is empty.
    std::u16string text = GroupTabText(g);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    m_tabs.SetItem(index, &item);
    ::InvalidateRect(m_tabs.m_hWnd, nullptr, TRUE);
    ShellTasks().SetTasksModified(g->type == GROUP_SERVICE ? 1 : 0, 1);
    AppLogPrintf(u"Tab renamed: %s", text.c_str());
    AppLogFlush();
    return 1;
}

// One search group and one tab serve every search: the new result replaces the old one. Returns
// null when there is no group or no list for it.
CListViewTask* CKestraneView::ShowSearchResult(const std::vector<tagSYNC_ITEM*>& found)
{
    CSyncGroup* g = ShellTasks().GetSearchGroup(1);
    if (!g) return nullptr;
    // Copies pointers only. The tasks stay with their owners, which is why ForgetTask has to take
    // a deleted task out of this group.
    g->tasks = found;
    CListViewTask* list = AddGroupTab(g, FALSE, TRUE, TRUE);
    // A reused list still has the rows of the previous search, so it is filled again from the
    // group.
    if (list) list->Reload();
    AppLogPrintf(u"Search result: %d tasks", static_cast<int>(found.size()));
    AppLogFlush();
    return list;
}

// Preview (1620) and the previews of one direction (1621-1625) or of the
// time stamps only (1626): the task's run opens in its file view.
BOOL CKestraneView::OnPreviewCommand(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    CListViewTask* list = m_current ? &m_current->list : nullptr;
    tagSYNC_ITEM* task = list ? list->CurrentTask() : nullptr;
    const bool idle = task && m_queue->IsTaskIdle(task);
    const bool serviceRun = task && task->bServiceTask && task->iRunBy == 2;
    // The plain preview is allowed in any state whose low byte is not 0x0A, while the
    // one-direction previews need an idle task. A task the service is running, or a missing file
    // view opener, rules out all of them.
    const bool allowed = task && g_fileViewOpener && !serviceRun &&
                         (id == ID_TASK_PREVIEW ? (task->dwStatus & 0xFF) != 0x0A : idle);
    if (code == CN_UPDATE_COMMAND_UI) {
        static_cast<CCmdUI*>(extra)->Enable(allowed);
        return TRUE;
    }
    if (code != CN_COMMAND) return FALSE;
    if (info) return TRUE;
    if (!allowed) return TRUE;
    // The ids after the first stand for directions counted from 0: ID_TASK_PREVIEW + 1 gives 0 and
    // ID_TASK_PREVIEW + 5 gives 4. The first and the last id use the task's own direction.
    task->iRunDirection = id == ID_TASK_PREVIEW || id == ID_TASK_PREVIEW + 6
                              ? task->General.iDirection
                              : static_cast<int32_t>(id - (ID_TASK_PREVIEW + 1));
    AppLogPrintf(u"Preview of task %u", task->General.dwTaskID);
    // The third argument is 1 here and 0 in StartAllChecked, which sets this run apart from an
    // ordinary start.
    m_queue->AddTaskToQueue(task, TASK_START_MANUAL, 1, 0, 0);
    return TRUE;
}
