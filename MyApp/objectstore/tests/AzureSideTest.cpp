// The Azure side against azurite, checked with the independent client
// library and azurite's own request log; the listing reader against pages
// written here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "AzureHarness.h"
#include "SliceJoiner.h"

namespace {

// Runs the script in the server's Python helper, where the scripts count on `service` and
// `hashlib` being in place already. A non-zero exit is recorded as a failure with the output, but
// the caller goes on and still gets that output.
std::string Py(const std::string& body)
{
    int rc = 0;
    const std::string out = aztest::Server()->Python(body, &rc);
    EXPECT_EQ(0, rc) << out;
    return out;
}

using objtest::Q;
using objtest::Sha256Of;

// The blob is downloaded and hashed by the independent client, so the side under test has no part
// in the answer. The first 64 characters are the hex digest; the cut drops the newline after it
// and does not throw on shorter output.
std::string BlobSha256(const std::string& container, const std::string& name)
{
    return Py("b = service.get_blob_client('" + container + "', '" + name +
              "').download_blob().readall()\nprint(hashlib.sha256(b).hexdigest())\n")
        .substr(0, 64);
}

using objtest::Count;

using objtest::LogSink;

// A copy of a list entry that outlives the list's buffer. `precision` carries the entry's
// timeFlags: the tests here expect 3 for a blob's own time, 11 for the service's and 0 for a
// folder known from its prefix.
struct Item {
    std::string name;
    bool folder;
    int64_t size;
    BYTE precision;
};

// Takes over the list: the entries are copied out and the buffer is freed, so the caller must not
// read or free it afterwards.
std::vector<Item> Listed(BYTE* list, int32_t capacity)
{
    std::vector<Item> items;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next())
        items.push_back({Utf8FromWide(item->Name()), item->folder != 0, item->size, item->timeFlags});
    std::free(list);
    return items;
}

// The result code goes out through `rc`, apart from the items, so a caller has to check it to tell
// a failed listing from an empty folder. Depth -1 asks for the whole subtree and 1 for one level;
// flags 1 asks for folders only.
std::vector<Item> ListOf(CSyncFileSys* fs, const std::u16string& path, int depth, DWORD flags, DWORD* rc)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    *rc = fs->ListFolder(path.c_str(), list, capacity, depth, 0, flags);
    return Listed(list, capacity);
}

class AzureSide : public objtest::SideSuite<AzureHarness> {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so nothing below works
    // against a server that did not start.
    void SetUp() override { ASSERT_TRUE(started); }
    // Describes a source file as it is on disk: its size and modified time are read back from the
    // file, so a time set beforehand is carried along. `slices` is the count the upload is asked
    // for.
    static tagTRANSFER_INFO RecordOf(const std::string& path, int slices)
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        tagTRANSFER_INFO info = conformance::Record((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        info.modified = data.ftLastWriteTime;
        info.slicesWanted = slices;
        return info;
    }
};

TEST_F(AzureSide, FoldersAreContainersAndMarkerBlobsAndTimesKeepTheOtherMetadata)
{
    CSyncFileSys_Azure* fs = aztest::Open("photos");
    ASSERT_NE(nullptr, fs);
    // "photos" is not among the containers made at server start, so this call has to create it and
    // the next one finds it.
    EXPECT_EQ(0u, fs->MakeFolder(u"/photos"));
    EXPECT_EQ(0u, fs->MakeFolder(u"/photos"));   // exists: nothing made
    EXPECT_EQ(0u, fs->MakeFolder(u"/photos/2024"));
    // 2 is the answer for a folder, be it a marker blob or a container, with or without the slash
    // at the end. A blob that does not exist gives 0, as the resume test checks.
    EXPECT_EQ(2, fs->QueryFileInfo(u"/photos/2024/", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, fs->QueryFileInfo(u"/photos", nullptr, nullptr, nullptr, nullptr));
    const std::string src = Source("a.txt", 1000);
    // touch reads a time without a zone as local, and the same clock reading is expected below as
    // GMT, so the tool has to run in UTC.
    ASSERT_EQ(0, RunTool("touch -d '2021-03-04 05:06:07' " + Q(src)));
    int resume = 0;
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/photos/2024/a.txt", nullptr, &resume, 1));
    // Seen by the other client: the marker, the blob and its own time.
    EXPECT_EQ("2024/ 0 -\n2024/a.txt 1000 Thu, 04 Mar 2021 05:06:07 GMT\n",
              Py("for b in service.get_container_client('photos').list_blobs(include=['metadata']):\n"
                 "    print(b.name, b.size, (b.metadata or {}).get('lastmodified', '-'))\n"));

    // A blob another tool wrote: the service's time, then the set one; the
    // other items stay.
    Py("service.get_blob_client('photos', '2024/other.txt').upload_blob(b'xyz', metadata={'owner': 'ann'})\n");
    FILETIME time{};
    BYTE precision = 0;
    // No `lastmodified` item exists on this blob yet, so the time comes from the service, which
    // the precision of 11 shows. After ChangeFileTime the same query answers with 3.
    ASSERT_EQ(1, fs->QueryFileTime(u"/photos/2024/other.txt", &time, &precision));
    EXPECT_EQ(11, precision);
    // The fields are year, month, weekday, day, hour, minute, second and milliseconds: 6 May 2022
    // 07:08:09. The weekday is ignored in the conversion, and the milliseconds are zero because
    // the stored text holds whole seconds; a fraction would not come back equal.
    SYSTEMTIME st{2022, 5, 0, 6, 7, 8, 9, 0};
    FILETIME set{};
    SystemTimeToFileTime(&st, &set);
    EXPECT_EQ(1, fs->ChangeFileTime(u"/photos/2024/other.txt", &set));
    ASSERT_EQ(1, fs->QueryFileTime(u"/photos/2024/other.txt", &time, &precision));
    EXPECT_EQ(3, precision);
    EXPECT_EQ(set.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ("{'lastmodified': 'Fri, 06 May 2022 07:08:09 GMT', 'owner': 'ann'}\n",
              Py("print(dict(sorted(service.get_blob_client('photos', '2024/other.txt').get_blob_properties()"
                 ".metadata.items())))\n"));

    // The container is never removed; the folder's marker is.
    aztest::Server()->ClearRequestLog();
    // Removing a container reports success but must send no container request. Removing the folder
    // deletes its marker and leaves the two blobs below it; the newline in the counted text keeps
    // deletes of longer paths out of the count.
    EXPECT_EQ(0u, fs->RemoveFolder(u"/photos"));
    EXPECT_EQ(0u, fs->RemoveFolder(u"/photos/2024"));
    const std::string log = aztest::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "DELETE /photos/2024/\n")) << log;
    EXPECT_EQ(0, Count(log, "restype=container")) << log;
    EXPECT_EQ("True\n2024/a.txt\n2024/other.txt\n",
              Py("c = service.get_container_client('photos')\nprint(c.exists())\n"
                 "for b in c.list_blobs(): print(b.name)\n"));
    EXPECT_EQ(0, fs->Release());
}

TEST_F(AzureSide, UploadsGoAsOnePutBlobOrAsBlocksCommittedInOrder)
{
    CSyncFileSys_Azure* fs = aztest::Open("tvx-up/sizes");
    ASSERT_NE(nullptr, fs);
    LogSink sink;
    fs->SetEventSink(&sink, 1);
    // The number of blocks a size must be cut into, with the size on either side of the
    // single-request limit.
    struct Case {
        uint64_t size;
        int blocks;   // 0: one Put Blob
    };
    // 3 MiB exactly still goes as one request; one byte more makes a block of 3145728 bytes and a
    // block of 1. 10 MiB makes three full blocks and a last one of 1048576 bytes, four in all.
    for (const Case c : {Case{3u << 20, 0}, Case{(3u << 20) + 1, 2}, Case{10u << 20, 4}}) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size) + ".bin";
        const std::string src = Source(name, c.size);
        // Cleared for each size, so the counts below belong to this upload alone.
        aztest::Server()->ClearRequestLog();
        int resume = 0;
        tagTRANSFER_INFO info = RecordOf(src, 1);
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), WideFromUtf8("/tvx-up/sizes/" + name).c_str(), &info,
                                    &resume, 1))
            << ::testing::PrintToString(sink.lines);
        // The record asked for one slice; the upload writes back the number it really used, which
        // is 1 when no blocks were needed.
        EXPECT_EQ(c.blocks ? c.blocks : 1, info.slicesWanted);
        FreeTransferInfo(&info);
        const std::string log = aztest::Server()->RequestLog();
        // The `&` after `comp=block` keeps `comp=blocklist` requests out of this count.
        EXPECT_EQ(c.blocks, Count(log, "comp=block&blockid=")) << log;
        // The single block list request is the commit. An upload that starts afresh does not ask
        // the service for its blocks first, or this would be 2.
        EXPECT_EQ(c.blocks ? 1 : 0, Count(log, "comp=blocklist")) << log;
        EXPECT_EQ(Sha256Of(src), BlobSha256("tvx-up", "sizes/" + name));
        if (c.blocks == 4) {
            // The first list holds the committed blocks and the second the uncommitted ones, which
            // print nothing when there are none. Any block left out of the commit would therefore
            // add a line.
            EXPECT_EQ("Block00001 3145728\nBlock00002 3145728\nBlock00003 3145728\nBlock00004 1048576\n",
                      Py("c, u = service.get_blob_client('tvx-up', 'sizes/" + name + "').get_block_list('all')\n"
                         "for b in c: print(b.id, b.size)\nprint(*u) if u else None\n"));
        }
    }
    // Detached while the sink is still alive, so the side is left with no pointer to a local
    // object.
    fs->SetEventSink(nullptr, 0);
    EXPECT_EQ(0, fs->Release());
}

// Stopped inside the third block, then resumed with the restart flag: the
// service's block list says which blocks need not go again.
TEST_F(AzureSide, AResumedBlockUploadSendsOnlyTheBlocksTheServiceLacks)
{
    // Kept: both finished blocks stay; replaced: block 1 is another size on
    // the server now; discarded: a committed list dropped the others.
    for (const char* how : {"kept", "replaced", "discarded"}) {
        SCOPED_TRACE(how);
        const bool discarded = std::strcmp(how, "discarded") == 0, replaced = std::strcmp(how, "replaced") == 0;
        CSyncFileSys_Azure* fs = aztest::Open("tvx-up/resume");
        ASSERT_NE(nullptr, fs);
        const std::string name = std::string(how) + ".bin";
        const std::string src = Source(name, 10u << 20);
        const std::u16string stored = WideFromUtf8("/tvx-up/resume/" + name);
        // The stop comes at 7 MiB. The third block covers 6 to 9 MiB, so two blocks are finished
        // and the third is cut off.
        LogSink sink(fs, (6u << 20) + (1u << 20));
        fs->SetEventSink(&sink, 1);
        tagTRANSFER_INFO info = RecordOf(src, 4);
        int resume = 0;
        EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->StoreFile(WideFromUtf8(src).c_str(), stored.c_str(), &info, &resume, 0));
        // `resume` works both ways: the cancelled upload sets it to 1, the second call is given 1,
        // and success puts it back to 0.
        EXPECT_EQ(1, resume);
        FreeTransferInfo(&info);
        // Staged blocks make no visible blob until a list is committed, so the name still counts
        // as absent.
        EXPECT_EQ(0, fs->QueryFileInfo(stored.c_str(), nullptr, nullptr, nullptr, nullptr));
        const std::string blob = "b = service.get_blob_client('tvx-up', 'resume/" + name + "')\n";
        // Five bytes now stand where 3145728 are expected. The size gives the change away, so
        // block 1 must be sent again while block 2 is kept.
        if (replaced) Py(blob + "b.stage_block('Block00001', b'short')\n");   // the library Base64-encodes ids
        // Committing an empty list leaves an empty blob and drops the staged blocks, so nothing
        // remains to resume from.
        if (discarded) Py(blob + "b.commit_block_list([])\n");
        // This sink is what stopped the first upload; left in place, it could stop the resumed one
        // as well.
        fs->SetEventSink(nullptr, 0);
        aztest::Server()->ClearRequestLog();
        info = RecordOf(src, 4);
        resume = 1;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), stored.c_str(), &info, &resume, 1));
        EXPECT_EQ(0, resume);
        FreeTransferInfo(&info);
        const std::string log = aztest::Server()->RequestLog();
        EXPECT_EQ(1, Count(log, "comp=blocklist&blocklisttype=all")) << log;
        for (int block = 1; block <= 4; ++block) {
            SCOPED_TRACE(block);
            // Blocks 3 and 4 never finished, so they go in every case. That makes 3 and 4 for
            // kept, 1, 3 and 4 for replaced, and all four for discarded.
            const int expected = discarded || block >= 3 || (replaced && block == 1) ? 1 : 0;
            // BlockId counts from 0, while the names count from 1. An id is the Base64 form of ten
            // characters such as Block00001, and ten bytes always end in two `=` signs, which the
            // log shows percent-encoded.
            std::string id = Utf8FromWide(CSyncFileSys_Azure::BlockId(block - 1));
            id.replace(id.find('='), 2, "%3D%3D");
            EXPECT_EQ(expected, Count(log, "blockid=" + id))
                << log;
        }
        EXPECT_EQ(Sha256Of(src), BlobSha256("tvx-up", "resume/" + name));
        EXPECT_EQ(0, fs->Release());
    }
}

TEST_F(AzureSide, ListingsOfSubtreesFoldersAndManyPages)
{
    CSyncFileSys_Azure* fs = aztest::Open("tvx-list");
    ASSERT_NE(nullptr, fs);
    // Just `tree/a/` has a marker blob. The folders tree, tree/a/b and tree/f exist solely through
    // the names below them, yet the listing must give each of them once.
    Py("c = service.get_container_client('tvx-list')\n"
       "for n in ['tree/a/', 'tree/a/b/c.txt', 'tree/a/b/d.txt', 'tree/a/e.txt', 'tree/f/g.txt', 'tree/top.txt']:\n"
       "    c.upload_blob(n, b'' if n.endswith('/') else b'abcd')\n");
    DWORD rc = 99;
    // Names come back relative to the listed folder, with backslashes between the parts.
    std::vector<Item> items = ListOf(fs, u"/tvx-list/", -1, 0, &rc);
    EXPECT_EQ(0u, rc);
    std::vector<std::string> names;
    for (const Item& i : items) names.push_back(i.name + (i.folder ? "/" : "") + ":" + std::to_string(i.size));
    // Sorted because the order of a subtree listing is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"tree/:0", "tree\\a/:0", "tree\\a\\b/:0", "tree\\a\\b\\c.txt:4",
                                        "tree\\a\\b\\d.txt:4", "tree\\a\\e.txt:4", "tree\\f/:0", "tree\\f\\g.txt:4",
                                        "tree\\top.txt:4"}),
              names);

    // Folders only, one level: each once, no files.
    items = ListOf(fs, u"/tvx-list/tree/a/", 1, 1, &rc);
    EXPECT_EQ(0u, rc);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("b", items[0].name);
    EXPECT_TRUE(items[0].folder);
    // The file top.txt must be missing here. The names are not sorted first, so the order a, f is
    // checked too.
    items = ListOf(fs, u"/tvx-list/tree/", 1, 1, &rc);
    names.clear();
    for (const Item& i : items) names.push_back(i.name);
    EXPECT_EQ((std::vector<std::string>{"a", "f"}), names);

    // The root lists the containers as folders of the account's own time.
    items = ListOf(fs, u"/", 1, 0, &rc);
    EXPECT_EQ(0u, rc);
    bool seen = false;
    // Looks for one container instead of comparing the whole list, since other tests add
    // containers to the same account.
    for (const Item& i : items) seen = seen || (i.name == "tvx-list" && i.folder && i.precision == 3);
    EXPECT_TRUE(seen);

    // More blobs than one page holds come page by page.
    // (Plain requests under a signed address: the server, not the client,
    // sets the pace.)
    Py("import http.client, threading\n"
       "from datetime import datetime, timedelta\n"
       "from azure.storage.blob import generate_account_sas, ResourceTypes, AccountSasPermissions\n"
       "sas = generate_account_sas('" + std::string(AzuriteServer::kAccount) + "', '" + AzuriteServer::KeyBase64() +
       "', ResourceTypes(object=True), AccountSasPermissions(write=True, create=True),\n"
       "                           datetime.utcnow() + timedelta(hours=1))\n"
       "def put(k):\n"
       "    c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(aztest::Server()->Port()) + ")\n"
       "    for i in range(k, 5003, 8):\n"
       "        c.request('PUT', '/" + std::string(AzuriteServer::kAccount) + "/tvx-list/many/n%05d?%s' % (i, sas), "
       "body=b'x', headers={'x-ms-blob-type': 'BlockBlob', 'x-ms-version': '2021-08-06'})\n"
       "        r = c.getresponse()\n"
       "        r.read()\n"
       "        assert r.status == 201, r.status\n"
       "threads = [threading.Thread(target=put, args=(k,)) for k in range(8)]\n"
       "for t in threads: t.start()\n"
       "for t in threads: t.join()\n");
    aztest::Server()->ClearRequestLog();
    items = ListOf(fs, u"/tvx-list/many/", -1, 0, &rc);
    EXPECT_EQ(0u, rc);
    // The names run from n00000 to n05002. A page holds at most 5000 blobs, so the second request,
    // the one carrying a marker, brings the last three.
    EXPECT_EQ(5003u, items.size());
    const std::string log = aztest::Server()->RequestLog();
    EXPECT_EQ(2, Count(log, "comp=list")) << log;
    EXPECT_EQ(1, Count(log, "&marker=")) << log;
    EXPECT_EQ(0, fs->Release());
}

TEST_F(AzureSide, ASlicedDownloadByParallelWorkersMatches)
{
    CSyncFileSys_Azure* fs = aztest::Open("tvx-up/down");
    ASSERT_NE(nullptr, fs);
    const std::string src = Source("d.bin", 10u << 20);
    int resume = 0;
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/down/d.bin", nullptr, &resume, 1));
    // The workers are given the time the store reports, not that of the local source file.
    FILETIME remote{};
    ASSERT_EQ(1, fs->QueryFileTime(u"/tvx-up/down/d.bin", &remote, nullptr));

    // Two workers share one local file of 3 MiB slices.
    const std::string back = local.Join("back.bin");
    // 10 MiB in slices of 3 MiB makes four: three full ones and one of 1 MiB. The workers get a
    // function that opens a side instead of sharing `fs`, and the last argument clears the log so
    // that the four GET requests counted below are theirs.
    FetchByTwoWorkers([] { return aztest::Open("tvx-up/down"); }, back, 10u << 20, 4, remote,
                      [] { aztest::Server()->ClearRequestLog(); });
    EXPECT_EQ(Sha256Of(src), Sha256Of(back));
    EXPECT_EQ(4, Count(aztest::Server()->RequestLog(), "GET /tvx-up/down/d.bin"));
    EXPECT_EQ(0, fs->Release());
}

// A key is all its bytes: cut at its first zero byte it signs wrongly.
TEST_F(AzureSide, KeysWithZeroBytesSignWholeAndManyContainersAreAllSearched)
{
    const std::string key = AzuriteServer::Key();
    // Without a zero byte in the key the cut copy would equal the whole key, and the check below
    // would prove nothing.
    ASSERT_NE(std::string::npos, key.find('\0'));
    // Built by hand because Open fills in the whole key.
    auto* cut = new CSyncFileSys_Azure();
    CVykPropertyBag bag;
    aztest::Fill(bag, "tvx-ops", key.substr(0, key.find('\0')));
    // Loading accepts the shortened key; it takes a signed request to show that it is wrong.
    ASSERT_EQ(1, cut->LoadSettings(&bag));
    DWORD rc = 0;
    ListOf(cut, u"/tvx-ops/", 1, 0, &rc);
    EXPECT_NE(0u, rc);
    EXPECT_EQ(0, cut->Release());

    // More than one page of containers: an existing one on the second
    // page is found, and one made meanwhile counts as made.
    Py("from concurrent.futures import ThreadPoolExecutor\n"
       "with ThreadPoolExecutor(16) as pool:\n"
       "    list(pool.map(lambda i: service.create_container('zz-many-%03d' % i), range(510)))\n");
    // The server logs a request after answering it: the creations must all
    // be in its log before it is cleared, or late lines land after.
    for (int i = 0; i < 200 && Count(aztest::Server()->RequestLog(), "PUT /tvxacct/zz-many-") < 510; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CSyncFileSys_Azure* fs = aztest::Open("tvx-ops");
    ASSERT_NE(nullptr, fs);
    aztest::Server()->ClearRequestLog();
    // This is the last of the 510 names, 000 to 509. Exactly one list request with a marker shows
    // that it was found on the second page, and no `restype=container` request shows that nothing
    // was created.
    EXPECT_EQ(0u, fs->MakeFolder(u"/zz-many-509"));
    std::string log = aztest::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "comp=list&marker=")) << log;
    EXPECT_EQ(0, Count(log, "restype=container")) << log;
    // Called directly, this skips the search and asks for a container that is already there, as
    // when another client makes it between search and creation. That must count as success.
    EXPECT_EQ(0u, fs->CreateContainer(u"zz-many-509"));
    EXPECT_EQ(0, fs->Release());
}

// --- the listing reader ---

TEST(AzureListing, NamesThatCannotBeLocalAreDroppedAndTheOwnTimeWins)
{
    // The first three names hold a "..", a "." and an empty part, and `p/` is the listed folder
    // itself. The two kept files have Metadata and Properties in opposite order, so the choice of
    // time must not depend on which comes first.
    const char page[] =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ContainerName=\"c\"><Blobs>"
        "<Blob><Name>p/a/../../x</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>"
        "<Blob><Name>p/./y</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>"
        "<Blob><Name>p/a//b</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>"
        "<Blob><Name>p/</Name><Properties><Content-Length>0</Content-Length></Properties></Blob>"
        "<Blob><Name>p/own.txt</Name><Metadata><lastmodified>Wed, 01 Jan 2020 00:00:00 GMT</lastmodified></Metadata>"
        "<Properties><Last-Modified>Thu, 02 Jan 2020 00:00:00 GMT</Last-Modified><Content-Length>7</Content-Length>"
        "</Properties></Blob>"
        "<Blob><Name>p/service.txt</Name><Properties><Last-Modified>Thu, 02 Jan 2020 00:00:00 GMT</Last-Modified>"
        "<Content-Length>3</Content-Length></Properties><Metadata><other>x</other></Metadata></Blob>"
        "<BlobPrefix><Name>p/sub/</Name></BlobPrefix>"
        "</Blobs><NextMarker>2!84!MDAwMDE0IXAvc2VydmljZS50eHQ-&amp;</NextMarker></EnumerationResults>";
    // Parsing needs no loaded settings and no server, so a bare object will do.
    CSyncFileSys_Azure fs;
    LogSink sink;
    fs.SetEventSink(&sink, 1);
    tagAZURE_LISTING_PAGE request;
    // Cuts the two characters of `p/` off each name: `p/own.txt` becomes `own.txt`, and `p/`
    // itself would be left empty and is not listed.
    request.prefixLength = 2;
    request.oneLevel = true;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    std::u16string marker;
    ASSERT_EQ(0u, fs.ParseBlobList(page, request, list, capacity, marker));
    // The marker comes back with `&amp;` decoded to `&`, ready to be encoded again for the next
    // request.
    EXPECT_EQ(u"2!84!MDAwMDE0IXAvc2VydmljZS50eHQ-&", marker);
    std::vector<std::string> names;
    for (const Item& i : Listed(list, capacity))
        names.push_back(i.name + (i.folder ? "/" : "") + " " + std::to_string(i.size) + " " + std::to_string(i.precision));
    // The folder from BlobPrefix comes first although it stands last in the page. own.txt has its
    // metadata time with precision 3, while service.txt has no such item and falls back to the
    // service's time with 11.
    EXPECT_EQ((std::vector<std::string>{"sub/ 0 0", "own.txt 7 3", "service.txt 3 11"}), names);
    EXPECT_TRUE(sink.Has("Refused name \"p/a/../../x\": the decoded name would lead out of its folder."));
    EXPECT_TRUE(sink.Has("Refused name \"p/./y\""));
    EXPECT_TRUE(sink.Has("Refused name \"p/a//b\""));

    // A page that is no XML fails with the parser's text.
    list = nullptr;
    // The page ends inside open elements. `list` was reset first because Listed has already freed
    // the earlier buffer.
    EXPECT_NE(0u, fs.ParseBlobList("<EnumerationResults><Blobs>", request, list, capacity, marker));
    std::free(list);
    // The sink was declared after the side and is destroyed before it, so it has to be detached
    // here.
    fs.SetEventSink(nullptr, 0);
}

} // namespace

// An endpoint named by address and port (the emulator as it listens, no
// host names for its accounts): the account goes in the request path, the
// port is the one given, and a copy names its source the same way.
TEST_F(AzureSide, AnEndpointWithAPortIsReachedWithTheAccountInThePath)
{
    // The connect-to map is switched off so that the address and port in the settings are what is
    // really reached.
    WinHttpSetTestConnectTo("");
    auto* fs = new CSyncFileSys_Azure();
    CVykPropertyBag bag;
    aztest::Fill(bag, "tvx-ops/port");
    bag.SetString("EndpointDomain", WideFromUtf8("127.0.0.1:" + std::to_string(aztest::Server()->Port())).c_str());
    EXPECT_EQ(1, fs->LoadSettings(&bag));
    const std::string src = Source("p.bin", 5000);
    tagTRANSFER_INFO info = RecordOf(src, 1);
    int resume = 0;
    EXPECT_EQ(0u, fs->MakeFolder(u"/tvx-ops/port"));
    // The space in this name and the percent sign in the next must survive encoding, both in the
    // request path and in the source address of the copy.
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-ops/port/a b.bin", &info, &resume, 1));
    EXPECT_EQ(0u, fs->RenameFile(u"/tvx-ops/port/a b.bin", u"/tvx-ops/port/c%d.bin"));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_EQ(0u, fs->ListFolder(u"/tvx-ops/port/", list, capacity, 1, 0, 0));
    // The new name must be listed and the old one gone, so the rename has to remove its source
    // after copying it.
    EXPECT_NE(nullptr, FindFileListItem(u"c%d.bin", list, capacity));
    EXPECT_EQ(nullptr, FindFileListItem(u"a b.bin", list, capacity));
    std::free(list);
    CBuf back;
    EXPECT_EQ(0u, fs->ReadFileData(u"/tvx-ops/port/c%d.bin", &back, 10000, 1));
    EXPECT_EQ(5000u, back.Size());
    fs->Release();
    // The map holds for the whole program, so the tests that follow need it back. The checks above
    // are EXPECT for that reason: a fatal one would return before this line.
    WinHttpSetTestConnectTo(AzuriteServer::Host() + ":80:" + std::to_string(aztest::Server()->Port()));
}
