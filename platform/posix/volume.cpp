// Volumes: the mount of a path from /proc/self/mountinfo, statfs, labels
// and drive types.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <vector>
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
#include "platform/process.h"
#include "platform/snapshot.h"
#include "smb_internal.h"

using namespace tvx_files;

namespace {

// One line of mountinfo, cut down to what the functions below need. The mount point and source are
// already unescaped; the type is the kernel's name, such as "ext4" or "fuse.sshfs".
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
        // All three octal digits must be present, otherwise the backslash is kept as text. For
        // "\040" the sum is 0, 4 << 3 and 0, which is 32, a space.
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
        // An empty string means the walk has used up a relative path, so the current folder is
        // tried. realpath also resolves symbolic links, without which the path could not be
        // compared with mount points.
        if (::realpath(p.empty() ? "." : p.c_str(), resolved)) {
            out = resolved;
            return true;
        }
        // Only a missing part, or a file where a folder was expected, sends the walk upwards.
        // Other failures, such as a denied folder, end it with errno still set for MountOf to
        // read.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        // Drops the last component: with only /a present, "/a/b/c" is tried as /a/b/c, /a/b and
        // then /a. A leading slash is kept, so an absolute path ends at "/" and does not turn
        // relative.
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

// A plain prefix is not enough: /home covers /home and /home/x but not /homework, hence the look
// at the character after it. The root is handled first because its own slash is already that
// separator.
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
        // A varying number of optional fields, such as "shared:1", stands before the lone "-". The
        // type and source can be found only by looking for that mark, not by counting.
        while (fields >> word && word != "-") {
        }
        MountEntry e;
        if (!(fields >> e.fsType >> e.source)) continue;
        // Unescaping has to wait until the line is split, as a decoded space would break the
        // fields apart.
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

// A folder of ext4 or f2fs made case-folding (chattr +F): its names, and
// those of the folders made in it, are looked up without case.
bool FoldsCase(const std::string& path)
{
    constexpr unsigned long kGetFlags = _IOR('f', 1, long);   // FS_IOC_GETFLAGS
    constexpr int kCaseFold = 0x40000000;                     // FS_CASEFOLD_FL
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO. A path that cannot be opened
    // is reported as not folding.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // The request number is built from long, but the kernel writes an int here.
    int flags = 0;
    const bool folds = ::ioctl(fd, kGetFlags, &flags) == 0 && (flags & kCaseFold);
    ::close(fd);
    return folds;
}

// 0, or the error for a path that is no local volume.
DWORD MountOf(LPCWSTR path, std::string& canonical, MountEntry& mount)
{
    // Callers get the canonical path of something that exists, even when the path they passed does
    // not, so they can hand it to statfs or statx. The error is returned and not set as the last
    // error; the BOOL functions do that through FailWith.
    std::string native;
    if (!path) return ERROR_INVALID_PARAMETER;
    if (DWORD rc = NativePathFromWide(path, native)) return rc;
    // errno still comes from the failed realpath, so no other system call may be put between the
    // two.
    if (!ExistingCanonical(native, canonical)) return ErrorForPath(errno, native);
    if (!FindMount(canonical, mount)) return ERROR_PATH_NOT_FOUND;
    return 0;
}

// Names must match exactly. FUSE mounts appear in mountinfo as "fuse." and a subtype, which is why
// they have a list of their own; a type in neither list is treated as local.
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
    // Sources that are not device nodes, such as "tmpfs", have no entry under /sys/class/block to
    // ask.
    if (source.compare(0, 5, "/dev/") != 0) return false;
    char resolved[PATH_MAX];
    if (!::realpath(source.c_str(), resolved)) return false;
    std::string name(resolved);
    name = name.substr(name.rfind('/') + 1);
    std::string sys = "/sys/class/block/" + name;
    // The removable flag belongs to the whole disk. For sdb1 the class entry is a link into the
    // folder of sdb, so ".." from there leads to the disk and not to /sys/class/block.
    if (::access((sys + "/partition").c_str(), F_OK) == 0) sys += "/..";
    return ReadSmallFile(sys + "/removable") == "1";
}

// The order decides mixed cases: a disc image written to a USB stick has type iso9660 and so
// counts as a CD-ROM before its device is looked at.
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
    // Both sides are resolved to the real node before they are compared, because the mount may
    // name /dev/mapper/x while the label link leads to /dev/dm-0.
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
                // An escape takes four characters: "My\x20Disk" becomes "My Disk". The loop's ++i
                // steps over the fourth.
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

bool IsFatFamily(const std::string& t)
{
    return t == "vfat" || t == "msdos" || t == "fuse.fusefat" || t == "exfat";
}

bool IsNtfs(const std::string& t) { return t == "ntfs" || t == "ntfs3" || t == "fuseblk.ntfs" || t == "fuse.ntfs-3g"; }

// "1A2B-3C4D" (FAT, exFAT) or 16 hex digits (NTFS, the low half shown).
bool SerialFromUuid(std::string uuid, DWORD& serial)
{
    // Either form leaves eight digits, which fit a DWORD: "1A2B-3C4D" gives 0x1A2B3C4D, and
    // "0123456789ABCDEF" gives 0x89ABCDEF. Longer UUIDs, such as those of ext4, are refused, and
    // serial is written only on success.
    if (uuid.size() == 9 && uuid[4] == '-') uuid.erase(4, 1);
    else if (uuid.size() == 16) uuid.erase(0, 8);
    else return false;
    for (char c : uuid)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    serial = static_cast<DWORD>(std::strtoul(uuid.c_str(), nullptr, 16));
    return true;
}

// The bytes 78 56 34 12 give 0x12345678. The top byte is widened to DWORD first, since shifting
// 0x80 or more into the sign bit of an int would overflow.
DWORD LittleEndian32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (DWORD(p[3]) << 24); }

// The serial field of the boot sector, by the file system the sector says.
bool SerialFromBootSector(const std::string& device, DWORD& serial)
{
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    unsigned char b[512];
    // Only a block device or a regular file, such as an image, is read, and only a full 512 bytes
    // count.
    const bool read = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
                      ::pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b);
    ::close(fd);
    if (!read || b[510] != 0x55 || b[511] != 0xAA) return false;
    // exFAT and NTFS have to be recognised before the FAT test below: their sectors hold zeros at
    // 0x16 as well and would pass for FAT32.
    if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
        serial = LittleEndian32(b + 0x64);
        return true;
    }
    if (std::memcmp(b + 3, "NTFS    ", 8) == 0) {
        serial = LittleEndian32(b + 0x48);
        return true;
    }
    // FAT32 keeps no 16-bit FAT size; its extended boot record sits later.
    const bool fat32 = b[0x16] == 0 && b[0x17] == 0;
    const unsigned char* ebr = b + (fat32 ? 0x40 : 0x24);
    if (ebr[2] != 0x29) return false;   // no serial in an old boot record
    // The serial starts three bytes into the record: at 0x43 on FAT32 and at 0x27 on FAT12 or
    // FAT16.
    serial = LittleEndian32(ebr + 3);
    return true;
}

std::u16string WindowsFsName(const std::string& t)
{
    if (t == "vfat") return u"FAT32";
    if (t == "msdos") return u"FAT";
    if (t == "fuse.fusefat") return u"FAT32";   // a FAT image through FUSE
    if (t == "exfat") return u"exFAT";
    if (t == "ntfs" || t == "ntfs3") return u"NTFS";
    // Types without a Windows name keep their Linux one, so ext4 reports as "ext4".
    return WideFromUtf8(t);
}

BOOL FailWith(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

} // namespace

bool tvx_files::WindowsVolumeSerial(const std::string& device, const std::string& fsType, DWORD& serial,
                                    const char* uuidLinks)
{
    // Tries the UUID links first, because reading them needs no rights on the device, while
    // opening the device itself usually does. The boot sector is the fallback. On false, serial is
    // unchanged.
    if (!IsFatFamily(fsType) && !IsNtfs(fsType)) return false;
    char resolved[PATH_MAX];
    if (!::realpath(device.c_str(), resolved)) return false;
    if (DIR* d = ::opendir(uuidLinks)) {
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[PATH_MAX];
            const std::string link = std::string(uuidLinks) + "/" + e->d_name;
            // Several links may lead to other devices, and one that does lead here may still have
            // a name that is no serial; the scan goes on until both conditions hold.
            if (::realpath(link.c_str(), target) && std::strcmp(target, resolved) == 0 &&
                SerialFromUuid(e->d_name, serial)) {
                found = true;
                break;
            }
        }
        ::closedir(d);
        if (found) return true;
    }
    return SerialFromBootSector(resolved, serial);
}

BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR buffer, DWORD size)
{
    std::string canonical;
    MountEntry mount;
    if (DWORD rc = MountOf(path, canonical, mount)) return FailWith(rc);
    std::u16string root = WidePathFromNative(mount.mountPoint);
    // Volume roots end in a slash: /mnt/usb becomes /mnt/usb/, while "/" stays as it is.
    if (root.empty() || root.back() != u'/') root.push_back(u'/');
    if (DWORD rc = CopyPathToBuffer(root, buffer, size)) return FailWith(rc);
    return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize)
{
    if (root && GetPathType(root) == PathType::Share) {
        // What the server's file system is, the protocol does not say.
        std::u16string labelText;
        DWORD shareSerial = 0, longestName = 255;
        // The share is asked before anything is written, so a failure here leaves the caller's
        // buffers and counters alone.
        if (!tvx_smb::GetVolume(root, labelText, shareSerial, longestName)) return FALSE;
        if (label && CopyPathToBuffer(labelText, label, labelSize)) return FailWith(ERROR_FILENAME_EXCED_RANGE);
        if (fileSystemName && CopyPathToBuffer(u"SMB", fileSystemName, fileSystemNameSize))
            return FailWith(ERROR_FILENAME_EXCED_RANGE);
        if (serial) *serial = shareSerial;
        if (maxComponentLength) *maxComponentLength = longestName;
        if (fileSystemFlags) *fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        return TRUE;
    }
    std::string canonical;
    MountEntry mount;
    if (DWORD rc = MountOf(root, canonical, mount)) return FailWith(rc);
    struct statfs fs;
    struct statvfs vfs;
    // Both calls are needed: the file system id and name length come from statfs, the read-only
    // flag from statvfs.
    if (::statfs(canonical.c_str(), &fs) != 0 || ::statvfs(canonical.c_str(), &vfs) != 0)
        return FailWith(Win32FromErrno(errno));
    const std::u16string fsName = WindowsFsName(mount.fsType);
    const std::u16string labelText = WideFromUtf8(LabelOf(mount.source));
    // Each output is optional and skipped when null. The two text buffers are filled before the
    // numbers, so a short name buffer can fail the call after the label has been written.
    if (label && CopyPathToBuffer(labelText, label, labelSize)) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    if (fileSystemName && CopyPathToBuffer(fsName, fileSystemName, fileSystemNameSize))
        return FailWith(ERROR_FILENAME_EXCED_RANGE);
    // Windows shows a FAT, exFAT or NTFS volume by the serial in its boot
    // sector; other file systems have none, the statfs id stands for it.
    if (serial && !WindowsVolumeSerial(mount.source, mount.fsType, *serial)) {
        int parts[2];
        static_assert(sizeof parts == sizeof fs.f_fsid);
        std::memcpy(parts, &fs.f_fsid, sizeof parts);
        // Folds the 64-bit id into 32 bits: halves 0x12340000 and 0x00005678 give 0x12345678. A
        // zero result, from an id of zero or two equal halves, falls back to the device number
        // below.
        DWORD v = static_cast<DWORD>(parts[0]) ^ static_cast<DWORD>(parts[1]);
        if (v == 0) {
            struct stat st;
            // A device number of 0x2A becomes 0x5456002A. If stat fails, the serial stays 0.
            if (::stat(mount.mountPoint.c_str(), &st) == 0) v = static_cast<DWORD>(st.st_dev) ^ 0x54560000u;
        }
        *serial = v;
    }
    if (maxComponentLength) *maxComponentLength = static_cast<DWORD>(fs.f_namelen);
    if (fileSystemFlags) {
        const bool windowsFs = fsName == u"FAT32" || fsName == u"FAT" || fsName == u"exFAT" || fsName == u"NTFS";
        DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (!windowsFs) flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_SUPPORTS_HARD_LINKS | FILE_SUPPORTS_SPARSE_FILES;
        // Asked of the nearest existing folder or file and not of the mount, since folding is set
        // folder by folder. Two paths on one volume can therefore get different flags.
        if (!windowsFs && FoldsCase(canonical)) flags &= ~FILE_CASE_SENSITIVE_SEARCH;
        if (vfs.f_flag & ST_RDONLY) flags |= FILE_READ_ONLY_VOLUME;
        *fileSystemFlags = flags;
    }
    return TRUE;
}

// The step between two storable file times, in FILETIME units of 100 ns; 0 means it is not known.
ULONGLONG GetVolumeTimeResolution(LPCWSTR path)
{
    if (!path || GetPathType(path) == PathType::Share) return 0;
    std::string canonical;
    MountEntry mount;
    if (MountOf(path, canonical, mount) != 0) return 0;
    const std::string& t = mount.fsType;
    // FAT stores modification times in steps of 2 seconds: 20000000 x 100 ns.
    if (t == "vfat" || t == "msdos" || t == "fuse.fusefat") return 20000000;
    if (t == "exfat") return 100000;   // 10 ms
    if (t == "udf") return 10;         // 1 µs
    if (t == "hfsplus" || t == "hfs" || t == "minix" || t == "reiserfs") return 10000000;
    static constexpr const char* kNanoseconds[] = {"xfs", "btrfs", "tmpfs", "ramfs", "zfs", "f2fs", "bcachefs",
                                                   "jfs", "ntfs3", "ntfs", "nilfs2"};
    // These keep finer times than FILETIME can express, so the smallest unit, 1, is the answer.
    for (const char* n : kNanoseconds)
        if (t == n) return 1;
    if (t == "ext2" || t == "ext3" || t == "ext4" || t == "overlay") {
        // Sub-second times live in the inode's extra space, where the
        // birth time lives too: an inode without one keeps whole seconds
        // (an ext file system made with 128-byte inodes).
        struct statx sx{};
        if (::statx(AT_FDCWD, canonical.c_str(), 0, STATX_BTIME, &sx) != 0) return 0;
        if (sx.stx_mask & STATX_BTIME) return 1;
        // An overlay hides which file system lies below, so a missing birth time proves nothing
        // and the answer is unknown. On ext it means whole seconds.
        return t == "overlay" ? 0 : 10000000;
    }
    return 0;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree)
{
    std::string native;
    if (!ToNative(path, native)) return FALSE;
    struct statvfs vfs;
    // Unlike the calls built on MountOf, this one does not climb to an existing parent: the path
    // itself must exist.
    if (::statvfs(native.c_str(), &vfs) != 0) {
        const int e = errno;
        return FailWith(e == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(e));
    }
    // f_bavail leaves out the blocks reserved for root, while f_bfree below includes them, so the
    // caller's figure can be smaller. The cast comes first to multiply in 64 bits: 1000 blocks of
    // 4096 bytes are 4096000.
    if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    if (total) total->QuadPart = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR root)
{
    // A null root means the volume of the current folder.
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
    // This check has to come before MountOf, which would accept a missing path by answering for
    // its nearest existing parent.
    if (::stat(native.c_str(), &st) != 0) return DRIVE_NO_ROOT_DIR;
    std::string canonical;
    MountEntry mount;
    if (MountOf(path.c_str(), canonical, mount) != 0) return DRIVE_UNKNOWN;
    return DriveTypeOf(mount);
}

// ---- volume snapshots ----

struct VOLUME_SNAPSHOT {
    int kind;                  // 1 btrfs, 2 LVM
    std::string parent;        // btrfs: the folder holding the snapshot
    std::string name;          // btrfs: its name; LVM: "vg/snapshot"
    std::string mountPoint;    // LVM: where the snapshot is mounted
    // The mount point of the volume the snapshot was taken from, without trailing slashes except
    // for the root itself.
    std::u16string origin;
    // Where the files of the snapshot can be read: parent and name joined for btrfs, mountPoint
    // for LVM.
    std::u16string path;
};

namespace {

unsigned NextSnapshotNumber()
{
    static unsigned counter;
    // The first number is 1. The atomic step gives two threads different numbers, and together
    // with the process id in the name this keeps snapshots made at the same time apart.
    return __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}

DWORD SnapshotError(int e) { return e == EPERM || e == EACCES ? ERROR_ACCESS_DENIED : Win32FromErrno(e); }

// Snapshots of processes that are gone (killed, say) would stay for ever:
// each new one removes them.
void RemoveDeadProcessesSnapshots(int dir)
{
    // closedir also closes the descriptor given to fdopendir, so the scan works on a duplicate and
    // dir stays open for the ioctl calls and for the caller.
    const int scan = ::dup(dir);
    DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!d) {
        if (scan >= 0) ::close(scan);
        return;
    }
    const std::string prefix = ".tarvenix-snapshot-";
    // Names are gathered first and deleted after the scan, so the folder does not change while
    // readdir walks it.
    std::vector<std::string> dead;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        // strtol stops at the second dash: ".tarvenix-snapshot-4321-2" gives process 4321.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only tests whether the process exists. ESRCH alone means it is gone; EPERM
        // means it lives under another user, and its snapshot must stay.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : dead) {
        struct btrfs_ioctl_vol_args args;
        std::memset(&args, 0, sizeof args);
        std::strncpy(args.name, name.c_str(), sizeof args.name - 1);
        ::ioctl(dir, BTRFS_IOC_SNAP_DESTROY, &args);
    }
}

DWORD CreateBtrfsSnapshot(const MountEntry& mount, VOLUME_SNAPSHOT& s)
{
    const int dir = ::open(mount.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return SnapshotError(errno);
    RemoveDeadProcessesSnapshots(dir);
    struct btrfs_ioctl_vol_args_v2 args;
    std::memset(&args, 0, sizeof args);
    // The mounted subvolume is both the source, given by args.fd, and the folder the ioctl creates
    // the snapshot in, so the result is /home/.tarvenix-snapshot-4321-1 for a volume mounted at
    // /home.
    args.fd = dir;
    args.flags = BTRFS_SUBVOL_RDONLY;
    s.name = ".tarvenix-snapshot-" + std::to_string(::getpid()) + "-" + std::to_string(NextSnapshotNumber());
    std::strncpy(args.name, s.name.c_str(), sizeof args.name - 1);
    const int rc = ::ioctl(dir, BTRFS_IOC_SNAP_CREATE_V2, &args);
    // Kept before close, which may change errno.
    const int e = errno;
    ::close(dir);
    if (rc != 0) return SnapshotError(e);
    s.kind = 1;
    s.parent = mount.mountPoint;
    std::string folder = mount.mountPoint;
    if (folder.back() != '/') folder.push_back('/');
    s.path = WidePathFromNative(folder + s.name);
    return 0;
}

DWORD DeleteBtrfsSnapshot(const VOLUME_SNAPSHOT& s)
{
    const int dir = ::open(s.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return SnapshotError(errno);
    struct btrfs_ioctl_vol_args args;
    std::memset(&args, 0, sizeof args);
    std::strncpy(args.name, s.name.c_str(), sizeof args.name - 1);
    const int rc = ::ioctl(dir, BTRFS_IOC_SNAP_DESTROY, &args);
    const int e = errno;
    ::close(dir);
    return rc == 0 ? 0 : SnapshotError(e);
}

// "vg-lv" of device-mapper names, where a '-' inside a name is doubled.
bool SplitLvmName(const std::string& dm, std::string& vg, std::string& lv)
{
    // Looks for the first single dash: in "my--vg-data" the pair at 2 is skipped and the dash at 6
    // splits it into "my-vg" and "data".
    for (size_t i = 0; i < dm.size(); ++i) {
        if (dm[i] != '-') continue;
        if (i + 1 < dm.size() && dm[i + 1] == '-') {
            ++i;
            continue;
        }
        auto undouble = [](std::string t) {
            std::string out;
            for (size_t k = 0; k < t.size(); ++k) {
                out.push_back(t[k]);
                if (t[k] == '-' && k + 1 < t.size() && t[k + 1] == '-') ++k;
            }
            return out;
        };
        vg = undouble(dm.substr(0, i));
        lv = undouble(dm.substr(i + 1));
        return !vg.empty() && !lv.empty();
    }
    return false;
}

// The volume group and logical volume of a mounted device, when it is one.
bool LvmVolumeOf(const std::string& source, std::string& vg, std::string& lv)
{
    char resolved[PATH_MAX];
    if (source.compare(0, 5, "/dev/") != 0 || !::realpath(source.c_str(), resolved)) return false;
    const std::string device = resolved;
    // LVM volumes resolve to /dev/dm-N, but so do other device-mapper targets such as encrypted
    // disks; the "LVM-" prefix of the uuid tells them apart.
    if (device.compare(0, 8, "/dev/dm-") != 0) return false;
    const std::string sys = "/sys/block/" + device.substr(5) + "/dm/";
    if (ReadSmallFile(sys + "uuid").compare(0, 4, "LVM-") != 0) return false;
    return SplitLvmName(ReadSmallFile(sys + "name"), vg, lv);
}

// 0 when the tool ran and exited with 0.
DWORD RunLvmTool(std::initializer_list<std::u16string> args)
{
    std::vector<const WCHAR*> argv;
    for (const std::u16string& a : args) argv.push_back(a.c_str());
    HANDLE process = CreateProcessFromArgv(argv.data(), static_cast<int>(argv.size()));
    if (!process) return GetLastError();
    // Blocks until the tool ends, so the next step can rely on its work being done.
    WaitForSingleObject(process, INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success. Other
    // exit codes than 0 are all reported as ERROR_ACCESS_DENIED.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code == 0 ? 0 : ERROR_ACCESS_DENIED;
}

DWORD CreateLvmSnapshot(const MountEntry& mount, const std::string& vg, const std::string& lv, VOLUME_SNAPSHOT& s)
{
    const std::string snapshot = "tarvenix-snap-" + std::to_string(::getpid()) + "-" + std::to_string(NextSnapshotNumber());
    s.name = vg + "/" + snapshot;
    // The 20%ORIGIN is room for blocks that change while the snapshot exists, 20 GB for a volume
    // of 100 GB; it is no full copy. If the tool fails, there is nothing to undo yet.
    if (DWORD rc = RunLvmTool({u"lvcreate", u"--snapshot", u"--permission", u"r", u"--extents", u"20%ORIGIN", u"--name",
                               WideFromUtf8(snapshot), WideFromUtf8(vg + "/" + lv)}))
        return rc;
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/tarvenix-snapshot-XXXXXX";
    DWORD rc = 0;
    if (!::mkdtemp(folder)) {
        rc = SnapshotError(errno);
    } else {
        // xfs refuses a second mount of the same file-system uuid.
        const char* options = mount.fsType == "xfs" ? "nouuid" : nullptr;
        const std::string device = "/dev/" + vg + "/" + snapshot;
        if (::mount(device.c_str(), folder, mount.fsType.c_str(), MS_RDONLY, options) != 0) {
            // The error is taken before rmdir can overwrite errno.
            rc = SnapshotError(errno);
            ::rmdir(folder);
        }
    }
    if (rc) {
        // The volume already exists at this point, so a failed folder or mount has to remove it
        // again. The first error is the one returned, whatever lvremove says.
        RunLvmTool({u"lvremove", u"--force", WideFromUtf8(s.name)});
        return rc;
    }
    s.kind = 2;
    s.mountPoint = folder;
    s.path = WidePathFromNative(s.mountPoint);
    return 0;
}

DWORD DeleteLvmSnapshot(const VOLUME_SNAPSHOT& s)
{
    DWORD rc = 0;
    // Unmounting comes first, as LVM refuses to remove a volume in use. The later steps run even
    // if it fails, and its error takes precedence over that of lvremove.
    if (::umount2(s.mountPoint.c_str(), 0) != 0) rc = SnapshotError(errno);
    ::rmdir(s.mountPoint.c_str());
    const DWORD removed = RunLvmTool({u"lvremove", u"--force", WideFromUtf8(s.name)});
    return rc ? rc : removed;
}

} // namespace

DWORD CreateVolumeSnapshot(LPCWSTR volume, VOLUME_SNAPSHOT** snapshot)
{
    if (!snapshot) return ERROR_INVALID_PARAMETER;
    *snapshot = nullptr;
    std::string canonical;
    MountEntry mount;
    if (DWORD rc = MountOf(volume, canonical, mount)) return rc;
    // Owned here until release() hands it to the caller, so an early return frees it. The caller
    // gives it back through DeleteVolumeSnapshot.
    auto s = std::make_unique<VOLUME_SNAPSHOT>();
    std::string vg, lv;
    // Stays the answer when the volume is neither btrfs nor on LVM.
    DWORD rc = ERROR_NOT_SUPPORTED;
    if (mount.fsType == "btrfs")
        rc = CreateBtrfsSnapshot(mount, *s);
    else if (LvmVolumeOf(mount.source, vg, lv))
        rc = CreateLvmSnapshot(mount, vg, lv, *s);
    if (rc) return rc;
    s->origin = WidePathFromNative(mount.mountPoint);
    while (s->origin.size() > 1 && s->origin.back() == u'/') s->origin.pop_back();
    *snapshot = s.release();
    return 0;
}

// The pointer belongs to the snapshot and ends with DeleteVolumeSnapshot; the same holds for the
// path below.
LPCWSTR GetVolumeSnapshotOrigin(const VOLUME_SNAPSHOT* snapshot) { return snapshot ? snapshot->origin.c_str() : nullptr; }

LPCWSTR GetVolumeSnapshotPath(const VOLUME_SNAPSHOT* snapshot) { return snapshot ? snapshot->path.c_str() : nullptr; }

DWORD DeleteVolumeSnapshot(VOLUME_SNAPSHOT* snapshot)
{
    if (!snapshot) return 0;
    // The object is freed even when the removal fails, so the handle is dead after this call and
    // the removal cannot be tried again with it.
    const DWORD rc = snapshot->kind == 1 ? DeleteBtrfsSnapshot(*snapshot) : DeleteLvmSnapshot(*snapshot);
    delete snapshot;
    return rc;
}
