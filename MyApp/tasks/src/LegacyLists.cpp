#include "tasks/LegacyLists.h"

#include <cstring>
#include <vector>

#include "platform/codepage.h"

namespace {

constexpr uint64_t kMaxDataSize = 0x7FFFFFFF;

struct ItemPlace {
    uint32_t size;
    uint32_t offset;
};

template <class T>
[[noreturn]] void Fail(CVarArray<T>& list, const char* why)
{
    list.RemoveAll();
    throw CLegacyArchiveError(why);
}

// The item count, checked against what the archive can still hold: each
// record takes at least 16 bytes.
template <class T>
uint64_t ReadItemCount(CLegacyArchive& ar, CVarArray<T>& list)
{
    const uint64_t n = ar.ReadCount();
    if (n >= kMaxDataSize || n > ar.Remaining() / 16) Fail(list, "list count past the end of archive");
    return n;
}

// The data block; null when the list ends without one.
template <class T>
std::vector<uint8_t> ReadBlock(CLegacyArchive& ar, CVarArray<T>& list, const std::vector<ItemPlace>& places)
{
    const uint64_t d = ar.ReadCount();
    if (d >= kMaxDataSize) Fail(list, "list data size out of range");
    if (d > ar.Remaining()) Fail(list, "list data past the end of archive");
    std::vector<uint8_t> block(static_cast<size_t>(d));
    ar.Read(block.data(), block.size());
    for (const ItemPlace& p : places)
        if (uint64_t(p.offset) + p.size > d) Fail(list, "list item outside its data block");
    return block;
}

}  // namespace

void ReadExclusionItemHeader(CLegacyArchive& ar, tag_EXCLUSION_ITEM& item, uint32_t version)
{
    if (version >= LEGACY_EXCLUSION_HEADER_V2) {
        item.IsFolder = ar.ReadU8();
        item.IsInclude = ar.ReadU8();
        item.flags = ar.ReadU8();
        ar.ReadU8();
    } else {
        item.IsFolder = static_cast<uint8_t>(ar.ReadU16());
        item.flags = static_cast<uint8_t>(ar.ReadU16());
        item.IsInclude = 0;
    }
    item.nameOffset = ar.ReadU32();
}

void ReadRenameItemHeader(CLegacyArchive& ar, tag_RENAME_ITEM& item)
{
    item.nOldSize = ar.ReadI32();
    item.bContinue = 0;
}

void ReadExclusionList(CLegacyArchive& ar, CVarArray<tag_EXCLUSION_ITEM>& list, uint32_t version)
{
    list.RemoveAll();
    const uint64_t n = ReadItemCount(ar, list);
    if (n == 0) return;
    std::vector<tag_EXCLUSION_ITEM> items(static_cast<size_t>(n));
    std::vector<ItemPlace> places(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = {};
        ReadExclusionItemHeader(ar, items[i], version);
        ar.ReadU32();   // placeholder
        places[i].size = ar.ReadU32();
        places[i].offset = ar.ReadU32();
    }
    const std::vector<uint8_t> block = ReadBlock(ar, list, places);
    if (block.empty()) Fail(list, "list items without a data block");
    std::vector<WCHAR> text;
    for (size_t i = 0; i < items.size(); ++i) {
        const uint8_t* src = block.data() + places[i].offset;
        const uint32_t size = places[i].size;
        if (ar.IsWide()) {
            if (size < 2 || size % 2 || src[size - 2] || src[size - 1]) Fail(list, "list text without terminator");
            text.assign(size / 2, 0);
            std::memcpy(text.data(), src, size);
        } else {
            if (size < 1 || src[size - 1]) Fail(list, "list text without terminator");
            text.assign(size, 0);   // never more units than bytes
            const int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(src), int(size - 1), text.data(),
                                                int(size - 1));
            text.resize(size_t(got > 0 ? got : 0) + 1);
            text.back() = 0;
        }
        // The name part starts inside the text.
        if (items[i].nameOffset >= text.size()) items[i].nameOffset = 0;
        items[i].varData.data = text.data();
        items[i].varData.dataSize = uint32_t(text.size() * sizeof(WCHAR));
        if (list.InsertAt(items[i], list.GetCount(), 1) < 0) Fail(list, "out of memory");
    }
}

void ReadRenameList(CLegacyArchive& ar, CVarArray<tag_RENAME_ITEM>& list, bool rawForm)
{
    list.RemoveAll();
    const uint64_t n = ReadItemCount(ar, list);
    if (n == 0) return;
    std::vector<tag_RENAME_ITEM> items(static_cast<size_t>(n));
    std::vector<ItemPlace> places(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = {};
        if (rawForm) {
            items[i].nOldSize = ar.ReadI32();
            items[i].bContinue = ar.ReadU32();
        } else {
            ReadRenameItemHeader(ar, items[i]);
        }
        ar.ReadU32();   // placeholder
        places[i].size = ar.ReadU32();
        places[i].offset = ar.ReadU32();
    }
    const std::vector<uint8_t> block = ReadBlock(ar, list, places);
    if (block.empty()) Fail(list, "list items without a data block");
    for (size_t i = 0; i < items.size(); ++i) {
        const uint8_t* src = block.data() + places[i].offset;
        const uint32_t size = places[i].size;
        const int32_t old = items[i].nOldSize;
        // Two terminated patterns of 32-bit characters.
        if (size % 4 || old < 4 || old % 4 || uint32_t(old) + 4 > size) Fail(list, "rename rule out of shape");
        uint32_t oldEnd, newEnd;
        std::memcpy(&oldEnd, src + old - 4, 4);
        std::memcpy(&newEnd, src + size - 4, 4);
        if (oldEnd || newEnd) Fail(list, "rename pattern without terminator");
        items[i].varData.data = const_cast<uint8_t*>(src);
        items[i].varData.dataSize = size;
        if (list.InsertAt(items[i], list.GetCount(), 1) < 0) Fail(list, "out of memory");
    }
}
