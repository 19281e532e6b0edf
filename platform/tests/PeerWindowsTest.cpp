// Windows and registered messages across two processes of one user (the
// helper is process A, the test process B), and a process of another user
// that finds nothing and is refused. Both share the test's runtime folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "PeerWindows.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "support/ChildProcess.h"

namespace {

struct CPeerA {
    ChildProcess child{{TVX_PLATFORM_TEST_HELPER, "windows", "Tarvenix_MainWnd_Class"}};
    HWND hwnd = nullptr, second = nullptr;
    DWORD thread = 0, pid = 0, secondThread = 0;
    UINT number = 0;
    bool Start()
    {
        std::string line, word;
        if (!child.ReadLine(line) || line.rfind("ready ", 0) != 0) return false;
        std::istringstream in(line.substr(6));
        unsigned long long h = 0, h2 = 0;
        in >> std::hex >> h >> std::dec >> thread >> pid >> std::hex >> h2 >> std::dec >> secondThread >> number;
        hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
        second = reinterpret_cast<HWND>(static_cast<uintptr_t>(h2));
        return !in.fail();
    }
};

BOOL Collect(HWND hwnd, LPARAM lParam)
{
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> AllWindows()
{
    std::vector<HWND> out;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&out));
    return out;
}

bool Has(const std::vector<HWND>& v, HWND h) { return std::find(v.begin(), v.end(), h) != v.end(); }

std::string RuntimeFolder()
{
    const char* dir = std::getenv("TARVENIX_RUNTIME_DIR");
    return dir ? dir : "";
}

} // namespace

TEST(PeerWindows, OneProcessFindsPostsAndSendsToAnother)
{
    ASSERT_FALSE(RuntimeFolder().empty());   // the guard's scratch folder, shared with A
    CPeerA a;
    ASSERT_TRUE(a.Start());
    // One number per name in both processes; another name, another number.
    EXPECT_EQ(a.number, RegisterWindowMessageW(u"wm_sync_sync_task"));
    const UINT other = RegisterWindowMessageW(u"WM_TVX_PEER_OTHER");
    EXPECT_NE(0u, other);
    EXPECT_NE(a.number, other);

    // A's window is seen here, with A's thread and process.
    EXPECT_EQ(a.hwnd, FindWindowW(u"Tarvenix_MainWnd_Class", nullptr));
    EXPECT_EQ(a.hwnd, FindWindowW(nullptr, u"peer a"));
    EXPECT_EQ(nullptr, FindWindowW(u"Tarvenix_MainWnd_Class", u"Another title"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    const std::vector<HWND> all = AllWindows();
    EXPECT_TRUE(Has(all, a.hwnd));
    EXPECT_TRUE(Has(all, a.second));
    EXPECT_TRUE(IsWindow(a.hwnd));
    DWORD pid = 0;
    EXPECT_EQ(a.thread, GetWindowThreadProcessId(a.hwnd, &pid));
    EXPECT_EQ(a.pid, pid);
    EXPECT_EQ(static_cast<DWORD>(a.child.Pid()), pid);
    // One thread's windows.
    std::vector<HWND> ofThread;
    EXPECT_TRUE(EnumThreadWindows(a.secondThread, Collect, reinterpret_cast<LPARAM>(&ofThread)));
    EXPECT_EQ(std::vector<HWND>{a.second}, ofThread);
    ofThread.clear();
    EnumThreadWindows(a.thread, Collect, reinterpret_cast<LPARAM>(&ofThread));
    EXPECT_EQ(std::vector<HWND>{a.hwnd}, ofThread);

    // Our own top-level window has a handle of its own among both.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Tvx_PeerB";
    RegisterClassExW(&wc);
    const HWND mine = CreateWindowExW(0, u"Tvx_PeerB", u"B", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, mine);
    EXPECT_NE(a.hwnd, mine);
    EXPECT_NE(a.second, mine);
    EXPECT_EQ(mine, FindWindowW(u"tvx_peerb", nullptr));

    // 100 posts arrive in their order.
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(a.hwnd, WM_USER + 1, i, 0));
    // Pointer-carrying system messages do not cross.
    EXPECT_FALSE(PostMessageW(a.hwnd, 0x000C /*WM_SETTEXT*/, 0, 1234));
    EXPECT_EQ(ERROR_MESSAGE_SYNC_ONLY, GetLastError());
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(a.hwnd, WM_USER + 2, 14, 0, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(43u, answer);
    EXPECT_EQ(43, SendMessageW(a.hwnd, WM_USER + 2, 14, 0));
    std::string line;
    ASSERT_TRUE(a.child.WriteLine("count"));
    ASSERT_TRUE(a.child.ReadLine(line));
    EXPECT_EQ("count 100 1", line);

    // 64 KiB of WM_COPYDATA arrive equal.
    std::vector<BYTE> bytes(65536);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    ULONGLONG hash = 0xcbf29ce484222325ULL;
    for (BYTE b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    COPYDATASTRUCT cds{0x5A5A, static_cast<DWORD>(bytes.size()), bytes.data()};
    answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(a.hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(mine),
                                    reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(static_cast<DWORD_PTR>(hash ^ 0x5A5A), answer);

    // While A is blocked, a send times out after 200 ms.
    ASSERT_TRUE(a.child.WriteLine("block 1500"));
    ASSERT_TRUE(a.child.ReadLine(line));
    ASSERT_EQ("blocking", line);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMessageTimeoutW(a.hwnd, WM_USER + 2, 1, 0, SMTO_NORMAL, 200, &answer));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 195);
    EXPECT_LT(ms, 1200);
    // Once it is free again it answers.
    ASSERT_TRUE(SendMessageTimeoutW(a.hwnd, WM_USER + 2, 2, 0, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(7u, answer);

    // After A has ended its handles are gone.
    ASSERT_TRUE(a.child.WriteLine("quit"));
    EXPECT_EQ(0, a.child.Wait());
    EXPECT_FALSE(IsWindow(a.hwnd));
    EXPECT_FALSE(IsWindow(a.second));
    EXPECT_FALSE(PostMessageW(a.hwnd, WM_USER + 1, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, FindWindowW(u"Tarvenix_MainWnd_Class", nullptr));
    EXPECT_EQ(0u, GetWindowThreadProcessId(a.hwnd, nullptr));
    DestroyWindow(mine);
}

TEST(PeerWindows, StoppedProcessHoldsNobodyUpAndKilledOneLeavesNoWindow)
{
    CPeerA a;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(IsWindow(a.hwnd));
    // A stopped process does not answer: the others go on without it.
    a.child.Kill(SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Has(AllWindows(), a.hwnd));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    a.child.Kill(SIGCONT);
    EXPECT_TRUE(IsWindow(a.hwnd));
    a.child.Kill(9);
    a.child.Wait();
    EXPECT_FALSE(IsWindow(a.hwnd));
    EXPECT_FALSE(Has(AllWindows(), a.hwnd));
}

// Another user with the same runtime folder finds nothing (the folder is
// not its own); and when it can reach the socket file, the listener
// refuses it without an answer.
TEST(PeerWindows, AnotherUserFindsNothingAndIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    CPeerA a;
    ASSERT_TRUE(a.Start());
    const std::string base = RuntimeFolder();
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               "--", TVX_PLATFORM_TEST_HELPER};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = asNobody;
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess b(argv);
        std::string line;
        b.ReadLine(line);
        b.Wait();
        return line;
    };
    EXPECT_EQ("found 0", run({"peer-find", "Tarvenix_MainWnd_Class"}));

    // Open the way to the socket for this check only.
    const ULONGLONG slot = reinterpret_cast<uintptr_t>(a.hwnd) >> 32;
    const std::string socket = base + "/windows/" + std::to_string(slot) + ".sock";
    std::vector<std::string> opened;
    for (std::string p = base + "/windows"; p.size() > 1; p = p.substr(0, p.rfind('/'))) {
        opened.push_back(p);
        if (p == "/tmp" || p.rfind('/') == 0) break;
    }
    struct stat st;
    std::vector<mode_t> modes;
    for (const std::string& p : opened) {
        ASSERT_EQ(0, ::stat(p.c_str(), &st));
        modes.push_back(st.st_mode & 07777);
        ::chmod(p.c_str(), (st.st_mode & 07777) | 0011);
    }
    ::chmod(socket.c_str(), 0666);
    const std::string got = run({"peer-connect", socket});
    ::chmod(socket.c_str(), 0600);
    for (size_t i = 0; i < opened.size(); ++i) ::chmod(opened[i].c_str(), modes[i]);
    EXPECT_EQ("refused", got);
    // A still answers its own user.
    EXPECT_EQ(a.hwnd, FindWindowW(u"Tarvenix_MainWnd_Class", nullptr));
}

TEST(PeerWindows, DamagedFramesAndTablesAreRefused)
{
    unsigned char header[16] = {};
    UINT kind = 0;
    size_t size = 0;
    auto set = [&](UINT magic, UINT k, UINT zero, UINT length) {
        const UINT h[4] = {magic, k, zero, length};
        std::memcpy(header, h, sizeof h);
    };
    struct Case {
        UINT magic, kind, zero, length;
        bool ok;
    } cases[] = {
        {tvx_peer::kFrameMagic, tvx_peer::kList, 0, 0, true},
        {tvx_peer::kFrameMagic, tvx_peer::kSend | tvx_peer::kAnswer, 0, 16, true},
        {0x12345678, tvx_peer::kList, 0, 0, false},
        {tvx_peer::kFrameMagic, 9, 0, 0, false},
        {tvx_peer::kFrameMagic, 0, 0, 0, false},
        {tvx_peer::kFrameMagic, tvx_peer::kPost, 1, 0, false},
        {tvx_peer::kFrameMagic, tvx_peer::kSend, 0, static_cast<UINT>(tvx_peer::kMaxPayload + 1), false},
    };
    for (const Case& c : cases) {
        set(c.magic, c.kind, c.zero, c.length);
        EXPECT_EQ(c.ok, tvx_peer::ParseHeader(header, &kind, &size)) << c.magic << " " << c.kind << " " << c.length;
    }
    // A list whose counts run past its end is refused whole.
    std::vector<tvx_peer::CTopLevel> out;
    const UINT tooMany[] = {5000};
    EXPECT_FALSE(tvx_peer::ParseList(reinterpret_cast<const unsigned char*>(tooMany), sizeof tooMany, out));
    const UINT cut[] = {1, 0x10, 1, 2, 3, 400, 0};
    EXPECT_FALSE(tvx_peer::ParseList(reinterpret_cast<const unsigned char*>(cut), sizeof cut, out));
    EXPECT_TRUE(out.empty());
    // Damaged lines of the table are skipped, good ones kept.
    tvx_peer::CTable table;
    tvx_peer::ParseTable("slot 7\nC000 0041\nzzzz 0041\nC001 004\nBFFF 0042\nC002 00430044\nslot x\n", table);
    EXPECT_EQ(7u, table.nextSlot);
    ASSERT_EQ(2u, table.numbers.size());
    EXPECT_EQ(u"A", table.numbers[0].first);
    EXPECT_EQ(0xC000u, table.numbers[0].second);
    EXPECT_EQ(u"CD", table.numbers[1].first);
}
