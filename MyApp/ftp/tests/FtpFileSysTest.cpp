// The FTP side's folder and file operations against vsftpd (the server's
// log and the disk tell what happened) and the scripted server (the root
// of a user placed below "/", names that cannot be local names, a rename
// source that does not exist).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "FtpTestSupport.h"
#include "foundation/FileList.h"
#include "platform/time.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

// Run over a log that only grows, so callers take a count before and after and compare the
// difference.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Listed {
    std::string name;
    bool folder;
    int64_t size;
    int flags;
};

// Copies each entry out of the list, names converted to UTF-8, so the caller can free the buffer
// at once. The walk is bounded by the capacity that ListFolder returned.
std::vector<Listed> Entries(const BYTE* list, int32_t capacity)
{
    std::vector<Listed> out;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) out.push_back({Utf8(item->Name()), item->folder != 0, item->size, item->timeFlags});
    return out;
}

std::string Log(const VsftpdServer& server)
{
    // The server writes its log in a process of its own; the pause gives the lines of the last
    // command time to arrive, without which a count could come out too low.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return server.Log();
}

}   // namespace

TEST(FtpFileSys, FolderAndFileOperationsOnVsftpd)
{
    // vsftpd refuses writes, and anonymous ones in particular, unless each kind is switched on;
    // the folder and file operations below need all of these.
    VsftpdServer server({"", "", {"xferlog_enable=YES", "write_enable=YES", "anon_upload_enable=YES",
                                  "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES"}});
    ASSERT_EQ(server.Error(), "");
    const std::string root = server.RootFolder();
    // Lays out known sizes, 1234 and 5 bytes, a link that the listing must leave out, and a fixed
    // time. touch comes last because writing the file would set its time anew.
    ASSERT_EQ(RunTool("mkdir -p '" + root + "/list/sub' '" + root + "/pub' && chmod 777 '" + root + "/pub' && "
                      "head -c 1234 /dev/urandom > '" + root + "/list/a.txt' && head -c 5 /dev/urandom > '" + root +
                      "/list/b.bin' && ln -s a.txt '" + root + "/list/link' && touch -d '2023-05-06 07:08:00 UTC' '" +
                      root + "/list/a.txt'"),
              0);
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port(), u"", u"");
    bag.SetString("strRootDir", u"/");
    bag.SetInt("bPassive", 1);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    client.ftp.SetRetryPause(50);

    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(client.ftp.ListFolder(Wide(root + "/list").c_str(), list, capacity, 0, 0, 0), 0u) << client.LastErrorText();
    const auto entries = Entries(list, capacity);
    // ListFolder hands over a buffer that the caller must release with free.
    std::free(list);
    ASSERT_EQ(entries.size(), 3u);   // no link, no "." or ".."
    // Folders come ahead of files. The order of the two files is left open, so a.txt is searched
    // for by name below.
    EXPECT_EQ(entries[0].name, "sub");
    EXPECT_TRUE(entries[0].folder);
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_FALSE(entries[i].folder);
        EXPECT_NE(entries[i].flags & 8, 0);   // LIST: not exact
    }
    const auto a = std::find_if(entries.begin(), entries.end(), [](const Listed& e) { return e.name == "a.txt"; });
    ASSERT_NE(a, entries.end());
    EXPECT_EQ(a->size, 1234);

    // Two look-ups in one folder within 180 s: one listing.
    FILETIME t{};
    ULONGLONG size = 0;
    DWORD attributes = 0;
    BYTE quality = 0;
    // The ListFolder call above has already put a LIST into the log, so the count starts from
    // here.
    const size_t listsBefore = Count(Log(server), "\"LIST");
    // The return value tells the kind: 1 for a file, 2 for a folder, 0 for nothing found. Outputs
    // the caller has no use for may be null, as the next calls show.
    EXPECT_EQ(client.ftp.QueryFileInfo(Wide(root + "/list/a.txt").c_str(), &t, &size, &attributes, &quality), 1);
    EXPECT_EQ(size, 1234u);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&t, &st);
    // Only the date is compared: a LIST line for a file this old gives the year in place of the
    // time of day.
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMonth, 5);
    EXPECT_EQ(st.wDay, 6);
    EXPECT_EQ(client.ftp.QueryFileInfo(Wide(root + "/list/sub").c_str(), nullptr, nullptr, &attributes, nullptr), 2);
    EXPECT_EQ(client.ftp.QueryFileInfo(Wide(root + "/list/none").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    // Three look-ups, among them one for a name that isn't there, cost one LIST. The first look-up
    // fetched it itself, so the listing made by ListFolder above was not reused.
    EXPECT_EQ(Count(Log(server), "\"LIST") - listsBefore, 1u);
    // A missing parent folder gives the same 0 as a missing name, not an error.
    EXPECT_EQ(client.ftp.QueryFileInfo(Wide(root + "/nowhere/x").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(client.ftp.QueryFileSize(Wide(root + "/list/a.txt").c_str(), &size), 1);
    EXPECT_EQ(size, 1234u);

    // Folders.
    EXPECT_EQ(client.ftp.MakeFolderTree(Wide(root + "/pub/a/b/c").c_str(), 0, 0, 0), 0u) << client.LastErrorText();
    EXPECT_EQ(RunTool("test -d '" + root + "/pub/a/b/c'"), 0);
    // Making a tree that exists already is a success, so callers need not check first.
    EXPECT_EQ(client.ftp.MakeFolderTree(Wide(root + "/pub/a/b/c").c_str(), 0, 0, 0), 0u);
    // With 1 as the second argument the last part is taken as a file name: x and y are made,
    // file.txt is not.
    EXPECT_EQ(client.ftp.MakeFolderTree(Wide(root + "/pub/x/y/file.txt").c_str(), 1, 0, 0), 0u);
    EXPECT_EQ(RunTool("test -d '" + root + "/pub/x/y' && test ! -e '" + root + "/pub/x/y/file.txt'"), 0);
    EXPECT_EQ(client.ftp.RemoveFolder(Wide(root + "/pub/a/b/c").c_str()), 0u);
    EXPECT_EQ(RunTool("test ! -e '" + root + "/pub/a/b/c'"), 0);

    // Files: rename, remove, and a missing file without retry.
    ASSERT_EQ(RunTool("echo hello > '" + root + "/pub/r.txt'"), 0);
    EXPECT_EQ(client.ftp.RenameFile(Wide(root + "/pub/r.txt").c_str(), Wide(root + "/pub/s.txt").c_str()), 0u)
        << client.LastErrorText();
    EXPECT_EQ(RunTool("test -f '" + root + "/pub/s.txt' && test ! -e '" + root + "/pub/r.txt'"), 0);
    EXPECT_EQ(client.ftp.RemoveFile(Wide(root + "/pub/s.txt").c_str(), 0, 0), 0u);
    EXPECT_EQ(RunTool("test ! -e '" + root + "/pub/s.txt'"), 0);
    // The baseline for the next check: a missing file is a final answer, so a single DELE may be
    // added and no retry.
    const size_t deletes = Count(Log(server), "\"DELE");
    EXPECT_EQ(client.ftp.RemoveFile(Wide(root + "/pub/gone.txt").c_str(), 0, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Count(Log(server), "\"DELE") - deletes, 1u);
    // An empty path is turned down as a bad argument, with a code that differs from that of a
    // missing file.
    EXPECT_EQ(client.ftp.RemoveFile(u"", 0, 0), static_cast<DWORD>(E_INVALIDARG));
}

TEST(FtpFileSys, ScriptedListingsAndRenames)
{
    const std::string listing =
              "-rw-r--r-- 1 u g 5 Jan 1 2020 ok.txt\\r\\n"
              "-rw-r--r-- 1 u g 3 Jan 1 2020 ...\\r\\n"
              "drwxr-xr-x 2 u g 4096 Jan 1 2020 ....\\r\\n"
              "-rw-r--r-- 1 u g 5 Jan 1 2020 ..\\r\\n"
              "-rw-r--r-- 1 u g 5 Jan 1 2020 a/b\\r\\n"
              "-rw-r--r-- 1 u g 5 Jan 1 2020 cut\\u0000tail.txt\\r\\n"
              "drwxr-xr-x 2 u g 4096 Jan 1 2020 .\\r\\n"
              "drwxr-xr-x 2 u g 4096 Jan 1 2020 d\\r\\n";
    // The two LIST rules with a path stand ahead of the bare LIST, which would fit their commands
    // as well and is there to answer the listing of "/" with nothing.
    const std::string rules =
              RuleSteps("PASV", "[[\"pasv\",\"127,0,0,1\"]]") + "," +
              RuleSteps("LIST /empty", "[[\"send\",\"150 Here.\\r\\n\"],[\"data_write\",\"\"],[\"send\",\"226 Done.\\r\\n\"]]") + "," +
              RuleSteps("LIST /files", "[[\"send\",\"150 Here.\\r\\n\"],[\"data_write\",\"" + listing + "\"],[\"send\",\"226 Done.\\r\\n\"]]") + "," +
              RuleSteps("LIST", "[[\"send\",\"150 Here.\\r\\n\"],[\"data_write\",\"\"],[\"send\",\"226 Done.\\r\\n\"]]") + "," +
              Rule("RNFR", "550 File doesn't exist.\r\n");
    ScriptedServer server("[" + Connection(rules) + "]");
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port());
    bag.SetInt("bPassive", 1);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    // "/" lists nothing: the user's home below it is what it holds.
    ASSERT_EQ(client.ftp.ListFolder(u"/", list, capacity, 0, 0, 0), 0u) << client.LastErrorText();
    auto entries = Entries(list, capacity);
    std::free(list);
    ASSERT_EQ(entries.size(), 1u);
    // The entry is made up by the client; its name is the whole path from "/" to the home folder,
    // slash included.
    EXPECT_EQ(entries[0].name, "home/u");
    EXPECT_TRUE(entries[0].folder);
    ASSERT_EQ(client.ftp.ListFolder(u"/empty", list, capacity, 0, 0, 0), 0u);
    // An empty folder is a success and still yields a list with a count of 0, which is freed like
    // any other.
    EXPECT_EQ(FileListCount(list), 0);
    std::free(list);
    EXPECT_TRUE(client.sink.Has("No list data."));
    // Names that would leave the folder, or that a NUL would cut short,
    // are refused whole, each with its reason; "..." and "...." are names
    // like any other.
    ASSERT_EQ(client.ftp.ListFolder(u"/files", list, capacity, 0, 0, 0), 0u) << client.LastErrorText();
    entries = Entries(list, capacity);
    std::free(list);
    // Of the eight lines, "..", "a/b" and the name with the NUL are refused and "." is left out,
    // which leaves four.
    ASSERT_EQ(entries.size(), 4u);
    // Folders first again, and within each group the entries stand in the order the server sent
    // them: "....", "d", then "ok.txt", "...".
    EXPECT_EQ(entries[0].name, "....");
    EXPECT_TRUE(entries[0].folder);
    EXPECT_EQ(entries[1].name, "d");
    EXPECT_EQ(entries[2].name, "ok.txt");
    EXPECT_EQ(entries[3].name, "...");
    EXPECT_EQ(entries[3].size, 3);
    // The NUL is written out as \x00 in the message, so the log line shows the name in full and
    // does not end at it.
    for (const char* said : {"Refused name \"..\" in /files: the name would lead out of its folder.",
                             "Refused name \"a/b\" in /files: the name holds a path separator.",
                             "Refused name \"cut\\x00tail.txt\" in /files: the name holds a NUL character."})
        EXPECT_TRUE(client.sink.Has(said)) << said;
    EXPECT_EQ(client.ftp.RenameFile(u"/x/missing.txt", u"/x/new.txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    client.ftp.Disconnect();
    const auto commands = server.Commands();
    // The refused RNFR must end the rename: an RNTO without an accepted RNFR has no source.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("RNTO", 0) == 0; }), 0);
}

TEST(FtpFileSys, PermissionsOfNewFilesAndFolders)
{
    const std::string stor = "[[\"pasv\",\"127,0,0,1\"]]";
    const std::string rules = RuleSteps("PASV", stor) + "," +
                              RuleSteps("STOR", "[[\"send\",\"150 Ok.\\r\\n\"],[\"data_read\"],[\"send\",\"226 Done.\\r\\n\"]]") + "," +
                              Rule("MKD", "257 Created.\r\n") + "," + Rule("SITE CHMOD", "200 SITE CHMOD command ok.\r\n");
    ScriptedServer server("[" + Connection(rules) + "]");
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port());
    bag.SetInt("bPassive", 1);
    bag.SetInt("Adv.bModifyAttribute", 1);
    // The mode's octal digits are held as hexadecimal ones, so 0x640 goes out as "640".
    bag.SetInt("Adv.wAttributes", 0x640);
    bag.SetInt("Adv.wAttributes2", 0x600);
    bag.SetString("Adv.szAttributeTypes", u"*.pdf");
    // The list is written with backslashes around the name, yet it has to match the last part of
    // "/site/web", which has forward slashes and none at its end.
    bag.SetString("Adv.szAttributeFolders", u"\\web\\");
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    TempDir local;
    ASSERT_TRUE(WriteFileBytes(local.Join("f"), "12345", 5));
    // One name of the listed type, the same with the ".KV_" suffix, which must be ignored when the
    // type is matched, and one of no listed type.
    for (const char16_t* name : {u"/x/report.pdf", u"/x/report.pdf.KV_", u"/x/other.bin"}) {
        int restart = 0;
        EXPECT_EQ(client.ftp.StoreFile(Wide(local.Join("f")).c_str(), name, nullptr, &restart, 1), 0u) << client.LastErrorText();
    }
    EXPECT_EQ(client.ftp.MakeFolder(u"/site/web"), 0u);
    EXPECT_EQ(client.ftp.MakeFolder(u"/site/other"), 0u);
    client.ftp.Disconnect();
    std::vector<std::string> chmods;
    // Four commands remain from five operations, because "/site/other" is not in the folder list.
    for (const std::string& c : server.Commands())
        if (c.rfind("SITE CHMOD", 0) == 0) chmods.push_back(c);
    // Files of the types get the first mode (".KV_" aside), others the
    // second; only folders of the list get one.
    EXPECT_EQ(chmods, (std::vector<std::string>{"SITE CHMOD 640 /x/report.pdf", "SITE CHMOD 640 /x/report.pdf.KV_",
                                                "SITE CHMOD 600 /x/other.bin", "SITE CHMOD 640 /site/web"}));
}

// A server that sends a late second answer to the command after a
// transfer (after any fixed wait): the next transfer's passive answer
// follows it, and the client tells the stray line by its code and takes
// the answer after it, with no retry.
TEST(FtpFileSys, ALateStrayReplyBeforeThePassiveAnswerIsPassedOver)
{
    // The MFMT rule answers at once with 213 and sends its 226 after 300 ms, when the client may
    // already have gone on. The next PASV then finds "226 Done again." ahead of its own answer;
    // taken for that answer, it would give no address to connect to.
    const std::string rules =
        RuleSteps("PASV", "[[\"pasv\",\"127,0,0,1\"]]") + "," +
        RuleSteps("STOR", "[[\"send\",\"150 Ok.\\r\\n\"],[\"data_read\"],[\"send\",\"226 Done.\\r\\n\"]]") + "," +
        RuleSteps("MFMT", "[[\"send\",\"213 Modified.\\r\\n\"],[\"sleep\",300],[\"send\",\"226 Done again.\\r\\n\"]]");
    ScriptedServer server("[" + Connection(rules) + "]");
    Client client;
    CVykPropertyBag bag;
    Settings(bag, server.Port());
    bag.SetInt("bPassive", 1);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    TempDir local;
    ASSERT_TRUE(WriteFileBytes(local.Join("f"), "12345", 5));
    // Three uploads, so that a stray line can stand before the second and the third PASV.
    for (const char16_t* name : {u"/x/one.bin", u"/x/two.bin", u"/x/three.bin"}) {
        int restart = 0;
        EXPECT_EQ(client.ftp.StoreFile(Wide(local.Join("f")).c_str(), name, nullptr, &restart, 1), 0u)
            << Utf8FromWide(name) << ": " << client.LastErrorText();
    }
    client.ftp.Disconnect();
    const auto commands = server.Commands();
    // Three of each for three files: a transfer that only worked on a second try would show up as
    // a fourth PASV or STOR, even though StoreFile returned 0.
    for (const char* verb : {"STOR", "PASV"})
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(verb, 0) == 0; }), 3)
            << verb;
}
