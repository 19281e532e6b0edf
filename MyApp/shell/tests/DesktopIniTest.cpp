// A copied folder's desktop.ini rewritten on real files; the text, the
// extended attributes and the times read back with iconv, getfattr and stat.
#include "shell/DesktopIni.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// Cuts trailing line ends so that a result compares directly with a literal: "755\n" comes back as
// "755". The exit code is not looked at, so a failing command shows only through its output.
std::string DesktopIniTool(const std::string& command)
{
    std::string out;
    RunTool(command, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Writes lines as UTF-16LE with its byte-order mark and CR LF.
void WriteUtf16Ini(const std::string& path, const std::string& lines)
{
    // sed puts a CR before each line feed, and iconv's plain UTF-16 target adds the byte-order
    // mark, which its UTF-16LE target would leave out.
    ASSERT_EQ(0, RunToolWithInput("sed 's/$/\\r/' | iconv -f UTF-8 -t UTF-16 > '" + path + "'", lines));
}

std::string ReadUtf16Ini(const std::string& path)
{
    // With UTF-16 as the source, iconv takes the byte order from the mark and drops it. The CRs go
    // too, so expected texts use a bare \n and have none at the end.
    return DesktopIniTool("iconv -f UTF-16 -t UTF-8 '" + path + "' | tr -d '\\r'");
}

unsigned DesktopIniDosAttributes(const std::string& path)
{
    const std::string v = DesktopIniTool("getfattr --only-values -n user.DOSATTRIB '" + path + "' 2>/dev/null | tr -d '\\0'");
    // The attribute is hexadecimal text, hence base 16. All bits set stands for a file that has no
    // such attribute.
    return v.empty() ? 0xFFFFFFFFu : static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
}

// A source tree and its copy with an icon inside, the copy's times old.
struct DesktopIniCopy {
    // Must stay ahead of src and dst: members are initialised in declaration order, and both call
    // dir.Join.
    TempDir dir;
    // The space and the '#' here, and the '%' in the copy's name, go through shell commands, so
    // each path is put in single quotes.
    std::string src = dir.Join("Source Tree #1");
    std::string dst = dir.Join("Copy 100%");
    DesktopIniCopy()
    {
        // The icon exists on both sides, but missing.ico is created in the source alone. A
        // reference to it has nothing to point at in the copy.
        RunTool("mkdir -p '" + src + "/icons' '" + dst + "/icons' && echo icon > '" + src + "/icons/app.ico' && cp '" + src +
                "/icons/app.ico' '" + dst + "/icons/' && echo gone > '" + src + "/missing.ico'");
    }
    std::u16string Target() const { return WideFromUtf8(dst + "/desktop.ini"); }
    std::u16string Source() const { return WideFromUtf8(src + "/desktop.ini"); }
    // touch comes last because cp gives the file a new time. The old date makes a rewrite that
    // does not restore the time stand out.
    void Place(const std::string& lines)
    {
        WriteUtf16Ini(src + "/desktop.ini", lines);
        RunTool("cp '" + src + "/desktop.ini' '" + dst + "/desktop.ini' && touch -d '2009-03-14 15:09:26' '" + dst +
                "/desktop.ini'");
    }
    std::string WriteTime() const { return DesktopIniTool("stat -c %Y '" + dst + "/desktop.ini'"); }
};

constexpr unsigned kDesktopIniFileBits = 0x20 | 0x4 | 0x2;   // archive, system, hidden

}   // namespace

TEST(DesktopIni, ReferencesIntoTheSourceBecomeRelativeAndTheCopyKeepsItsLooks)
{
    DesktopIniCopy f;
    // Another mount of the test's own for the value that must stay.
    const std::string other = f.dir.Join("other");
    // Mounting a tmpfs needs root's rights; without them the test ends here, before there is
    // anything to unmount.
    ASSERT_EQ(0, RunTool("mkdir -p '" + other + "' && mount -t tmpfs -o size=1m tvx-desktop-ini '" + other +
                         "' && echo x > '" + other + "/names.dll'"));
    // Unmounts even when a fatal assertion leaves the test early. Declared after f, it is
    // destroyed first, so the mount is gone before f's TempDir goes.
    struct Unmount {
        std::string at;
        ~Unmount() { RunTool("umount '" + at + "'"); }
    } unmount{other};
    // Two values point at a file that the copy has too, the third lies outside the source. The
    // numbers after the commas must come through unchanged.
    f.Place("[.ShellClassInfo]\nIconResource=" + f.src + "/icons/app.ico,3\nIconFile=" + f.src +
            "/icons/app.ico\nLocalizedResourceName=" + other + "/names.dll,-101\n");
    const std::string before = f.WriteTime();
    const std::string mode = DesktopIniTool("stat -c %a '" + f.dst + "'");

    // The result tells whether anything was changed, text or attributes: 1 here, 0 for the second
    // pass below.
    ASSERT_EQ(1, RewriteDesktopIni(f.Target().c_str(), f.Source().c_str()));
    EXPECT_EQ("[.ShellClassInfo]\nIconResource=icons/app.ico,3\nIconFile=icons/app.ico\n"
              "LocalizedResourceName=" + other + "/names.dll,-101",
              ReadUtf16Ini(f.dst + "/desktop.ini"));
    EXPECT_EQ("fffe", DesktopIniTool("head -c 2 '" + f.dst + "/desktop.ini' | od -An -tx1 | tr -d ' '"))
        << "saved as it was read, UTF-16LE";
    EXPECT_EQ(kDesktopIniFileBits, DesktopIniDosAttributes(f.dst + "/desktop.ini") & kDesktopIniFileBits);
    EXPECT_EQ(0x1u, DesktopIniDosAttributes(f.dst) & 0x1u) << "the folder is read-only for the file manager";
    EXPECT_EQ(mode, DesktopIniTool("stat -c %a '" + f.dst + "'")) << "its permission bits stay";
    EXPECT_EQ(0, RunTool("touch '" + f.dst + "/new.txt'"));
    EXPECT_EQ(before, f.WriteTime());

    // A second pass finds nothing more to do.
    EXPECT_EQ(0, RewriteDesktopIni(f.Target().c_str(), f.Source().c_str()));
}

TEST(DesktopIni, EnvironmentReferencesMissingTargetsAndNoSourceStay)
{
    DesktopIniCopy f;
    // Neither value may become relative: the first starts with a variable instead of the source's
    // path, and the second names a file that the copy lacks.
    const std::string lines = "[.ShellClassInfo]\nIconResource=%SystemRoot%\\system32\\shell32.dll,4\nIconFile=" + f.src +
                              "/missing.ico\n";
    f.Place(lines);
    // Read through standard input, so the output carries no file name and the two results differ
    // only if the bytes do.
    const std::string bytes = DesktopIniTool("sha256sum < '" + f.dst + "/desktop.ini'");
    // Nothing rewritten, but the looks are given back.
    EXPECT_EQ(1, RewriteDesktopIni(f.Target().c_str(), f.Source().c_str()));
    EXPECT_EQ(bytes, DesktopIniTool("sha256sum < '" + f.dst + "/desktop.ini'"));
    EXPECT_EQ(kDesktopIniFileBits, DesktopIniDosAttributes(f.dst + "/desktop.ini") & kDesktopIniFileBits);

    // Without a source only the attributes change.
    DesktopIniCopy g;
    // This icon is in the copy, so with a source given the value would be rewritten, as in the
    // test above. Only the null source keeps it.
    g.Place("[.ShellClassInfo]\nIconResource=" + g.src + "/icons/app.ico,3\n");
    const std::string gBytes = DesktopIniTool("sha256sum < '" + g.dst + "/desktop.ini'");
    EXPECT_EQ(1, RewriteDesktopIni(g.Target().c_str(), nullptr));
    EXPECT_EQ(gBytes, DesktopIniTool("sha256sum < '" + g.dst + "/desktop.ini'"));
    EXPECT_EQ(kDesktopIniFileBits, DesktopIniDosAttributes(g.dst + "/desktop.ini") & kDesktopIniFileBits);
    EXPECT_EQ(0x1u, DesktopIniDosAttributes(g.dst) & 0x1u);
}

TEST(DesktopIni, FilesWithoutShellInformationOrDamagedAreLeftByteForByte)
{
    // The first row is well-formed UTF-16LE with a section [x] and a=b. The second is random and
    // differs on each run: 777 bytes, an odd number, whose first two are overwritten with the mark
    // while notrunc keeps the rest.
    const struct {
        const char* what;
        const char* make;   // shell text writing the file to "$F"
    } rows[] = {
        {"no .ShellClassInfo", "printf '\\377\\376[\\000x\\000]\\000\\r\\000\\n\\000a\\000=\\000b\\000' > \"$F\""},
        {"damaged", "head -c 777 /dev/urandom > \"$F\" && printf '\\377\\376' | dd of=\"$F\" conv=notrunc 2>/dev/null"},
        {"empty", ": > \"$F\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DesktopIniCopy f;
        const std::string file = f.dst + "/desktop.ini";
        // F is set in the same shell, so "$F" in the row's text expands to the whole path, space
        // included.
        ASSERT_EQ(0, RunTool("F='" + file + "' && " + r.make));
        const std::string bytes = DesktopIniTool("sha256sum < '" + file + "'");
        EXPECT_EQ(0, RewriteDesktopIni(f.Target().c_str(), f.Source().c_str()));
        EXPECT_EQ(bytes, DesktopIniTool("sha256sum < '" + file + "'"));
        // A file that is turned down gets no attributes either, and neither does its folder.
        EXPECT_EQ(0xFFFFFFFFu, DesktopIniDosAttributes(file));
        EXPECT_EQ(0xFFFFFFFFu, DesktopIniDosAttributes(f.dst));
    }
    EXPECT_EQ(0, RewriteDesktopIni(u"/nonexistent-folder/desktop.ini", nullptr));
}
