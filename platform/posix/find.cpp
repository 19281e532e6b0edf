// FindFirstFileW / FindNextFileW over getdents64.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files_internal.h"
#include "smb_internal.h"
#include "platform/reparse.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/listingmemory.h"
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

// ---- stored attributes read beside the listing -----------------------------------------------
// On a folder's first listing (no earlier record answers for it) every
// entry costs a statx and an attribute read, each a lookup of the name and
// each as dear as the other: a helper thread reads the attributes of a
// batch of entries while the listing thread takes their statx, so the two
// halves run at once instead of one after the other. The listing thread
// takes each entry's statx and then its attribute: the read the helper
// made, else (not yet claimed) makes it itself, so neither thread waits for
// the other beyond one read under way.

// A spinning thread's hint to the processor.
inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct AttributeBatch {
    struct Slot {
        std::atomic<uint8_t> state{0};   // 0 free, 1 being read, 2 read
        bool failed = false;
        bool unsupported = false;
        DWORD stored = INVALID_FILE_ATTRIBUTES;
    };
    int fd = -1;
    const std::string* folder = nullptr;
    const char* entries = nullptr;
    size_t filled = 0;
    std::unique_ptr<Slot[]> slots;   // one per entry of the batch, in its order
    size_t count = 0, room = 0;
    std::atomic<bool> stop{false};

    void Prepare(size_t entryCount)
    {
        if (entryCount > room) {
            slots.reset(new Slot[entryCount]);
            room = entryCount;
        }
        for (size_t i = 0; i < entryCount; ++i) slots[i].state.store(0, std::memory_order_relaxed);
        count = entryCount;
        stop.store(false, std::memory_order_relaxed);
    }
    // Claims slot i for the caller: false when the other thread has it.
    bool Claim(size_t i, uint8_t& seen)
    {
        seen = 0;
        return slots[i].state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_acquire);
    }
    // Entry i's attribute, read by the helper or now.
    DWORD Take(size_t i, const char* name, bool* unsupported, bool* failed)
    {
        uint8_t seen = 0;
        if (Claim(i, seen)) return ReadDosAttributesAt(fd, *folder, name, unsupported, failed);
        // One read under way; a helper put off the processor meanwhile is
        // given the processor rather than waited for spinning.
        for (int spin = 1; seen != 2; ++spin) {
            if (spin % 256 == 0)
                std::this_thread::yield();
            else
                SpinPause();
            seen = slots[i].state.load(std::memory_order_acquire);
        }
        *failed = slots[i].failed;
        if (slots[i].unsupported) *unsupported = true;
        return slots[i].stored;
    }
};

// A helper's thread lives while its listing or listing run does (a large
// folder pays for its start many times over), so listings leave no thread
// behind.
class CAttributeHelper {
public:
    ~CAttributeHelper()
    {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit.store(true, std::memory_order_release);
            m_wake.notify_one();
        }
        m_thread.join();
    }
    // Starts the thread with every signal blocked (signals stay the other
    // threads' to take); false when no thread can be made.
    bool Start()
    {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (...) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return m_thread.joinable();
    }
    // One listing at a time uses a helper (a listing opened inside another
    // reads on its own thread).
    bool Lend() { return !m_lent.exchange(true, std::memory_order_acquire); }
    void Return() { m_lent.store(false, std::memory_order_release); }
    void Post(AttributeBatch* batch)
    {
        m_posted.store(batch, std::memory_order_release);
        std::lock_guard<std::mutex> hold(m_lock);
        m_wake.notify_one();
    }
    // The batch given back: no read of it is running or to come.
    void Finish(AttributeBatch* batch)
    {
        batch->stop.store(true, std::memory_order_relaxed);
        for (AttributeBatch* b = m_posted.load(std::memory_order_acquire); b == batch;
             b = m_posted.load(std::memory_order_acquire))
            m_posted.wait(b, std::memory_order_acquire);
    }

private:
    // The listing posts its next batch soon after its last: the helper
    // stays awake that long rather than be woken again.
    static constexpr auto kAwake = std::chrono::microseconds(200);

    // The next batch, or null once the listing ends.
    AttributeBatch* NextBatch()
    {
        const auto until = std::chrono::steady_clock::now() + kAwake;
        for (int spin = 1;; ++spin) {
            if (AttributeBatch* b = m_posted.load(std::memory_order_acquire)) return b;
            if (m_quit.load(std::memory_order_acquire)) return nullptr;
            SpinPause();
            if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        std::unique_lock<std::mutex> hold(m_lock);
        AttributeBatch* b = nullptr;
        m_wake.wait(hold, [&] {
            b = m_posted.load(std::memory_order_acquire);
            return b || m_quit.load(std::memory_order_acquire);
        });
        return b;
    }
    void Loop()
    {
        while (AttributeBatch* b = NextBatch()) {
            Read(*b);
            m_posted.store(nullptr, std::memory_order_release);
            m_posted.notify_all();
        }
    }
    static void Read(AttributeBatch& b)
    {
        size_t at = 0;
        for (size_t i = 0; i < b.count && at < b.filled; ++i) {
            const auto* e = reinterpret_cast<const dirent64*>(b.entries + at);
            at += e->d_reclen;
            if (b.stop.load(std::memory_order_relaxed)) return;
            uint8_t seen = 0;
            if (!b.Claim(i, seen)) continue;   // the listing thread read it
            AttributeBatch::Slot& s = b.slots[i];
            s.failed = s.unsupported = false;
            s.stored = ReadDosAttributesAt(b.fd, *b.folder, e->d_name, &s.unsupported, &s.failed);
            s.state.store(2, std::memory_order_release);
            if (s.unsupported) return;   // the file system keeps none
        }
    }

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::atomic<AttributeBatch*> m_posted{nullptr};   // the batch to read, until read
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_lent{false};
};

// The helper of this thread's listing run (CListingRunScope), made at its
// first large folder.
struct ListingRun {
    std::shared_ptr<CAttributeHelper> helper;
    bool failed = false;   // no thread could be made
};
thread_local ListingRun* t_listingRun = nullptr;

// A helper for one listing: the run's when there is one and it is free,
// else one of the listing's own; null when no thread can be made.
std::shared_ptr<CAttributeHelper> LendHelper()
{
    ListingRun* run = t_listingRun;
    if (run && !run->helper && !run->failed) {
        auto h = std::make_shared<CAttributeHelper>();
        if (h->Start())
            run->helper = std::move(h);
        else
            run->failed = true;
    }
    if (run && run->helper && run->helper->Lend()) return run->helper;
    auto own = std::make_shared<CAttributeHelper>();
    if (!own->Start()) return nullptr;
    own->Lend();
    return own;
}

// Fewer entries than this in a batch are read on the listing's own thread:
// starting the helper would cost more than it saves.
constexpr size_t kFewestHelpedEntries = 256;

class CFindObject final : public CKernelObject {
public:
    CFindObject() : CKernelObject(Kind::FindFile) {}
    ~CFindObject() override
    {
        ReleaseHelper();
        if (fd >= 0) ::close(fd);
        GiveEntryBuffer(entries);
    }
    // The running batch's reads ended: the entries may be read again.
    void EndBatch()
    {
        if (!batchPosted) return;
        helper->Finish(&batch);
        batchPosted = false;
    }
    void ReleaseHelper()
    {
        EndBatch();
        if (helper) helper->Return();
        helper.reset();
    }
    // A fresh batch of entries: its attributes read beside the listing.
    void PostBatch()
    {
        ordinal = 0;
        if (!helped || noStoredAttributes) return;
        size_t count = 0;
        for (size_t at = 0; at < filled; ++count) at += reinterpret_cast<const dirent64*>(entries + at)->d_reclen;
        if (count < kFewestHelpedEntries) return;
        if (!helper && !(helper = LendHelper())) {
            helped = false;
            return;
        }
        batch.fd = fd;
        batch.folder = &folder;
        batch.entries = entries;
        batch.filled = filled;
        batch.Prepare(count);
        helper->Post(&batch);
        batchPosted = true;
    }
    bool helped = false;                  // attributes may be read beside the listing
    std::shared_ptr<CAttributeHelper> helper;
    AttributeBatch batch;
    bool batchPosted = false;
    uint32_t ordinal = 0;                 // the batch's entry being taken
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
// index: the entry's place in its batch.
bool FillAt(CFindObject& f, const char* entry, uint32_t index, std::u16string_view name, WIN32_FIND_DATAW* data)
{
    FileStat st;
    if (StatAt(f.fd, entry, st) != 0) {
        f.memory.complete = false;
        return false;
    }
    DWORD stored = INVALID_FILE_ATTRIBUTES;
    if (!st.dangling && !f.noStoredAttributes && !RecallStoredAttributes(f.memory, st, &stored)) {
        bool failed = false;
        if (f.batchPosted && index < f.batch.count) {
            stored = f.batch.Take(index, entry, &f.noStoredAttributes, &failed);
        } else {
            stored = ReadDosAttributesAt(f.fd, f.folder, entry, &f.noStoredAttributes, &failed);
        }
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
            f.EndBatch();
            const ssize_t n = ::getdents64(f.fd, f.entries, kEntryBytes);
            if (n <= 0) {
                const int e = errno;
                f.ReleaseHelper();
                if (n < 0) f.memory.complete = false;
                SetLastError(n < 0 ? Win32FromErrno(e) : ERROR_NO_MORE_FILES);
                EndFolderMemory(f.memory);
                return false;
            }
            f.filled = static_cast<size_t>(n);
            f.at = 0;
            f.PostBatch();
        }
        const auto* e = reinterpret_cast<const dirent64*>(f.entries + f.at);
        f.at += e->d_reclen;
        const uint32_t index = f.ordinal++;
        // A native name has at most 255 bytes, and no more units.
        char16_t wide[256];
        const std::string_view native(e->d_name);
        const std::u16string_view name(wide, WideNameFromNative(native.substr(0, 255), wide));
        if (!f.matchAll && !Matches(f.pattern, name)) continue;
        if (FillAt(f, e->d_name, index, name, data)) return true;   // gone meanwhile: skip it
    }
}

} // namespace

CListingRunScope::CListingRunScope() : m_previous(t_listingRun) { t_listingRun = new ListingRun(); }

CListingRunScope::~CListingRunScope()
{
    delete t_listingRun;
    t_listingRun = static_cast<ListingRun*>(m_previous);
}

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
    // No earlier record answers for this folder's attributes: each entry's
    // is read, beside the listing in a large folder.
    if (f->matchAll && !f->memory.recalled) f->helped = true;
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
