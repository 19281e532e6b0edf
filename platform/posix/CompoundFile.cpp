/*
 * Loads a compound file into a tree of Node objects, reads and changes the streams held there, and
 * writes the tree back as a new compound file. Parse and ParseFile both run ParseWith, where
 * CReader hands out sectors and refuses to give one to two chains. A stream's bytes lie in memory,
 * in the source file or in a spill file; StreamSize and ReadStream hide which, and PrepareChange
 * moves them before a change. Serialize fixes the whole sector layout first, then passes the bytes
 * to a Sink strictly in file order.
 */
#include "CompoundFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/storage.h"
#include "platform/wstr.h"

namespace tvxcfb {

void (*g_commitHalfwayHook)() = nullptr;

namespace {

constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Ids up to this one can name a sector. The larger values mark what a sector is used for, or the
// end of a chain, so a chain that runs into one other than kEndOfChain counts as damaged.
constexpr DWORD kMaxRegSect = 0xFFFFFFFAu;
constexpr DWORD kDifSect = 0xFFFFFFFCu;
constexpr DWORD kFatSect = 0xFFFFFFFDu;
constexpr DWORD kEndOfChain = 0xFFFFFFFEu;
constexpr DWORD kFreeSect = 0xFFFFFFFFu;
// Same value as kFreeSect, but it stands in the left, right and child links of directory entries,
// not in the FAT.
constexpr DWORD kNoStream = 0xFFFFFFFFu;
// Streams shorter than this live in the mini stream in units of kMiniSector; one of exactly 4096
// bytes already gets sectors of its own.
constexpr DWORD kMiniCutoff = 4096;
constexpr DWORD kMiniSector = 64;
constexpr size_t kEntrySize = 128;
// The number of FAT sector ids that fit in the header: 76 + 109 * 4 = 512 bytes.
constexpr size_t kHeaderDifat = 109;

constexpr BYTE kTypeStorage = 1;
constexpr BYTE kTypeStream = 2;
constexpr BYTE kTypeRoot = 5;
constexpr BYTE kRed = 0;
constexpr BYTE kBlack = 1;

// The top byte is widened before the shift, because shifting a byte of 0x80 or more by 24 as an
// int would run into the sign bit.
DWORD Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
ULONGLONG Get64(const BYTE* p) { return Get32(p) | (static_cast<ULONGLONG>(Get32(p + 4)) << 32); }
void Put16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void Put64(BYTE* p, ULONGLONG v)
{
    Put32(p, static_cast<DWORD>(v));
    Put32(p + 4, static_cast<DWORD>(v >> 32));
}
void GetGuid(const BYTE* p, GUID& g)
{
    g.Data1 = Get32(p);
    g.Data2 = Get16(p + 4);
    g.Data3 = Get16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
}
void PutGuid(BYTE* p, const GUID& g)
{
    Put32(p, g.Data1);
    Put16(p + 4, g.Data2);
    Put16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

// The sectors of a stored file, each id checked against the file and
// against every sector already taken by another chain (which also stops
// loops).
class CReader {
public:
    // The reader borrows the bytes or the descriptor and releases neither, so both must stay valid
    // while it is in use.
    CReader(const BYTE* data, size_t size, size_t sectorSize) : CReader(size, sectorSize) { m_data = data; }
    CReader(int fd, size_t size, size_t sectorSize) : CReader(size, sectorSize) { m_fd = fd; }

    size_t SectorCount() const { return m_sectorCount; }
    // A read of the file failed (not damage): STG_E_READFAULT.
    bool Faulted() const { return m_fault; }

    // Copies the sector; a last sector cut short reads as zero-padded.
    bool Sector(DWORD id, BYTE* out)
    {
        // Sector 0 follows the header, which takes up one whole sector, hence the + 1: with
        // 512-byte sectors, sector 2 starts at byte 1536.
        if (id >= m_sectorCount) return false;
        const size_t at = (static_cast<size_t>(id) + 1) * m_sectorSize;
        // The sector count is rounded up, so the last sector may be partial. A file of 1300 bytes
        // with 512-byte sectors has two: sector 1 starts at 1024 and n is 276. The subtraction
        // cannot wrap once the id has passed the check above.
        const size_t n = std::min(m_sectorSize, m_size - at);
        if (m_fd < 0) {
            std::memcpy(out, m_data + at, n);
        } else {
            for (size_t done = 0; done < n;) {
                const ssize_t r = pread(m_fd, out + done, n - done, static_cast<off_t>(at + done));
                if (r < 0 && errno == EINTR) continue;
                // Zero bytes means the file ends before the size given to the reader. That is
                // reported as a read fault, not as damage to the format.
                if (r <= 0) {
                    m_fault = true;
                    return false;
                }
                done += static_cast<size_t>(r);
            }
        }
        if (n < m_sectorSize) std::memset(out + n, 0, m_sectorSize - n);
        return true;
    }

    // Claims a sector for one chain. False means the id is out of range or the sector already
    // belongs to something else. Claims are never given back, so after a failure the reader is of
    // no further use for parsing.
    bool Take(DWORD id)
    {
        if (id >= m_sectorCount || m_used[id]) return false;
        m_used[id] = true;
        return true;
    }

    // Follows a chain through the FAT: at most `limit` sectors, or up to
    // the end of the chain when limit is 0.
    HRESULT Chain(DWORD start, size_t limit, std::vector<DWORD>& out)
    {
        out.clear();
        DWORD id = start;
        while (id != kEndOfChain && (limit == 0 || out.size() < limit)) {
            // With the FAT still empty each id fails here, so `fat` has to be filled before a
            // chain is followed.
            if (id > kMaxRegSect || id >= fat.size() || !Take(id)) return STG_E_DOCFILECORRUPT;
            out.push_back(id);
            id = fat[id];
        }
        // Reached with too few sectors when the chain ended early. A chain longer than `limit` is
        // accepted: the link after the last wanted sector is not looked at.
        if (limit && out.size() < limit) return STG_E_DOCFILECORRUPT;
        return S_OK;
    }

    // The sectors that hold a stream of that many bytes.
    HRESULT StreamChain(DWORD start, ULONGLONG bytes, std::vector<DWORD>& chain)
    {
        // Rounds up to whole sectors: 5000 bytes in 512-byte sectors need 10. Callers compare the
        // byte count with the file size beforehand, which keeps this sum from wrapping.
        const size_t count = static_cast<size_t>((bytes + m_sectorSize - 1) / m_sectorSize);
        chain.clear();
        if (count > m_sectorCount) return STG_E_DOCFILECORRUPT;
        // An empty stream must not reach Chain, where a limit of 0 means "follow to the end".
        return count ? Chain(start, count, chain) : S_OK;
    }

    HRESULT ReadChain(DWORD start, ULONGLONG bytes, std::vector<BYTE>& out)
    {
        std::vector<DWORD> chain;
        if (HRESULT hr = StreamChain(start, bytes, chain); FAILED(hr)) return hr;
        // Room for whole sectors comes first, since Sector writes a full one each time; the tail
        // past the stream's length is cut off afterwards.
        out.resize(chain.size() * m_sectorSize);
        for (size_t i = 0; i < chain.size(); ++i)
            if (!Sector(chain[i], out.data() + i * m_sectorSize)) return STG_E_READFAULT;
        out.resize(static_cast<size_t>(bytes));
        return S_OK;
    }

    // One entry per sector, giving the next sector of its chain. ParseWith fills it from the FAT
    // sectors after the reader is built.
    std::vector<DWORD> fat;

private:
    CReader(size_t size, size_t sectorSize)
        : m_size(size), m_sectorSize(sectorSize),
          m_sectorCount((size - sectorSize + sectorSize - 1) / sectorSize), m_used(m_sectorCount, false)
    {
    }

    // Just one of m_data and m_fd is set by the public constructors; Sector reads from memory
    // while m_fd is negative.
    const BYTE* m_data = nullptr;
    int m_fd = -1;
    bool m_fault = false;
    size_t m_size;
    size_t m_sectorSize;
    size_t m_sectorCount;
    // One flag per sector, set by Take and shared by the FAT, the DIFAT, the directory and the
    // streams, so an overlap between any two of them is found.
    std::vector<bool> m_used;
};

// A directory entry as it stands in the file. The links are indexes into the directory and are not
// checked until ParseWith walks the tree.
struct RawEntry {
    std::u16string name;
    BYTE type = 0;
    DWORD left = kNoStream, right = kNoStream, child = kNoStream;
    GUID clsid{};
    DWORD stateBits = 0;
    ULONGLONG creation = 0, modified = 0;
    DWORD start = 0;
    ULONGLONG size = 0;
};

// Needs the 128 readable bytes of one entry. It rejects nothing itself: an overlong name length is
// capped at 32 units, and the name also ends at the first zero.
RawEntry DecodeEntry(const BYTE* p, int major)
{
    RawEntry e;
    const WORD nameBytes = Get16(p + 64);
    const size_t units = std::min<size_t>(nameBytes / 2, 32);
    for (size_t i = 0; i < units; ++i) {
        const WCHAR c = Get16(p + 2 * i);
        if (c == 0) break;
        e.name.push_back(c);
    }
    e.type = p[66];
    e.left = Get32(p + 68);
    e.right = Get32(p + 72);
    e.child = Get32(p + 76);
    GetGuid(p + 80, e.clsid);
    e.stateBits = Get32(p + 96);
    e.creation = Get64(p + 100);
    e.modified = Get64(p + 108);
    e.start = Get32(p + 116);
    // Version 3 writers may leave junk in the upper half of the size.
    e.size = major == 3 ? Get32(p + 120) : Get64(p + 120);
    return e;
}

} // namespace

// The sort order of siblings in a compound file: length first, then the upper-cased units. So "Z"
// comes before "AA", and "abc" equals "ABC". Parsing, lookup and writing all depend on this one
// order, including for what counts as a duplicate.
int CompareNames(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const WCHAR x = WcsToUpperChar(a[i]), y = WcsToUpperChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool IsValidName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (WCHAR c : name)
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

// Searches the direct children one by one, ignoring case as CompareNames does, and gives null when
// none matches. The order of the children does not matter here.
NodePtr FindChild(const Node& storage, std::u16string_view name)
{
    for (const NodePtr& c : storage.children)
        if (CompareNames(c->name, name) == 0) return c;
    return nullptr;
}

// Copies the tree and the bytes held in memory, but shares the stored and spill objects. Sharing a
// spill file works because PrepareChange writes in place only when the node is its sole owner. The
// `gone` mark is not carried over.
NodePtr DeepCopy(const Node& node)
{
    auto copy = std::make_shared<Node>();
    copy->name = node.name;
    copy->isStorage = node.isStorage;
    copy->clsid = node.clsid;
    copy->stateBits = node.stateBits;
    copy->creation = node.creation;
    copy->modified = node.modified;
    copy->data = node.data;
    copy->stored = node.stored;
    copy->spill = node.spill;
    copy->children.reserve(node.children.size());
    for (const NodePtr& c : node.children) copy->children.push_back(DeepCopy(*c));
    return copy;
}

// Marks the whole subtree. The nodes are neither detached from their parent nor freed here.
void MarkGone(Node& node)
{
    node.gone = true;
    for (const NodePtr& c : node.children) MarkGone(*c);
}

// The descriptor belongs to this object, which the stored streams of one parsed file share; it is
// closed when the last of them lets go.
FileSource::~FileSource()
{
    if (fd >= 0) close(fd);
}

// The file was opened with O_TMPFILE and has no name, so closing it also gives its disk space
// back.
SpillFile::~SpillFile()
{
    if (fd >= 0) close(fd);
}

namespace {

// data: the header's 512 bytes; the sectors come from the reader. With a
// source, large streams stay in the file.
HRESULT ParseWith(const BYTE* data, size_t size, int fd, const BYTE* whole, Document& out) try {
    // This code means "not a compound file", as StgOpenStorage uses it. Once the signature
    // matches, bad contents get a header or corruption code instead.
    if (size < 512 || std::memcmp(data, kSignature, 8) != 0) return STG_E_FILEALREADYEXISTS;
    const WORD major = Get16(data + 26);
    const WORD shift = Get16(data + 30);
    if (Get16(data + 28) != 0xFFFE) return STG_E_INVALIDHEADER;
    // Version 3 goes with sectors of 1 << 9 = 512 bytes and version 4 with 1 << 12 = 4096; no
    // other pairing is accepted.
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return STG_E_INVALIDHEADER;
    if (Get16(data + 32) != 6 || Get32(data + 56) != kMiniCutoff) return STG_E_INVALIDHEADER;
    const size_t sectorSize = size_t{1} << shift;
    // The reader subtracts one sector from the size for the header, so a smaller file would make
    // its sector count wrap.
    if (size < sectorSize) return STG_E_DOCFILECORRUPT;
    // Reading allows files twice as large as those Serialize agrees to write.
    if (size > kMaxFileSize * 2) return STG_E_DOCFILETOOLARGE;

    const DWORD fatCount = Get32(data + 44);
    const DWORD firstDir = Get32(data + 48);
    const DWORD firstMiniFat = Get32(data + 60);
    const DWORD miniFatCount = Get32(data + 64);
    const DWORD firstDifat = Get32(data + 68);
    const DWORD difatCount = Get32(data + 72);

    CReader reader = fd >= 0 ? CReader(fd, size, sectorSize) : CReader(whole, size, sectorSize);
    std::shared_ptr<const FileSource> source;
    if (fd >= 0) {
        // Large streams are read long after parsing, so they get a descriptor of their own and the
        // caller may close fd. Both share one file position, which is harmless because pread takes
        // its offset explicitly.
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return STG_E_READFAULT;
        source = std::make_shared<FileSource>(own);
    }
    // Keeps a damaged header from asking for more table sectors than the file holds, before memory
    // is reserved by these counts.
    if (fatCount > reader.SectorCount() || difatCount > reader.SectorCount() ||
        miniFatCount > reader.SectorCount())
        return STG_E_DOCFILECORRUPT;
    const size_t perSector = sectorSize / 4;

    // The FAT sector ids: 109 in the header, the rest in the DIFAT chain.
    std::vector<DWORD> fatSectors;
    fatSectors.reserve(fatCount);
    for (size_t i = 0; i < kHeaderDifat && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(Get32(data + 76 + 4 * i));
    std::vector<BYTE> sector(sectorSize);
    DWORD difat = firstDifat;
    // Each DIFAT sector holds perSector - 1 FAT sector ids and, in its last slot, the next DIFAT
    // sector: 127 ids and a link with 512-byte sectors. The loop does not run when the header
    // already listed them all.
    for (DWORD n = 0; fatSectors.size() < fatCount; ++n) {
        if (n >= difatCount || !reader.Take(difat) || !reader.Sector(difat, sector.data()))
            return reader.Faulted() ? STG_E_READFAULT : STG_E_DOCFILECORRUPT;
        for (size_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(Get32(sector.data() + 4 * i));
        difat = Get32(sector.data() + 4 * (perSector - 1));
    }
    reader.fat.reserve(fatSectors.size() * perSector);
    // Taking the FAT sectors themselves means that no directory or stream chain can run through
    // them later. Their order matters, as sector ids index the joined table.
    for (DWORD id : fatSectors) {
        if (!reader.Take(id) || !reader.Sector(id, sector.data()))
            return reader.Faulted() ? STG_E_READFAULT : STG_E_DOCFILECORRUPT;
        for (size_t i = 0; i < perSector; ++i) reader.fat.push_back(Get32(sector.data() + 4 * i));
    }

    // Directory entries.
    std::vector<DWORD> chain;
    // The directory's length is not taken from the header, so the chain is followed to its end
    // marker; Take guarantees that this ends.
    if (HRESULT hr = reader.Chain(firstDir, 0, chain); FAILED(hr)) return hr;
    if (chain.empty()) return STG_E_DOCFILECORRUPT;
    std::vector<BYTE> dirBytes(chain.size() * sectorSize);
    for (size_t i = 0; i < chain.size(); ++i)
        if (!reader.Sector(chain[i], dirBytes.data() + i * sectorSize)) return STG_E_READFAULT;
    const size_t entryCount = dirBytes.size() / kEntrySize;
    std::vector<RawEntry> entries;
    entries.reserve(entryCount);
    for (size_t i = 0; i < entryCount; ++i) entries.push_back(DecodeEntry(dirBytes.data() + i * kEntrySize, major));
    // Entry 0 is the root. Its start and size describe the mini stream, not a stream of its own.
    const RawEntry& rootEntry = entries[0];
    if (rootEntry.type != kTypeRoot) return STG_E_DOCFILECORRUPT;

    // The mini stream and its allocation table.
    std::vector<BYTE> miniStream;
    if (rootEntry.size) {
        if (rootEntry.size > size) return STG_E_DOCFILECORRUPT;
        if (HRESULT hr = reader.ReadChain(rootEntry.start, rootEntry.size, miniStream); FAILED(hr)) return hr;
    }
    std::vector<DWORD> miniFat;
    if (miniFatCount) {
        if (HRESULT hr = reader.Chain(firstMiniFat, miniFatCount, chain); FAILED(hr)) return hr;
        for (DWORD id : chain) {
            if (!reader.Sector(id, sector.data())) return STG_E_READFAULT;
            for (size_t i = 0; i < perSector; ++i) miniFat.push_back(Get32(sector.data() + 4 * i));
        }
    }
    // Counts whole units only, so readMini cannot copy past the end of miniStream.
    const size_t miniSectorCount = miniStream.size() / kMiniSector;
    std::vector<bool> miniUsed(miniSectorCount, false);
    // The counterpart of Chain for small streams: ids index miniStream and miniFat, and miniUsed
    // stops loops and sharing. A stream of 100 bytes takes two units, copied as 64 and 36 bytes.
    auto readMini = [&](DWORD start, ULONGLONG bytes, std::vector<BYTE>& outData) -> HRESULT {
        const size_t count = static_cast<size_t>((bytes + kMiniSector - 1) / kMiniSector);
        outData.resize(static_cast<size_t>(bytes));
        DWORD id = start;
        for (size_t i = 0; i < count; ++i) {
            if (id >= miniSectorCount || id >= miniFat.size() || miniUsed[id]) return STG_E_DOCFILECORRUPT;
            miniUsed[id] = true;
            const size_t n = std::min<size_t>(kMiniSector, static_cast<size_t>(bytes) - i * kMiniSector);
            std::memcpy(outData.data() + i * kMiniSector, miniStream.data() + size_t{id} * kMiniSector, n);
            id = miniFat[id];
        }
        return S_OK;
    };

    // The tree: every storage's children hang in a binary tree of siblings.
    // Walked with explicit stacks; each entry may be reached only once.
    auto root = std::make_shared<Node>();
    root->isStorage = true;
    root->name = rootEntry.name;
    root->clsid = rootEntry.clsid;
    root->stateBits = rootEntry.stateBits;
    root->creation = rootEntry.creation;
    root->modified = rootEntry.modified;
    // One flag per directory entry. An entry reached twice would be a loop or a node with two
    // parents, and either one fails the parse.
    std::vector<bool> reached(entryCount, false);
    reached[0] = true;
    // A storage whose children are still to be read. The plain pointer stays valid because the
    // node is already owned by its parent, or by `root`, and sorting moves pointers, not nodes.
    struct Pending {
        DWORD child;
        Node* storage;
        int depth;
    };
    std::vector<Pending> storages{{rootEntry.child, root.get(), 0}};
    std::vector<DWORD> siblings;
    while (!storages.empty()) {
        const Pending p = storages.back();
        storages.pop_back();
        // Bounding the depth also bounds the recursion of DeepCopy and MarkGone on a parsed tree.
        if (p.depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
        siblings.clear();
        if (p.child != kNoStream) siblings.push_back(p.child);
        // The links only serve to find the siblings. Their order and colours are not checked, as
        // the children are sorted again below.
        while (!siblings.empty()) {
            const DWORD id = siblings.back();
            siblings.pop_back();
            if (id >= entryCount || reached[id]) return STG_E_DOCFILECORRUPT;
            reached[id] = true;
            const RawEntry& e = entries[id];
            if (e.type != kTypeStorage && e.type != kTypeStream) return STG_E_DOCFILECORRUPT;
            if (e.name.empty()) return STG_E_DOCFILECORRUPT;
            auto node = std::make_shared<Node>();
            node->name = e.name;
            node->isStorage = e.type == kTypeStorage;
            node->clsid = e.clsid;
            node->stateBits = e.stateBits;
            if (node->isStorage) {
                node->creation = e.creation;
                node->modified = e.modified;
                storages.push_back({e.child, node.get(), p.depth + 1});
            } else if (e.size) {
                // Checked before any rounding or allocation, so a damaged size can neither wrap
                // nor ask for memory beyond the file's own size.
                if (e.size > size) return STG_E_DOCFILECORRUPT;
                HRESULT hr;
                if (e.size < kMiniCutoff) {
                    hr = readMini(e.start, e.size, node->data);
                } else if (source) {
                    // Only the sector list is worked out now; the bytes stay in the file until
                    // ReadStream asks for them. The chain is still claimed, so overlaps show up at
                    // once.
                    auto stored = std::make_shared<StoredStream>();
                    hr = reader.StreamChain(e.start, e.size, stored->sectors);
                    stored->file = source;
                    stored->sectorSize = sectorSize;
                    stored->size = e.size;
                    node->stored = std::move(stored);
                } else {
                    hr = reader.ReadChain(e.start, e.size, node->data);
                }
                if (FAILED(hr)) return hr;
            }
            p.storage->children.push_back(std::move(node));
            if (e.left != kNoStream) siblings.push_back(e.left);
            if (e.right != kNoStream) siblings.push_back(e.right);
        }
        // Two children of one storage under one name: the tree is damaged.
        std::vector<NodePtr>& kids = p.storage->children;
        // Sorting puts equal names next to each other, so comparing neighbours is enough to find a
        // duplicate.
        std::sort(kids.begin(), kids.end(),
                  [](const NodePtr& a, const NodePtr& b) { return CompareNames(a->name, b->name) < 0; });
        for (size_t i = 1; i < kids.size(); ++i)
            if (CompareNames(kids[i - 1]->name, kids[i]->name) == 0) return STG_E_DOCFILECORRUPT;
    }
    // The caller's document is touched only here, so a failed parse leaves it as it was.
    out.root = std::move(root);
    out.majorVersion = major;
    return S_OK;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

} // namespace

// With the whole file in memory every stream is copied into its node, so the data may be released
// after the return.
HRESULT Parse(const BYTE* data, size_t size, Document& out)
{
    if (size < 512) return STG_E_FILEALREADYEXISTS;
    return ParseWith(data, size, -1, data, out);
}

// Reads just the header here and leaves the descriptor's position alone. The descriptor stays the
// caller's; the document holds a duplicate.
HRESULT ParseFile(int fd, ULONGLONG size, Document& out)
{
    if (size < 512) return STG_E_FILEALREADYEXISTS;
    if (size > kMaxFileSize * 2) return STG_E_DOCFILETOOLARGE;
    BYTE head[512];
    for (size_t done = 0; done < sizeof head;) {
        const ssize_t r = pread(fd, head + done, sizeof head - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return STG_E_READFAULT;
        done += static_cast<size_t>(r);
    }
    return ParseWith(head, static_cast<size_t>(size), fd, nullptr, out);
}

// The place of a stream's bytes is chosen in the same order of meaning everywhere: a stored stream
// or a spill file, if there is one, counts before `data`, which is empty in those cases.
ULONGLONG StreamSize(const Node& node)
{
    if (node.stored) return node.stored->size;
    return node.spill ? node.spill->size : node.data.size();
}

// Reading at or past the end succeeds with *got at 0, and a read across the end is shortened.
// After a failure *got tells how many bytes had arrived.
HRESULT ReadStream(const Node& node, ULONGLONG at, BYTE* to, size_t n, size_t* got)
{
    *got = 0;
    const ULONGLONG size = StreamSize(node);
    if (at >= size) return S_OK;
    // Written as a subtraction because at + n could wrap.
    if (n > size - at) n = static_cast<size_t>(size - at);
    if (node.spill) {
        while (*got < n) {
            const ssize_t r = pread(node.spill->fd, to + *got, n - *got, static_cast<off_t>(at + *got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return STG_E_READFAULT;
            *got += static_cast<size_t>(r);
        }
        return S_OK;
    }
    if (!node.stored) {
        std::memcpy(to, node.data.data() + at, n);
        *got = n;
        return S_OK;
    }
    const StoredStream& s = *node.stored;
    while (*got < n) {
        // Consecutive sectors are read with one call.
        size_t index = static_cast<size_t>(at / s.sectorSize);
        const size_t within = static_cast<size_t>(at % s.sectorSize);
        size_t span = s.sectorSize - within;
        // Example with 512-byte sectors {5, 6, 9} and at = 100: span starts as 412, grows to 924
        // because 6 follows 5, and stops at 9. One pread then covers bytes 3172 to 4095 of the
        // file.
        while (span < n - *got && index + 1 < s.sectors.size() && s.sectors[index + 1] == s.sectors[index] + 1) {
            ++index;
            span += s.sectorSize;
        }
        const size_t want = std::min(span, n - *got);
        // `index` now points to the last sector of the run, so the first one is looked up again
        // from `at`.
        const DWORD first = s.sectors[static_cast<size_t>(at / s.sectorSize)];
        const off_t offset = static_cast<off_t>((static_cast<ULONGLONG>(first) + 1) * s.sectorSize + within);
        const ssize_t r = pread(s.file->fd, to + *got, want, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return STG_E_READFAULT;
        if (r == 0) {
            // A last sector cut short by the file's end reads as zeros.
            std::memset(to + *got, 0, want);
            *got += want;
            at += want;
            continue;
        }
        *got += static_cast<size_t>(r);
        at += static_cast<ULONGLONG>(r);
    }
    return S_OK;
}

// Brings the whole stream into memory and drops its file or spill file. The node changes only once
// every byte has been read, so a failure leaves it usable.
HRESULT LoadStream(Node& node) try {
    if (!node.stored && !node.spill) return S_OK;
    std::vector<BYTE> bytes(static_cast<size_t>(StreamSize(node)));
    size_t got = 0;
    if (HRESULT hr = ReadStream(node, 0, bytes.data(), bytes.size(), &got); FAILED(hr)) return hr;
    if (got != bytes.size()) return STG_E_READFAULT;
    node.data = std::move(bytes);
    node.stored.reset();
    node.spill.reset();
    return S_OK;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

namespace {

// Tries the given folder, then TMPDIR, then /tmp if TMPDIR is unset or empty. A folder whose file
// system has no O_TMPFILE support simply fails over. A negative result is not an error for
// PrepareChange.
int OpenSpillFile(const std::string& folder)
{
    if (!folder.empty()) {
        const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    const char* tmp = std::getenv("TMPDIR");
    const int fd = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return fd;
}

// Writing past the end leaves a gap that reads as zeros. The recorded size only grows here, and
// only after all bytes are written; shrinking is up to ResizeStream.
HRESULT WriteSpill(SpillFile& spill, ULONGLONG at, const BYTE* from, size_t n)
{
    for (size_t done = 0; done < n;) {
        const ssize_t w = pwrite(spill.fd, from + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
        done += static_cast<size_t>(w);
    }
    if (at + n > spill.size) spill.size = at + n;
    return S_OK;
}

// The stream ready for a change that leaves it size bytes long: alone in
// its spill file, or in memory while it stays small.
HRESULT PrepareChange(Node& node, ULONGLONG size, const std::string& spillFolder)
{
    // A sole owner may write in place, even if the stream has become small. When a copy made by
    // DeepCopy shares the file, the bytes are loaded and, if large, put in a new spill file, so
    // the other node keeps its contents.
    if (node.spill && node.spill.use_count() == 1) return S_OK;
    if (HRESULT hr = LoadStream(node); FAILED(hr)) return hr;
    if (size <= kSpillBytes) return S_OK;
    const int fd = OpenSpillFile(spillFolder);
    if (fd < 0) return S_OK;   // kept in memory then
    auto spill = std::make_shared<SpillFile>(fd);
    // The spill file is complete before the node refers to it; if writing fails, the bytes are
    // still in node.data.
    if (HRESULT hr = WriteSpill(*spill, 0, node.data.data(), node.data.size()); FAILED(hr)) return hr;
    node.spill = std::move(spill);
    // Swapping with an empty vector releases the memory, which clear() would keep reserved.
    std::vector<BYTE>().swap(node.data);
    return S_OK;
}

}   // namespace

HRESULT WriteStream(Node& node, ULONGLONG at, const BYTE* from, size_t n, const std::string& spillFolder) try {
    // The final length is passed on rather than n, so that a stream about to grow large is spilled
    // before its vector is enlarged.
    const ULONGLONG end = std::max(StreamSize(node), at + n);
    if (HRESULT hr = PrepareChange(node, end, spillFolder); FAILED(hr)) return hr;
    if (node.spill) return WriteSpill(*node.spill, at, from, n);
    // A write that starts past the old end fills the gap with zeros.
    if (end > node.data.size()) node.data.resize(static_cast<size_t>(end));
    std::memcpy(node.data.data() + at, from, n);
    return S_OK;
} catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
}

// Grown room reads as zeros in both cases. Even shrinking a stored stream loads it completely
// first, since the source file is never changed.
HRESULT ResizeStream(Node& node, ULONGLONG size, const std::string& spillFolder) try {
    if (HRESULT hr = PrepareChange(node, size, spillFolder); FAILED(hr)) return hr;
    if (node.spill) {
        // The room is only a length: a file grown this way takes no disk
        // until written.
        if (ftruncate(node.spill->fd, static_cast<off_t>(size)) != 0)
            return errno == ENOSPC || errno == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
        // StreamSize relies on this number and not on the file, so it follows each successful
        // change of length.
        node.spill->size = size;
        return S_OK;
    }
    node.data.resize(static_cast<size_t>(size));
    return S_OK;
} catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
}

namespace {

// A node on its way to the directory. Its index in the vector is its directory id, and the links
// are such indexes. The node is only borrowed, so the document must not change during Serialize.
struct OutEntry {
    const Node* node = nullptr;
    DWORD left = kNoStream, right = kNoStream, child = kNoStream;
    BYTE color = kBlack;
    DWORD start = kEndOfChain;
    ULONGLONG size = 0;
};

// A balanced tree over sorted ids: middle splits fill every level but the
// last, so colouring the nodes of an incomplete last level red keeps the
// black height of every path equal.
DWORD BuildTree(std::vector<OutEntry>& entries, const std::vector<DWORD>& ids, size_t lo, size_t hi, int depth,
                int redDepth)
{
    if (lo >= hi) return kNoStream;
    // Five sorted ids 0 to 4 with redDepth 2: 2 becomes the top, 1 and 4 its children, 0 and 3 the
    // red leaves below them. Each path then passes two black nodes.
    const size_t mid = lo + (hi - lo) / 2;
    const DWORD id = ids[mid];
    entries[id].color = depth == redDepth ? kRed : kBlack;
    entries[id].left = BuildTree(entries, ids, lo, mid, depth + 1, redDepth);
    entries[id].right = BuildTree(entries, ids, mid + 1, hi, depth + 1, redDepth);
    return id;
}

} // namespace

HRESULT Serialize(const Document& doc, Sink& sink) try {
    // Any version other than 4 is written as version 3.
    const size_t sectorSize = doc.majorVersion == 4 ? 4096 : 512;
    const size_t perSector = sectorSize / 4;

    // Directory entries, root first, each storage's children sorted.
    std::vector<OutEntry> entries;
    entries.push_back({doc.root.get()});
    // The vector grows while it is walked, so it is indexed and no reference into it is kept.
    // Children of one storage are appended together and get consecutive ids.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Node* n = entries[i].node;
        if (!n->isStorage || n->children.empty()) continue;
        std::vector<const Node*> kids;
        for (const NodePtr& c : n->children) kids.push_back(c.get());
        std::sort(kids.begin(), kids.end(),
                  [](const Node* a, const Node* b) { return CompareNames(a->name, b->name) < 0; });
        std::vector<DWORD> ids;
        for (const Node* k : kids) {
            ids.push_back(static_cast<DWORD>(entries.size()));
            entries.push_back({k});
        }
        // The fewest levels that hold all children. Five need three levels, which would hold
        // seven, so the last level (depth 2) is red; with exactly seven the tree is full and -1
        // leaves all nodes black.
        int levels = 0;
        while ((size_t{1} << levels) - 1 < ids.size()) ++levels;
        const bool perfect = (size_t{1} << levels) - 1 == ids.size();
        entries[i].child = BuildTree(entries, ids, 0, ids.size(), 0, perfect ? -1 : levels - 1);
    }

    // Streams below the cutoff go to the mini stream.
    std::vector<DWORD> miniFat;
    std::vector<BYTE> miniStream;
    size_t bigSectors = 0;
    for (OutEntry& e : entries) {
        if (e.node->isStorage || StreamSize(*e.node) == 0) continue;
        const size_t n = static_cast<size_t>(StreamSize(*e.node));
        e.size = n;
        if (n < kMiniCutoff) {
            if (e.node->stored) return STG_E_DOCFILECORRUPT;   // stored streams are large
            const size_t count = (n + kMiniSector - 1) / kMiniSector;
            // The stream's start is a mini sector id here, not a sector id; a reader tells them
            // apart by the size.
            e.start = static_cast<DWORD>(miniFat.size());
            for (size_t i = 0; i < count; ++i)
                miniFat.push_back(i + 1 < count ? static_cast<DWORD>(miniFat.size() + 1) : kEndOfChain);
            // A spilled stream cut back below the cutoff is read from its file.
            const size_t at = miniStream.size();
            miniStream.resize(at + n);
            size_t got = 0;
            if (HRESULT hr = ReadStream(*e.node, 0, miniStream.data() + at, n, &got); FAILED(hr)) return hr;
            if (got != n) return STG_E_READFAULT;
            // Pads to the next 64-byte unit so that offsets keep matching mini sector ids: 100
            // bytes take up 128, and the next stream starts two units further on.
            miniStream.resize(miniFat.size() * kMiniSector, 0);
        } else {
            bigSectors += (n + sectorSize - 1) / sectorSize;
        }
    }
    // Streams without bytes keep kEndOfChain as their start. The root's 0 is replaced once the
    // mini stream has its place.
    for (OutEntry& e : entries)
        if (e.node->isStorage) e.start = 0;

    auto sectorsFor = [&](size_t bytes) { return (bytes + sectorSize - 1) / sectorSize; };
    const size_t dirSectors = sectorsFor(entries.size() * kEntrySize);
    const size_t miniFatSectors = sectorsFor(miniFat.size() * 4);
    const size_t miniSectors = sectorsFor(miniStream.size());
    const size_t dataSectors = dirSectors + miniFatSectors + miniSectors + bigSectors;
    // The FAT also has to describe its own sectors and the DIFAT's, so its size is raised until it
    // fits. With 512-byte sectors and 128 data sectors, one FAT sector makes 129 in total and
    // needs two; two make 130, which still fits.
    size_t fatSectors = 1, difatSectors = 0;
    for (;;) {
        difatSectors = fatSectors > kHeaderDifat ? (fatSectors - kHeaderDifat + perSector - 2) / (perSector - 1) : 0;
        const size_t total = dataSectors + fatSectors + difatSectors;
        const size_t needed = (total + perSector - 1) / perSector;
        if (needed <= fatSectors) break;
        fatSectors = needed;
    }
    const size_t totalSectors = dataSectors + fatSectors + difatSectors;
    // The extra sector is the header.
    if ((totalSectors + 1) * sectorSize > kMaxFileSize) return STG_E_DOCFILETOOLARGE;

    std::vector<DWORD> fat(fatSectors * perSector, kFreeSect);
    size_t next = 0;
    for (size_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
    const size_t firstDifat = next;
    for (size_t i = 0; i < difatSectors; ++i) fat[next++] = kDifSect;
    // Hands out consecutive sectors and links them. With next at 5 and a count of 3, entries 5 and
    // 6 point to 6 and 7, entry 7 ends the chain, and 5 is returned. The order of the calls below
    // is the order in the file.
    auto allocate = [&](size_t count) -> DWORD {
        if (count == 0) return kEndOfChain;
        const DWORD first = static_cast<DWORD>(next);
        for (size_t i = 0; i < count; ++i, ++next)
            fat[next] = i + 1 < count ? static_cast<DWORD>(next + 1) : kEndOfChain;
        return first;
    };
    const DWORD firstDir = allocate(dirSectors);
    const DWORD firstMiniFat = allocate(miniFatSectors);
    const DWORD miniStart = allocate(miniSectors);
    // The writing loop at the end must visit the large streams in this same order and under the
    // same condition.
    for (OutEntry& e : entries)
        if (!e.node->isStorage && e.size >= kMiniCutoff) e.start = allocate(sectorsFor(e.size));
    entries[0].start = miniStream.empty() ? kEndOfChain : miniStart;
    entries[0].size = miniStream.size();

    // Everything before the first large stream is written from memory;
    // the large streams follow in order, each from where it lies.
    const size_t prefixSectors = fatSectors + difatSectors + dirSectors + miniFatSectors + miniSectors;
    std::vector<BYTE> out((prefixSectors + 1) * sectorSize, 0);
    BYTE* h = out.data();
    std::memcpy(h, kSignature, 8);
    Put16(h + 24, 0x003E);
    Put16(h + 26, static_cast<WORD>(doc.majorVersion == 4 ? 4 : 3));
    Put16(h + 28, 0xFFFE);
    Put16(h + 30, static_cast<WORD>(doc.majorVersion == 4 ? 12 : 9));
    Put16(h + 32, 6);
    Put32(h + 40, doc.majorVersion == 4 ? static_cast<DWORD>(dirSectors) : 0);
    Put32(h + 44, static_cast<DWORD>(fatSectors));
    Put32(h + 48, firstDir);
    Put32(h + 56, kMiniCutoff);
    Put32(h + 60, miniFatSectors ? firstMiniFat : kEndOfChain);
    Put32(h + 64, static_cast<DWORD>(miniFatSectors));
    Put32(h + 68, difatSectors ? static_cast<DWORD>(firstDifat) : kEndOfChain);
    Put32(h + 72, static_cast<DWORD>(difatSectors));
    // The FAT sectors come first in the file, so the i-th one has the id i.
    for (size_t i = 0; i < kHeaderDifat; ++i)
        Put32(h + 76 + 4 * i, i < fatSectors ? static_cast<DWORD>(i) : kFreeSect);

    // Valid only for the sectors before the first large stream, as `out` ends there.
    auto at = [&](size_t id) { return out.data() + (id + 1) * sectorSize; };
    // With 512-byte sectors, entry 300 goes to FAT sector 2 at byte 4 * 44 = 176.
    for (size_t i = 0; i < fat.size(); ++i) Put32(at(i / perSector) + 4 * (i % perSector), fat[i]);
    // The DIFAT sectors list FAT sectors from 109 on, each ending with the
    // next DIFAT sector.
    size_t fatIndex = kHeaderDifat;
    for (size_t d = 0; d < difatSectors; ++d) {
        BYTE* s = at(firstDifat + d);
        for (size_t i = 0; i + 1 < perSector; ++i, ++fatIndex)
            Put32(s + 4 * i, fatIndex < fatSectors ? static_cast<DWORD>(fatIndex) : kFreeSect);
        Put32(s + 4 * (perSector - 1), d + 1 < difatSectors ? static_cast<DWORD>(firstDifat + d + 1) : kEndOfChain);
    }
    // Directory; unused entries have no siblings and no child.
    BYTE* dir = at(firstDir);
    // Runs over the slots of the whole last sector too; those past the entries keep type 0, which
    // marks them unused.
    for (size_t i = 0; i < dirSectors * sectorSize / kEntrySize; ++i) {
        BYTE* p = dir + i * kEntrySize;
        Put32(p + 68, kNoStream);
        Put32(p + 72, kNoStream);
        Put32(p + 76, kNoStream);
        if (i >= entries.size()) continue;
        const OutEntry& e = entries[i];
        const Node& n = *e.node;
        // The root is written under this fixed name, whatever name was loaded.
        const std::u16string& name = i == 0 ? std::u16string(u"Root Entry") : n.name;
        for (size_t k = 0; k < name.size() && k < kMaxNameLength; ++k) Put16(p + 2 * k, name[k]);
        // The length is in bytes and includes the closing zero: "Root Entry" has 10 units and
        // gives 22.
        Put16(p + 64, static_cast<WORD>((std::min(name.size(), kMaxNameLength) + 1) * 2));
        p[66] = i == 0 ? kTypeRoot : n.isStorage ? kTypeStorage : kTypeStream;
        p[67] = i == 0 ? kBlack : e.color;
        Put32(p + 68, e.left);
        Put32(p + 72, e.right);
        Put32(p + 76, e.child);
        PutGuid(p + 80, n.clsid);
        Put32(p + 96, n.stateBits);
        // Streams keep zero times, and so does the root's creation time.
        if (n.isStorage) {
            Put64(p + 100, i == 0 ? 0 : n.creation);
            Put64(p + 108, n.modified);
        }
        Put32(p + 116, e.start);
        Put64(p + 120, e.size);
    }
    // Mini FAT, mini stream, streams: each chain is consecutive.
    for (size_t i = 0; i < miniFat.size(); ++i) Put32(at(firstMiniFat) + 4 * i, miniFat[i]);
    if (!miniStream.empty()) std::memcpy(at(miniStart), miniStream.data(), miniStream.size());
    // The sink learns the full length before the first byte. A failure after this point leaves it
    // with an incomplete file, which its owner has to discard.
    if (HRESULT hr = sink.Begin(static_cast<ULONGLONG>(totalSectors + 1) * sectorSize); FAILED(hr)) return hr;
    if (HRESULT hr = sink.Put(out.data(), out.size()); FAILED(hr)) return hr;
    std::vector<BYTE>().swap(out);
    std::vector<BYTE> buffer;
    size_t nextSector = prefixSectors;
    for (const OutEntry& e : entries) {
        if (e.node->isStorage || e.size < kMiniCutoff) continue;
        // Guards the layout: a stream written anywhere but at its allocated start would make the
        // FAT point to the wrong bytes.
        if (e.start != nextSector) return E_UNEXPECTED;
        const Node& n = *e.node;
        if (n.stored || n.spill) {
            // One 1 MiB buffer is made on first need and reused, so large streams are never held
            // in memory as a whole here.
            if (buffer.empty()) buffer.resize(1u << 20);
            for (ULONGLONG done = 0; done < e.size;) {
                size_t got = 0;
                if (HRESULT hr = ReadStream(n, done, buffer.data(), buffer.size(), &got); FAILED(hr)) return hr;
                if (got == 0) return STG_E_READFAULT;
                if (HRESULT hr = sink.Put(buffer.data(), got); FAILED(hr)) return hr;
                done += got;
            }
        } else if (HRESULT hr = sink.Put(n.data.data(), static_cast<size_t>(e.size)); FAILED(hr)) {
            return hr;
        }
        const size_t sectors = sectorsFor(e.size);
        static const BYTE kZeros[4096] = {};
        // Fills the stream's last sector: 5000 bytes in 512-byte sectors leave 120. The padding is
        // always less than one sector, so kZeros is large enough for both versions.
        if (const size_t pad = sectors * sectorSize - static_cast<size_t>(e.size))
            if (HRESULT hr = sink.Put(kZeros, pad); FAILED(hr)) return hr;
        nextSector += sectors;
    }
    return S_OK;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

// Collects the file in memory. `out` is cleared in Begin, so a failure during the layout leaves
// its old contents, while a later one leaves a partial file in it.
HRESULT Serialize(const Document& doc, std::vector<BYTE>& out)
{
    class CMemorySink final : public Sink {
    public:
        explicit CMemorySink(std::vector<BYTE>& to) : m_to(to) {}
        HRESULT Begin(ULONGLONG total) override
        {
            m_to.clear();
            m_to.reserve(static_cast<size_t>(total));
            return S_OK;
        }
        HRESULT Put(const BYTE* bytes, size_t n) override
        {
            m_to.insert(m_to.end(), bytes, bytes + n);
            return S_OK;
        }

    private:
        std::vector<BYTE>& m_to;
    };
    CMemorySink sink(out);
    try {
        return Serialize(doc, sink);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace tvxcfb
