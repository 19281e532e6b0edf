/*
 * Maps a file name or extension to a MIME type by binary search in a constant sorted table, with
 * application/octet-stream for whatever is not found.
 */
#include "net/MimeTypes.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "MimeRows.h"
#include "net/HttpText.h"

namespace {
constexpr const WCHAR* kOctetStream = u"application/octet-stream";
std::once_flag g_filled;
}  // namespace

void InitMimeTable()
{
    // The rows are constant and sorted; filling is only the check that they are.
    std::call_once(g_filled, [] {
        // The strict comparison rejects duplicates as well as disorder.
        for (size_t i = 1; i < std::size(kMimeRows); ++i)
            if (!(std::u16string_view(kMimeRows[i - 1].extension) < std::u16string_view(kMimeRows[i].extension)))
                std::abort();
    });
}

const WCHAR* GetMimeTypeW(const WCHAR* extension)
{
    if (!extension) return kOctetStream;
    InitMimeTable();
    // GetFileExtensionSkipMarker may return ".jpg" or "jpg"; both must give the same key.
    if (*extension == '.') ++extension;
    std::u16string key(extension);
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
    // An unknown key lands on the next larger row or the end, hence the equality test afterwards.
    auto it = std::lower_bound(std::begin(kMimeRows), std::end(kMimeRows), key,
                               [](const tagMIME_ROW& row, const std::u16string& k) { return row.extension < std::u16string_view(k); });
    return it != std::end(kMimeRows) && it->extension == std::u16string_view(key) ? it->type : kOctetStream;
}

const WCHAR* GetFileMimeType(const WCHAR* name)
{
    WCHAR buffer[128];
    const WCHAR* extension = GetFileExtensionSkipMarker(name, buffer, 128);
    return extension ? GetMimeTypeW(extension) : kOctetStream;
}
