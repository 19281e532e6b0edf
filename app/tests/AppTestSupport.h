// The desktop program's tests: the harness on the built program, the demo
// project as `./build.sh demo` makes it, files' checksums.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/DesktopApp.h"
#include "support/ToolRun.h"

namespace apptest {

inline const std::string kGoldenFolder = std::string(TVX_SOURCE_DIR) + "/app/tests/golden";

// The demo's project: task 1 mirrors "one" into "two" below folder.
inline std::string MakeDemoProject(const std::string& folder)
{
    RunTool("mkdir -p '" + folder + "/one/Documents' '" + folder + "/two'");
    std::ofstream(folder + "/one/Documents/list.txt") << "Shopping list\n";
    const std::string project = folder + "/sample.qmvr";
    EXPECT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + folder + "/one' '" + folder +
                         "/two' >/dev/null"));
    return project;
}

inline std::string Sha256(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "' 2>/dev/null | cut -c1-64", &out);
    return out;
}

inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A harness whose X server must be there.
struct AppFixture : testing::Test {
    DesktopApp app{TVX_DESKTOP_PROGRAM};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

}   // namespace apptest
