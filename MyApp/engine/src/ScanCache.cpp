// The scan cache and the resume file (engine/ScanCache.h).
#include "engine/ScanCache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TaskStorage.h"
#include "engine/Kestranehroniser.h"
#include "engine/TaskLog.h"
#include "filesys/FileTree.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Crc32.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "platform/files.h"
#include "platform/istream.h"
#include "platform/listingmemory.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskStatistics.h"

using namespace taskstorage;

namespace {

constexpr const WCHAR* kScanHeader = u"_VYK_ScanHeader";
constexpr const WCHAR* kScanData = u"_VYK_ScanData";
constexpr const WCHAR* kScanDataNew = u"_VYK_ScanDataNew";
constexpr const WCHAR* kScanDataBak = u"_VYK_ScanDataBak";
constexpr const WCHAR* kResumeHeader = u"_VYK_ResumeHeader";
// Beside the snapshot: its length and CRC-32, so a damaged snapshot is
// never read as a shorter tree. Older readers open streams by name and
// never see it; a snapshot without one (an older writer) is read as it is.
constexpr const WCHAR* kScanDataSum = u"_VYK_ScanDataSum";

// Running length and CRC-32 of bytes given in any number of pieces. crc holds the raw register
// between calls and Value() inverts it, so a sum with nothing added has size 0 and value 0
// (~0xFFFFFFFF). Compare Value() with a stored checksum, not crc.
struct StreamSum {
    uint64_t size = 0;
    uint32_t crc = 0xFFFFFFFFu;
    void Add(const void* bytes, ULONG n)
    {
        Crc32Update(bytes, n, &crc);
        size += n;
    }
    uint32_t Value() const { return ~crc; }
};

// Called by SaveScanCache once the new snapshot is written but before the old one is removed; a
// nonzero answer ends the save there. Null means no hook.
std::atomic<int (*)()> g_faultHook{nullptr};

// Leaves the stream just behind the flag, where the statistics begin, and hands it out through
// keep if asked. When the version is too new the answer is false but *version is already filled
// in; LoadScanCache relies on that to tell a newer file from a damaged one, so callers set it to 0
// first.
bool ReadScanHeader(IStorage* root, uint32_t* version, uint32_t* flag, IStream** keep)
{
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(root, kScanHeader, &s))) return false;
    char magic[8];
    if (ReadExact(s.get(), magic, 8) != S_OK || std::memcmp(magic, kMagic, 8) != 0) return false;
    if (Read32(s.get(), version) != S_OK || Read32(s.get(), flag) != S_OK) return false;
    if (*version > kScanCacheVersion) return false;
    if (keep) {
        // The caller gets a reference of its own, because s gives up its reference on return.
        s->AddRef();
        *keep = s.get();
    }
    return true;
}

bool StatePath(const tagSYNC_ITEM* task, const WCHAR* extension, WCHAR* out, int size)
{
    return GetTaskStateFilePath(task, extension, out, size) != 0;
}

// A stream a writer only writes into, kept on the caller's stack: it
// answers no interface, counts no references and cannot be read.
class CWriteOnlySink : public IStream {
public:
    HRESULT QueryInterface(const GUID&, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG* read) override
    {
        if (read) *read = 0;
        return STG_E_INVALIDFUNCTION;
    }

protected:
    // Protected and not virtual: a sink lives on the stack under its final type and cannot be
    // deleted through this base.
    ~CWriteOnlySink() = default;
};

// Takes what a writer would write and tells whether the stored stream
// holds the very same bytes; the first difference ends the writing.
class CSameBytesSink final : public CWriteOnlySink {
public:
    // The stored stream is borrowed, must outlive the sink and must stand at its start, since
    // Write compares from wherever it stands. A stream whose length cannot be asked counts as
    // different.
    explicit CSameBytesSink(IStream* stored) : m_stored(stored)
    {
        STATSTG st{};
        if (stored->Stat(&st, STATFLAG_NONAME) == S_OK) m_storedSize = st.cbSize.QuadPart;
        else m_same = false;
    }
    // The length test catches a stored stream that is longer: if the writer sends 10 bytes that
    // all match but 12 are stored, m_position is 10, m_storedSize is 12 and the answer is false.
    bool Same() const { return m_same && m_position == m_storedSize; }
    const StreamSum& Sum() const { return m_sum; }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written) *written = 0;
        if (m_same && size) {
            m_scratch.resize(size);
            ULONG got = 0;
            // Getting fewer bytes than asked for means the stored stream ends too early, which is
            // a difference like any other.
            m_same = m_stored->Read(m_scratch.data(), size, &got) == S_OK && got == size &&
                     std::memcmp(m_scratch.data(), buffer, size) == 0;
        }
        // m_same does not turn true again, so after the first difference each later write fails
        // too and the writer can give up early.
        if (!m_same) return STG_E_WRITEFAULT;
        // Only bytes that matched are summed. Once Same() is true, this is also the sum of the
        // stored stream, and StoredSnapshotIs can check the stored checksum without a second read.
        m_sum.Add(buffer, size);
        m_position += size;
        if (written) *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        // Writers only ask where they are.
        if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
        if (newPosition) newPosition->QuadPart = m_position;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* out, DWORD) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = STATSTG{};
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = m_position;
        return S_OK;
    }

private:
    IStream* m_stored;
    uint64_t m_storedSize = 0;
    uint64_t m_position = 0;
    bool m_same = true;
    std::vector<BYTE> m_scratch;
    StreamSum m_sum;
};

// Passes a writer's bytes on to a stream and sums them.
class CSummingSink final : public CWriteOnlySink {
public:
    explicit CSummingSink(IStream* to) : m_to(to) {}
    const StreamSum& Sum() const { return m_sum; }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        ULONG done = 0;
        const HRESULT hr = m_to->Write(buffer, size, &done);
        // Sums what the target says it took, not what was offered: if 100 bytes are offered and 60
        // taken, the sum covers 60 and still describes the stream.
        m_sum.Add(buffer, done);
        if (written) *written = done;
        return hr;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        // Real moves are refused because the sum runs over the bytes in the order they are
        // written; going back to overwrite a count would leave the sum describing other bytes than
        // the stream holds.
        if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
        return m_to->Seek(move, origin, newPosition);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return m_to->SetSize(size); }
    HRESULT Commit(DWORD flags) override { return m_to->Commit(flags); }
    HRESULT Stat(STATSTG* out, DWORD flags) override { return m_to->Stat(out, flags); }

private:
    IStream* m_to;
    StreamSum m_sum;
};

// Writes the length as 64 bits, then the finished CRC as 32 bits, the order in which ReadSum takes
// them back. The caller commits.
bool WriteSum(IStorage* storage, const StreamSum& sum)
{
    Ref<IStream> s;
    return SUCCEEDED(CreateStreamWrite(storage, kScanDataSum, &s)) && Write64(s.get(), sum.size) == S_OK &&
           Write32(s.get(), sum.Value()) == S_OK;
}

// 1 read, 0 none stored, -1 unreadable.
int ReadSum(IStorage* storage, uint64_t* size, uint32_t* crc)
{
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(storage, kScanDataSum, &s))) return 0;
    // A stream that exists but ends too early gives -1, not 0: LoadScanCache accepts a missing sum
    // but treats a broken one as damage.
    return Read64(s.get(), size) == S_OK && Read32(s.get(), crc) == S_OK ? 1 : -1;
}

// Length and CRC-32 of the whole stream, read from its start.
bool SumOfStream(IStream* s, StreamSum& sum)
{
    const LARGE_INTEGER start{};
    if (s->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) return false;
    std::vector<BYTE> buffer(1 << 16);
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
        // Tests for failure rather than for S_OK, since a short read at the end may answer
        // S_FALSE. The loop ends on a read of no bytes: 150000 bytes come as 65536, 65536, 18928
        // and then 0 when each read fills the buffer.
        if (FAILED(hr)) return false;
        if (got == 0) break;
        sum.Add(buffer.data(), got);
    }
    // Rewinds, so the caller can parse the same stream from its first record.
    return s->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK;
}

// Everything a stream kept in memory holds.
bool AllBytesOf(IStream* m, std::vector<BYTE>& out)
{
    STATSTG st{};
    // The limit keeps the length within what one ULONG read can ask for; a stream of 0x7FFFFFFF
    // bytes or more is refused.
    if (m->Stat(&st, STATFLAG_NONAME) != S_OK || st.cbSize.QuadPart >= 0x7FFFFFFF) return false;
    out.resize(static_cast<size_t>(st.cbSize.QuadPart));
    const LARGE_INTEGER start{};
    // The writer left the position at the end, so it has to go back to the start before reading.
    // An empty stream is a success with an empty vector.
    return m->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK &&
           (out.empty() || ReadExact(m, out.data(), static_cast<ULONG>(out.size())) == S_OK);
}

// The header stream's bytes as a save writes them.
bool ScanHeaderBytes(const tagSYNC_ITEM* task, std::vector<BYTE>& out)
{
    IStream* m = SHCreateMemStream(nullptr, 0);
    if (!m) return false;
    bool ok = WriteExact(m, kMagic, 8) == S_OK && Write32(m, kScanCacheVersion) == S_OK &&
              Write32(m, kScanCacheFlag) == S_OK &&
              GetProgramTaskStatistics()->SerializeStatistics(m, 1, task->bServiceTask ? 1 : 0, kScanCacheVersion);
    ok = ok && AllBytesOf(m, out);
    m->Release();
    return ok;
}

// A missing stream is a difference even when bytes is empty. With empty bytes nothing is written
// to the sink, and Same() then holds only if the stored stream is empty as well.
bool StoredStreamIs(IStorage* parent, const WCHAR* name, const std::vector<BYTE>& bytes)
{
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(parent, name, &s))) return false;
    CSameBytesSink sink(s.get());
    return (bytes.empty() || WriteExact(&sink, bytes.data(), static_cast<ULONG>(bytes.size())) == S_OK) &&
           sink.Same();
}

bool HasElement(IStorage* parent, const WCHAR* name)
{
    Ref<IStream> s;
    return SUCCEEDED(OpenStreamRead(parent, name, &s));
}

// Whether the task's stored snapshot is already the tree a save would
// write (and nothing is left of an earlier, interrupted save).
bool StoredSnapshotIs(IStorage* file, const WCHAR* name, CFileTreeNode* root, int onlyScanSource)
{
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file, name, 0, &storage))) return false;
    // Either name is a trace of a save that did not finish. Answering false makes SaveScanCache go
    // through its full sequence, which clears both names.
    if (HasElement(storage.get(), kScanDataNew) || HasElement(storage.get(), kScanDataBak)) return false;
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(storage.get(), kScanData, &s))) return false;
    CSameBytesSink sink(s.get());
    // Runs the real serialiser against the stored bytes, with the same version, flag and
    // onlyScanSource as the save uses. If these arguments drifted apart from those in
    // SaveScanCache, the comparison would no longer speak for what the save writes.
    if (root->SerializeNodeStream(&sink, 1, kScanCacheVersion, kScanCacheFlag, onlyScanSource) != 0 || !sink.Same())
        return false;
    // A snapshot of an older writer gets its sum written.
    uint64_t size = 0;
    uint32_t crc = 0;
    return ReadSum(storage.get(), &size, &crc) == 1 && size == sink.Sum().size && crc == sink.Sum().Value();
}

// Takes the streams a writer creates into memory, to be held against
// what is stored before anything is written.
class CRecordingStorage final : public IStorage {
public:
    // Gives up the recorder's own references; those handed to the writer are the writer's to
    // release.
    ~CRecordingStorage()
    {
        for (auto& [name, stream] : m_streams) stream->Release();
    }
    HRESULT QueryInterface(const GUID&, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Each stream gets two references, one for the writer and one for the recorder, so its bytes
    // are still there after the writer has released it. The mode flags are ignored.
    HRESULT CreateStream(LPCWSTR name, DWORD, DWORD, DWORD, IStream** out) override
    {
        if (!name || !out) return STG_E_INVALIDPOINTER;
        *out = SHCreateMemStream(nullptr, 0);
        if (!*out) return STG_E_INSUFFICIENTMEMORY;
        (*out)->AddRef();
        m_streams.emplace_back(std::u16string(name), *out);
        return S_OK;
    }
    // The calls refused from here on are ones the recorder cannot answer. A writer that needs one
    // and reports the failure makes StoredResumeStateIs answer false, so the real save runs.
    HRESULT OpenStream(LPCWSTR, void*, DWORD, DWORD, IStream**) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CreateStorage(LPCWSTR, DWORD, DWORD, DWORD, IStorage**) override { return STG_E_INVALIDFUNCTION; }
    HRESULT OpenStorage(LPCWSTR, IStorage*, DWORD, SNB, DWORD, IStorage**) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(DWORD, const GUID*, SNB, IStorage*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT MoveElementTo(LPCWSTR, IStorage*, LPCWSTR, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return STG_E_INVALIDFUNCTION; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return STG_E_INVALIDFUNCTION; }
    HRESULT DestroyElement(LPCWSTR) override { return STG_E_INVALIDFUNCTION; }
    HRESULT RenameElement(LPCWSTR, LPCWSTR) override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetElementTimes(LPCWSTR, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT SetClass(const GUID&) override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetStateBits(DWORD, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }

    // Whether every recorded stream is already stored in storage as it is.
    bool AllStoredIn(IStorage* storage) const;

private:
    std::vector<std::pair<std::u16string, IStream*>> m_streams;
};

bool CRecordingStorage::AllStoredIn(IStorage* storage) const
{
    std::vector<BYTE> bytes;
    for (const auto& [name, stream] : m_streams)
        if (!AllBytesOf(stream, bytes) || !StoredStreamIs(storage, name.c_str(), bytes)) return false;
    return true;
}

// Whether the task's stored resume state is already what the manager
// would save.
bool StoredResumeStateIs(IStorage* file, const WCHAR* name, CSharedReadWriteFileMngr* manager)
{
    const std::vector<BYTE> magic(kMagic, kMagic + 8);
    if (!StoredStreamIs(file, kResumeHeader, magic)) return false;
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file, name, 0, &storage))) return false;
    CRecordingStorage wanted;
    return manager->SaveResumeState(&wanted) && manager->SaveTempResumeTable(&wanted) &&
           wanted.AllStoredIn(storage.get());
}

// Returns 1 only if the element was there, was removed and the removal was committed; a task that
// has nothing stored gives 0, like a failure.
int DeleteTaskElement(tagSYNC_ITEM* task, const WCHAR* extension)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !StatePath(task, extension, path, MAX_PATH * 2)) return 0;
    // Declared before the storage, and so destroyed after it: the file is closed while the lock is
    // still held. The other functions here keep the same order.
    CStorageLock lock;
    Ref<IStorage> root;
    if (FAILED(OpenStateFile(path, 1, 0, 0, &root))) return 0;
    WCHAR name[29];
    StorageNameOf(task, name);
    if (FAILED(root->DestroyElement(name))) return 0;
    return SUCCEEDED(root->Commit(STGC_DEFAULT)) ? 1 : 0;
}

} // namespace

void SetScanCacheFaultHook(int (*hook)()) { g_faultHook = hook; }

// One object for the whole process, created on the first call and not to be deleted by callers.
// LoadScanStatistics fills it and each SaveScanCache writes it into the header.
CTaskStatistics* GetProgramTaskStatistics()
{
    static CTaskStatistics statistics;
    return &statistics;
}

// The path depends on the kind of task and the extension, not on the task itself. Tasks of one
// kind therefore share a file, and each finds its own part through StorageNameOf.
int GetTaskStateFilePath(const tagSYNC_ITEM* task, const WCHAR* extension, WCHAR* out, int size)
{
    if (!task || !extension || !out || size < 1) return 0;
    return GetTaskFileSiblingChecked(task->bServiceTask ? kServiceTaskFile : kUserTaskFile, out,
                                     static_cast<size_t>(size), extension);
}

namespace {

// The damaged file is kept aside for a look; the next save writes a new one.
void KeepDamaged(const WCHAR* path)
{
    const std::u16string aside = std::u16string(path) + u".damaged";
    // FALSE lets the copy replace an earlier one, so only the latest damaged file is kept. It is a
    // copy, not a move: the file itself stays where it is.
    CopyFileW(path, aside.c_str(), FALSE);
}

} // namespace

// Returns 1 only when the whole snapshot was read and checked. 0 covers a first run, a file held
// by another program, a newer format and damage; only damage fills the text, so a caller that must
// tell them apart needs that argument.
int LoadScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource, std::u16string* damage)
{
    WCHAR path[MAX_PATH * 2];
    if (damage) damage->clear();
    if (!task || !root || !StatePath(task, u".knn", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    // Whatever part is damaged, the run has no snapshot (as a first run):
    // nothing is deleted on the ground of a state it cannot read.
    auto damaged = [&](const char16_t* what) {
        // The reader may have built part of the tree before the fault showed; a partial tree would
        // look like a snapshot with files missing.
        root->RemoveAll();
        const std::u16string text =
            std::u16string(u"The scan cache ") + path + u" is damaged (" + what + u"); the run has no snapshot";
        AppLogPrintf(u"%s-%s", text.c_str(), task->General.szTaskName);
        if (damage) *damage = text;
        KeepDamaged(path);
        return 0;
    };
    // Asked before opening, so that a missing file is not reported as damage.
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return 0;   // a first run
    Ref<IStorage> file;
    const HRESULT opened = OpenStateFile(path, 0, 0, 1, &file);
    // A file that is merely in use says nothing about its content, so it is neither copied aside
    // nor reported as damage.
    if (opened == STG_E_SHAREVIOLATION || opened == STG_E_LOCKVIOLATION) {
        AppLogPrintf(u"The scan cache %s is held by another program; the run has no snapshot-%s", path,
                     task->General.szTaskName);
        return 0;
    }
    if (FAILED(opened)) return damaged(u"the file cannot be read");
    uint32_t version = 0, flag = 0;
    if (!ReadScanHeader(file.get(), &version, &flag, nullptr)) {
        // version is still 0 if the failure came before it was read, which leads to damage; a
        // value above kScanCacheVersion means a newer writer, whose file is left alone.
        if (version <= kScanCacheVersion) return damaged(u"its header");
        AppLogPrintf(u"The scan cache %s was written by a newer version; the run has no snapshot-%s", path,
                     task->General.szTaskName);
        return 0;
    }
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;   // the task's first run
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(storage.get(), kScanData, &s))) return 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    const int stored = ReadSum(storage.get(), &size, &crc);
    if (stored < 0) return damaged(u"its checksum");
    StreamSum sum;
    // The whole stream is summed before a single record is parsed, so bytes that fail the checksum
    // do not reach the reader.
    if (!SumOfStream(s.get(), sum)) return damaged(u"the snapshot cannot be read");
    if (stored == 0)
        AppLogPrintf(u"The scan cache of the task has no checksum (an older version wrote it); it is read as it is-%s",
                     task->General.szTaskName);
    else if (size != sum.size || crc != sum.Value())
        return damaged(u"checksum mismatch");
    // Passes the version and flag from the file, not the current constants, so that an older
    // layout is read as it was written. Here 0 means read and 1 write, and the result 0 means
    // success.
    const int rc = root->SerializeNodeStream(s.get(), 0, version, flag, onlyScanSource);
    if (rc != 0) return damaged(u"its records");
    // A count smaller than the records stored leaves some unread.
    ULARGE_INTEGER at{};
    const LARGE_INTEGER none{};
    // With 1000 bytes summed and the reader standing at 900, the last 100 were not taken into the
    // tree. For a snapshot without a checksum this is the one check on its length.
    if (s->Seek(none, STREAM_SEEK_CUR, &at) != S_OK || at.QuadPart != sum.size)
        return damaged(u"a count disagrees with its records");
    return 1;
}

// Returns 1 only if the stored snapshot now equals the tree. When the previous snapshot is kept
// the answer is 0, although nothing failed.
int SaveScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !root || !StatePath(task, u".knn", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    CreateDirectoryTree(path, 1, 0);
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 1, 1, 1, &file))) return 0;
    std::vector<BYTE> header;
    // Made before the first write, so a failure here leaves the stored header and snapshot as they
    // were.
    if (!ScanHeaderBytes(task, header)) return 0;
    // Folders whose listing failed were not seen: the old snapshot stays.
    const bool keepSnapshot = task->pEngine && task->pEngine->KeepsPreviousSnapshot();
    WCHAR name[29];
    StorageNameOf(task, name);
    // A run that changed nothing the file holds leaves the file untouched:
    // rewriting it would only cost the disk.
    if (StoredStreamIs(file.get(), kScanHeader, header) &&
        (keepSnapshot || StoredSnapshotIs(file.get(), name, root, onlyScanSource)))
        return keepSnapshot ? 0 : 1;
    {
        Ref<IStream> h;
        if (FAILED(CreateStreamWrite(file.get(), kScanHeader, &h))) return 0;
        if (WriteExact(h.get(), header.data(), static_cast<ULONG>(header.size())) != S_OK) return 0;
    }
    if (keepSnapshot) return 0;

    Ref<IStorage> storage;
    if (FAILED(OpenOrCreateChildStorage(file.get(), name, &storage))) return 0;
    StreamSum sum;
    {
        // The new tree goes under a name of its own while the old snapshot is still in place, so a
        // serialiser that fails halfway costs nothing. The block closes the stream, which has to
        // happen before it can be renamed.
        Ref<IStream> s;
        if (FAILED(CreateStreamWrite(storage.get(), kScanDataNew, &s))) return 0;
        CSummingSink sink(s.get());
        if (root->SerializeNodeStream(&sink, 1, kScanCacheVersion, kScanCacheFlag, onlyScanSource) != 0) return 0;
        sum = sink.Sum();
    }
    if (int (*hook)() = g_faultHook.load(); hook && hook()) return 0;
    // Results are ignored, since either name may be absent, as on a task's first save. The old
    // data must be gone before the rename, which needs its name free.
    storage->DestroyElement(kScanDataBak);
    storage->DestroyElement(kScanData);
    if (FAILED(storage->RenameElement(kScanDataNew, kScanData))) return 0;
    // Cut off before this, the old sum no longer fits: the next run finds
    // no snapshot, which deletes nothing.
    if (!WriteSum(storage.get(), sum)) return 0;
    // The task's storage is closed before the file that contains it is committed.
    storage.Reset();
    return SUCCEEDED(file->Commit(STGC_DEFAULT)) ? 1 : 0;
}

// Needs no task: the statistics lie in the header shared by all tasks of one kind. ReadScanHeader
// leaves s at the first byte of them.
int LoadScanStatistics(int service)
{
    WCHAR path[MAX_PATH * 2];
    if (!GetTaskFileSiblingChecked(service ? kServiceTaskFile : kUserTaskFile, path, MAX_PATH * 2, u".knn")) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 0, 0, 1, &file))) return 0;
    uint32_t version = 0, flag = 0;
    Ref<IStream> s;
    if (!ReadScanHeader(file.get(), &version, &flag, &s)) return 0;
    // A header of this version or below is taken to hold no statistics, so nothing is read from
    // it.
    if (version <= kScanStatisticsSince) return 0;
    // Unlike SerializeNodeStream, this serialiser answers nonzero for success.
    return GetProgramTaskStatistics()->SerializeStatistics(s.get(), 0, service ? 1 : 0, version) ? 1 : 0;
}

int DeleteTaskScanCache(tagSYNC_ITEM* task) { return DeleteTaskElement(task, u".knn"); }

int DeleteTaskResumeData(tagSYNC_ITEM* task) { return DeleteTaskElement(task, u".rsm"); }

int SaveResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !manager || !StatePath(task, u".rsm", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    CreateDirectoryTree(path, 1, 0);
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 1, 1, 1, &file))) return 0;
    WCHAR name[29];
    StorageNameOf(task, name);
    // Nothing to resume now as before (the usual end of a run): the file
    // stays as it is.
    if (StoredResumeStateIs(file.get(), name, manager)) return 1;
    {
        Ref<IStream> h;
        if (FAILED(CreateStreamWrite(file.get(), kResumeHeader, &h)) || WriteExact(h.get(), kMagic, 8) != S_OK)
            return 0;
    }
    Ref<IStorage> storage;
    if (FAILED(OpenOrCreateChildStorage(file.get(), name, &storage))) return 0;
    int ok = manager->SaveResumeState(storage.get());
    // The table is saved only after the state succeeded, and both results end up in ok.
    if (ok) ok = manager->SaveTempResumeTable(storage.get());
    storage.Reset();
    if (FAILED(file->Commit(STGC_DEFAULT))) return 0;
    return ok;
}

int LoadResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !manager || !StatePath(task, u".rsm", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 0, 0, 1, &file))) return 0;
    {
        Ref<IStream> h;
        char magic[8];
        if (FAILED(OpenStreamRead(file.get(), kResumeHeader, &h)) || ReadExact(h.get(), magic, 8) != S_OK ||
            std::memcmp(magic, kMagic, 8) != 0)
            return 0;
    }
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
    // The return value tells about the resume state alone; the table is loaded after it, in the
    // order of saving, and its outcome is not reported.
    const int ok = manager->LoadResumeState(storage.get());
    manager->LoadTempResumeTable(storage.get());
    return ok;
}

namespace {
// Guards the set of loaded paths and keeps a load and a save of the listing memory from
// overlapping.
std::mutex g_listingMemoryLock;
}

int LoadTaskListingMemory(const tagSYNC_ITEM* task)
{
    static std::set<std::u16string> loaded;
    WCHAR path[MAX_PATH * 2];
    if (!task || !StatePath(task, u".klm", path, MAX_PATH * 2)) return 0;
    std::lock_guard<std::mutex> hold(g_listingMemoryLock);
    // Tasks of one kind share the path, so the first one reads the file and later ones return
    // here; reading again would bring the older stored state over what the process has gathered
    // since.
    if (!loaded.insert(path).second) return 1;
    if (LoadListingMemory(path)) return 1;
    AppLogPrintf(u"The listing memory %s is damaged; every file's attributes are read-%s", path,
                 task->General.szTaskName);
    return 0;
}

// The task only picks the file; what is written is the process's listing memory, not a part
// belonging to this task.
int SaveTaskListingMemory(const tagSYNC_ITEM* task)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !StatePath(task, u".klm", path, MAX_PATH * 2)) return 0;
    std::lock_guard<std::mutex> hold(g_listingMemoryLock);
    CreateDirectoryTree(path, 1, 0);
    return SaveListingMemory(path) ? 1 : 0;
}
