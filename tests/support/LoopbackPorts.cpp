#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>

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

int ClaimMachineName(const char* name, bool wait)
{
    // An abstract socket name: the kernel refuses a second bind on the
    // machine and drops the name with its last descriptor.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(name), sizeof a.sun_path - 1);
    std::memcpy(a.sun_path + 1, name, length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    for (;;) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), size) == 0) return s;
        const int error = errno;
        ::close(s);
        if (error != EADDRINUSE || !wait) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {
// Test programs run side by side: a port is claimed by a machine-wide name
// held until this process ends, so two programs never hand the same port to
// their servers between the check and the bind.
bool ClaimPort(unsigned port)
{
    return ClaimMachineName(("tvx-test-port-" + std::to_string(port)).c_str(), false) >= 0;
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
        if (!ClaimPort(wanted)) continue;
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
