// A task add-on for the tests: every call goes as one line to the file
// named by TVX_ADDON_LOG ("code action path1 path2 success"); the
// capabilities come from TVX_ADDON_CAPS; TVX_ADDON_REPLY "name=value,..."
// answers a code-1 call for a path ending in "/name" with value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Block {
    int32_t code;
    int32_t action;
    char16_t* path1;
    char16_t* path2;
    int32_t success;
    int32_t reserved;
};

std::string Narrow(const char16_t* p)
{
    std::string out;
    for (; p && *p; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

std::mutex g_lock;

}   // namespace

extern "C" __attribute__((visibility("default"))) int32_t AddOnInterface(Block* b)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (const char* log = std::getenv("TVX_ADDON_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d %d %s %s %d\n", b->code, b->action, Narrow(b->path1).c_str(), Narrow(b->path2).c_str(),
                         b->success);
            std::fclose(f);
        }
    }
    if (b->code == 0) {
        const char* caps = std::getenv("TVX_ADDON_CAPS");
        return caps ? std::atoi(caps) : 7;
    }
    if (b->code == 1) {
        const std::string path = Narrow(b->path1);
        const char* reply = std::getenv("TVX_ADDON_REPLY");
        std::string list = reply ? reply : "";
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(at, end - at);
            const size_t eq = entry.find('=');
            const std::string name = "/" + entry.substr(0, eq);
            if (eq != std::string::npos && path.size() >= name.size() &&
                path.compare(path.size() - name.size(), name.size(), name) == 0)
                b->action = std::atoi(entry.c_str() + eq + 1);
            at = end + 1;
        }
    }
    return 0;
}
