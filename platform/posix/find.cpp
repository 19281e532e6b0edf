// FindFirstFileW / FindNextFileW over getdents64.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"
#include "smb_internal.h"
#include "platform/reparse.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/wstr.h"

using namespace tvx_files;

namespace {

// Folder entries are read this many bytes at a time; each thread keeps one
// such buffer for its next listing, so a listing allocates nothing per
// folder or entry.
constexpr size_t kEntryBytes = 64 * 1024;
thread_local std::unique_ptr<char, decltype(&std::free)> t_spareEntries{nullptr, &std::free};

char* TakeEntryBuffer()
{
    if (t_spareEntries) return t_spareEntries.release();
    return static_cast<char*>(std::malloc(kEntryBytes));
}

void GiveEntryBuffer(char* buffer)
{
    if (!buffer) return;
    if (t_spareEntries)
        std::free(buffer);
    else
        t_spareEntries.reset(buffer);
}

class CFindObject final : public CKernelObject {
public:
    CFindObject() : CKernelObject(Kind::FindFile) {}
    ~CFindObject() override
    {
        if (fd >= 0) ::close(fd);
        GiveEntryBuffer(entries);
    }
    int fd = -1;               // the open folder
    char* entries = nullptr;   // getdents64's records, kEntryBytes
    size_t filled = 0, at = 0;
    std::string folder;        // native, with a trailing '/'
    std::u16string pattern;    // the last part, as the system shows names
    bool matchAll = false;
    bool noStoredAttributes = false;   // the file system keeps no DOS attributes
    FolderMemory memory;
};

bool HasWildcards(std::u16string_view s) { return s.find_first_of(u"*?") != std::u16string_view::npos; }

// * and ? against a name, case-insensitively, without recursion blow-up.
bool Matches(std::u16string_view pattern, std::u16string_view name)
{
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || WcsToLowerChar(pattern[p]) == WcsToLowerChar(name[n]))) {
            ++p, ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

void FillFrom(const FileStat& st, DWORD attributes, std::u16string_view name, WIN32_FIND_DATAW* data)
{
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = attributes;
    // A link's reparse tag, as the system's listings give it.
    if (st.isLink) data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    data->ftCreationTime = FileTimeFromU64(st.creation);
    data->ftLastAccessTime = FileTimeFromU64(st.lastAccess);
    // A link lists its own time and size (its text's length), as the
    // system's listings give a link's: what it leads to may change freely.
    data->ftLastWriteTime = FileTimeFromU64(st.isLink ? st.linkWrite : st.lastWrite);
    const ULONGLONG size = S_ISDIR(st.mode) ? 0 : st.isLink ? st.linkSize : st.size;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // Native names hold at most 255 bytes, so at most 255 units.
    CopyPathToBuffer(name, data->cFileName, MAX_PATH);
}

bool Fill(const std::string& native, std::u16string_view name, WIN32_FIND_DATAW* data)
{
    FileStat st;
    if (StatNative(native, st) != 0) return false;
    const size_t slash = native.rfind('/');
    FillFrom(st,
             AttributesOf(st, native, slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1)),
             name, data);
    return true;
}

// An entry of the open folder: stat and attributes relative to the
// folder, so no lookup walks the whole path again.
bool FillAt(CFindObject& f, const char* entry, std::u16string_view name, WIN32_FIND_DATAW* data)
{
    FileStat st;
    if (StatAt(f.fd, entry, st) != 0) {
        f.memory.complete = false;
        return false;
    }
    DWORD stored = INVALID_FILE_ATTRIBUTES;
    if (!st.dangling && !f.noStoredAttributes && !RecallStoredAttributes(f.memory, st, &stored)) {
        bool failed = false;
        stored = ReadDosAttributesAt(f.fd, f.folder, entry, &f.noStoredAttributes, &failed);
        CountListingRead();
        if (failed) f.memory.complete = false;
    }
    if (!st.dangling) NoteStoredAttributes(f.memory, st, stored);
    FillFrom(st, AttributesWith(st, stored, entry), name, data);
    return true;
}

// A listing leaves the folder's access time alone: updating it would write
// the folder's inode through the journal at every run, and wait for the
// journal while other writes are committed. Without the right to that
// (another user's folder) the folder is opened as usual.
int OpenListedFolder(const char* native)
{
    int fd = ::open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// The next matching entry; false at the end (last error 18) or on error.
bool Next(CFindObject& f, WIN32_FIND_DATAW* data)
{
    for (;;) {
        if (f.at >= f.filled) {
            const ssize_t n = ::getdents64(f.fd, f.entries, kEntryBytes);
            if (n <= 0) {
                if (n < 0) f.memory.complete = false;
                SetLastError(n < 0 ? Win32FromErrno(errno) : ERROR_NO_MORE_FILES);
                EndFolderMemory(f.memory);
                return false;
            }
            f.filled = static_cast<size_t>(n);
            f.at = 0;
        }
        const auto* e = reinterpret_cast<const dirent64*>(f.entries + f.at);
        f.at += e->d_reclen;
        // A native name has at most 255 bytes, and no more units.
        char16_t wide[256];
        const std::string_view native(e->d_name);
        const std::u16string_view name(wide, WideNameFromNative(native.substr(0, 255), wide));
        if (!f.matchAll && !Matches(f.pattern, name)) continue;
        if (FillAt(f, e->d_name, name, data)) return true;   // gone meanwhile: skip it
    }
}

} // namespace

bool tvx_files::WildcardMatch(std::u16string_view pattern, std::u16string_view name)
{
    return pattern == u"*" || pattern == u"*.*" || Matches(pattern, name);
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data)
{
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (GetPathType(pattern) == PathType::Share) return tvx_smb::FindFirst(pattern, data);
    const std::u16string_view text(pattern);
    size_t cut = text.size();
    while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
    if (cut < GetPathRootLength(text)) cut = GetPathRootLength(text);
    const std::u16string_view folderPart = text.substr(0, cut);
    const std::u16string_view last = text.substr(cut);
    if (last.empty() || HasWildcards(folderPart)) {
        SetLastError(last.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder;
    if (!folderPart.empty()) {
        if (DWORD rc = NativePathFromWide(folderPart, folder)) {
            SetLastError(rc);
            return INVALID_HANDLE_VALUE;
        }
        if (folder.back() != '/') folder.push_back('/');
    }

    auto* f = new CFindObject();
    f->folder = folder;
    if (!HasWildcards(last)) {
        // One name: look it up directly, the way the kernel spells it.
        std::string name;
        if (DWORD rc = NativeNameFromWide(last, name)) {
            f->Release();
            SetLastError(rc);
            return INVALID_HANDLE_VALUE;
        }
        if (!Fill(folder + name, WideNameFromNative(name), data)) {
            FileStat st;
            const DWORD rc = StatNative(folder + name, st);
            f->Release();
            SetLastError(rc ? rc : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return HandleFromObject(f);   // nothing more to find
    }
    f->pattern = last == u"*.*" ? u"*" : std::u16string(last);
    f->matchAll = f->pattern == u"*";
    const long long start = RealTimeNanoseconds();
    f->fd = OpenListedFolder(folder.empty() ? "." : folder.c_str());
    if (f->fd >= 0) f->entries = TakeEntryBuffer();
    if (f->fd < 0 || !f->entries) {
        const int e = f->fd < 0 ? errno : ENOMEM;
        f->Release();
        SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(e));
        return INVALID_HANDLE_VALUE;
    }
    if (f->matchAll) BeginFolderMemory(f->fd, start, f->memory);
    if (!Next(*f, data)) {
        const DWORD rc = GetLastError();
        f->Release();
        SetLastError(rc == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : rc);
        return INVALID_HANDLE_VALUE;
    }
    return HandleFromObject(f);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data)
{
    if (tvx_smb::IsShareFind(find)) return tvx_smb::FindNext(find, data);
    auto* f = ObjectFromHandleAs<CFindObject>(find, CKernelObject::Kind::FindFile);
    if (!f || !data) {
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (f->fd < 0) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return Next(*f, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find)
{
    if (!ObjectFromHandleAs<CFindObject>(find, CKernelObject::Kind::FindFile) && !tvx_smb::IsShareFind(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(find);
}
