// Graph answers as the OneDrive side reads them: listing pages, single
// items and upload-session ranges. Whatever a server sends, every item
// taken has a name that can be a local name, the folder it goes into
// stays in order and finds each entry again, and every range taken lies
// inside the file.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clouddrive/OneDriveCache.h"
#include "clouddrive/SyncFileSysOneDrive.h"
#include "net/JsonAnswer.h"

namespace {

void Take(COneDrive_RscFolder& folder, const Json::Value& object, int hint)
{
    int kind = 0;
    std::string name, id, drive, remote;
    FILETIME time{};
    int64_t size = 0;
    try {
        if (!ReadGraphItem(object, hint, kind, name, id, time, size, drive, remote)) return;
    } catch (...) {
        return;   // the side treats a member of another type the same way
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || (kind != kOneDriveFile && kind != kOneDriveFolder))
        __builtin_trap();
    const int at = folder.InsertOrUpdate(kind, name, id, &time, &size, 1);
    if (at < 0 || !folder.GetItem(at) || folder.Find(kind, name, &id) != at) __builtin_trap();
}

void CheckOrder(const COneDrive_RscFolder& folder)
{
    for (int i = 1; i < folder.Count(); ++i) {
        const COneDrive_RscItem* a = folder.GetItem(i - 1);
        const COneDrive_RscItem* b = folder.GetItem(i);
        if (a->kind > b->kind) __builtin_trap();
        if (a->kind == b->kind && DriveCompareNoCase(a->name, b->name) > 0) __builtin_trap();
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The side's own reader of answers: a page nested too deep is refused
    // there, not thrown through.
    Json::Value root;
    if (!ParseJsonObject(reinterpret_cast<const char*>(data), size, root)) return 0;
    for (int hint : {0, 1, 2}) {
        COneDrive_RscFolder folder(nullptr);
        if (root["value"].isArray())
            for (const Json::Value& entry : root["value"]) Take(folder, entry, hint);
        else
            Take(folder, root, hint);
        CheckOrder(folder);
    }
    const Json::Value& ranges = root["nextExpectedRanges"];
    if (ranges.isArray())
        for (const Json::Value& range : ranges) {
            if (!range.isString()) continue;
            uint64_t start = 0, end = 0;
            if (ParseExpectedRange(range.asString(), 20000000, start, end) && (start >= end || end > 20000000))
                __builtin_trap();
        }
    return 0;
}
