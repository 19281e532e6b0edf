/*
 * Runs shell commands and collects their output, and reads, writes and alters small files for the
 * tests. RunToolWithInput puts the input in a temporary file and hands the rest to RunTool, so
 * both report status alike: the exit code, or -1 when there is none.
 */
#include "support/ToolRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

int RunTool(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t n;
    // The pipe is drained even when no output is wanted, so the command cannot block on a full
    // pipe.
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        if (output) output->append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunToolWithInput(const std::string& command, const std::string& input, std::string* output)
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/tvx-stdin-XXXXXX";
    char* path = name.data();
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    // mkstemp serves to reserve a unique name; WriteFileBytes opens the file again by its path.
    close(fd);
    int status = -1;
    // The redirection follows the whole command, so in a pipeline it feeds the last stage.
    if (WriteFileBytes(path, input.data(), input.size()))
        status = RunTool(command + " < '" + path + "'", output);
    unlink(path);
    return status;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, const void* data, size_t n)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
}

std::string HexOf(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::vector<unsigned char> BytesOfHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // An odd last digit is ignored and a bad pair ends the loop, keeping the bytes so far: "4a5"
    // and "4azz10" both give the single byte 0x4a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

bool FlipByte(const std::string& path, uint64_t offset)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    unsigned char byte = 0;
    // At or past the end of the file pread returns 0, so nothing is written and the result is
    // false.
    bool ok = ::pread(fd, &byte, 1, off_t(offset)) == 1;
    byte = static_cast<unsigned char>(~byte);
    ok = ok && ::pwrite(fd, &byte, 1, off_t(offset)) == 1;
    return ::close(fd) == 0 && ok;
}
