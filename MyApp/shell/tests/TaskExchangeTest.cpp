// A task as XML: the clipboard block (byte count and envelope, checked by
// xmllint), its version rules, secrets that the program's built-in phrase
// does not open, export files and what import takes and refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "foundation/Xml.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "shell/ListViewTask.h"
#include "shell/TaskExchange.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyArchive.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskRecordArchive.h"

namespace {

// Each test starts from the same task in an unprotected group, and changes group or task only
// after this setup.
struct Exchange : testing::Test {
    TempDir dir;
    CSyncGroup group{GROUP_NAMED};
    tagSYNC_ITEM task;
    void SetUp() override
    {
        // Has to be set before a block is made: secrets in a block open only under the same user
        // configuration, as the first test shows with a second folder.
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        lstrcpynW(group.name, u"Photos #1", kGroupNameSize);
        task.General.dwTaskID = 7;
        task.guid.Data1 = 0x12345678;
        // '<', '>' and '&' have to be escaped in XML and come back as typed, and the '%' must not
        // be taken for a format.
        lstrcpynW(task.General.szTaskName, u"100% <sure> & #hash", 72);
        lstrcpynW(task.General.Side1.szFolder, u"/data/one", 260);
        lstrcpynW(task.General.Side2.szFolder, u"/data/two", 260);
        task.General.Side2.Property.SetString("szPassword", u"s3cret-Pa55");
    }
    void TearDown() override { unsetenv("TARVENIX_USER_CONFIG_DIR"); }
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After
    // a failure the caller gets whatever the block holds then.
    std::string Block()
    {
        std::string block;
        EXPECT_TRUE(MakeTaskXmlBytes(&task, &group, TaskClipboardFormat(), u"/home/ann/p.qmvr", &block));
        return block;
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.Join(name);
        // Binary mode keeps CR LF and marks as given. The temporary stream closes at the end of
        // the statement, so the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// version is the whole attribute with its leading space, so a case can leave it out or spell it
// "Version". The task inside holds nothing but one folder.
std::string Envelope(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project" + version +
           ">\r\n<Group>\r\n<GroupType>0</GroupType>\r\n<Task>\r\n  <General>\r\n    <szFolder1>/x</szFolder1>\r\n"
           "  </General>\r\n</Task>\r\n</Group>\r\n</Project>\r\n";
}

// Puts the four-byte count in front, in the machine's byte order. It counts the XML alone: 100
// bytes of XML make a block of 104 with a count of 100.
std::string WithCount(const std::string& xml)
{
    std::string b(4, '\0');
    const uint32_t n = static_cast<uint32_t>(xml.size());
    std::memcpy(b.data(), &n, 4);
    return b + xml;
}

}   // namespace

TEST_F(Exchange, TheBlockIsACountAndXmlThatReadsBackAsTheSameTask)
{
    const std::string block = Block();
    ASSERT_GT(block.size(), 4u);
    uint32_t n = 0;
    std::memcpy(&n, block.data(), 4);
    EXPECT_EQ(block.size() - 4, n);
    const std::string xml = block.substr(4);
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project version=\"17.0.0.1\">"));
    EXPECT_NE(std::string::npos, xml.find("<PrjFile>/home/ann/p.qmvr</PrjFile>"));
    const std::string path = Write("block.xml", xml);
    std::string lint;
    EXPECT_EQ(0, RunTool("xmllint --noout '" + path + "' 2>&1", &lint)) << lint;
    // The password never in a form the program's shipped phrase opens: not
    // in the clear, not as a protected string.
    EXPECT_EQ(std::string::npos, xml.find("s3cret")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("<Property2>")) << xml;

    tagSYNC_ITEM back;
    tagTASK_XML_SOURCE source;
    ASSERT_TRUE(ReadTaskXmlBlock(block.data(), block.size(), &back, &source));
    EXPECT_EQ(u"/home/ann/p.qmvr", source.projectFile);
    EXPECT_EQ(0, source.sourceKind);
    EXPECT_EQ(0x11000001u, source.version) << "17.0.0.1 has a top bit already";
    EXPECT_EQ(0, std::memcmp(&task.guid, &back.guid, sizeof back.guid));
    EXPECT_EQ(u"100% <sure> & #hash", std::u16string(back.General.szTaskName));
    EXPECT_EQ(u"s3cret-Pa55", std::u16string(back.General.Side2.Property.GetString("szPassword")));

    // Another user's key does not open the secrets (the task still reads).
    setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("other-user").c_str(), 1);
    tagSYNC_ITEM other;
    ASSERT_TRUE(ReadTaskXmlBlock(block.data(), block.size(), &other, nullptr));
    // The secret comes back as null, not as an empty or garbled text, so a caller can tell that it
    // is missing.
    EXPECT_EQ(nullptr, other.General.Side2.Property.GetString("szPassword"));
}

TEST_F(Exchange, BlocksOfNewerVersionsDamagedOrCutAreRefused)
{
    struct Case {
        std::string block;
        bool read;
        uint32_t version;
    };
    const std::string good = Block();
    const Case cases[] = {
        {WithCount(Envelope(" version=\"60.0.0.0\"")), false, 0x3C000000u},
        {WithCount(Envelope(" Version=\"59.0.1.3\"")), false, 0x3B000103u},
        {WithCount(Envelope(" version=\"1.0.0.0\"")), true, 0x31000000u},
        {WithCount(Envelope("")), true, 0x3B000102u},
        {WithCount(Envelope(" version=\"1.0\"")), true, 0x3B000102u},
        {good.substr(0, good.size() - 10), false, 0},        // cut: fewer bytes than counted
        {WithCount("<Project><Group>"), false, 0},           // no XML
        {WithCount("<Other><Group><Task><a/></Task></Group></Other>"), false, 0},
        {std::string("\x03\0\0", 3), false, 0},
    };
    for (const Case& c : cases) {
        // The trace skips the binary count. The size test is needed because substr(4) throws on
        // the three-byte block.
        SCOPED_TRACE(c.block.size() > 4 ? c.block.substr(4, 120) : "short");
        tagSYNC_ITEM t;
        tagTASK_XML_SOURCE source;
        EXPECT_EQ(c.read, ReadTaskXmlBlock(c.block.data(), c.block.size(), &t, &source));
        if (c.version) EXPECT_EQ(c.version, source.version);
    }
}

TEST_F(Exchange, AMailStoreTaskHasNoServiceBlock)
{
    task.General.Side1.dwFileSys = 2;
    std::string block;
    // The same task and group go into both calls, so the format alone decides: the service's
    // refuses this file system, the ordinary one takes it.
    EXPECT_FALSE(MakeTaskXmlBytes(&task, &group, ServiceTaskClipboardFormat(), u"", &block));
    EXPECT_TRUE(MakeTaskXmlBytes(&task, &group, TaskClipboardFormat(), u"", &block));
}

TEST_F(Exchange, ExportFilesAndWhatImportTakes)
{
    const std::string plain = dir.Join("plain.qmvi");
    ASSERT_EQ(1, WriteTaskExportFile(WideFromUtf8(plain).c_str(), &task, &group));
    std::ifstream in(plain, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Unlike the clipboard block, the file starts with the UTF-8 mark instead of a count, and it
    // is written as version 16.0.0.1.
    EXPECT_EQ(0u, bytes.find("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project version=\"16.0.0.1\">"));
    EXPECT_EQ(std::string::npos, bytes.find("GroupPass"));
    EXPECT_EQ(std::string::npos, bytes.find("PrjFile"));
    std::string lint;
    EXPECT_EQ(0, RunTool("xmllint --noout '" + plain + "' 2>&1", &lint)) << lint;

    // A protected group's export: its password opens the task's secrets.
    lstrcpynW(group.password, u"grp pw", kGroupPasswordSize);
    const std::string locked = dir.Join("locked.qmvi");
    ASSERT_EQ(1, WriteTaskExportFile(WideFromUtf8(locked).c_str(), &task, &group));
    {
        tagSYNC_ITEM t;
        // Starts at -1, so that 0 shows the import wrote it.
        int service = -1;
        ASSERT_EQ(1, ReadTaskImportFile(WideFromUtf8(locked).c_str(), &t, &service));
        EXPECT_EQ(0, service);
        EXPECT_EQ(u"s3cret-Pa55", std::u16string(t.General.Side2.Property.GetString("szPassword")));
    }

    // The same text as UTF-16 with its mark.
    std::u16string wide = WideFromUtf8(bytes.substr(3));
    std::string utf16 = "\xFF\xFE";
    // Low byte first, to match the FF FE mark: '<' becomes 3C 00.
    for (char16_t c : wide) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    // An older archive of one task, owner flag 1 (the service's).
    CLegacyArchive ar(true);
    // These writes lay out the whole file in order: magic, version, a number, the task record,
    // another number. An archive without a name for the archive's task follows from leaving
    // szTaskName unset.
    ar.Write(LEGACY_ARCHIVE_MAGIC, 8);
    ar.WriteU32(LEGACY_ARCHIVE_VERSION);
    ar.WriteU32(1);
    tagSYNC_ITEM old;
    lstrcpynW(old.General.Side1.szFolder, u"/srv/a", 260);
    lstrcpynW(old.General.Side2.szFolder, u"/srv/b", 260);
    ASSERT_TRUE(WriteTaskRecordArchive(ar, &old));
    ar.WriteU32(1);
    const std::string archive(ar.Bytes().begin(), ar.Bytes().end());

    struct Case {
        std::string name, bytes;
        int result, service;
    };
    // Both formats are cut in half to show that a partial file is refused, not read as far as it
    // goes. "noextension" has the very bytes of the good export, so it is the name that makes
    // import refuse it.
    const Case cases[] = {
        {"wide.qmvi", utf16, 1, 0},
        {"old.kni", archive, 1, 1},
        {"newer.qmvi", "\xEF\xBB\xBF" + Envelope(" version=\"59.0.1.3\""), 0, 0},
        {"cut.qmvi", bytes.substr(0, bytes.size() / 2), 0, 0},
        {"text.qmvi", "just some words, no XML at all", 0, 0},
        {"cut.kni", archive.substr(0, archive.size() / 2), 0, 0},
        {"empty.kni", "", 0, 0},
        {"noextension", bytes, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagSYNC_ITEM t;
        int service = -1;
        EXPECT_EQ(c.result, ReadTaskImportFile(WideFromUtf8(Write(c.name, c.bytes)).c_str(), &t, &service));
        // A refused file promises nothing about the task or the service flag, so neither is looked
        // at.
        if (!c.result) continue;
        EXPECT_EQ(c.service, service);
        if (c.name == "old.kni") {
            EXPECT_EQ(u"/srv/a", std::u16string(t.General.Side1.szFolder));
            EXPECT_NE(u'\0', t.General.szTaskName[0]) << "an archive task without a name gets the default name";
        } else {
            EXPECT_EQ(u"100% <sure> & #hash", std::u16string(t.General.szTaskName));
        }
    }
}
