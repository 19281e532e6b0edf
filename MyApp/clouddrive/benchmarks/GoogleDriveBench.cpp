// Throughput of a resumable upload of the Google Drive side to the Drive
// stand-in on 127.0.0.1, beside curl sending the same file to the same
// stand-in in one PUT of a session (run by hand: tvx_gdrive_bench [MiB],
// default 1024).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/GoogleDriveStandIn.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

}   // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    GoogleDriveStandIn server;
    if (!server.Error().empty()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    TempDir dir;
    const std::string file = dir.Join("big.bin");
    RunTool("head -c " + std::to_string(mib) + "M /dev/urandom > " + Q(file));

    CVykPropertyBag bag;
    bag.SetString("strApiHost", WideFromUtf8(server.Host()).c_str());
    bag.SetString("strTokenUrl", WideFromUtf8(server.TokenUrl()).c_str());
    bag.SetString("strCaFile", WideFromUtf8(server.CaFile()).c_str());
    bag.SetString("strOAuthClientId", WideFromUtf8(GoogleDriveStandIn::kClientId).c_str());
    bag.SetString("strOAuthClientSecret", WideFromUtf8(GoogleDriveStandIn::kClientSecret).c_str());
    bag.SetString("OAuth2_RefreshToken", WideFromUtf8(GoogleDriveStandIn::kRefresh).c_str());
    bag.SetString("OAuth2_TokenType", u"Bearer");
    bag.SetInt("OAuth2_uExpiresIn", 3600);
    auto* fs = new CSyncFileSys_GoogleDrive();
    if (!fs->LoadSettings(&bag)) return 1;
    int resume = 0;
    auto start = std::chrono::steady_clock::now();
    const DWORD stored = fs->StoreFile(WideFromUtf8(file).c_str(), u"/big.bin", nullptr, &resume, 1);
    const double ours = Seconds(start);
    fs->Release();

    // curl: a session of its own, then the whole file in one PUT.
    const std::string base = "curl -s --cacert " + Q(server.CaFile()) + " -H " +
                             Q(std::string("Authorization: Bearer ") + GoogleDriveStandIn::kToken);
    std::string location;
    RunTool(base + " -D - -o /dev/null -X POST -H 'Content-Type: application/json' -d '{\"name\": \"curl.bin\"}' " +
                Q("https://" + server.Host() + "/upload/drive/v3/files?uploadType=resumable") +
                " | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r'",
            &location);
    while (!location.empty() && (location.back() == '\n' || location.back() == '\r')) location.pop_back();
    const std::string size = std::to_string(uint64_t(mib) << 20);
    start = std::chrono::steady_clock::now();
    const int curled = RunTool(base + " -o /dev/null -X PUT -H " +
                               Q("Content-Range: bytes 0-" + std::to_string((uint64_t(mib) << 20) - 1) + "/" + size) +
                               " -T " + Q(file) + " " + Q(location));
    const double theirs = Seconds(start);
    const double mb = double(mib);
    std::printf("resumable upload of %ld MiB: side %.1f MiB/s (%s), curl %.1f MiB/s (%s), ratio %.2f\n", mib,
                mb / ours, stored == 0 ? "ok" : "failed", mb / theirs, curled == 0 ? "ok" : "failed", theirs / ours);
    RunTool("cmp " + Q(file) + " " + Q(server.Root() + "/big.bin"));
    return stored == 0 && curled == 0 ? 0 : 1;
}
