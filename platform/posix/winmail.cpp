// The Windows Mail store over a tree of Maildirs (see platform/winmail.h).
#include "platform/winmail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "WinMailStore.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/logon.h"

using tvxwinmail::Index;

namespace {

// Indexed by SPECIALFOLDER, so the order must match that enum. The same strings serve as folder
// names directly below the root, where "Sent" lies on disk as ".Sent".
constexpr const char* kSpecialNames[FOLDER_MAX] = {"Inbox", "Outbox", "Sent", "Deleted", "Drafts", "Junk"};
// Both names start with a dot but hold no "cur" directory, so ScanFolders does not take them for
// mail folders.
constexpr const char* kIndexName = ".tvxwinmail";
// The lock has a file of its own because SaveIndex replaces the index by rename. A lock held on
// the old index file would not keep out a process that opens the new one.
constexpr const char* kLockName = ".tvxwinmail.lock";
// Upper bound on the distinct messages one ScanMessages pass gathers. A folder with more makes the
// scan fail with E_OUTOFMEMORY before the index is touched.
constexpr size_t kMaxFolderMessages = 1000000;

// Atomic because it may be set while calls run. Callers load it once into a local, so a hook
// cleared between the test and the call does no harm.
std::atomic<void (*)(const char*)> g_hook{nullptr};

// One mutex for all namespaces in the process. It guards the index, the file maps and the depth
// counter, while the flock taken in Enter keeps other processes out. It is recursive, so a thread
// already inside a call can enter another.
std::recursive_mutex& StoreLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Goes from errno to a Win32 code and then to an HRESULT. Pass errno before another system call
// can overwrite it.
HRESULT FromErrno(int e) { return HRESULT_FROM_WIN32(Win32FromErrno(e)); }

// Converts Unix time to FILETIME ticks of 100 ns counted from 1601, which lies 11644473600 seconds
// before 1970. For example, 1 s and 500 ns becomes 11644473601 * 10000000 + 5 =
// 116444736010000005.
uint64_t FileTimeOf(const timespec& ts)
{
    return (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Splits the 64-bit tick count; the first cast keeps the low 32 bits.
FILETIME ToFileTime(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Uses stat and so follows symbolic links: a link to a directory counts as one.
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing name counts as success, which lets MakeMaildir complete a folder of which a part is
// already there. The mode keeps mail readable by its owner alone.
HRESULT MakeDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return S_OK;
    return FromErrno(errno);
}

// A Maildir: the folder and its cur, new and tmp.
HRESULT MakeMaildir(const std::string& path)
{
    // The empty suffix makes the folder itself and has to come first, since the others lie inside
    // it. If a plain file holds the folder's name, the first step passes on EEXIST and the mkdir
    // of "/cur" then fails.
    for (const char* sub : {"", "/cur", "/new", "/tmp"})
        if (HRESULT hr = MakeDirectory(path + sub); FAILED(hr)) return hr;
    return S_OK;
}

// Copies with malloc because FreeMessageProps releases the strings with free. Gives null when
// memory runs out, which ReadProps checks for all four strings together.
char* Duplicate(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// ---- streams over files ------------------------------------------------------

class CFileStream final : public IStream {
public:
    // Takes over fd. The reference count starts at 1, and that reference belongs to whoever called
    // new.
    CFileStream(int fd, bool writable) : m_fd(fd), m_writable(writable) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStream) || IsEqualGUID(iid, IID_ISequentialStream)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    // Repeats short reads until the buffer is full or the file ends, so fewer bytes than asked for
    // mean the end of the file, still with S_OK. Streams of new messages are opened write-only,
    // and reading those gives STG_E_READFAULT.
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read) *read = 0;
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        if (read) *read = done;
        return S_OK;
    }
    // Writes the whole buffer or reports an error. On failure the count stays 0 even if some bytes
    // reached the file.
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written) *written = 0;
        if (!m_writable) return STG_E_INVALIDFUNCTION;
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Stays set for the life of the stream, so CommitMessage refuses a message with a
                // hole or a missing end even if later writes succeed.
                m_failed = true;
                return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        if (written) *written = done;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        // An origin other than SET or CUR is taken as the end of the file.
        const int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(m_fd, static_cast<off_t>(move.QuadPart), whence);
        if (at < 0) return STG_E_INVALIDFUNCTION;
        if (position) position->QuadPart = static_cast<ULONGLONG>(at);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if (!m_writable) return STG_E_INVALIDFUNCTION;
        return ::ftruncate(m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_WRITEFAULT;
    }
    // A read-only stream has nothing to flush and succeeds at once. This does not file the
    // message; that takes CommitStream on the folder.
    HRESULT Commit(DWORD) override { return !m_writable || ::fsync(m_fd) == 0 ? S_OK : STG_E_WRITEFAULT; }
    HRESULT Stat(STATSTG* out, DWORD) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        // Leaves the fields not set below at zero, among them the name pointer, so the caller gets
        // no string to free.
        std::memset(out, 0, sizeof *out);
        struct stat st;
        if (::fstat(m_fd, &st) != 0) return STG_E_INVALIDFUNCTION;
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        out->mtime = ToFileTime(FileTimeOf(st.st_mtim));
        return S_OK;
    }

    // A new message's stream: where it lies until CommitStream.
    std::string tempPath;
    // The folder and id handed out at creation. CommitStream must be given the same pair.
    uint32_t folder = 0;
    MESSAGEID id = 0;
    // The base name shared by the file in tmp and the final one in new or cur.
    std::string unique;
    // Set once the message has its final name. It bars a second commit and keeps the destructor
    // from removing the temporary file by name.
    bool committed = false;
    bool failed() const { return m_failed; }
    int fd() const { return m_fd; }

private:
    // Private, so the object can end only through Release. A stream dropped without a commit takes
    // its file in tmp with it.
    ~CFileStream()
    {
        if (m_fd >= 0) ::close(m_fd);
        if (!tempPath.empty() && !committed) ::unlink(tempPath.c_str());
    }
    std::atomic<ULONG> m_refs{1};
    int m_fd;
    bool m_writable;
    bool m_failed = false;
};

class CStoreNamespace;

// ---- one call under the locks --------------------------------------------------

class CStoreCall {
public:
    CStoreCall(CStoreNamespace* ns, const char* name);
    ~CStoreCall();
    HRESULT result() const { return m_result; }

private:
    CStoreNamespace* m_ns;
    // Released after the destructor body has run, so Leave still works under the mutex.
    std::unique_lock<std::recursive_mutex> m_lock;
    HRESULT m_result = S_OK;
};

// The state behind an HENUMSTORE for folders and messages alike: a snapshot of ids and the
// position of the next one. As only ids are kept, entries may vanish between calls, and the Next
// functions skip those. The caller owns it and gives it back through the matching close call.
struct tagENUM {
    std::vector<uint32_t> ids;
    size_t next = 0;
};

class CStoreFolder;

// Holds the index that gives folders and messages lasting numeric ids, and reconciles it with the
// directories on disk. A call enters through CStoreCall, which reloads the index if its file
// changed; scans then add or drop entries, and Leave writes the index back if it became dirty.
// Folders and messages hold a reference to the namespace and do their work through its helpers.
// Initialize has to succeed before any of them can be used.
class CStoreNamespace final : public IStoreNamespace {
public:
    // Only keeps the path; no file is touched until Initialize. An empty root is accepted here and
    // refused there.
    explicit CStoreNamespace(std::string root) : m_root(std::move(root)) {}

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStoreNamespace)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Initialize(HWND, DWORD) override;
    HRESULT OpenSpecialFolder(SPECIALFOLDER type, DWORD, IStoreFolder** out) override;
    HRESULT OpenFolder(STOREFOLDERID id, DWORD, IStoreFolder** out) override;
    HRESULT CreateFolder(STOREFOLDERID parent, const char* name, DWORD, STOREFOLDERID* out) override;
    HRESULT DeleteFolder(STOREFOLDERID id, DWORD) override;
    HRESULT GetFolderProps(STOREFOLDERID id, DWORD, FOLDERPROPS* props) override;
    HRESULT CopyMoveMessages(IStoreFolder* source, IStoreFolder* target, MESSAGEIDLIST* list, DWORD flags, DWORD,
                             IProgressNotify*) override;
    HRESULT GetFirstSubFolder(STOREFOLDERID parent, FOLDERPROPS* props, HENUMSTORE* enumeration) override;
    HRESULT GetNextSubFolder(HENUMSTORE enumeration, FOLDERPROPS* props) override;
    HRESULT GetSubFolderClose(HENUMSTORE enumeration) override;

    // Used by the folders, under a call.
    HRESULT Enter();
    void Leave();
    // The root is valid as a parent but has no entry in the index, hence the separate test.
    bool HasFolder(uint32_t id) const { return id == FOLDERID_ROOT || m_index.folders.count(id); }
    std::string FolderPath(uint32_t id) const;
    HRESULT ScanFolders(uint32_t parent);
    HRESULT ScanMessages(uint32_t folder);
    // The message's file ("cur/..." or "new/..." below its folder).
    HRESULT MessageFile(uint32_t folder, MESSAGEID id, std::string& path);
    HRESULT ReadProps(uint32_t folder, MESSAGEID id, MESSAGEPROPS* props);
    HRESULT ReadHeaders(const std::string& path, tvxwinmail::MailHeaders& headers);
    HRESULT FillFolderProps(uint32_t id, FOLDERPROPS* props);
    HRESULT DeleteMessage(uint32_t folder, MESSAGEID id);
    HRESULT NewMessageStream(uint32_t folder, IStream** stream, MESSAGEID* id);
    HRESULT CommitMessage(uint32_t folder, CFileStream* stream, DWORD state);
    std::vector<uint32_t> MessagesOf(uint32_t folder) const;
    bool initialized() const { return m_initialized; }

private:
    ~CStoreNamespace()
    {
        // Closing the descriptor also gives up a lock still held on it.
        if (m_lockFd >= 0) ::close(m_lockFd);
    }
    HRESULT LoadIndex();
    HRESULT SaveIndex();
    HRESULT ScanTree(uint32_t parent, size_t depth);
    void DropFolder(uint32_t id);
    int SpecialType(uint32_t id) const;
    uint32_t FindChild(uint32_t parent, const std::string& name) const;
    std::string NewUniqueName();

    std::atomic<ULONG> m_refs{1};
    std::string m_root;
    // CStoreCall answers E_UNEXPECTED while this is false.
    bool m_initialized = false;
    // Opened once by Initialize and kept for the life of the object; -1 until then.
    int m_lockFd = -1;
    // Number of nested calls. The first Enter and the last Leave do the locking, loading and
    // saving.
    int m_depth = 0;
    // Must be set after each change to m_index, the id counter included, or the change is not
    // written to disk.
    bool m_dirty = false;
    bool m_loaded = false;
    // Identity of the index file as last read or written. An inode of 0 means that no index file
    // has been seen since the index was reset.
    struct stat m_indexStat {};
    Index m_index;
    // message id -> its file below the folder, as last seen.
    std::map<uint32_t, std::string> m_files;
    // Parsed headers with the name, size and modification time of the file they came from.
    // ReadProps parses again if one of these differs.
    struct tagHEADERS {
        std::string file;
        off_t size = -1;
        timespec mtime{};
        tvxwinmail::MailHeaders headers;
    };
    std::map<uint32_t, tagHEADERS> m_headers;
    // Increases with each generated name, so two names made in the same microsecond by this object
    // still differ.
    uint32_t m_counter = 0;
};

// The mutex is taken in the initializer list, so the hook and the test of initialized() already
// run under it.
CStoreCall::CStoreCall(CStoreNamespace* ns, const char* name) : m_ns(ns), m_lock(StoreLock())
{
    if (auto hook = g_hook.load()) hook(name);
    if (!ns->initialized()) {
        m_result = E_UNEXPECTED;
        // With no namespace kept, the destructor skips Leave, which would otherwise have no Enter
        // to match.
        m_ns = nullptr;
        return;
    }
    m_result = ns->Enter();
    if (FAILED(m_result)) {
        // Enter raises the depth counter even when it fails, so it is undone here, and m_ns is
        // cleared to keep the destructor from doing it again.
        ns->Leave();
        m_ns = nullptr;
    }
}

CStoreCall::~CStoreCall()
{
    if (m_ns) m_ns->Leave();
}

// A message handle for changing the receipt time. SetProp only notes the value, and Commit writes
// it to the file's modification time, from which ReadProps takes ftReceived. It holds ids and not
// a path, so it still finds the file after another program has renamed it.
class CMimeMessage final : public IMimeMessage {
public:
    CMimeMessage(CStoreNamespace* ns, uint32_t folder, MESSAGEID id) : m_ns(ns), m_folder(folder), m_id(id)
    {
        // Keeps the namespace alive for as long as the message is held, even if the caller has let
        // go of it.
        m_ns->AddRef();
    }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMimeMessage)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT SetProp(const char* name, DWORD, const PROPVARIANT* value) override
    {
        if (!name || !value) return E_INVALIDARG;
        // The receipt time is the one property that can be set.
        if (std::strcmp(name, PIDSTR_ATT_RECVTIME) != 0) return E_NOTIMPL;
        if (value->vt != VT_FILETIME) return E_INVALIDARG;
        // Joins the two 32-bit halves; the widening cast has to come before the shift, or the high
        // half would be lost.
        m_received = (static_cast<uint64_t>(value->filetime.dwHighDateTime) << 32) | value->filetime.dwLowDateTime;
        m_changed = true;
        return S_OK;
    }
    HRESULT Commit(DWORD) override
    {
        CStoreCall call(m_ns, "IMimeMessage::Commit");
        if (FAILED(call.result())) return call.result();
        if (!m_changed) return S_OK;
        std::string path;
        if (HRESULT hr = m_ns->MessageFile(m_folder, m_id, path); FAILED(hr)) return hr;
        // For times before 1970 this wraps, but the result is not used, as the next line returns.
        // Otherwise 116444736010000005 leaves 10000005 ticks, which become 1 s and 500 ns below.
        const uint64_t unixTicks = m_received - 116444736000000000ull;
        if (m_received < 116444736000000000ull) return E_INVALIDARG;
        timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time of the file as it is.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(unixTicks / 10000000ull);
        times[1].tv_nsec = static_cast<long>(unixTicks % 10000000ull) * 100;
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return FromErrno(errno);
        // Cleared only after success, so a failed Commit can be repeated without another SetProp.
        m_changed = false;
        return S_OK;
    }

private:
    ~CMimeMessage() { m_ns->Release(); }
    std::atomic<ULONG> m_refs{1};
    CStoreNamespace* m_ns;
    uint32_t m_folder;
    MESSAGEID m_id;
    uint64_t m_received = 0;
    bool m_changed = false;
};

// A folder handle made of an id and a counted reference to the namespace. It caches nothing about
// the folder; each call looks the id up again, so a handle to a deleted folder gets not-found
// errors from the lookups.
class CStoreFolder final : public IStoreFolder {
public:
    CStoreFolder(CStoreNamespace* ns, uint32_t id) : m_ns(ns), m_id(id) { m_ns->AddRef(); }

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStoreFolder)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetFolderProps(DWORD, FOLDERPROPS* props) override
    {
        CStoreCall call(m_ns, "IStoreFolder::GetFolderProps");
        if (FAILED(call.result())) return call.result();
        return m_ns->FillFolderProps(m_id, props);
    }
    HRESULT DeleteMessages(MESSAGEIDLIST* list, DWORD, IProgressNotify*) override
    {
        CStoreCall call(m_ns, "IStoreFolder::DeleteMessages");
        if (FAILED(call.result())) return call.result();
        if (!list || list->cbSize != sizeof(MESSAGEIDLIST) || (list->cMsgs && !list->prgdwMsgId)) return E_INVALIDARG;
        HRESULT result = S_OK;
        // Tries every id in the list even after a failure and returns the first error, so an error
        // does not mean that nothing was deleted.
        for (DWORD i = 0; i < list->cMsgs; ++i)
            if (HRESULT hr = m_ns->DeleteMessage(m_id, list->prgdwMsgId[i]); FAILED(hr) && SUCCEEDED(result)) result = hr;
        return result;
    }
    HRESULT OpenMessage(MESSAGEID id, const GUID& iid, void** out) override
    {
        CStoreCall call(m_ns, "IStoreFolder::OpenMessage");
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (FAILED(call.result())) return call.result();
        std::string path;
        if (HRESULT hr = m_ns->MessageFile(m_id, id, path); FAILED(hr)) return hr;
        if (IsEqualGUID(iid, IID_IStream)) {
            // The open descriptor keeps the content readable even if the message is moved or
            // deleted afterwards.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return FromErrno(errno);
            *out = static_cast<IStream*>(new CFileStream(fd, false));
            return S_OK;
        }
        if (IsEqualGUID(iid, IID_IMimeMessage)) {
            *out = static_cast<IMimeMessage*>(new CMimeMessage(m_ns, m_id, id));
            return S_OK;
        }
        // Reached after the lookup, so a missing message is reported ahead of an unsupported
        // interface.
        return E_NOINTERFACE;
    }
    HRESULT CreateStream(HBATCHLOCK, DWORD, IStream** stream, MESSAGEID* id) override
    {
        CStoreCall call(m_ns, "IStoreFolder::CreateStream");
        if (!stream || !id) return E_INVALIDARG;
        *stream = nullptr;
        if (FAILED(call.result())) return call.result();
        return m_ns->NewMessageStream(m_id, stream, id);
    }
    HRESULT CommitStream(HBATCHLOCK, DWORD, DWORD state, IStream* stream, MESSAGEID id, IMimeMessage*) override
    {
        CStoreCall call(m_ns, "IStoreFolder::CommitStream");
        if (FAILED(call.result())) return call.result();
        // Yields null for a null stream or one of another class, which the next check turns into
        // E_INVALIDARG. The rest of that check binds the stream to the folder and id from
        // CreateStream and refuses a second commit.
        auto* file = dynamic_cast<CFileStream*>(stream);
        if (!file || file->tempPath.empty() || file->committed || file->id != id || file->folder != m_id)
            return E_INVALIDARG;
        return m_ns->CommitMessage(m_id, file, state);
    }
    HRESULT GetMessageProps(MESSAGEID id, DWORD, MESSAGEPROPS* props) override
    {
        CStoreCall call(m_ns, "IStoreFolder::GetMessageProps");
        if (FAILED(call.result())) return call.result();
        return m_ns->ReadProps(m_id, id, props);
    }
    HRESULT FreeMessageProps(MESSAGEPROPS* props) override
    {
        // Taken for the hook and the mutex. The result is not looked at, since freeing strings
        // needs nothing from the store.
        CStoreCall call(m_ns, "IStoreFolder::FreeMessageProps");
        if (!props) return E_INVALIDARG;
        // The pointers are set to null once freed, so a second call on the same structure does
        // nothing.
        for (char** s : {&props->pszSubject, &props->pszDisplayTo, &props->pszDisplayFrom, &props->pszNormalSubject}) {
            std::free(*s);
            *s = nullptr;
        }
        return S_OK;
    }
    HRESULT GetFirstMessage(DWORD, DWORD, MESSAGEID start, MESSAGEPROPS* props, HENUMSTORE* enumeration) override
    {
        CStoreCall call(m_ns, "IStoreFolder::GetFirstMessage");
        if (!props || !enumeration) return E_INVALIDARG;
        *enumeration = nullptr;
        if (FAILED(call.result())) return call.result();
        // Brings the index in line with the directory first. GetNextMessage does not rescan for
        // new mail, so messages that arrive later are missing from this enumeration.
        if (HRESULT hr = m_ns->ScanMessages(m_id); FAILED(hr)) return hr;
        // Handed to the caller even when the folder is empty or the first read fails, so
        // GetMessageClose is due whenever *enumeration is not null.
        auto* e = new tagENUM;
        // Ids come in ascending order. A start of 0 or 0xFFFFFFFF takes them all; otherwise start
        // need not exist: with ids 4, 7 and 9, a start of 5 gives 7 and 9.
        for (uint32_t id : m_ns->MessagesOf(m_id))
            if (start == 0 || start == 0xFFFFFFFFu || id >= start) e->ids.push_back(id);
        *enumeration = e;
        return Next(e, props);
    }
    HRESULT GetNextMessage(HENUMSTORE enumeration, DWORD, MESSAGEPROPS* props) override
    {
        CStoreCall call(m_ns, "IStoreFolder::GetNextMessage");
        if (!enumeration || !props) return E_INVALIDARG;
        if (FAILED(call.result())) return call.result();
        return Next(static_cast<tagENUM*>(enumeration), props);
    }
    HRESULT GetMessageClose(HENUMSTORE enumeration) override
    {
        CStoreCall call(m_ns, "IStoreFolder::GetMessageClose");
        // Deletes the enumeration whatever the outcome of the call; a null handle is harmless to
        // delete.
        delete static_cast<tagENUM*>(enumeration);
        return S_OK;
    }

    uint32_t id() const { return m_id; }

private:
    ~CStoreFolder() { m_ns->Release(); }
    // Returns the next message that still exists, or S_FALSE at the end. The position moves on
    // before the result is known, so a message that fails with another error is passed over by the
    // following call.
    HRESULT Next(tagENUM* e, MESSAGEPROPS* props)
    {
        while (e->next < e->ids.size()) {
            const HRESULT hr = m_ns->ReadProps(m_id, e->ids[e->next++], props);
            if (hr == STORE_E_NOTFOUND) continue;   // gone since the scan
            return hr;
        }
        return S_FALSE;
    }

    std::atomic<ULONG> m_refs{1};
    CStoreNamespace* m_ns;
    uint32_t m_id;
};

// ---- the namespace ------------------------------------------------------------------

HRESULT CStoreNamespace::Enter()
{
    if (m_depth++ > 0) return S_OK;
    if (::flock(m_lockFd, LOCK_EX) != 0) return FromErrno(errno);
    return LoadIndex();
}

// The index is saved before the file lock is given up, so another process that gets the lock next
// finds the changes of this call.
void CStoreNamespace::Leave()
{
    if (--m_depth > 0) return;
    if (m_dirty) SaveIndex();
    ::flock(m_lockFd, LOCK_UN);
}

// Loads the index only if its file differs from the one last seen. Must run under the file lock,
// so that no other user of the store replaces the file between the stat and the read.
HRESULT CStoreNamespace::LoadIndex()
{
    const std::string path = m_root + "/" + kIndexName;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return FromErrno(errno);
        // The store had no index file at the last look either, so what is in memory is still the
        // newest state.
        if (m_loaded && m_indexStat.st_ino == 0) return S_OK;
        m_index = Index{};
        m_files.clear();
        m_loaded = true;
        m_indexStat = {};
        m_dirty = true;   // a new store: written at the end of the call
        return S_OK;
    }
    // SaveIndex in another process puts a new file in place, which shows as another inode, size or
    // time. A match on all of them spares reading and parsing.
    if (m_loaded && st.st_ino == m_indexStat.st_ino && st.st_size == m_indexStat.st_size &&
        st.st_mtim.tv_sec == m_indexStat.st_mtim.tv_sec && st.st_mtim.tv_nsec == m_indexStat.st_mtim.tv_nsec)
        return S_OK;
    // Checked before a buffer of that size is allocated.
    if (static_cast<uint64_t>(st.st_size) > tvxwinmail::kMaxIndexBytes) return STORE_E_CORRUPT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // An early end or a read error leaves done short of the size, which is reported below as a
        // corrupt index.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Parsed into a separate object, so a damaged file leaves the index in memory as it was.
    Index parsed;
    if (done != text.size() || !tvxwinmail::ParseIndex(text, parsed)) return STORE_E_CORRUPT;
    m_index = std::move(parsed);
    // The remembered paths belong to the former index. They are filled in again by ScanMessages
    // when needed.
    m_files.clear();
    m_indexStat = st;
    m_loaded = true;
    return S_OK;
}

// Writes a temporary file, flushes it and renames it over the index, so a crash leaves either the
// old index or the new one, not a part. The temporary name is fixed, which works because the
// caller holds the file lock.
HRESULT CStoreNamespace::SaveIndex()
{
    const std::string path = m_root + "/" + kIndexName;
    const std::string temp = path + ".tmp";
    const std::string text = tvxwinmail::FormatIndex(m_index);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    // Saved at once, because the close below can change errno.
    const int e = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return FromErrno(ok ? errno : e);
    }
    ::stat(path.c_str(), &m_indexStat);
    // Not reached on failure, so the index stays dirty and a later Leave tries again. The stat
    // above lets the next LoadIndex recognise this file as its own.
    m_dirty = false;
    return S_OK;
}

// Walks from the folder up to the root, then joins the names in reverse. Each level is a dot
// directory inside its parent: "2024" below "Work" gives root + "/.Work/.2024". The root itself
// has no index entry and gives m_root.
std::string CStoreNamespace::FolderPath(uint32_t id) const
{
    std::vector<const std::string*> names;
    for (uint32_t at = id; at != FOLDERID_ROOT;) {
        const auto it = m_index.folders.find(at);
        if (it == m_index.folders.end()) break;
        names.push_back(&it->second.name);
        at = it->second.parent;
    }
    std::string path = m_root;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/." + **it;
    return path;
}

// Compares names exactly, with case. The result 0 means no match, and callers test for it.
uint32_t CStoreNamespace::FindChild(uint32_t parent, const std::string& name) const
{
    for (const auto& [id, f] : m_index.folders)
        if (f.parent == parent && f.name == name) return id;
    return 0;
}

// A folder is special by its name and place: "Sent" directly below the root is, while a "Sent"
// inside another folder is not.
int CStoreNamespace::SpecialType(uint32_t id) const
{
    const auto it = m_index.folders.find(id);
    if (it == m_index.folders.end() || it->second.parent != FOLDERID_ROOT) return FOLDER_NOTSPECIAL;
    for (int t = 0; t < FOLDER_MAX; ++t)
        if (it->second.name == kSpecialNames[t]) return t;
    return FOLDER_NOTSPECIAL;
}

// Removes a folder, its subfolders and their messages from the index and leaves the disk alone.
// Used when the directories are gone or have just been removed.
void CStoreNamespace::DropFolder(uint32_t id)
{
    // Collected first, because the recursive calls erase from the map that would otherwise be
    // under iteration.
    std::vector<uint32_t> children;
    for (const auto& [child, f] : m_index.folders)
        if (f.parent == id) children.push_back(child);
    for (uint32_t child : children) DropFolder(child);
    for (auto it = m_index.messages.begin(); it != m_index.messages.end();) {
        if (it->second.folder == id) {
            m_files.erase(it->first);
            it = m_index.messages.erase(it);
        } else {
            ++it;
        }
    }
    m_index.folders.erase(id);
    m_dirty = true;
}

// Matches the index with the directories right below one parent. Names found in both keep their
// id, vanished ones are dropped with all they contain, and new ones get ids in name order. It does
// not descend; ScanTree does that.
HRESULT CStoreNamespace::ScanFolders(uint32_t parent)
{
    if (!HasFolder(parent)) return STORE_E_NOTFOUND;
    const std::string dir = FolderPath(parent);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return FromErrno(errno);
    std::set<std::string> present;
    int e = 0;
    for (;;) {
        // readdir returns null both at the end and on error, and only errno tells the two apart. A
        // partial listing must not go on, as the folders missing from it would be dropped from the
        // index.
        errno = 0;
        dirent* entry = ::readdir(d);
        if (!entry) {
            e = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name.size() < 2 || name[0] != '.') continue;
        const std::string folder = name.substr(1);
        // A directory counts as a mail folder if it has a "cur" inside.
        if (!tvxwinmail::IsValidFolderName(folder) || !IsDirectory(dir + "/" + name + "/cur")) continue;
        present.insert(folder);
    }
    ::closedir(d);
    if (e) return FromErrno(e);
    std::vector<uint32_t> gone;
    // erase gives 1 for a name that is on disk and also takes it out of the set, so what remains
    // in present afterwards is new to the index.
    for (const auto& [id, f] : m_index.folders)
        if (f.parent == parent && !present.erase(f.name)) gone.push_back(id);
    for (uint32_t id : gone) DropFolder(id);
    for (const std::string& name : present) {
        // Folders and messages draw ids from the same counter. Stopping here keeps it from
        // reaching 0xFFFFFFFF, which GetFirstMessage reads as "from the start".
        if (m_index.next == 0xFFFFFFFEu) return E_OUTOFMEMORY;
        m_index.folders[m_index.next++] = tvxwinmail::FolderEntry{parent, name};
        m_dirty = true;
    }
    return S_OK;
}

HRESULT CStoreNamespace::ScanTree(uint32_t parent, size_t depth)
{
    if (HRESULT hr = ScanFolders(parent); FAILED(hr)) return hr;
    // Also ends the descent when symbolic links form a loop, since IsDirectory follows them.
    if (depth >= tvxwinmail::kMaxFolderDepth) return S_OK;
    // A copy of the ids, because the recursive scans insert into and erase from the folder map.
    std::vector<uint32_t> children;
    for (const auto& [id, f] : m_index.folders)
        if (f.parent == parent) children.push_back(id);
    for (uint32_t child : children)
        if (HRESULT hr = ScanTree(child, depth + 1); FAILED(hr)) return hr;
    return S_OK;
}

// Matches the index with the files in new and cur. A message is known by the part of its name
// before the colon, so it keeps its id when another program changes its flags or moves it from new
// to cur. Nothing in the index changes until both directories have been read without error.
HRESULT CStoreNamespace::ScanMessages(uint32_t folder)
{
    if (folder == FOLDERID_ROOT || !m_index.folders.count(folder)) return STORE_E_NOTFOUND;
    const std::string dir = FolderPath(folder);
    std::map<std::string, std::string> present;   // unique -> file
    // The order matters: a message that moves from new to cur during the scan is still met in cur,
    // whereas the other order could miss it and cost it its id.
    for (const char* sub : {"new", "cur"}) {
        DIR* d = ::opendir((dir + "/" + sub).c_str());
        if (!d) return FromErrno(errno);
        int e = 0;
        for (;;) {
            errno = 0;
            dirent* entry = ::readdir(d);
            if (!entry) {
                e = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;
            // Cuts off the flags: "1700000000.M5P9Q1.host:2,S" gives "1700000000.M5P9Q1.host".
            // Without a colon, find returns npos and the whole name is kept.
            const std::string unique = name.substr(0, name.find(':'));
            if (!tvxwinmail::IsValidUniqueName(unique)) continue;
            // Some file systems do not report the type, so an unknown one is let through.
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            // emplace keeps the first entry, so a name met in both directories stays with its path
            // in new. If that file has gone, MessageFile notices and scans again.
            present.emplace(unique, std::string(sub) + "/" + name);
            if (present.size() > kMaxFolderMessages) {
                ::closedir(d);
                return E_OUTOFMEMORY;
            }
        }
        ::closedir(d);
        if (e) return FromErrno(e);
    }
    for (auto it = m_index.messages.begin(); it != m_index.messages.end();) {
        if (it->second.folder != folder) {
            ++it;
            continue;
        }
        const auto found = present.find(it->second.unique);
        if (found == present.end()) {
            m_files.erase(it->first);
            it = m_index.messages.erase(it);
            m_dirty = true;
            continue;
        }
        // Refreshes the path even for known messages, as the flags or the directory may have
        // changed.
        m_files[it->first] = found->second;
        // What is left in the map after this loop has no id yet.
        present.erase(found);
        ++it;
    }
    // Messages new to the index, in the order of their unique names (the
    // delivery time comes first in them).
    for (const auto& [unique, file] : present) {
        if (m_index.next == 0xFFFFFFFEu) return E_OUTOFMEMORY;
        const uint32_t id = m_index.next++;
        m_index.messages[id] = tvxwinmail::MessageEntry{folder, unique};
        m_files[id] = file;
        m_dirty = true;
    }
    return S_OK;
}

std::vector<uint32_t> CStoreNamespace::MessagesOf(uint32_t folder) const
{
    std::vector<uint32_t> ids;
    for (const auto& [id, m] : m_index.messages)
        if (m.folder == folder) ids.push_back(id);
    return ids;
}

// Finds the full path of a message and checks that it belongs to the folder. The remembered name
// is tried first; if that file is gone, the folder is scanned to find its new name. The scan may
// erase entries, so the iterators taken before it are not used afterwards.
HRESULT CStoreNamespace::MessageFile(uint32_t folder, MESSAGEID id, std::string& path)
{
    const auto it = m_index.messages.find(id);
    if (it == m_index.messages.end() || it->second.folder != folder) return STORE_E_NOTFOUND;
    const auto known = m_files.find(id);
    struct stat st;
    if (known != m_files.end()) {
        path = FolderPath(folder) + "/" + known->second;
        if (::stat(path.c_str(), &st) == 0) return S_OK;
    }
    if (HRESULT hr = ScanMessages(folder); FAILED(hr)) return hr;
    const auto again = m_files.find(id);
    // The scan found no file with this unique name and has already dropped the message from the
    // index.
    if (again == m_files.end()) return STORE_E_NOTFOUND;
    path = FolderPath(folder) + "/" + again->second;
    return S_OK;
}

HRESULT CStoreNamespace::ReadHeaders(const std::string& path, tvxwinmail::MailHeaders& headers)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? STORE_E_NOTFOUND : FromErrno(errno);
    // Only the header block is read: up to the first empty line.
    std::string head;
    char buffer[16384];
    // The limit is tested before each read, so the text can exceed it by less than one buffer. A
    // file without an empty line is parsed as far as it was read.
    while (head.size() < tvxwinmail::kMaxHeaderBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return FromErrno(e);
        }
        if (n == 0) break;
        // The empty line may straddle two reads, so the search starts two bytes back. If 100 bytes
        // end in a line feed and a carriage return and the next read starts with a line feed,
        // searching from 98 finds it.
        const size_t from = head.size() > 2 ? head.size() - 2 : 0;
        head.append(buffer, static_cast<size_t>(n));
        if (head.find("\n\n", from) != std::string::npos || head.find("\n\r\n", from) != std::string::npos) break;
    }
    ::close(fd);
    tvxwinmail::ParseMailHeaders(head.data(), head.size(), headers);
    return S_OK;
}

// Fills props for one message, with cbSize set by the caller beforehand. The strings are allocated
// here and belong to the caller, who releases them with FreeMessageProps.
HRESULT CStoreNamespace::ReadProps(uint32_t folder, MESSAGEID id, MESSAGEPROPS* props)
{
    if (!props || props->cbSize != sizeof(MESSAGEPROPS)) return E_INVALIDARG;
    std::string path;
    if (HRESULT hr = MessageFile(folder, id, path); FAILED(hr)) return hr;
    struct stat st;
    // The file can still vanish after MessageFile. Next skips the not-found result and goes on.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? STORE_E_NOTFOUND : FromErrno(errno);
    // Headers are parsed once per version of the file.
    const std::string& file = m_files[id];
    tagHEADERS& cached = m_headers[id];
    if (cached.file != file || cached.size != st.st_size || cached.mtime.tv_sec != st.st_mtim.tv_sec ||
        cached.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        tvxwinmail::MailHeaders read;
        if (HRESULT hr = ReadHeaders(path, read); FAILED(hr)) {
            // Removes the entry that the lookup above may just have created empty.
            m_headers.erase(id);
            return hr;
        }
        cached = tagHEADERS{file, st.st_size, st.st_mtim, std::move(read)};
    }
    const tvxwinmail::MailHeaders& headers = cached.headers;
    // Overwrites old string pointers without freeing them, so a structure used again in an
    // enumeration has to go through FreeMessageProps first. cbSize is restored so that the next
    // call accepts it.
    std::memset(props, 0, sizeof *props);
    props->cbSize = sizeof(MESSAGEPROPS);
    props->dwMessageId = id;
    // Sizes of 4 GB and more are reported as 0xFFFFFFFF instead of wrapping to a small number.
    props->cbMessage = static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), 0xFFFFFFFFu));
    props->ftReceived = ToFileTime(FileTimeOf(st.st_mtim));
    // Without a usable date header ftSent stays zero.
    if (headers.hasDate) props->ftSent = ToFileTime(headers.date);
    // Unread: delivered and not yet seen, or without the seen flag.
    const size_t info = file.find(":2,");
    // The S must come after the ":2," mark, as the unique name may contain that letter too. In
    // "cur/a:2,RS" the mark is at 5, the search starts at 8 and finds S at 9. Files in new count
    // as unread whatever their name.
    const bool seen = file.rfind("cur/", 0) == 0 && info != std::string::npos && file.find('S', info + 3) != std::string::npos;
    if (!seen) props->dwState |= MSG_UNREAD;
    props->pszSubject = Duplicate(headers.subject);
    props->pszNormalSubject = Duplicate(tvxwinmail::NormalSubject(headers.subject));
    props->pszDisplayFrom = Duplicate(headers.from);
    props->pszDisplayTo = Duplicate(headers.to);
    if (!props->pszSubject || !props->pszNormalSubject || !props->pszDisplayFrom || !props->pszDisplayTo) {
        for (char** s : {&props->pszSubject, &props->pszDisplayTo, &props->pszDisplayFrom, &props->pszNormalSubject}) {
            std::free(*s);
            *s = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Counts subfolders and messages from the index without looking at the disk, so mail delivered
// since the last scan of the folder is not included yet.
HRESULT CStoreNamespace::FillFolderProps(uint32_t id, FOLDERPROPS* props)
{
    if (!props || props->cbSize != sizeof(FOLDERPROPS)) return E_INVALIDARG;
    if (!HasFolder(id)) return STORE_E_NOTFOUND;
    std::memset(props, 0, sizeof *props);
    props->cbSize = sizeof(FOLDERPROPS);
    props->dwFolderId = id;
    props->sfType = static_cast<SPECIALFOLDER>(SpecialType(id));
    for (const auto& [child, f] : m_index.folders)
        if (f.parent == id) ++props->cSubFolders;
    for (const auto& [m, e] : m_index.messages)
        if (e.folder == id) ++props->cMessage;
    if (id != FOLDERID_ROOT) {
        const std::string& name = m_index.folders.at(id).name;
        // Cuts a long name to the buffer; the last byte stays zero from the memset and ends the
        // string.
        std::memcpy(props->szName, name.c_str(), std::min<size_t>(name.size(), sizeof props->szName - 1));
    }
    return S_OK;
}

HRESULT CStoreNamespace::DeleteMessage(uint32_t folder, MESSAGEID id)
{
    std::string path;
    if (HRESULT hr = MessageFile(folder, id, path); FAILED(hr)) return hr;
    // A file that is already gone counts as deleted, and its index entry is still removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return FromErrno(errno);
    m_index.messages.erase(id);
    m_files.erase(id);
    m_dirty = true;
    return S_OK;
}

// Builds a name from time, process, counter and host, such as "1700000000.M123456P42Q1.host". The
// seconds come first because ScanMessages numbers new messages in name order.
std::string CStoreNamespace::NewUniqueName()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // One byte is held back so that a cut host name still ends in zero.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string h;
    // A slash would split the path and a colon would start the flags, so these, blanks and bytes
    // outside printable ASCII become underscores.
    for (const char* p = host; *p; ++p) h.push_back(*p > 0x20 && *p < 0x7F && *p != '/' && *p != ':' ? *p : '_');
    if (h.empty()) h = "localhost";
    if (h.size() > 64) h.resize(64);
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++m_counter) + "." + h;
}

// Opens a file in tmp and reserves an id for it. The message gets no index entry before
// CommitMessage, so enumerations do not show it while it is being written.
HRESULT CStoreNamespace::NewMessageStream(uint32_t folder, IStream** stream, MESSAGEID* id)
{
    if (folder == FOLDERID_ROOT || !m_index.folders.count(folder)) return STORE_E_NOTFOUND;
    if (m_index.next == 0xFFFFFFFEu) return E_OUTOFMEMORY;
    const std::string dir = FolderPath(folder);
    std::string unique, temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        unique = NewUniqueName();
        temp = dir + "/tmp/" + unique;
        // O_EXCL refuses an existing name, so two writers do not share a file. On EEXIST the loop
        // tries again with a fresh name.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return FromErrno(errno);
    }
    if (fd < 0) return FromErrno(EEXIST);
    auto* s = new CFileStream(fd, true);
    s->tempPath = temp;
    s->folder = folder;
    s->unique = unique;
    s->id = m_index.next++;
    // The advanced counter has to be saved, or another process could give out the same id. An id
    // whose stream is dropped is not used again.
    m_dirty = true;
    *stream = s;
    *id = s->id;
    return S_OK;
}

// Turns the file in tmp into a message of the folder. The data is flushed before the file gets its
// final name, so a program reading the folder does not meet a half-written message.
HRESULT CStoreNamespace::CommitMessage(uint32_t folder, CFileStream* stream, DWORD state)
{
    if (!m_index.folders.count(folder)) return STORE_E_NOTFOUND;
    if (stream->failed() || ::fsync(stream->fd()) != 0) return STG_E_WRITEFAULT;
    const std::string dir = FolderPath(folder);
    // Unread mail goes to new without flags, read mail to cur with the seen flag, which is what
    // ReadProps looks for.
    const std::string file = (state & MSG_UNREAD) ? "new/" + stream->unique : "cur/" + stream->unique + ":2,S";
    // link(), not rename(): an existing name is never replaced.
    if (::link(stream->tempPath.c_str(), (dir + "/" + file).c_str()) != 0) return FromErrno(errno);
    ::unlink(stream->tempPath.c_str());
    stream->committed = true;
    m_index.messages[stream->id] = tvxwinmail::MessageEntry{folder, stream->unique};
    m_files[stream->id] = file;
    m_dirty = true;
    return S_OK;
}

// Creates the store if needed, indexes the folder tree and adds missing standard folders. It takes
// the mutex and calls Enter itself because CStoreCall refuses a namespace that is not initialized.
// Repeated calls do nothing after a success.
HRESULT CStoreNamespace::Initialize(HWND, DWORD)
{
    std::unique_lock<std::recursive_mutex> lock(StoreLock());
    if (auto hook = g_hook.load()) hook("IStoreNamespace::Initialize");
    if (m_initialized) return S_OK;
    if (m_root.empty()) return E_INVALIDARG;
    if (HRESULT hr = MakeMaildir(m_root); FAILED(hr)) return hr;
    // A descriptor left from a failed earlier attempt is used again.
    if (m_lockFd < 0) {
        m_lockFd = ::open((m_root + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) return FromErrno(errno);
    }
    m_initialized = true;
    HRESULT hr = Enter();
    if (SUCCEEDED(hr)) hr = ScanTree(FOLDERID_ROOT, 0);
    // Stops before FOLDER_JUNK, so that folder is not created; it can be opened if a ".Junk"
    // Maildir is already there.
    for (int t = 0; SUCCEEDED(hr) && t < FOLDER_JUNK; ++t) {
        if (FindChild(FOLDERID_ROOT, kSpecialNames[t])) continue;
        hr = MakeMaildir(m_root + "/." + kSpecialNames[t]);
        // The scan gives the new directory its id.
        if (SUCCEEDED(hr)) hr = ScanFolders(FOLDERID_ROOT);
    }
    Leave();
    // Lets a later call start over, and until then other calls get E_UNEXPECTED.
    if (FAILED(hr)) m_initialized = false;
    return hr;
}

HRESULT CStoreNamespace::OpenSpecialFolder(SPECIALFOLDER type, DWORD, IStoreFolder** out)
{
    CStoreCall call(this, "IStoreNamespace::OpenSpecialFolder");
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (FAILED(call.result())) return call.result();
    if (type < 0 || type >= FOLDER_MAX) return E_INVALIDARG;
    const uint32_t id = FindChild(FOLDERID_ROOT, kSpecialNames[type]);
    // The lookup uses the index alone, without a scan.
    if (!id) return STORE_E_NOTFOUND;
    *out = new CStoreFolder(this, id);
    return S_OK;
}

HRESULT CStoreNamespace::OpenFolder(STOREFOLDERID id, DWORD, IStoreFolder** out)
{
    CStoreCall call(this, "IStoreNamespace::OpenFolder");
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (FAILED(call.result())) return call.result();
    if (!HasFolder(id)) return STORE_E_NOTFOUND;
    *out = new CStoreFolder(this, id);
    return S_OK;
}

HRESULT CStoreNamespace::CreateFolder(STOREFOLDERID parent, const char* name, DWORD, STOREFOLDERID* out)
{
    CStoreCall call(this, "IStoreNamespace::CreateFolder");
    if (!name || !out) return E_INVALIDARG;
    *out = FOLDERID_INVALID;
    if (FAILED(call.result())) return call.result();
    if (!tvxwinmail::IsValidFolderName(name)) return STORE_E_BADNAME;
    // Also checks that the parent exists, and picks up a folder that another program made, so that
    // it is reported as existing and not added twice.
    if (HRESULT hr = ScanFolders(parent); FAILED(hr)) return hr;
    if (const uint32_t existing = FindChild(parent, name)) {
        *out = existing;
        return STORE_E_FOLDEREXISTS;
    }
    // The level of the new folder: 1 directly below the root, and 4 below a parent at level 3.
    size_t depth = 1;
    for (uint32_t at = parent; at != FOLDERID_ROOT; at = m_index.folders.at(at).parent) ++depth;
    if (depth > tvxwinmail::kMaxFolderDepth) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (HRESULT hr = MakeMaildir(FolderPath(parent) + "/." + name); FAILED(hr)) return hr;
    // Python's mailbox marks nested Maildirs so.
    const int fd = ::open((FolderPath(parent) + "/." + name + "/maildirfolder").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The marker file is optional here, so a failure to create it does not fail the call.
    if (fd >= 0) ::close(fd);
    const uint32_t id = m_index.next++;
    m_index.folders[id] = tvxwinmail::FolderEntry{parent, name};
    m_dirty = true;
    *out = id;
    return S_OK;
}

HRESULT CStoreNamespace::DeleteFolder(STOREFOLDERID id, DWORD)
{
    CStoreCall call(this, "IStoreNamespace::DeleteFolder");
    if (FAILED(call.result())) return call.result();
    if (id == FOLDERID_ROOT) return E_ACCESSDENIED;
    if (!m_index.folders.count(id)) return STORE_E_NOTFOUND;
    std::error_code ec;
    // Subfolders lie inside the directory and go with it. The path comes from the index, so this
    // has to run before DropFolder.
    std::filesystem::remove_all(FolderPath(id), ec);
    if (ec) return FromErrno(ec.value());
    DropFolder(id);
    return S_OK;
}

HRESULT CStoreNamespace::GetFolderProps(STOREFOLDERID id, DWORD, FOLDERPROPS* props)
{
    CStoreCall call(this, "IStoreNamespace::GetFolderProps");
    if (FAILED(call.result())) return call.result();
    return FillFolderProps(id, props);
}

// Handles the messages in list order and stops at the first failure; those already done stay moved
// or copied. A move keeps the id, a copy gets a new one.
HRESULT CStoreNamespace::CopyMoveMessages(IStoreFolder* source, IStoreFolder* target, MESSAGEIDLIST* list, DWORD flags,
                                          DWORD, IProgressNotify*)
{
    CStoreCall call(this, "IStoreNamespace::CopyMoveMessages");
    if (FAILED(call.result())) return call.result();
    // Folder objects of another class, or null, give null here and are refused below.
    auto* from = dynamic_cast<CStoreFolder*>(source);
    auto* to = dynamic_cast<CStoreFolder*>(target);
    if (!from || !to || !list || list->cbSize != sizeof(MESSAGEIDLIST) || (list->cMsgs && !list->prgdwMsgId))
        return E_INVALIDARG;
    if (to->id() == FOLDERID_ROOT || !m_index.folders.count(to->id())) return STORE_E_NOTFOUND;
    const std::string targetDir = FolderPath(to->id());
    for (DWORD i = 0; i < list->cMsgs; ++i) {
        const MESSAGEID id = list->prgdwMsgId[i];
        std::string path;
        if (HRESULT hr = MessageFile(from->id(), id, path); FAILED(hr)) return hr;
        // Read after MessageFile, which may have updated the entry to the file's current name.
        const std::string file = m_files[id];
        if (flags & CMF_MOVE) {
            if (from->id() == to->id()) continue;
            // Fails if the target already has that name, so no message is overwritten. The
            // original is unlinked only after the link exists.
            if (::link(path.c_str(), (targetDir + "/" + file).c_str()) != 0) return FromErrno(errno);
            ::unlink(path.c_str());
            // The entry in m_files is relative to the folder and keeps its value, since the file
            // has the same name in the target.
            m_index.messages[id].folder = to->id();
            m_dirty = true;
            continue;
        }
        const std::string unique = NewUniqueName();
        // Keeps the directory, which is four characters with its slash, and the flags. "cur/a:2,S"
        // becomes "cur/", the new unique name and ":2,S", so a read message stays read in the
        // copy.
        const std::string copy = file.substr(0, 4) + unique + (file.find(':') != std::string::npos ? file.substr(file.find(':')) : "");
        std::error_code ec;
        std::filesystem::copy_file(path, targetDir + "/" + copy, ec);
        if (ec) return FromErrno(ec.value());
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            // The modification time is the receipt time shown by ReadProps, so without this the
            // copy would appear to have just arrived.
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, (targetDir + "/" + copy).c_str(), times, 0);
        }
        const uint32_t newId = m_index.next++;
        m_index.messages[newId] = tvxwinmail::MessageEntry{to->id(), unique};
        m_files[newId] = copy;
        m_dirty = true;
    }
    return S_OK;
}

HRESULT CStoreNamespace::GetFirstSubFolder(STOREFOLDERID parent, FOLDERPROPS* props, HENUMSTORE* enumeration)
{
    CStoreCall call(this, "IStoreNamespace::GetFirstSubFolder");
    if (!props || !enumeration) return E_INVALIDARG;
    *enumeration = nullptr;
    if (FAILED(call.result())) return call.result();
    // Reports an unknown parent and picks up folders that other programs made or removed.
    if (HRESULT hr = ScanFolders(parent); FAILED(hr)) return hr;
    auto* e = new tagENUM;
    for (const auto& [id, f] : m_index.folders)
        if (f.parent == parent) e->ids.push_back(id);
    *enumeration = e;
    // The enumeration has been handed out by now, so it must be closed even when there are no
    // subfolders.
    if (e->ids.empty()) return S_FALSE;
    return FillFolderProps(e->ids[e->next++], props);
}

HRESULT CStoreNamespace::GetNextSubFolder(HENUMSTORE enumeration, FOLDERPROPS* props)
{
    CStoreCall call(this, "IStoreNamespace::GetNextSubFolder");
    if (!enumeration || !props) return E_INVALIDARG;
    if (FAILED(call.result())) return call.result();
    auto* e = static_cast<tagENUM*>(enumeration);
    while (e->next < e->ids.size()) {
        const uint32_t id = e->ids[e->next++];
        // Folders deleted since the snapshot are skipped.
        if (HasFolder(id)) return FillFolderProps(id, props);
    }
    return S_FALSE;
}

HRESULT CStoreNamespace::GetSubFolderClose(HENUMSTORE enumeration)
{
    CStoreCall call(this, "IStoreNamespace::GetSubFolderClose");
    delete static_cast<tagENUM*>(enumeration);
    return S_OK;
}

} // namespace

// The store needs no per-thread setup, so this and CoUninitialize exist just to satisfy callers.
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }

void CoUninitialize() {}

// Creates the one class known here, on the folder that GetWindowsMailStoreFolder names at that
// moment. The caller still has to call Initialize on the result.
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, DWORD, const GUID& iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return static_cast<HRESULT>(0x80040110u);   // CLASS_E_NOAGGREGATION
    if (!IsEqualGUID(clsid, CLSID_StoreNamespace)) return REGDB_E_CLASSNOTREG;
    auto* ns = new CStoreNamespace(Utf8FromWide(GetWindowsMailStoreFolder()));
    const HRESULT hr = ns->QueryInterface(iid, out);
    // Drops the reference from new. After a successful QueryInterface the caller's remains; after
    // a failed one this deletes the object.
    ns->Release();
    return hr;
}

// Picks the store path from the user whose files are being accessed. An empty result means no
// folder could be determined, and Initialize then fails with E_INVALIDARG.
std::u16string GetWindowsMailStoreFolder()
{
    std::string path;
    // The environment variables describe the account of the process, so they are not consulted in
    // this branch. If the lookup fails, the path stays empty and no other folder takes its place.
    if (const uid_t owner = static_cast<uid_t>(FileAccessUid()); owner != ::geteuid()) {
        // A run for another user's task opens that user's store, never the
        // service's own.
        LOGON_IDENTITY identity;
        if (LocalUserIdentity(owner, &identity) == 0 && !identity.home.empty()) path = identity.home + "/Maildir";
    } else if (const char* env = std::getenv("TARVENIX_WINDOWS_MAIL_DIR"); env && *env) {
        path = env;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        path = std::string(home) + "/Maildir";
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return WideFromUtf8(path);
}

// Null turns the hook off. The hook runs with the store mutex held and receives the name of the
// call, so a slow hook holds up the other threads that use the store.
void SetWindowsMailCallHook(void (*hook)(const char* call)) { g_hook = hook; }
