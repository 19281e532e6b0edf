// Upload and download throughput of the WebDAV side against Apache mod_dav
// on 127.0.0.1 (Digest), beside curl doing the same PUT and GET (run by
// hand: tvx_webdav_bench [MiB], default 1024).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/WebDavHarness.h"

namespace {

// The steady clock does not jump when the system time is set, so the spans stay usable.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A failed command is only reported on stderr; its time is still returned and enters the figures.
double Timed(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (RunTool(command) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

}   // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    if (!davtest::Start()) return 1;
    TempDir dir;
    const std::string file = dir.Join("big.bin"), back = dir.Join("back.bin"), curlBack = dir.Join("curl.bin");
    // Random bytes cannot be compressed, so compression on the way cannot flatter the result.
    RunTool("head -c " + std::to_string(mib) + "M /dev/urandom > '" + file + "'");
    CSyncFileSysWebDav* fs = davtest::Open(davtest::DigestSide());
    if (!fs) return 1;
    int resume = 0;
    auto start = std::chrono::steady_clock::now();
    const DWORD stored = fs->StoreFile(WideFromUtf8(file).c_str(), u"/bench.bin", nullptr, &resume, 1);
    const double up = Seconds(start);
    start = std::chrono::steady_clock::now();
    const DWORD fetched = fs->FetchFile(u"/bench.bin", WideFromUtf8(back).c_str(), nullptr, &resume, 1);
    // Taken right after the transfer, so that neither Release nor the curl runs count towards it.
    const double down = Seconds(start);
    fs->Release();
    const std::string url = "http://127.0.0.1:" + std::to_string(davtest::Port().digest) + "/curl.bin";
    // With -f curl exits with an error on an HTTP failure status, which lets Timed notice it.
    const std::string auth = "curl -s -f --digest -u alice:secret ";
    const double curlUp = Timed(auth + "-T '" + file + "' '" + url + "'");
    const double curlDown = Timed(auth + "-o '" + curlBack + "' '" + url + "'");
    const double size = double(mib);
    // cmp compares the uploaded file with the copy fetched back, byte for byte.
    std::printf("%ld MiB (results %u %u, identical %s)\n", mib, unsigned(stored), unsigned(fetched),
                RunTool("cmp -s '" + file + "' '" + back + "'") == 0 ? "yes" : "no");
    // The ratio is curl's time over the side's, so above 1 the side was faster: 2 s against curl's
    // 3 s gives 1.50.
    std::printf("upload:   side %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n", size / up, size / curlUp, curlUp / up);
    std::printf("download: side %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n", size / down, size / curlDown,
                curlDown / down);
    davtest::Stop();
    return 0;
}
