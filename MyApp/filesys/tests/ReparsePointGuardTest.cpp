#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "filesys/ReparsePointGuard.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

std::string Link(const std::string& path)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

std::string Real(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// Walks a folder as the scanners do: links the guard skips are not entered.
// Counts each file by its real path.
void Walk(CReparsePointGuard& guard, const std::u16string& folder, std::map<std::string, int>& seen, int depth)
{
    ASSERT_LT(depth, 20) << "the walk went round in circles";
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder + u"/*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        const std::u16string path = folder + u"/" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (guard.CheckLink(path.c_str(), data.dwReserved0) == kLinkSkip) continue;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Walk(guard, path, seen, depth + 1);
        else ++seen[Real(U8(path))];
    } while (FindNextFileW(h, &data));
    FindClose(h);
}

class Links : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.Join("root");
        outside = dir.Join("outside");
        mkdir(root.c_str(), 0755);
        mkdir((root + "/a").c_str(), 0755);
        mkdir((root + "/a/sub").c_str(), 0755);
        mkdir(outside.c_str(), 0755);
        mkdir((outside + "/x").c_str(), 0755);
        std::ofstream(root + "/a/f.txt") << "f";
        std::ofstream(root + "/a/sub/g.txt") << "g";
        std::ofstream(outside + "/x/o.txt") << "o";
        ASSERT_EQ(0, symlink("..", (root + "/a/back").c_str()));            // back into the root
        ASSERT_EQ(0, symlink((outside + "/x").c_str(), (root + "/l1").c_str()));
        ASSERT_EQ(0, symlink("../../outside/x", (root + "/a/l2").c_str()));  // the same target again
        ASSERT_EQ(0, symlink((root + "/a/sub").c_str(), (root + "/inner").c_str()));
        ASSERT_EQ(1, guard.SetRoot(W(root).c_str()));
    }
    TempDir dir;
    std::string root, outside;
    CReparsePointGuard guard;
};

} // namespace

TEST_F(Links, AWalkMeetsEveryFileOnce)
{
    std::map<std::string, int> seen;
    Walk(guard, W(root), seen, 0);
    EXPECT_EQ(1, seen[Real(root + "/a/f.txt")]);
    EXPECT_EQ(1, seen[Real(root + "/a/sub/g.txt")]) << "a link to a folder inside the root is not followed";
    EXPECT_EQ(1, seen[Real(outside + "/x/o.txt")]) << "the first link to an outside folder is followed once";
    EXPECT_EQ(3u, seen.size());
}

TEST_F(Links, CheckLinkAnswers)
{
    EXPECT_EQ(kLinkSkip, guard.CheckLink(W(root + "/a/back").c_str(), IO_REPARSE_TAG_SYMLINK));
    EXPECT_EQ(kLinkSkip, guard.CheckLink(W(root + "/inner").c_str(), IO_REPARSE_TAG_SYMLINK));
    EXPECT_NE(kLinkSkip, guard.CheckLink(W(root + "/l1").c_str(), IO_REPARSE_TAG_SYMLINK));
    EXPECT_EQ(kLinkSkip, guard.CheckLink(W(root + "/a/l2").c_str(), IO_REPARSE_TAG_SYMLINK));
    // The same target in another case is the same target to the guard.
    ASSERT_EQ(0, symlink((dir.Join("OUTSIDE") + "/X").c_str(), (root + "/l3").c_str()));
    EXPECT_EQ(kLinkSkip, guard.CheckLink(W(root + "/l3").c_str(), IO_REPARSE_TAG_SYMLINK));
    // No link at all: follow.
    EXPECT_EQ(0, guard.CheckLink(W(root + "/a").c_str(), 0));
    EXPECT_EQ(0, guard.CheckLink(W(root + "/a/f.txt").c_str(), 0));
}

TEST_F(Links, TargetsRelativeToTheRoot)
{
    CWString target(65001);
    int kind = 0;
    ASSERT_EQ(1, guard.ReadLinkRelative(W(root + "/inner").c_str(), IO_REPARSE_TAG_SYMLINK, target, kind));
    EXPECT_EQ("\\a\\sub", U8(target.GetText()));
    EXPECT_EQ(kLinkSymbolic, kind);
    ASSERT_EQ(1, guard.ReadLinkRelative(W(root + "/l1").c_str(), IO_REPARSE_TAG_SYMLINK, target, kind));
    EXPECT_EQ("\\??\\" + Real(outside + "/x"), U8(target.GetText()));
    ASSERT_EQ(1, guard.ReadLink(W(root + "/a/l2").c_str(), IO_REPARSE_TAG_SYMLINK, target, kind));
    EXPECT_EQ("\\??\\" + Real(outside + "/x"), U8(target.GetText())) << "relative links read as absolute targets";
    EXPECT_EQ(0, guard.ReadLink(W(root + "/a/f.txt").c_str(), 0, target, kind));
    EXPECT_EQ(1, guard.IsLinkInsideRoot(W(root + "/inner").c_str()));
    EXPECT_EQ(1, guard.IsLinkInsideRoot(W(root + "/a/back").c_str()));
    EXPECT_EQ(0, guard.IsLinkInsideRoot(W(root + "/l1").c_str()));
    EXPECT_EQ(0, guard.IsLinkInsideRoot(W(root + "/a").c_str()));
    // A root that is a share has no device path.
    EXPECT_EQ(0, guard.SetRoot(u"\\\\server\\share\\folder"));
    EXPECT_EQ(0, guard.IsLinkInsideRoot(W(root + "/inner").c_str()));
}

TEST_F(Links, LinksAndJunctionsAreMadeAgain)
{
    const std::string link = root + "/new/deep/link";
    EXPECT_EQ(0u, guard.CreateSymbolicLink(W(link).c_str(), W(outside + "/x").c_str(), TRUE));
    EXPECT_EQ(outside + "/x", Link(link));
    EXPECT_EQ(0u, guard.CreateSymbolicLink(W(link).c_str(), W(root).c_str(), TRUE)) << "an existing link stays";
    EXPECT_EQ(outside + "/x", Link(link));
    EXPECT_EQ(0u, guard.CreateSymbolicLink(W(root + "/rel").c_str(), u"a/f.txt", FALSE));
    EXPECT_EQ("a/f.txt", Link(root + "/rel"));

    // A new folder and an empty one become junctions; a full one does not.
    EXPECT_EQ(0, CreateJunction(W(root + "/j1").c_str(), W(outside + "/x").c_str()));
    EXPECT_EQ(Real(outside + "/x"), Link(root + "/j1"));
    EXPECT_EQ(0, access((root + "/j1/o.txt").c_str(), F_OK));
    mkdir((root + "/j2").c_str(), 0755);
    EXPECT_EQ(0, CreateJunction(W(root + "/j2").c_str(), W(outside + "/x").c_str()));
    EXPECT_EQ(Real(outside + "/x"), Link(root + "/j2"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY), CreateJunction(W(root + "/a").c_str(), W(outside).c_str()));
    EXPECT_EQ(0, access((root + "/a/f.txt").c_str(), F_OK)) << "a full folder keeps what it holds";
    CWString target(65001);
    int kind = 0;
    ASSERT_EQ(1, guard.ReadLink(W(root + "/j1").c_str(), IO_REPARSE_TAG_MOUNT_POINT, target, kind));
    EXPECT_EQ("\\??\\" + Real(outside + "/x"), U8(target.GetText()));
}
