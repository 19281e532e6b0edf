// Throughput of the SFTP side against OpenSSH's sftp client, one after the
// other on the same sshd on 127.0.0.1 and the same file (1 GiB, or the
// MiB given as the first argument): store and fetch through
// CSyncFileSys_SFTP, put and get through "sftp -b". Run by hand:
//   build/MyApp/ftp/tvx_sftp_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/PropertyBag.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// steady_clock is not moved by changes to the system time, so the difference is a true duration.
double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Quotes a path for the shell; s must not itself contain a single quote, which would end the
// quoting early.
std::string Q(const std::string& s) { return "'" + s + "'"; }

}   // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    SshdServer server(SshdServer::Options{});
    if (!server.Error().empty()) {
        std::fprintf(stderr, "sshd: %s\n", server.Error().c_str());
        return 1;
    }
    TempDir local;
    const std::string src = local.Join("src.bin");
    // Random bytes do not compress, so the content cannot flatter either client. The M suffix of
    // head means 1048576 bytes.
    if (RunTool("head -c " + std::to_string(mib) + "M /dev/urandom > " + Q(src)) != 0) return 1;
    const std::string remote = server.DataFolder() + "/bench.bin";
    // Converts MiB to decimal megabytes: 1024 MiB are about 1073.7 MB, the unit of the rates
    // printed at the end.
    const double megabytes = static_cast<double>(mib) * 1.048576;

    auto* fs = new nsFTP::CSyncFileSys_SFTP();
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(server.Port()));
    bag.SetString("szUser", WideFromUtf8(server.User()).c_str());
    bag.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
    bag.SetString("strRootDir", WideFromUtf8(server.DataFolder()).c_str());
    bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(server.HostFingerprint()).c_str());
    // Logging on happens here, before the clock starts, so the two times of this side cover the
    // transfers alone.
    if (!fs->LoadSettings(&bag)) {
        std::fprintf(stderr, "logon failed: %s\n", Utf8FromWide(fs->GetLastErrorTextW()).c_str());
        return 1;
    }
    int resume = 0;
    auto t = std::chrono::steady_clock::now();
    DWORD rc = fs->StoreFile(WideFromUtf8(src).c_str(), WideFromUtf8(remote).c_str(), nullptr, &resume, 1);
    const double store = Seconds(t);
    const std::string back = local.Join("back.bin");
    t = std::chrono::steady_clock::now();
    // The codes are joined with OR, so a failed store is still seen after the fetch. The
    // comparison of both files comes after the timing and does not count in it.
    rc |= fs->FetchFile(WideFromUtf8(remote).c_str(), WideFromUtf8(back).c_str(), nullptr, &resume, 1);
    const double fetch = Seconds(t);
    fs->Release();
    if (rc != 0 || RunTool("cmp -s " + Q(src) + " " + Q(back)) != 0) {
        std::fprintf(stderr, "transfer failed (%u)\n", rc);
        return 1;
    }

    // The reference: OpenSSH's client with the same key (without its pass
    // phrase) and the server's key as the only known host.
    const std::string key = local.Join("key");
    const std::string known = local.Join("known_hosts");
    std::string pub;
    RunTool("cat " + Q(server.HostPublicKeyFile()), &pub);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // sftp reads it. The brackets with the port are the known_hosts form for a port other than 22.
    std::ofstream(known) << "[127.0.0.1]:" << server.Port() << " " << pub;
    // Works on a copy, so the server's own key file keeps its pass phrase. ssh refuses a private
    // key that others can read, hence the chmod, and in batch mode it cannot ask for a pass
    // phrase, hence the empty new one.
    if (RunTool("cp " + Q(server.UserKeyFile()) + " " + Q(key) + " && chmod 600 " + Q(key) + " && ssh-keygen -q -p -P " +
                Q(server.Password()) + " -N '' -f " + Q(key)) != 0)
        return 1;
    // Ends with the option -b, so the name of the batch file has to follow directly.
    const std::string sftp = "sftp -q -P " + std::to_string(server.Port()) + " -i " + Q(key) +
                             " -o UserKnownHostsFile=" + Q(known) + " -o StrictHostKeyChecking=yes -o BatchMode=yes -b ";
    const std::string put = local.Join("put"), get = local.Join("get");
    std::ofstream(put) << "put " << src << " " << remote << "\n";
    std::ofstream(get) << "get " << remote << " " << back << "\n";
    t = std::chrono::steady_clock::now();
    // This time includes starting the process, connecting and logging on, which weighs more the
    // smaller the file is.
    int s = RunTool(sftp + Q(put) + " " + server.User() + "@127.0.0.1 > /dev/null");
    const double sftpPut = Seconds(t);
    t = std::chrono::steady_clock::now();
    s |= RunTool(sftp + Q(get) + " " + server.User() + "@127.0.0.1 > /dev/null");
    const double sftpGet = Seconds(t);
    if (s != 0) {
        std::fprintf(stderr, "sftp failed\n");
        return 1;
    }
    std::printf("%ld MiB over loopback\n", mib);
    // The ratio is the time of sftp divided by ours, so above 1 this side is faster: 4 s against 2
    // s gives 2.00.
    std::printf("store: %.0f MB/s   sftp put: %.0f MB/s   ratio %.2f\n", megabytes / store, megabytes / sftpPut,
                sftpPut / store);
    std::printf("fetch: %.0f MB/s   sftp get: %.0f MB/s   ratio %.2f\n", megabytes / fetch, megabytes / sftpGet,
                sftpGet / fetch);
    return 0;
}
