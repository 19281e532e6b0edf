// Opening a run's file: the codes that count as a fetched copy, paths that
// stay under their root, refused desktop entries, the path handed to the
// opener as one argument, and every save of an edit written back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/Kestranehroniser.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TempDir.h"
#include "views/OpenLocalFile.h"

namespace {

TEST(OpenLocalFile, OnlyTheSuccessCodesCountAsAFetchedCopy)
{
    struct {
        int32_t code;
        bool done;
    } rows[] = {{0, true}, {-7, true}, {-12, true}, {-1, false}, {-11, false}, {-8, false}, {5, false}};
    for (const auto& r : rows) EXPECT_EQ(r.done, IsViewFetchDone(r.code)) << r.code;
}

TEST(OpenLocalFile, ItemPathsStayUnderTheirRoot)
{
    std::u16string out = u"unchanged";
    EXPECT_TRUE(JoinUnderRoot(u"/srv/one", u"dir\\a #1%.txt", out));
    EXPECT_EQ(std::u16string(u"/srv/one/dir/a #1%.txt"), out);
    for (const char16_t* bad : {u"..\\etc\\passwd", u"dir/../../x", u"/etc/passwd", u"\\x", u"c:\\x", u"", u"./a"}) {
        out = u"unchanged";
        EXPECT_FALSE(JoinUnderRoot(u"/srv/one", bad, out)) << Utf8FromWide(bad);
        EXPECT_EQ(std::u16string(u"unchanged"), out);
    }
    EXPECT_TRUE(JoinUnderRoot(u"/srv/one/", u"..name", out)) << "a name starting with dots is a name";
}

struct RecordingUpdate : IUpdateFile {
    int calls = 0;
    int UpdateFile(int, const WCHAR*, CFileTreeItem*) override { return ++calls, 0; }
};

TEST(OpenLocalFile, TheOpenerGetsOneArgumentAndEverySaveGoesBack)
{
    TempDir dir;
    const std::string opener = dir.Join("opener.sh"), record = dir.Join("argv.txt");
    // A recording opener that saves twice, as an editor does.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << record
                          << "'; done\nprintf one >> \"$1\"\nsleep 0.3\nprintf two >> \"$1\"\n";
    ::chmod(opener.c_str(), 0700);
    SetViewOpenerCommand({WideFromUtf8(opener)});
    const std::string copy = dir.Join("a b; $(x) #1%.txt");
    std::ofstream(copy) << "text";
    ::chmod(copy.c_str(), 0755);
    ASSERT_TRUE(MakeViewCopyPrivate(WideFromUtf8(copy)));
    struct stat st{};
    ASSERT_EQ(0, ::stat(copy.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "a copy is never executable";
    RecordingUpdate update;
    EXPECT_EQ(0u, OpenLocalFileForEdit(nullptr, WideFromUtf8(copy), true, nullptr, 2, &update));
    std::ifstream in(record);
    const std::string argv((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ("[" + copy + "]\n", argv);
    // Two saves; the kernel may fold two unread closes into one event.
    EXPECT_GE(update.calls, 1);
    EXPECT_LE(update.calls, 2);

    // A desktop entry is never handed on.
    const std::string entry = dir.Join("run.Desktop");
    std::ofstream(entry) << "[Desktop Entry]\nExec=touch x\n";
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), OpenLocalFileForEdit(nullptr, WideFromUtf8(entry), false, nullptr, 1, nullptr));
    std::ifstream again(record);
    EXPECT_EQ(argv, std::string((std::istreambuf_iterator<char>(again)), {})) << "the opener did not run";
    SetViewOpenerCommand({});
}

}   // namespace
