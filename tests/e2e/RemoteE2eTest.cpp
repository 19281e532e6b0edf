// Remote sides as users meet them, a row per kind a test can stand up on
// 127.0.0.1: a tree with times years back and awkward names mirrored up,
// read back by an independent client (names, sizes, sha256, the times the
// kind keeps), an unchanged rerun that writes nothing on the server, a
// change of which only the change moves, a mirror down into an empty
// folder equal to the source byte for byte and in times, and a rerun down
// that fetches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CountingRelay.h"
#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/AzuriteServer.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/MotoServer.h"
#include "support/PyftpdServer.h"
#include "support/TestCa.h"
#include "support/S3rverServer.h"
#include "support/SshdServer.h"
#include "support/StandInProcess.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

namespace {

using namespace remoterow;

// FTP over TLS (explicit, data protected) on pyftpdlib, which lists with
// MLSD and sets times. The service program trusts the test's CA as users
// trust theirs, through the system's certificate store (SSL_CERT_FILE).
class FtpsRemote : public FolderRemote {
public:
    FtpsRemote() : m_server(PyftpdServer::Options{m_ca.CertFile(), m_ca.KeyFile()})
    {
        RunTool("mkdir -p " + Q(Backing()));
        setenv("SSL_CERT_FILE", m_ca.CaFile().c_str(), 1);
    }
    ~FtpsRemote() override { unsetenv("SSL_CERT_FILE"); }
    std::string Error() const override { return m_ca.Error().empty() ? m_server.Error() : m_ca.Error(); }
    std::string Backing() const override { return m_server.RootFolder() + "/pub"; }
    E2eSide Side() const override
    {
        const unsigned port = m_server.Port();
        return E2eSide{SIDE_FTP, "/pub", [port](CVykPropertyBag& bag) {
                           bag.SetString("szServer", u"localhost");
                           bag.SetInt("iPort", int(port));
                           bag.SetString("szUser", u"");
                           bag.SetProtectedString("szPassword", u"");
                           bag.SetInt("iUseSSL", 2);
                           bag.SetInt("bProtectDataChannel", 1);
                           bag.SetInt("bPassive", 1);
                           bag.SetString("strRootDir", u"/pub");
                       }};
    }

private:
    TestCa m_ca;
    PyftpdServer m_server;
};

// Apache's mod_dav: files in its folder, their own times in a property of
// their own (not the folder's file times).
// boto3 on a path-style endpoint: key -> size sha256 own-time, and the
// ETag with LastModified as the signature.
std::string BotoScript(const std::string& endpoint, const std::string& key, const std::string& secret,
                       const std::string& bucket, const std::string& prefix, bool signatures)
{
    return "import boto3, hashlib, email.utils\nfrom botocore.config import Config\n"
           "s3 = boto3.client('s3', endpoint_url='http://" + endpoint + "', aws_access_key_id='" + key +
           "', aws_secret_access_key='" + secret + "', region_name='us-east-1', config=Config(s3={'addressing_style': 'path'}))\n"
           "for page in s3.get_paginator('list_objects').paginate(Bucket='" + bucket + "', Prefix='" + prefix + "/'):\n"
           "    for o in page.get('Contents', []):\n"
           "        k = o['Key'][" + std::to_string(prefix.size() + 1) + ":]\n"
           "        if not k or k.endswith('/'): continue\n" +
           (signatures ? "        print(k + '\\t' + o['ETag'] + ' ' + o['LastModified'].isoformat())\n"
                       : "        r = s3.get_object(Bucket='" + bucket + "', Key=o['Key'])\n"
                         "        body = r['Body'].read()\n"
                         "        t = r['Metadata'].get('lastmodified')\n"
                         "        s = int(email.utils.parsedate_to_datetime(t).timestamp()) if t else -1\n"
                         "        print(k + '\\t' + str(len(body)) + ' ' + hashlib.sha256(body).hexdigest() + ' ' + str(s))\n");
}

class S3rverRemote : public Remote {
public:
    S3rverRemote() : m_server(S3rverServer::Options{false, {}, {}}) {}
    std::string Error() const override { return m_server.Error(); }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
    E2eSide Side() const override { return S3Side(Endpoint(), S3rverServer::AccessKey(), S3rverServer::SecretKey()); }
    Listing Stored() override
    {
        return Lines(Python(BotoScript(Endpoint(), S3rverServer::AccessKey(), S3rverServer::SecretKey(), "tvx-e2e", "tree", false)));
    }
    Listing Signatures() override
    {
        return Lines(Python(BotoScript(Endpoint(), S3rverServer::AccessKey(), S3rverServer::SecretKey(), "tvx-e2e", "tree", true)));
    }
    // An object under the tree, stored by boto3.
    void Put(const std::string& name, const std::string& body)
    {
        Python(BotoScript(Endpoint(), S3rverServer::AccessKey(), S3rverServer::SecretKey(), "tvx-e2e", "none", true) +
               "s3.put_object(Bucket='tvx-e2e', Key='tree/" + name + "', Body=b'" + body + "')\n");
    }

private:
    S3rverServer m_server;
};

// moto's server, when it is installed.
class MotoRemote : public Remote {
public:
    std::string Error() const override { return m_server.Error(); }
    bool Missing() const { return m_server.Missing(); }
    E2eSide Side() const override { return S3Side(m_server.Endpoint(), "tvx-key", "tvx-secret"); }
    Listing Stored() override { return Lines(Python(BotoScript(m_server.Endpoint(), "k", "s", "tvx-e2e", "tree", false))); }
    Listing Signatures() override { return Lines(Python(BotoScript(m_server.Endpoint(), "k", "s", "tvx-e2e", "tree", true))); }

private:
    MotoServer m_server;
};

class AzureRemote : public Remote {
public:
    AzureRemote()
    {
        if (m_server.Error().empty()) m_server.Python("service.create_container('tvx-e2e')\n");
    }
    std::string Error() const override { return m_server.Error(); }
    E2eSide Side() const override
    {
        const std::string domain = "127.0.0.1:" + std::to_string(m_server.Port());
        return E2eSide{SIDE_AZURE, "/tvx-e2e/tree", [domain](CVykPropertyBag& bag) {
                           const std::string key = AzuriteServer::Key();
                           bag.SetString("strRootDir", u"/tvx-e2e/tree");
                           bag.SetString("strAccount", WideFromUtf8(AzuriteServer::kAccount).c_str());
                           bag.SetProtectedData("strScretAccessKeyID", key.data(), uint32_t(key.size()));
                           bag.SetString("bUseHttps", u"0");
                           bag.SetInt("bEmulator", 1);
                           bag.SetString("EndpointDomain", WideFromUtf8(domain).c_str());
                       }};
    }
    // A blob under the tree, stored by the Azure client.
    void Put(const std::string& name, const std::string& body)
    {
        m_server.Python("service.get_container_client('tvx-e2e').upload_blob('tree/" + name + "', b'" + body +
                        "', overwrite=True)\n");
    }
    Listing Stored() override
    {
        return Lines(m_server.Python(
            "import hashlib, email.utils\nc = service.get_container_client('tvx-e2e')\n"
            "for b in c.list_blobs(name_starts_with='tree/', include=['metadata']):\n"
            "    k = b.name[5:]\n"
            "    if not k or k.endswith('/'): continue\n"
            "    body = c.download_blob(b.name).readall()\n"
            "    t = (b.metadata or {}).get('lastmodified')\n"
            "    s = int(email.utils.parsedate_to_datetime(t).timestamp()) if t else -1\n"
            "    print(k + '\\t' + str(len(body)) + ' ' + hashlib.sha256(body).hexdigest() + ' ' + str(s))\n"));
    }
    Listing Signatures() override
    {
        return Lines(m_server.Python("c = service.get_container_client('tvx-e2e')\n"
                                     "for b in c.list_blobs(name_starts_with='tree/'):\n"
                                     "    if not b.name.endswith('/'): print(b.name[5:] + '\\t' + str(b.etag) + ' ' + b.last_modified.isoformat())\n"));
    }

private:
    AzuriteServer m_server;
};

// The storage stand-in answering for 127.0.0.1 itself, so a side that
// names it by address reaches it as the service (bucket.host in Host).
class GcsRemote : public Remote, public StandInProcess {
public:
    static constexpr const char* kAccess = "GOOGTS7C7FUP3AIRVJTE2BCD";
    static constexpr const char* kSecret = "bGoa+V7g/yqDXvKRqq+JTFn4uQZbPiQJo4pf9RzJ";
    GcsRemote()
    {
        RunTool("mkdir -p " + Q(m_dir.Join("root")));
        const std::string line = Start("gcs_standin.py",
                                       {"--root", m_dir.Join("root"), "--access", kAccess, "--secret", kSecret, "--host", "127.0.0.1"},
                                       false);
        m_port = unsigned(std::atoi(line.c_str()));
        if (!m_port && m_error.empty()) m_error = "the storage stand-in did not start";
    }
    std::string Error() const override { return m_error; }
    E2eSide Side() const override
    {
        const std::string server = "127.0.0.1:" + std::to_string(m_port);
        return E2eSide{SIDE_GOOGLE_STORAGE, "/tvx-e2e/tree", [server](CVykPropertyBag& bag) {
                           bag.SetString("Server", WideFromUtf8(server).c_str());
                           bag.SetString("strRootDir", u"/tvx-e2e/tree");
                           bag.SetString("strAccessKeyID", WideFromUtf8(kAccess).c_str());
                           bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(kSecret).c_str());
                           bag.SetString("bUseHttps", u"0");
                       }};
    }
    // The stand-in keeps each object as <bucket>/<name>.__obj beside its
    // metadata (.__meta.json): read there.
    Listing Stored() override { return StandInObjects(m_dir.Join("root") + "/tvx-e2e/tree", "x-goog-meta-lastmodified", false); }
    Listing Signatures() override { return StandInObjects(m_dir.Join("root") + "/tvx-e2e/tree", "", true); }
    void Put(const std::string& name, const std::string& body) { PutStandInObject(m_dir.Join("root") + "/tvx-e2e/tree", name, body); }

    // An object laid below top as a stand-in keeps them (a new generation).
    static void PutStandInObject(const std::string& top, const std::string& name, const std::string& body)
    {
        const std::string path = top + "/" + name;
        RunTool("mkdir -p " + Q(path.substr(0, path.rfind('/'))));
        WriteFileAt(path + ".__obj", body, kOldTime);
        Python("import hashlib, json, time\njson.dump({'headers': {}, 'md5': hashlib.md5(b'" + body +
               "').hexdigest(), 'time': time.time(), 'generation': int(time.time() * 1000)}, open('" + path +
               ".__meta.json', 'w'))\n");
    }

    // The objects a stand-in keeps below top as <name>.__obj beside their
    // metadata (.__meta.json, the request's headers): read there.
    static Listing StandInObjects(const std::string& top, const std::string& timeHeader, bool signatures)
    {
        return Lines(Python(
            "import hashlib, json, os, email.utils\ntop = '" + top + "'\n"
            "for root, _, files in os.walk(top):\n"
            "    for f in files:\n"
            "        if not f.endswith('.__obj'): continue\n"
            "        p = os.path.join(root, f)\n"
            "        rel = os.path.relpath(p, top)[:-6]\n"
            "        if not rel or rel.endswith('/') or rel == '.': continue\n"
            "        st = os.stat(p)\n" +
            (signatures ? std::string("        print(rel + '\\t' + str(st.st_ino) + ' ' + str(st.st_mtime_ns))\n")
                        : std::string("        body = open(p, 'rb').read()\n"
                                      "        meta = json.load(open(p[:-6] + '.__meta.json'))\n"
                                      "        t = ''\n"
                                      "        for k, v in (meta.get('headers') or meta).items():\n"
                                      "            if isinstance(v, str) and k.lower() == '" + timeHeader + "': t = v\n"
                                      "        s = int(email.utils.parsedate_to_datetime(t).timestamp()) if t else -1\n"
                                      "        print(rel + '\\t' + str(len(body)) + ' ' + hashlib.sha256(body).hexdigest() + ' ' + str(s))\n"))));
    }
};

// The object-store stand-in with its catalogue naming the storage on
// 127.0.0.1 with its port, and its token service over plain HTTP.
class SwiftRemote : public Remote, public StandInProcess {
public:
    static constexpr const char* kUser = "tvx-e2e";
    static constexpr const char* kApiKey = "e2e-key";
    static constexpr const char* kAccount = "MossoCloudFS_e2e";
    SwiftRemote()
    {
        RunTool("mkdir -p " + Q(m_dir.Join("root") + "/tvx-e2e"));
        const std::string line = Start("swift_standin.py", {"--root", m_dir.Join("root"), "--user", kUser, "--api-key", kApiKey,
                                                            "--account", kAccount, "--storage-here"},
                                       false);
        std::istringstream ports(line);
        ports >> m_storagePort >> m_identityPort;
        m_port = m_storagePort;   // where the control endpoint is
        if (!m_identityPort && m_error.empty()) m_error = "the object-store stand-in did not start";
    }
    std::string Error() const override { return m_error; }
    E2eSide Side() const override
    {
        const std::string identity = "http://127.0.0.1:" + std::to_string(m_identityPort) + "/v2.0/tokens";
        return E2eSide{SIDE_RACKSPACE, "/tvx-e2e/tree", [identity](CVykPropertyBag& bag) {
                           bag.SetString("strRootDir", u"/tvx-e2e/tree");
                           bag.SetString("strAccessKeyID", WideFromUtf8(kUser).c_str());
                           bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(kApiKey).c_str());
                           bag.SetString("bUseHttps", u"0");
                           bag.SetInt("iRegion", 0);
                           bag.SetString("strIdentityUrlUS", WideFromUtf8(identity).c_str());
                       }};
    }
    Listing Stored() override
    {
        return GcsRemote::StandInObjects(m_dir.Join("root") + "/tvx-e2e/tree", "x-object-meta-lastmodified", false);
    }
    Listing Signatures() override { return GcsRemote::StandInObjects(m_dir.Join("root") + "/tvx-e2e/tree", "", true); }
    // Where the stand-in keeps the tree's objects.
    std::string Folder() const { return m_dir.Join("root") + "/tvx-e2e/tree"; }
    // An object under the tree, laid into the stand-in's folder as it keeps them.
    void Put(const std::string& name, const std::string& body) { GcsRemote::PutStandInObject(Folder(), name, body); }

private:
    unsigned m_storagePort = 0, m_identityPort = 0;
};

TEST(RemoteMirror, Sftp)
{
    SftpRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, Ftp)
{
    FtpRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, FtpsOnPyftpdlib)
{
    FtpsRemote r;
    MirrorUpAndDown(r);
}

// Each worker's own connection protects its data channel too.
TEST(RemoteMirror, FtpsOnPyftpdlibWithWorkers)
{
    FtpsRemote r;
    MirrorUpAndDown(r, {}, {}, 4);
}

TEST(RemoteMirror, WebDavOnApache)
{
    WebDavRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, S3OnS3rver)
{
    S3rverRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, S3OnMoto)
{
    MotoRemote r;
    if (r.Missing()) GTEST_SKIP() << r.Error();
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, AzureOnAzurite)
{
    AzureRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, SwiftStandIn)
{
    SwiftRemote r;
    MirrorUpAndDown(r);
}

TEST(RemoteMirror, GoogleStorageStandIn)
{
    GcsRemote r;
    MirrorUpAndDown(r);
}

}   // namespace

// A wrong key or secret: the run fails, and the server's own error code and
// message (its XML error document) reach the run's error table and its
// log, not a bare status line or an unknown error.
TEST(RemoteRefusal, TheServersCodeAndMessageReachTheErrorTableAndTheLog)
{
    S3rverRemote s3;
    GcsRemote gcs;
    AzureRemote azure;
    // Azure's key is base64: a wrong one of the right form.
    const std::string wrongKey = "V3JvbmdXcm9uZ1dyb25nV3JvbmdXcm9uZ1dyb25nV3Jvbmc=";
    struct Row {
        const char* name;
        Remote& remote;
        std::function<void(CVykPropertyBag&)> spoil;
        const char* code;   // the server's
    } rows[] = {
        {"S3 on s3rver", s3, [](CVykPropertyBag& bag) { bag.SetString("strAccessKeyID", u"TVXWRONGKEY"); },
         "InvalidAccessKeyId"},
        {"Google Storage stand-in", gcs,
         [](CVykPropertyBag& bag) { bag.SetProtectedString("strScretAccessKeyID", u"wrong-secret"); },
         "SignatureDoesNotMatch"},
        {"Azure on azurite", azure,
         [&](CVykPropertyBag& bag) {
             bag.SetProtectedData("strScretAccessKeyID", wrongKey.data(), uint32_t(wrongKey.size()));
         },
         "AuthorizationFailure"}};
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ("", row.remote.Error());
        E2eScratch s;
        MakeTree(s.Path("one"), {{"a.txt", "a"}});
        E2eSide side = row.remote.Side();
        const auto good = side.settings;
        const auto spoil = row.spoil;
        side.settings = [good, spoil](CVykPropertyBag& bag) {
            good(bag);
            spoil(bag);
        };
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), side);
        p.Save();
        const E2eRun run = s.Run(p, t);
        EXPECT_NE(0, run.exitCode) << run;
        const std::string table = LastRunErrorTexts(s.Root(), t);
        const std::string log = run.out + run.err + s.AppLog();
        EXPECT_NE(std::string::npos, table.find(row.code)) << table << "\n" << log;
        EXPECT_NE(std::string::npos, log.find(row.code)) << table << "\n" << log;
        EXPECT_EQ(std::string::npos, (table + log).find("Unknown Error")) << table << "\n" << log;
    }
}

// A row of RemoteRows (row(remote, put)) on each object store, whose
// rename is a copy and a delete.
void OnEveryObjectStore(
    const std::function<void(Remote&, const std::function<void(const std::string&, const std::string&)>&)>& row)
{
    S3rverRemote s3;
    AzureRemote azure;
    SwiftRemote swift;
    GcsRemote gcs;
    struct Row {
        const char* name;
        Remote& remote;
        std::function<void(const std::string&, const std::string&)> put;
    } rows[] = {
        {"S3 on s3rver", s3, [&](const std::string& n, const std::string& b) { s3.Put(n, b); }},
        {"Azure on azurite", azure, [&](const std::string& n, const std::string& b) { azure.Put(n, b); }},
        {"Swift stand-in", swift, [&](const std::string& n, const std::string& b) { swift.Put(n, b); }},
        {"GCS stand-in", gcs, [&](const std::string& n, const std::string& b) { gcs.Put(n, b); }},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        row(r.remote, r.put);
    }
}

// Temporaries a stopped run left on the object stores (see LeftTemporariesRow).
TEST(RemoteLeftovers, TemporariesAStoppedRunLeftAreRemovedByTheNextRun) { OnEveryObjectStore(LeftTemporariesRow); }

// See InterruptedReplaceRow.
TEST(RemoteLeftovers, AReplaceStoppedInsideTheRenameIsTakenBackByTheNextRun) { OnEveryObjectStore(InterruptedReplaceRow); }

// On vsftpd (times kept in the run's own records): a file renamed to or
// from a name with '[' inside a folder whose name holds '%' goes up once;
// the next unchanged run sends nothing.
TEST(RemoteNames, ARenamedFileWithABracketInAPercentFolderGoesUpOnce)
{
    FtpRemote r;
    ASSERT_EQ("", r.Error());
    const std::pair<const char*, const char*> renames[] = {{"x.txt", "a[1].txt"}, {"a[1].txt", "x.txt"}};
    for (const auto& [from, to] : renames) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        RunTool("rm -rf " + Q(r.Backing()) + "/*");
        E2eScratch s;
        const std::string one = s.Path("one");
        MakeTree(one, {{std::string("p%/") + from, "x"}, {"p%/y.txt", "y"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), r.Side());
        p.Save();
        const E2eRun up = s.Run(p, t);
        ASSERT_EQ(0, up.exitCode) << up << s.AppLog();
        ASSERT_EQ(0, RunTool("mv " + Q(one + "/p%/" + from) + " " + Q(one + "/p%/" + to)));
        const E2eRun renamed = s.Run(p, t);
        ASSERT_EQ(0, renamed.exitCode) << renamed << s.AppLog();
        EXPECT_EQ(Expected(one, false), r.Stored());
        EXPECT_MOVES_NOTHING(s, p, t, one);
    }
}

// Swift: a run replacing a file stores it under its temporary name, then
// renames it (a copy and a delete). Killed once that name is on the server,
// or inside the rename (the stand-in holds the temporary's delete: the new
// file stands under its name), the run leaves the temporary; with the
// source put back as it was, the next run removes it and the server holds
// the old file.
TEST(RemoteLeftovers, AKilledReplaceOnSwiftLeavesNoTemporaryAfterTheNextRun)
{
    SwiftRemote r;
    ASSERT_EQ("", r.Error());
    for (const bool insideRename : {false, true}) {
        SCOPED_TRACE(insideRename ? "killed inside the rename" : "killed once the temporary is stored");
        RunTool("rm -rf " + Q(r.Folder()));
        E2eScratch s;
        const std::string one = s.Path("one");
        const std::string old = RandomBytes(8u << 20), changed = RandomBytes(8u << 20);
        MakeTree(one, {{"big.bin", old}, {"a b#.txt", "a"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), r.Side());
        p.Save();
        const E2eRun up = s.Run(p, t);
        ASSERT_EQ(0, up.exitCode) << up << s.AppLog();
        const Listing stored = r.Stored();
        const int64_t oldNs = Snapshot(one)["big.bin"].mtimeNs;
        const std::string temp = r.Folder() + "/~tvx~big.bin.__obj";
        WriteFileAt(one + "/big.bin", changed, E2eTime{kOldTime.sec + 86400 * 30, 0});
        r.ClearLog();
        if (insideRename) ASSERT_TRUE(r.Control("{\"hold_deletes\": \"~tvx~\"}"));
        const E2eRun killed = s.RunKilledWhen(p, t, [&] {
            if (!insideRename) return access(temp.c_str(), F_OK) == 0;
            for (const std::string& line : r.LogLines())
                if (line.find("\"held\"") != std::string::npos) return true;
            return false;
        });
        if (insideRename) ASSERT_TRUE(r.Control("{\"hold_deletes\": \"\"}"));
        ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
        ASSERT_EQ(0, access(temp.c_str(), F_OK)) << "no temporary left";
        if (insideRename) ASSERT_NE(stored, r.Stored()) << "the rename's copy was not made";
        // Back as it was.
        WriteFileAt(one + "/big.bin", old, E2eTime{oldNs / 1000000000, long(oldNs % 1000000000)});
        const E2eRun rerun = s.Run(p, t);
        EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
        EXPECT_NE(0, access(temp.c_str(), F_OK)) << s.AppLog();
        EXPECT_EQ(stored, r.Stored()) << s.AppLog();
        EXPECT_MOVES_NOTHING(s, p, t, one);
    }
}

// Names ending in a blank on the object stores: stored under the name as it
// is (the independent client sees the blank), not sent again by an
// unchanged rerun, fetched as they are, and a mirror down over the
// identical copy neither fetches nor deletes them.
TEST(RemoteNames, TrailingBlanksTravelToAndFromObjectStores)
{
    S3rverRemote s3;
    AzureRemote azure;
    GcsRemote gcs;
    SwiftRemote swift;
    for (Remote* r : std::initializer_list<Remote*>{&s3, &azure, &gcs, &swift})
        NamesUpAndDown(*r,
                       {
                           {"ends in a blank ", "blank\n"},
                           {"two blanks 100%  ", "blanks\n"},
                           {"Ends In A Blank ", "its case twin\n"},
                           {"cafe\xCC\x81 #1 ", "nfd\n"},
                           {"folder #1 /inside.txt", "in a folder ending in a blank\n"},
                           {"plain.txt", "plain\n"},
                       },
                       true, true);
}

// boto3 on the S3 server, and a script storing objects below tree/ with
// their own times in the metadata (the bucket made first).
static std::string S3rverClient(const S3rverRemote& r)
{
    return "import boto3\nfrom botocore.config import Config\n"
           "s3 = boto3.client('s3', endpoint_url='http://" + r.Endpoint() + "', aws_access_key_id='" + S3rverServer::AccessKey() +
           "', aws_secret_access_key='" + S3rverServer::SecretKey() +
           "', region_name='us-east-1', config=Config(s3={'addressing_style': 'path'}))\n";
}

static void PutTimedObjects(const S3rverRemote& r, const std::vector<std::pair<std::string, std::string>>& objects)
{
    std::string script = S3rverClient(r) + "try:\n    s3.create_bucket(Bucket='tvx-e2e')\nexcept Exception:\n    pass\n";
    for (const auto& [name, time] : objects)
        script += "s3.put_object(Bucket='tvx-e2e', Key='tree/" + name + "', Body='" + name + "'.encode(), Metadata={'lastmodified': '" +
                  time + "'})\n";
    Python(script);
}

// A file dated exactly 1601-01-01 00:00:00 UTC, the first moment a file
// time holds, kept in an S3 object's own-time metadata: it is a time, not
// "no time". A mirror to another folder of the bucket stores that date
// (boto3 reads it back), and an unchanged rerun copies nothing.
TEST(RemoteTimes, TheFirstFileTimeTravelsBetweenS3FoldersAndIsNotCopiedAgain)
{
    S3rverRemote r;
    ASSERT_EQ("", r.Error());
    const std::string first = "Mon, 01 Jan 1601 00:00:00 GMT", old = "Sat, 03 Feb 2001 04:05:06 GMT";
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"1601 100%.txt", first}, {"#1 Cafe\xCC\x81.txt", first}, {"Case.txt", first},
        {"case.txt", old},        {"sub/deep #2.txt", first},     {"2001.txt", old},
    };
    const std::string client = S3rverClient(r);
    PutTimedObjects(r, objects);
    E2eScratch s;
    E2eProject p(s.Path("p.qmvr"));
    E2eSide copy = r.Side();
    copy.folder = "/tvx-e2e/copy";
    const auto fill = copy.settings;
    copy.settings = [fill](CVykPropertyBag& bag) {
        fill(bag);
        bag.SetString("strRootDir", u"tvx-e2e/copy");
    };
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, r.Side(), copy);
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    const std::string times = Python(
        client +
        "for page in s3.get_paginator('list_objects').paginate(Bucket='tvx-e2e', Prefix='copy/'):\n"
        "    for o in page.get('Contents', []):\n"
        "        if o['Key'].endswith('/'): continue\n"
        "        h = s3.head_object(Bucket='tvx-e2e', Key=o['Key'])\n"
        "        print(o['Key'][5:] + '\\t' + h['Metadata'].get('lastmodified', '-'))\n");
    EXPECT_EQ(Listing(objects.begin(), objects.end()), Lines(times));
    EXPECT_MOVES_NOTHING(s, p, t);
}

// The same first file time mirrored down to a local folder, whose file
// system keeps no time before 1901-12-13 20:45:52 UTC (32-bit seconds):
// the copy gets that nearest time, never the copy's own, and an unchanged
// rerun copies nothing; the other old time is kept as it is. A kill -9
// half-way and a rerun leave the same tree.
TEST(RemoteTimes, TheFirstFileTimeComesDownAsTheEarliestLocalTime)
{
    S3rverRemote r;
    ASSERT_EQ("", r.Error());
    const std::string first = "Mon, 01 Jan 1601 00:00:00 GMT", old = "Sat, 03 Feb 2001 04:05:06 GMT";
    std::vector<std::pair<std::string, std::string>> objects = {
        {"1601 100%.txt", first}, {"#1 Cafe\xCC\x81.txt", first}, {"Case.txt", first},
        {"case.txt", old},        {"sub/deep #2.txt", first},     {"2001.txt", old},
    };
    for (int i = 0; i < 60; ++i) objects.push_back({"many/f" + std::to_string(i) + ".txt", i % 2 ? first : old});
    PutTimedObjects(r, objects);
    E2eScratch s;
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, r.Side(), LocalSide(s.Path("two")));
    p.Save();
    // The local times as the file system reads them back (stat, seconds).
    auto localTimes = [&] {
        std::string out;
        RunTool("cd " + Q(s.Path("two")) + " && find . -type f -printf '%P\\t%T@\\n' | LC_ALL=C sort", &out);
        return out;
    };
    std::string expected;
    {
        std::vector<std::pair<std::string, std::string>> sorted = objects;
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [name, time] : sorted)
            expected += name + "\t" + (time == first ? "-2147483648.0000000000" : "981173106.0000000000") + "\n";
    }
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(s.Path("two")) > 20; });
    EXPECT_TRUE(killed.exitCode == 137 || killed.exitCode == 0) << killed;
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ(expected, localTimes());
    std::string contents;
    RunTool("cd " + Q(s.Path("two")) + " && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -I{} sh -c 'printf \"%s=\" \"$1\"; cat \"$1\"; echo' _ {}", &contents);
    std::string wanted;
    {
        std::vector<std::string> names;
        for (const auto& o : objects) names.push_back("./" + o.first);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) wanted += n + "=" + n.substr(2) + "\n";
    }
    EXPECT_EQ(wanted, contents);
    EXPECT_MOVES_NOTHING(s, p, t, s.Path("two"));
}
