// libFuzzer target of the packed file list: walks, searches and merges of
// any block stay inside its capacity; wildcard matching and unescaping of
// any text end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/FileList.h"
#include "foundation/NameRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    // The block exactly as given, so that reading past it is caught.
    auto* list = static_cast<BYTE*>(std::calloc(1, size ? size : 1));
    if (size) std::memcpy(list, data, size);
    const auto capacity = static_cast<int32_t>(size);
    CFileListWalk walk(list, capacity);
    int64_t end = 4;
    while (FILE_LIST_ITEM* item = walk.Next()) {
        end = walk.Offset();
        if (end > capacity || (item->nameSize & 1)) std::abort();
        (void)item->Name()[0];
    }
    FindFileListItem(u"name", list, capacity);
    BYTE* merged = nullptr;
    int32_t mergedCapacity = 0;
    MergeFileLists(merged, mergedCapacity, list, capacity, (size & 1) != 0);
    std::free(merged);

    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const size_t half = text.size() / 2;
    const std::u16string pattern = text.substr(0, half), name = text.substr(half);
    int number = 0;
    MatchWildcardWith(pattern.c_str(), name.c_str(), &number, [](void*, int, const WCHAR*, int) {}, nullptr);
    std::u16string copy = text;
    PercentUnescapeName(copy.data(), size & 0x32);
    std::free(list);
    return 0;
}
