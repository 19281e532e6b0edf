/*
 * Checks how projects and their results are written, read back and recovered after damage, and how
 * the task manager keeps its groups. Most tests fill a manager, save it below a temporary folder,
 * load it into a second manager and compare the two, either by the text from Describe or by the
 * first task's name. The encrypted layout is examined byte by byte, with outside tools for the
 * digest and the XML. One global setting, bSavePlainSetting, changes both what a save writes and
 * what a load reads, so tests switch it off before they load the encrypted file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/DataBlob.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePassword.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"
#include "ProjectDump.h"

namespace {

// N is deduced from the array, so the copy is bounded by the field itself. Longer text is cut to N
// - 1 units and a terminator.
template <size_t N>
void Set(WCHAR (&dst)[N], const std::u16string& src)
{
    lstrcpynW(dst, src.c_str(), static_cast<int>(N));
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

tagSYNC_ITEM* AddTask(CSyncGroup* g, uint8_t id, const std::u16string& name, const std::u16string& folder2)
{
    auto* t = new tagSYNC_ITEM;
    // Every byte of the GUID is the id, so two managers filled the same way hold matching GUIDs.
    // Results are matched to tasks that way.
    std::memset(&t->guid, id, sizeof(GUID));
    t->General.dwTaskID = id;
    Set(t->General.szTaskName, name);
    Set(t->General.Side1.szFolder, u"/data/" + name);
    Set(t->General.Side2.szFolder, folder2);
    t->General.Side1.Property.SetString("szNote", u"n\u00e4he");
    // The group takes over the task here; the pointer returned is for further changes and must not
    // be deleted by the caller.
    CSyncGroup::InsertTask(g, t, -1);
    return t;
}

// Two groups, one with a password; one task encrypts in place (no side 2).
void FillProject(CTaskMngr& m, const std::u16string& marker = u"")
{
    // The argument 1 asks for the group to be created when there is none, which is what happens in
    // an empty manager.
    CSyncGroup* def = m.GetDefaultGroup(1);
    AddTask(def, 1, u"Fotos" + marker, u"/backup/fotos");
    tagSYNC_ITEM* inPlace = AddTask(def, 2, u"Tresor" + marker, u"");
    inPlace->Encryption.dwEncryptOpt = ENCRYPT_IN_PLACE;
    auto* named = new CSyncGroup(GROUP_NAMED);
    Set(named->name, u"Privat");
    // The group password decides how its tasks are written: the folders of task 3 are protected in
    // the XML, those of the default group are not.
    Set(named->password, u"gr\u00fcppe!pw");
    m.groups.push_back(named);
    tagSYNC_ITEM* secret = AddTask(named, 3, u"Steuer" + marker, u"/srv/steuer");
    secret->General.Side2.dwFileSys = SIDE_SHARE;
    secret->General.Side2.Property.SetProtectedString("szNetPassword", u"s3cret");
}

struct TaskFileTest : ::testing::Test {
    TempDir dir;
    // This initializer uses dir, so dir has to be declared first; members are initialized in the
    // order of their declaration.
    std::u16string path = W(dir.Join("project.qmvr"));
    std::string Sibling(const char* ext) { return dir.Join(std::string("project") + ext); }
    // The setting belongs to the whole process. A failed ASSERT leaves a test before its own
    // reset, and this keeps the setting from reaching the next test.
    void TearDown() override { GlobalSettings().bSavePlainSetting = 0; }
};

TEST_F(TaskFileTest, ProjectSavesAndReloadsFieldByFieldWithHeaderAndDigest)
{
    CTaskMngr m;
    FillProject(m);
    GlobalSettings().bSavePlainSetting = 1;   // leaves the plain XML beside it for the checks
    ASSERT_EQ(m.SaveTaskFile(path.c_str(), 0), 1);
    // Switched off before any load, because with the setting on the plain copy would be read in
    // place of the encrypted file.
    GlobalSettings().bSavePlainSetting = 0;

    const std::vector<unsigned char> file = ReadFileBytes(Sibling(".qmvr"));
    const std::vector<unsigned char> plain = ReadFileBytes(Sibling(".tknf"));
    ASSERT_GT(plain.size(), 3u);
    ASSERT_EQ(std::memcmp(plain.data(), "\xEF\xBB\xBF", 3), 0);
    const size_t n = plain.size() - 3;
    // The file has 32 bytes of header with the digest, 3 of byte-order mark, and a cipher blob 34
    // bytes longer than the XML. With an XML of 1000 bytes that is 32 + 3 + 1034 = 1069.
    ASSERT_EQ(file.size(), n + 69);
    EXPECT_EQ(std::memcmp(file.data(), "KV_TKEN\0\x00\x01\x00\x13\0\0\0\0", 16), 0);
    EXPECT_EQ(std::memcmp(file.data() + 32, "\xEF\xBB\xBF", 3), 0);

    // The digest at bytes 16 to 31 covers the XML without its byte-order mark, so the mark is
    // dropped before md5sum reads the text.
    ASSERT_TRUE(WriteFileBytes(dir.Join("plain.xml"), plain.data() + 3, n));
    std::string md5;
    ASSERT_EQ(RunTool("md5sum " + dir.Join("plain.xml"), &md5), 0);
    EXPECT_EQ(md5.substr(0, 32), HexOf(file.data() + 16, 16).substr(0, 32));
    std::string lower = HexOf(file.data() + 16, 16);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(md5.substr(0, 32), lower);
    EXPECT_EQ(RunTool("xmllint --noout " + dir.Join("plain.xml")), 0);
    const std::string xml(plain.begin() + 3, plain.end());
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a test for a prefix.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project version=\"59.0.1.2\">", 0), 0u);
    EXPECT_EQ(xml.find("s3cret"), std::string::npos);
    // In lower case the word occurs just in /srv/steuer, the second side of task 3. The task name
    // and the first side are written Steuer, so this search does not depend on them.
    EXPECT_EQ(xml.find("steuer"), std::string::npos);   // the password group's folders are protected
    // The cipher text does not show the XML.
    EXPECT_EQ(std::string(file.begin(), file.end()).find("<Project"), std::string::npos);

    // Search results are not part of the project.
    CSyncGroup::InsertTask(m.GetSearchGroup(1), m.FindTaskById(1), -1);
    ASSERT_EQ(m.SaveTaskFile(path.c_str(), 0), 1);
    // The search group was created last, so it is at the back. It goes before the comparison
    // because the loaded project has no such group; task 1 survives, as the default group owns it.
    delete m.groups.back();
    m.groups.pop_back();
    CTaskMngr back;
    tagTASKFILE_LOAD_INFO info;
    ASSERT_EQ(back.LoadTaskFile(path.c_str(), 0, &info), 0);
    EXPECT_FALSE(info.usedOlderGeneration);
    EXPECT_TRUE(info.report.empty());
    EXPECT_EQ(Describe(back), Describe(m));
    // The in-place task with an empty side 2 is still there.
    ASSERT_NE(back.FindTaskById(2), nullptr);
    EXPECT_EQ(back.FindTaskById(2)->General.Side2.szFolder[0], 0);
    EXPECT_EQ(back.FindTaskById(3)->General.Side2.Property.GetString("szNetPassword") != nullptr, true);
}

// The first task's name in one generation, after the load's code, or
// "missing".
std::string NameIn(const std::string& file)
{
    // Asked first because a load of a missing newest file may succeed from an older generation,
    // which would look as if the file were there.
    if (!Exists(file)) return "missing";
    CTaskMngr r;
    tagTASKFILE_LOAD_INFO info;
    const int code = r.LoadTaskFile(W(file).c_str(), 0, &info);
    // The text starts with the code, so a good load of v1 gives "0v1", a fallback "0(older)v1", a
    // failed digest "4" and a project without task 1 just "0".
    std::string out = std::to_string(code);
    if (info.usedOlderGeneration) out += "(older)";
    if (r.FindTaskById(1)) out += Utf8FromWide(r.FindTaskById(1)->General.szTaskName);
    return out;
}

struct GenerationsTest : TaskFileTest {
    CTaskMngr m;
    void SaveNamed(const char* name)
    {
        // The manager lives as long as the test, so it is filled once. Later calls rename task 1
        // and save the same three tasks again.
        if (!m.FindTaskById(1)) FillProject(m);
        Set(m.FindTaskById(1)->General.szTaskName, W(name));
        ASSERT_EQ(m.SaveTaskFile(path.c_str(), 0), 1);
    }
    // What each of the three generations holds, loaded one by one.
    std::string Contents()
    {
        // Each name is opened as a project of its own, so a generation that cannot be read shows
        // here even if the normal load would have passed over it.
        return NameIn(Sibling(".qmvr")) + " " + NameIn(Sibling(".qmvr1")) + " " + NameIn(Sibling(".qmvr2"));
    }
    unsigned ModeOf(const char* ext)
    {
        struct stat st {};
        ::stat(Sibling(ext).c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(GenerationsTest, EachSaveShiftsTheGenerationsByOneAndFilesAreOwnerOnly)
{
    SaveNamed("v1");
    EXPECT_EQ(Contents(), "0v1 missing missing");
    SaveNamed("v2");
    EXPECT_EQ(Contents(), "0v2 0v1 missing");
    SaveNamed("v3");
    EXPECT_EQ(Contents(), "0v3 0v2 0v1");
    SaveNamed("v4");   // the oldest is gone
    EXPECT_EQ(Contents(), "0v4 0v3 0v2");
    for (const char* ext : {".qmvr", ".qmvr1", ".qmvr2"}) EXPECT_EQ(ModeOf(ext), 0600u) << ext;
    EXPECT_FALSE(Exists(Sibling(".xftmp")));
    // With no match grep prints 0 but exits with 1; the "|| true" keeps that from counting as a
    // failed command.
    EXPECT_EQ(Shell("ls -a " + dir.Path() + " | grep -c '~rpl' || true"), "0");

    // A missing newest copy is read from the previous one, with the report;
    // the next save does not push the older generations on.
    ASSERT_EQ(RunTool("rm " + Sibling(".qmvr")), 0);
    CTaskMngr r;
    tagTASKFILE_LOAD_INFO info;
    EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 0);
    EXPECT_TRUE(info.usedOlderGeneration);
    EXPECT_EQ(info.report, u"The setting file [" + path + u"] is damaged or missing; its previous copy [" +
                               W(Sibling(".qmvr1")) + u"] was read.");
    // What was loaded is v3, from .qmvr1. It is renamed so that the next check can tell the new
    // file from the copy it came from.
    Set(r.FindTaskById(1)->General.szTaskName, u"v5");
    ASSERT_EQ(r.SaveTaskFile(path.c_str(), 0), 1);
    // The newest name was free, so nothing had to move: v3 and v2 stay where they were. Shifting
    // anyway would have pushed v2 out.
    EXPECT_EQ(Contents(), "0v5 0v3 0v2");
}

// Every kind of damage to the newest generation falls back to the previous
// one with the report; the next save keeps the damaged file aside and every
// good generation in place. The format and zero words (bytes 8 to 15) are
// not checked: files of earlier versions hold other values there, and the
// content behind them is covered by the digest and the cipher's own code.
TEST_F(GenerationsTest, DamagedNewestFallsBackAndTheNextSaveKeepsEveryGoodGeneration)
{
    SaveNamed("v1");
    SaveNamed("v2");
    SaveNamed("v3");
    // These are the bytes of v3. The older files hold v2 and v1, so a correct fallback can be
    // recognized by the name v2.
    const std::vector<unsigned char> good = ReadFileBytes(Sibling(".qmvr"));
    ASSERT_GT(good.size(), 100u);
    struct Case {
        std::string what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    std::vector<size_t> flips;
    for (size_t i = 0; i < 8; ++i) flips.push_back(i);          // magic
    for (size_t i = 16; i < 35; ++i) flips.push_back(i);        // digest and byte-order mark
    for (size_t i : {35u, 36u, 60u}) flips.push_back(i);        // the cipher blob
    flips.push_back(good.size() / 2);
    flips.push_back(good.size() - 1);
    // The mask 0x01 changes a single bit, 0xFF all eight. The 32 positions give 64 cases.
    for (size_t i : flips)
        for (unsigned char mask : {0x01, 0xFF}) {
            std::vector<unsigned char> b = good;
            b[i] ^= mask;
            cases.push_back({"byte " + std::to_string(i) + " ^ " + std::to_string(mask), b});
        }
    // A cut to 0 leaves an empty file. With an older generation beside it that counts as damage,
    // while an empty file standing alone loads as an empty project in a later test.
    for (size_t cut : {0u, 1u, 3u, 4u, 8u, 20u, 35u, 36u, 100u})
        cases.push_back({"cut to " + std::to_string(cut), std::vector<unsigned char>(good.begin(), good.begin() + cut)});
    cases.push_back({"cut by one", std::vector<unsigned char>(good.begin(), good.end() - 1)});
    // These are readable as text but are no project: a declaration without a root, plain words, a
    // different root element, and blanks.
    for (std::string text : {std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"), std::string("\xEF\xBB\xBF"
                             "just text"), std::string("<?xml version=\"1.0\"?><Other><Group/></Other>"),
                             std::string("  \r\n")})
        cases.push_back({"text " + text, std::vector<unsigned char>(text.begin(), text.end())});
    // The old form's header, cut or with a changed magic.
    std::vector<unsigned char> oldForm = {'K', 'V', '_', 'T', 'A', 'S', 'K', 0};
    // The old form has no digest, so the part from offset 32, the byte-order mark and the blob,
    // follows the 8-byte magic directly. A cut to 11 bytes therefore ends just where the blob
    // would begin.
    oldForm.insert(oldForm.end(), good.begin() + 32, good.end());
    cases.push_back({"old form cut to 11", std::vector<unsigned char>(oldForm.begin(), oldForm.begin() + 11)});
    // Index 5 is the S of the magic: 0x53 ^ 0x01 = 0x52, so the text becomes KV_TARK.
    oldForm[5] ^= 0x01;
    cases.push_back({"old form magic", oldForm});

    // Each case replaces the newest file alone. Loading writes nothing, so v2 and v1 stay in place
    // for the whole loop.
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), c.bytes.data(), c.bytes.size()));
        CTaskMngr r;
        tagTASKFILE_LOAD_INFO info;
        EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 0) << c.what;
        EXPECT_TRUE(info.usedOlderGeneration) << c.what;
        EXPECT_EQ(info.pathRead, W(Sibling(".qmvr1"))) << c.what;
        EXPECT_NE(info.report.find(u"is damaged or missing"), std::u16string::npos) << c.what;
        EXPECT_EQ(r.GetTaskCount(0), 3) << c.what;   // nothing of the damaged pass stays
        // An ASSERT, because the next line goes through the pointer and would crash the whole run
        // on a null.
        ASSERT_NE(r.FindTaskById(1), nullptr) << c.what;
        EXPECT_EQ(Utf8FromWide(r.FindTaskById(1)->General.szTaskName), "v2") << c.what;
    }

    // A valid project without tasks is what it says, not damage.
    for (std::string text : {std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Project version=\"59.0.1.2\"/>"),
                             std::string("\xEF\xBB\xBF<Project version=\"59.0.1.2\"></Project>")}) {
        // A Project element is enough for a load to count as valid, even with v2 and v1 lying
        // beside it. Falling back here would bring back tasks the user had removed.
        ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), text.data(), text.size()));
        CTaskMngr r;
        tagTASKFILE_LOAD_INFO info;
        EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 0) << text;
        EXPECT_FALSE(info.usedOlderGeneration) << text;
        EXPECT_TRUE(info.report.empty()) << text;
        EXPECT_EQ(r.GetTaskCount(0), 0) << text;
    }
    {
        CTaskMngr empty;
        ASSERT_EQ(empty.SaveTaskFile(W(dir.Join("empty.qmvr")).c_str(), 0), 1);
        EXPECT_EQ(NameIn(dir.Join("empty.qmvr")), "0");
    }

    // Load, save, load, save: the damaged file goes aside, no good
    // generation is lost, and the cycle then rotates as usual.
    std::vector<unsigned char> damaged = good;
    damaged[good.size() / 2] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), damaged.data(), damaged.size()));
    // The first pass reads v2 and saves v4, leaving v4, v2, v1, because the damaged file went
    // aside instead of down a place. The second pass rotates normally: v5, v4, v2, and v1 drops
    // out.
    for (const char* name : {"v4", "v5"}) {
        CTaskMngr r;
        ASSERT_EQ(r.LoadTaskFile(path.c_str(), 0), 0);
        Set(r.FindTaskById(1)->General.szTaskName, W(name));
        ASSERT_EQ(r.SaveTaskFile(path.c_str(), 0), 1);
    }
    EXPECT_EQ(Contents(), "0v5 0v4 0v2");
    EXPECT_EQ(ReadFileBytes(Sibling(".qmvr.damaged")), damaged);
    EXPECT_EQ(ModeOf(".qmvr"), 0600u);

    // Two damaged generations: the third is read and both are kept aside.
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), "KV_TKEN", 7));
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr1"), damaged.data(), damaged.size()));
    CTaskMngr r;
    tagTASKFILE_LOAD_INFO info;
    ASSERT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 0);
    EXPECT_EQ(info.pathRead, W(Sibling(".qmvr2")));
    Set(r.FindTaskById(1)->General.szTaskName, u"v6");
    ASSERT_EQ(r.SaveTaskFile(path.c_str(), 0), 1);
    // The damaged middle file went aside and its place stays empty; v2, the one good copy, is not
    // moved into it.
    EXPECT_EQ(Contents(), "0v6 missing 0v2");
    // The 7-byte file has replaced the one put aside earlier under the same name, so a .damaged
    // name holds the latest damaged file.
    EXPECT_EQ(ReadFileBytes(Sibling(".qmvr.damaged")).size(), 7u);
    EXPECT_EQ(ReadFileBytes(Sibling(".qmvr1.damaged")), damaged);

    // Nothing reads: the load fails with the report, and a save of what the
    // user enters then keeps all three aside.
    for (const char* ext : {".qmvr", ".qmvr1", ".qmvr2"})
        ASSERT_TRUE(WriteFileBytes(Sibling(ext), damaged.data(), damaged.size()));
    CTaskMngr none;
    EXPECT_EQ(none.LoadTaskFile(path.c_str(), 0, &info), 1);
    // With every generation unreadable, the report names the last one tried, not the path that was
    // asked for.
    EXPECT_EQ(info.report, u"Invalid setting file [" + W(Sibling(".qmvr2")) + u"]! Error: 1");
    // The failed load must leave no tasks behind, or the FillProject below would add to them and
    // the save would mix both.
    EXPECT_EQ(none.GetTaskCount(0), 0);
    FillProject(none);
    ASSERT_EQ(none.SaveTaskFile(path.c_str(), 0), 1);
    EXPECT_EQ(Contents(), "0Fotos missing missing");
    for (const char* ext : {".qmvr.damaged", ".qmvr1.damaged", ".qmvr2.damaged"})
        EXPECT_EQ(ReadFileBytes(Sibling(ext)), damaged) << ext;

    // The only generation damaged: refused, never read as an empty project.
    ASSERT_EQ(RunTool("rm -f " + Sibling(".qmvr1") + " " + Sibling(".qmvr2")), 0);
    // With the older generations removed there is nothing to fall back to. The length 35 is the
    // complete header and byte-order mark without any cipher blob; 0 is left out because an empty
    // file is accepted.
    for (size_t cut : {1u, 8u, 35u}) {
        ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), good.data(), cut));
        EXPECT_EQ(none.LoadTaskFile(path.c_str(), 0, &info), 1) << cut;
        EXPECT_EQ(info.report, u"Invalid setting file [" + path + u"]! Error: 1") << cut;
    }
}

// The older forms a task file may have: the header without a digest
// ("KV_TASK"), the second key form, the plain copy read first.
TEST_F(GenerationsTest, OlderFormsAndThePlainCopyRead)
{
    GlobalSettings().bSavePlainSetting = 1;
    SaveNamed("v1");
    const std::vector<unsigned char> current = ReadFileBytes(Sibling(".qmvr"));
    const std::vector<unsigned char> plain = ReadFileBytes(Sibling(".tknf"));
    EXPECT_EQ(ModeOf(".tknf"), 0600u);

    // The plain copy is what is read while the setting is on, even when the
    // encrypted file says something else.
    std::string edited(plain.begin(), plain.end());
    // The replacement has the same length, and the encrypted file still says v1, so the name shows
    // which of the two files was read.
    edited.replace(edited.find("v1"), 2, "pl");
    ASSERT_TRUE(WriteFileBytes(Sibling(".tknf"), edited.data(), edited.size()));
    EXPECT_EQ(NameIn(Sibling(".qmvr")), "0pl");
    // A damaged plain copy falls back to the encrypted file.
    ASSERT_TRUE(WriteFileBytes(Sibling(".tknf"), plain.data(), 20));
    // The fallback mark is set here as well, although the file read is the newest encrypted one:
    // it means that the first choice could not be used.
    EXPECT_EQ(NameIn(Sibling(".qmvr")), "0(older)v1");
    GlobalSettings().bSavePlainSetting = 0;
    // With the setting off the damaged plain copy is not looked at, so the same files now load
    // without the fallback mark.
    EXPECT_EQ(NameIn(Sibling(".qmvr")), "0v1");

    // "KV_TASK": magic, byte-order mark, cipher blob; no digest.
    std::vector<unsigned char> oldForm = {'K', 'V', '_', 'T', 'A', 'S', 'K', 0};
    oldForm.insert(oldForm.end(), current.begin() + 32, current.end());
    const std::string old = dir.Join("old.qmvr");
    ASSERT_TRUE(WriteFileBytes(old, oldForm.data(), oldForm.size()));
    EXPECT_EQ(NameIn(old), "0v1");

    // Key form 2: the password's bytes as UTF-16 code units, as UTF-8 text.
    const std::string password = GetTaskFilePassword();
    std::u16string wide;
    // Two bytes become one unit, the first in the low half: the bytes 61 62 give 0x6261. An odd
    // last byte gets a zero high half. The shift binds tighter than the |, so just the second byte
    // is moved up.
    for (size_t i = 0; i < password.size(); i += 2)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(password[i]) |
                                             (i + 1 < password.size() ? static_cast<unsigned char>(password[i + 1]) : 0) << 8));
    CCryptDataAES form2;
    ASSERT_TRUE(form2.CreateKey(wide.c_str(), 0, nullptr, 0));
    const std::vector<unsigned char> xml(plain.begin() + 3, plain.end());
    // The header can be reused as it is: its digest covers the XML, not the cipher text, and the
    // XML comes from the same save.
    std::vector<unsigned char> file(current.begin(), current.begin() + 35);
    file.resize(35 + xml.size() + 108);
    // On the way in blob is the room available, on the way out the size used. The buffer has 108
    // spare bytes for what encryption adds, and is trimmed afterwards.
    DWORD blob = static_cast<DWORD>(xml.size() + 108);
    ASSERT_TRUE(EncryptDataBlob(xml.data(), static_cast<DWORD>(xml.size()), file.data() + 35, &blob, &form2));
    file.resize(35 + blob);
    EXPECT_NE(std::vector<unsigned char>(file.begin() + 35, file.end()),
              std::vector<unsigned char>(current.begin() + 35, current.end()));
    const std::string second = dir.Join("form2.qmvr");
    ASSERT_TRUE(WriteFileBytes(second, file.data(), file.size()));
    EXPECT_EQ(NameIn(second), "0v1");
    // ... and its digest is checked like the first form's.
    file[16] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(second, file.data(), file.size()));
    // This name has no older generations, so the code of the failed digest comes through instead
    // of a fallback.
    EXPECT_EQ(NameIn(second), "4");
}

TEST_F(TaskFileTest, MissingAndDamagedFilesGiveTheirCodesAndTexts)
{
    CTaskMngr m;
    tagTASKFILE_LOAD_INFO info;
    EXPECT_EQ(m.LoadTaskFile(path.c_str(), 0, &info), 1);
    // Code 1 alone does not tell a missing file from a damaged one; the empty report does. A
    // caller that shows the report stays silent for a project that does not exist yet.
    EXPECT_TRUE(info.report.empty());

    FillProject(m);
    ASSERT_EQ(m.SaveTaskFile(path.c_str(), 0), 1);
    std::vector<unsigned char> bytes = ReadFileBytes(Sibling(".qmvr"));
    // Byte 20 lies within the digest at 16 to 31. The cipher text is untouched, so it still
    // decrypts and the comparison is what fails, with code 4.
    bytes[20] ^= 0xFF;   // the digest
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), bytes.data(), bytes.size()));
    CTaskMngr r;
    EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 4);
    EXPECT_EQ(info.report, u"Invalid setting file [" + path + u"]! Error: 4");
    EXPECT_EQ(r.GetTaskCount(0), 0);

    const std::string broken = "<?xml version=\"1.0\"?>\r\n<Project version=\"59.0.1.2\"><Group>";
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), broken.data(), broken.size()));
    EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 6);
    // The parser's own message follows this prefix, so just the start is compared.
    EXPECT_EQ(info.report.rfind(u"Invalid setting file [" + path + u"]! Error Parse data: ", 0), 0u);

    const std::string newer = "<?xml version=\"1.0\"?>\r\n<Project version=\"60.0.0.0\"><Group><GroupType>0</GroupType></Group></Project>";
    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), newer.data(), newer.size()));
    EXPECT_EQ(r.LoadTaskFile(path.c_str(), 0, &info), 3);
    EXPECT_EQ(info.report, u"Can not read newer setting file [" + path + u"]!");

    ASSERT_TRUE(WriteFileBytes(Sibling(".qmvr"), "", 0));
    // The flag is set beforehand so that the load has something to clear; otherwise the 0 below
    // would hold without the load doing anything.
    m.SetTasksModified(0, 1);
    EXPECT_EQ(m.LoadTaskFile(path.c_str(), 0), 0);
    EXPECT_EQ(m.IsTasksModified(0), 0);
}

TEST_F(TaskFileTest, Utf16CopyAndVersionTexts)
{
    CTaskMngr m;
    FillProject(m);
    GlobalSettings().bSavePlainSetting = 1;
    ASSERT_EQ(m.SaveTaskFile(path.c_str(), 0), 1);
    GlobalSettings().bSavePlainSetting = 0;
    const std::string copy = dir.Join("copy.qmvr");
    // tail drops the 3-byte UTF-8 mark, iconv converts the rest, and printf puts FF FE, the
    // little-endian UTF-16 mark, in front. The result is not encrypted, so this also covers
    // loading a plain project.
    ASSERT_EQ(RunTool("tail -c +4 " + Sibling(".tknf") + " | iconv -f UTF-8 -t UTF-16LE > " + dir.Join("body") +
                      " && printf '\\377\\376' | cat - " + dir.Join("body") + " > " + copy),
              0);
    CTaskMngr r;
    ASSERT_EQ(r.LoadTaskFile(W(copy).c_str(), 0), 0);
    EXPECT_EQ(Describe(r), Describe(m));

    struct Case {
        const char* version;
        int code;
    };
    // Saves write version 59.0.1.2. Anything above it is refused with 3, even when just the last
    // part differs; lower versions and text that is no version at all are read.
    for (const Case& c : {Case{"5.0.1.2", 0}, Case{"60.0.0.0", 3}, Case{"59.0.1.3", 3}, Case{"garbage", 0}}) {
        const std::string doc = std::string("<Project version=\"") + c.version +
                                "\"><Group><GroupName>G</GroupName><GroupType>2</GroupType></Group></Project>";
        CXmlTag root;
        CXmlError errors;
        const char* p = doc.c_str();
        ASSERT_EQ(root.Parse(&p, &errors), 0);
        CTaskMngr x;
        EXPECT_EQ(ReadProjectXml(&x, &root, 0), c.code) << c.version;
        // A refused version leaves the manager without groups, so a caller never sees part of a
        // newer project.
        EXPECT_EQ(x.groups.size(), c.code ? 0u : 1u) << c.version;
    }
}

TEST_F(TaskFileTest, AServiceGroupInTheUsersFileKeepsItsTasksThroughASave)
{
    // The user's file never gets the service group from a save; one found
    // there (written by hand or by another program) holds user tasks.
    for (const std::u16string name : {u"Privat", u""}) {
        SCOPED_TRACE(Utf8FromWide(name));
        CTaskMngr m;
        FillProject(m);
        CSyncGroup* named = m.groups.back();
        named->type = GROUP_SERVICE;
        Set(named->name, name);
        CXmlOut out;
        // The last argument 1 selects the service's groups, so the document holds the changed
        // group with task 3 and not the default group.
        ASSERT_EQ(WriteProjectXml(&m, &out, 1), 1);   // the service group alone
        std::string doc(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
        // Parsing starts at the root element; whatever the writer put before it is dropped.
        doc = doc.substr(doc.find("<Project"));
        CXmlTag root;
        CXmlError errors;
        const char* p = doc.c_str();
        ASSERT_EQ(root.Parse(&p, &errors), 0);
        CTaskMngr user;
        ASSERT_EQ(ReadProjectXml(&user, &root, 0), 0);
        // Read as the user's file, the task counts among the user tasks (1) and not the service
        // tasks (2). Otherwise the save that follows would leave it out.
        ASSERT_EQ(user.GetTaskCount(1), 1);
        EXPECT_EQ(user.GetTaskCount(2), 0);
        ASSERT_EQ(user.SaveTaskFile(path.c_str(), 0), 1);
        CTaskMngr back;
        ASSERT_EQ(back.LoadTaskFile(path.c_str(), 0), 0);
        EXPECT_EQ(back.GetTaskCount(1), 1);
        tagSYNC_ITEM* secret = back.FindTaskById(3);
        ASSERT_NE(secret, nullptr);
        EXPECT_EQ(Utf8FromWide(secret->General.Side1.szFolder), "/data/Steuer");   // read with the group's password
        // A group with a name becomes an ordinary named group; one without a name goes to the
        // default group.
        EXPECT_EQ(secret->owner->type, name.empty() ? GROUP_DEFAULT : GROUP_NAMED);
        EXPECT_EQ(Utf8FromWide(secret->owner->name), Utf8FromWide(name));
    }
}

// The service program runs a user's project (NoSvc -file:) as its own:
// every group goes into its one service group. Saved back, the project
// keeps the user's groups, passwords and tasks, and the results reach the
// desktop's groups.
TEST_F(TaskFileTest, AUsersProjectSavedByTheServiceKeepsItsGroupsAndTasks)
{
    CTaskMngr user;
    FillProject(user);
    ASSERT_EQ(user.SaveTaskFile(path.c_str(), 0), 1);
    // This text is the reference for the end of the test: after a trip through the service the
    // project has to give the same description.
    const std::string before = Describe(user);

    CTaskMngr service;
    ASSERT_EQ(service.LoadTaskFile(path.c_str(), 1), 0);
    ASSERT_EQ(service.GetTaskCount(2), 3);
    EXPECT_EQ(service.GetServiceGroup(0)->type, GROUP_SERVICE);
    auto* added = new tagSYNC_ITEM;   // a task added while the service had the file
    std::memset(&added->guid, 9, sizeof(GUID));
    added->General.dwTaskID = 9;
    Set(added->General.Side1.szFolder, u"/data/neu");
    Set(added->General.Side2.szFolder, u"/backup/neu");
    added->bServiceTask = 1;
    CSyncGroup::InsertTask(service.GetServiceGroup(0), added, -1);
    // The result belongs to a task of the password group. It has to find its way back although the
    // service holds all tasks in one group.
    service.FindTaskById(3)->Statistics.nOK = 7;
    service.SetResultsModified(1, 1);
    ASSERT_EQ(service.SaveTaskFile(path.c_str(), 1), 1);
    ASSERT_EQ(service.SaveResultFile(path.c_str(), 1), 1);

    CTaskMngr back;
    ASSERT_EQ(back.LoadTaskFile(path.c_str(), 0), 0);
    // The three tasks of the user and the one added. Task 9 is then taken out so that the rest can
    // be compared with the description from before.
    ASSERT_EQ(back.GetTaskCount(1), 4);
    tagSYNC_ITEM* nine = back.FindTaskById(9);
    nine->owner->RemoveTaskPointer(nine);
    delete nine;   // taken out of its group, it is the test's
    EXPECT_EQ(Describe(back), before);
    ASSERT_EQ(back.LoadResultFile(path.c_str(), 0), 0);
    EXPECT_EQ(back.FindTaskById(3)->Statistics.nOK, 7);
}

TEST_F(TaskFileTest, TwoProcessesSavingAtOnceAlwaysLeaveOneWritersCompleteContent)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTaskMngr m;
        FillProject(m, u"-child");
        int failures = 0;
        for (int i = 0; i < 50; ++i) failures += m.SaveTaskFile(path.c_str(), 0) ? 0 : 1;
        // _exit ends the child without running destructors or the test framework's own ending, so
        // the temporary folder both processes use is left to the parent. The exit status carries
        // the result across.
        _exit(failures ? 1 : 0);
    }
    CTaskMngr m;
    FillProject(m, u"-parent");
    int failures = 0, badLoads = 0;
    for (int i = 0; i < 50; ++i) {
        failures += m.SaveTaskFile(path.c_str(), 0) ? 0 : 1;
        CTaskMngr r;
        // The parent loads while the child may be in the middle of a save. Each load must find one
        // complete project of three tasks, from either writer.
        if (r.LoadTaskFile(path.c_str(), 0) != 0 || r.GetTaskCount(0) != 3) ++badLoads;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(badLoads, 0);
    CTaskMngr r;
    ASSERT_EQ(r.LoadTaskFile(path.c_str(), 0), 0);
    const std::string all = Describe(r);
    const bool child1 = all.find("-child") != std::string::npos, parent1 = all.find("-parent") != std::string::npos;
    // Exactly one marker may occur. Both would mean a mixture of two saves, none that neither
    // writer's content survived.
    EXPECT_NE(child1, parent1);
    EXPECT_EQ(r.GetTaskCount(0), 3);
}

TEST_F(TaskFileTest, ResultFileWithBomReadsBackByGuidAndReportsAFailedWrite)
{
    CTaskMngr m;
    FillProject(m);
    m.FindTaskById(1)->Statistics.nOK = 41;
    m.FindTaskById(3)->Statistics.nFail = 2;
    // The angle brackets have to be escaped in the file, which xmllint checks, and must come back
    // unchanged.
    Set(m.FindTaskById(3)->szLastError, u"Netzwerk <weg>");
    m.SetResultsModified(0, 1);
    ASSERT_EQ(m.SaveResultFile(path.c_str(), 0), 1);
    EXPECT_EQ(m.IsResultsModified(0), 0);
    const std::vector<unsigned char> bytes = ReadFileBytes(Sibling(".xresult"));
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3), 0);
    EXPECT_EQ(RunTool("xmllint --noout " + Sibling(".xresult")), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("GroupPass"), std::string::npos);

    CTaskMngr r;
    // The second manager is filled separately, so it has the same GUIDs but none of the numbers;
    // they can come just from the result file.
    FillProject(r);
    ASSERT_EQ(r.LoadResultFile(path.c_str(), 0), 0);
    EXPECT_EQ(r.FindTaskById(1)->Statistics.nOK, 41);
    EXPECT_EQ(r.FindTaskById(3)->Statistics.nFail, 2);
    EXPECT_EQ(std::u16string(r.FindTaskById(3)->szLastError), u"Netzwerk <weg>");

    const std::u16string nowhere = W(dir.Join("missing/dir/project.qmvr"));
    m.SetResultsModified(0, 1);
    EXPECT_EQ(m.SaveResultFile(nowhere.c_str(), 0), 0);
    // The flag was cleared by the successful save above and set again here. After a failed write
    // it must stay set, or the results would no longer count as unsaved.
    EXPECT_EQ(m.IsResultsModified(0), 1);
    EXPECT_EQ(m.SaveTaskFile(nowhere.c_str(), 0), 0);
    EXPECT_EQ(m.LoadResultFile(nowhere.c_str(), 0), 1);
}

TEST(TaskMngr, GroupsIdsMovesCountsAndDefaultNames)
{
    CTaskMngr m;
    // With 0 the call just looks and adds nothing; with 1 it creates the group once and then
    // returns the same one.
    EXPECT_EQ(m.GetDefaultGroup(0), nullptr);
    EXPECT_TRUE(m.groups.empty());
    CSyncGroup* def = m.GetDefaultGroup(1);
    EXPECT_EQ(m.GetDefaultGroup(1), def);
    EXPECT_EQ(m.groups.size(), 1u);

    tagSYNC_ITEM* t1 = AddTask(def, 1, u"a", u"/x");
    AddTask(def, 2, u"b", u"/x");
    AddTask(def, 4, u"c", u"/x");
    // Ids 1, 2 and 4 are taken, so 3 is the first gap. In the next line task 2 itself is passed
    // in, and its own id does not count as taken.
    EXPECT_EQ(GetFreeTaskId(&m, nullptr, 1), 3u);
    EXPECT_EQ(GetFreeTaskId(&m, m.FindTaskById(2), 2), 2u);

    CSyncGroup* search = m.GetSearchGroup(1);
    // The search and list groups hold extra pointers to a task owned elsewhere. The count
    // therefore stays 3, not 5, and deleting the search group leaves the task alive.
    CSyncGroup::InsertTask(search, t1, -1);
    EXPECT_EQ(t1->owner, def);
    m.GetListGroup(1)->tasks.push_back(t1);
    EXPECT_EQ(m.GetTaskCount(0), 3);
    m.groups.erase(std::find(m.groups.begin(), m.groups.end(), search));
    delete search;
    EXPECT_EQ(m.FindTaskById(1), t1);

    // Groups A B C D: moving 0 to 2 gives B C A D.
    m.DeleteAllGroups();
    for (const char16_t* n : {u"A", u"B", u"C", u"D"}) {
        auto* g = new CSyncGroup(GROUP_NAMED);
        Set(g->name, n);
        m.groups.push_back(g);
    }
    // Cleared so that the two moves can be told apart: a move to the same place must leave the
    // flag at 0, a real one sets it.
    m.SetTasksModified(0, 0);
    EXPECT_EQ(m.MoveGroup(2, 2), 2);
    EXPECT_EQ(m.IsTasksModified(0), 0);
    EXPECT_EQ(m.MoveGroup(0, 2), 2);
    std::u16string order;
    for (CSyncGroup* g : m.groups) order += g->name;
    EXPECT_EQ(order, u"BCAD");
    EXPECT_EQ(m.IsTasksModified(0), 1);
    // There are four groups, so index 7 does not exist; the result is -1 rather than a position.
    EXPECT_EQ(m.MoveGroup(7, 0), -1);

    // Moving a task between groups.
    auto* t = AddTask(m.groups[0], 9, u"t", u"/y");
    ASSERT_EQ(m.MoveTaskToGroup(t, m.groups[1], 0), 1);
    EXPECT_EQ(m.groups[0]->tasks.size(), 0u);
    EXPECT_EQ(t->owner, m.groups[1]);

    // Default names: long sides keep 30 units each; a taken name gets 1, then 2.
    tagSYNC_ITEM* a = AddTask(m.groups[2], 10, u"", u"");
    Set(a->General.Side1.szFolder, std::u16string(50, u'x'));
    Set(a->General.Side2.szFolder, std::u16string(50, u'y'));
    WCHAR name[70];
    MakeDefaultTaskName(a, name);
    const std::u16string n1 = name;
    EXPECT_EQ(n1.substr(0, 30), std::u16string(30, u'x'));
    EXPECT_EQ(n1.substr(n1.size() - 30), std::u16string(30, u'y'));
    // The name has to be stored in the task before the next one is made. MakeDefaultTaskName just
    // fills the buffer, and a name that no task carries is not taken.
    Set(a->General.szTaskName, n1);
    tagSYNC_ITEM* b = AddTask(m.groups[2], 11, u"", u"");
    Set(b->General.Side1.szFolder, a->General.Side1.szFolder);
    Set(b->General.Side2.szFolder, a->General.Side2.szFolder);
    MakeDefaultTaskName(b, name);
    EXPECT_EQ(std::u16string(name), n1 + u"1");
    Set(b->General.szTaskName, name);
    tagSYNC_ITEM* c = AddTask(m.groups[2], 12, u"", u"");
    Set(c->General.Side1.szFolder, a->General.Side1.szFolder);
    Set(c->General.Side2.szFolder, a->General.Side2.szFolder);
    // Both n1 and n1 with 1 are in use by now, so the number goes up to 2 instead of being
    // appended to the previous name.
    MakeDefaultTaskName(c, name);
    EXPECT_EQ(std::u16string(name), n1 + u"2");
}

} // namespace
