// Upload and download throughput of the S3 side against s3rver on
// 127.0.0.1, beside boto3's upload_file and download_file of the same file
// (run by hand: tvx_s3_bench [MiB], default 1024).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/PropertyBag.h"
#include "objectstore/SyncFileSysS3.h"
#include "platform/codepage.h"
#include "platform/winhttp.h"
#include "support/S3rverServer.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// Times one upload and one download of a random file through the S3 file system, then has a Python
// script do the same with boto3 against the same local server. The server must be up first,
// because its port goes into both the connection redirect and the script. Transfers run one after
// another, so neither client competes with the other. Both pairs of times become MiB/s at the end.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    S3rverServer::Options options;
    options.recordingFront = false;
    S3rverServer server(options);
    if (!server.Error().empty()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    const std::string port = std::to_string(server.Port());
    // Both host forms are redirected, the plain service host and the one with the bucket in front.
    // Port 80 matches the plain HTTP chosen by bUseHttps below.
    WinHttpSetTestConnectTo("s3.amazonaws.com:80:" + port + ",tvx-bench.s3.amazonaws.com:80:" + port);
    TempDir dir;
    const std::string file = dir.Join("big.bin"), back = dir.Join("back.bin");
    // The M suffix of head counts 1048576 bytes, so the file size agrees with the MiB figures
    // printed later.
    RunTool("head -c " + std::to_string(mib) + "M /dev/urandom > '" + file + "'");

    CVykPropertyBag bag;
    bag.SetString("strRootDir", u"tvx-bench/b");
    bag.SetString("strAccessKeyID", u"S3RVER");
    bag.SetProtectedString("strScretAccessKeyID", u"S3RVER");
    bag.SetString("bUseHttps", u"0");
    bag.SetString("Region", u"us-east-1");
    auto* fs = new CSyncFileSys_AmazonS3();
    if (!fs->LoadSettings(&bag)) return 1;
    int resume = 0;
    auto start = std::chrono::steady_clock::now();
    const DWORD stored = fs->StoreFile(WideFromUtf8(file).c_str(), u"/tvx-bench/b/big.bin", nullptr, &resume, 1);
    const double up = Seconds(start);
    start = std::chrono::steady_clock::now();
    const DWORD fetched = fs->FetchFile(u"/tvx-bench/b/big.bin", WideFromUtf8(back).c_str(), nullptr, &resume, 1);
    const double down = Seconds(start);
    fs->Release();

    // The clock runs inside the script, so interpreter start and the boto3 import are not counted.
    // Its object and local copy have their own names and leave those of the first run alone.
    const std::string script = "import boto3, time\nfrom botocore.config import Config\n"
                               "s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" + port +
                               "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1', "
                               "config=Config(s3={'addressing_style': 'path'}))\n"
                               "t = time.time(); s3.upload_file('" + file + "', 'tvx-bench', 'b/boto.bin'); u = time.time() - t\n"
                               "t = time.time(); s3.download_file('tvx-bench', 'b/boto.bin', '" + back + ".boto'); d = time.time() - t\n"
                               "print('%.2f %.2f' % (u, d))\n";
    std::string out;
    RunToolWithInput("/usr/bin/python3 -", script, &out);
    // These stay 0 when the script prints no numbers, and the report then shows 0.0 instead of
    // dividing by zero.
    double botoUp = 0, botoDown = 0;
    std::sscanf(out.c_str(), "%lf %lf", &botoUp, &botoDown);
    std::printf("%ld MiB to s3rver on 127.0.0.1 (results %u, %u)\n", mib, unsigned(stored), unsigned(fetched));
    // For example, 1024 MiB in 4 seconds prints 256.0.
    std::printf("  S3 side  upload %7.1f MiB/s   download %7.1f MiB/s\n", mib / up, mib / down);
    std::printf("  boto3    upload %7.1f MiB/s   download %7.1f MiB/s\n", botoUp > 0 ? mib / botoUp : 0.0,
                botoDown > 0 ? mib / botoDown : 0.0);
    WinHttpSetTestConnectTo("");
    // Only the two S3 side results decide the exit code; a failed boto3 run does not change it.
    return stored == 0 && fetched == 0 ? 0 : 1;
}
