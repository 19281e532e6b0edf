// Throughput of FTP downloads and uploads over loopback against vsftpd,
// beside a plain local copy (cp) and curl's FTP client of the same file:
// the data connection alone (Transfer) and the side's whole-file store and
// fetch as a task runs them (times set, no verification).
// Run by hand: build/MyApp/ftp/tvx_ftp_bench [MiB] (1024 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filesys/SyncFileSys.h"
#include "foundation/CErrorMessage.h"
#include "filesys/TransferData.h"
#include "foundation/PropertyBag.h"
#include "ftp/FtpClient.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

namespace {

std::u16string Wide(const std::string& s)
{
    // One unit more than the bytes of s, so the buffer has room even for an empty text. A failed
    // conversion returns 0 and gives an empty string.
    std::u16string out(s.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}   // namespace

int main(int argc, char** argv)
{
    const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
    VsftpdServer server({"", "", {"write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES", "anon_umask=022"}});
    if (!server.Error().empty()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    TempDir local;
    const std::string root = server.RootFolder();
    // The upload folder is open to everybody because the server may write there under another
    // account than the one running this program.
    RunTool("mkdir -p '" + root + "/pub' && chmod 777 '" + root + "/pub' && head -c " + std::to_string(mib) +
            "M /dev/urandom > '" + root + "/big.bin'");
    // Reads the file once so that it is in the page cache if memory allows; otherwise the first
    // measurement could pay for the disk and the later ones not.
    RunTool("cat '" + root + "/big.bin' > /dev/null");
    const double size = mib * 1048576.0;
    // Takes the size in bytes and divides by 1e6, so 1024 MiB in one second shows as 1073.7 MB/s.
    const auto report = [&](const char* what, double s) { std::printf("%-28s %8.1f MB/s (%.2f s)\n", what, size / s / 1e6, s); };

    auto start = std::chrono::steady_clock::now();
    RunTool("cp '" + root + "/big.bin' '" + local.Join("cp.bin") + "'");
    report("cp", Seconds(start));
    start = std::chrono::steady_clock::now();
    // With an absolute root the path in the URL begins with two slashes, which curl takes as a
    // path from the server's root instead of the login folder.
    RunTool("curl -s -o '" + local.Join("curl.bin") + "' 'ftp://127.0.0.1:" + std::to_string(server.Port()) + "/" + root + "/big.bin'");
    report("curl RETR", Seconds(start));

    nsFTP::CFtpClient ftp;
    // This pointer stays in use until the end: the client is disconnected and its table set to
    // null before Release gives the object up.
    CErrorMessage* errors = new CErrorMessage();
    ftp.SetErrorTable(errors);
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(server.Port()));
    bag.SetString("strRootDir", u"/");
    bag.SetInt("bPassive", 1);
    if (!ftp.LoadSettings(&bag)) return 1;
    {
        // The file is opened before the clock starts and destroyed after the report, so neither
        // counts in the time. The block also ends its life before the rm below deletes ftp.bin.
        CTransferFile file;
        file.Open(Wide(local.Join("ftp.bin")).c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE);
        start = std::chrono::steady_clock::now();
        // Zero means success. A failure does not stop the run; it is marked in the label, and the
        // rate beside it then means nothing.
        const DWORD r = ftp.Transfer(nsFTP::FTP_KIND_RETR, Wide(root + "/big.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr);
        report(r ? "Transfer RETR (failed)" : "Transfer RETR", Seconds(start));
    }
    {
        CTransferFile file;
        file.Open(Wide(root + "/big.bin").c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_NONE);
        start = std::chrono::steady_clock::now();
        const DWORD r = ftp.Transfer(nsFTP::FTP_KIND_STOR, Wide(root + "/pub/up.bin").c_str(), 1, 0, &file, 0, 1, 0, 0, nullptr);
        report(r ? "Transfer STOR (failed)" : "Transfer STOR", Seconds(start));
    }
    RunTool("rm -f '" + root + "/pub/up.bin' '" + local.Join("ftp.bin") + "'");
    start = std::chrono::steady_clock::now();
    RunTool("curl -s -T '" + root + "/big.bin' 'ftp://127.0.0.1:" + std::to_string(server.Port()) + "/" + root + "/pub/curl-up.bin'");
    report("curl -T STOR", Seconds(start));
    RunTool("rm -f '" + root + "/pub/curl-up.bin' '" + local.Join("curl.bin") + "'");
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        // The store is given the largest 64-bit value as size, while the fetch below gets the real
        // count, 1073741824 for 1024 MiB.
        info.size = UINT64_MAX;
        int restart = 0;
        start = std::chrono::steady_clock::now();
        const DWORD r = ftp.StoreFile(Wide(root + "/big.bin").c_str(), Wide(root + "/pub/side.bin").c_str(), &info, &restart, 1);
        report(r ? "side StoreFile (failed)" : "side StoreFile", Seconds(start));
    }
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        info.size = static_cast<uint64_t>(size);
        int restart = 0;
        start = std::chrono::steady_clock::now();
        // Fetches the file that StoreFile has just left on the server, so this block has to come
        // second.
        const DWORD r = ftp.FetchFile(Wide(root + "/pub/side.bin").c_str(), Wide(local.Join("side.bin")).c_str(), &info, &restart, 1);
        report(r ? "side FetchFile (failed)" : "side FetchFile", Seconds(start));
        if (r) {
            WCHAR text[700] = {};
            ftp.FormatErrorMessage(r, text, 700);
            std::printf("fetch failed: %s\n", Utf8FromWide(text).c_str());
        }
    }
    // The compared file went up through StoreFile and came back through FetchFile, so one
    // comparison with the source covers both directions. It does not cover the two Transfer runs,
    // whose files are already deleted.
    const bool same = RunTool("cmp -s '" + root + "/big.bin' '" + local.Join("side.bin") + "'") == 0;
    std::printf("round trip %s\n", same ? "identical" : "DIFFERS");
    ftp.Disconnect();
    ftp.SetErrorTable(nullptr);
    errors->Release();
    return 0;
}
