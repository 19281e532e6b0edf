// Pieces of the rows that kill a run and count what its rerun sends: a
// TCP relay on 127.0.0.1 that counts the client's bytes, and random
// content of a given size.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 in front of a server's port: counts the bytes
// the client sends through it.
class CountingRelay {
public:
    // Binds to port 0, so the system picks a free port and getsockname reads it back. If any step
    // fails, Port() stays 0 and no thread starts.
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
        // The order matters: the accepting thread is joined first, since it adds to m_pumps and
        // the loop below must not run while that vector can grow. Idle threads notice the flag
        // within the 50 ms of their poll.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (std::thread& t : m_pumps) t.join();
        close(m_listen);
    }
    unsigned Port() const { return m_port; }
    uint64_t Sent() const { return m_sent; }
    // Sets the count to zero between runs, so that Sent() covers only what follows.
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
            // With no server to reach, the client's connection is closed and the relay goes on
            // accepting.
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
                // A hang-up or an error also leads to the read, whose result of 0 or less then
                // ends the pair.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(p[i].fd, buffer.data(), buffer.size());
                if (n <= 0) {
                    ended = true;
                    break;
                }
                // Only index 0, the client, is counted, and at the read, before the bytes are
                // passed on.
                if (i == 0) m_sent += static_cast<uint64_t>(n);
                // A write may take only part of the data, so it repeats until all n bytes are
                // through.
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
        // An end on either side closes both sockets, so the other peer sees the connection finish
        // as well.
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

// The seed is fixed, so equal sizes give equal content on each call. Only whole groups of 8 bytes
// are filled: a size of 20 gives 16 random bytes and 4 zero bytes.
inline std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937_64 random(20261217);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

