// Duplicate message removal in the test profile's stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "MailStoreFixture.h"

namespace {

// The low word 001F is MAPI's Unicode string type, so the value goes into Value.lpszW; the high
// word 0C1F is the property id.
constexpr ULONG PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;

// The tests fill this by position, so the order of the fields matters. A two-field initializer
// such as {u"Report", u"same body"} gets the same sender each time and no attachment.
struct Mail {
    std::u16string subject;
    std::u16string body;
    std::u16string sender = u"ann@example.org";
    std::string attachment;   // none when empty
};

// Opens the folder, creates a message in it, sets three properties, adds the attachment if there
// is one, and saves. The last argument of OpenPath is 1 here and 0 in Rows; the tests rely on that
// for folders like Cases\Deep, which nothing else makes beforehand.
bool Put(CSyncFileSysMapiEx* fs, const std::u16string& folderPath, const Mail& mail)
{
    DWORD kind = 0;
    void* item = fs->Mapi().OpenPath(folderPath.c_str(), 1, &kind, 1);
    // The 0x8000 bit marks a folder, and the cast to IMAPIFolder below depends on it.
    if (!item || !(kind & 0x8000)) return false;
    CMapiMessage m;
    // From here each step runs while ok is still true, so a failure falls through to the release
    // of the folder instead of returning early.
    bool ok = m.Create(&fs->Mapi(), static_cast<IMAPIFolder*>(item), 1) != 0;
    SPropValue v[3] = {};
    v[0].ulPropTag = PR_SUBJECT_W;
    // SPropValue takes non-const pointers, hence the casts. The strings belong to mail, which
    // outlives the SetProps call.
    v[0].Value.lpszW = const_cast<WCHAR*>(mail.subject.c_str());
    v[1].ulPropTag = PR_BODY_W;
    v[1].Value.lpszW = const_cast<WCHAR*>(mail.body.c_str());
    v[2].ulPropTag = PR_SENDER_EMAIL_ADDRESS_W;
    v[2].Value.lpszW = const_cast<WCHAR*>(mail.sender.c_str());
    ok = ok && SUCCEEDED(m.Message()->SetProps(3, v, nullptr));
    if (ok && !mail.attachment.empty()) {
        SPropValue a[2] = {};
        a[0].ulPropTag = PR_ATTACH_FILENAME_W;
        a[0].Value.lpszW = const_cast<WCHAR*>(u"a.bin");
        a[1].ulPropTag = PR_ATTACH_DATA_BIN;
        // The binary value is a byte count and a pointer, so attachment data may hold zero bytes.
        a[1].Value.bin = {static_cast<ULONG>(mail.attachment.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(mail.attachment.data()))};
        ok = SUCCEEDED(m.Message()->AddAttachment(2, a));
    }
    // MAPI holds changes to a message in the open object until SaveChanges; without this call the
    // new message would not reach the folder.
    ok = ok && SUCCEEDED(m.Message()->SaveChanges(KEEP_OPEN_READWRITE));
    fs->Mapi().ReleaseItem(item, kind);
    fs->Mapi().ClearKeyCache();
    return ok;
}

// The messages of a folder: entry ids and subjects.
std::vector<CMapiMessageSimple> Rows(CSyncFileSysMapiEx* fs, const std::u16string& folderPath)
{
    // Stays empty when the path can't be opened or is not a folder, so a caller that expects
    // messages fails on its size check.
    std::vector<CMapiMessageSimple> rows;
    DWORD kind = 0;
    void* item = fs->Mapi().OpenPath(folderPath.c_str(), 1, &kind, 0);
    // The low twelve bits of kind are a number apart from the folder flag: 0x8004 & 0xFFF is 4,
    // which passes true as the second argument.
    if (item && (kind & 0x8000)) fs->Mapi().ReadFolderMessages(static_cast<IMAPIFolder*>(item), (kind & 0xFFF) == 4, rows);
    if (item) fs->Mapi().ReleaseItem(item, kind);
    return rows;
}

// A strict order for entry ids: the shorter id first, then the bytes compared as unsigned values.
// FF FF comes before 00 00 00 because 2 is less than 3. memcmp runs on equal sizes alone, so it
// reads past neither id.
bool IdBefore(const CMapiBinary& a, const CMapiBinary& b)
{
    if (a.cb != b.cb) return a.cb < b.cb;
    return std::memcmp(a.bytes, b.bytes, a.cb) < 0;
}

const std::u16string kInbox = u"\\@DefStore\\@Messages\\@InBox";

// Duplicates count within one folder: of the three Inbox copies two go, while the equal message in
// Sent has no twin in its own folder. The survivor must be the message with the smallest entry id.
TEST(MapiDuplicates, ThreeEqualMessagesLeaveTheFirst)
{
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    ASSERT_NE(nullptr, fs);
    const Mail report{u"Report", u"same body"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Put(fs, kInbox, report));
    ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Messages\\@Sent", report));   // another folder: stays
    ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Contacts", {u"Ann Lee", u"home"}));
    ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Contacts", {u"Ann Lee", u"home"}));
    std::vector<CMapiMessageSimple> before = Rows(fs, kInbox);
    ASSERT_EQ(3u, before.size());
    // The size check above guarantees a non-empty range, so the iterator may be dereferenced.
    const CMapiBinary first =
        std::min_element(before.begin(), before.end(), [](const auto& a, const auto& b) { return IdBefore(a.entryId, b.entryId); })
            ->entryId;

    // 3 - 1 = 2 from the Inbox, none from Sent, none from the contacts.
    EXPECT_EQ(2u, fs->Mapi().DeleteDuplicateMessages());
    const std::vector<CMapiMessageSimple> after = Rows(fs, kInbox);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(first.cb, after[0].entryId.cb);
    // Size and bytes of the id must both match: the survivor is the same stored message, not
    // merely one with equal content.
    EXPECT_EQ(0, std::memcmp(first.bytes, after[0].entryId.bytes, first.cb));
    EXPECT_EQ(1u, Rows(fs, u"\\@DefStore\\@Messages\\@Sent").size());
    EXPECT_EQ(2u, Rows(fs, u"\\@DefStore\\@Contacts").size());   // contacts are never touched
    EXPECT_EQ(0u, fs->Mapi().DeleteDuplicateMessages());   // nothing left to do
    fs->Release();
}

// Near-duplicates must survive a run that does delete true duplicates elsewhere, so a count of
// zero can't pass by accident.
TEST(MapiDuplicates, MessagesThatDifferStay)
{
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    ASSERT_NE(nullptr, fs);
    struct Pair {
        const char* what;
        Mail a, b;
    };
    // The two mails of a pair agree in everything but the named part. The differing bodies,
    // attachments and senders have equal lengths ("first" and "other" are five bytes each), so
    // comparing sizes would not tell them apart. Each pair has its own subject, which keeps it
    // from matching another pair in the shared folder.
    const Pair kPairs[] = {
        {"bodies", {u"Body", u"one"}, {u"Body", u"two"}},
        {"subject case", {u"Hello", u"x"}, {u"hello", u"x"}},
        {"attachments", {u"Attached", u"x", u"ann@example.org", "first"}, {u"Attached", u"x", u"ann@example.org", "other"}},
        {"attachment or none", {u"Maybe", u"x", u"ann@example.org", "first"}, {u"Maybe", u"x"}},
        {"senders", {u"Sender", u"x", u"ann@example.org"}, {u"Sender", u"x", u"bob@example.org"}},
    };
    for (const Pair& p : kPairs) {
        ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Messages\\Cases", p.a)) << p.what;
        ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Messages\\Cases", p.b)) << p.what;
    }
    // Deeper folders are looked at too: two equal mails without a body.
    ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Messages\\Cases\\Deep", {u"nobody", u""}));
    // The body is set to an empty string, so a comparison has to treat two empty bodies as equal.
    ASSERT_TRUE(Put(fs, u"\\@DefStore\\@Messages\\Cases\\Deep", {u"nobody", u""}));
    // Another store of the profile has its own.
    ASSERT_TRUE(Put(fs, u"\\Archive\\@Messages\\@InBox", {u"Archived", u"a"}));
    ASSERT_TRUE(Put(fs, u"\\Archive\\@Messages\\@InBox", {u"Archived", u"a"}));
    // One from Deep and one from the Archive store; the five pairs add nothing.
    EXPECT_EQ(2u, fs->Mapi().DeleteDuplicateMessages());
    EXPECT_EQ(1u, Rows(fs, u"\\Archive\\@Messages\\@InBox").size());
    // Five pairs of two mails: ten rows are still there.
    EXPECT_EQ(2 * std::size(kPairs), Rows(fs, u"\\@DefStore\\@Messages\\Cases").size());
    EXPECT_EQ(1u, Rows(fs, u"\\@DefStore\\@Messages\\Cases\\Deep").size());
    fs->Release();
}

// A folder whose deletes fail: everything else is passed on.
class CRefusingFolder final : public IMAPIFolder {
public:
    // Keeps the pointer without taking a reference, so the caller must hold the inner folder for
    // as long as this object is used.
    explicit CRefusingFolder(IMAPIFolder* inner) : m_inner(inner) {}
    // Hands out the inner folder's interfaces, so a caller that goes through a queried pointer
    // bypasses the refusal.
    HRESULT QueryInterface(const GUID& iid, void** out) override { return m_inner->QueryInterface(iid, out); }
    // Fixed counts: the object lives on the test's stack, and Release must never delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetLastError(HRESULT hr, ULONG f, MAPIERROR** out) override { return m_inner->GetLastError(hr, f, out); }
    HRESULT SaveChanges(ULONG f) override { return m_inner->SaveChanges(f); }
    HRESULT GetProps(SPropTagArray* t, ULONG f, ULONG* c, SPropValue** p) override { return m_inner->GetProps(t, f, c, p); }
    HRESULT OpenProperty(ULONG tag, const GUID* iid, ULONG o, ULONG f, IUnknown** out) override
    {
        return m_inner->OpenProperty(tag, iid, o, f, out);
    }
    HRESULT SetProps(ULONG c, SPropValue* p, SPropProblemArray** pr) override { return m_inner->SetProps(c, p, pr); }
    HRESULT DeleteProps(SPropTagArray* t, SPropProblemArray** pr) override { return m_inner->DeleteProps(t, pr); }
    HRESULT CopyTo(ULONG ec, const GUID* ei, SPropTagArray* ex, ULONG_PTR ui, IMAPIProgress* pg, const GUID* iid, void* d,
                   ULONG f, SPropProblemArray** pr) override
    {
        return m_inner->CopyTo(ec, ei, ex, ui, pg, iid, d, f, pr);
    }
    HRESULT GetContentsTable(ULONG f, IMAPITable** out) override { return m_inner->GetContentsTable(f, out); }
    HRESULT GetHierarchyTable(ULONG f, IMAPITable** out) override { return m_inner->GetHierarchyTable(f, out); }
    HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID* iid, ULONG f, ULONG* type, IUnknown** out) override
    {
        return m_inner->OpenEntry(cb, id, iid, f, type, out);
    }
    HRESULT CreateMessage(const GUID* iid, ULONG f, IMessage** out) override { return m_inner->CreateMessage(iid, f, out); }
    HRESULT CopyMessages(ENTRYLIST* l, const GUID* iid, void* d, ULONG_PTR ui, IMAPIProgress* pg, ULONG f) override
    {
        return m_inner->CopyMessages(l, iid, d, ui, pg, f);
    }
    // Counts the call and fails without reaching the inner folder, so the messages stay in the
    // store.
    HRESULT DeleteMessages(ENTRYLIST*, ULONG_PTR, IMAPIProgress*, ULONG) override
    {
        ++refused;
        return E_ACCESSDENIED;
    }
    HRESULT CreateFolder(ULONG t, const WCHAR* n, const WCHAR* c, const GUID* iid, ULONG f, IMAPIFolder** out) override
    {
        return m_inner->CreateFolder(t, n, c, iid, f, out);
    }
    HRESULT DeleteFolder(ULONG cb, ENTRYID* id, ULONG_PTR ui, IMAPIProgress* pg, ULONG f) override
    {
        return m_inner->DeleteFolder(cb, id, ui, pg, f);
    }
    // Calls to DeleteMessages, not messages in the lists passed to it.
    int refused = 0;

private:
    IMAPIFolder* m_inner;
};

// Runs the per-folder function directly, since the wrapper can't be put in the way of a walk over
// the stores.
TEST(MapiDuplicates, AFailedDeleteIsNotCounted)
{
    MailStoreEnvironment env;
    CSyncFileSysMapiEx* fs = OpenMailSide();
    ASSERT_NE(nullptr, fs);
    ASSERT_TRUE(Put(fs, kInbox, {u"Twice", u"body"}));
    ASSERT_TRUE(Put(fs, kInbox, {u"Twice", u"body"}));
    DWORD kind = 0;
    void* item = fs->Mapi().OpenPath(kInbox.c_str(), 1, &kind, 0);
    ASSERT_NE(nullptr, item);
    CRefusingFolder refusing(static_cast<IMAPIFolder*>(item));
    EXPECT_EQ(0u, DeleteFolderDuplicates(fs->Mapi(), &refusing));
    // The one refused call proves that the duplicate was found and its delete tried; the zero
    // above could otherwise mean that nothing matched.
    EXPECT_EQ(1, refusing.refused);
    // Released through the original pointer, because the wrapper holds no reference of its own.
    fs->Mapi().ReleaseItem(item, kind);
    EXPECT_EQ(2u, Rows(fs, kInbox).size());
    fs->Release();
}

TEST(MapiDuplicates, TheCommandReportsItsCount)
{
    MailStoreEnvironment env;
    // A default profile without a password: the command passes none.
    ASSERT_EQ(0u, MapiSetProfile(u"Plain", u"", TRUE));
    // The store gets a directory of its own under env.dir, so the two mails below are the whole
    // content of its Inbox.
    ASSERT_EQ(0u, MapiSetProfileStore(u"Plain", u"Mine", MailStoreEnvironment::Wide(env.dir.Join("plain")).c_str(), TRUE));
    CSyncFileSysMapiEx* fs = OpenMailSide(u"Plain", u"");
    ASSERT_NE(nullptr, fs);
    ASSERT_TRUE(Put(fs, kInbox, {u"Twice", u"body"}));
    ASSERT_TRUE(Put(fs, kInbox, {u"Twice", u"body"}));
    // The test's session ends before the command runs; the command is given no session and finds
    // the store through the default profile.
    fs->Release();
    // The default profile and its default store, as the command uses them.
    std::u16string report;
    EXPECT_EQ(1u, DeleteOutlookDuplicates(&report));
    // The wording is fixed: a count of 1 also gives "messages have".
    EXPECT_EQ(u"1 duplicated messages have been deleted.", report);
}

} // namespace
