/*
 * Implements compound files (structured storage) over an in-memory tree of nodes: opening parses a
 * file into the tree, and stream and storage objects read and change its nodes. The objects of one
 * open file share one CDocFile, which holds the tree, the file handle, the dirty mark and the lock
 * their methods take. Changes reach the disk when the whole tree is serialized into a replacement
 * file: for a direct file at a Commit or when the last object lets go, for a transacted one at the
 * Commit of its root. An element counts its open objects in its node, and one removed while open
 * is marked gone, after which its objects answer STG_E_REVERTED.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CompoundFile.h"
#include "files_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/storage.h"
#include "platform/system.h"
#include "platform/wstr.h"

using namespace tvxcfb;

// malloc(0) may return null, which callers would take for lack of memory, so an empty request gets
// one byte.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
// With size 0, realloc may free the block and return null; asking for one byte keeps null meaning
// failure, with the old block still valid.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) { return std::realloc(block, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace {

// The current system time as one 64-bit FILETIME count, the form in which nodes keep their times.
ULONGLONG Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ft.dwLowDateTime | (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32);
}

// Splits a node's time into halves, the reverse of Now: 0x180000000 becomes low 0x80000000 and
// high 1.
FILETIME ToFileTime(ULONGLONG v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Maps a Win32 error to the storage code for it. Errors without a counterpart become otherwise,
// which the caller picks for the operation at hand, such as STG_E_WRITEFAULT while writing and
// STG_E_FILENOTFOUND while opening.
HRESULT FromWin32(DWORD e, HRESULT otherwise)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND: return STG_E_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
    case ERROR_SHARING_VIOLATION: return STG_E_SHAREVIOLATION;
    case ERROR_LOCK_VIOLATION: return STG_E_LOCKVIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    case ERROR_WRITE_PROTECT: return STG_E_DISKISWRITEPROTECTED;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return STG_E_INVALIDNAME;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return STG_E_INSUFFICIENTMEMORY;
    default: return otherwise;
    }
}

// The two low bits hold the access: 0 reads, 1 writes, 2 does both. The value 3 would pass as
// reading here, but CheckRootMode and CheckChildMode refuse it before an object gets such a mode.
bool ModeReads(DWORD mode) { return (mode & 3) != STGM_WRITE; }
bool ModeWrites(DWORD mode) { return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE; }

// What every element object of one open file shares.
class CDocFile {
public:
    // Runs when the last stream, storage or local DocPtr lets go, so a direct file that was never
    // committed is still written here. Uncommitted changes of a transacted file are dropped.
    ~CDocFile()
    {
        // A direct file keeps what was written to it; an error here has
        // nobody left to hear it.
        if (!transacted && dirty) Flush();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    // Writes the whole tree as a new file that replaces the old one; with
    // sync false it is not flushed to the disk first.
    HRESULT Flush(bool sync = true)
    {
        // The file is written as it is laid out, never whole in memory.
        class CReplaceSink final : public Sink {
        public:
            explicit CReplaceSink(CFileReplace& to) : m_to(to) {}
            // Takes the size of the coming file; Put measures the halfway point against it.
            HRESULT Begin(ULONGLONG total) override
            {
                m_total = total;
                return S_OK;
            }
            HRESULT Put(const BYTE* bytes, size_t n) override
            {
                // Writes pieces of at most 1 MiB, so the halfway hook can also fire in the middle
                // of one large Put.
                while (n) {
                    const size_t chunk = std::min<size_t>(n, 1u << 20);
                    if (DWORD rc = m_to.Write(bytes, chunk)) return FromWin32(rc, STG_E_WRITEFAULT);
                    bytes += chunk;
                    n -= chunk;
                    m_done += chunk;
                    // Fires once per flush, after the piece that reaches half the total. With 3
                    // MiB in one Put, 1 MiB is below the 1.5 MiB mark and the hook runs after the
                    // second piece.
                    if (!m_hookCalled && g_commitHalfwayHook && m_done >= m_total / 2) {
                        m_hookCalled = true;
                        g_commitHalfwayHook();
                    }
                }
                return S_OK;
            }

        private:
            CFileReplace& m_to;
            ULONGLONG m_total = 0, m_done = 0;
            bool m_hookCalled = false;
        };
        CFileReplace replace;
        // The replacement is opened with the document's own share mode, so the sharing the caller
        // asked for at opening goes on after each flush.
        if (DWORD rc = replace.Begin(path.c_str(), kOwnerOnlyFileMode, share)) return FromWin32(rc, STG_E_WRITEFAULT);
        CReplaceSink sink(replace);
        // A return here or from a failed Commit leaves file and dirty as they were: the document
        // goes on with its old handle, and a later flush tries again.
        if (HRESULT hr = Serialize(doc, sink); FAILED(hr)) return hr;
        if (DWORD rc = replace.Commit(sync)) return FromWin32(rc, STG_E_WRITEFAULT);
        // The new file's handle already holds the sharing marks.
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // The document takes over the handle of the file just written, so the old one has to be
        // closed first or it would leak.
        file = replace.DetachHandle();
        // Cleared only after the replacement is in place; clearing it earlier would make a failed
        // flush look like a saved document.
        dirty = false;
        return S_OK;
    }

    // Where large streams being written wait: beside the file.
    const std::string& SpillFolder()
    {
        // Worked out at the first call and kept. If the path can't be converted the result stays
        // empty, and the next call tries again.
        if (spillFolder.empty() && !path.empty()) {
            std::string native;
            if (tvx_files::ToNative(path.c_str(), native)) {
                const size_t cut = native.find_last_of('/');
                // "/data/x.cfb" gives "/data", a name without a slash gives ".", and "/x.cfb",
                // where the cut is at 0, keeps one character and gives "/" instead of an empty
                // string.
                spillFolder = cut == std::string::npos ? "." : native.substr(0, cut ? cut : 1);
            }
        }
        return spillFolder;
    }

    // The common end of stream and inner storage commits: a transacted file waits for its root's
    // Commit, and a direct file without changes isn't rewritten.
    HRESULT FlushIfDirect()
    {
        if (transacted || !dirty) return S_OK;
        return Flush();
    }

    // Recursive because methods call each other with it held: CopyTo within one document goes
    // through CreateStream and Write of the same document, and MoveElementTo through
    // DestroyElement. A plain mutex would deadlock there.
    std::recursive_mutex lock;
    Document doc;
    NodePtr committed;   // transacted: the tree as last written
    // Owned: Flush swaps it for the handle of the new file, and the destructor closes it unless it
    // is INVALID_HANDLE_VALUE.
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string path;
    std::string spillFolder;
    DWORD share = 0;
    // False for a file opened for reading only. Storage objects test it beside their own mode
    // before they change the tree.
    bool writable = false;
    bool transacted = false;
    // The tree differs from the file. Set by each change, cleared by Flush and by a Revert of the
    // root, which goes back to the committed tree.
    bool dirty = false;
};

using DocPtr = std::shared_ptr<CDocFile>;

// Copies a name with its terminating zero into a block from CoTaskMemAlloc; "abc" takes four
// characters. The receiver frees it with CoTaskMemFree, as is the rule for pwcsName. Null means no
// memory.
LPWSTR CopyName(const std::u16string& name)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
    out[name.size()] = 0;
    return out;
}

// Fills everything but the name: pwcsName stays null, and callers that want it add a CopyName
// block afterwards. A storage reports size 0.
void FillStat(const Node& n, const std::u16string& name, DWORD mode, STATSTG& out)
{
    out = STATSTG{};
    out.type = n.isStorage ? STGTY_STORAGE : STGTY_STREAM;
    out.cbSize.QuadPart = n.isStorage ? 0 : StreamSize(n);
    out.mtime = ToFileTime(n.modified);
    out.ctime = ToFileTime(n.creation);
    out.grfMode = mode;
    out.clsid = n.clsid;
    out.grfStateBits = n.stateBits;
    out.pwcsName = nullptr;
    (void)name;
}

// Reference counting for the objects handed out. The destructor is protected, so outside code
// can't delete an object and has to use Release.
template <class Interface>
class CRefCounted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because m_refs no longer exists after delete this.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~CRefCounted() = default;

private:
    // Starts at 1: the reference made by new already belongs to the caller, who gets the object
    // without a further AddRef.
    std::atomic<ULONG> m_refs{1};
};

// Walks a list of elements taken when EnumElements was called, so later changes in the storage
// don't show up and don't disturb the walk. Clones share the constant list, each with a position
// of its own.
class CEnumStat final : public CRefCounted<IEnumSTATSTG> {
public:
    struct Item {
        STATSTG stat;
        std::u16string name;
    };
    explicit CEnumStat(std::shared_ptr<const std::vector<Item>> items) : m_items(std::move(items)) {}

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // Hands out up to count entries and moves on past them. With five elements, Next(3) returns
    // three and S_OK; a second Next(3) returns two, sets fetched to 2 and answers S_FALSE. Each
    // name is a separate block the caller has to free.
    HRESULT Next(ULONG count, STATSTG* out, ULONG* fetched) override
    {
        if (fetched) *fetched = 0;
        if (!out) return STG_E_INVALIDPOINTER;
        ULONG n = 0;
        for (; n < count && m_at < m_items->size(); ++n, ++m_at) {
            out[n] = (*m_items)[m_at].stat;
            out[n].pwcsName = CopyName((*m_items)[m_at].name);
            if (!out[n].pwcsName) {
                // The call reports failure with fetched at 0, so the caller won't look at the
                // entries; the names already copied are freed here or they would leak.
                for (ULONG k = 0; k < n; ++k) CoTaskMemFree(out[k].pwcsName);
                return STG_E_INSUFFICIENTMEMORY;
            }
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // Limits the step to what is left, so m_at can't pass the end. With two entries left,
        // Skip(5) moves to the end and answers S_FALSE.
        const size_t left = m_items->size() - m_at;
        m_at += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** out) override
    {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* copy = new (std::nothrow) CEnumStat(m_items);
        if (!copy) return E_OUTOFMEMORY;
        // The clone goes on from the same place, not from the start.
        copy->m_at = m_at;
        *out = copy;
        return S_OK;
    }

private:
    std::shared_ptr<const std::vector<Item>> m_items;
    size_t m_at = 0;
};

// A stream open in one node, with its own position and access mode. It holds both the document and
// the node, so the node's memory outlives its removal from the tree and the gone mark can still be
// read.
class CStreamObj final : public CRefCounted<IStream> {
public:
    CStreamObj(DocPtr doc, NodePtr node, DWORD mode) : m_doc(std::move(doc)), m_node(std::move(node)), m_mode(mode)
    {
        // While this count isn't zero the element can't be opened again, renamed or replaced by a
        // create; the destructor takes it back.
        ++m_node->openCount;
    }

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_ISequentialStream) &&
            !IsEqualGUID(iid, IID_IStream))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }

    // Reads from the position and advances by what was really read. Near the end that is less than
    // size, still with S_OK, so callers have to look at the count. Checks come before the read,
    // and a failure leaves the position alone.
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        std::lock_guard guard(m_doc->lock);
        if (read) *read = 0;
        if (m_node->gone) return STG_E_REVERTED;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        if (!ModeReads(m_mode)) return STG_E_ACCESSDENIED;
        size_t n = 0;
        // An empty read skips ReadStream and may come with a null buffer.
        if (size)
            if (HRESULT hr = ReadStream(*m_node, m_position, static_cast<BYTE*>(buffer), size, &n); FAILED(hr))
                return hr;
        m_position += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        std::lock_guard guard(m_doc->lock);
        if (written) *written = 0;
        if (m_node->gone) return STG_E_REVERTED;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        // The document's writable flag needs no test here: CreateElement refuses a read-only
        // document, and OpenElement refuses it for a writing mode.
        if (!ModeWrites(m_mode)) return STG_E_ACCESSDENIED;
        // Writing nothing succeeds without marking the document dirty, so it doesn't cause the
        // file to be rewritten.
        if (size == 0) return S_OK;
        // The limit is on the end of the write. In a version 3 file, 15 bytes at 0xFFFFFFF0 end at
        // 0xFFFFFFFF and pass; 16 bytes are refused before anything is stored.
        if (m_position + size > MaxSize()) return STG_E_MEDIUMFULL;
        if (HRESULT hr = WriteStream(*m_node, m_position, static_cast<const BYTE*>(buffer), size, m_doc->SpillFolder());
            FAILED(hr))
            return hr;
        // Position and dirty change only after WriteStream succeeded, so a failed write can be
        // repeated at the same place.
        m_position += size;
        m_doc->dirty = true;
        if (written) *written = size;
        return S_OK;
    }

    // Moves the position relative to the start, the current position or the end. A target before
    // the start is refused and the old position stays; a target past the end is accepted and
    // doesn't change the stream's size.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        long long base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<long long>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<long long>(StreamSize(*m_node)); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const long long target = base + move.QuadPart;
        if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (newPosition) newPosition->QuadPart = m_position;
        return S_OK;
    }

    // Grows or cuts the stream without moving the position, which may then lie past the new end.
    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        if (!ModeWrites(m_mode)) return STG_E_ACCESSDENIED;
        if (newSize.QuadPart > MaxSize()) return STG_E_MEDIUMFULL;
        if (HRESULT hr = ResizeStream(*m_node, newSize.QuadPart, m_doc->SpillFolder()); FAILED(hr)) return hr;
        m_doc->dirty = true;
        return S_OK;
    }

    // For a direct file this rewrites the whole file, not just this stream. In a transacted file
    // nothing is written until the root commits.
    HRESULT Commit(DWORD) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        return m_doc->FlushIfDirect();
    }

    HRESULT Stat(STATSTG* out, DWORD flags) override
    {
        std::lock_guard guard(m_doc->lock);
        if (!out) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        FillStat(*m_node, m_node->name, m_mode, *out);
        // STATFLAG_NONAME saves the caller from having to free a name; without it the name block
        // belongs to the caller.
        if (!(flags & STATFLAG_NONAME) && !(out->pwcsName = CopyName(m_node->name)))
            return STG_E_INSUFFICIENTMEMORY;
        return S_OK;
    }

private:
    ~CStreamObj() override
    {
        // The guard ends with this body, before the members go. That order matters: m_doc may be
        // the last reference, and the mutex lies inside the document it destroys.
        std::lock_guard guard(m_doc->lock);
        --m_node->openCount;
    }

    // Version 3 files hold 32-bit stream sizes; all of a file stays below
    // the range-lock area.
    ULONGLONG MaxSize() const { return m_doc->doc.majorVersion == 3 ? 0xFFFFFFFFull : kMaxFileSize; }

    DocPtr m_doc;
    NodePtr m_node;
    DWORD m_mode;
    ULONGLONG m_position = 0;
};

// Tells whether node is tree itself or lies anywhere below it, by identity and not by name. CopyTo
// and MoveElementTo use it to keep a copy from growing the subtree it is reading.
bool IsInside(const Node& tree, const Node* node)
{
    if (&tree == node) return true;
    for (const NodePtr& c : tree.children)
        if (IsInside(*c, node)) return true;
    return false;
}

// A storage open on one node; the root object also stands for the whole file in Commit and Revert.
// Changes go straight into the shared tree, also in transacted mode, where a saved copy serves to
// go back.
class CStorageObj final : public CRefCounted<IStorage> {
public:
    CStorageObj(DocPtr doc, NodePtr node, DWORD mode, bool isRoot, int depth = 0)
        : m_doc(std::move(doc)), m_node(std::move(node)), m_mode(mode), m_isRoot(isRoot), m_depth(depth)
    {
        ++m_node->openCount;
        // The root keeps no snapshot of its own: for a transacted file the copy to go back to is
        // the document's committed tree.
        if (!isRoot && (mode & STGM_TRANSACTED)) m_snapshot = DeepCopy(*m_node);
    }

    const Node* NodeOf() const { return m_node.get(); }
    const CDocFile* DocOf() const { return m_doc.get(); }

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IStorage)) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IStorage*>(this);
        return S_OK;
    }

    // CreateElement puts the node into the tree and checks everything; this method only wraps it
    // in an object. The object starts with one reference, owned by the caller.
    HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD, DWORD, IStream** out) override
    {
        NodePtr node;
        if (HRESULT hr = CreateElement(name, mode, false, out, node); FAILED(hr)) return hr;
        auto* s = new (std::nothrow) CStreamObj(m_doc, node, mode);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    HRESULT OpenStream(LPCWSTR name, void*, DWORD mode, DWORD, IStream** out) override
    {
        NodePtr node;
        if (HRESULT hr = OpenElement(name, mode, false, out, node); FAILED(hr)) return hr;
        auto* s = new (std::nothrow) CStreamObj(m_doc, node, mode);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    HRESULT CreateStorage(LPCWSTR name, DWORD mode, DWORD, DWORD, IStorage** out) override
    {
        NodePtr node;
        // Files are never written deeper than the parser reads.
        if (m_depth + 1 > kMaxDepth) return STG_E_DOCFILETOOLARGE;
        if (HRESULT hr = CreateElement(name, mode, true, out, node); FAILED(hr)) return hr;
        auto* s = new (std::nothrow) CStorageObj(m_doc, node, mode, false, m_depth + 1);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    HRESULT OpenStorage(LPCWSTR name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override
    {
        NodePtr node;
        if (HRESULT hr = OpenElement(name, mode, true, out, node); FAILED(hr)) return hr;
        auto* s = new (std::nothrow) CStorageObj(m_doc, node, mode, false, m_depth + 1);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    // Copies the children, class and state bits into dest, leaving out the names in exclude. It
    // stops at the first error, and what was copied until then stays in dest.
    HRESULT CopyTo(DWORD, const GUID*, SNB exclude, IStorage* dest) override
    {
        std::lock_guard guard(m_doc->lock);
        if (!dest) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        // A copy into its own subtree would never end.
        if (auto* d = dynamic_cast<CStorageObj*>(dest); d && d->DocOf() == m_doc.get() && IsInside(*m_node, d->NodeOf()))
            return STG_E_ACCESSDENIED;
        // Holds the child nodes for the loop: dest may be in the same document, and creating
        // elements there can change child lists while this one is walked.
        std::vector<NodePtr> kids = m_node->children;
        for (const NodePtr& c : kids) {
            if (Excluded(exclude, c->name)) continue;
            if (HRESULT hr = CopyElement(*c, dest, c->name.c_str()); FAILED(hr)) return hr;
        }
        if (HRESULT hr = dest->SetClass(m_node->clsid); FAILED(hr)) return hr;
        return dest->SetStateBits(m_node->stateBits, 0xFFFFFFFFu);
    }

    // Copies the element under the new name and, for a move, then removes the original. The copy
    // comes first, so an error while copying leaves the source in place.
    HRESULT MoveElementTo(LPCWSTR name, IStorage* dest, LPCWSTR newName, DWORD flags) override
    {
        std::lock_guard guard(m_doc->lock);
        if (!dest || !name || !newName) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
        NodePtr node = FindChild(*m_node, name);
        if (!node) return STG_E_FILENOTFOUND;
        // The test starts at the element, not at this storage: copying A into A\B is refused,
        // while a copy beside A is allowed.
        if (auto* d = dynamic_cast<CStorageObj*>(dest); d && d->DocOf() == m_doc.get() && IsInside(*node, d->NodeOf()))
            return STG_E_ACCESSDENIED;
        if (HRESULT hr = CopyElement(*node, dest, newName); FAILED(hr)) return hr;
        return flags == STGMOVE_MOVE ? DestroyElement(name) : S_OK;
    }

    // The root of a transacted file writes the tree and then makes it the new state for Revert. An
    // inner storage renews its own snapshot if it has one, and reaches the disk only if the file
    // is direct. On a read-only file there is nothing to write, and the call succeeds.
    HRESULT Commit(DWORD flags) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        if (!m_doc->writable) return S_OK;
        if (m_isRoot && m_doc->transacted) {
            if (m_doc->dirty) {
                // The cache-only flag turns off the flush to the disk, not the replacing of the
                // file. If writing fails, the committed tree stays as it was, so Revert still goes
                // back to the earlier state.
                if (HRESULT hr = m_doc->Flush(!(flags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE)); FAILED(hr)) return hr;
            }
            try {
                m_doc->committed = DeepCopy(*m_node);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return S_OK;
        }
        if (m_snapshot) {
            try {
                m_snapshot = DeepCopy(*m_node);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        return m_doc->FlushIfDirect();
    }

    // Puts back the content of the last commit, or of the opening if there was none. This
    // storage's node stays and only its content is exchanged, so the object itself remains usable.
    HRESULT Revert() override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        const NodePtr from = m_isRoot && m_doc->transacted ? m_doc->committed : m_snapshot;
        if (!from) return S_OK;   // direct: nothing to go back to
        try {
            // A copy of the saved tree goes in, not the tree itself, so a later Revert can use it
            // again. It is made before anything is touched: if memory runs out, the current
            // content is still whole.
            NodePtr copy = DeepCopy(*from);
            // The old children leave the tree here, so objects still open on them have to learn
            // that their nodes no longer count.
            for (const NodePtr& c : m_node->children) MarkGone(*c);
            m_node->children = std::move(copy->children);
            m_node->clsid = copy->clsid;
            m_node->stateBits = copy->stateBits;
            m_node->creation = copy->creation;
            m_node->modified = copy->modified;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Only the root's Revert brings the whole tree back to the committed state; after an inner
        // one, other parts may still hold unsaved changes.
        if (m_isRoot) m_doc->dirty = false;
        return S_OK;
    }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override
    {
        std::lock_guard guard(m_doc->lock);
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (m_node->gone) return STG_E_REVERTED;
        try {
            auto items = std::make_shared<std::vector<CEnumStat::Item>>();
            std::vector<NodePtr> kids = m_node->children;
            // Sorts a separate list of pointers, so the order of the children in the tree doesn't
            // change.
            std::sort(kids.begin(), kids.end(),
                      [](const NodePtr& a, const NodePtr& b) { return CompareNames(a->name, b->name) < 0; });
            for (const NodePtr& c : kids) {
                CEnumStat::Item item;
                FillStat(*c, c->name, 0, item.stat);
                item.name = c->name;
                items->push_back(std::move(item));
            }
            auto* e = new CEnumStat(std::move(items));
            *out = e;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Removes the element even while it is open: its objects keep the node alive, and their
    // methods then answer STG_E_REVERTED. Compare RenameElement, which refuses an open element.
    HRESULT DestroyElement(LPCWSTR name) override
    {
        std::lock_guard guard(m_doc->lock);
        if (HRESULT hr = CheckChange(name); FAILED(hr)) return hr;
        auto& kids = m_node->children;
        auto it = std::find_if(kids.begin(), kids.end(),
                               [&](const NodePtr& c) { return CompareNames(c->name, name) == 0; });
        if (it == kids.end()) return STG_E_FILENOTFOUND;
        MarkGone(**it);
        kids.erase(it);
        Touch();
        return S_OK;
    }

    HRESULT RenameElement(LPCWSTR oldName, LPCWSTR newName) override
    {
        std::lock_guard guard(m_doc->lock);
        if (HRESULT hr = CheckChange(oldName); FAILED(hr)) return hr;
        if (!newName) return STG_E_INVALIDPOINTER;
        if (!IsValidName(newName)) return STG_E_INVALIDNAME;
        NodePtr node = FindChild(*m_node, oldName);
        if (!node) return STG_E_FILENOTFOUND;
        NodePtr other = FindChild(*m_node, newName);
        // Finding the element itself under the new name is no conflict, so a spelling that
        // compares equal to the old one can be set.
        if (other && other != node) return STG_E_FILEALREADYEXISTS;
        if (node->openCount) return STG_E_ACCESSDENIED;
        node->name = newName;
        Touch();
        return S_OK;
    }

    // A null name means this storage itself, which is how CopyElement uses it. Touch isn't called,
    // since it would overwrite the modification time just set.
    HRESULT SetElementTimes(LPCWSTR name, const FILETIME* creation, const FILETIME*,
                            const FILETIME* modification) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        if (!ModeWrites(m_mode) || !m_doc->writable) return STG_E_ACCESSDENIED;
        NodePtr node = name ? FindChild(*m_node, name) : m_node;
        if (!node) return STG_E_FILENOTFOUND;
        // Streams keep no times in this format, so the request succeeds without effect.
        if (!node->isStorage) return S_OK;
        auto value = [](const FILETIME& f) { return f.dwLowDateTime | (static_cast<ULONGLONG>(f.dwHighDateTime) << 32); };
        if (creation) node->creation = value(*creation);
        if (modification) node->modified = value(*modification);
        m_doc->dirty = true;
        return S_OK;
    }

    HRESULT SetClass(const GUID& clsid) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        if (!ModeWrites(m_mode) || !m_doc->writable) return STG_E_ACCESSDENIED;
        m_node->clsid = clsid;
        m_doc->dirty = true;
        return S_OK;
    }

    HRESULT SetStateBits(DWORD bits, DWORD mask) override
    {
        std::lock_guard guard(m_doc->lock);
        if (m_node->gone) return STG_E_REVERTED;
        if (!ModeWrites(m_mode) || !m_doc->writable) return STG_E_ACCESSDENIED;
        // Only bits set in mask change. State 0xF0 with bits 0x0F and mask 0x3C keeps 0xC0, takes
        // 0x0C and becomes 0xCC.
        m_node->stateBits = (m_node->stateBits & ~mask) | (bits & mask);
        m_doc->dirty = true;
        return S_OK;
    }

    HRESULT Stat(STATSTG* out, DWORD flags) override
    {
        std::lock_guard guard(m_doc->lock);
        if (!out) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        // The root reports the path the file was opened with; an inner storage reports its element
        // name.
        const std::u16string& name = m_isRoot ? m_doc->path : m_node->name;
        FillStat(*m_node, name, m_mode, *out);
        if (!(flags & STATFLAG_NONAME) && !(out->pwcsName = CopyName(name))) return STG_E_INSUFFICIENTMEMORY;
        return S_OK;
    }

private:
    ~CStorageObj() override
    {
        std::lock_guard guard(m_doc->lock);
        --m_node->openCount;
    }

    // The exclude list is an array of names ended by a null pointer; a null list excludes nothing.
    static bool Excluded(SNB exclude, const std::u16string& name)
    {
        for (SNB p = exclude; p && *p; ++p)
            if (CompareNames(*p, name) == 0) return true;
        return false;
    }

    // Copies one element with everything below it, working only through the IStorage and IStream
    // interfaces of dest, so the target may be another document or another implementation.
    static HRESULT CopyElement(const Node& from, IStorage* dest, LPCWSTR name)
    {
        constexpr DWORD kMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (!from.isStorage) {
            IStream* s = nullptr;
            if (HRESULT hr = dest->CreateStream(name, kMode, 0, 0, &s); FAILED(hr)) return hr;
            HRESULT hr = S_OK;
            const ULONGLONG size = StreamSize(from);
            // Content that is stored or spilled isn't in from.data and has to be fetched through
            // ReadStream into a buffer; otherwise the bytes are written straight from from.data.
            const bool apart = from.stored || from.spill;
            std::vector<BYTE> buffer(apart ? static_cast<size_t>(std::min<ULONGLONG>(size, 1u << 20)) : 0);
            for (ULONGLONG at = 0; at < size && SUCCEEDED(hr);) {
                // At most 1 MiB per round: a stream of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB.
                // An empty stream skips the loop and is still created.
                const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(size - at, 1u << 20));
                const BYTE* bytes = from.data.data() + (apart ? 0 : at);
                if (apart) {
                    size_t got = 0;
                    hr = ReadStream(from, at, buffer.data(), n, &got);
                    // A short read counts as an error; writing the piece anyway would pass on
                    // stale buffer bytes as content.
                    if (SUCCEEDED(hr) && got != n) hr = STG_E_READFAULT;
                    if (FAILED(hr)) break;
                    bytes = buffer.data();
                }
                ULONG written = 0;
                hr = s->Write(bytes, n, &written);
                if (SUCCEEDED(hr) && written != n) hr = STG_E_MEDIUMFULL;
                at += n;
            }
            s->Release();
            return hr;
        }
        // Storages merge into one of the same name.
        IStorage* sub = nullptr;
        HRESULT hr = dest->OpenStorage(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub);
        // OpenElement also answers STG_E_FILENOTFOUND when the name belongs to a stream. Then
        // CreateStorage runs with STGM_CREATE, and the storage takes the stream's place.
        if (hr == STG_E_FILENOTFOUND) hr = dest->CreateStorage(name, kMode, 0, 0, &sub);
        if (FAILED(hr)) return hr;
        for (const NodePtr& c : from.children) {
            hr = CopyElement(*c, sub, c->name.c_str());
            if (FAILED(hr)) break;
        }
        if (SUCCEEDED(hr)) hr = sub->SetClass(from.clsid);
        if (SUCCEEDED(hr)) hr = sub->SetStateBits(from.stateBits, 0xFFFFFFFFu);
        if (SUCCEEDED(hr)) {
            FILETIME c = ToFileTime(from.creation), m = ToFileTime(from.modified);
            // Comes last because creating children in sub sets its modification time to now; set
            // earlier, the copied times would be lost.
            hr = sub->SetElementTimes(nullptr, &c, nullptr, &m);
        }
        sub->Release();
        return hr;
    }

    // The checks DestroyElement and RenameElement share. The caller already holds the lock.
    HRESULT CheckChange(LPCWSTR name) const
    {
        if (!name) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        if (!ModeWrites(m_mode) || !m_doc->writable) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    // To be called after a change to the list or names of the children: it dates this storage and
    // marks the document for writing.
    void Touch()
    {
        m_node->modified = Now();
        m_doc->dirty = true;
    }

    static HRESULT CheckChildMode(DWORD mode)
    {
        if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
        // Elements inside a file have to be opened exclusively, which matches the rule that a node
        // is open at most once. A mode without sharing bits is refused too, unlike at the root.
        if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
        if (mode & (STGM_DELETEONRELEASE | STGM_CONVERT | STGM_PRIORITY)) return STG_E_INVALIDFUNCTION;
        return S_OK;
    }

    // Checks the request, makes room for the name and adds a fresh node. The caller's out pointer
    // is set to null before the other checks, so it is null after each later failure.
    template <class Out>
    HRESULT CreateElement(LPCWSTR name, DWORD mode, bool storage, Out** out, NodePtr& node)
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::lock_guard guard(m_doc->lock);
        if (!name) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        if (HRESULT hr = CheckChildMode(mode); FAILED(hr)) return hr;
        if (!storage && (mode & STGM_TRANSACTED)) return STG_E_INVALIDFUNCTION;
        if (!IsValidName(name)) return STG_E_INVALIDNAME;
        if (!ModeWrites(m_mode) || !m_doc->writable) return STG_E_ACCESSDENIED;
        if (NodePtr existing = FindChild(*m_node, name)) {
            // STGM_CREATE replaces an element of either kind, stream or storage, but not while it
            // is open. Without the flag an existing name is an error.
            if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            if (existing->openCount) return STG_E_ACCESSDENIED;
            MarkGone(*existing);
            auto& kids = m_node->children;
            kids.erase(std::find(kids.begin(), kids.end(), existing));
        }
        try {
            node = std::make_shared<Node>();
            node->name = name;
            node->isStorage = storage;
            // Only storages get times; a new stream keeps the defaults of its node.
            if (storage) node->creation = node->modified = Now();
            m_node->children.push_back(node);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        Touch();
        return S_OK;
    }

    // Finds an existing child and checks that it may be opened; it changes nothing in the tree.
    // The node's open count rises only when the caller builds the object.
    template <class Out>
    HRESULT OpenElement(LPCWSTR name, DWORD mode, bool storage, Out** out, NodePtr& node)
    {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::lock_guard guard(m_doc->lock);
        if (!name) return STG_E_INVALIDPOINTER;
        if (m_node->gone) return STG_E_REVERTED;
        if (HRESULT hr = CheckChildMode(mode); FAILED(hr)) return hr;
        if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
        if (!storage && (mode & STGM_TRANSACTED)) return STG_E_INVALIDFUNCTION;
        node = FindChild(*m_node, name);
        // An element of the other kind counts as not found, and CopyElement relies on that answer.
        if (!node || node->isStorage != storage) return STG_E_FILENOTFOUND;
        // A child can't gain more than its parent has: writing needs a parent opened for writing
        // and a writable file.
        if (ModeWrites(mode) && (!ModeWrites(m_mode) || !m_doc->writable)) return STG_E_ACCESSDENIED;
        if (node->openCount) return STG_E_ACCESSDENIED;
        return S_OK;
    }

    DocPtr m_doc;
    NodePtr m_node;
    DWORD m_mode;
    bool m_isRoot;
    int m_depth;
    NodePtr m_snapshot;   // transacted inner storage: its content at open or last commit
};

// Checks the mode for a whole file and turns its sharing bits into the share flags of CreateFileW.
// STGM_SHARE_DENY_WRITE, for example, gives FILE_SHARE_READ, to which FILE_SHARE_DELETE is added.
HRESULT CheckRootMode(DWORD mode, bool create, DWORD& share)
{
    if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
    switch (mode & 0x70) {
    case STGM_SHARE_EXCLUSIVE: share = 0; break;
    case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    case 0:
    case STGM_SHARE_DENY_NONE: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: return STG_E_INVALIDFLAG;
    }
    // Added in each case, so that even an exclusive file doesn't turn away an opener who asks for
    // delete access.
    share |= FILE_SHARE_DELETE;
    if (mode & (STGM_CONVERT | STGM_DELETEONRELEASE)) return STG_E_INVALIDFLAG;
    if (create && !ModeWrites(mode)) return STG_E_INVALIDFLAG;
    if (!create && (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
    return S_OK;
}

// Creates the file and writes an empty compound file into it at once, in transacted mode too.
// Without STGM_CREATE an existing file is an error.
HRESULT CreateDoc(LPCWSTR name, DWORD mode, int version, IStorage** out)
{
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!name || !*name) return STG_E_INVALIDNAME;
    DWORD share = 0;
    if (HRESULT hr = CheckRootMode(mode, true, share); FAILED(hr)) return hr;
    try {
        auto doc = std::make_shared<CDocFile>();
        doc->path = name;
        doc->share = share;
        doc->writable = true;
        doc->transacted = (mode & STGM_TRANSACTED) != 0;
        doc->doc.majorVersion = version;
        doc->doc.root = std::make_shared<Node>();
        doc->doc.root->isStorage = true;
        doc->doc.root->modified = Now();
        const bool replace = (mode & STGM_CREATE) != 0;
        // Compound files are the system's own (task logs, scan caches).
        doc->file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, OwnerOnlySecurity(),
                                replace ? OPEN_ALWAYS : CREATE_NEW, 0, nullptr);
        if (doc->file == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), STG_E_CANTSAVE);
        // OPEN_ALWAYS succeeds either way and tells only through the last error whether the file
        // was there. It has to be read now, before another call changes it.
        const bool existed = replace && GetLastError() == ERROR_ALREADY_EXISTS;
        // The new, empty file replaces what was there at once.
        if (HRESULT hr = doc->Flush(); FAILED(hr)) {
            // The handle is marked invalid after closing so the document's destructor doesn't
            // close it again. The file is deleted only if this call made it; one that was there
            // before stays.
            CloseHandle(doc->file);
            doc->file = INVALID_HANDLE_VALUE;
            if (!existed) DeleteFileW(name);
            return hr;
        }
        if (doc->transacted) doc->committed = DeepCopy(*doc->doc.root);
        *out = new CStorageObj(doc, doc->doc.root, mode, true);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Opens an existing file, parses it into a tree and returns the root storage. Write access to the
// file is requested only if the mode writes.
HRESULT OpenDoc(LPCWSTR name, DWORD mode, IStorage** out)
{
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!name || !*name) return STG_E_INVALIDNAME;
    DWORD share = 0;
    if (HRESULT hr = CheckRootMode(mode, false, share); FAILED(hr)) return hr;
    const bool writable = ModeWrites(mode);
    HANDLE file = CreateFileW(name, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), STG_E_FILENOTFOUND);
    try {
        auto doc = std::make_shared<CDocFile>();
        // From here the document owns the handle, so the returns below close it through the
        // destructor. Nothing is written then, because dirty is still false.
        doc->file = file;
        doc->path = name;
        doc->share = share;
        doc->writable = writable;
        doc->transacted = (mode & STGM_TRANSACTED) != 0;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size)) return STG_E_READFAULT;
        // Refuses an oversized file before the branch below would allocate its full size in
        // memory.
        if (static_cast<ULONGLONG>(size.QuadPart) > 2 * kMaxFileSize) return STG_E_DOCFILETOOLARGE;
        // Large streams are read from a local file only when asked.
        const tvx_files::CFileObject* object = tvx_files::FileFromHandle(file);
        if (object && object->fd >= 0) {
            if (HRESULT hr = ParseFile(object->fd, static_cast<ULONGLONG>(size.QuadPart), doc->doc); FAILED(hr))
                return hr;
        } else {
            // Without a file descriptor the whole file is read into memory first and parsed from
            // there.
            std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
            for (size_t at = 0; at < bytes.size();) {
                const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 20));
                DWORD read = 0;
                if (!ReadFile(file, bytes.data() + at, chunk, &read, nullptr)) return STG_E_READFAULT;
                // The file ended before the size reported earlier; the buffer is cut to what
                // arrived, so the parser doesn't take the zero filling for content.
                if (read == 0) {
                    bytes.resize(at);
                    break;
                }
                at += read;
            }
            if (HRESULT hr = Parse(bytes.data(), bytes.size(), doc->doc); FAILED(hr)) return hr;
        }
        if (doc->transacted) doc->committed = DeepCopy(*doc->doc.root);
        *out = new CStorageObj(doc, doc->doc.root, mode, true);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT VersionFrom(const STGOPTIONS* options, int& version)
{
    version = 3;
    if (!options) return S_OK;
    // Sectors of 4096 bytes give version 4, but only if the options structure is of version 2 or
    // later; with usVersion 1 the same size falls through to the error. Sizes 512 and 0, or no
    // options at all, mean version 3.
    if (options->ulSectorSize == 4096 && options->usVersion >= 2) version = 4;
    else if (options->ulSectorSize != 512 && options->ulSectorSize != 0) return STG_E_INVALIDPARAMETER;
    return S_OK;
}

} // namespace

HRESULT StgCreateDocfile(LPCWSTR name, DWORD mode, DWORD, IStorage** out) { return CreateDoc(name, mode, 3, out); }

HRESULT StgCreateStorageEx(LPCWSTR name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options, void*,
                           const GUID& iid, void** out)
{
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (format != STGFMT_STORAGE && format != STGFMT_DOCFILE) return STG_E_INVALIDPARAMETER;
    if (!IsEqualGUID(iid, IID_IStorage) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    int version = 3;
    if (HRESULT hr = VersionFrom(options, version); FAILED(hr)) return hr;
    IStorage* storage = nullptr;
    // CreateDoc leaves storage null when it fails, so the caller gets null together with the
    // error.
    const HRESULT hr = CreateDoc(name, mode, version, &storage);
    *out = storage;
    return hr;
}

// The priority storage, the exclude list and the reserved value are ignored: the file is opened by
// its name with all its elements.
HRESULT StgOpenStorage(LPCWSTR name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out)
{
    return OpenDoc(name, mode, out);
}

HRESULT StgOpenStorageEx(LPCWSTR name, DWORD mode, DWORD format, DWORD, STGOPTIONS*, void*, const GUID& iid,
                         void** out)
{
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    // Opening also takes STGFMT_ANY, which StgCreateStorageEx refuses because creating needs a
    // definite format.
    if (format != STGFMT_STORAGE && format != STGFMT_DOCFILE && format != STGFMT_ANY) return STG_E_INVALIDPARAMETER;
    if (!IsEqualGUID(iid, IID_IStorage) && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    IStorage* storage = nullptr;
    const HRESULT hr = OpenDoc(name, mode, &storage);
    *out = storage;
    return hr;
}

// Looks at the first eight bytes only, so S_OK doesn't promise that the file can be parsed.
// S_FALSE is a success code too: callers have to compare with S_OK, not use SUCCEEDED.
HRESULT StgIsStorageFile(LPCWSTR name)
{
    if (!name || !*name) return STG_E_INVALIDNAME;
    // Shares everything, so the test also works on a file others have open, as far as their own
    // sharing allows it.
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), STG_E_FILENOTFOUND);
    BYTE head[8] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, head, sizeof head, &read, nullptr);
    CloseHandle(file);
    if (!ok) return STG_E_READFAULT;
    static constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // A file shorter than eight bytes is simply not a storage; that isn't a read error.
    return read == 8 && std::memcmp(head, kSignature, 8) == 0 ? S_OK : S_FALSE;
}

// Sets the class in the storage only; for the storages made here it reaches the disk with the next
// write of the file.
HRESULT WriteClassStg(IStorage* storage, const GUID& clsid)
{
    if (!storage) return E_INVALIDARG;
    return storage->SetClass(clsid);
}
