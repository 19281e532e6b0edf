// The second process of the foundation tests. Commands (argv[1]):
//   comm-create NAME SIZE TEXT  CCommMappingFile::Create read-write, maps
//                               it, writes TEXT when it was created,
//                               prints "created RESULT", ends at end of
//                               input
//   applog ID COUNT             writes COUNT lines "proc ID line N ..." to
//                               the application log (its folder from the
//                               environment), flushes, prints "done"
//   version                     prints the result of GetVersionString
//                               and its text (this program embeds no
//                               resources)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "foundation/CommMappingFile.h"
#include "foundation/MsgLog.h"
#include "foundation/VersionText.h"
#include "platform/codepage.h"

namespace {

int CommCreate(const char* name, const char* size, const char* text)
{
    CCommMappingFile block(WideFromUtf8(name).c_str());
    const int rc = block.Create(static_cast<DWORD>(std::strtoul(size, nullptr, 10)), FALSE);
    DWORD bytes = 0;
    char* view = rc ? static_cast<char*>(block.Map(&bytes)) : nullptr;
    if (!view) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (rc == 1) std::strncpy(view, text, bytes - 1);
    std::printf("created %d\n", rc);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int AppLog(const char* id, const char* count)
{
    AppLogOpen();
    const int proc = std::atoi(id);
    const int n = std::atoi(count);
    for (int i = 0; i < n; ++i) AppLogPrintf(u"proc %d line %d %.*s", proc, i, i % 23, u"xxxxxxxxxxxxxxxxxxxxxxx");
    AppLogFlush();
    std::printf("done\n");
    return 0;
}

int Version()
{
    WCHAR text[96];
    const int rc = GetVersionString(text, 96);
    std::printf("%d %s\n", rc, Utf8FromWide(text).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "comm-create" && argc == 5) return CommCreate(argv[2], argv[3], argv[4]);
    if (cmd == "version") return Version();
    if (cmd == "applog" && argc == 4) return AppLog(argv[2], argv[3]);
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
