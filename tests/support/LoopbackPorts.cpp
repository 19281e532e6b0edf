#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <string>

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

namespace {
// Test programs run side by side: a port is claimed by a lock on its file
// in a shared folder, held until this process ends, so two programs never
// hand the same port to their servers between the check and the bind.
bool ClaimPort(unsigned port)
{
    const char* folder = "/tmp/tvx-test-ports";
    ::mkdir(folder, 01777);
    const std::string path = std::string(folder) + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;   // no shared folder: the bind check alone
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;   // the descriptor stays open: the claim lasts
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
