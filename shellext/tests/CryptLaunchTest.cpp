// The context-menu command's argument vector for the decrypt tool, read
// back by the tool's own command-line parser.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "decrypt/DecryptCommandLine.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "shellext/CryptLaunch.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// Turns a built launch into what the tool's parser sees: argv[0], the program path, is skipped and
// the rest goes from UTF-8 to UTF-16. For a "/crypt:file" launch the parse also deletes the list
// file, so look at that file before calling this.
tagDECRYPT_COMMAND_LINE CryptLaunchParsed(const tagCRYPT_LAUNCH& l)
{
    std::vector<std::u16string> args;
    for (size_t i = 1; i < l.argv.size(); ++i) args.push_back(WideFromUtf8(l.argv[i]));
    return ParseDecryptCommandLine(args);
}

}   // namespace

TEST(CryptLaunch, TheSelectionBecomesOneArgumentWhateverTheNamesHold)
{
    TempDir dir;
    const std::string a = dir.Join("A B");
    ::mkdir(a.c_str(), 0700);
    // An embedded quote followed by text shaped like a switch, a leading dash, '#' and '%', and a
    // non-ASCII letter: each must stay plain data inside the one argument.
    const std::vector<std::string> names = {"x.txt", "y \" -sync:S1 z.txt", "-leading #1 %.txt", "caf\xc3\xa9.txt"};
    for (const std::string& n : names) std::ofstream(a + "/" + n) << "x";
    tagCRYPT_LAUNCH l;
    ASSERT_TRUE(BuildCryptLaunch("/p/TarvenixDecrypt", {a}, &l)) << l.error;
    // A lone folder is passed as its path and a closing backslash, with no ';' and no names after
    // it.
    EXPECT_EQ((std::vector<std::string>{"/p/TarvenixDecrypt", "/crypt:" + a + "\\"}), l.argv);
    EXPECT_EQ(1, CryptLaunchParsed(l).mode);

    std::vector<std::string> selected;
    // With files selected, the folder and "\;" come first, then each name closed by its own ';',
    // as in "/crypt:<a>\;x.txt;".
    std::string expected = "/crypt:" + a + "\\;";
    for (const std::string& n : names) {
        selected.push_back(a + "/" + n);
        expected += Utf8FromWide(WideNameFromNative(n)) + ";";   // '"' and ':' in their inside forms
    }
    // The same l is filled again, so the size check of 2 also shows that the second build replaces
    // the first argument vector and does not add to it.
    ASSERT_TRUE(BuildCryptLaunch("/p/TarvenixDecrypt", selected, &l)) << l.error;
    ASSERT_EQ(2u, l.argv.size());
    EXPECT_EQ(expected, l.argv[1]);
    const tagDECRYPT_COMMAND_LINE parsed = CryptLaunchParsed(l);
    EXPECT_EQ(1, parsed.mode);
    tagDECRYPT_ITEMS items;
    ASSERT_TRUE(SplitDecryptItems(parsed.items, &items)) << Utf8FromWide(parsed.items);
    // The argument ends the folder with a backslash, but the split gives the base back with '/'.
    EXPECT_EQ(WideFromUtf8(a + "/"), items.base);
    ASSERT_EQ(names.size(), items.names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(WideNameFromNative(names[i]), items.names[i]);
}

TEST(CryptLaunch, ALongListGoesThroughAnOwnerOnlyListFileTheToolDeletes)
{
    TempDir dir;
    const std::string runtime = dir.Join("runtime"), a = dir.Join("A");
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(a.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The list: "<a>\;" and names up to 1025 characters.
    std::vector<std::string> selected;
    // Starts with the folder plus 2 for "\;"; each name then adds its own length and 1 for its
    // ';'.
    size_t length = a.size() + 2;
    for (int i = 0; length < 1025; ++i) {
        std::string n = "file " + std::to_string(i) + ".txt";
        // The last name is cut so that the list ends at exactly 1025 characters. With 1020 used,
        // "file 90.txt" would need 12 more, so the name becomes 1025 - 1020 - 1 = 4 letters and
        // its ';' fills the last place.
        if (length + n.size() + 1 > 1025) n = std::string(1025 - length - 1, 'n');
        length += n.size() + 1;
        selected.push_back(a + "/" + n);
    }
    tagCRYPT_LAUNCH l;
    ASSERT_TRUE(BuildCryptLaunch("/p/TarvenixDecrypt", selected, &l)) << l.error;
    ASSERT_EQ(3u, l.argv.size());
    EXPECT_EQ("/crypt:file", l.argv[1]);
    EXPECT_EQ("/file:" + l.listFile, l.argv[2]);
    struct stat st {};
    // The file's mode, size and text are read here because the parse further down removes it.
    ASSERT_EQ(0, ::stat(l.listFile.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // 1025 UTF-16 units and one closing zero unit: 1026 * 2 = 2052 bytes. The tr below drops that
    // zero, which leaves 1025 characters.
    EXPECT_EQ(2052, st.st_size);
    std::string text;
    EXPECT_EQ(0, RunTool("iconv -f UTF-16LE -t UTF-8 '" + l.listFile + "' | tr -d '\\000'", &text));
    EXPECT_EQ(1025u, text.size());
    // 13 is 2 for "\;" and 11 for "file 0.txt;".
    EXPECT_EQ(a + "\\;file 0.txt;", text.substr(0, a.size() + 13));
    const tagDECRYPT_COMMAND_LINE parsed = CryptLaunchParsed(l);
    EXPECT_EQ(WideFromUtf8(text), parsed.items);
    EXPECT_NE(0, ::access(l.listFile.c_str(), F_OK)) << "the tool deleted the list file";
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(CryptLaunch, ASelectionTheListCannotCarryIsRefusedNamingTheItem)
{
    TempDir dir;
    ::mkdir(dir.Join("A").c_str(), 0700);
    ::mkdir(dir.Join("B").c_str(), 0700);
    struct Row {
        std::vector<std::string> selected;
        // A piece of the error text that must appear, so a refusal for another reason fails the
        // row.
        const char* named;
    };
    // ';' separates the names in the list, so a name that holds one has no form there. The list
    // also has a single base folder, which rules out items from two folders.
    const Row rows[] = {
        {{}, "No item"},
        {{dir.Join("A/x.txt"), dir.Join("B/y.txt")}, "/B/y.txt] are in different folders"},
        {{dir.Join("A/a;b.txt")}, "a;b.txt] holds ';'"},
        {{"relative.txt"}, "[relative.txt] is not a full path"},
    };
    for (const Row& r : rows) {
        tagCRYPT_LAUNCH l;
        EXPECT_FALSE(BuildCryptLaunch("/p/TarvenixDecrypt", r.selected, &l));
        EXPECT_NE(std::string::npos, l.error.find(r.named)) << l.error;
        // A refused launch leaves no argument vector behind that a caller could start.
        EXPECT_TRUE(l.argv.empty());
    }
}

// The launcher as a file manager runs it (Exec with %F expanded), beside a
// stand-in tool that writes the argument vector it got, one a line.
TEST(CryptLaunch, TheLauncherStartsTheToolBesideItOnExactlyTheSelection)
{
    TempDir dir;
    const std::string bin = dir.Join("bin"), a = dir.Join("t/A");
    // The launcher is copied into bin because it starts the TarvenixDecrypt that lies beside it.
    ASSERT_EQ(0, RunTool("mkdir -p '" + bin + "' '" + a + "' && cp '" TVX_EXT_LAUNCHER "' '" + bin + "/TarvenixExt'"));
    // The script writes to "argv.part" and then renames it, so once "argv" exists it is complete
    // and the wait below cannot read half of it.
    std::ofstream(bin + "/TarvenixDecrypt") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                    dir.Join("argv") + ".part' && mv '" + dir.Join("argv") + ".part' '" +
                                                    dir.Join("argv") + "'\n";
    ::chmod((bin + "/TarvenixDecrypt").c_str(), 0755);
    std::ofstream(a + "/x.txt") << "x";
    std::ofstream(a + "/-y #1.txt") << "y";
    EXPECT_EQ(0, RunTool("'" + bin + "/TarvenixExt' '" + a + "/x.txt' '" + a + "/-y #1.txt'"));
    std::string got;
    // The launcher's exit does not show that the tool has finished, so this waits for its output,
    // at most 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && ::access(dir.Join("argv").c_str(), F_OK) != 0; ++i) ::usleep(10000);
    RunTool("cat '" + dir.Join("argv") + "'", &got);
    // One line means one argument, though a name holds a space and begins with a dash.
    EXPECT_EQ("/crypt:" + a + "\\;x.txt;-y #1.txt;\n", got);
    // Two folders: refused with the reason, nothing started.
    ::unlink(dir.Join("argv").c_str());
    std::ofstream(dir.Join("t/z.txt")) << "z";
    std::string err;
    EXPECT_EQ(2, RunTool("'" + bin + "/TarvenixExt' '" + a + "/x.txt' '" + dir.Join("t/z.txt") + "' 2>&1", &err));
    EXPECT_NE(std::string::npos, err.find("different folders")) << err;
    EXPECT_NE(0, ::access(dir.Join("argv").c_str(), F_OK));
}
