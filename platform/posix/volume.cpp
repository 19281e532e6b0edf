// Volumes: the mount of a path from /proc/self/mountinfo, statfs, labels
// and drive types.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "files_internal.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace tvx_files;

namespace {

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && IsOctal(s[i + 1]) && IsOctal(s[i + 2]) && IsOctal(s[i + 3])) {
            out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The canonical form of the path's nearest existing ancestor.
bool ExistingCanonical(const std::string& native, std::string& out)
{
    std::string p = native;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(p.empty() ? "." : p.c_str(), resolved)) {
            out = resolved;
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            p.clear();
        } else if (slash == 0) {
            if (p == "/") return false;
            p = "/";
        } else {
            p.resize(slash);
        }
    }
}

bool Covers(const std::string& mount, const std::string& path)
{
    if (mount == "/") return true;
    return path.compare(0, mount.size(), mount) == 0 && (path.size() == mount.size() || path[mount.size()] == '/');
}

// The mount holding a canonical path: the longest mount point over it,
// the later of two equal ones (mounted over the first).
bool FindMount(const std::string& canonical, MountEntry& out)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint, options, word;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint >> options)) continue;
        while (fields >> word && word != "-") {
        }
        MountEntry e;
        if (!(fields >> e.fsType >> e.source)) continue;
        e.mountPoint = Unescape(mountPoint);
        e.source = Unescape(e.source);
        if (!Covers(e.mountPoint, canonical)) continue;
        if (!found || e.mountPoint.size() >= out.mountPoint.size()) {
            out = e;
            found = true;
        }
    }
    return found;
}

// 0, or the error for a path that is no local volume.
DWORD MountOf(LPCWSTR path, std::string& canonical, MountEntry& mount)
{
    std::string native;
    if (!path) return ERROR_INVALID_PARAMETER;
    if (DWORD rc = NativePathFromWide(path, native)) return rc;
    if (!ExistingCanonical(native, canonical)) return ErrorForPath(errno, native);
    if (!FindMount(canonical, mount)) return ERROR_PATH_NOT_FOUND;
    return 0;
}

bool IsNetworkFs(const std::string& t)
{
    static constexpr const char* kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph",
                                               "glusterfs", "9p", "lustre", "gpfs", "davfs", "coda"};
    for (const char* n : kNetwork)
        if (t == n) return true;
    static constexpr const char* kFuseNetwork[] = {"fuse.sshfs", "fuse.glusterfs", "fuse.davfs2", "fuse.rclone",
                                                   "fuse.s3fs", "fuse.smbnetfs", "fuse.curlftpfs"};
    for (const char* n : kFuseNetwork)
        if (t == n) return true;
    return false;
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

bool IsRemovableDevice(const std::string& source)
{
    if (source.compare(0, 5, "/dev/") != 0) return false;
    char resolved[PATH_MAX];
    if (!::realpath(source.c_str(), resolved)) return false;
    std::string name(resolved);
    name = name.substr(name.rfind('/') + 1);
    std::string sys = "/sys/class/block/" + name;
    if (::access((sys + "/partition").c_str(), F_OK) == 0) sys += "/..";
    return ReadSmallFile(sys + "/removable") == "1";
}

UINT DriveTypeOf(const MountEntry& m)
{
    if (IsNetworkFs(m.fsType)) return DRIVE_REMOTE;
    if (m.fsType == "iso9660" || m.fsType == "udf") return DRIVE_CDROM;
    if (IsRemovableDevice(m.source)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// The label udev knows for a device ("/dev/disk/by-label/<label>").
std::string LabelOf(const std::string& source)
{
    char device[PATH_MAX];
    if (source.compare(0, 5, "/dev/") != 0 || !::realpath(source.c_str(), device)) return {};
    DIR* d = ::opendir("/dev/disk/by-label");
    if (!d) return {};
    std::string label;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const std::string link = std::string("/dev/disk/by-label/") + e->d_name;
        if (::realpath(link.c_str(), target) && std::string(target) == device) {
            // udev writes unsafe bytes as \xHH.
            const std::string raw = e->d_name;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                    label.push_back(static_cast<char>(std::strtol(raw.substr(i + 2, 2).c_str(), nullptr, 16)));
                    i += 3;
                } else {
                    label.push_back(raw[i]);
                }
            }
            break;
        }
    }
    ::closedir(d);
    return label;
}

std::u16string WindowsFsName(const std::string& t)
{
    if (t == "vfat") return u"FAT32";
    if (t == "msdos") return u"FAT";
    if (t == "exfat") return u"exFAT";
    if (t == "ntfs" || t == "ntfs3") return u"NTFS";
    return WideFromUtf8(t);
}

BOOL FailWith(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

} // namespace

BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    std::string canonical;
    MountEntry mount;
    if (DWORD rc = MountOf(path, canonical, mount)) return FailWith(rc);
    std::u16string root = WidePathFromNative(mount.mountPoint);
    if (root.empty() || root.back() != u'/') root.push_back(u'/');
    if (DWORD rc = CopyPathToBuffer(root, buffer, size)) return FailWith(rc);
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize)
{
    std::string canonical;
    MountEntry mount;
    if (DWORD rc = MountOf(root, canonical, mount)) return FailWith(rc);
    struct statfs fs;
    struct statvfs vfs;
    if (::statfs(canonical.c_str(), &fs) != 0 || ::statvfs(canonical.c_str(), &vfs) != 0)
        return FailWith(Win32FromErrno(errno));
    const std::u16string fsName = WindowsFsName(mount.fsType);
    const std::u16string labelText = WideFromUtf8(LabelOf(mount.source));
    if (label && CopyPathToBuffer(labelText, label, labelSize)) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    if (fileSystemName && CopyPathToBuffer(fsName, fileSystemName, fileSystemNameSize))
        return FailWith(ERROR_FILENAME_EXCED_RANGE);
    if (serial) {
        int parts[2];
        static_assert(sizeof parts == sizeof fs.f_fsid);
        std::memcpy(parts, &fs.f_fsid, sizeof parts);
        DWORD v = static_cast<DWORD>(parts[0]) ^ static_cast<DWORD>(parts[1]);
        if (v == 0) {
            struct stat st;
            if (::stat(mount.mountPoint.c_str(), &st) == 0) v = static_cast<DWORD>(st.st_dev) ^ 0x54560000u;
        }
        *serial = v;
    }
    if (maxComponentLength) *maxComponentLength = static_cast<DWORD>(fs.f_namelen);
    if (fileSystemFlags) {
        const bool windowsFs = fsName == u"FAT32" || fsName == u"FAT" || fsName == u"exFAT" || fsName == u"NTFS";
        DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (!windowsFs) flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_SUPPORTS_HARD_LINKS | FILE_SUPPORTS_SPARSE_FILES;
        if (vfs.f_flag & ST_RDONLY) flags |= FILE_READ_ONLY_VOLUME;
        *fileSystemFlags = flags;
    }
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree)
{
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    struct statvfs vfs;
    if (::statvfs(native.c_str(), &vfs) != 0) {
        const int e = errno;
        return FailWith(e == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(e));
    }
    if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    if (total) total->QuadPart = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR root)
{
    const std::u16string path = root ? std::u16string(root) : u".";
    switch (GetPathType(path)) {
    case PathType::Share: return DRIVE_REMOTE;
    case PathType::Drive:
    case PathType::Empty: return DRIVE_NO_ROOT_DIR;
    case PathType::Local:
    case PathType::Relative: break;
    }
    std::string native;
    if (NativePathFromWide(path, native) != 0) return DRIVE_NO_ROOT_DIR;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return DRIVE_NO_ROOT_DIR;
    std::string canonical;
    MountEntry mount;
    if (MountOf(path.c_str(), canonical, mount) != 0) return DRIVE_UNKNOWN;
    return DriveTypeOf(mount);
}
