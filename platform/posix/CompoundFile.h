// The compound file format (structured storage): the tree of storages and
// streams in memory, the parser of stored files and the writer of whole
// files. The COM objects of storage.cpp work on this tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace tvxcfb {

struct Node;
using NodePtr = std::shared_ptr<Node>;

// An open stored file that streams are read from when asked; holds its own
// descriptor.
struct FileSource {
    explicit FileSource(int descriptor) : fd(descriptor) {}
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    int fd;
};

// A stream's bytes as they lie in a stored file: its sectors in order.
// Never changed, so copies of a tree share it.
struct StoredStream {
    std::shared_ptr<const FileSource> file;
    std::vector<DWORD> sectors;
    size_t sectorSize = 512;
    ULONGLONG size = 0;
};

// A large stream being written: its bytes in an unnamed temporary file
// instead of memory, until the file is written. Copies of a tree share it;
// a writer that is not alone takes the bytes back into memory first.
struct SpillFile {
    explicit SpillFile(int descriptor) : fd(descriptor) {}
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    int fd;
    ULONGLONG size = 0;
};

struct Node {
    std::u16string name;
    bool isStorage = false;
    GUID clsid{};
    DWORD stateBits = 0;
    ULONGLONG creation = 0, modified = 0;   // FILETIME values; storages only
    std::vector<BYTE> data;                 // streams only
    // A stream not read yet: its bytes stay in the file (data is empty).
    std::shared_ptr<const StoredStream> stored;
    std::shared_ptr<SpillFile> spill;       // or kept aside while written (data is empty)
    std::vector<NodePtr> children;          // storages only, in no set order

    // State of the objects that work on the node, not stored.
    int openCount = 0;
    bool gone = false;   // destroyed, or replaced by a revert
};

struct Document {
    NodePtr root;
    int majorVersion = 3;   // 3: 512-byte sectors, 4: 4096-byte sectors
};

// Limits of what the parser accepts and the writer produces.
constexpr size_t kMaxNameLength = 31;           // characters, without terminator
constexpr int kMaxDepth = 128;                  // storages inside storages
constexpr ULONGLONG kMaxFileSize = 0x7FFFFF00ull;   // below the range-lock area

// The order of names inside a storage: shorter names first, names of one
// length by their upper-cased UTF-16 units. 0 when equal.
int CompareNames(std::u16string_view a, std::u16string_view b);
// A name the format can store: 1 to 31 characters, none of '/', '\', ':',
// '!' and no control character below 0x20.
bool IsValidName(std::u16string_view name);
// The child of a storage with that name (case-insensitive), or null.
NodePtr FindChild(const Node& storage, std::u16string_view name);

// S_OK, or STG_E_FILEALREADYEXISTS (not a compound file at all),
// STG_E_INVALIDHEADER, STG_E_DOCFILECORRUPT, E_OUTOFMEMORY.
HRESULT Parse(const BYTE* data, size_t size, Document& out);
// The same from an open file of that size: the tree is checked whole, but
// large streams are read only when asked (through a duplicate of fd).
// Also STG_E_READFAULT.
HRESULT ParseFile(int fd, ULONGLONG size, Document& out);

// Where the writer puts the file, in order.
class Sink {
public:
    virtual ~Sink() = default;
    virtual HRESULT Begin(ULONGLONG totalBytes) = 0;
    virtual HRESULT Put(const BYTE* bytes, size_t n) = 0;
};
// The whole file. S_OK, STG_E_DOCFILETOOLARGE, E_OUTOFMEMORY, or the
// sink's failure.
HRESULT Serialize(const Document& doc, Sink& out);
HRESULT Serialize(const Document& doc, std::vector<BYTE>& out);

// A stream's size and bytes, stored or in memory.
ULONGLONG StreamSize(const Node& node);
// Up to n bytes from position at; *got short only at the end.
// S_OK or STG_E_READFAULT.
HRESULT ReadStream(const Node& node, ULONGLONG at, BYTE* to, size_t n, size_t* got);
// Brings a stored or spilled stream into memory.
HRESULT LoadStream(Node& node);
// Writes n bytes at position at, or sets the stream's size. A stream that
// grows past kSpillBytes is kept in an unnamed file in spillFolder (a
// native path; the temporary folder when empty or refused) instead.
constexpr ULONGLONG kSpillBytes = 1u << 20;
HRESULT WriteStream(Node& node, ULONGLONG at, const BYTE* from, size_t n, const std::string& spillFolder);
HRESULT ResizeStream(Node& node, ULONGLONG size, const std::string& spillFolder);
// A copy of the stored content of a tree (no open state).
NodePtr DeepCopy(const Node& node);
// Marks a tree as gone for the objects still holding parts of it.
void MarkGone(Node& node);

// Called once while a commit is halfway through writing its temporary
// file (tests end the process there). Null normally.
extern void (*g_commitHalfwayHook)();

} // namespace tvxcfb
