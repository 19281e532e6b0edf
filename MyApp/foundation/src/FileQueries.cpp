/*
 * Answers questions about paths and files: whether a path names a file or directory, whether a
 * file is open elsewhere, its size and times, which volume holds it, and whether it is plain text.
 * Results are ints with 0 for "no" or failure, so the two look alike to a caller. Output pointers
 * are checked before use, and no state is kept between calls. The functions build on each other:
 * the in-use test first asks PathKind, the 64-bit query wraps the 32-bit one, and the text test
 * feeds its chunks to the byte test.
 */
#include <string>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/wstr.h"

namespace {

// Inclusive limit, tested against the reported size and again against the bytes really read.
constexpr ULONGLONG kMaxWholeFile = 104857600;   // 100 MiB

bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Roots keep their separator: "/", "X:\", "\\?\X:\", "\\?\/".
bool IsRootWithSeparator(const std::u16string& p)
{
    // Any single character counts as a root, so PathKind can never strip a path down to an empty
    // string.
    if (p.size() == 1) return true;
    // The third character is not checked here: the caller has already seen that the last one is a
    // separator.
    if (p.size() == 3 && IsLetter(p[0]) && p[1] == u':') return true;
    if (p.size() == 7 && p.compare(0, 4, u"\\\\?\\") == 0 && IsLetter(p[4]) && p[5] == u':') return true;
    return p == u"\\\\?\\/";
}

} // namespace

// Returns 0 when the attributes can't be read, 1 for a file and 2 for a directory. One trailing
// separator is dropped before the query, so "dir/" is looked up as "dir", while a root keeps its
// own because "X:" without it means something else.
int PathKind(const WCHAR* path)
{
    if (!path || !*path) return 0;
    std::u16string p(path);
    if (IsSeparator(p.back()) && !IsRootWithSeparator(p)) p.pop_back();
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

// Detects use by trying to open the file for reading while sharing only reads: a handle open for
// writing elsewhere makes that fail. Directories and missing paths give 0, and a refusal for lack
// of rights counts as in use.
int IsFileInUse(const WCHAR* path)
{
    if (PathKind(path) != 1) return 0;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    const DWORD e = GetLastError();
    return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

// Each output is optional, and all stay untouched when the query fails.
int QueryLocalFileInfo(const WCHAR* path, FILETIME* lastWrite, DWORD* sizeLow, DWORD* sizeHigh, DWORD* attributes)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    if (lastWrite) *lastWrite = data.ftLastWriteTime;
    if (sizeLow) *sizeLow = data.nFileSizeLow;
    if (sizeHigh) *sizeHigh = data.nFileSizeHigh;
    if (attributes) *attributes = data.dwFileAttributes;
    return 1;
}

int QueryLocalFileInfo64(const WCHAR* path, FILETIME* lastWrite, ULONGLONG* size, DWORD* attributes)
{
    DWORD low = 0, high = 0;
    FILETIME time;
    DWORD attrs = 0;
    if (!QueryLocalFileInfo(path, &time, &low, &high, &attrs)) return 0;
    if (lastWrite) *lastWrite = time;
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. High
    // 1 and low 5 give 4294967301.
    if (size) *size = (static_cast<ULONGLONG>(high) << 32) | low;
    if (attributes) *attributes = attrs;
    return 1;
}

// A share counts only if it splits into its parts, and a local path is judged by the type of its
// mount. Drive-letter and relative paths are never reported as network paths.
int IsNetworkPath(const WCHAR* path)
{
    if (!path || !*path) return 0;
    switch (GetPathType(path)) {
    case PathType::Share: return SplitSharePath(path, nullptr, nullptr, nullptr) ? 1 : 0;
    case PathType::Local: return GetDriveTypeW(path) == DRIVE_REMOTE ? 1 : 0;
    case PathType::Drive:
    case PathType::Relative:
    case PathType::Empty: return 0;
    }
    return 0;
}

int MappedDriveToUnc(WCHAR* path, int size)
{
    if (!path || size <= 0) return 0;
    return 1;
}

// Builds "name,file system,serial" for the volume holding the path, for example
// "DATA,NTFS,00001A2B". root must have room for MAX_PATH characters. kind is 1 for NTFS, 2 for the
// FAT names and 0 for others or on failure.
int GetVolumeIdentity(const WCHAR* path, WCHAR* identity, int identitySize, WCHAR* root, int* kind)
{
    if (kind) *kind = 0;
    // Leaves an empty identity on failure. Code 0 keeps the last error as it stands, so the reason
    // set by a failed system call still reaches the caller.
    auto fail = [&](DWORD code) {
        if (identity && identitySize > 0) identity[0] = 0;
        if (code) SetLastError(code);
        return 0;
    };
    if (!path || !*path) return fail(0);
    std::u16string p(path);
    if (p.find(u'%') != std::u16string::npos) {
        std::vector<WCHAR> expanded(4096);
        const DWORD n = ExpandEnvironmentStringsW(path, expanded.data(), 4096);
        // The count includes the terminator, and a count above 4096 is the size that would have
        // been needed, so the buffer content can't be used then.
        if (n == 0 || n > 4096) return fail(n ? ERROR_FILENAME_EXCED_RANGE : 0);
        p = expanded.data();
    }
    // Mapped drives do not exist here (MappedDriveToUnc changes nothing).

    std::u16string volume;
    WCHAR sep = u'\\';
    switch (GetPathType(p)) {
    case PathType::Drive:
        // The prefix takes four characters: both "\\?\C:\x" and "C:\x" give "C:".
        volume = p.compare(0, 4, u"\\\\?\\") == 0 ? p.substr(4, 2) : p.substr(0, 2);
        volume += u'\\';
        break;
    case PathType::Share:
        volume = p.substr(0, GetPathRootLength(p));
        sep = p.compare(0, 6, u"smb://") == 0 || p.compare(0, 6, u"SMB://") == 0 ? u'/' : u'\\';
        volume += sep;
        break;
    case PathType::Local: {
        WCHAR mount[4096];
        if (!GetVolumePathNameW(p.c_str(), mount, 4096)) return fail(0);
        volume = mount;
        sep = u'/';
        break;
    }
    case PathType::Relative:
    case PathType::Empty: {
        // Takes the first component as the volume: "a/b" gives "a\".
        size_t cut = 0;
        while (cut < p.size() && !IsSeparator(p[cut])) ++cut;
        volume = p.substr(0, cut) + u"\\";
        break;
    }
    }
    // Must come before the copy to root: a volume shorter than MAX_PATH leaves room for its
    // terminator.
    if (volume.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
    // Done before the volume is queried, so root can be filled even though the call then returns
    // 0.
    if (root) CopyPathToBuffer(volume, root, MAX_PATH);

    WCHAR label[64], fsName[64];
    DWORD serial = 0;
    if (!GetVolumeInformationW(volume.c_str(), label, 64, &serial, nullptr, nullptr, fsName, 64)) return fail(0);
    std::u16string name = label;
    if (name.empty()) {
        // A drive gives "X:"; a mount point its path without the trailing
        // '/' ("/media/usb"; "/" stays).
        if (GetPathType(volume) == PathType::Local)
            name = volume.size() > 1 ? volume.substr(0, volume.size() - 1) : volume;
        else
            name = volume.substr(0, volume.find(u'\\'));
    }
    if (identity) {
        const std::u16string text = WcsFormat(u"%s,%s,%08X", name.c_str(), fsName, serial);
        // The size is tested first because a negative one would turn into a huge size_t in the
        // cast.
        if (identitySize <= 0 || CopyPathToBuffer(text, identity, static_cast<size_t>(identitySize)) != 0)
            return fail(ERROR_FILENAME_EXCED_RANGE);
    }
    if (kind) {
        if (WcsICmp(fsName, u"NTFS") == 0)
            *kind = 1;
        else if (WcsNICmp(fsName, u"FAT", 3) == 0)
            *kind = 2;
    }
    return 1;
}

// Accepts tab, line feed, carriage return and 0x20 to 0x7E; one other byte, such as any part of a
// UTF-8 accented letter, gives 0.
int IsPrintableText(const char* bytes, int length)
{
    if (!bytes) return 0;
    // A length of zero or less means the bytes end with a null. IsTextFile passes only counts
    // above zero, so its unterminated chunk is never measured this way.
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::char_traits<char>::length(bytes);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c != '\t' && c != '\n' && c != '\r' && (c < 0x20 || c > 0x7E)) return 0;
    }
    return 1;
}

// Stops at the first chunk that holds an unprintable byte. An empty file counts as text because
// the loop body never runs.
int IsTextFile(const WCHAR* path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    char chunk[4096];
    int result = 1;
    DWORD n = 0;
    while (result && ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0)
        result = IsPrintableText(chunk, static_cast<int>(n));
    CloseHandle(h);
    return result;
}

int ReadWholeFileToBuf(const WCHAR* path, CBuf& buffer)
{
    // Reading harms no writer: a log being written can still be read.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size{};
    // The cast also turns a negative size into a huge one, which the limit then rejects.
    if (!GetFileSizeEx(h, &size) || static_cast<ULONGLONG>(size.QuadPart) > kMaxWholeFile) {
        CloseHandle(h);
        return 0;
    }
    // Read everything first: a failed read must not leave part of the file
    // in the caller's buffer as if it were all of it.
    std::vector<char> bytes;
    bytes.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[4096];
    bool ok = true;
    // Runs until a read returns no bytes rather than for the reported size, so a file that grows
    // or shrinks meanwhile is taken as it is found.
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (bytes.size() + n > kMaxWholeFile) {   // grew past the limit while being read
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    CloseHandle(h);
    if (!ok) return 0;
    // An empty file is a success that leaves the buffer alone.
    if (bytes.empty()) return 1;
    // Success needs Append to report the full byte count, so a partial append gives 0.
    return buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size() ? 1 : 0;
}
