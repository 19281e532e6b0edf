// The monitor list: equal events make one line, the list stays bounded,
// the HTML export passes xmllint with its dates in UTF-8, and records come
// from an engine and from the service's notify pipe through
// "WM_SYNC_NOTIFY".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "11-uikit.h"
#include "ListTestSupport.h"
#include "engine/Kestranehroniser.h"
#include "foundation/Calendar.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "service/PipeServers.h"
#include "service/SyncDoc.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "uikit/WndMonitorList.h"

// After the engine's headers: the toolkit's "slots" is a macro.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest/QTest>

using namespace listtest;

namespace {

// 2026-03-04 05:06:07 as a FILETIME value.
uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second)
{
    // Fields not set here stay zero, milliseconds included, so the result falls on a whole second.
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// One time for all tests. The expected texts show 5:06:07 again, so they hold only while the list
// prints the value without shifting it to a local time zone.
const uint64_t kTime = FileTimeOf(2026, 3, 4, 5, 6, 7);

// A monitor record through the list's own queue, delivered at once.
void Record(CWndMonitorList& list, DWORD id, uint64_t time, DWORD kind, const WCHAR* action, const WCHAR* path,
            const WCHAR* remark)
{
    // Draining the queue here, on the calling thread, lets a test use a list that has no window
    // and look at its lines straight away.
    list.OnMonitorRecord(nullptr, id, time, kind, action, path, remark);
    list.ProcessQueue();
}

std::vector<std::string> Lines(const CWndMonitorList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(U8(MonitorLineText(*list.GetEvent(i))));
    return out;
}

bool WaitPumping(const std::function<bool()>& done)
{
    // Gives up after about 200 rounds of 50 ms, some 10 s. The condition is tested before the
    // first pump and once more at the end, so it must bear repeated calls.
    for (int i = 0; i < 200 && !done(); ++i) Pump(50);
    return done();
}

} // namespace

TEST(MonitorList, EqualEventsMakeOneLineInOrderAndKindsHaveTheirLabels)
{
    // Declared before the list so that the C locale holds for each line formatted below; the
    // expected dates depend on it.
    CScopedEnv english("LC_ALL", "C");
    CWndMonitorList list;
    // The ids arrive as 2, 1, 2, 3, 4 and are expected as 1, 2, 3, 4: order follows the id, not
    // the arrival.
    Record(list, 2, kTime, 3, u"Copy", u"/b/two.txt", u"started");
    Record(list, 1, kTime, 1, u"Changed", u"/a/one.txt", nullptr);
    // The merged line takes the new third text without its line break, but keeps the first
    // spelling of the path.
    Record(list, 2, kTime, 3, u"Copy", u"/B/TWO.TXT", u"done\r\n");   // the second text compares without case
    Record(list, 3, kTime, 4, u"Scan", u"/c", nullptr);
    Record(list, 4, kTime, 9, nullptr, u"/d", u"odd kind");
    Record(list, 5, kTime, 1, u"no second text", nullptr, u"x");   // adds nothing
    // A null first text drops its field together with the comma (id 4), while a null third text
    // leaves the comma at the end (ids 1 and 3).
    EXPECT_EQ((std::vector<std::string>{
                  "00000001,3/4/2026-5:06:07,Notify,Changed,/a/one.txt,",
                  "00000002,3/4/2026-5:06:07,Synchr,Copy,/b/two.txt,done",
                  "00000003,3/4/2026-5:06:07,      ,Scan,/c,",
                  "00000004,3/4/2026-5:06:07,      ,/d,odd kind",
              }),
              Lines(list));
    // Kind 4 has a blank label of six spaces in the plain text but a name and a class in HTML;
    // kind 9 stays blank in both.
    EXPECT_EQ("<p class=\"Proces\">00000003,3/4/2026-5:06:07,Proces,Scan,/c,</p>\r\n", MonitorLineHtml(*list.GetEvent(2)));
    EXPECT_EQ("<p>00000004,3/4/2026-5:06:07,      ,/d,odd kind</p>\r\n", MonitorLineHtml(*list.GetEvent(3)));
}

TEST(MonitorList, TheFiveHundredAndFirstEventTrimsHalfAPageEvenInATinyWindow)
{
    for (const int height : {400, 12}) {
        CWndMonitorList list;
        ASSERT_TRUE(list.CreateList(0, WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 30, 30, 500, height, nullptr, 0));
        Pump(100);
        const int page = list.GetPage();
        // Id and path differ in each record, so none merge. With ids from 0, an event's id is also
        // its index until the first trim.
        for (DWORD i = 0; i < 500; ++i) Record(list, i, kTime, 1, u"Changed", WcsFormat(u"/f%u", i).c_str(), nullptr);
        ASSERT_EQ(500, list.GetCount());
        Record(list, 500, kTime, 1, u"Changed", u"/f500", nullptr);
        // With a page of 20, 10 events go, 491 stay and the first id is 10. With a page of 1, half
        // is 0, so the minimum of one keeps the list from growing past 500.
        const int dropped = std::max(1, page / 2);
        EXPECT_EQ(501 - dropped, list.GetCount()) << "page " << page;
        EXPECT_EQ(DWORD(dropped), list.GetEvent(0)->id);
        for (DWORD i = 501; i < 2000; ++i) Record(list, i, kTime, 1, u"Changed", u"/g", nullptr);
        EXPECT_LE(list.GetCount(), 500);
        list.DestroyList();
    }
}

TEST(MonitorList, TheHtmlExportIsUtf8WithEscapesAndTheLocaleDate)
{
    CUserFolders folders;
    // The Japanese date has characters outside ASCII, which shows whether the date is converted to
    // UTF-8 like the texts; the German one puts the day first.
    for (const char* locale : {"ja_JP.UTF-8", "de_DE.UTF-8"}) {
        CScopedEnv lang("LC_ALL", locale);
        CWndMonitorList list;
        ASSERT_TRUE(list.CreateList(0, 0, 40, 40, 640, 300, nullptr, 0));
        Record(list, 0x1A, kTime, 3, u"Copy & <check>", u"/home/ann/Ünï & <x>.txt", u"a > b");
        Record(list, 0x1B, kTime, 5, u"Queue", u"/home/ann/fail.txt", nullptr);
        Record(list, 0x1C, kTime, 4, u"Scan", u"/home/ann", nullptr);
        const std::string target = folders.dir.Join(std::string("monitor-") + locale + ".html");
        QString proposed, folder;
        // Queued before the save command, because that call does not return until the modal dialog
        // closes; the dialog's own event loop runs this. A failed assertion in here leaves only
        // the lambda, not the test.
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
            proposed = dialog->selectedFiles().value(0);
            folder = dialog->directory().path();
            dialog->selectFile(QString::fromStdString(target));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        SendMessageW(list.m_hWnd, WM_COMMAND, ID_MESSAGE_LIST_SAVE, 0);
        EXPECT_EQ(QString::fromStdString(folders.dir.Join("data")), folder);
        EXPECT_TRUE(proposed.contains(QStringLiteral("MonitorLog"))) << proposed.toStdString();
        EXPECT_TRUE(proposed.endsWith(QStringLiteral(".html")));
        EXPECT_EQ(target, folders.Opened());
        // Opened() returns at the first text it finds, so a file left from this round would answer
        // for the next locale with the old path.
        RunTool("rm -f '" + folders.dir.Join("opened") + "'");

        const std::vector<unsigned char> bytes = ReadFileBytes(target);
        // 436 is the 3-byte mark plus the fixed head of 433, so more than that means at least some
        // line was written.
        ASSERT_GT(bytes.size(), 436u);
        EXPECT_EQ("efbbbf", HexOf(bytes.data(), 3));
        const std::string text(bytes.begin() + 3, bytes.end());
        EXPECT_EQ(433u, text.find("<p class=\"Synchr\">")) << "the fixed head is 433 bytes";
        std::string lint;
        EXPECT_EQ(0, RunTool("xmllint --html --noout '" + target + "' 2>&1", &lint)) << lint;
        // Warnings can come with exit status 0, so the output must be empty as well.
        EXPECT_EQ("", lint);
        // The texts and the locale's date, read back by an independent
        // decoder.
        std::string expectedDate;
        RunTool(std::string("LC_ALL=") + locale + " date -d '2026-03-04 05:06:07' '+%x-%X' | tr -d '\\n'", &expectedDate);
        // Without the locale installed, date falls back to the C form with a two-digit year; this
        // stops the test there instead of at a puzzling mismatch below.
        ASSERT_NE(std::string::npos, expectedDate.find("2026")) << expectedDate;
        std::string decoded;
        // The codec drops the byte order mark, and asking for '<p' too passes over other lines
        // that name the class. print ends the line with a bare newline, hence no carriage return
        // in the expected text.
        ASSERT_EQ(0, RunTool("python3 -c \"import sys; t=open(sys.argv[1], encoding='utf-8-sig').read(); "
                             "print([l for l in t.splitlines() if 'Synchr' in l and '<p' in l][0])\" '" + target + "'",
                             &decoded));
        EXPECT_EQ("<p class=\"Synchr\">0000001A," + expectedDate + ",Synchr,Copy &amp; &lt;check&gt;,"
                  "/home/ann/Ünï &amp; &lt;x&gt;.txt,a &gt; b</p>\n",
                  decoded);
    }
}

TEST(MonitorList, EngineRecordsArriveThroughTheWindowsQueue)
{
    tagSYNC_ITEM task;
    task.General.dwTaskID = 7;
    task.iRunBy = 1;
    auto* engine = new CKestranehroniser(&task);
    task.pEngine = engine;
    auto* list = new CWndMonitorList;
    // The list deletes itself when its window goes, so it has to come from new and must not be
    // touched after the close below.
    list->SetAutoDelete(TRUE);
    // With no receiver the list observes the engine directly, mode 1; the pipe test passes one and
    // gets mode 2.
    list->SetTask(&task, nullptr);
    task.pMonitorList = list;
    ASSERT_TRUE(list->CreateList(0, 0, 60, 60, 640, 300, nullptr, 0));
    EXPECT_TRUE(list->IsObserving());
    EXPECT_EQ(1, list->GetObserveMode());

    // The engine's records come from its own threads.
    std::thread worker([&] {
        for (DWORD i = 1; i <= 20; ++i)
            engine->AddMonitorRecord(i, i % 5 + 1, u"Changed", WcsFormat(u"\\\\?\\/home/ann/file %u.txt", i).c_str(), u"OK");
    });
    // This thread pumps nothing while it joins, so adding a record must not wait for the window to
    // answer, or both threads would hang.
    worker.join();
    ASSERT_TRUE(WaitPumping([&] { return list->GetCount() == 20; })) << list->GetCount();
    EXPECT_EQ(u"/home/ann/file 1.txt", list->GetEvent(0)->text2);

    // The selection: a drag over three lines.
    TempDir shots;
    Pump(200);
    SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 3 + 2));
    SendMessageW(list->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 3 + 2 + 40));
    SendMessageW(list->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 3 + 2 + 40));
    int first = -1, last = -1;
    list->GetSelectionRange(&first, &last);
    EXPECT_EQ(0, first);
    EXPECT_GT(last, 0);
    SendMessageW(list->m_hWnd, WM_COMMAND, ID_MESSAGE_LIST_COPY, 0);
    const std::string copied = ClipboardText();
    EXPECT_EQ(size_t(last - first + 1), size_t(std::count(copied.begin(), copied.end(), '\n'))) << copied;
    Pump(200);
    RECT client;
    GetClientRect(list->m_hWnd, &client);
    POINT p{client.right - 20, 3 + 2};   // right of the texts
    ClientToScreen(list->m_hWnd, &p);
    // A COLORREF holds red in its lowest byte, so 0x800000 is blue and reads 000080 in the
    // picture.
    EXPECT_EQ("#000080", ScreenPixel(shots, p.x, p.y, "monitor-list"));   // selected: 0x800000

    // Down to the last line, and no further.
    for (int i = 0; i < 25; ++i) SendMessageW(list->m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(19, list->GetSelection());

    // The task stops: IDCANCEL closes the window, the sink goes, the task
    // forgets the list, which deletes itself.
    PostMessageW(list->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    // Only the task is looked at from here on, as the list may already be gone.
    ASSERT_TRUE(WaitPumping([&] { return task.pMonitorList == nullptr; }));
    task.pEngine = nullptr;
    engine->Release();
}

TEST(MonitorList, AServiceTaskIsObservedThroughTheNotifyPipe)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    CScopedEnv run("TARVENIX_SERVICE_RUN_DIR", dir.Join("run"));
    CSyncDoc doc;
    CSvcNotifySender sender;
    CTaskMngr desktop;
    tagSYNC_ITEM* serviceSide = nullptr;
    tagSYNC_ITEM* desktopSide = nullptr;
    // Each side gets its own task object with the same id, as the sender is given one and the list
    // the other.
    for (CTaskMngr* m : {doc.GetTaskMngr(), &desktop}) {
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = 0x1f;
        t->bServiceTask = 1;
        t->iRunBy = 2;
        CSyncGroup::InsertTask(m->GetServiceGroup(1), t, -1);
        (m == &desktop ? desktopSide : serviceSide) = t;
    }
    ASSERT_EQ(1, sender.Start(&doc));
    {
        // The inner scope ends the list first, then the receiver, while the sender still runs.
        CSvcNotifyReceiver receiver(&desktop);
        CWndMonitorList list;
        list.SetTask(desktopSide, &receiver);
        ASSERT_TRUE(list.CreateList(0, 0, 80, 80, 640, 300, nullptr, 0));
        EXPECT_TRUE(list.IsObserving());
        EXPECT_EQ(2, list.GetObserveMode());
        // The list's own line: one event, its third text the last sent.
        ASSERT_TRUE(WaitPumping([&] { return list.GetCount() == 1; }));
        EXPECT_EQ(u"Adding Observer of Real-Time Synchronization.", list.GetEvent(0)->text1);
        EXPECT_EQ(u"Monitoring file change...", list.GetEvent(0)->text3);

        // The list's request crosses the pipe in its own time; a record sent before this bit is
        // set could find no observer.
        ASSERT_TRUE(WaitPumping([&] { return sender.GetNotifyMask(serviceSide) & NOTIFY_MONITOR_RECORD; }));
        sender.OnMonitorRecord(serviceSide, 9, kTime, 3, u"Copy", u"/srv/a b.txt", u"done");
        ASSERT_TRUE(WaitPumping([&] { return list.GetCount() == 2; }));
        EXPECT_EQ(u"/srv/a b.txt", list.GetEvent(1)->text2);
        list.DestroyList();
        // Checked while the receiver still lives, so it is the list's own closing that withdraws
        // the request.
        EXPECT_TRUE(WaitPumping([&] { return !(sender.GetNotifyMask(serviceSide) & NOTIFY_MONITOR_RECORD); }));
    }
    sender.Stop();
}
