// libFuzzer target of the cloud RAID readers of stored data: the first
// byte picks the store record, a member-file name, a member-file header
// with its rows, or a content stream. Each refuses damage cleanly, and
// what it accepts holds together (a parsed name builds back to itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesys/CloudRaid.h"
#include "filesys/CloudRaidFiles.h"
#include "foundation/Buffers.h"
#include "foundation/CryptData.h"

namespace {

// Feeds arbitrary bytes to four parsers and calls abort when one of them breaks a rule it should
// keep, which libFuzzer reports as a crash. The entry point strips the first byte, uses it to
// choose one function, and passes on the rest. The store record and the name are also written out
// again and parsed a second time, and the two results must agree. Refused input is a normal
// outcome and simply returns.
void StoreRecord(const uint8_t* data, size_t size)
{
    CBuf in;
    in.Append(data, static_cast<uint32_t>(size));
    in.Seek(0, 0, false);
    CRAID_SettingStore store;
    if (store.Read(in)) {
        if (store.entryCount && !store.table) std::abort();
        CBuf out;
        if (!store.Write(out)) std::abort();
        out.Seek(0, 0, false);
        CRAID_SettingStore again;
        if (!again.Read(out) || again.entryCount != store.entryCount ||
            (store.entryCount && std::memcmp(again.table, store.table, size_t(store.entryCount) * 2) != 0))
            std::abort();
    } else if (store.table || store.entryCount) {
        std::abort();
    }
}

void Name(const uint8_t* data, size_t size)
{
    // An odd last byte is dropped: 7 bytes give 3 characters. The bytes are copied because data
    // need not be aligned for char16_t.
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    // Cuts the text at its first null, so that text.size() matches what the parser sees through
    // c_str().
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    uint32_t piece = 0;
    FILETIME time{};
    uint64_t fileSize = 0;
    size_t start = 0, end = 0;
    const int isName = IsRaidFileName(text.c_str());
    if (!ParseRaidFileName(text.c_str(), &piece, &time, &fileSize, &start, &end)) return;
    // Whatever parses must also be recognised by IsRaidFileName, and the user's part must lie
    // within the text, or the substr below would be wrong.
    if (!isName || start > end || end > text.size()) std::abort();
    // Built again from what was read, the name parses to the same fields.
    std::u16string rebuilt;
    const std::u16string user = text.substr(start, end - start);
    // An empty user name or one with a path separator is not put through the rebuild check.
    if (user.empty() || user.find_first_of(u"\\/") != std::u16string::npos) return;
    if (!BuildRaidFileName(user.c_str(), piece, &time, &fileSize, rebuilt)) std::abort();
    uint32_t piece2 = 0;
    FILETIME time2{};
    uint64_t size2 = 0;
    size_t start2 = 0, end2 = 0;
    if (!ParseRaidFileName(rebuilt.c_str(), &piece2, &time2, &size2, &start2, &end2) || size2 != fileSize ||
        time2.dwLowDateTime != time.dwLowDateTime || time2.dwHighDateTime != time.dwHighDateTime ||
        rebuilt.substr(start2, end2 - start2) != user)
        std::abort();
}

void Header(const uint8_t* data, size_t size)
{
    CBuf in;
    in.Append(data, static_cast<uint32_t>(size));
    in.Seek(0, 0, false);
    tagRAID_HEADER header{};
    if (!ParseRaidHeader(&header, in)) return;
    // An accepted header must have consumed exactly the size given for its version, since the rows
    // follow directly after it.
    if (in.Cursor() != GetRaidHeaderSize(header.version)) std::abort();
    // The answer does not matter here; the call is made to run the check on arbitrary header
    // fields.
    IsRaidHeaderUsable(header, 2, header.fileSize);
}

void Stream(const uint8_t* data, size_t size)
{
    CCryptDataAES cipher;
    cipher.CreateKey(u"fuzz", 0, nullptr, 256);
    size_t total = 0;
    CRaidStreamReader reader(&cipher, [&](const uint8_t*, uint32_t n) {
        total += n;
        // Returns false once more than 64 MiB has come out, which bounds the output a small input
        // can expand to.
        return total <= (size_t(1) << 26);
    });
    // Rows are cut at 4096 bytes, the last one shorter: 10,000 bytes go in as 4096, 4096 and 1808.
    for (size_t at = 0; at < size; at += 4096)
        if (!reader.AddRow(data + at, static_cast<uint32_t>(size - at < 4096 ? size - at : 4096))) return;
    reader.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The selector byte must be present, and the 1 MiB limit keeps the casts to uint32_t lossless.
    if (size < 1 || size > (1u << 20)) return 0;
    // Only the low two bits count, so a first byte of 7 gives 3 and goes to Stream.
    switch (data[0] & 3) {
    case 0: StoreRecord(data + 1, size - 1); break;
    case 1: Name(data + 1, size - 1); break;
    case 2: Header(data + 1, size - 1); break;
    default: Stream(data + 1, size - 1); break;
    }
    return 0;
}
