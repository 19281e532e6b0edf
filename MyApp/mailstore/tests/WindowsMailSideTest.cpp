// The Windows Mail side over a Maildir store seeded and read back by
// Python's mailbox and email modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "WindowsMailFixture.h"
#include "filesys/TempTarget.h"
#include "foundation/FileList.h"
#include "platform/errors.h"

namespace {

// Runs the Windows Mail side against a Maildir on disk that Python seeds and reads back, so the
// side is not judged by its own reading alone. Each test gets a fresh store whose Inbox holds one
// unread message, opens a side on it, and mostly works from a listing: a listed name, joined to
// its folder, is the path for the next fetch, store, rename or query. Those names follow from
// subject and received time, so the time in a transfer record decides which name a stored message
// gets. The last test drives two sides from two threads and checks the lock through a call hook.
struct Listed {
    std::u16string name;
    bool folder;
    uint64_t time;
    int64_t size;
    DWORD attributes;
};

// ListFolder hands back its buffer and size through list and capacity. The result code goes out
// through rc, so a caller can tell an empty folder from a failed listing. A flags value of 1 asks
// for folders alone.
std::vector<Listed> List(CSyncFileSys* fs, const std::u16string& path, DWORD flags, DWORD* rc)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    *rc = fs->ListFolder(path.c_str(), list, capacity, 1, 0, flags);
    std::vector<Listed> out;
    CFileListWalk walk(list, capacity);
    // The high half of the time is widened before the shift, since shifting a 32-bit value by 32
    // is undefined.
    while (const FILE_LIST_ITEM* item = walk.Next())
        out.push_back({item->Name(), item->folder != 0, (uint64_t(item->timeHigh) << 32) | item->timeLow, item->size,
                       item->attributes});
    // The buffer belongs to the caller. It may go now because the walk is over and each name was
    // copied into its own string; a buffer still null is fine for free.
    std::free(list);
    return out;
}

// Takes a FILETIME as one number, 100 ns ticks since 1601, and splits it: the plain cast keeps the
// low 32 bits, the shift gives the high ones. The other fields stay as InitTransferInfo sets them.
tagTRANSFER_INFO Record(uint64_t modified)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.modified = {static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
    return info;
}

class WindowsMailSideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Date header says January 2024 while the received time is 1700000000.25, in November
        // 2023, so a side that took its time from the header would fail. The quarter second checks
        // that fractions survive, and it is exact in binary. Seeding comes before the side is
        // opened, so the side finds this Inbox.
        ASSERT_EQ(0, env.Python("md = mailbox.Maildir(root)\n"
                                "inbox = md.add_folder('Inbox')\n"
                                "m = mailbox.MaildirMessage(b'Subject: Quarterly report\\nFrom: Ann <ann@example.org>\\n"
                                "Date: Tue, 02 Jan 2024 03:04:05 +0100\\n\\nline one\\nline two\\n')\n"
                                "m.set_date(1700000000.25)\n"
                                "inbox.add(m)\n"));
        fs = OpenWindowsMailSide();
        ASSERT_NE(nullptr, fs) << env.LogText();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at an assertion, and fs may then be null. A count
        // other than 0 means some call kept a reference to the side.
        if (fs) {
            EXPECT_EQ(0, fs->Release());
        }
    }
    std::string Local(const std::string& name) { return env.dir.Join(name); }

    // Built before SetUp, so the store variable and the log path are set when the side opens. It
    // is destroyed after TearDown, so the folder still exists while the side is released.
    WindowsMailEnvironment env;
    CSyncFileSysWindowsMail* fs = nullptr;
};

TEST_F(WindowsMailSideTest, FetchAndStoreAreReadByPython)
{
    DWORD rc = 99;
    std::vector<Listed> items = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(0u, rc);
    ASSERT_EQ(1u, items.size());
    std::string expected;
    // Python works out the name on its own: 1700000000250000000 ns / 100 + 116444736000000000
    // gives the FILETIME 133444736002500000, written after the CRC of the subject.
    ASSERT_EQ(0, env.Python("print(item_name('Quarterly report', 1700000000250000000))\n", &expected));
    EXPECT_EQ(expected, Utf8FromWide(items[0].name) + "\n");
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, items[0].attributes);   // unread

    // Fetched, the file is the message: Python's parser reads subject and body.
    const std::string fetched = Local("fetched.eml");
    // The listed time goes along in the record, and the local file must end up with it as its
    // modification time, .25 included.
    tagTRANSFER_INFO info = Record(items[0].time);
    EXPECT_EQ(0u, fs->FetchFile((u"\\@InBox\\" + items[0].name).c_str(), WideFromUtf8(fetched).c_str(), &info, nullptr, 1));
    std::string out;
    ASSERT_EQ(0, env.Python("m = email.message_from_binary_file(open(work + '/fetched.eml', 'rb'))\n"
                            "print(repr(m['Subject']), repr(m.get_payload()), '%.2f' % os.path.getmtime(work + '/fetched.eml'))\n",
                            &out));
    EXPECT_EQ("'Quarterly report' 'line one\\nline two\\n' 1700000000.25\n", out);

    // A message built by Python, stored, shows in the mailbox and in the
    // listing under its key.
    ASSERT_EQ(0, env.Python("m = email.message.EmailMessage()\n"
                            "m['Subject'] = 'Gr\\u00fc\\u00dfe aus Berlin'\n"
                            "m['From'] = 'bo@example.org'\n"
                            "m.set_content('Hallo\\n')\n"
                            "m.add_attachment(b'\\x00\\x01binary', maintype='application', subtype='octet-stream', filename='a.bin')\n"
                            "open(work + '/built.eml', 'wb').write(m.as_bytes())\n"
                            "print(item_name('Gr\\u00fc\\u00dfe aus Berlin', 1600000000500000000))\n",
                            &expected));
    // The same moment as the 1600000000500000000 ns given to item_name: 13244473600 s since 1601
    // times 10000000, plus half a second, is 132444736005000000. If the two differed, the stored
    // message would be listed under another name than target.
    const uint64_t when = (1600000000ull + 11644473600ull) * 10000000ull + 5000000ull;
    info = Record(when);
    // The last character is the newline from Python's print and must not become part of the name.
    const std::u16string target = u"\\@InBox\\" + WideFromUtf8(expected.substr(0, expected.size() - 1));
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(Local("built.eml")).c_str(), target.c_str(), &info, nullptr, 1));
    items = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(2u, items.size());
    // The subject is stored as an encoded header, so the names agree only if the side decodes it
    // before taking the CRC and the visible part.
    EXPECT_EQ(1, std::count_if(items.begin(), items.end(), [&](const Listed& l) { return u"\\@InBox\\" + l.name == target; }));
    // Looks for the message by its exact bytes, so any change to line ends or headers on the way
    // in leaves same empty, and same[0] then fails the script.
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "built = open(work + '/built.eml', 'rb').read()\n"
                            "same = [k for k in inbox.keys() if inbox.get_bytes(k) == built]\n"
                            "m = email.message_from_bytes(inbox.get_bytes(same[0]), policy=email.policy.default)\n"
                            "print(len(inbox), len(same), m['Subject'], '%.1f' % inbox.get_message(same[0]).get_date())\n",
                            &out));
    EXPECT_EQ("2 1 Grüße aus Berlin 1600000000.5\n", out);

    // A name that is no message name stores nothing.
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), fs->StoreFile(WideFromUtf8(Local("built.eml")).c_str(), u"\\@InBox\\plain.eml",
                                                       &info, nullptr, 1));
    EXPECT_EQ(2u, List(fs, u"\\@InBox\\", 0, &rc).size());
}

TEST_F(WindowsMailSideTest, PathsResolveByTheTable)
{
    CWindowsMailAPI& api = fs->Api();
    DWORD inbox = 0;
    // The id found here is what the table compares against, so it is first checked to be the
    // special folder at index 0.
    ASSERT_EQ(S_OK, api.ResolvePath(u"\\@InBox", 1, &inbox, 0));
    ASSERT_EQ(0, api.SpecialIndexOf(inbox));
    // One path with its arguments and expected result. isInbox counts only in rows that expect
    // S_OK.
    struct Case {
        const char16_t* path;
        int wantFolder;
        int create;
        HRESULT rc;
        bool isInbox;
    };
    // The rows pin these rules: the special name ignores case, the leading backslash may be
    // missing, and text after a second @ is ignored, but a letter directly after the name makes it
    // unknown. A mask after the last backslash does not disturb a folder lookup. Asking for
    // creation neither makes a missing @Junk nor turns a malformed message name into a valid one.
    static const Case kCases[] = {
        {u"\\@InBox", 1, 0, S_OK, true},
        {u"\\@inbox", 1, 0, S_OK, true},
        {u"@INBOX\\", 1, 0, S_OK, true},
        {u"\\@InBox@x", 1, 0, S_OK, true},
        {u"\\@InBox@Posteingang\\*.eml", 1, 0, S_OK, true},
        {u"\\@InBoxX", 1, 0, static_cast<HRESULT>(ERROR_PATH_NOT_FOUND), false},
        {u"\\@B07A95AD0000000000000000@x.eml", 0, 0, E_NOTIMPL, false},   // no messages at the root
        {u"\\@B07A95AD0000000000000000@x.eml", 0, 1, E_NOTIMPL, false},
        {u"\\@InBox\\hello.eml", 0, 0, E_FAIL, false},                    // no message name
        {u"\\@InBox\\hello.eml", 0, 1, E_FAIL, false},
        {u"\\@InBox\\@b07a95ad@lower.eml", 0, 1, E_FAIL, false},
        {u"\\@InBox\\@B07A95AD0000000000000000@gone.eml", 0, 0, static_cast<HRESULT>(ERROR_FILE_NOT_FOUND), false},
        {u"\\@Junk", 1, 0, static_cast<HRESULT>(ERROR_PATH_NOT_FOUND), false},   // this store has none
        {u"\\@Junk\\x", 1, 1, static_cast<HRESULT>(ERROR_PATH_NOT_FOUND), false},
        {u"\\Missing\\x", 1, 0, static_cast<HRESULT>(ERROR_PATH_NOT_FOUND), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Utf8FromWide(c.path));
        // Each row must resolve from the store, not from what the row before it left in the
        // caches.
        api.DropCaches();
        // A filler value, so a success that never writes the id does not pass for the Inbox.
        DWORD id = 12345;
        EXPECT_EQ(c.rc, api.ResolvePath(c.path, c.wantFolder, &id, c.create));
        if (c.rc == S_OK) {
            EXPECT_EQ(c.isInbox, id == inbox);
        }
    }
    DWORD rc = 99;
    std::vector<Listed> root = List(fs, u"\\", 0, &rc);
    EXPECT_EQ(0u, rc);
    std::set<std::u16string> names;
    for (const Listed& l : root) names.insert(l.name);
    // The seed made just the Inbox, so the other four folders exist because the side was opened. A
    // listed name is the fixed code plus the folder's own name, as in @Draft@Drafts; paths use the
    // code exactly as spelled here.
    EXPECT_EQ((std::set<std::u16string>{u"@InBox@Inbox", u"@OutBox@Outbox", u"@Sent@Sent", u"@Deleled@Deleted",
                                        u"@Draft@Drafts"}),
              names);
    EXPECT_EQ(0u, fs->MakeFolder(u"\\@InBox\\Empty"));
    // The Inbox now holds a message and a folder, so a count of 1 shows that the flag leaves the
    // message out.
    std::vector<Listed> onlyFolders = List(fs, u"\\@InBox\\", 1, &rc);
    EXPECT_EQ(0u, rc);
    ASSERT_EQ(1u, onlyFolders.size());
    EXPECT_TRUE(onlyFolders[0].folder);
    EXPECT_TRUE(List(fs, u"\\@InBox\\Empty\\", 0, &rc).empty());
    EXPECT_EQ(0u, rc);
    List(fs, u"\\@Junk\\", 0, &rc);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), rc);
    // A junk folder that exists is found.
    ASSERT_EQ(0, env.Python("mailbox.Maildir(root).add_folder('Junk')\n"));
    // Python added the folder while the side was connected. The side reconnects before the folder
    // is looked up again.
    fs->Disconnect();
    ASSERT_EQ(1, fs->LoadSettings(nullptr));
    List(fs, u"\\@Junk\\", 0, &rc);
    EXPECT_EQ(0u, rc);
}

TEST_F(WindowsMailSideTest, HostileSubjectsStayInsideTheirFolder)
{
    // Slashes, backslashes, dots and control characters would all change a path if copied into a
    // name. The folder name, back\slash, holds the side's own path separator.
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "for s in ['../../x', 'a/b\\\\c', 'tab\\there', '..', 'bell\\x07']:\n"
                            "    inbox.add(mailbox.MaildirMessage(('Subject: ' + s + '\\n\\nbody ' + s + '\\n').encode()))\n"
                            "inbox.add_folder('back\\\\slash')\n"));
    DWORD rc = 99;
    const std::vector<Listed> items = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(0u, rc);
    // Five new messages, the seeded one and the folder.
    ASSERT_EQ(7u, items.size());
    const std::string out = Local("out");
    ASSERT_EQ(0, RunTool("mkdir '" + out + "'"));
    for (const Listed& item : items) {
        SCOPED_TRACE(Utf8FromWide(item.name));
        // With neither separator in the name, joining it to a folder, here or on the local disk,
        // cannot add a level.
        EXPECT_EQ(std::u16string::npos, item.name.find_first_of(u"/\\\t\x07"));
        EXPECT_NE(u".", item.name);
        EXPECT_NE(u"..", item.name);
        const std::u16string path = u"\\@InBox\\" + item.name;
        if (item.folder) {
            // QueryFileInfo answers 2 for a folder, 1 for a message and 0 when nothing is there.
            EXPECT_EQ(2, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr));
            continue;
        }
        EXPECT_EQ(1, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0u, fs->FetchFile(path.c_str(), WideFromUtf8(out + "/" + Utf8FromWide(item.name)).c_str(), nullptr, nullptr, 1));
    }
    // Every fetched file is where it was meant to be, and is its message.
    std::string found;
    // Only the names directly in out are read, so a file written elsewhere would be missing from
    // the result. repr keeps tabs and control characters visible.
    ASSERT_EQ(0, env.Python("d = work + '/out'\n"
                            "subjects = [repr(email.message_from_binary_file(open(os.path.join(d, n), 'rb'))['Subject']) for n in os.listdir(d)]\n"
                            "print('\\n'.join(sorted(subjects)))\n",
                            &found));
    EXPECT_EQ("'..'\n'../../x'\n'Quarterly report'\n'a/b\\\\c'\n'bell\\x07'\n'tab\\there'\n", found);
    // The coded folder name resolves to the folder it came from.
    const auto coded = std::find_if(items.begin(), items.end(), [](const Listed& l) { return l.folder; });
    ASSERT_NE(items.end(), coded);
    // Two at signs mark a coded folder name; messages and special folders start with one.
    EXPECT_EQ(u"@@", coded->name.substr(0, 2));
    EXPECT_EQ(0u, fs->MakeFolder((u"\\@InBox\\" + coded->name + u"\\inner").c_str()));
    std::string dirs;
    // Maildir's own cur, new and tmp have no leading dot, so find shows mail folders only. Finding
    // .inner below .back\slash proves that the coded name led back to the real folder and did not
    // create a second one.
    RunTool("cd '" + env.store + "/.Inbox' && find . -mindepth 1 -name '.*' -type d | LC_ALL=C sort", &dirs);
    EXPECT_EQ("./.back\\slash\n./.back\\slash/.inner\n", dirs);
}

TEST_F(WindowsMailSideTest, StoringOverANameReplacesThatMessage)
{
    DWORD rc = 99;
    const std::vector<Listed> before = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(1u, before.size());
    const std::u16string path = u"\\@InBox\\" + before[0].name;
    const std::string local = Local("m.eml");
    ASSERT_EQ(0u, fs->FetchFile(path.c_str(), WideFromUtf8(local).c_str(), nullptr, nullptr, 1));
    // Straight onto the name, and through a temporary name with a rename.
    for (bool viaTemp : {false, true}) {
        SCOPED_TRACE(viaTemp);
        // Keeping the listed time is what makes replacing possible: same subject and same time
        // give the same name, so the copy can take the place of the original.
        tagTRANSFER_INFO info = Record(before[0].time);
        if (viaTemp) {
            const std::u16string temp = TempTargetPath(path.c_str());
            ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(local).c_str(), temp.c_str(), &info, nullptr, 1));
            // Until the rename the copy can be reached under its temporary path; afterwards that
            // path must lead nowhere, or a second copy would remain.
            EXPECT_EQ(1, fs->QueryFileInfo(temp.c_str(), nullptr, nullptr, nullptr, nullptr));
            EXPECT_EQ(0u, fs->RenameFile(temp.c_str(), path.c_str()));
            EXPECT_EQ(0, fs->QueryFileInfo(temp.c_str(), nullptr, nullptr, nullptr, nullptr));
        } else {
            ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(local).c_str(), path.c_str(), &info, nullptr, 1));
        }
        const std::vector<Listed> after = List(fs, u"\\@InBox\\", 0, &rc);
        ASSERT_EQ(1u, after.size());
        EXPECT_EQ(before[0].name, after[0].name);
        EXPECT_EQ(before[0].time, after[0].time);
        EXPECT_EQ(before[0].size, after[0].size);
    }
    std::string out;
    ASSERT_EQ(0, env.Python("print(len(mailbox.Maildir(root).get_folder('Inbox')))\n", &out));
    EXPECT_EQ("1\n", out);

    // A temporary copy whose message would carry another name is refused,
    // and the message under the name stays.
    tagTRANSFER_INFO other = Record(before[0].time + 10000000);
    const std::u16string temp = TempTargetPath(path.c_str());
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(local).c_str(), temp.c_str(), &other, nullptr, 1));
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->RenameFile(temp.c_str(), path.c_str()));
    // The refused rename leaves the temporary copy in place, so it has to be removed before the
    // count can be 1 again.
    EXPECT_EQ(0u, fs->RemoveFile(temp.c_str(), 0, 0));
    EXPECT_EQ(1u, List(fs, u"\\@InBox\\", 0, &rc).size());
    EXPECT_EQ(1, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr));

    // A new time renames the message; the time is its received time.
    const uint64_t later = before[0].time + 600000000ull;
    const FILETIME when{static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
    EXPECT_EQ(1, fs->ChangeFileTime(path.c_str(), &when));
    const std::vector<Listed> moved = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ(later, moved[0].time);
    EXPECT_NE(before[0].name, moved[0].name);
    // Nine characters are the at sign and the eight hex digits of the CRC. The sixteen digits
    // after them hold the time, which is why the whole names differ.
    EXPECT_EQ(before[0].name.substr(0, 9), moved[0].name.substr(0, 9));   // the CRC stays
    EXPECT_EQ(0, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr));
}

TEST_F(WindowsMailSideTest, CollidingNamesEachReachTheirMessage)
{
    // Same subject and same second, so both messages would get an identical name; only the body
    // tells them apart.
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "for body in ['one', 'two']:\n"
                            "    m = mailbox.MaildirMessage(('Subject: Same\\n\\n' + body + '\\n').encode())\n"
                            "    m.set_date(1700000500)\n"
                            "    inbox.add(m)\n"));
    DWORD rc = 99;
    std::vector<Listed> items = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(3u, items.size());
    std::vector<Listed> same;
    for (const Listed& l : items)
        if (l.name.find(u"@Same.eml") != std::u16string::npos) same.push_back(l);
    ASSERT_EQ(2u, same.size());
    EXPECT_NE(same[0].name, same[1].name);   // the later one takes the next free time
    // Only the name is shifted to keep it unique; the reported time stays the real one for both.
    EXPECT_EQ(same[0].time, same[1].time);
    // If both names led to the same message, the set would hold one body instead of two.
    std::set<std::string> bodies;
    for (const Listed& l : same) {
        const std::string local = Local("same.eml");
        ASSERT_EQ(0u, fs->FetchFile((u"\\@InBox\\" + l.name).c_str(), WideFromUtf8(local).c_str(), nullptr, nullptr, 1));
        const std::vector<unsigned char> bytes = ReadFileBytes(local);
        bodies.insert(std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(2u, bodies.size());
    // Restored through a temporary name, the later one replaces its own
    // message. The first one cannot be: once it is gone the later one
    // would take its name, so the rename is refused and nothing changes.
    for (size_t i : {size_t(1), size_t(0)}) {
        SCOPED_TRACE(Utf8FromWide(same[i].name));
        const std::u16string path = u"\\@InBox\\" + same[i].name;
        const std::string local = Local("restore.eml");
        ASSERT_EQ(0u, fs->FetchFile(path.c_str(), WideFromUtf8(local).c_str(), nullptr, nullptr, 1));
        tagTRANSFER_INFO info = Record(same[i].time);
        const std::u16string temp = TempTargetPath(path.c_str());
        ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(local).c_str(), temp.c_str(), &info, nullptr, 1));
        if (i == 0) {
            EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->RenameFile(temp.c_str(), path.c_str()));
            // Without this the refused copy would stay as a fourth message and spoil the count
            // below.
            EXPECT_EQ(0u, fs->RemoveFile(temp.c_str(), 0, 0));
        } else {
            EXPECT_EQ(0u, fs->RenameFile(temp.c_str(), path.c_str()));
        }
        const std::string back = Local("back.eml");
        ASSERT_EQ(0u, fs->FetchFile(path.c_str(), WideFromUtf8(back).c_str(), nullptr, nullptr, 1));
        // Holds in both passes: the name still leads to the same bytes, whether the message was
        // replaced or the rename was refused.
        EXPECT_EQ(ReadFileBytes(local), ReadFileBytes(back));
    }
    items = List(fs, u"\\@InBox\\", 0, &rc);
    EXPECT_EQ(3u, items.size());
    std::string out;
    ASSERT_EQ(0, env.Python("inbox = mailbox.Maildir(root).get_folder('Inbox')\n"
                            "print(sorted(m.get_payload().strip() for m in inbox))\n",
                            &out));
    EXPECT_EQ("['line one\\nline two', 'one', 'two']\n", out);
}

TEST_F(WindowsMailSideTest, FoldersRenamesAndRefusals)
{
    EXPECT_EQ(static_cast<DWORD>(E_ACCESSDENIED), fs->RemoveFolder(u"\\"));
    for (const char16_t* special : {u"\\@InBox", u"\\@OutBox", u"\\@Sent", u"\\@Deleled", u"\\@Draft"})
        EXPECT_EQ(static_cast<DWORD>(E_ACCESSDENIED), fs->RemoveFolder(special)) << Utf8FromWide(special);
    // The last part of the path is taken as a file name: A and B are made, and the folder list
    // below shows none for file.eml.
    EXPECT_EQ(0u, fs->MakeFolderTree(u"\\@InBox\\A\\B\\file.eml", 1, 0, 0));
    std::string dirs;
    RunTool("cd '" + env.store + "' && find . -mindepth 1 -name '.*' -type d | LC_ALL=C sort", &dirs);
    EXPECT_EQ("./.Deleted\n./.Drafts\n./.Inbox\n./.Inbox/.A\n./.Inbox/.A/.B\n./.Outbox\n./.Sent\n", dirs);
    EXPECT_EQ(2, fs->QueryFileInfo(u"\\@InBox\\A\\B", nullptr, nullptr, nullptr, nullptr));

    DWORD rc = 99;
    const std::vector<Listed> items = List(fs, u"\\@InBox\\", 0, &rc);
    ASSERT_EQ(2u, items.size());
    // The folder A is listed ahead of the message, so the message is at index 1.
    const std::u16string name = items[1].name;
    // A message cannot be given a free name, since its name follows from its content and time. The
    // next call keeps the name and changes the folder, which is a move and is allowed.
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->RenameFile((u"\\@InBox\\" + name).c_str(), u"\\@InBox\\@B07A95AD@other.eml"));
    EXPECT_EQ(0u, fs->RenameFile((u"\\@InBox\\" + name).c_str(), (u"\\@InBox\\A\\B\\" + name).c_str()));
    const std::vector<Listed> inB = List(fs, u"\\@InBox\\A\\B\\", 0, &rc);
    ASSERT_EQ(1u, inB.size());
    EXPECT_EQ(name, inB[0].name);
    // A is not empty: it holds B with the moved message, and all of it goes.
    EXPECT_EQ(0u, fs->RemoveFolder(u"\\@InBox\\A"));
    // The Python helper clears its output string itself; with RunTool the test hands over an empty
    // one.
    dirs.clear();
    RunTool("cd '" + env.store + "' && find . -mindepth 1 -name '.*' -type d | LC_ALL=C sort", &dirs);
    EXPECT_EQ("./.Deleted\n./.Drafts\n./.Inbox\n./.Outbox\n./.Sent\n", dirs);
    // Without a backslash the path has no folder part to resolve.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), static_cast<DWORD>(fs->Api().DeleteMessage(u"nobackslash")));
    WCHAR current[4];
    EXPECT_EQ(0u, fs->QueryCurrentFolder(current, 4));
    EXPECT_EQ(std::u16string(u"\\"), current);
}

// Every store call runs with the process-wide lock held by its thread, so
// the calls of two threads never interleave inside one operation.
std::atomic<int> g_calls{0};
// Atomic, like the call counter, because both worker threads raise it.
std::atomic<int> g_unlocked{0};
std::mutex g_threadsLock;
std::set<std::thread::id> g_threads;

// Runs in the thread that makes the store call, so the lock question and the thread id refer to
// that caller. The set is not atomic and needs its own mutex.
void CountCall(const char*)
{
    ++g_calls;
    if (!CWindowsMailAPI::LockHeldByThisThread()) ++g_unlocked;
    std::lock_guard<std::mutex> lock(g_threadsLock);
    g_threads.insert(std::this_thread::get_id());
}

TEST_F(WindowsMailSideTest, TwoThreadsNeverInterleaveStoreCalls)
{
    const std::string local = Local("m.eml");
    ASSERT_EQ(0, env.Python("open(work + '/m.eml', 'w').write('Subject: copy\\n\\nbody\\n')\n"));
    // A separate side on the same store: a lock kept per side would not hold these two apart.
    CSyncFileSysWindowsMail* second = OpenWindowsMailSide();
    ASSERT_NE(nullptr, second);
    // Set after both sides are open and removed once the threads have joined. A store call by the
    // main thread in between would add a third id to g_threads.
    SetWindowsMailCallHook(&CountCall);
    std::thread lister([&] {
        for (int i = 0; i < 20; ++i) {
            DWORD rc = 0;
            List(fs, u"\\@InBox\\", 0, &rc);
            EXPECT_EQ(0u, rc);
        }
    });
    std::thread importer([&] {
        for (int i = 0; i < 20; ++i) {
            // Each message is one second later than the last, so the twenty copies get twenty
            // different names despite their equal subject.
            tagTRANSFER_INFO info = Record((1700000000ull + 11644473600ull + i) * 10000000ull);
            // The last digit runs from A to F, so i = 0 and i = 6 give the same path. Nothing is
            // replaced all the same, because a stored message is listed under the name from its
            // own subject and time.
            const std::u16string name = u"\\@InBox\\@00000000000000000000000" + std::u16string(1, u'A' + i % 6) + u"@copy.eml";
            EXPECT_EQ(0u, second->StoreFile(WideFromUtf8(local).c_str(), name.c_str(), &info, nullptr, 1));
        }
    });
    lister.join();
    importer.join();
    SetWindowsMailCallHook(nullptr);
    // Forty operations must cause more than forty store calls. This shows that the hook really
    // ran; otherwise zero unlocked calls would prove nothing.
    EXPECT_GT(g_calls.load(), 40);
    EXPECT_EQ(0, g_unlocked.load());
    EXPECT_EQ(2u, g_threads.size());
    DWORD rc = 0;
    // The twenty imported messages and the seeded one.
    EXPECT_EQ(21u, List(fs, u"\\@InBox\\", 0, &rc).size());
    second->Release();
}

} // namespace
