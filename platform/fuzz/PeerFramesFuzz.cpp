// libFuzzer target of what other processes send a window listener: a frame
// header, a window list answer and the table file of registered messages
// are taken or refused whole, never read past their ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PeerWindows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 16) {
        UINT kind = 0;
        size_t payload = 0;
        if (tvx_peer::ParseHeader(data, &kind, &payload) && payload > tvx_peer::kMaxPayload) std::abort();
    }
    std::vector<tvx_peer::CTopLevel> windows;
    if (tvx_peer::ParseList(data, size, windows))
        for (const auto& w : windows)
            if (!w.hwnd || w.className.size() > 256 || w.title.size() > 1024) std::abort();
    tvx_peer::CTable table;
    tvx_peer::ParseTable(std::string(reinterpret_cast<const char*>(data), size), table);
    for (const auto& [name, number] : table.numbers)
        if (name.empty() || name.size() > 255 || number < kFirstRegisteredMessage || number > 0xFFFF) std::abort();
    return 0;
}
