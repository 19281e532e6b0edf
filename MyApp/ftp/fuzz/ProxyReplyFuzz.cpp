// The readers of HTTP CONNECT, SOCKS4 and SOCKS5 replies over arbitrary
// proxy bytes; the first byte picks the reader (and the SOCKS5 state).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/FtpProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int pick = data[0] % 5;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    size_t used = 0;
    int method = 0;
    std::string text;
    int r;
    if (pick == 0) r = nsFTP::ReadHttpProxyReply(reinterpret_cast<const char*>(body), n, &used, &text);
    else if (pick == 4) r = nsFTP::ReadSocks4Reply(body, n, &used, &text);
    else r = nsFTP::ReadSocks5Reply(pick, body, n, &used, &method, &text);
    if (r == nsFTP::PROXY_DONE && (used == 0 || used > n)) std::abort();
    if (r == nsFTP::PROXY_ERROR && text.empty()) std::abort();
    return 0;
}
