// Listing pages of the Dropbox API as the side reads them: whatever a
// server sends, the list is well formed and every listed name stays inside
// the listed folder (no empty, "." or ".." part, no NUL, one level when
// the listing is not recursive).
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "clouddrive/SyncFileSysDropbox.h"
#include "foundation/FileList.h"
#include "net/JsonAnswer.h"

namespace {

void Check(const BYTE* list, int32_t capacity, bool recursive)
{
    if (!list) return;
    if (FileListUsedLength(list, capacity) < 0) __builtin_trap();
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        const std::u16string name = item->Name();
        if (name.empty() || name[0] == u'/') __builtin_trap();
        size_t start = 0;
        for (;;) {
            const size_t end = name.find(u'/', start);
            const std::u16string part = name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
            if (part.empty() || part == u"." || part == u".." || part.find(u'\0') != std::u16string::npos) __builtin_trap();
            if (end == std::u16string::npos) break;
            if (!recursive) __builtin_trap();
            start = end + 1;
        }
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The side's own reader of answers (a page is an object).
    Json::Value root;
    if (!ParseJsonObject(reinterpret_cast<const char*>(data), size, root)) return 0;
    for (const char* prefix : {"", "/d"}) {
        for (bool recursive : {false, true}) {
            for (DWORD flags : {0u, 1u}) {
                CFileListBuilder builder(11);
                std::string cursor;
                std::vector<std::string> refused;
                if (ReadDropboxListPage(root, prefix, recursive, flags, builder, cursor, refused) != 0) continue;
                BYTE* list = nullptr;
                int32_t capacity = 0;
                if (builder.Take(list, capacity) == 0) Check(list, capacity, recursive);
                std::free(list);
            }
        }
    }
    return 0;
}
