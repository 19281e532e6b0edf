// libFuzzer target of the zip archive file system as a reader of archives
// made elsewhere: every folder listed, every entry read; names never lead
// outside their folder and nothing crashes on damaged archives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesys/SyncFileSysZip.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"

namespace {

char g_folder[4096];

void RemoveFolder()
{
    unlink((std::string(g_folder) + "/input.zip").c_str());
    rmdir(g_folder);
}

std::string Archive()
{
    if (!g_folder[0]) {
        const char* temp = std::getenv("TMPDIR");
        std::snprintf(g_folder, sizeof g_folder, "%s/tvx-fuzz-XXXXXX", temp && *temp ? temp : "/tmp");
        if (!mkdtemp(g_folder)) std::abort();
        std::atexit(RemoveFolder);
    }
    return std::string(g_folder) + "/input.zip";
}

void Walk(CSyncFileSys* fs, const std::u16string& folder, int depth)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (fs->ListFolder((folder + u"\\").c_str(), list, capacity, 1, 0, 0) != 0) return;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        const std::u16string name = item->Name();
        if (name.empty() || name == u"." || name == u".." || name.find_first_of(u"\\/") != std::u16string::npos)
            std::abort();   // a name that would steer a path
        const std::u16string path = folder + u"\\" + name;
        if (item->folder) {
            if (depth < 8) Walk(fs, path, depth + 1);
        } else {
            CBuf data;
            fs->ReadFileData(path.c_str(), &data, 1 << 16, 1);
        }
    }
    std::free(list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Archive();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto* fs = new CSyncFileSysZip();
    CVykPropertyBag settings;
    settings.SetString("szZipFile", WideFromUtf8(path).c_str());
    settings.SetProtectedString("szPassword", u"pw");
    if (fs->LoadSettings(&settings)) Walk(fs, std::u16string(), 0);
    fs->Release();   // nothing was changed: the archive is not rewritten
    return 0;
}
