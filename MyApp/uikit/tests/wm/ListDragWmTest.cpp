// The drag-and-drop list with real pointer input under the window manager:
// rows dragged between two lists of this process, within one list, from a
// list whose format the other refuses, and from a second process. The
// parent renders rows as their texts, one a line, and inserts what it is
// given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "uikit/ListCtrl_DragAndDrop.h"

using namespace kittest;

namespace {

constexpr const char16_t* kTaskFormat = u"application/x-tvx-task-drag";
constexpr const char16_t* kOtherFormat = u"application/x-tvx-other-drag";

// A list that records what its drop-target side answered.
class CProbeList : public CListCtrl_DragAndDrop {
public:
    std::vector<DWORD> effects;   // of DragEnter and each DragOver
    std::vector<int> marks;       // the insert mark after each
    DWORD dropEffect = 0xFF;
    int drags = 0;                // BeginDrag calls that returned
    std::function<void()> onOver;

    HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) override
    {
        const HRESULT hr = CListCtrl_DragAndDrop::DragOver(keys, pt, effect);
        effects.push_back(*effect);
        LVINSERTMARK m{sizeof m, 0, -1, 0};
        GetInsertMark(&m);
        marks.push_back(m.iItem);
        if (onOver) onOver();
        return hr;
    }
    HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override
    {
        effects.clear();
        marks.clear();
        const HRESULT hr = CListCtrl_DragAndDrop::DragEnter(data, keys, pt, effect);
        effects.push_back(*effect);
        return hr;
    }
    HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override
    {
        const HRESULT hr = CListCtrl_DragAndDrop::Drop(data, keys, pt, effect);
        dropEffect = *effect;
        return hr;
    }
    int BeginDrag(int item, POINT pt) override
    {
        const int r = CListCtrl_DragAndDrop::BeginDrag(item, pt);
        ++drags;
        return r;
    }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < GetItemCount(); ++i) {
            const std::u16string t = GetItemText(i, 0);
            rows.emplace_back(t.begin(), t.end());
        }
        return rows;
    }
    POINT RowPoint(int row, bool lowerHalf) const
    {
        RECT r{};
        GetItemRect(row, &r, LVIR_BOUNDS);
        return ScreenPoint(m_hWnd, 30, lowerHalf ? r.bottom - 3 : r.top + 3);
    }
};

struct CInserted {
    UINT list;
    int index;
    std::string bytes;
    int copy;
    BOOL foreign;
};

// The lists' parent: renders, inserts and (when asked to) deletes rows.
class CHost : public CWnd {
public:
    CProbeList lists[3];   // ids 1, 2 (both the task format) and 3 (another format)
    std::vector<CInserted> inserted;
    std::vector<std::pair<UINT, int>> deleted;
    LRESULT deleteAnswer = 0;   // 0: the list deletes the row itself

    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override
    {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->idFrom < 1 || hdr->idFrom > 3) return FALSE;
        CProbeList& list = lists[hdr->idFrom - 1];
        switch (hdr->code) {
        case LDN_RENDERDATA: {
            auto* nm = reinterpret_cast<NMLDDRENDER*>(lParam);
            const std::vector<std::string> rows = list.Rows();
            std::string bytes;
            for (int i = 0; i < nm->cItems; ++i) bytes += rows[static_cast<size_t>(nm->piItems[i])] + "\n";
            nm->hData = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
            std::memcpy(GlobalLock(nm->hData), bytes.data(), bytes.size());
            GlobalUnlock(nm->hData);
            *result = 0;
            return TRUE;
        }
        case LDN_INSERTDATA: {
            const auto* nm = reinterpret_cast<const NMDDDATA*>(lParam);
            // Never more than the medium holds.
            std::string bytes(static_cast<const char*>(GlobalLock(nm->hData)), nm->cbData);
            GlobalUnlock(nm->hData);
            inserted.push_back({static_cast<UINT>(hdr->idFrom), nm->iIndex, bytes, nm->bCopy, nm->bForeign});
            int at = nm->iIndex;
            for (size_t start = 0; start < bytes.size();) {
                size_t end = bytes.find('\n', start);
                if (end == std::string::npos) end = bytes.size();
                const std::u16string row(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end));
                list.InsertItem(at++, reinterpret_cast<LPCWSTR>(row.c_str()));
                start = end + 1;
            }
            *result = 1;
            return TRUE;
        }
        case LDN_DELETEITEM: {
            const auto* nm = reinterpret_cast<const NMLDDITEM*>(lParam);
            deleted.emplace_back(static_cast<UINT>(hdr->idFrom), nm->iItem);
            if (deleteAnswer) list.DeleteItem(nm->iItem);
            *result = deleteAnswer;
            return TRUE;
        }
        default:
            return FALSE;
        }
    }
};

void Fill(CListCtrl& list, char prefix, int count)
{
    list.DeleteAllItems();
    for (int i = 0; i < count; ++i) {
        const std::u16string row{static_cast<char16_t>(prefix), static_cast<char16_t>(u'0' + i)};
        list.InsertItem(i, reinterpret_cast<LPCWSTR>(row.c_str()));
    }
}

POINT Off(POINT p, int dx, int dy) { return POINT{p.x + dx, p.y + dy}; }

std::vector<std::string> Rows(std::initializer_list<const char*> rows) { return {rows.begin(), rows.end()}; }

struct ListDragWm : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        host = std::make_unique<CHost>();
        ASSERT_TRUE(host->CreateEx(WS_EX_TOOLWINDOW, nullptr, u"", WS_POPUP, RECT{100, 100, 840, 400}, nullptr, 0));
        const CLIPFORMAT task = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kTaskFormat));
        const CLIPFORMAT other = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kOtherFormat));
        for (int i = 0; i < 3; ++i) {
            CProbeList& list = host->lists[i];
            const RECT r{10 + 245 * i, 10, 235 + 245 * i, 290};
            ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, r, host.get(),
                                    static_cast<UINT>(i + 1)));
            list.InsertColumn(0, u"Task", LVCFMT_LEFT, 200);
            const CLIPFORMAT format = i < 2 ? task : other;
            EXPECT_EQ(1, list.SetDragFormats(1, &format));
            EXPECT_EQ(S_OK, list.RegisterDropTarget());
            Fill(list, static_cast<char>('a' + i), 5);
        }
        ASSERT_TRUE(ShowAndWait(host->m_hWnd));
    }
    void TearDown() override
    {
        RunTool("xdotool keyup ctrl mouseup 1");
        host.reset();
        OleUninitialize();
    }
    // Drags from a point to a point (through another when given), with Ctrl
    // held from half-way when asked.
    void Drag(CProbeList& from, POINT start, POINT end, bool ctrl = false, const POINT* via = nullptr)
    {
        const int drags = from.drags;
        const POINT nudge{start.x + 12, start.y + 2};
        const POINT near{end.x, end.y - 6};
        const std::string through = via ? " sleep 0.4 mousemove " + At(*via) + " sleep 0.3 mousemove " + At(Off(*via, 1, 0)) : "";
        std::thread input = Play("mousemove " + At(start) + " sleep 0.3 mousedown 1 sleep 0.4 mousemove " + At(nudge) +
                                 through + " sleep 0.4 mousemove " + At(near) + " sleep 0.3 " + (ctrl ? "keydown ctrl sleep 0.3 " : "") +
                                 "mousemove " + At(end) + " sleep 0.4 mousemove " + At(POINT{end.x + 1, end.y}) +
                                 " sleep 0.4 mouseup 1 sleep 0.5" + (ctrl ? " keyup ctrl" : ""));
        EXPECT_TRUE(PumpUntil([&] { return from.drags > drags; }, 15));
        input.join();
        PumpMessages();
    }
    std::unique_ptr<CHost> host;
};

} // namespace

TEST_F(ListDragWm, RowsMoveAndCopyBetweenListsAtTheInsertIndex)
{
    CProbeList& a = host->lists[0];
    CProbeList& b = host->lists[1];
    // The lower half of row 1 inserts at 2; without Ctrl a move, which the
    // list finishes itself when its parent leaves the row.
    QImage shot;
    b.onOver = [&] {
        if (shot.isNull() && b.marks.size() > 3 && b.marks.back() == 1) shot = Screenshot();
    };
    // On the way over its own list's row 3, which gets the mark until the
    // drag leaves.
    const POINT over = a.RowPoint(3, true);
    Drag(a, a.RowPoint(1, false), b.RowPoint(1, true), false, &over);
    EXPECT_NE(a.marks.end(), std::find(a.marks.begin(), a.marks.end(), 3));
    LVINSERTMARK left{sizeof left, 0, 7, 0};
    a.GetInsertMark(&left);
    EXPECT_EQ(-1, left.iItem);
    b.onOver = nullptr;
    ASSERT_EQ(1u, host->inserted.size());
    EXPECT_EQ(2u, host->inserted[0].list);
    EXPECT_EQ(2, host->inserted[0].index);
    EXPECT_EQ("a1\n", host->inserted[0].bytes);
    EXPECT_EQ(0, host->inserted[0].copy);
    EXPECT_FALSE(host->inserted[0].foreign);
    EXPECT_EQ(DROPEFFECT_MOVE, b.dropEffect);
    EXPECT_EQ(DROPEFFECT_COPY, b.effects.back());   // shown while dragging: a copy unless Alt
    EXPECT_EQ(Rows({"b0", "b1", "a1", "b2", "b3", "b4"}), b.Rows());
    EXPECT_EQ((std::vector<std::pair<UINT, int>>{{1u, 1}}), host->deleted);
    EXPECT_EQ(Rows({"a0", "a2", "a3", "a4"}), a.Rows());
    LVINSERTMARK mark{sizeof mark, 0, 7, 0};
    b.GetInsertMark(&mark);
    EXPECT_EQ(-1, mark.iItem);   // gone with the drop
    ASSERT_FALSE(shot.isNull());
    KeepShot(shot, "list-insert-mark.png");

    // With Ctrl, below the last row: appended as a copy; the source keeps it.
    host->inserted.clear();
    host->deleted.clear();
    RECT last{};
    b.GetItemRect(b.GetItemCount() - 1, &last, LVIR_BOUNDS);
    Drag(a, a.RowPoint(0, false), ScreenPoint(b.m_hWnd, 40, last.bottom + 40), true);
    ASSERT_EQ(1u, host->inserted.size());
    EXPECT_EQ(6, host->inserted[0].index);
    EXPECT_EQ(1, host->inserted[0].copy);
    EXPECT_EQ(DROPEFFECT_COPY, b.dropEffect);
    EXPECT_TRUE(host->deleted.empty());
    EXPECT_EQ(Rows({"a0", "a2", "a3", "a4"}), a.Rows());
    EXPECT_EQ("a0", b.Rows().back());
}

TEST_F(ListDragWm, ARowOverItselfAndARefusedFormatDropNothing)
{
    CProbeList& a = host->lists[0];
    CProbeList& c = host->lists[2];
    Drag(a, a.RowPoint(2, false), a.RowPoint(2, true));
    ASSERT_FALSE(a.effects.empty());
    EXPECT_EQ(DROPEFFECT_NONE, a.effects.back());
    EXPECT_TRUE(host->inserted.empty());
    EXPECT_TRUE(host->deleted.empty());
    EXPECT_EQ(Rows({"a0", "a1", "a2", "a3", "a4"}), a.Rows());

    // The other list's format is not one list A takes: no effect, no mark.
    Drag(c, c.RowPoint(0, false), a.RowPoint(1, true));
    ASSERT_FALSE(a.effects.empty());
    for (DWORD e : a.effects) EXPECT_EQ(DROPEFFECT_NONE, e);
    for (int m : a.marks) EXPECT_EQ(-1, m);
    EXPECT_TRUE(host->inserted.empty());
    EXPECT_EQ(Rows({"c0", "c1", "c2", "c3", "c4"}), c.Rows());
}

TEST_F(ListDragWm, SelectedRowsMoveTogetherWithinTheList)
{
    CProbeList& a = host->lists[0];
    a.SetItemState(-1, 0, LVIS_SELECTED);
    a.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    a.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    host->deleteAnswer = 1;   // the parent removes the rows itself
    // Above row 0's middle: the two rows go first, and the rows deleted
    // after the drop are the dragged ones, moved down by the insertion.
    Drag(a, a.RowPoint(3, false), a.RowPoint(0, false));
    ASSERT_EQ(1u, host->inserted.size());
    EXPECT_EQ(0, host->inserted[0].index);
    EXPECT_EQ("a2\na3\n", host->inserted[0].bytes);
    EXPECT_EQ((std::vector<std::pair<UINT, int>>{{1u, 5}, {1u, 4}}), host->deleted);
    EXPECT_EQ(Rows({"a2", "a3", "a0", "a1", "a4"}), a.Rows());
}

TEST_F(ListDragWm, ADropFromAnotherProcessIsMarkedForeign)
{
    CProbeList& a = host->lists[0];
    TempDir dir;
    ChildProcess peer({TVX_UI_DRAG_PEER, "drag", "100", "500", "application/x-tvx-task-drag", "task from B",
                       dir.Join("t.txt")});
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line));
    ASSERT_EQ("ready", line);
    const POINT target = a.RowPoint(0, true);
    std::thread input = Play("mousemove 200 570 mousedown 1 sleep 0.4 mousemove 230 560 sleep 0.3 mousemove " +
                             At(POINT{target.x, target.y + 30}) + " sleep 0.4 mousemove " + At(target) +
                             " sleep 0.4 mousemove " + At(POINT{target.x + 1, target.y}) + " sleep 0.4 mouseup 1");
    EXPECT_TRUE(PumpUntil([&] { return !host->inserted.empty(); }, 15));
    input.join();
    ASSERT_EQ(1u, host->inserted.size());
    EXPECT_TRUE(host->inserted[0].foreign);
    EXPECT_EQ(1, host->inserted[0].index);
    EXPECT_EQ("task from B", host->inserted[0].bytes);
    EXPECT_EQ(Rows({"a0", "task from B", "a1", "a2", "a3", "a4"}), a.Rows());
    ASSERT_TRUE(peer.ReadLine(line));
    // Over XDND the source learns the effect shown while dragging: a copy.
    EXPECT_EQ("result 262400 1 0", line);
    EXPECT_EQ(0, peer.Wait());
}
