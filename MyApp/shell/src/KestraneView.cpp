#include "shell/KestraneView.h"

#include <algorithm>

#include "engine/SyncMngr.h"
#include "foundation/MsgLog.h"
#include "platform/monitors.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wingdi.h"
#include "uikit/DwmLoader.h"
#include "platform/winuser.h"
#include "shell/ElevationClient.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/ColorScheme.h"
#include "tasks/FirewallRules.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ProductKeys.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "12-shell.h"

namespace {

CKestraneView* g_mainView = nullptr;
constexpr UINT_PTR kServiceRefreshTimer = 101;
constexpr UINT kServiceRefreshMs = 60000;
// How often the view looks whether the notify pipe is still connected.
constexpr UINT_PTR kServiceWatchTimer = 102;
constexpr UINT kServiceWatchMs = 500;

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
    if (hr == E_ACCESSDENIED) {
        if (FirewallQuestionDeclined()) {
            AppLogWrite(u"Firewall rules missing; the administrator question was declined before.");
            return;
        }
        const HRESULT c = Elevation_Connect(owner);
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

}   // namespace

TaskFileViewOpener g_fileViewOpener = nullptr;

CKestraneView* MainView() { return g_mainView; }

void SetTaskFileViewOpener(TaskFileViewOpener opener)
{
    g_fileViewOpener = opener;
    if (g_mainView) g_mainView->RunQueue()->SetFileViewOpener(opener);
}
CSyncMngr* ViewRunQueue() { return g_mainView ? g_mainView->RunQueue() : nullptr; }

CKestraneView::CKestraneView()
    : CFormView(IDD_KESTRANE_FORM), m_queue(std::make_unique<CSyncMngr>()), m_receiver(&ShellTasks())
{
    g_mainView = this;
}

CKestraneView::~CKestraneView()
{
    m_receiver.RemoveSink(this, 0);
    for (CViewGroup* g : m_groups) {
        if (g->group) g->group->viewTab = nullptr;
        delete g;
    }
    m_groups.clear();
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
        AfxSetResourceHandle(language);
    }
    m_tabs.SetDragFormats(2, formats);
    m_current = nullptr;
    m_previousTab = -1;
    m_queue->SetWindows(m_hWnd, ::GetAncestor(m_hWnd, GA_ROOT));
    m_queue->SetMainSink(this);
    m_queue->SetTaskMngr(&ShellTasks());
    m_queue->SetFileViewOpener(g_fileViewOpener);
    ::PostMessageW(m_hWnd, kViewStartupMessage, kViewStartupW, kViewStartupL);
    CheckFirewallRulesAtStart(m_hWnd);
}

void CKestraneView::BuildListFont()
{
    int dpiX = 96, dpiY = 96;
    GetWindowDpiSafe(m_hWnd, dpiX, dpiY);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    GetNonClientMetricsSafe(ncm, dpiY > 0 ? dpiY : 96);
    LOGFONTW lf = ncm.lfMenuFont;
    const tagCOLOR_SCHEME& sc = ColorScheme();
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
    const int line = std::max<int>(sc.bFontLarge ? 25 : 20, tm.tmHeight + tm.tmExternalLeading);
    int rowHeight = 3 * line + 8;
    if (sc.bFontLarge) rowHeight = std::max(rowHeight, 75);
    // The three direction images of bitmap 220 (16 x 60 each), stretched to
    // the row's height on black, black as the mask.
    HIMAGELIST images = ImageList_Create(16, rowHeight, ILC_COLOR24 | ILC_MASK, 3, 0);
    if (HBITMAP strip = LoadBitmapW(ShellState().hProgramModule, MAKEINTRESOURCEW(IDB_ROW_DIRECTIONS))) {
        HDC screen = ::GetDC(m_hWnd);
        HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
        HBITMAP tall = CreateCompatibleBitmap(screen, 48, rowHeight);
        HGDIOBJ oldFrom = SelectObject(from, strip), oldTo = SelectObject(to, tall);
        const RECT all{0, 0, 48, rowHeight};
        FillRect(to, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetStretchBltMode(to, HALFTONE);
        StretchBlt(to, 0, 0, 48, rowHeight, from, 0, 0, 48, 60, SRCCOPY);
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

void CKestraneView::OnStartup()
{
    BuildListFont();
    RebuildTabs();
    LayoutView();
    if (m_current) ::SetFocus(m_current->list.m_list.m_hWnd);
    RefreshServiceStates();
    ::SetTimer(m_hWnd, kServiceRefreshTimer, kServiceRefreshMs, nullptr);
    ::SetTimer(m_hWnd, kServiceWatchTimer, kServiceWatchMs, nullptr);
    AppLogPrintf(u"Task list ready: %d tabs", m_tabs.GetItemCount());
    AppLogFlush();
}

void CKestraneView::CloseAllTabs(DWORD waitMs, BOOL noPump)
{
    m_queue->StopAllTasks(0);
    m_queue->WaitForAll(waitMs == static_cast<DWORD>(-1) ? INFINITE : waitMs);
    (void)noPump;
    m_running = nullptr;
    for (CViewGroup* g : m_groups) {
        g->list.DestroyWindow();
        if (g->group) g->group->viewTab = nullptr;
        delete g;
    }
    m_groups.clear();
    m_tabs.DeleteAllItems();
    m_previousTab = -1;
    m_current = nullptr;
    m_unlocked = nullptr;
}

void CKestraneView::RebuildTabs()
{
    CloseAllTabs(3000, FALSE);
    CTaskMngr& tasks = ShellTasks();
    tasks.GetDefaultGroup(1);
    tasks.GetServiceGroup(1);
    const size_t count = tasks.groups.size();
    const std::vector<CSyncGroup*> groups = tasks.groups;
    const bool hideProtected = GlobalSettings().bVYK != 0;
    for (CSyncGroup* g : groups) {
        if (g->type == GROUP_LIST || g->type == GROUP_SEARCH) continue;
        if (hideProtected && g->password[0] && g->type != GROUP_SERVICE) continue;
        AddGroupTab(g, FALSE, g->type == GROUP_DEFAULT || count == 1, FALSE);
    }
    m_running = AddGroupTab(tasks.GetListGroup(1), FALSE, FALSE, FALSE);
}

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
        UINT id = 1;
        while (::GetDlgItem(m_tabs.m_hWnd, static_cast<int>(id))) ++id;
        if (!view->list.CreateList(m_tabs.m_hWnd, body, id)) {
            group->viewTab = nullptr;
            delete view;
            return nullptr;
        }
    }
    if (index < 0) {
        if (std::find(m_groups.begin(), m_groups.end(), view) == m_groups.end()) m_groups.push_back(view);
        if (add) {
            CTaskMngr& tasks = ShellTasks();
            if (!reuse || std::find(tasks.groups.begin(), tasks.groups.end(), group) == tasks.groups.end())
                tasks.groups.push_back(group);
            tasks.SetTasksModified(group->type == GROUP_SERVICE ? 1 : 0, 1);
        }
        std::u16string text = GroupTabText(group);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM | (group->name[0] ? 0 : TCIF_IMAGE);
        item.pszText = text.data();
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

int CKestraneView::ShowGroup(CViewGroup* view, BOOL checkOnly, BOOL selectTab)
{
    if (!view || !view->group) return 0;
    if (view->group->password[0] && (view != m_unlocked || GetTickCount() - m_unlockTick > kGroupUnlockMs)) {
        // The access-password prompt is the password dialog's; without it
        // a protected tab stays closed.
        if (!m_askPassword || !m_askPassword(m_hWnd, view->group->password)) return 0;
        m_unlocked = view;
        m_unlockTick = GetTickCount();
    }
    if (checkOnly) return 1;
    if (selectTab)
        for (int i = 0; i < m_tabs.GetItemCount(); ++i) {
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            if (m_tabs.GetItem(i, &item) && reinterpret_cast<CViewGroup*>(item.lParam) == view) m_tabs.SetCurSel(i);
        }
    if (m_current && m_current != view) m_current->list.ShowWindow(SW_HIDE);
    view->list.ShowWindow(SW_SHOW);
    ::SetFocus(view->list.m_list.m_hWnd ? view->list.m_list.m_hWnd : view->list.m_hWnd);
    m_current = view;
    return 1;
}

int CKestraneView::SelectTabAt(int index, BOOL checkOnly, BOOL select)
{
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (!m_tabs.GetItem(index, &item)) return 0;
    if (select && !checkOnly) m_tabs.SetCurSel(index);
    return ShowGroup(reinterpret_cast<CViewGroup*>(item.lParam), checkOnly, FALSE);
}

CListViewTask* CKestraneView::FindListByGroupKind(uint32_t kind)
{
    for (CViewGroup* g : m_groups)
        if (g->group && g->group->type == kind) return &g->list;
    return nullptr;
}

CListViewTask* CKestraneView::FindListOfTask(const tagSYNC_ITEM* task)
{
    for (CViewGroup* g : m_groups)
        if (g->group && g->group == task->owner) return &g->list;
    return nullptr;
}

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
    if (lost == m_serviceLost) return;
    m_serviceLost = lost;
    AppLogPrintf(lost ? u"The service's notify pipe is not connected" : u"The service's notify pipe is connected");
    AppLogFlush();
    for (CViewGroup* g : m_groups) {
        g->list.m_serviceLost = lost;
        for (tagSYNC_ITEM* t : g->group->tasks)
            if (t->bServiceTask) g->list.RedrawRow(t);
    }
    // Back again: what the service did meanwhile.
    if (!lost) RefreshServiceStates();
}

void CKestraneView::LayoutView()
{
    if (!m_tabs.m_hWnd) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int w = std::max<int>(client.right, 250), h = std::max<int>(client.bottom, 200);
    ::MoveWindow(m_tabs.m_hWnd, 2, 2, w - 4, h - 4, TRUE);
    const RECT body = m_tabs.GetBodyRect();
    for (CViewGroup* g : m_groups)
        if (g->list.m_hWnd)
            ::MoveWindow(g->list.m_hWnd, body.left, body.top, body.right - body.left, body.bottom - body.top, TRUE);
}

void CKestraneView::HandleState(tagSYNC_ITEM* task, DWORD, CFileTreeNode*) { RefreshTaskRow(task); }

void CKestraneView::HandleProgress(tagSYNC_ITEM* task, DWORD, DWORD)
{
    for (CViewGroup* g : m_groups) g->list.RedrawStatus(task);
}

void CKestraneView::ToggleHiddenGroups()
{
    m_showHidden = !m_showHidden;
    const std::vector<CSyncGroup*> groups = ShellTasks().groups;
    for (CSyncGroup* g : groups) {
        if ((g->type != GROUP_DEFAULT && g->type != GROUP_NAMED) || !g->password[0]) continue;
        if (m_showHidden) {
            AddGroupTab(g, FALSE, FALSE, TRUE);
            continue;
        }
        for (int i = m_tabs.GetItemCount() - 1; i >= 0; --i) {
            TCITEMW item{};
            item.mask = TCIF_PARAM;
            if (!m_tabs.GetItem(i, &item) || reinterpret_cast<CViewGroup*>(item.lParam)->group != g) continue;
            auto* view = reinterpret_cast<CViewGroup*>(item.lParam);
            m_tabs.DeleteItem(i);
            view->list.ShowWindow(SW_HIDE);
            if (m_current == view) {
                m_current = nullptr;
                if (m_tabs.GetItemCount() > 0) {
                    m_tabs.SetCurSel(0);
                    SelectTabAt(0, FALSE, FALSE);
                }
            }
            if (m_unlocked == view) m_unlocked = nullptr;
        }
    }
    AppLogPrintf(m_showHidden ? u"Hidden groups shown: %d tabs" : u"Hidden groups hidden: %d tabs", m_tabs.GetItemCount());
    AppLogFlush();
}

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
        if (GlobalSettings().bVYK && m_tabs.HitTest(p, &part) < 0 && GetKeyState(VK_CONTROL) < 0 &&
            GetKeyState(VK_SHIFT) < 0)
            ToggleHiddenGroups();
        return 1;
    }
    if (hdr->code == TCN_SELCHANGING) {
        m_previousTab = m_tabs.GetCurSel();
    } else if (hdr->code == TCN_SELCHANGE) {
        ::PostMessageW(m_hWnd, kViewTabMessage, kViewTabW, kViewTabL);
    } else if (hdr->code == TDN_MOVETAB) {
        const auto* move = reinterpret_cast<NMTDDMOVE*>(hdr);
        const int a = move->iPressed, b = move->iHover;
        if (a == b || ShellTasks().MoveGroup(a, b) < 0) return 1;
        WCHAR text[33] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
        item.pszText = text;
        item.cchTextMax = 33;
        m_tabs.GetItem(a, &item);
        if (a < b) {
            m_tabs.InsertItem(b + 1, &item);
            m_tabs.DeleteItem(a);
        } else {
            m_tabs.InsertItem(b, &item);
            m_tabs.DeleteItem(a + 1);
        }
        *result = b + 1;
    } else if (hdr->code == TDN_QUERYDROP) {
        const auto* q = reinterpret_cast<NMTDDQUERY*>(hdr);
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (m_tabs.GetItem(q->iTab, &item)) {
            auto* view = reinterpret_cast<CViewGroup*>(item.lParam);
            *result = view->group->type == GROUP_LIST ? 0 : view->list.IsAcceptedFormat(q->cfFormat);
        }
    }
    return 1;
}

BOOL CKestraneView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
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
        if (wParam == kViewStartupW && static_cast<LPARAM>(lParam) == kViewStartupL) OnStartup();
        *result = 0;
        return TRUE;
    case kViewTabMessage:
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
        if (wParam == kServiceRefreshTimer) RefreshServiceStates();
        else if (wParam == kServiceWatchTimer) UpdateServiceLost();
        else break;
        *result = 0;
        return TRUE;
    case WM_SETFOCUS:
        if (m_current) ::SetFocus(m_current->list.m_list.m_hWnd);
        *result = 0;
        return TRUE;
    case WM_DESTROY:
        ::KillTimer(m_hWnd, kServiceRefreshTimer);
        ::KillTimer(m_hWnd, kServiceWatchTimer);
        m_receiver.RemoveSink(this, 0);
        CloseAllTabs(static_cast<DWORD>(-1), TRUE);
        break;
    default:
        break;
    }
    return CFormView::OnWndMsg(message, wParam, lParam, result);
}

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
    const bool taskCommand = id == ID_TASK_START || id == ID_TASK_STOP;
    if (taskCommand) {
        if (code == CN_UPDATE_COMMAND_UI) {
            static_cast<CCmdUI*>(extra)->Enable(list && list->CurrentTask());
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            if (list) id == ID_TASK_START ? list->StartCurrentTask() : list->StopCurrentTask();
            return TRUE;
        }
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

// Preview (1620) and the previews of one direction (1621-1625) or of the
// time stamps only (1626): the task's run opens in its file view.
BOOL CKestraneView::OnPreviewCommand(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    CListViewTask* list = m_current ? &m_current->list : nullptr;
    tagSYNC_ITEM* task = list ? list->CurrentTask() : nullptr;
    const bool idle = task && m_queue->IsTaskIdle(task);
    const bool serviceRun = task && task->bServiceTask && task->iRunBy == 2;
    const bool allowed = task && g_fileViewOpener && !serviceRun &&
                         (id == ID_TASK_PREVIEW ? (task->dwStatus & 0xFF) != 0x0A : idle);
    if (code == CN_UPDATE_COMMAND_UI) {
        static_cast<CCmdUI*>(extra)->Enable(allowed);
        return TRUE;
    }
    if (code != CN_COMMAND) return FALSE;
    if (info) return TRUE;
    if (!allowed) return TRUE;
    task->iRunDirection = id == ID_TASK_PREVIEW || id == ID_TASK_PREVIEW + 6
                              ? task->General.iDirection
                              : static_cast<int32_t>(id - (ID_TASK_PREVIEW + 1));
    AppLogPrintf(u"Preview of task %u", task->General.dwTaskID);
    m_queue->AddTaskToQueue(task, TASK_START_MANUAL, 1, 0, 0);
    return TRUE;
}
