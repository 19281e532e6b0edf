// Snapshot helpers of the tests, one behaviour per build (FAKE_VSS_*):
// LONG answers a device path longer than the first buffer, NOCLOSE lacks
// the close export, THROWS throws from every call, PARTIAL lacks the
// get-device export. The device is a folder named by TVX_FAKE_VSS_DEVICE
// (its path padded with "/." up to 300 characters for LONG), and the
// writers' list is TVX_FAKE_VSS_WRITERS, else the UTF-8 text of the file
// "KNVSC_WIN10.writers" in the program's folder.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/VssHelper.h"
#include "platform/clipboard.h"
#include "platform/codepage.h"

namespace {

std::u16string FakeVssDevice()
{
    const char* base = std::getenv("TVX_FAKE_VSS_DEVICE");
    std::u16string device = WideFromUtf8(base ? base : "/nonexistent-fake-snapshot");
#ifdef FAKE_VSS_LONG
    while (device.size() < 300) device += u"/.";
#endif
    return device;
}

}   // namespace

#define FAKE_VSS_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_VSS_EXPORT uint64_t KNVSC_OpenVSS(const WCHAR* volume, const WCHAR*, SHADOW_COPY_PROGRESS progress, void* context)
{
#ifdef FAKE_VSS_THROWS
    (void)volume, (void)progress, (void)context;
    throw std::runtime_error("no snapshot");
#else
    if (!volume || !*volume) return 0;
    if (progress) progress(context, 4, 2);
    return 7;
#endif
}

#ifndef FAKE_VSS_PARTIAL
FAKE_VSS_EXPORT DWORD KNVSC_GetDevice(uint64_t snapshot, WCHAR* buffer, DWORD bytes)
{
#ifdef FAKE_VSS_THROWS
    (void)snapshot, (void)buffer, (void)bytes;
    throw std::runtime_error("no device");
#else
    if (snapshot != 7) return 0;
    const std::u16string device = FakeVssDevice();
    const DWORD size = static_cast<DWORD>(device.size() * 2);
    if (buffer && bytes >= size + 2) std::memcpy(buffer, device.c_str(), size + 2);
    return size;
#endif
}
#endif

#ifndef FAKE_VSS_NOCLOSE
FAKE_VSS_EXPORT void KNVSC_CloseVSS(uint64_t)
{
#ifdef FAKE_VSS_THROWS
    throw std::runtime_error("no close");
#endif
}
#endif

FAKE_VSS_EXPORT HGLOBAL KNVSC_ListWriters(const WCHAR*)
{
#ifdef FAKE_VSS_THROWS
    throw std::runtime_error("no writers");
#else
    const char* list = std::getenv("TVX_FAKE_VSS_WRITERS");
    std::string utf8 = list ? list : "";
    char exe[4096] = {};
    if (!list && ::readlink("/proc/self/exe", exe, sizeof exe - 1) > 0) {
        std::string path = exe;
        path = path.substr(0, path.rfind('/') + 1) + "KNVSC_WIN10.writers";
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        utf8 = all.str();
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
    }
    const std::u16string text = WideFromUtf8(utf8);
    HGLOBAL block = GlobalAlloc(GHND, (text.size() + 1) * 2);
    if (block) std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * 2);
    return block;
#endif
}
