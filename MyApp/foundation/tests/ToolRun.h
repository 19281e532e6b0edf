// Runs an independent tool (base64, python3, xmllint, date ...) for a test
// and returns what it printed.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "support/TempDir.h"

// Runs command with bytes as its standard input; *status gets the exit code.
inline std::string RunTool(const std::string& command, const std::string& input = std::string(),
                           int* status = nullptr)
{
    TempDir dir;
    const std::string in = dir.Join("stdin");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    std::string out;
    FILE* p = popen((command + " < '" + in + "'").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}
