// Files seen from the Linux side, to check what the layer wrote: by native
// path, without going through the code under test.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/ToolRun.h"

inline void WriteNative(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file with its modification (and access) time set to mtime.
inline void WriteNativeAt(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::string ReadNative(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The size in bytes, or -1 when the file is missing.
inline long long NativeSize(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The inode number, or -1 when the file is missing.
inline long long NativeInode(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : -1;
}

// True for a dangling symbolic link too.
inline bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The standard output of a shell command without its trailing newlines
// and spaces.
inline std::string Shell(const std::string& command)
{
    std::string out;
    RunTool(command, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// While it lives, no file of this process grows beyond bytes: a write past
// it fails (EFBIG) as on a full disk, even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit cut = m_old;
        cut.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &cut);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old {};
    void (*m_oldSignal)(int) = nullptr;
};
