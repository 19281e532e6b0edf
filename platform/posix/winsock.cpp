#include "platform/winsock.h"

#include <atomic>
#include <cstring>

#include "platform/errors.h"

namespace {
std::atomic<int> g_started{0};
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
}

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = MAKEWORD(2, 2);
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "BSD sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    g_started.fetch_add(1);
    return 0;
}

int WSACleanup()
{
    int n = g_started.load();
    while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) {
        SetLastError(WSANOTINITIALISED);
        return -1;
    }
    return 0;
}
