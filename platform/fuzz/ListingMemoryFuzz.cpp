// libFuzzer target of the listing memory file: the records behind this
// boot's magic and id, closed with the right sum so the parser itself is
// reached; it takes or refuses the file whole and never reads past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/listingmemory.h"

namespace {
std::string BootIdText()
{
    char text[64] = {};
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(36, '0');
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n >= 36 ? std::string(text, 36) : std::string(36, '0');
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string boot = BootIdText();
    // An in-memory file: nothing is written to the disk.
    static const int fd = ::memfd_create("tvx-fuzz-klm", MFD_CLOEXEC);
    if (fd < 0) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string bytes = std::string("TVXLMEM1", 8) + boot + std::string(reinterpret_cast<const char*>(data), size);
    unsigned long long h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(h >> (8 * i)));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return 0;
    const std::u16string wide(path.begin(), path.end());
    LoadListingMemory(reinterpret_cast<const WCHAR*>(wide.c_str()));
    ForgetListingMemory();
    return 0;
}
