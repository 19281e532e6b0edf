// A test suite sharing one Samba server, and the check that a secret
// reaches no process's command line.
#pragma once

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "support/SmbServer.h"

// One server for all tests of the suite, started with Password; each test
// first checks that it runs.
template <const char* Password>
class SmbServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new SmbServer(Password); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ("", server->Error()); }
    static inline SmbServer* server = nullptr;
};

// The ids of the processes whose command line holds the text, each
// followed by a space; empty when none does.
inline std::string CommandLinesHolding(const std::string& text)
{
    std::string found;
    DIR* proc = opendir("/proc");
    if (!proc) return "no /proc";
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string line;
        try {
            std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;   // the process ended while its line was read
        }
        if (line.find(text) != std::string::npos) found += std::string(e->d_name) + " ";
    }
    closedir(proc);
    return found;
}
