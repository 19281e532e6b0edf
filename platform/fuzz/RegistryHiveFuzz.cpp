// libFuzzer target of the hive file parser: any bytes either fail cleanly
// or give a tree whose stored form parses again to the same stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RegistryHive.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tvxreg::RegNode root;
    if (tvxreg::ParseHive(bytes, root) != ERROR_SUCCESS) return 0;
    const std::string once = tvxreg::SerializeHive(root);
    tvxreg::RegNode again;
    if (tvxreg::ParseHive(once, again) != ERROR_SUCCESS) std::abort();
    if (tvxreg::SerializeHive(again) != once) std::abort();
    return 0;
}
