// A backup of a message store beside cp -a of the store's own folder (the
// same message files): N messages are listed and fetched as message files
// through the side, then the folder is copied by cp -a. Run by hand:
//   tvx_mail_backup_bench [messages]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/MailStoreFixture.h"
#include "foundation/FileList.h"

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    if (!fs) {
        std::fprintf(stderr, "the side did not connect\n");
        return 1;
    }
    const std::u16string body(1500, u'x');
    for (int i = 0; i < count; ++i)
        PutMessage(fs, u"\\@DefStore\\@Messages\\@InBox", u"message " + WideFromUtf8(std::to_string(i)), body);
    const std::string out = env.dir.Join("out");
    RunTool("mkdir -p '" + out + "'");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    fs->ListFolder(u"\\@DefStore\\@Messages\\@InBox\\", list, capacity, 1, 0, 0);
    const double listed = std::chrono::duration<double>(Clock::now() - start).count();
    CFileListWalk walk(list, capacity);
    int fetched = 0;
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        const std::u16string path = std::u16string(u"\\@DefStore\\@Messages\\@InBox\\") + item->Name();
        const std::string local = out + "/" + Utf8FromWide(item->Name());
        if (fs->FetchFile(path.c_str(), WideFromUtf8(local).c_str(), nullptr, nullptr, 1) == 0) ++fetched;
    }
    std::free(list);
    const double side = std::chrono::duration<double>(Clock::now() - start).count();
    const auto copyStart = Clock::now();
    RunTool("cp -a '" + env.dir.Join("pf") + "' '" + env.dir.Join("copy") + "'");
    const double copy = std::chrono::duration<double>(Clock::now() - copyStart).count();
    std::printf("listing %.3f s; ", listed);
    std::printf("%d of %d messages fetched in %.3f s (%.0f/s); cp -a of the store folder %.3f s; ratio %.1f\n", fetched,
                count, side, fetched / side, copy, side / copy);
    fs->Release();
    return fetched == count ? 0 : 1;
}
