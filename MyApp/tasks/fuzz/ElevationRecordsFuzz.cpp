// libFuzzer target of what the elevation helper reads from the desktop
// program: a session frame, and its payload as each record kind (logon
// task, account, window message) and as a registry-write batch read
// without applying it. Nothing may be read past the input's end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tasks/ElevationRecords.h"
#include "tasks/RegistryBatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    // Exact copies, so that a read past the end is caught by the sanitizer.
    const std::vector<BYTE> input(data, data + size);
    DWORD command = 0;
    ElevationValue value;
    if (size >= kElevationFrameHeader) {
        ElevationFramePayloadSize(input.data());
        ParseElevationFrame(input.data(), input.size(), &command, &value);
    }
    const std::vector<BYTE> payload = size > kElevationFrameHeader
                                          ? std::vector<BYTE>(input.begin() + kElevationFrameHeader, input.end())
                                          : input;
    const BYTE* p = payload.empty() ? nullptr : payload.data();
    WCHAR name[128], path[260], arguments[260];
    int highest = 0;
    ParseLogonTaskRecord(reinterpret_cast<const char*>(p), payload.size(), name, 128, path, 260, arguments, 260,
                         &highest);
    std::u16string account, password;
    ParseAccountRecord(p, payload.size(), &account, &password);
    MessageRecord m;
    ParseMessageRecord(p, payload.size(), &m);
    RegistryBatchView view;
    ReadRegistryBatch(static_cast<DWORD>(payload.size()), p, &view);
    return 0;
}
