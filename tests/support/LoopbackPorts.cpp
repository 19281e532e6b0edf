#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace {
sockaddr_in Loopback(unsigned port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}

namespace {
// A port that binds now. Tried below the kernel's ephemeral range first, so
// that no outgoing connection takes it before the server that wants it binds.
unsigned TryPort(unsigned wanted)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(wanted);
    socklen_t length = sizeof a;
    unsigned port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}
}

unsigned FreeLoopbackPort()
{
    static std::mutex lock;
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<unsigned> low(20000, 32767);
    for (int i = 0; i < 100; ++i) {
        unsigned wanted;
        {
            std::lock_guard<std::mutex> hold(lock);
            wanted = low(pick);
        }
        if (const unsigned port = TryPort(wanted)) return port;
    }
    return TryPort(0);
}

bool IsListeningOnLoopback(unsigned port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}
