// Outlook message files written and read by the layer, checked with
// python3-olefile; damaged files refused; the mail-store index format.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "MapiStoreIndex.h"
#include "MsgFile.h"
#include "platform/codepage.h"
#include "platform/mapi.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

const std::string kPython = "/usr/bin/python3";   // Debian's, with python3-olefile

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// The content that the expected outputs below are written against: two recipients, one attachment
// and a mix of text, number, time and binary properties. A change here has to be followed in those
// texts.
tvxmsg::MsgContent Sample()
{
    tvxmsg::MsgContent m;
    tvxmsg::SetText(m.props, PR_SUBJECT_W, u"Quarterly \u00fcbersicht");
    tvxmsg::SetText(m.props, PR_BODY_W, u"line one\r\nline two");
    tvxmsg::SetLong(m.props, PR_MESSAGE_FLAGS, MSGFLAG_READ);
    tvxmsg::SetTime(m.props, PR_FILE_TIME, 0x01D9A1B2C3D4E5F6ull);
    // Eight characters without a terminator. The file's entry counts the terminator, which is why
    // olefile is expected to report 9.
    m.props[PROP_TAG(PT_STRING8, 0x001A)] = {'I', 'P', 'M', '.', 'N', 'o', 't', 'e'};
    // The zero inside shows that the length comes from the vector and not from a terminator.
    m.props[PROP_TAG(PT_BINARY, 0x0FF9)] = {1, 2, 3, 0, 255};
    for (const char16_t* who : {u"Ann", u"Bob"}) {
        tvxmsg::PropMap r;
        tvxmsg::SetText(r, PR_DISPLAY_NAME_W, who);
        tvxmsg::SetLong(r, PR_RECIPIENT_TYPE, 1);
        m.recipients.push_back(r);
    }
    tvxmsg::PropMap a;
    tvxmsg::SetText(a, PR_ATTACH_FILENAME_W, u"a.bin");
    // Larger than 4096 bytes, so the compound file keeps it in ordinary sectors, while the short
    // values go to the mini stream.
    a[PR_ATTACH_DATA_BIN] = std::vector<BYTE>(5000, 0x5A);
    m.attachments.push_back(a);
    return m;
}

// Commits only after WriteMsg has succeeded, and releases the storage in either case. The release
// has to happen before returning, as the file is open exclusively and the tests read it right
// afterwards.
HRESULT Write(const std::string& path, const tvxmsg::MsgContent& m)
{
    IStorage* s = nullptr;
    HRESULT hr = StgCreateStorageEx(W(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STGFMT_STORAGE,
                                    0, nullptr, nullptr, IID_IStorage, reinterpret_cast<void**>(&s));
    if (FAILED(hr)) return hr;
    hr = tvxmsg::WriteMsg(s, m);
    if (SUCCEEDED(hr)) hr = s->Commit(STGC_DEFAULT);
    s->Release();
    return hr;
}

// Passes on the error of whichever step failed, opening or ReadMsg, so the damage tests can ask
// for an exact code.
HRESULT Read(const std::string& path, tvxmsg::MsgContent& m)
{
    IStorage* s = nullptr;
    HRESULT hr = StgOpenStorage(W(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &s);
    if (FAILED(hr)) return hr;
    hr = tvxmsg::ReadMsg(s, m);
    s->Release();
    return hr;
}

TEST(MsgFile, WrittenFilesReadInOlefileAndBackHere)
{
    TempDir dir;
    const std::string path = dir.Join("m.msg");
    const tvxmsg::MsgContent m = Sample();
    ASSERT_EQ(S_OK, Write(path, m));
    std::string out;
    // The top-level properties stream has a 32-byte header and then 16-byte entries, tag first and
    // size or value from byte 8. The four header numbers must be 2, 1, 2, 1: the next ids and the
    // counts of recipients and attachments. A text's size includes a terminator that its stream
    // lacks: the 19-character subject has a stream of 38 bytes and a size of 40. raise_defects
    // makes olefile raise an error on incorrect structures it would otherwise tolerate.
    const std::string script =
        "import olefile,sys,struct\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "print(o.root.clsid)\n"
        "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le'))\n"
        "p=o.openstream('__properties_version1.0').read()\n"
        "print(len(p)%16, struct.unpack('<IIII',p[8:24]))\n"
        "e={struct.unpack('<I',p[i:i+4])[0]:p[i:i+16] for i in range(32,len(p),16)}\n"
        "print(struct.unpack('<I',e[0x0037001F][8:12])[0]==len(o.openstream('__substg1.0_0037001F').read())+2)\n"
        "print(struct.unpack('<I',e[0x001A001E][8:12])[0], hex(struct.unpack('<Q',e[0x34F10040][8:16])[0]))\n"
        "print(sorted('/'.join(x) for x in o.listdir(storages=True,streams=False)))\n"
        "print(o.openstream('__recip_version1.0_#00000001/__substg1.0_3001001F').read().decode('utf-16-le'))\n"
        "print(len(o.openstream('__attach_version1.0_#00000000/__substg1.0_37010102').read()))\n";
    // The quoted here-document keeps the shell from expanding anything in the script, so its own
    // quotes and brackets arrive unchanged.
    ASSERT_EQ(0, RunTool(kPython + " -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path + "'", &out)) << out;
    // The literal is split after \xbc because the b and e that follow are hex digits and would be
    // read as part of the escape.
    EXPECT_EQ("00020D0B-0000-0000-C000-000000000046\n"
              "Quarterly \xc3\xbc" "bersicht\n"
              "0 (2, 1, 2, 1)\n"
              "True\n"
              "9 0x1d9a1b2c3d4e5f6\n"
              "['__attach_version1.0_#00000000', '__nameid_version1.0', '__recip_version1.0_#00000000', "
              "'__recip_version1.0_#00000001']\n"
              "Bob\n"
              "5000\n",
              out);
    tvxmsg::MsgContent back;
    ASSERT_EQ(S_OK, Read(path, back));
    // Comparing whole maps also catches extra properties and terminators left on a text.
    EXPECT_EQ(m.props, back.props);
    EXPECT_EQ(m.recipients, back.recipients);
    EXPECT_EQ(m.attachments, back.attachments);
}

// Multi-valued values in the map's form (MsgFile.h).
std::vector<BYTE> Packed(const std::vector<std::vector<BYTE>>& values)
{
    // Each value becomes a 4-byte length in the machine's byte order followed by its bytes. {1, 2,
    // 3} and an empty value give 3 0 0 0 1 2 3 0 0 0 0, eleven bytes, so an empty value still
    // leaves a trace.
    std::vector<BYTE> out;
    for (const auto& v : values) {
        const uint32_t n = static_cast<uint32_t>(v.size());
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&n), reinterpret_cast<const BYTE*>(&n) + 4);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

std::vector<BYTE> Utf16(const std::u16string& s)
{
    std::vector<BYTE> v(s.size() * 2);
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!v.empty()) std::memcpy(v.data(), s.data(), v.size());
    return v;
}

// The tag also names the streams in the file: id 0x8001 with MV_FLAG (0x1000) and PT_UNICODE
// (0x001F) is 0x8001101F, hence __substg1.0_8001101F.
constexpr ULONG kKeywords = PROP_TAG(MV_FLAG | PT_UNICODE, 0x8001);   // e.g. the categories
constexpr ULONG kCodes = PROP_TAG(MV_FLAG | PT_LONG, 0x8002);
constexpr ULONG kBlobs = PROP_TAG(PT_MV_BINARY, 0x8003);
constexpr ULONG kTimes = PROP_TAG(MV_FLAG | PT_SYSTIME, 0x8004);

// A message with multi-valued properties and, as its second attachment, a
// message of its own that has a recipient and an attachment.
tvxmsg::MsgContent WithMultiValuesAndAnEmbeddedMessage()
{
    tvxmsg::MsgContent m = Sample();
    // In the file the terminators are counted, so the length stream must read 8, 2, 10: four, one
    // and five UTF-16 units. The property's own size is 12, three lengths of 4 bytes.
    m.props[kKeywords] = Packed({Utf16(u"Red"), Utf16(u""), Utf16(u"Gr\u00fcn")});
    // Two little-endian numbers, 1 and -1. Values of a fixed size stand side by side without
    // lengths, so the count follows from the total of 8 bytes.
    m.props[kCodes] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Lengths of binary values take 8 bytes each in the file, so the two values are expected as 3,
    // 0, 0, 0 with a size of 16.
    m.props[kBlobs] = Packed({{1, 2, 3}, {}});
    m.props[kTimes] = std::vector<BYTE>(16, 0x11);
    auto inner = std::make_shared<tvxmsg::MsgContent>();
    tvxmsg::SetText(inner->props, PR_SUBJECT_W, u"Forwarded");
    inner->props[kKeywords] = Packed({Utf16(u"Inner")});
    tvxmsg::PropMap r;
    tvxmsg::SetText(r, PR_DISPLAY_NAME_W, u"Cy");
    inner->recipients.push_back(r);
    tvxmsg::PropMap ia;
    tvxmsg::SetText(ia, PR_ATTACH_FILENAME_W, u"inner.txt");
    ia[PR_ATTACH_DATA_BIN] = {'h', 'i'};
    inner->attachments.push_back(ia);
    tvxmsg::PropMap a;
    tvxmsg::SetText(a, PR_ATTACH_FILENAME_W, u"Forwarded.msg");
    tvxmsg::SetLong(a, 0x37050003, 5);   // attached as a message
    // Creates an entry with an empty value. It marks the attachment's data as an object, while the
    // message itself goes into m.embedded.
    a[tvxmsg::kAttachDataObject];
    m.attachments.push_back(a);
    // The key is the attachment's index: Sample has put a.bin at 0, so the one just added is 1.
    m.embedded[1] = inner;
    return m;
}

TEST(MsgFile, MultiValuedPropertiesAndEmbeddedMessagesReadInOlefileAndBackHere)
{
    TempDir dir;
    const std::string path = dir.Join("m.msg");
    const tvxmsg::MsgContent m = WithMultiValuesAndAnEmbeddedMessage();
    ASSERT_EQ(S_OK, Write(path, m));
    std::string out;
    // Headers differ by level: 32 bytes at the top, 8 in an attachment, 24 in an embedded message.
    // The last explains the expected remainder of 8 when the embedded stream's length is divided
    // by 16.
    const std::string script =
        "import olefile,sys,struct\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "r=lambda n:o.openstream(n).read()\n"
        "p=r('__properties_version1.0')\n"
        "e={struct.unpack('<I',p[i:i+4])[0]:p[i:i+16] for i in range(32,len(p),16)}\n"
        "size=lambda t:struct.unpack('<I',e[t][8:12])[0]\n"
        "print(struct.unpack('<3I',r('__substg1.0_8001101F')), size(0x8001101F))\n"
        "print([r('__substg1.0_8001101F-%08X'%i).decode('utf-16-le') for i in range(3)])\n"
        "print(struct.unpack('<2i',r('__substg1.0_80021003')), size(0x80021003))\n"
        "print(struct.unpack('<4I',r('__substg1.0_80031102')), r('__substg1.0_80031102-00000000'), size(0x80031102))\n"
        "print(len(r('__substg1.0_80041040')))\n"
        "a='__attach_version1.0_#00000001/'\n"
        "q=r(a+'__properties_version1.0')\n"
        "f={struct.unpack('<I',q[i:i+4])[0]:q[i:i+16] for i in range(8,len(q),16)}\n"
        "print(hex(struct.unpack('<I',f[0x3701000D][8:12])[0]), struct.unpack('<I',f[0x37050003][8:12])[0])\n"
        "x=a+'__substg1.0_3701000D/'\n"
        "h=r(x+'__properties_version1.0')\n"
        "print(len(h)%16, struct.unpack('<4I',h[8:24]))\n"
        "print(r(x+'__substg1.0_0037001F').decode('utf-16-le'), r(x+'__substg1.0_8001101F-00000000').decode('utf-16-le').rstrip(chr(0)))\n"
        "print(r(x+'__recip_version1.0_#00000000/__substg1.0_3001001F').decode('utf-16-le'))\n"
        "print(r(x+'__attach_version1.0_#00000000/__substg1.0_37010102'))\n";
    ASSERT_EQ(0, RunTool(kPython + " -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path + "'", &out)) << out;
    EXPECT_EQ("(8, 2, 10) 12\n"
              "['Red\\x00', '\\x00', 'Gr\xc3\xbcn\\x00']\n"
              "(1, -1) 8\n"
              "(3, 0, 0, 0) b'\\x01\\x02\\x03' 16\n"
              "16\n"
              "0xffffffff 5\n"
              "8 (1, 1, 1, 1)\n"
              "Forwarded Inner\n"
              "Cy\n"
              "b'hi'\n",
              out);
    tvxmsg::MsgContent back;
    ASSERT_EQ(S_OK, Read(path, back));
    EXPECT_EQ(m.props, back.props);
    EXPECT_EQ(m.attachments, back.attachments);
    // The count comes first, so an embedded message attached to a wrong index as well would be
    // noticed.
    ASSERT_EQ(1u, back.embedded.size());
    ASSERT_TRUE(back.embedded.count(1));
    EXPECT_EQ(m.embedded.at(1)->props, back.embedded.at(1)->props);
    EXPECT_EQ(m.embedded.at(1)->recipients, back.embedded.at(1)->recipients);
    EXPECT_EQ(m.embedded.at(1)->attachments, back.embedded.at(1)->attachments);

    // Damage to the new parts is refused, never read as less.
    struct Damage {
        // The change is made on the open root of a copy; the loop below commits and releases the
        // root. A step that opens a storage or stream inside it must release that itself.
        const char* what;
        void (*apply)(IStorage* root);
    } cases[] = {
        {"a value stream of a multi-valued string missing",
         [](IStorage* root) { root->DestroyElement(u"__substg1.0_8001101F-00000002"); }},
        {"the embedded message missing",
         [](IStorage* root) {
             IStorage* a = nullptr;
             root->OpenStorage(u"__attach_version1.0_#00000001", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr,
                               0, &a);
             a->DestroyElement(u"__substg1.0_3701000D");
             // A nested storage passes its changes to its parent here; the root's commit in the
             // loop comes after it.
             a->Commit(0);
             a->Release();
         }},
        {"a multi-valued fixed stream of another size",
         [](IStorage* root) {
             IStream* s = nullptr;
             root->OpenStream(u"__substg1.0_80021003", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s);
             ULARGE_INTEGER n;
             // The stream held two 4-byte numbers. Six bytes are neither the recorded 8 nor a
             // whole count of numbers.
             n.QuadPart = 6;
             s->SetSize(n);
             s->Release();
         }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Copied afresh from the intact file for each case, so damage does not add up and each
        // refusal belongs to its own case.
        const std::string copy = dir.Join("copy.msg");
        ASSERT_EQ(0, RunTool("cp '" + path + "' '" + copy + "'"));
        IStorage* root = nullptr;
        ASSERT_EQ(S_OK, StgOpenStorage(W(copy).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root));
        d.apply(root);
        root->Commit(0);
        // The exclusive hold must be given up before Read opens the copy again.
        root->Release();
        tvxmsg::MsgContent damaged;
        EXPECT_EQ(MAPI_E_CORRUPT_DATA, Read(copy, damaged));
    }
}

TEST(MsgFile, DamagedFilesAreRefused)
{
    TempDir dir;
    const std::string path = dir.Join("m.msg");
    ASSERT_EQ(S_OK, Write(path, Sample()));
    // Each case makes the streams and storages disagree with what the properties stream still
    // records. Without the second recipient storage, for instance, the header goes on counting
    // two.
    struct Damage {
        const char* what;
        void (*apply)(IStorage* root);
    } cases[] = {
        {"value stream missing", [](IStorage* root) { root->DestroyElement(u"__substg1.0_0037001F"); }},
        {"properties stream missing", [](IStorage* root) { root->DestroyElement(u"__properties_version1.0"); }},
        {"value of another size",
         [](IStorage* root) {
             IStream* s = nullptr;
             root->OpenStream(u"__substg1.0_1000001F", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s);
             ULARGE_INTEGER n;
             // The body has 18 characters, so 36 bytes in its stream and 38 in its entry. The
             // stream is cut to 4 while the entry stays as it was.
             n.QuadPart = 4;
             s->SetSize(n);
             s->Release();
         }},
        {"properties cut inside an entry",
         [](IStorage* root) {
             IStream* s = nullptr;
             root->OpenStream(u"__properties_version1.0", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s);
             ULARGE_INTEGER n;
             // The 32-byte header plus 8 bytes, which is half of the first 16-byte entry.
             n.QuadPart = 40;
             s->SetSize(n);
             s->Release();
         }},
        {"a recipient storage too few", [](IStorage* root) { root->DestroyElement(u"__recip_version1.0_#00000001"); }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        const std::string copy = dir.Join("copy.msg");
        ASSERT_EQ(0, RunTool("cp '" + path + "' '" + copy + "'"));
        IStorage* root = nullptr;
        ASSERT_EQ(S_OK, StgOpenStorage(W(copy).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root));
        d.apply(root);
        root->Commit(0);
        root->Release();
        tvxmsg::MsgContent m;
        EXPECT_EQ(MAPI_E_CORRUPT_DATA, Read(copy, m));
    }
    // Not a compound file at all, or cut short.
    ASSERT_EQ(0, RunTool("head -c 1000 '" + path + "' > '" + dir.Join("cut.msg") + "'"));
    tvxmsg::MsgContent m;
    // The cut leaves the compound file's 512-byte header and little else, so opening may already
    // fail before ReadMsg is reached. Therefore no exact code is asked for.
    EXPECT_TRUE(FAILED(Read(dir.Join("cut.msg"), m)));
}

TEST(MapiStoreIndex, ParsesWhatItWritesAndRefusesDamage)
{
    tvxmapi::StoreIndex index;
    // Gives 16 different bytes from 0x00 to 0xff, as 15 * 17 = 255, so a swapped or dropped byte
    // would show.
    for (int i = 0; i < 16; ++i) index.uid[i] = static_cast<BYTE>(i * 17);
    // The first number is the parent: 0 for the root, then 1 for Inbox and 2 for the folder below
    // it. Folders and messages draw on one set of numbers, so message 4 follows folder 3, and next
    // has to lie above them all.
    index.folders[1] = {0, 5, u"Top of Personal Folders"};
    index.folders[2] = {1, 6, u"Inbox"};
    // Spaces, punctuation and a character outside ASCII show that a name runs to the end of its
    // line and survives the text form.
    index.folders[3] = {2, 7, u"Sub \u6f22 : ?"};
    index.messages[4] = 3;
    index.special[tvxmapi::kSlotInbox] = 2;
    index.next = 5;
    const std::string text = tvxmapi::FormatStoreIndex(index);
    tvxmapi::StoreIndex back;
    ASSERT_TRUE(tvxmapi::ParseStoreIndex(text, back));
    // Formatting the parsed index again compares what the text form holds in one step.
    EXPECT_EQ(text, tvxmapi::FormatStoreIndex(back));
    EXPECT_EQ(u"Sub \u6f22 : ?", back.folders[3].name);

    // A valid first line including its line break. Put before the bodies below, it makes sure that
    // they are refused for their own contents.
    const std::string head = text.substr(0, text.find('\n') + 1);
    const char* bad[] = {
        "",                                            // empty
        "TVXSTORE 2 000102030405060708090a0b0c0d0e0f\nN 2\nF 1 0 0 Top\n",   // other version
        "N 2\nF 1 0 0 Top\n",                          // no first line
    };
    for (const char* b : bad) EXPECT_FALSE(tvxmapi::ParseStoreIndex(b, back)) << b;
    const char* badBodies[] = {
        "N 5\nF 2 1 0 Inbox\n",                        // no root
        "N 5\nF 1 0 0 Top\nF 2 9 0 Orphan\n",          // parent missing
        "N 5\nF 1 0 0 Top\nF 2 3 0 A\nF 3 2 0 B\n",    // a cycle
        "N 5\nF 1 0 0 Top\nF 2 1 0 ..\n",              // a name leading out
        "N 5\nF 1 0 0 Top\nF 2 1 0 a/b\n",             // a separator
        "N 5\nF 1 0 0 Top\nM 2 7\n",                   // message in no folder
        "N 5\nF 1 0 0 Top\nM 1 1\n",                   // a number used twice
        "N 2\nF 1 0 0 Top\nF 3 1 0 A\n",               // numbers beyond next
        "N 5\nF 1 0 0 Top\nS 10 1\n",                  // no such slot
        "N 5\nF 1 0 0 Top\nX 1\n",                     // unknown line
        "N 99999999999\nF 1 0 0 Top\n",                // out of range
        "N 5\nF 1 0 0 Top\nN 5\n",                     // next twice
    };
    for (const char* b : badBodies) EXPECT_FALSE(tvxmapi::ParseStoreIndex(head + b, back)) << b;
    // Deeper than the limit.
    std::string deep = head + "N 100\nF 1 0 0 Top\n";
    // Folder i hangs under i - 1, so folders 2 to 71 form a chain of 70 below the root. The
    // numbers stay under the declared 100, which leaves the depth as the reason to refuse it.
    for (int i = 2; i < 2 + 70; ++i) deep += "F " + std::to_string(i) + " " + std::to_string(i - 1) + " 0 d\n";
    EXPECT_FALSE(tvxmapi::ParseStoreIndex(deep, back));
}

} // namespace
