// libFuzzer target of the encrypted-file reader: damaged headers and
// blocks fail with a code, never crash, and never leave a target behind;
// a success holds exactly the header's original size.
// Inputs whose first byte is odd are edits of a valid encrypted file (so
// the blocks are reached at once); others are read as they stand.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/CryptFile.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

// A folder of its own, removed at exit (a plain array: no destructor
// runs before the clean-up does).
char g_folder[4096];

void RemoveFolder()
{
    for (const char* name : {"/plain", "/valid", "/input", "/output"}) unlink((std::string(g_folder) + name).c_str());
    rmdir(g_folder);
}

std::string Folder()
{
    if (!g_folder[0]) {
        const char* temp = std::getenv("TMPDIR");
        std::snprintf(g_folder, sizeof g_folder, "%s/tvx-fuzz-XXXXXX", temp && *temp ? temp : "/tmp");
        if (!mkdtemp(g_folder)) std::abort();
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

void Write(const std::string& path, const void* data, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

std::vector<uint8_t> ValidFile()
{
    std::string plain;
    for (int i = 0; i < 4000; ++i) plain += static_cast<char>("abcdefgh"[i % 8] + i % 3);
    const std::string src = Folder() + "/plain", enc = Folder() + "/valid";
    Write(src, plain.data(), plain.size());
    CCryptFile f;
    f.SetPassword(0, u"pw", 4, u"hint", nullptr, 0);
    if (!f.WriteCryptFile(WideFromUtf8(src).c_str(), WideFromUtf8(enc).c_str(), TRUE, nullptr, nullptr, nullptr))
        std::abort();
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(enc.c_str(), "rb");
    int c;
    while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> valid = ValidFile();
    static CCryptFile* reader = [] {
        auto* f = new CCryptFile();
        f->SetPassword(0, u"pw", 4, nullptr, nullptr, 0);
        return f;
    }();
    if (size == 0 || size > (1 << 20)) return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        // Edits: (offset u16, value) pairs, then an optional cut.
        file = valid;
        size_t i = 1;
        for (; i + 3 <= size; i += 3) {
            const size_t at = (data[i] | data[i + 1] << 8) % file.size();
            file[at] = data[i + 2];
        }
        if (size - i == 2) file.resize((data[i] | data[i + 1] << 8) % (file.size() + 1));
    } else {
        file.assign(data + 1, data + size);
    }
    const std::string in = Folder() + "/input", out = Folder() + "/output";
    Write(in, file.data(), file.size());
    ULONGLONG length = 0;
    const int ok = reader->ReadCryptFile(WideFromUtf8(in).c_str(), WideFromUtf8(out).c_str(), &length, nullptr, nullptr);
    const bool exists = GetFileAttributesW(WideFromUtf8(out).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (ok != exists) std::abort();   // a failure leaves no target; success leaves one
    if (ok) DeleteFileW(WideFromUtf8(out).c_str());
    ULONGLONG original = 0;
    WCHAR hint[64];
    const int header = ReadCryptFileHeader(WideFromUtf8(in).c_str(), -1, &original, hint, nullptr);
    if (ok && (!header || original != length)) std::abort();   // success gives the header's size exactly
    return 0;
}
