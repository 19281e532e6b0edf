#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/NotifyQueue.h"
#include "filesys/FileTree.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "tasks/SyncItem.h"

namespace {

// A queue that records what its handlers got, with the number of the
// ProcessQueue call that handed it over and the thread it ran on.
class RecordingQueue : public CNotifyQueue {
public:
    struct Seen {
        std::string what;
        int call;
        DWORD thread;
    };
    DWORD mask = kDefaultMask;
    std::vector<Seen> seen;
    int calls = 0;
    std::mutex lock;

    DWORD GetNotifyMask(tagSYNC_ITEM* task) override { return mask == kDefaultMask ? CNotifyQueue::GetNotifyMask(task) : mask; }
    void ProcessQueue() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            ++calls;
        }
        CNotifyQueue::ProcessQueue();
    }
    std::vector<Seen> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }

protected:
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back({what, calls, GetCurrentThreadId()});
    }
    void HandleState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode*) override
    {
        Note("state " + std::to_string(status) + (task ? "" : " no task"));
    }
    void HandleProgress(tagSYNC_ITEM*, DWORD progress, DWORD elapsed) override
    {
        Note("progress " + std::to_string(progress) + "/" + std::to_string(elapsed));
    }
    void HandleItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD kind, WORD start, WORD end) override
    {
        Note("item progress " + std::to_string(kind) + " " + std::to_string(start) + "-" + std::to_string(end));
    }
    void HandleMessage(tagSYNC_ITEM*, DWORD level, LPCWSTR text) override
    {
        Note("message " + std::to_string(level) + " " + (text ? Utf8FromWide(text) : "(null)"));
    }
    void HandleItemUpdate(tagSYNC_ITEM*, CFileTreeItem* item, DWORD a, DWORD b) override
    {
        Note(std::string("update ") + (item == WholeTreeItem() ? "tree " : "") + std::to_string(a) + " " + std::to_string(b));
    }
    void HandleItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override { Note("removed"); }
    void HandleMonitorRecord(tagSYNC_ITEM*, DWORD id, uint64_t time, DWORD kind, LPCWSTR action, LPCWSTR path,
                             LPCWSTR remark) override
    {
        Note("record " + std::to_string(id) + " " + std::to_string(time) + " " + std::to_string(kind) + " " +
             (action ? Utf8FromWide(action) : "-") + " " + Utf8FromWide(path) + " " + (remark ? Utf8FromWide(remark) : "-"));
    }
};

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == CNotifyQueue::NotifyMessage()) {
        reinterpret_cast<RecordingQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->ProcessQueue();
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The view: a window on a thread of its own that pumps only once the test
// lets it, so that the test can play a window that is busy elsewhere.
class ViewThread {
public:
    explicit ViewThread(RecordingQueue& queue) : m_queue(queue)
    {
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &ViewProc;
            wc.lpszClassName = u"TvxNotifyTestView";
            return RegisterClassExW(&wc);
        }();
        m_thread = std::thread([this] {
            HWND hwnd = CreateWindowExW(0, MAKEINTATOM(atom), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_queue));
            m_queue.SetNotifyWindow(hwnd);
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_id = GetCurrentThreadId();
                m_ready.notify_all();
                m_ready.wait(g, [this] { return m_pump; });
            }
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            DestroyWindow(hwnd);
        });
        std::unique_lock<std::mutex> g(m_lock);
        m_ready.wait(g, [this] { return m_id != 0; });
    }
    ~ViewThread()
    {
        Pump();
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    void Pump()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pump = true;
        m_ready.notify_all();
    }
    DWORD Id() const { return m_id; }
    // Waits until the view has handled n events.
    bool WaitForEvents(size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (m_queue.Snapshot().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    RecordingQueue& m_queue;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_ready;
    DWORD m_id = 0;
    bool m_pump = false;
};

TEST(NotifyQueue, ProgressWhileTheViewIsBusyTakesEightPostsAndOneProcessing)
{
    RecordingQueue queue;
    ViewThread view(queue);
    tagSYNC_ITEM task;
    for (DWORD i = 1; i <= 10; ++i) queue.OnProgress(&task, i * 1000, i);
    EXPECT_EQ(10u, queue.GetQueuedCount());
    EXPECT_EQ(8, queue.GetPendingPosts());
    // A state change is always announced.
    queue.OnState(&task, 0x80000006u, nullptr);
    EXPECT_EQ(9, queue.GetPendingPosts());

    view.Pump();
    ASSERT_TRUE(view.WaitForEvents(11));
    // Let the remaining wake-ups arrive: they find nothing left.
    for (int i = 0; i < 2000 && queue.GetPendingPosts() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, queue.GetPendingPosts());
    const auto seen = queue.Snapshot();
    ASSERT_EQ(11u, seen.size());
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ("progress " + std::to_string((i + 1) * 1000) + "/" + std::to_string(i + 1), seen[i].what);
        EXPECT_EQ(1, seen[i].call);
        EXPECT_EQ(view.Id(), seen[i].thread);
    }
    EXPECT_EQ("state 2147483654", seen[10].what);
    EXPECT_EQ(1, seen[10].call);
    EXPECT_EQ(9, queue.calls);
}

TEST(NotifyQueue, EventsFromSeveralThreadsArriveInTheirOrderWithTheirTexts)
{
    RecordingQueue queue;
    queue.mask = 0x3F;
    ViewThread view(queue);
    view.Pump();
    tagSYNC_ITEM task;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&, p] {
            WCHAR text[32];
            for (int i = 0; i < 200; ++i) {
                const std::u16string t = WideFromUtf8("p" + std::to_string(p) + " #" + std::to_string(i));
                std::memcpy(text, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
                queue.OnMessage(&task, static_cast<DWORD>(p), text);
                std::memcpy(text, u"overwritten", sizeof(u"overwritten"));   // the caller reuses its buffer at once
            }
        });
    for (auto& t : producers) t.join();
    ASSERT_TRUE(view.WaitForEvents(600));
    int next[3] = {0, 0, 0};
    for (const auto& s : queue.Snapshot()) {
        const int p = s.what[8] - '0';
        ASSERT_EQ("message " + std::to_string(p) + " p" + std::to_string(p) + " #" + std::to_string(next[p]), s.what);
        ++next[p];
    }
    for (int n : next) EXPECT_EQ(200, n);
}

TEST(NotifyQueue, EveryKindReachesItsHandler)
{
    RecordingQueue queue;
    queue.mask = 0x3F;
    ViewThread view(queue);
    EXPECT_EQ(31u, static_cast<CNotifyQueue&>(queue).CNotifyQueue::GetNotifyMask(nullptr));   // no monitor records
    EXPECT_EQ(0x3Fu, queue.GetNotifyMask(nullptr));
    tagSYNC_ITEM task;
    CFileTreeNode tree;
    CFileTreeItem* item = tree.NewItem(0);
    ASSERT_NE(nullptr, item);
    queue.OnState(&task, 5, &tree);
    queue.OnItemProgress(&task, item, 2, 100, 5000);
    queue.OnItemUpdate(&task, WholeTreeItem(), 1, 2);
    queue.OnMonitorRecord(&task, 9, 0x01DC000000000000ull, 3, u"RENAME from", u"\\a\\b", nullptr);
    queue.OnMonitorRecord(&task, 10, 1, 1, nullptr, u"\\c", u"OK");
    queue.OnMessage(&task, 1, nullptr);
    view.Pump();
    ASSERT_TRUE(view.WaitForEvents(6));
    std::vector<std::string> what;
    for (const auto& s : queue.Snapshot()) what.push_back(s.what);
    EXPECT_EQ(std::vector<std::string>({"state 5", "item progress 2 100-5000", "update tree 1 2",
                                        "record 9 133982088914272256 3 RENAME from \\a\\b -", "record 10 1 1 - \\c OK",
                                        "message 1 (null)"}),
              what);
    tree.FreeItem(item);
}

TEST(NotifyQueue, ItemsInTheImmediateStateAreHandledOnTheCallersThread)
{
    RecordingQueue queue;
    ViewThread view(queue);
    tagSYNC_ITEM task;
    CFileTreeNode tree;
    CFileTreeItem* item = tree.NewItem(0);
    ASSERT_NE(nullptr, item);
    struct Case {
        uint8_t state;
        bool immediate;
    };
    for (const Case c : {Case{0x80, true}, Case{0xBF, true}, Case{0xC0, false}, Case{0x7F, false}, Case{0, false}}) {
        SCOPED_TRACE(c.state);
        item->spareByte = c.state;
        const size_t before = queue.Snapshot().size();
        queue.OnItemProgress(&task, item, 1, 0, c.state);
        if (c.immediate) {
            EXPECT_EQ(0u, queue.GetQueuedCount());
            const auto seen = queue.Snapshot();
            ASSERT_EQ(before + 1, seen.size());
            EXPECT_EQ(GetCurrentThreadId(), seen.back().thread);
        } else {
            view.Pump();
            ASSERT_TRUE(view.WaitForEvents(before + 1));
            EXPECT_EQ(view.Id(), queue.Snapshot().back().thread);
        }
    }
    tree.FreeItem(item);
}

TEST(NotifyQueue, RemovalReturnsOnceHandledOrAfterTwoSecondsWithTheEventQueued)
{
    tagSYNC_ITEM task;
    {
        RecordingQueue queue;
        ViewThread view(queue);
        view.Pump();
        queue.OnProgress(&task, 1, 1);
        queue.OnItemRemoved(&task, nullptr);
        // Everything queued up to the removal is handled when it returns.
        const auto seen = queue.Snapshot();
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ("removed", seen[1].what);
    }
    RecordingQueue queue;
    ViewThread view(queue);   // not pumping
    const ULONGLONG start = GetTickCount64();
    queue.OnItemRemoved(&task, nullptr);
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 1990u);
    EXPECT_LT(waited, 4500u);   // not held until the view counts as hung
    EXPECT_EQ(1u, queue.GetQueuedCount());
    EXPECT_TRUE(queue.Snapshot().empty());
    view.Pump();
    ASSERT_TRUE(view.WaitForEvents(1));
    EXPECT_EQ("removed", queue.Snapshot()[0].what);
}

TEST(NotifyQueue, EventsWithoutAWindowWaitAndAreFreedWithTheQueue)
{
    tagSYNC_ITEM task;
    RecordingQueue queue;
    queue.OnMessage(&task, 1, u"kept");
    queue.OnItemRemoved(&task, nullptr);
    EXPECT_EQ(0, queue.GetPendingPosts());   // nothing to post to
    EXPECT_EQ(2u, queue.GetQueuedCount());
    queue.ProcessQueue();
    ASSERT_EQ(2u, queue.Snapshot().size());
    EXPECT_EQ(0, queue.GetPendingPosts());   // a processing without a post does not go below zero
    queue.OnMessage(&task, 2, u"left for the destructor");
}

} // namespace
