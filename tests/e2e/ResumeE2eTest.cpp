// Runs killed with SIGKILL in the middle of a large upload, then started
// again: the rerun sends only what the server does not hold yet (the
// bytes are counted by a relay between the service and the server), the
// file arrives whole, and nothing unfinished stays on the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "E2eProject.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"

namespace {

// A TCP relay on 127.0.0.1 in front of a server's port: counts the bytes
// the client sends through it.
class CountingRelay {
public:
    explicit CountingRelay(unsigned target) : m_target(target)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CountingRelay()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_pumps) t.join();
        close(m_listen);
    }
    unsigned Port() const { return m_port; }
    uint64_t Sent() const { return m_sent; }
    void Reset() { m_sent = 0; }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(m_listen, nullptr, nullptr);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_target));
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(server);
                continue;
            }
            // As the two ends would talk directly: nothing held back.
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_pumps.emplace_back([this, client, server] { Pump(client, server); });
        }
    }
    void Pump(int client, int server)
    {
        std::vector<char> buffer(1 << 16);
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!m_stop) {
            if (poll(p, 2, 50) <= 0) continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(p[i].fd, buffer.data(), buffer.size());
                if (n <= 0) {
                    ended = true;
                    break;
                }
                if (i == 0) m_sent += static_cast<uint64_t>(n);
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = write(p[1 - i].fd, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w <= 0) {
                        ended = true;
                        break;
                    }
                    done += w;
                }
            }
            if (ended) break;
        }
        close(client);
        close(server);
    }

    unsigned m_target, m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
    std::vector<std::thread> m_pumps;
};

std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937_64 random(20261217);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

// By the sizes alone: cheap enough to look every millisecond.
uint64_t LargestFileBelow(const std::string& root)
{
    uint64_t largest = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const uint64_t size = it->file_size(error);
        if (!error && size > largest) largest = size;
    }
    return largest;
}

// Killed while the file goes up, at least 40 % of it on the server; the
// rerun sends the rest (and the SSH traffic around it), not all of it.
TEST(Resume, AKilledUploadToSftpSendsOnlyTheRest)
{
    SshdServer server(SshdServer::Options{});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    CountingRelay relay(server.Port());
    ASSERT_NE(0u, relay.Port());
    E2eScratch s;
    // The server sees a /tmp of its own: the target lies in its folder.
    const std::string one = s.Path("one"), two = server.DataFolder() + "/two";
    const size_t size = 200u << 20;
    MakeTree(one, {{"big.bin", RandomBytes(size)}, {"small.txt", "small"}});
    ::mkdir(two.c_str(), 0755);
    E2eSide sftp{SIDE_SFTP, two, [&](CVykPropertyBag& bag) {
                     bag.SetString("szServer", u"127.0.0.1");
                     bag.SetInt("iPort", static_cast<int>(relay.Port()));
                     bag.SetString("szUser", WideFromUtf8(server.User()).c_str());
                     bag.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
                     bag.SetString("strRootDir", WideFromUtf8(two).c_str());
                     bag.SetString("Adv.HostKeyFingerprint", WideFromUtf8(server.HostFingerprint()).c_str());
                 }};
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), sftp);
    p.Save();

    std::unique_ptr<E2eProcess> first = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    ASSERT_TRUE(first);
    const auto started = std::chrono::steady_clock::now();
    while (first->Running() && LargestFileBelow(two) < size / 10 * 4 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first->KillHard();
    const E2eRun killed = first->Wait();
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    const uint64_t held = LargestFileBelow(two);
    ASSERT_LT(held, size) << "killed after the whole file had arrived";

    relay.Reset();
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    // SFTP keeps whole seconds and sets its own modes.
    E2eCompare how;
    how.modes = false;
    how.timeResolutionNs = 1000000000;
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(two), how);
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    // The missing part and at most a slice's worth of protocol and
    // listing around it.
    EXPECT_LE(relay.Sent(), size - held + (5u << 20)) << "held " << held << "\n" << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

} // namespace
