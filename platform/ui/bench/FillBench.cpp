// Filling the list and tree views beside a plain Qt model and view in the
// same process: 100,000 rows x 6 columns of texts, the same with callback
// texts, 100,000 tree items with callback labels; runs alternate, each run
// ends once the filled view has painted. Then scrolling and PageDown over
// the 100,000 rows, one page a step.
#include <QApplication>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/commctrl.h"
#include "platform/scrollbar.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "support/XvfbServer.h"

namespace {

// Times fills of the platform's list and tree controls against a QTreeView on a
// QStandardItemModel, then times page steps over a filled list. main starts an X server of its
// own, brings up the UI and makes g_parent, the window whose procedure supplies the callback
// texts. Compare calls one fill of each kind in turn and prints minimum, median and ratio. Each
// fill builds its view, starts the clock, adds the data, lets Settle force a paint and stops the
// clock before teardown. The last FillList keeps its window so that Steps has a list to move
// through.
constexpr int kRows = 100000;
constexpr int kColumns = 6;
constexpr int kFolders = 1000;   // the tree: 1,000 folders of 99 items each
// A folder counts as an item too: 100000 / 1000 - 1 = 99 children, and 1000 x (1 + 99) gives the
// 100,000 items of the list's row count.
constexpr int kPerFolder = kRows / kFolders - 1;

using Clock = std::chrono::steady_clock;

// Row 12, column 3 gives "file 12 col 3". Widening byte by byte is right only because the text is
// plain ASCII. The tree fills pass their running item number as the row, with column 0.
std::u16string CellText(int row, int column)
{
    std::string s = "file " + std::to_string(row) + " col " + std::to_string(column);
    return std::u16string(s.begin(), s.end());
}

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The notification structures begin with an NMHDR, so the code is read through that before
    // lParam is cast to the larger type.
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code == LVN_GETDISPINFOW) {
            auto* nm = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            const std::u16string text = CellText(nm->item.iItem, nm->item.iSubItem);
            // copy returns the number of units written, which is where the terminator goes; the
            // limit of cchTextMax - 1 keeps a place for it. A text of 13 units puts the 0 at index
            // 13.
            nm->item.pszText[text.copy(nm->item.pszText, static_cast<size_t>(nm->item.cchTextMax - 1))] = 0;
            return 0;
        }
        if (hdr->code == TVN_GETDISPINFOW) {
            auto* nm = reinterpret_cast<NMTVDISPINFOW*>(lParam);
            if (nm->item.mask & TVIF_TEXT) {
                // FillTree stored the item's running number in lParam, so the label can be made
                // from the item alone.
                const std::u16string text = CellText(static_cast<int>(nm->item.lParam), 0);
                nm->item.pszText[text.copy(nm->item.pszText, static_cast<size_t>(nm->item.cchTextMax - 1))] = 0;
            }
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND g_parent = nullptr;

void Settle(QWidget* w)
{
    QApplication::processEvents();
    // repaint paints before it returns, where update would only queue a paint. The event passes
    // around it handle pending layout first and then what the painting posted.
    w->repaint();
    QApplication::processEvents();
}

// The layer's view: the one shown tree view that is not the plain one.
QWidget* LayerView()
{
    // The list is found here as well as the tree, as both show through a QTreeView. This relies on
    // one such view being shown at a time, so a fill destroys its window unless the caller keeps
    // it.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = qobject_cast<QTreeView*>(w); v && v->isVisible() && v->property("tvxBench").isNull()) return v;
    return nullptr;
}

HWND MakeList()
{
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 780, 580, g_parent,
                                      reinterpret_cast<HMENU>(1), nullptr, nullptr);
    for (int c = 0; c < kColumns; ++c) {
        // Six columns of 120 take 720 of the 780 width, so all of them are in view and get
        // painted.
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    return list;
}

double FillList(bool callbacks, HWND* keep = nullptr)
{
    const HWND list = MakeList();
    std::vector<std::u16string> texts;
    // The window and its columns exist by now, so only the filling and the first paint are timed,
    // as in FillQt.
    const auto start = Clock::now();
    for (int i = 0; i < kRows; ++i) {
        std::u16string text;
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        if (!callbacks) text = CellText(i, 0);
        // With callbacks no string is built here; the control asks ParentProc for a text when it
        // needs one. Otherwise the pointer is into text, which must live until SendMessage
        // returns.
        item.pszText = callbacks ? LPSTR_TEXTCALLBACKW : text.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int c = 1; c < kColumns; ++c) {
            if (!callbacks) text = CellText(i, c);
            item.iSubItem = c;
            item.pszText = callbacks ? LPSTR_TEXTCALLBACKW : text.data();
            // One insert and five of these a row make 600,000 messages. The row goes in wParam and
            // the column in iSubItem.
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        }
    }
    Settle(LayerView());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (keep) *keep = list;
    else DestroyWindow(list);
    return ms;
}

double FillTree()
{
    const HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, 0, 0,
                                      780, 580, g_parent, reinterpret_cast<HMENU>(2), nullptr, nullptr);
    const auto start = Clock::now();
    int n = 0;
    for (int f = 0; f < kFolders; ++f) {
        TVINSERTSTRUCTW in{};
        in.hParent = TVI_ROOT;
        in.hInsertAfter = TVI_LAST;
        in.item.mask = TVIF_TEXT | TVIF_PARAM;
        in.item.pszText = LPSTR_TEXTCALLBACKW;
        // Numbers run through folders and children alike: folder 2 gets 200 and its children 201
        // to 299.
        in.item.lParam = n++;
        auto* folder = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
        in.hParent = folder;
        for (int k = 0; k < kPerFolder; ++k) {
            in.item.lParam = n++;
            SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in));
        }
        // Expanded after its children are in; the first three folders are opened here and in
        // FillQt, so both paint the same rows.
        if (f < 3) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    }
    Settle(LayerView());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    DestroyWindow(tree);
    return ms;
}

// The plain toolkit way: a standard item model in a tree view.
double FillQt(bool tree)
{
    QTreeView view;
    // The mark LayerView looks for to pass over this view.
    view.setProperty("tvxBench", true);
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(tree);
    view.resize(780, 580);
    QStandardItemModel model;
    if (!tree) model.setColumnCount(kColumns);
    view.setModel(&model);
    view.show();
    const auto start = Clock::now();
    if (tree) {
        int n = 0;
        for (int f = 0; f < kFolders; ++f) {
            auto* folder = new QStandardItem(QString::fromStdU16String(CellText(n++, 0)));
            // The model owns the items from here on. The folder joins the model before its
            // children, as in FillTree, so the view hears of each child.
            model.appendRow(folder);
            for (int k = 0; k < kPerFolder; ++k) folder->appendRow(new QStandardItem(QString::fromStdU16String(CellText(n++, 0))));
            if (f < 3) view.expand(folder->index());
        }
    } else {
        for (int i = 0; i < kRows; ++i) {
            QList<QStandardItem*> row;
            for (int c = 0; c < kColumns; ++c) row << new QStandardItem(QString::fromStdU16String(CellText(i, c)));
            model.appendRow(row);
        }
    }
    Settle(&view);
    // The value is worked out before the locals are destroyed, so tearing down the model is not
    // timed.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone; v must not be empty. {3, 1, 2} gives
// 2, and {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Load()
{
    // The first field is the one-minute load average, printed so that a figure from a busy machine
    // can be told; the string stays empty if the file can't be read.
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

void Compare(const char* name, int runs, const std::function<double()>& ours, const std::function<double()>& qt)
{
    std::vector<double> a, b;
    // Taking turns spreads any drift in the machine's load over both sides. A ratio under 1 means
    // ours was faster.
    for (int r = 0; r < runs; ++r) {
        a.push_back(ours());
        b.push_back(qt());
    }
    std::printf("%-26s ours min %8.1f ms median %8.1f ms | Qt min %8.1f ms median %8.1f ms | ratio %.2f (median) | load %s\n",
                name, *std::min_element(a.begin(), a.end()), Median(a), *std::min_element(b.begin(), b.end()), Median(b),
                Median(a) / Median(b), Load().c_str());
    std::fflush(stdout);
}

void Steps(const char* name, HWND list, const std::function<void()>& step)
{
    QWidget* w = LayerView();
    (void)list;
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) {
        const auto start = Clock::now();
        step();
        // Forces a full paint even when the step itself only queued one, so each time covers the
        // step, its painting and the events that follow. The goal is only printed; it doesn't
        // change the exit code.
        w->repaint();
        QApplication::processEvents();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("%-26s median %.2f ms, max %.2f ms a step (goal under 16 ms) | load %s\n", name, Median(times),
                *std::max_element(times.begin(), times.end()), Load().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Never fewer than 3 runs: "10" gives 10, while "1" or a word, which atoi reads as 0, gives 3.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
    XvfbServer xvfb;
    std::string error;
    if (!xvfb.Start(error)) {
        std::fprintf(stderr, "No X server for the benchmark: %s\n", error.c_str());
        return 1;
    }
    // Qt reads these when its application object is made, so they must be set before UiInitialize.
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // A fixed style keeps the desktop's theme out of the figures and gives both sides the same
    // drawing.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!UiInitialize(argc, argv)) {
        std::fprintf(stderr, "The GUI thread could not be made\n");
        return 1;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"TvxFillBench";
    RegisterClassExW(&wc);
    // Must exist before the first Compare, as the fills make their controls as its children.
    g_parent = CreateWindowExW(0, u"TvxFillBench", u"Fill", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                               nullptr, nullptr, nullptr);
    std::printf("%d rows x %d columns; tree %d folders x %d items; %d runs each, alternating\n", kRows, kColumns, kFolders,
                kPerFolder + 1, runs);
    Compare("list, texts", runs, [] { return FillList(false); }, [] { return FillQt(false); });
    Compare("list, callback texts", runs, [] { return FillList(true); }, [] { return FillQt(false); });
    Compare("tree, callback texts", runs, [] { return FillTree(); }, [] { return FillQt(true); });

    HWND list = nullptr;
    FillList(false, &list);
    int pos = 0;
    const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // pos is captured by reference and grows by one page a step: with 28 rows a page it goes 28,
    // 56, 84 and so on.
    Steps("scrolling a page", list, [&] { SetScrollPos(list, SB_VERT, pos += page, TRUE); });
    Steps("PageDown", list, [&] { SendMessageW(list, WM_KEYDOWN, VK_NEXT, 0); });
    // The kept list is a child of this window and goes with it.
    DestroyWindow(g_parent);
    return 0;
}
