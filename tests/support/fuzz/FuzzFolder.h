// A private temporary folder for the files a fuzz target reads, emptied
// between inputs and removed at exit.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzFolder()
{
    // Never destroyed: the clean-up at exit still needs the name.
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(base && *base ? base : "/tmp") + "/tvx-fuzz-XXXXXX");
        if (!mkdtemp(path->data())) std::abort();
        // Named objects (the logs' mutexes) beside it, not in the machine's
        // runtime folder: the clearing between inputs leaves them alone.
        const char* runtime = std::getenv("TARVENIX_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            const std::string own = *path + "-runtime";
            if (::mkdir(own.c_str(), 0700) != 0) std::abort();
            ::setenv("TARVENIX_RUNTIME_DIR", own.c_str(), 1);
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzFolder(), ignored);
            std::filesystem::remove_all(FuzzFolder() + "-runtime", ignored);
        });
        return path;
    }();
    return *folder;
}

inline std::string FuzzPath(const char* name) { return FuzzFolder() + "/" + name; }

// Removes what the previous input left in the folder.
inline void FuzzClearFolder()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzFolder(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

inline void FuzzWriteFile(const std::string& path, const void* data, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
}
