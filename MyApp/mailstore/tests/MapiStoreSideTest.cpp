// The message-store side over the build's provider: paths, listings,
// message files checked by python3-olefile, names made unique, moves.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <set>
#include <unistd.h>

#include "MailStoreFixture.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/NameRules.h"
#include "platform/files.h"
#include "platform/errors.h"

namespace {

// The listing decoded from its bytes, as the engine's reader would see them.
struct Entry {
    std::u16string name;
    bool folder;
    // time is a FILETIME joined into 64 bits, in units of 100 ns; the store level reports zero for
    // both.
    uint64_t time, size;
    uint32_t attributes;
    uint8_t timeFlags;
};

// The list is a 4-byte count followed by records. Each has a 72-byte fixed part: folder flag at 0,
// name size at 4, time at 8 and 12, attributes at 16, file size at 24, time flags at 45. The
// zero-terminated name follows at 72. memcpy is used because the fields are read out of a plain
// byte buffer.
std::vector<Entry> Decode(const BYTE* list, int32_t capacity)
{
    std::vector<Entry> out;
    // A failed listing may leave no buffer at all; it decodes as an empty one.
    if (!list || capacity < 4) return out;
    uint32_t count = 0;
    std::memcpy(&count, list, 4);
    size_t at = 4;
    // Stops early when another fixed part would not fit, so a count too large for the buffer gives
    // fewer entries.
    for (uint32_t i = 0; i < count && at + 72 <= static_cast<size_t>(capacity); ++i) {
        const BYTE* r = list + at;
        int32_t nameSize = 0;
        uint32_t lo = 0, hi = 0, attributes = 0;
        int64_t size = 0;
        std::memcpy(&nameSize, r + 4, 4);
        std::memcpy(&lo, r + 8, 4);
        std::memcpy(&hi, r + 12, 4);
        std::memcpy(&attributes, r + 16, 4);
        std::memcpy(&size, r + 24, 8);
        std::u16string name(reinterpret_cast<const char16_t*>(r + 72));
        // The name size covers the terminator and is rounded up to a multiple of 4. Five
        // characters: 10 + 5 = 15, cut to 12, exactly 10 bytes and the terminator. Four
        // characters: 13, cut to 12, with two bytes of padding.
        EXPECT_EQ((name.size() * 2 + 5) & ~size_t(3), static_cast<size_t>(nameSize));
        out.push_back({name, r[0] == 1, (uint64_t(hi) << 32) | lo, static_cast<uint64_t>(size), attributes, r[45]});
        // The padded size, not the string length, leads to the next record.
        at += 72 + static_cast<size_t>(nameSize);
    }
    return out;
}

// Lists a path and decodes the result. Without rc a failure looks like an empty folder, so tests
// that care about the difference pass it.
std::vector<Entry> List(CSyncFileSys* fs, const std::u16string& path, DWORD* rc = nullptr)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = fs->ListFolder(path.c_str(), list, capacity, 1, 0, 0);
    if (rc) *rc = result;
    std::vector<Entry> out = Decode(list, capacity);
    // ListFolder hands its buffer to the caller, who frees it with free. Decode has copied the
    // names by now, and a null pointer is allowed.
    std::free(list);
    return out;
}

std::vector<std::u16string> Names(const std::vector<Entry>& entries)
{
    std::vector<std::u16string> out;
    for (const Entry& e : entries) out.push_back(e.name);
    return out;
}

// Writes bytes in memory order, so on a little-endian machine the number 0x12345678 becomes
// "78563412". Message names carry their key in this form.
std::string Hex(const void* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", static_cast<const unsigned char*>(p)[i]);
        s += b;
    }
    return s;
}

// CRC-32 of the UTF-16LE bytes, by zlib.
uint32_t Crc(const std::u16string& s)
{
    // Two bytes for each character, without the terminator; "Ann" gives a CRC over six bytes.
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size() * 2)));
}

constexpr const char16_t* kInbox = u"\\@DefStore\\@Messages\\@InBox";

// Gives each test its own environment and one open side. googletest builds a new fixture object
// for every test, so messages put by one are not seen by the next.
class MailSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs = OpenMailSide();
        // A failure here skips the test body, but TearDown still runs, hence its null check.
        ASSERT_NE(nullptr, fs);
        fs->SetErrorTable(&table);
    }
    void TearDown() override
    {
        // Zero means that this was the last reference; a test or a call that leaves one behind
        // fails here.
        if (fs) EXPECT_EQ(0, fs->Release());
    }
    std::u16string Text(DWORD code)
    {
        // Zeroed, so a code without text comes back as an empty string.
        WCHAR text[300] = {};
        fs->FormatErrorMessage(code, text, 300);
        return text;
    }
    std::string Local(const std::string& name) { return env.dir.Join(name); }
    std::u16string W(const std::string& s) { return WideFromUtf8(s); }

    // Declared before fs and table, so it is built first and destroyed last; TearDown has released
    // the side by then.
    MailStoreEnvironment env;
    CErrorMessage table;
    CSyncFileSysMapiEx* fs = nullptr;
};

TEST_F(MailSide, RootStoreAndMessageLevelsList)
{
    // Starts at a value that is not success, so the zero below has to come from the call.
    DWORD rc = 99;
    std::vector<Entry> root = List(fs, u"\\", &rc);
    EXPECT_EQ(0u, rc);
    // The default store appears under its word, the other stores under their display names.
    EXPECT_EQ((std::vector<std::u16string>{u"@DefStore", u"Archive", u"Archive Folders"}), Names(root));
    for (const Entry& e : root) EXPECT_TRUE(e.folder && e.size == 0 && e.time == 0);

    // Special folders are listed as the word followed by "@" and the folder's real name, and both
    // the word alone and the listed form open them.
    const std::vector<Entry> store = List(fs, u"\\@DefStore", &rc);
    EXPECT_EQ((std::vector<std::u16string>{u"@Messages", u"@Contacts@Contacts", u"@Appointments@Calendar",
                                           u"@Journals@Journal", u"@Notes@Notes", u"@Tasks@Tasks"}),
              Names(store));
    // The result tells the kind of item: 2 for a folder, 1 for a message (see the next test), 0
    // for a missing item and also for the root and the store level.
    EXPECT_EQ(0, fs->QueryFileInfo(u"\\", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, fs->QueryFileInfo(u"\\@DefStore", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, fs->QueryFileInfo(u"\\@DefStore\\@Messages", nullptr, nullptr, nullptr, nullptr));
    // The words are matched without regard to case.
    EXPECT_EQ(2, fs->QueryFileInfo(u"\\@DefStore\\@contacts", nullptr, nullptr, nullptr, nullptr));

    // A mail folder whose name begins with a top word is not listed there.
    ASSERT_EQ(0u, fs->MakeFolder(u"\\@DefStore\\@Messages\\@Tasks list"));
    ASSERT_EQ(0u, fs->MakeFolder(u"\\@DefStore\\@Messages\\Projects"));
    // Both new folders exist, but "@Tasks list" must be absent: its beginning would read as the
    // word @Tasks.
    const std::vector<std::u16string> mail = Names(List(fs, u"\\@DefStore\\@Messages\\", &rc));
    EXPECT_EQ((std::vector<std::u16string>{u"@InBox@Inbox", u"@OutBox@Outbox", u"@Sent@Sent Items",
                                           u"@Deleled@Deleted Items", u"@Draft@Drafts", u"Projects"}),
              mail);

    // The deleted items by their word; the contacts by word and listed name.
    ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Messages\\@Deleled", u"gone", u"x"));
    // A pattern as the last part of the path selects among the folder's messages.
    const std::vector<Entry> deleted = List(fs, u"\\@DefStore\\@Messages\\@Deleled\\*.msg");
    ASSERT_EQ(1u, deleted.size());
    EXPECT_EQ(u".msg", deleted[0].name.substr(deleted[0].name.size() - 4));
    EXPECT_EQ(deleted[0].name, List(fs, u"\\@DefStore\\@Messages\\@Deleled@Deleted Items\\")[0].name);
    ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Contacts", u"Ann", u"card"));
    // A contact's name has the CRC but no time: "@", eight hex digits, "@Ann.msg".
    const uint32_t annCrc = Crc(u"Ann");
    EXPECT_EQ(u"@" + WideFromUtf8(Hex(&annCrc, 4)) + u"@Ann.msg",
              List(fs, u"\\@DefStore\\@Contacts@Contacts\\")[0].name);
}

TEST_F(MailSide, SubjectsAreEscapedAndNamesCarryTheKeyBytes)
{
    // All eight bytes differ, so a wrong byte order shows. In the name the time reads
    // F6E5D4C3B2A1D901.
    const uint64_t time = 0x01D9A1B2C3D4E5F6ull;
    ASSERT_TRUE(PutMessage(fs, kInbox, u"a:b/c ..", u"body", time, true));
    const std::vector<Entry> entries = List(fs, std::u16string(kInbox) + u"\\");
    ASSERT_EQ(1u, entries.size());
    const Entry& e = entries[0];
    // The subject's escaped form, its CRC and the time, lowest byte first.
    CBuf escaped;
    PercentEscapeName(u"a:b/c ..", escaped, 0x32);
    const std::u16string subject = reinterpret_cast<const WCHAR*>(escaped.Data());
    EXPECT_EQ(std::u16string::npos, subject.find(u':'));
    // Taken over the full escaped subject, before the trailing blanks and dots are cut; doing it
    // after the trim would give another key.
    const uint32_t crc = Crc(subject);
    std::u16string trimmed = subject;
    while (!trimmed.empty() && (trimmed.back() == u' ' || trimmed.back() == u'.')) trimmed.pop_back();
    // "@", 8 digits of CRC, 16 digits of time, "@", the trimmed subject, ".msg".
    EXPECT_EQ(u"@" + W(Hex(&crc, 4) + Hex(&time, 8)) + u"@" + trimmed + u".msg", e.name);
    EXPECT_EQ(time, e.time);
    EXPECT_EQ(3, e.timeFlags);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, e.attributes);   // read
    // Query and the message path's own listing give the same time and name.
    const std::u16string path = std::u16string(kInbox) + u"\\" + e.name;
    FILETIME t{};
    ULONGLONG size = 0;
    BYTE precision = 0;
    // 1 stands for a message. Time, size and precision must agree with the listing, since both
    // describe the same item.
    EXPECT_EQ(1, fs->QueryFileInfo(path.c_str(), &t, &size, nullptr, &precision));
    EXPECT_EQ(time, (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    EXPECT_EQ(e.size, size);
    EXPECT_EQ(3, precision);
    // The path of a single message lists just that message.
    const std::vector<Entry> alone = List(fs, path);
    ASSERT_EQ(1u, alone.size());
    EXPECT_EQ(e.name, alone[0].name);
    EXPECT_EQ(e.time, alone[0].time);
    // The title of the name gives the subject back.
    WCHAR title[260];
    // The escapes are undone, but the " .." cut from the end of the name is not in it and can't
    // come back.
    GetMailItemTitle(e.name.c_str(), title, 260);
    EXPECT_EQ(u"a:b/c", std::u16string(title));
}

TEST_F(MailSide, FetchedMessagesReadInOlefile)
{
    // 6000 bytes in UTF-16, above the 4096-byte limit under which a compound file keeps streams in
    // its mini stream; the short subject stays below it. Both kinds of storage are read back.
    const std::u16string body(3000, u'\u00e9');
    ASSERT_TRUE(PutMessage(fs, kInbox, u"Hello \u6f22", body));
    const std::vector<Entry> entries = List(fs, std::u16string(kInbox) + u"\\");
    ASSERT_EQ(1u, entries.size());
    const std::string local = Local("m.msg");
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    // Low half first, then high half, as FILETIME orders them.
    info.modified = {0x12345678, 0x01D00000};
    int resume = 0;
    ASSERT_EQ(0u, fs->FetchFile((std::u16string(kInbox) + u"\\" + entries[0].name).c_str(), W(local).c_str(), &info,
                                &resume, 1));
    std::string out;
    // Stream names end in property id and type: 0037 is the subject, 1000 the body, 001F Unicode
    // text. The property stream of a top-level message has a 32-byte header and 16-byte entries,
    // so its length must divide by 16.
    const std::string script =
        "import olefile,sys\n"
        "o=olefile.OleFileIO(sys.argv[1])\n"
        "print(o.root.clsid)\n"
        "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le'))\n"
        "b=o.openstream('__substg1.0_1000001F').read().decode('utf-16-le')\n"
        "print(len(b), set(b)=={'\\u00e9'})\n"
        "print(o.exists('__nameid_version1.0'), len(o.openstream('__properties_version1.0').read())%16)\n";
    // The quoted 'PY' keeps the shell from expanding anything in the script.
    ASSERT_EQ(0, RunTool("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + local + "'", &out)) << out;
    EXPECT_EQ("00020D0B-0000-0000-C000-000000000046\nHello \xe6\xbc\xa2\n3000 True\nTrue 0\n", out);
    // No temporary file is left beside it, and its time is the record's.
    std::string left;
    // grep -c prints 0 but exits with 1 when nothing matches; "|| true" hides that status.
    RunTool("ls '" + env.dir.Path() + "' | grep -c '^Msg_' || true", &left);
    EXPECT_EQ("0\n", left);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(W(local).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(info.modified.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);

    // Stored back under a plain name: a new message each time; under the
    // listed name: that message is replaced and keeps its name.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(0u, fs->StoreFile(W(local).c_str(), (std::u16string(kInbox) + u"\\copy.msg").c_str(), &info, &resume, 1));
    // The original and two copies: a name without a key replaces nothing.
    EXPECT_EQ(3u, List(fs, std::u16string(kInbox) + u"\\").size());
    // (as a restore finds it: the local file carries the listed name)
    const std::u16string listed = std::u16string(kInbox) + u"\\" + entries[0].name;
    const std::string named = Local(Utf8FromWide(entries[0].name));
    ASSERT_EQ(0, RunTool("cp '" + local + "' '" + named + "'"));
    ASSERT_EQ(0u, fs->StoreFile(W(named).c_str(), listed.c_str(), &info, &resume, 1));
    const std::vector<Entry> after = List(fs, std::u16string(kInbox) + u"\\");
    EXPECT_EQ(3u, after.size());
    // Exactly one: the message was replaced under its old name, not added beside itself.
    EXPECT_EQ(1, std::count_if(after.begin(), after.end(), [&](const Entry& e) { return e.name == entries[0].name; }));

    // A damaged file is refused and changes nothing.
    const std::string damaged = Local("bad.msg");
    // The 512-byte header of the compound file survives the cut, while most of the sectors it
    // leads to are gone, so looking at the signature is not enough to refuse it.
    ASSERT_EQ(0, RunTool("head -c 700 '" + local + "' > '" + damaged + "'"));
    EXPECT_NE(0u, fs->StoreFile(W(damaged).c_str(), listed.c_str(), &info, &resume, 1));
    const std::string again = Local("again.msg");
    // Fetched again to prove that the refused store left the old body in place. Transfer info and
    // resume flag may be null here.
    ASSERT_EQ(0u, fs->FetchFile(listed.c_str(), W(again).c_str(), nullptr, nullptr, 1));
    out.clear();
    RunTool("/usr/bin/python3 -c \"import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).openstream('__substg1.0_1000001F')"
            ".read().decode('utf-16-le')==chr(233)*3000)\" '" + again + "'", &out);
    EXPECT_EQ("True\n", out);
}

TEST_F(MailSide, StoresAndFoldersThatCanNotHoldTheItem)
{
    const std::string local = Local("m.msg");
    ASSERT_TRUE(PutMessage(fs, kInbox, u"one", u"1"));
    const std::vector<Entry> entries = List(fs, std::u16string(kInbox) + u"\\");
    ASSERT_EQ(0u, fs->FetchFile((std::u16string(kInbox) + u"\\" + entries[0].name).c_str(), W(local).c_str(), nullptr,
                                nullptr, 1));
    int resume = 0;
    // An unknown store is not created, unlike an unknown mail folder below; the user is told to
    // add it.
    const DWORD noStore = fs->StoreFile(W(local).c_str(), u"\\No Such Store\\@Messages\\X\\m.msg", nullptr, &resume, 1);
    EXPECT_EQ(u"MAPI::Please add the pst file to Outlook first.", Text(noStore));
    // @Messages itself holds folders, so a message can't be stored directly in it.
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->StoreFile(W(local).c_str(), u"\\@DefStore\\@Messages\\m.msg", nullptr,
                                                           &resume, 1));
    // A missing mail folder is made by the store.
    EXPECT_EQ(0u, fs->StoreFile(W(local).c_str(), u"\\@DefStore\\@Messages\\New\\Deep\\m.msg", nullptr, &resume, 1));
    EXPECT_EQ(1u, List(fs, u"\\@DefStore\\@Messages\\New\\Deep\\").size());
    // Resolution errors.
    DWORD rc = 0;
    List(fs, u"\\@DefStore\\@Messages\\Missing\\", &rc);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), rc);
    // A name without the "@key@" part can't identify a message and is invalid; the next call has a
    // well-formed key that matches nothing and gets "not found" instead.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME),
              fs->RemoveFile((std::u16string(kInbox) + u"\\plain.msg").c_str(), 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              fs->RemoveFile((std::u16string(kInbox) + u"\\@00000000@none.msg").c_str(), 0, 0));
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->RenameFile(u"\\@DefStore\\", u"\\@DefStore\\x"));
    // The special folders can be neither renamed nor removed.
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), fs->RenameFile(u"\\@DefStore\\@Tasks", u"\\@DefStore\\@Tasks2"));
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), fs->RemoveFolder(u"\\@DefStore\\@Contacts"));
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), fs->VerifyFile(W(local).c_str(), u"\\x", nullptr, nullptr, 1));
    // 0 is the failure result here, as with QueryFileInfo, and not a zero error code.
    EXPECT_EQ(0, fs->ChangeAttributes(u"\\x", 0));
}

// Messages whose natural names collide must still be listed under distinct names, and each name
// must lead to its own body.
TEST_F(MailSide, EqualNamesBecomeUniqueAndEveryMessageIsReached)
{
    const uint64_t time = 0x01DA000011112222ull;
    // Same subject and same time, so the three would share one name; the two contacts collide on
    // the CRC alone.
    for (const char16_t* body : {u"first", u"second", u"third"}) ASSERT_TRUE(PutMessage(fs, kInbox, u"Same", body, time));
    for (const char16_t* body : {u"card 1", u"card 2"}) ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Contacts", u"Bob", body));
    // Keyed by listed name over both folders, so a name that occurs twice would lower the count of
    // five below.
    std::map<std::u16string, std::string> bodies;
    for (const std::u16string folder : {std::u16string(kInbox), std::u16string(u"\\@DefStore\\@Contacts")}) {
        const std::vector<Entry> entries = List(fs, folder + u"\\");
        std::set<std::u16string> names;
        for (const Entry& e : entries) {
            EXPECT_TRUE(names.insert(e.name).second) << Utf8FromWide(e.name);
            const std::string local = Local("u.msg");
            // The same local file is reused, so each fetch must replace the one before.
            ASSERT_EQ(0u, fs->FetchFile((folder + u"\\" + e.name).c_str(), W(local).c_str(), nullptr, nullptr, 1));
            std::string out;
            RunTool("/usr/bin/python3 -c \"import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).openstream("
                    "'__substg1.0_1000001F').read().decode('utf-16-le'))\" '" + local + "'", &out);
            bodies[e.name] = out;
        }
    }
    EXPECT_EQ(5u, bodies.size());
    // Five different bodies rule out two names that open the same message.
    std::set<std::string> all;
    for (const auto& [name, body] : bodies) all.insert(body);
    EXPECT_EQ((std::set<std::string>{"first\n", "second\n", "third\n", "card 1\n", "card 2\n"}), all);
    // The first message keeps the plain key; the others have the time
    // raised by one unit each; one contact keeps the name without time.
    int plainContacts = 0;
    for (const auto& [name, body] : bodies) {
        tagMAPI_NAME_KEY key{};
        int flags = 0;
        ASSERT_TRUE(ParseMailItemName(name.c_str(), &key, &flags, nullptr));
        if (body.rfind("card", 0) == 0) {
            // flags is 1 for a key without a time. The comparison adds 0 or 1, and one of the two
            // contacts must match.
            plainContacts += flags == 1;
            continue;
        }
        const uint64_t t = (uint64_t(key.time.dwHighDateTime) << 32) | key.time.dwLowDateTime;
        // Three messages take time, time + 1 and time + 2, hence the upper bound.
        EXPECT_GE(t, time);
        EXPECT_LE(t, time + 2);
    }
    EXPECT_EQ(1, plainContacts);
}

// A rename is a change of subject, plus a move when the target folder is another one. The listed
// name derives from the subject, so the folder is listed again after each change to get a valid
// path.
TEST_F(MailSide, RenamesSetTheSubjectAndMoveBetweenFolders)
{
    ASSERT_TRUE(PutMessage(fs, kInbox, u"old subject", u"text"));
    std::vector<Entry> entries = List(fs, std::u16string(kInbox) + u"\\");
    ASSERT_EQ(1u, entries.size());
    const std::u16string from = std::u16string(kInbox) + u"\\" + entries[0].name;
    // The key 00000000 in the target is not that of the message; what counts is the title after
    // it.
    ASSERT_EQ(0u, fs->RenameFile(from.c_str(), (std::u16string(kInbox) + u"\\@00000000@new subject.msg").c_str()));
    entries = List(fs, std::u16string(kInbox) + u"\\");
    ASSERT_EQ(1u, entries.size());
    WCHAR title[260];
    GetMailItemTitle(entries[0].name.c_str(), title, 260);
    EXPECT_EQ(u"new subject", std::u16string(title));
    // Into another folder (made on the way): moved, with its new subject,
    // as a new session sees it.
    ASSERT_EQ(0u, fs->RenameFile((std::u16string(kInbox) + u"\\" + entries[0].name).c_str(),
                                 u"\\@DefStore\\@Messages\\Kept\\moved.msg"));
    EXPECT_TRUE(List(fs, std::u16string(kInbox) + u"\\").empty());
    // A second session sees the move only if it was saved to the store, not just held in the first
    // session's objects.
    CSyncFileSysMapiEx* other = OpenMailSide();
    ASSERT_NE(nullptr, other);
    const std::vector<Entry> kept = List(other, u"\\@DefStore\\@Messages\\Kept\\");
    ASSERT_EQ(1u, kept.size());
    GetMailItemTitle(kept[0].name.c_str(), title, 260);
    EXPECT_EQ(u"moved", std::u16string(title));
    other->Release();
    // Removal of the message, then of the folder.
    EXPECT_EQ(0u, fs->RemoveFile((u"\\@DefStore\\@Messages\\Kept\\" + kept[0].name).c_str(), 0, 0));
    EXPECT_TRUE(List(fs, u"\\@DefStore\\@Messages\\Kept\\").empty());
    // Puts a message in a subfolder, so that RemoveFolder has to remove a tree that is not empty.
    ASSERT_TRUE(PutMessage(fs, u"\\@DefStore\\@Messages\\Kept\\Sub", u"deep", u"d"));
    EXPECT_EQ(0u, fs->RemoveFolder(u"\\@DefStore\\@Messages\\Kept"));
    // Two views of the removed folder: the query says missing, and the listing gives an error
    // instead of an empty result.
    EXPECT_EQ(0, fs->QueryFileInfo(u"\\@DefStore\\@Messages\\Kept\\", nullptr, nullptr, nullptr, nullptr));
    DWORD rc = 0;
    List(fs, u"\\@DefStore\\@Messages\\Kept\\", &rc);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), rc);
}

// The message is opened in one session, changed through a second, then written by the first. The
// write must succeed and leave a message at level 4.
TEST_F(MailSide, AChangeByAnotherClientIsSavedOverAndLogged)
{
    struct Lines : IFileSysNotify {
        uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
        void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
        {
            if (level == 4) text4 += Utf8FromWide(text) + "\n";
        }
        std::string text4;
    } lines;
    // The sink is a local of the test, and TearDown releases the side after the body ends, so it
    // is detached again on the last line.
    fs->SetEventSink(&lines, 1);
    ASSERT_TRUE(PutMessage(fs, kInbox, u"shared", u"v1"));
    const std::vector<Entry> entries = List(fs, std::u16string(kInbox) + u"\\");
    const std::u16string path = std::u16string(kInbox) + u"\\" + entries[0].name;
    const std::string local = Local("s.msg");
    ASSERT_EQ(0u, fs->FetchFile(path.c_str(), W(local).c_str(), nullptr, nullptr, 1));
    DWORD kind = 0;
    // Opened before the other session's rename, so this object holds the older state; opened later
    // it would meet no conflict. The cast relies on the kind checked next.
    auto* mine = static_cast<CMapiMessage*>(fs->Mapi().OpenPath(path.c_str(), 0, &kind, 0));
    ASSERT_EQ(MAPI_KIND_MESSAGE, kind);
    CSyncFileSysMapiEx* other = OpenMailSide();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(0u, other->RenameFile(path.c_str(), (std::u16string(kInbox) + u"\\changed.msg").c_str()));
    other->Release();
    ::usleep(20000);
    // Loads the file fetched as "v1" into the stale object and saves it over the newer state.
    EXPECT_EQ(S_OK, mine->LoadFromMsgFile(W(local).c_str(), nullptr, nullptr));
    fs->Mapi().ReleaseItem(mine, kind);
    EXPECT_NE(std::string::npos, lines.text4.find("changed by another client")) << lines.text4;
    fs->SetEventSink(nullptr, 0);
}

} // namespace
