// A multipart upload to S3 killed with SIGKILL, then run again through the
// service program: the rerun finds the upload the killed run began (the
// service lists it), sends only the parts the server does not hold (the
// bytes counted by a relay before the server, the parts by its request
// log), completes it into an object equal to the source (boto3), and no
// upload stays open. On s3rver (behind a front that lists parts) and on
// moto, whose part listings have a root of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "CountingRelay.h"
#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/MotoServer.h"
#include "support/S3rverServer.h"
#include "support/ToolRun.h"

namespace {

// The server under test: s3rver behind its recording front, or moto
// (which keeps no request log; its parts are counted by boto3).
class ResumeServer {
public:
    explicit ResumeServer(bool moto)
    {
        if (moto) m_moto = std::make_unique<MotoServer>();
        else m_s3rver = std::make_unique<S3rverServer>(S3rverServer::Options{});
    }
    bool Missing() const { return m_moto && m_moto->Missing(); }
    std::string Error() const { return m_moto ? m_moto->Error() : m_s3rver->Error(); }
    unsigned Port() const { return m_moto ? m_moto->Port() : m_s3rver->Port(); }
    const char* Key() const { return m_moto ? "tvx-key" : S3rverServer::AccessKey(); }
    const char* Secret() const { return m_moto ? "tvx-secret" : S3rverServer::SecretKey(); }
    // Whether a part is stored; without the front's count, true once more
    // than half the file went out one part after another (each part's
    // answer comes before the next part).
    bool PartStored() const { return m_moto || m_s3rver->StoredParts() > 0; }
    size_t StoredParts() const { return m_moto ? 0 : m_s3rver->StoredParts(); }
    bool Logs() const { return !m_moto; }
    std::string RequestLog() const { return m_moto ? "" : m_s3rver->RequestLog(); }
    void ClearRequestLog() const
    {
        if (!m_moto) m_s3rver->ClearRequestLog();
    }

private:
    std::unique_ptr<MotoServer> m_moto;
    std::unique_ptr<S3rverServer> m_s3rver;
};

std::string Boto(const ResumeServer& server, const std::string& body)
{
    const std::string script =
        "import boto3, hashlib, email.utils\nfrom botocore.config import Config\n"
        "s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" + std::to_string(server.Port()) +
        "', aws_access_key_id='" + server.Key() + "', aws_secret_access_key='" + server.Secret() +
        "', region_name='us-east-1', config=Config(s3={'addressing_style': 'path'}))\n" + body;
    std::string out;
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
    return out;
}

// "uploads parts bytes" of the open uploads under the key, as the service lists them.
std::string OpenUploads(const ResumeServer& server)
{
    return Boto(server,
                "n = p = b = 0\n"
                "for u in s3.list_multipart_uploads(Bucket='tvx-e2e').get('Uploads', []):\n"
                "    n += 1\n"
                "    for part in s3.list_parts(Bucket='tvx-e2e', Key=u['Key'], UploadId=u['UploadId']).get('Parts', []):\n"
                "        p += 1\n"
                "        b += part['Size']\n"
                "print(n, p, b)\n");
}

// The task's worker counts of the killed run and of the rerun: with
// workers the parts go up side by side on their connections (and the
// rerun's may be other ones), and the file is cut into other parts.
struct S3ResumeWorkers {
    uint32_t killed, rerun;
    bool moto = false;
};
class S3Resume : public ::testing::TestWithParam<S3ResumeWorkers> {};

TEST_P(S3Resume, AKilledMultipartUploadToS3IsContinued)
{
    const ResumeServer server(GetParam().moto);
    if (server.Missing()) GTEST_SKIP() << server.Error();
    ASSERT_EQ("", server.Error());
    Boto(server, "s3.create_bucket(Bucket='tvx-e2e')\n");
    CountingRelay relay(server.Port());
    ASSERT_NE(0u, relay.Port());
    E2eScratch s;
    const std::string one = s.Path("one");
    const size_t size = 200u << 20;
    const std::string content = RandomBytes(size);
    MakeTree(one, {{"big.bin", content}, {"small.txt", "small"}});
    const E2eSide s3 = remoterow::S3Side("127.0.0.1:" + std::to_string(relay.Port()), server.Key(), server.Secret());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), s3);
    t.CopyOptions.iNumOfThread = GetParam().killed;
    p.Save();

    // Killed with more than half of the file sent and a whole part on the
    // server: parts under way (one, or one per worker) are cut.
    std::unique_ptr<E2eProcess> first = s.Start(p.Path(), "S" + std::to_string(t.General.dwTaskID));
    ASSERT_TRUE(first);
    const auto started = std::chrono::steady_clock::now();
    while (first->Running() && (relay.Sent() < size / 10 * 6 || !server.PartStored()) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(90))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first->KillHard();
    const E2eRun killed = first->Wait();
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    // Bodies that had all gone out before the kill may still be stored.
    for (size_t stored = server.StoredParts(), quiet = 0; quiet < 20; ++quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (server.StoredParts() != stored) stored = server.StoredParts(), quiet = 0;
    }
    std::istringstream open(OpenUploads(server));
    uint64_t uploads = 0, parts = 0, held = 0;
    open >> uploads >> parts >> held;
    ASSERT_EQ(1u, uploads) << "the killed run left no upload open";
    ASSERT_LT(0u, parts) << "killed before a part was stored";
    ASSERT_LT(held, size);

    relay.Reset();
    server.ClearRequestLog();
    t.CopyOptions.iNumOfThread = GetParam().rerun;
    p.Save();
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    // No second upload begun, the missing parts sent into the open one,
    // each once (by whichever connection), and the upload completed.
    int begun = 0, partsSent = 0, completed = 0;
    std::set<std::string> partNumbers;
    const std::string requests = server.RequestLog();
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);) {
        const bool post = line.rfind("POST ", 0) == 0;
        if (post && line.find("?uploads") != std::string::npos) ++begun;
        else if (post && line.find("uploadId=") != std::string::npos) ++completed;
        else if (line.rfind("PUT ", 0) == 0 && line.find("partNumber=") != std::string::npos) {
            ++partsSent;
            const size_t at = line.find("partNumber=");
            partNumbers.insert(line.substr(at, line.find('&', at) - at));
        }
    }
    if (server.Logs()) {
        EXPECT_EQ(size_t(partsSent), partNumbers.size()) << "a part went twice\n" << requests;
        EXPECT_EQ(0, begun) << requests;
        EXPECT_LT(0, partsSent) << requests;
        EXPECT_EQ(1, completed) << requests;
    }
    // The missing bytes and at most the requests around them.
    EXPECT_LE(relay.Sent(), size - held + (1u << 20)) << "held " << held << "\n" << requests;

    // The object equals the source and keeps its time; nothing stays open.
    const E2eEntry source = Snapshot(one)["big.bin"];
    EXPECT_EQ(std::to_string(size) + " " + source.sha256 + " " + std::to_string(source.mtimeNs / 1000000000) + "\n",
              Boto(server, "r = s3.get_object(Bucket='tvx-e2e', Key='tree/big.bin')\nb = r['Body'].read()\n"
                                  "t = r['Metadata'].get('lastmodified')\n"
                                  "print(len(b), hashlib.sha256(b).hexdigest(), int(email.utils.parsedate_to_datetime(t).timestamp()) if t else -1)\n"));
    EXPECT_EQ("0 0 0\n", OpenUploads(server));
    EXPECT_MOVES_NOTHING(s, p, t, one);
}

INSTANTIATE_TEST_SUITE_P(Resume, S3Resume,
                         ::testing::Values(S3ResumeWorkers{0, 0}, S3ResumeWorkers{4, 4}, S3ResumeWorkers{4, 0},
                                           S3ResumeWorkers{0, 0, true}),
                         [](const ::testing::TestParamInfo<S3ResumeWorkers>& info) {
                             return std::string(info.param.moto ? "Moto" : "S3rver") + std::to_string(info.param.killed) +
                                    "WorkersThen" + std::to_string(info.param.rerun);
                         });

}   // namespace
