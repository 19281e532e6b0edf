#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FeatureCache.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

class FeatureCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        folder_ = dir_->Join("user data");   // made by the first lock
        ::setenv("TARVENIX_USER_DATA_DIR", folder_.c_str(), 1);
        file_ = folder_ + "/FeatureCache.ini";
    }
    void TearDown() override { ::unsetenv("TARVENIX_USER_DATA_DIR"); }

    bool FileExists() const
    {
        struct stat st;
        return ::stat(file_.c_str(), &st) == 0;
    }
    ino_t Inode() const
    {
        struct stat st {};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    }
    std::string FileText() const
    {
        const std::vector<unsigned char> b = ReadFileBytes(file_);
        return std::string(b.begin(), b.end());
    }

    std::unique_ptr<TempDir> dir_;
    std::string folder_;
    std::string file_;
};

std::string Key(const char16_t* kind, const char16_t* server, const char16_t* user)
{
    WCHAR key[kFeatureCacheKeySize];
    MakeFeatureCacheKey(kind, server, user, key);
    return U8(key);
}

std::string PythonMd5(const std::string& utf8)
{
    std::string hex;
    RunTool("python3 -c \"import hashlib,sys; print(hashlib.md5(sys.argv[1].encode('utf-8')).hexdigest(), end='')\" '" +
                utf8 + "'",
            &hex);
    return hex;
}

} // namespace

TEST(FeatureCacheKey, IsTheKindAndTheMd5OfTheUtf8Identity)
{
    EXPECT_EQ("FTP:" + PythonMd5("FTP:srv:usr"), Key(u"FTP", u"srv", u"usr"));
    EXPECT_EQ("SFTP:" + PythonMd5("SFTP:h\u00f6st.example:\u00e5sa"), Key(u"SFTP", u"h\u00f6st.example", u"\u00e5sa"));
    // The kind is cut to 10 characters before the ':' but hashed whole.
    EXPECT_EQ("ABCDEFGHIJ:" + PythonMd5("ABCDEFGHIJKLMN:a:b"), Key(u"ABCDEFGHIJKLMN", u"a", u"b"));
    EXPECT_EQ(43u, Key(u"ABCDEFGHIJKLMN", u"a", u"b").size());
    EXPECT_EQ("DAV:" + PythonMd5("DAV::"), Key(u"DAV", nullptr, nullptr));
}

TEST_F(FeatureCacheTest, WritesOnceAtTheLastUnlockAndReadsAgainAtTheNextLock)
{
    WCHAR key[kFeatureCacheKeySize];
    MakeFeatureCacheKey(u"FTP", u"srv", u"usr", key);
    void* token = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(token, LockFeatureCache(token));
    EXPECT_EQ(0, ReadFeatureCacheInt(token, key, u"Version", 0));
    EXPECT_EQ(1, WriteFeatureCacheInt(token, key, u"Version", 3));
    EXPECT_EQ(1, WriteFeatureCacheInt(token, key, u"TZ_TZ_Bias", -60));
    EXPECT_EQ(1, WriteFeatureCacheString(token, key, u"Flags", u"0x1F"));
    LockFeatureCache(nullptr);   // nested: no reload
    EXPECT_EQ(3, ReadFeatureCacheInt(nullptr, key, u"Version", 0));
    UnlockFeatureCache(nullptr);   // inner: no save
    EXPECT_FALSE(FileExists());
    UnlockFeatureCache(token);
    ASSERT_TRUE(FileExists());
    EXPECT_EQ("[" + U8(key) + "]\r\n\r\n  Version=3\r\n  TZ_TZ_Bias=-60\r\n  Flags=0x1F\r\n", FileText());

    // The next cycle reads the file again: a change made in between shows.
    std::string text = FileText();
    text.replace(text.find("Version=3"), 9, "Version=4");
    ASSERT_TRUE(WriteFileBytes(file_, text.data(), text.size()));
    LockFeatureCache(nullptr);
    EXPECT_EQ(4, ReadFeatureCacheInt(nullptr, key, u"Version", 0));
    EXPECT_EQ(-60, ReadFeatureCacheInt(nullptr, key, u"TZ_TZ_Bias", 0));
    EXPECT_EQ(31, ReadFeatureCacheInt(nullptr, key, u"Flags", 0));
    EXPECT_EQ(7, ReadFeatureCacheInt(nullptr, key, u"Missing", 7));
    UnlockFeatureCache(nullptr);
}

TEST_F(FeatureCacheTest, AnUnchangedCacheIsNotRewritten)
{
    WCHAR key[kFeatureCacheKeySize];
    MakeFeatureCacheKey(u"SFTP", u"host", u"ann", key);
    LockFeatureCache(nullptr);
    WriteFeatureCacheInt(nullptr, key, u"Version", 1);
    UnlockFeatureCache(nullptr);
    const ino_t first = Inode();

    LockFeatureCache(nullptr);   // reads only, and writes the same value
    EXPECT_EQ(1, ReadFeatureCacheInt(nullptr, key, u"Version", 0));
    WriteFeatureCacheInt(nullptr, key, u"Version", 1);
    UnlockFeatureCache(nullptr);
    ClearFeatureCache(u"FTP", u"never", u"seen");   // no such section
    EXPECT_EQ(first, Inode());

    ClearFeatureCache(u"SFTP", u"host", u"ann");
    EXPECT_NE(first, Inode());
    EXPECT_EQ("[" + U8(key) + "]\r\n\r\n", FileText());
    const ino_t cleared = Inode();
    ClearFeatureCache(u"SFTP", u"host", u"ann");   // already empty
    EXPECT_EQ(cleared, Inode());
}

TEST_F(FeatureCacheTest, ThreadsTakeTurnsAndLoseNoValue)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            WCHAR key[kFeatureCacheKeySize];
            MakeFeatureCacheKey(u"DAV", u"server", WideFromUtf8("user" + std::to_string(t)).c_str(), key);
            for (int i = 0; i < 50; ++i) {
                void* token = LockFeatureCache(nullptr);
                const INT v = ReadFeatureCacheInt(token, key, u"Count", 0);
                WriteFeatureCacheInt(token, key, u"Count", v + 1);
                UnlockFeatureCache(token);
            }
        });
    for (auto& t : threads) t.join();
    LockFeatureCache(nullptr);
    for (int t = 0; t < 4; ++t) {
        WCHAR key[kFeatureCacheKeySize];
        MakeFeatureCacheKey(u"DAV", u"server", WideFromUtf8("user" + std::to_string(t)).c_str(), key);
        EXPECT_EQ(50, ReadFeatureCacheInt(nullptr, key, u"Count", 0)) << t;
    }
    UnlockFeatureCache(nullptr);
    EXPECT_EQ(std::string::npos, FileText().find("user"));   // names never in the file
}
