// Binding of the snapshot helper library. The helper is loaded only when
// its file may be trusted (a regular file of root or this user that others
// cannot write), through the descriptor that was checked. A C++ exception
// thrown by the helper is caught here; a crash inside it cannot be caught
// in-process.
#include "engine/VssHelper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/OsVersion.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"

// Loads the snapshot helper that fits the system version and drives it through function pointers.
// LoadVssHelper picks the file name, checks and loads the file and binds its functions;
// OpenShadowCopy and ListVssWriters call it themselves, so no separate load is needed first.
// OpenShadowCopy keeps the snapshot handle and a heap copy of the device path, one pair at a time,
// until CloseShadowCopy drops both. A version without a helper yields null here, and opening then
// simply returns 0.
const char16_t* VssHelperFileName(DWORD major, DWORD minor, bool workstation)
{
    if (major >= 10) return u"KNVSC_WIN10.so";
    if (major == 6 && minor > 0) return u"KNVSC_WIN8.so";
    if (major == 6) return u"KNVSC_VISTA.so";
    if (major == 5 && (minor == 1 || minor == 2)) return u"KNVSC_WS03.so";
    (void)workstation;   // 5.2 is the helper of Server 2003 and of XP x64 alike
    return nullptr;
}

CVssHelper::CVssHelper(const WCHAR* folder)
{
    // The file name is later appended directly, so a folder passed in must end with a separator.
    if (folder) SafeCopyW(m_folder, folder, 4096);
    else GetProgramFolder(m_folder, 4096);
}

namespace {

bool VssHelperFileTrusted(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & S_IWOTH) == 0;
}

}   // namespace

int CVssHelper::LoadVssHelper()
{
    if (m_open) return 1;
    if (!m_module) {
        const tagOS_VERSION_STATE& os = LoadOsVersion();
        const char16_t* name = VssHelperFileName(os.majorVersion, os.minorVersion, os.productType == VER_NT_WORKSTATION);
        if (!name || !m_folder[0]) return 0;
        const std::string path = Utf8FromWide(m_folder) + Utf8FromWide(name);
        // O_NOFOLLOW makes the open fail when the helper's own name is a symbolic link.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return 0;
        if (VssHelperFileTrusted(fd)) {
            const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
            m_module = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        ::close(fd);
        if (!m_module) return 0;
    }
    m_open = reinterpret_cast<KNVSC_OPEN_VSS>(::dlsym(m_module, "KNVSC_OpenVSS"));
    m_getDevice = reinterpret_cast<KNVSC_GET_DEVICE>(::dlsym(m_module, "KNVSC_GetDevice"));
    m_close = reinterpret_cast<KNVSC_CLOSE_VSS>(::dlsym(m_module, "KNVSC_CloseVSS"));
    m_listWriters = reinterpret_cast<KNVSC_LIST_WRITERS>(::dlsym(m_module, "KNVSC_ListWriters"));
    // m_close is not required for success; CloseShadowCopy tests it before use.
    return m_open && m_getDevice && m_listWriters ? 1 : 0;
}

int CVssHelper::OpenShadowCopy(const WCHAR* volume, const WCHAR* writers, SHADOW_COPY_PROGRESS progress,
                               void* context)
{
    LoadVssHelper();
    CloseShadowCopy();
    if (!m_open) return 0;
    try {
        m_snapshot = m_open(volume, writers ? writers : u"", progress, context);
    } catch (...) {
        m_snapshot = 0;
    }
    if (m_snapshot == 0 || !m_getDevice) return 0;
    // Sizes are in bytes: 520 bytes hold 260 UTF-16 units. Most paths should not need a second
    // call.
    constexpr DWORD kFirst = 520;
    WCHAR first[kFirst / sizeof(WCHAR)] = {};
    DWORD bytes = 0;
    try {
        bytes = m_getDevice(m_snapshot, first, kFirst);
    } catch (...) {
        bytes = 0;
    }
    // From here on a failure leaves m_snapshot set, so that CloseShadowCopy can still close it.
    if (bytes == 0 || (bytes < kFirst && first[0] == 0)) return 0;
    // The spare zeroed bytes end the string even if the count leaves out the terminator. For 600
    // bytes, 604 are allocated, 602 are offered and unit 300 is set to zero.
    auto* device = static_cast<WCHAR*>(std::calloc(1, static_cast<size_t>(bytes) + 2 + sizeof(WCHAR)));
    if (!device) return 0;
    if (bytes < kFirst) {
        std::memcpy(device, first, bytes);
    } else {
        DWORD again = 0;
        try {
            again = m_getDevice(m_snapshot, device, bytes + 2);
        } catch (...) {
            again = 0;
        }
        // A path that changed size between the two asks is not trusted.
        if (again != bytes) {
            std::free(device);
            return 0;
        }
        device[bytes / sizeof(WCHAR)] = 0;
    }
    m_device = device;
    return 1;
}

void CVssHelper::CloseShadowCopy()
{
    if (m_close && m_snapshot) {
        try {
            m_close(m_snapshot);
        } catch (...) {
        }
        m_snapshot = 0;
    }
    std::free(m_device);
    m_device = nullptr;
}

HGLOBAL CVssHelper::ListVssWriters(const WCHAR* volume)
{
    LoadVssHelper();
    if (!m_listWriters) return nullptr;
    try {
        return m_listWriters(volume);
    } catch (...) {
        return nullptr;
    }
}

void CVssHelper::UnloadVssHelper()
{
    // Must come before dlclose, because m_close points into the library. The pointers are cleared
    // afterwards for the same reason, and a null m_open makes LoadVssHelper load again.
    CloseShadowCopy();
    if (m_module) ::dlclose(m_module);
    m_module = nullptr;
    m_snapshot = 0;
    m_open = nullptr;
    m_getDevice = nullptr;
    m_close = nullptr;
    m_listWriters = nullptr;
}
