#include "foundation/RegistryValue.h"

#include <cstdlib>

DWORD ReadRegistryValue(HKEY key, const WCHAR* valueName, BYTE** block, DWORD* size)
{
    if (!block) return ERROR_INVALID_PARAMETER;
    std::free(*block);
    *block = nullptr;
    // Another writer may grow the value between the two calls: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        LSTATUS rc = RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &needed);
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
        auto* data = static_cast<BYTE*>(std::malloc(needed ? needed : 1));
        if (!data) return ERROR_NOT_ENOUGH_MEMORY;
        DWORD got = needed;
        rc = RegQueryValueExW(key, valueName, nullptr, nullptr, data, &got);
        if (rc == ERROR_SUCCESS) {
            *block = data;
            if (size) *size = got;
            return ERROR_SUCCESS;
        }
        std::free(data);
        if (rc != ERROR_MORE_DATA) return static_cast<DWORD>(rc);
    }
    return ERROR_MORE_DATA;
}
