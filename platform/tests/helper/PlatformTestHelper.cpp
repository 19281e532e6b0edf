// The second process of the platform tests. Commands (argv[1]):
//   reg-set NAME NUMBER       sets HKCU\Software\TvxTest\NAME (REG_DWORD)
//   reg-get NAME              prints the number, or "error CODE"
//   reg-many PREFIX COUNT     sets PREFIX0 ... PREFIX(COUNT-1) to 0 ...
// Exit status 0 on success, 1 on a failed call, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace {

constexpr const char16_t* kTestKey = u"Software\\TvxTest";

LSTATUS SetNumber(const std::u16string& name, DWORD number)
{
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    return rc;
}

int RegSet(const char* name, const char* number)
{
    const LSTATUS rc = SetNumber(WideFromUtf8(name), static_cast<DWORD>(std::strtoul(number, nullptr, 10)));
    std::printf("%ld\n", static_cast<long>(rc));
    return rc == ERROR_SUCCESS ? 0 : 1;
}

int RegGet(const char* name)
{
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key);
    DWORD value = 0, size = sizeof value;
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExW(key, WideFromUtf8(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        std::printf("error %ld\n", static_cast<long>(rc));
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(value));
    return 0;
}

int RegMany(const char* prefix, const char* count)
{
    const unsigned long n = std::strtoul(count, nullptr, 10);
    for (unsigned long i = 0; i < n; ++i) {
        const LSTATUS rc = SetNumber(WideFromUtf8(prefix + std::to_string(i)), static_cast<DWORD>(i));
        if (rc != ERROR_SUCCESS) {
            std::printf("error %ld at %lu\n", static_cast<long>(rc), i);
            return 1;
        }
    }
    std::printf("done\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "reg-set" && argc == 4) return RegSet(argv[2], argv[3]);
    if (cmd == "reg-get" && argc == 3) return RegGet(argv[2]);
    if (cmd == "reg-many" && argc == 4) return RegMany(argv[2], argv[3]);
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
