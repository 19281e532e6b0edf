// libFuzzer target of the dated names of backup copies: any name is a
// known kind, and a dated one gives a valid local time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/PurgeBackups.h"
#include "platform/codepage.h"
#include "platform/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024) return 0;
    const std::u16string name = WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    uint64_t time = 0;
    const int kind = ParseDatedName(name.c_str(), &time);
    if (kind < DATED_NONE || kind > DATED_RANGE) std::abort();
    if (kind != DATED_NONE) {
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(time);
        ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
        SYSTEMTIME st;
        if (!FileTimeToSystemTime(&ft, &st)) std::abort();
    }
    return 0;
}
