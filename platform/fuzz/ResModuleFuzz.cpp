// A language module is a file from outside the program: loading it and
// reading its strings must fail cleanly on any bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("res", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::u16string path = WideFromUtf8("/proc/self/fd/" + std::to_string(fd));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    close(fd);
    if (!module) return 0;
    WCHAR buffer[600];
    // The first blocks, a few ids of every block, and the last block.
    for (UINT id = 0; id < 256; ++id) LoadStringW(module, id, buffer, 600);
    for (UINT id = 256; id < 65536; id += 61) LoadStringW(module, id, buffer, 600);
    for (UINT id = 65520; id < 65536; ++id) LoadStringW(module, id, buffer, 7);
    FreeLibrary(module);
    return 0;
}
