// A test with a temporary folder of its own and the two file helpers most
// file-system tests want: put bytes at a relative name, read a file whole.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/ToolRun.h"

class CFolderFixture : public ::testing::Test {
protected:
    // The parents are made; the path is returned.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.Join(name);
        RunTool("mkdir -p \"$(dirname '" + path + "')\"");
        EXPECT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
        return path;
    }
    static std::string Read(const std::string& path)
    {
        const std::vector<unsigned char> b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    }

    TempDir dir;
};
