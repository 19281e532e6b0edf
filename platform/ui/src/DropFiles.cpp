// Files dropped from the desktop's file manager: a window that accepts them
// (DragAcceptFiles) gets WM_DROPFILES with a drop handle holding the local
// paths and the point, also for a drop on one of its children that does
// not accept files itself.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/shellapi.h"

using namespace tvx_ui;

struct HDROP__ {
    POINT point{};          // in the client area of the window it went to
    bool inClient = true;
    std::vector<std::u16string> paths;
};

namespace {

std::mutex& DropLock()
{
    static auto* m = new std::mutex;
    return *m;
}
std::set<HDROP>& Drops()
{
    static auto* s = new std::set<HDROP>;
    return *s;
}

bool Accepts(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; }

// The window itself or the nearest one it is a child of that accepts files.
HWND DropTarget(HWND hwnd)
{
    for (HWND h = hwnd; h; h = (StyleOf(h) & WS_CHILD) ? GetParent(h) : nullptr)
        if (Accepts(h)) return h;
    return nullptr;
}

std::vector<std::u16string> LocalPaths(const QMimeData* data)
{
    std::vector<std::u16string> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) out.push_back(FromQ(url.toLocalFile()));
    return out;
}

class CDropFilter : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::DragEnter && e->type() != QEvent::DragMove && e->type() != QEvent::Drop) return false;
        if (!o->isWidgetType()) return false;
        // An OLE target of the window takes its drops instead.
        if (HasDropTarget(HwndOf(static_cast<QWidget*>(o)))) return false;
        const HWND target = DropTarget(HwndOf(static_cast<QWidget*>(o)));
        auto* de = static_cast<QDropEvent*>(e);
        if (!target || !IsWindowEnabled(GetAncestor(target, GA_ROOT))) return false;
        std::vector<std::u16string> paths = LocalPaths(de->mimeData());
        if (paths.empty()) return false;
        de->acceptProposedAction();
        if (e->type() != QEvent::Drop) return true;
        const QPoint global = static_cast<QWidget*>(o)->mapToGlobal(de->position().toPoint());
        auto* drop = new HDROP__;
        drop->point = POINT{global.x(), global.y()};
        ScreenToClient(target, &drop->point);
        RECT client{};
        GetClientRect(target, &client);
        drop->inClient = drop->point.x >= 0 && drop->point.y >= 0 && drop->point.x < client.right && drop->point.y < client.bottom;
        drop->paths = std::move(paths);
        {
            std::lock_guard<std::mutex> g(DropLock());
            Drops().insert(drop);
        }
        // Posted as the rest of the input is; the receiver calls DragFinish.
        if (!PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
        return true;
    }
};

HDROP__* Live(HDROP drop)
{
    std::lock_guard<std::mutex> g(DropLock());
    return Drops().count(drop) ? drop : nullptr;
}

} // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return;
    static CDropFilter* filter = [] {
        auto* f = new CDropFilter;
        qApp->installEventFilter(f);
        return f;
    }();
    (void)filter;
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES)));
    w->widget->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size)
{
    HDROP__* d = Live(drop);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (index == 0xFFFFFFFF) return static_cast<UINT>(d->paths.size());
    if (index >= d->paths.size()) return 0;
    const std::u16string& path = d->paths[index];
    if (!buffer || size == 0) return static_cast<UINT>(path.size());
    const size_t n = std::min<size_t>(path.size(), size - 1);
    std::copy_n(path.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* point)
{
    HDROP__* d = Live(drop);
    if (!d || !point) return FALSE;
    *point = d->point;
    return d->inClient ? TRUE : FALSE;
}

void DragFinish(HDROP drop)
{
    std::lock_guard<std::mutex> g(DropLock());
    if (Drops().erase(drop)) delete drop;
}

namespace {

bool IsGroupBox(HWND hwnd) { return KindOfClass(hwnd) == EKind::Button && (StyleOf(hwnd) & BS_TYPEMASK) == BS_GROUPBOX; }

// The child under a point of the parent's client area, top of the stack
// first; the parent itself when none, null outside it.
HWND ChildAt(HWND parent, POINT pt, bool real)
{
    RECT client;
    if (!GetClientRect(parent, &client)) return nullptr;
    if (pt.x < 0 || pt.y < 0 || pt.x >= client.right || pt.y >= client.bottom) return nullptr;
    HWND group = nullptr;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (real && !(StyleOf(h) & WS_VISIBLE)) continue;
        RECT r;
        GetWindowRect(h, &r);
        POINT tl{r.left, r.top};
        ScreenToClient(parent, &tl);
        if (pt.x < tl.x || pt.y < tl.y || pt.x >= tl.x + (r.right - r.left) || pt.y >= tl.y + (r.bottom - r.top)) continue;
        if (!InShape(h, QPoint(pt.x - tl.x, pt.y - tl.y))) continue;   // outside its window region
        if (real && IsGroupBox(h)) {
            if (!group) group = h;
            continue;
        }
        return h;
    }
    return group ? group : parent;
}

} // namespace

HWND ChildWindowFromPoint(HWND parent, POINT pt) { return ChildAt(parent, pt, false); }

HWND RealChildWindowFromPoint(HWND parent, POINT pt) { return ChildAt(parent, pt, true); }
