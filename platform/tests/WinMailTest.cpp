// The Windows Mail store over Maildirs, checked against Python's mailbox
// module: what Python writes the store reads, and what the store writes
// Python reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "WinMailStore.h"
#include "platform/codepage.h"
#include "platform/winmail.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

class WinMailStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.Join("Maildir");
        ::setenv("TARVENIX_WINDOWS_MAIL_DIR", root.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TARVENIX_WINDOWS_MAIL_DIR"); }

    IStoreNamespace* Open()
    {
        IStoreNamespace* ns = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_INPROC_SERVER, IID_IStoreNamespace,
                                         reinterpret_cast<void**>(&ns)));
        if (ns) {
            EXPECT_EQ(S_OK, ns->Initialize(nullptr, 0));
        }
        return ns;
    }
    int Python(const std::string& script, std::string* out = nullptr)
    {
        if (out) out->clear();
        return RunToolWithInput("/usr/bin/python3 - '" + root + "'", "import mailbox, sys, email, os, time\n"
                                "root = sys.argv[1]\n" + script, out);
    }

    struct Listed {
        std::string name;
        STOREFOLDERID id;
        SPECIALFOLDER type;
    };
    std::vector<Listed> SubFolders(IStoreNamespace* ns, STOREFOLDERID parent)
    {
        std::vector<Listed> out;
        FOLDERPROPS props{};
        props.cbSize = sizeof props;
        HENUMSTORE e = nullptr;
        for (HRESULT hr = ns->GetFirstSubFolder(parent, &props, &e); hr == S_OK; hr = ns->GetNextSubFolder(e, &props))
            out.push_back({props.szName, props.dwFolderId, props.sfType});
        ns->GetSubFolderClose(e);
        return out;
    }
    STOREFOLDERID Find(IStoreNamespace* ns, STOREFOLDERID parent, const std::string& name)
    {
        for (const Listed& f : SubFolders(ns, parent))
            if (f.name == name) return f.id;
        return FOLDERID_INVALID;
    }
    struct Message {
        MESSAGEID id;
        std::string subject, normal, from;
        bool unread;
        uint64_t received, sent;
        DWORD size;
    };
    std::vector<Message> Messages(IStoreFolder* folder)
    {
        std::vector<Message> out;
        MESSAGEPROPS p{};
        p.cbSize = sizeof p;
        HENUMSTORE e = nullptr;
        for (HRESULT hr = folder->GetFirstMessage(0, 0, 0xFFFFFFFFu, &p, &e); hr == S_OK;
             hr = folder->GetNextMessage(e, 0, &p)) {
            out.push_back({p.dwMessageId, p.pszSubject, p.pszNormalSubject, p.pszDisplayFrom, (p.dwState & MSG_UNREAD) != 0,
                           (uint64_t(p.ftReceived.dwHighDateTime) << 32) | p.ftReceived.dwLowDateTime,
                           (uint64_t(p.ftSent.dwHighDateTime) << 32) | p.ftSent.dwLowDateTime, p.cbMessage});
            folder->FreeMessageProps(&p);
        }
        folder->GetMessageClose(e);
        return out;
    }

    TempDir dir;
    std::string root;
};

TEST_F(WinMailStoreTest, ReadsWhatPythonsMailboxWrote)
{
    ASSERT_EQ(0, Python("md = mailbox.Maildir(root)\n"
                        "inbox = md.add_folder('Inbox')\n"
                        "m = mailbox.MaildirMessage(b'Subject: =?utf-8?B?R3LDvMOfZQ==?= and\\n =?utf-8?Q?more?=\\n"
                        "From: Ann <ann@example.org>\\nDate: Tue, 02 Jan 2024 03:04:05 +0100\\n\\nbody one\\n')\n"
                        "m.set_date(1700000000.5)\n"
                        "inbox.add(m)\n"
                        "m = mailbox.MaildirMessage(b'Subject: Re: Fwd: plan\\n\\nbody two\\n')\n"
                        "m.set_subdir('cur'); m.add_flag('S'); m.set_date(1700000100)\n"
                        "inbox.add(m)\n"
                        "inbox.add_folder('Projects').add_folder('2026')\n"));
    IStoreNamespace* ns = Open();
    ASSERT_NE(nullptr, ns);
    // The special folders of the store, Junk only when there is one.
    std::map<std::string, SPECIALFOLDER> top;
    for (const Listed& f : SubFolders(ns, FOLDERID_ROOT)) top[f.name] = f.type;
    const std::map<std::string, SPECIALFOLDER> expected = {{"Inbox", FOLDER_INBOX},   {"Outbox", FOLDER_OUTBOX},
                                                           {"Sent", FOLDER_SENT},     {"Deleted", FOLDER_DELETED},
                                                           {"Drafts", FOLDER_DRAFT}};
    EXPECT_EQ(expected, top);
    IStoreFolder* junk = reinterpret_cast<IStoreFolder*>(1);
    EXPECT_EQ(STORE_E_NOTFOUND, ns->OpenSpecialFolder(FOLDER_JUNK, 0, &junk));
    EXPECT_EQ(nullptr, junk);

    IStoreFolder* inbox = nullptr;
    ASSERT_EQ(S_OK, ns->OpenSpecialFolder(FOLDER_INBOX, 0, &inbox));
    const std::vector<Message> messages = Messages(inbox);
    ASSERT_EQ(2u, messages.size());
    std::map<std::string, Message> bySubject;
    for (const Message& m : messages) bySubject[m.subject] = m;
    ASSERT_EQ(1u, bySubject.count("Grüße and more"));
    const Message& first = bySubject["Grüße and more"];
    EXPECT_EQ("Ann <ann@example.org>", first.from);
    EXPECT_TRUE(first.unread);
    EXPECT_EQ((1700000000ull + 11644473600ull) * 10000000ull + 5000000ull, first.received);
    EXPECT_EQ((1704161045ull + 11644473600ull) * 10000000ull, first.sent);   // 2024-01-02 02:04:05 UTC
    ASSERT_EQ(1u, bySubject.count("Re: Fwd: plan"));
    EXPECT_EQ("plan", bySubject["Re: Fwd: plan"].normal);
    EXPECT_FALSE(bySubject["Re: Fwd: plan"].unread);
    EXPECT_EQ(0u, bySubject["Re: Fwd: plan"].sent);

    // The bytes of a message as Python stored them.
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, inbox->OpenMessage(bySubject["Re: Fwd: plan"].id, IID_IStream, reinterpret_cast<void**>(&stream)));
    char buffer[256];
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ("Subject: Re: Fwd: plan\n\nbody two\n", std::string(buffer, read));
    stream->Release();

    const STOREFOLDERID projects = Find(ns, Find(ns, FOLDERID_ROOT, "Inbox"), "Projects");
    ASSERT_NE(FOLDERID_INVALID, projects);
    EXPECT_NE(FOLDERID_INVALID, Find(ns, projects, "2026"));

    // Ids stay what they were for another namespace of the same store.
    IStoreNamespace* again = Open();
    ASSERT_NE(nullptr, again);
    IStoreFolder* inbox2 = nullptr;
    ASSERT_EQ(S_OK, again->OpenSpecialFolder(FOLDER_INBOX, 0, &inbox2));
    const std::vector<Message> messages2 = Messages(inbox2);
    ASSERT_EQ(2u, messages2.size());
    EXPECT_EQ(messages[0].id, messages2[0].id);
    EXPECT_EQ(messages[1].id, messages2[1].id);
    inbox2->Release();
    again->Release();
    inbox->Release();
    ns->Release();
}

TEST_F(WinMailStoreTest, WhatTheStoreWritesPythonReads)
{
    IStoreNamespace* ns = Open();
    ASSERT_NE(nullptr, ns);
    STOREFOLDERID a = 0, b = 0, again = 0;
    ASSERT_EQ(S_OK, ns->CreateFolder(FOLDERID_ROOT, "A", 0, &a));
    ASSERT_EQ(S_OK, ns->CreateFolder(a, "B c", 0, &b));
    EXPECT_EQ(STORE_E_FOLDEREXISTS, ns->CreateFolder(a, "B c", 0, &again));
    EXPECT_EQ(b, again);
    for (const char* bad : {"", ".", "..", "x/y", "tab\there"}) EXPECT_EQ(STORE_E_BADNAME, ns->CreateFolder(a, bad, 0, &again)) << bad;

    IStoreFolder* folder = nullptr;
    ASSERT_EQ(S_OK, ns->OpenFolder(b, 0, &folder));
    const std::string text = "From: Bo <bo@example.org>\r\nSubject: stored\r\n\r\nline one\r\nline two\r\n";
    IStream* stream = nullptr;
    MESSAGEID id = 0;
    ASSERT_EQ(S_OK, folder->CreateStream(nullptr, 0, &stream, &id));
    // Nothing shows before the commit.
    EXPECT_TRUE(Messages(folder).empty());
    ULONG written = 0;
    ASSERT_EQ(S_OK, stream->Write(text.data(), static_cast<ULONG>(text.size()), &written));
    ASSERT_EQ(S_OK, folder->CommitStream(nullptr, 0, 0, stream, id, nullptr));
    stream->Release();
    // A stream given up leaves nothing.
    ASSERT_EQ(S_OK, folder->CreateStream(nullptr, 0, &stream, &id));
    stream->Write("x", 1, &written);
    stream->Release();

    std::vector<Message> messages = Messages(folder);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("stored", messages[0].subject);
    EXPECT_FALSE(messages[0].unread);   // committed with state 0: read
    EXPECT_EQ(text.size(), messages[0].size);

    // The received time follows SetProp; the bytes stay.
    IMimeMessage* mime = nullptr;
    ASSERT_EQ(S_OK, folder->OpenMessage(messages[0].id, IID_IMimeMessage, reinterpret_cast<void**>(&mime)));
    PROPVARIANT v{};
    v.vt = VT_FILETIME;
    const uint64_t when = (1600000000ull + 11644473600ull) * 10000000ull + 2500000ull;
    v.filetime = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    ASSERT_EQ(S_OK, mime->SetProp(PIDSTR_ATT_RECVTIME, 0, &v));
    ASSERT_EQ(S_OK, mime->Commit(0));
    mime->Release();
    EXPECT_EQ(when, Messages(folder)[0].received);

    std::string out;
    ASSERT_EQ(0, Python("f = mailbox.Maildir(root).get_folder('A').get_folder('B c')\n"
                        "for key, m in f.items():\n"
                        "    print(repr(m['Subject']), m.get_flags(), '%.7f' % m.get_date(), repr(m.get_payload()))\n"
                        "print(sorted(os.listdir(os.path.join(f._path, 'tmp'))))\n",
                        &out));
    EXPECT_EQ("'stored' S 1600000000.2500000 'line one\\nline two\\n'\n[]\n", out);

    // Deleted messages and folders are gone for Python too.
    MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &messages[0].id};
    EXPECT_EQ(S_OK, folder->DeleteMessages(&list, 0, nullptr));
    EXPECT_EQ(STORE_E_NOTFOUND, folder->DeleteMessages(&list, 0, nullptr));
    folder->Release();
    ASSERT_EQ(0, Python("print(len(mailbox.Maildir(root).get_folder('A').get_folder('B c')))\n", &out));
    EXPECT_EQ("0\n", out);
    EXPECT_EQ(S_OK, ns->DeleteFolder(a, 0));
    EXPECT_EQ(E_ACCESSDENIED, ns->DeleteFolder(FOLDERID_ROOT, 0));
    ASSERT_EQ(0, Python("print(sorted(mailbox.Maildir(root).list_folders()))\n", &out));
    EXPECT_EQ("['Deleted', 'Drafts', 'Inbox', 'Outbox', 'Sent']\n", out);
    ns->Release();
}

TEST_F(WinMailStoreTest, MovesKeepTheMessageAndItsId)
{
    ASSERT_EQ(0, Python("md = mailbox.Maildir(root)\n"
                        "md.add_folder('Inbox').add(mailbox.MaildirMessage(b'Subject: moved\\n\\nm\\n'))\n"));
    IStoreNamespace* ns = Open();
    ASSERT_NE(nullptr, ns);
    IStoreFolder *inbox = nullptr, *sent = nullptr;
    ASSERT_EQ(S_OK, ns->OpenSpecialFolder(FOLDER_INBOX, 0, &inbox));
    ASSERT_EQ(S_OK, ns->OpenSpecialFolder(FOLDER_SENT, 0, &sent));
    std::vector<Message> before = Messages(inbox);
    ASSERT_EQ(1u, before.size());
    MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &before[0].id};
    ASSERT_EQ(S_OK, ns->CopyMoveMessages(inbox, sent, &list, CMF_MOVE, 1, nullptr));
    EXPECT_TRUE(Messages(inbox).empty());
    const std::vector<Message> after = Messages(sent);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(before[0].id, after[0].id);
    EXPECT_EQ(before[0].received, after[0].received);
    EXPECT_TRUE(after[0].unread);
    std::string out;
    ASSERT_EQ(0, Python("md = mailbox.Maildir(root)\n"
                        "print(len(md.get_folder('Inbox')), [m['Subject'] for m in md.get_folder('Sent')])\n",
                        &out));
    EXPECT_EQ("0 ['moved']\n", out);
    inbox->Release();
    sent->Release();
    ns->Release();
}

TEST_F(WinMailStoreTest, ADamagedIndexIsRefused)
{
    IStoreNamespace* ns = Open();
    ASSERT_NE(nullptr, ns);
    ns->Release();
    for (const std::string bad : {"TVXWINMAIL 1\nN 5\nF 3 9 Lost\n", "TVXWINMAIL 1\nN 2\nF 3 0 Over\n", "garbage"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(WriteFileBytes(root + "/.tvxwinmail", bad.data(), bad.size()));
        IStoreNamespace* damaged = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_INPROC_SERVER, IID_IStoreNamespace,
                                         reinterpret_cast<void**>(&damaged)));
        EXPECT_EQ(STORE_E_CORRUPT, damaged->Initialize(nullptr, 0));
        IStoreFolder* folder = nullptr;
        EXPECT_EQ(E_UNEXPECTED, damaged->OpenFolder(FOLDERID_ROOT, 0, &folder));
        damaged->Release();
    }
    void* other = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(IID_IStoreFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IStoreNamespace, &other));
}

TEST(WinMailHeaders, DecodesSubjectsDatesAndFolds)
{
    struct Case {
        const char* headers;
        const char* subject;
        bool hasDate;
        uint64_t unixSeconds;
    };
    static const Case kCases[] = {
        {"Subject: plain\n\n", "plain", false, 0},
        {"subject: folded\r\n  twice\r\n\r\nSubject: body\n", "folded  twice", false, 0},
        {"Subject: =?iso-8859-1?q?caf=E9_au_lait?=\n", "caf\xc3\xa9 au lait", false, 0},
        {"Subject: =?UTF-8?B?4pyT?= =?UTF-8?B?4pyT?=\n", "\xe2\x9c\x93\xe2\x9c\x93", false, 0},   // space between words goes
        {"Subject: =?x-unknown?Q?kept?=\n", "=?x-unknown?Q?kept?=", false, 0},
        {"Subject: =?utf-8?B?broken\n", "=?utf-8?B?broken", false, 0},
        {"Subject: raw \xe9t\xe9\n", "raw \xc3\xa9t\xc3\xa9", false, 0},   // undeclared 8-bit as Latin-1
        {"Date: 1 Jan 70 00:00:10 GMT\n", "", true, 10},
        {"Date: Thu, 13 Feb 2009 23:31:30 +0000 (UTC)\n", "", true, 1234567890},
        {"Date: 13 Feb 2009 18:31 EST\n", "", true, 1234567860},
        {"Date: 32 Feb 2009 18:31 EST\n", "", false, 0},
        {"Date: yesterday\n", "", false, 0},
        {"\nSubject: after the headers\n", "", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.headers);
        tvxwinmail::MailHeaders h;
        tvxwinmail::ParseMailHeaders(c.headers, std::strlen(c.headers), h);
        EXPECT_EQ(c.subject, h.subject);
        EXPECT_EQ(c.hasDate, h.hasDate);
        if (c.hasDate) {
            EXPECT_EQ((c.unixSeconds + 11644473600ull) * 10000000ull, h.date);
        }
    }
}

} // namespace
