// libFuzzer target of the registry-write batch executor, which the
// elevation helper runs on bytes from another process: any input is
// applied or refused without reading past its end. Both hives live in a
// temporary folder of the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tasks/RegistryBatch.h"

static std::string& Folder()
{
    static std::string folder;
    return folder;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        const char* temp = std::getenv("TMPDIR");
        std::string name = std::string(temp && *temp ? temp : "/tmp") + "/tvx-fuzz-regbatch-XXXXXX";
        char* folder = name.data();
        if (!mkdtemp(folder)) std::abort();
        Folder() = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        setenv("TARVENIX_MACHINE_CONFIG_DIR", folder, 1);
        setenv("TARVENIX_USER_CONFIG_DIR", folder, 1);
        return true;
    }();
    (void)ready;
    if (size > 65536) return 0;
    // An exact copy, so that a read past the end is caught by the sanitizer.
    std::vector<uint8_t> batch(data, data + size);
    ExecuteRegistryBatch(static_cast<DWORD>(size), batch.empty() ? nullptr : batch.data());
    return 0;
}
