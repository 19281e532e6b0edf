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

struct Node {
    std::u16string name;
    bool isStorage = false;
    GUID clsid{};
    DWORD stateBits = 0;
    ULONGLONG creation = 0, modified = 0;   // FILETIME values; storages only
    std::vector<BYTE> data;                 // streams only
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
// The whole file. S_OK, STG_E_DOCFILETOOLARGE, E_OUTOFMEMORY.
HRESULT Serialize(const Document& doc, std::vector<BYTE>& out);
// A copy of the stored content of a tree (no open state).
NodePtr DeepCopy(const Node& node);
// Marks a tree as gone for the objects still holding parts of it.
void MarkGone(Node& node);

// Called once while a commit is halfway through writing its temporary
// file (tests end the process there). Null normally.
extern void (*g_commitHalfwayHook)();

} // namespace tvxcfb
