/*
 * Compiles a two-entry resource script with windres, loads the result as a data-file module, and
 * checks which bytes ExtractResourceToFile writes and which error code it leaves behind. The
 * fixture builds the files and the module anew for each test, so a test may overwrite its output
 * freely. Success is 1 and failure is 0 with the reason in GetLastError, which has to be read
 * before another call replaces it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/ExtractResource.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// A resource module compiled by windres from a script naming two files.
class ExtractResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.assign(3000, 0);
        // The sequence 1, 8, 15 and so on, cut to a byte, passes through all 256 values, zero
        // included. A copy that stopped at a zero byte or changed some bytes would not compare
        // equal.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
        ASSERT_TRUE(WriteFileBytes(dir.Join("logo.png"), image.data(), image.size()));
        ASSERT_TRUE(WriteFileBytes(dir.Join("small.bin"), "abc", 3));
        const std::string rc = "LOGO PNGFILE \"logo.png\"\n7 RCDATA \"small.bin\"\n";
        ASSERT_TRUE(WriteFileBytes(dir.Join("images.rc"), rc.data(), rc.size()));
        // The script names its files without a folder, so the tool has to run inside dir to find
        // them.
        ASSERT_EQ(0, RunTool("cd '" + dir.Path() + "' && x86_64-w64-mingw32-windres --preprocessor=cpp -i images.rc -o images.res -O res 2>&1"));
        module = LoadLibraryExW(W(dir.Join("images.res")).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module);
    }
    void TearDown() override
    {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so module can be
        // null here.
        if (module) FreeLibrary(module);
    }
    TempDir dir;
    std::vector<unsigned char> image;
    HMODULE module = nullptr;
};

TEST_F(ExtractResourceTest, WritesTheResourcesBytes)
{
    const std::string out = dir.Join("out.png");
    ASSERT_TRUE(WriteFileBytes(out, "old and longer than three bytes", 31));
    ::chmod(out.c_str(), 0444);   // read-only: made writable and replaced
    // The script spells these PNGFILE and LOGO; the other casing has to find the same entry.
    EXPECT_EQ(1, ExtractResourceToFile(module, u"pngfile", u"Logo", W(out).c_str()));
    EXPECT_EQ(image, ReadFileBytes(out));
    // Three bytes go over the 3000 just written, so a file that was not cut first would keep a
    // tail of the image.
    EXPECT_EQ(1, ExtractResourceToFile(module, RT_RCDATA, MAKEINTRESOURCEW(7), W(out).c_str()));
    EXPECT_EQ(std::vector<unsigned char>({'a', 'b', 'c'}), ReadFileBytes(out));
    // The same resource by text: a hash and a decimal number stand for an integer identifier, and
    // 10 is the value of RT_RCDATA.
    EXPECT_EQ(1, ExtractResourceToFile(module, u"#10", u"#7", W(dir.Join("again.bin")).c_str()));
    EXPECT_EQ(std::vector<unsigned char>({'a', 'b', 'c'}), ReadFileBytes(dir.Join("again.bin")));
}

TEST_F(ExtractResourceTest, MissingResourceOrFolderWritesNothing)
{
    const std::string out = dir.Join("none.png");
    EXPECT_EQ(0, ExtractResourceToFile(module, u"PNGFILE", u"OTHER", W(out).c_str()));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    // Here the name exists but the type does not, the reverse of the lookup above, and the two
    // cases have separate error codes.
    EXPECT_EQ(0, ExtractResourceToFile(module, u"GIFFILE", u"LOGO", W(out).c_str()));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(ReadFileBytes(out).empty());
    EXPECT_EQ(0, ExtractResourceToFile(module, u"PNGFILE", u"LOGO", W(dir.Join("no/such/folder/x.png")).c_str()));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

} // namespace
