// Names holding '%' on the FTP and SFTP sides with percent decoding on (the
// default): a name comes back from the listing exactly as it was written,
// inside a folder whose name holds a blank or an accent as well; a name
// the coding cannot carry is left out of the listing and refused, and
// nothing is removed under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"
#include "support/ToolRun.h"

#include "FtpHarness.h"
#include "SftpHarness.h"

namespace {

template <class H>
class RemoteNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started = H::StartServer(); }
    static void TearDownTestSuite() { H::StopServer(); }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        fs = H::OpenSide();
        ASSERT_NE(nullptr, fs);
    }
    void TearDown() override
    {
        if (fs) fs->Release();
        RunTool("rm -rf '" + H::BackingRoot() + "/names'");
    }
    std::u16string P(const std::u16string& rel) { return H::SideRoot() + u"/names/" + rel; }
    // The names the side lists in the folder.
    std::vector<std::u16string> Listed(const std::u16string& folder)
    {
        BYTE* list = nullptr;
        int32_t capacity = 0;
        std::vector<std::u16string> names;
        EXPECT_EQ(0u, fs->ListFolder(P(folder).c_str(), list, capacity, 1, 0, 0));
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            std::u16string name = item->Name();
            while (!name.empty() && (name.back() == u'/' || name.back() == u'\\')) name.pop_back();
            names.push_back(name);
        }
        std::free(list);
        return names;
    }
    static inline bool started = false;
    CSyncFileSys* fs = nullptr;
};

using Harnesses = ::testing::Types<FtpHarnessT<false>, FtpHarnessT<false, PyftpdServer>, SftpHarness>;
TYPED_TEST_SUITE(RemoteNames, Harnesses);

TYPED_TEST(RemoteNames, NamesWithPercentComeBackAsWrittenAndOthersAreRefused)
{
    CSyncFileSys* fs = this->fs;
    ASSERT_EQ(0u, fs->MakeFolderTree(this->P(u"my dir/caf\u00e9 50%").c_str(), 0, 0, 0));
    const char16_t* names[] = {u"100% done.txt", u"%41.txt", u"50%off", u"a b", u"%25"};
    for (const std::u16string folder : {u"my dir", u"my dir/caf\u00e9 50%"}) {
        for (const char16_t* name : names) {
            SCOPED_TRACE(Utf8FromWide(folder + u"/" + name));
            EXPECT_EQ(0u, fs->WriteFileData(this->P(folder + u"/" + name).c_str(), "data", 4, 1));
            CBuf back;
            EXPECT_EQ(0u, fs->ReadFileData(this->P(folder + u"/" + name).c_str(), &back, 100, 1));
            EXPECT_EQ(4u, back.Size());
        }
        const std::vector<std::u16string> listed = this->Listed(folder);
        for (const char16_t* name : names)
            EXPECT_EQ(1, std::count(listed.begin(), listed.end(), std::u16string(name))) << Utf8FromWide(name);
    }
    // The folder itself lists under its own name, once.
    const std::vector<std::u16string> top = this->Listed(u"my dir");
    EXPECT_EQ(1, std::count(top.begin(), top.end(), std::u16string(u"caf\u00e9 50%")));

    // Written by someone else, read as an escape: "%42.txt" would come back
    // as "B.txt", which is another name on the server.
    const std::string foreign = TypeParam::BackingRoot() + "/names/my dir/%42.txt";
    ASSERT_EQ(0, RunTool("printf x > '" + foreign + "'"));
    const std::vector<std::u16string> listed = this->Listed(u"my dir");
    EXPECT_EQ(0, std::count(listed.begin(), listed.end(), std::u16string(u"B.txt")));
    EXPECT_NE(0u, fs->RemoveFile(this->P(u"my dir/B.txt").c_str(), 0, 0));
    EXPECT_EQ(0, RunTool("test -f '" + foreign + "'"));
    // A local name the listing would show otherwise is not written.
    EXPECT_NE(0u, fs->WriteFileData(this->P(u"my dir/a:b.txt").c_str(), "data", 4, 1));
    EXPECT_NE(0, RunTool("ls '" + TypeParam::BackingRoot() + "/names/my dir' | grep -q 'a:b'"));
}

}   // namespace
