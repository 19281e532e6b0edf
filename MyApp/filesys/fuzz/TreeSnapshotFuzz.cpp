// libFuzzer target of the stored-tree readers: the first byte picks the
// side snapshot, the tree stream or the marked log tree (old or current
// log version); any input is read or refused, and what was read writes
// out again.
#include <cstddef>
#include <cstdint>

#include "filesys/FileTree.h"
#include "foundation/Buffers.h"
#include "platform/istream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    const uint8_t which = data[0] % 4;
    ++data;
    --size;
    CFileTreeNode root;
    int fresh = 0;
    root.AddEntry(u"d", 1, 0, 1, 0, 0x10, 0, ~0ULL, 2, &fresh, 0, 0, 0, 0);
    root.AddEntry(u"f", 0, 0, 1, 0, 0x20, 0, ~0ULL, 2, &fresh, 0, 0, 0, 0);
    root.SetExtraRecordCount(2);
    if (which == 0) {
        CBuf buffer;
        if (size) buffer.Append(data, static_cast<uint32_t>(size));
        buffer.Seek(0, 0, false);
        root.SerializeNode(&buffer, 0, 0);
        CBuf out;
        root.SerializeNode(&out, 0, 1);
        return 0;
    }
    IStream* in = SHCreateMemStream(data, static_cast<UINT>(size));
    IStream* out = SHCreateMemStream(nullptr, 0);
    if (!in || !out) return 0;
    CFileTreeNode tree;
    if (which == 1) {
        tree.SerializeNodeStream(in, 0, 0, 0, 0);
        tree.SerializeNodeStream(out, 1, 0, 0, 0);
    } else {
        const uint32_t version = which == 2 ? 0x30000000u : kTreeFormatVersion;
        tree.SerializeMarkedNodeStream(in, 0, 0, version);
        tree.SerializeMarkedNodeStream(out, 1, 0, version);
    }
    in->Release();
    out->Release();
    return 0;
}
