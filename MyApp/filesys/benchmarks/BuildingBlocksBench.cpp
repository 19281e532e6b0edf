// The building blocks every run spends its time in, each beside the peer a
// user would compare it with, in the same run: the AES cipher and the
// encrypted-file writer and reader against EVP AES-256-CTR plus
// HMAC-SHA1 over the same bytes, CRC-32 against zlib, the digests against
// OpenSSL's EVP, one large local copy against cp and many small ones
// against cp -a. Each figure is the median of three runs on warm caches
// (five, ours and the peer's in turn, for the cipher, the encrypted files
// and the copies, which also show their processor time).
//
//   tvx_blocks_bench [work folder] [MiB in memory] [MiB of the large file] [small files] [only]
//
// only: one of cipher, cryptfile, crc, digests, large, small.
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "filesys/CryptFile.h"
#include "filesys/SyncFileSysBasic.h"
#include "foundation/Crc32.h"
#include "foundation/CryptData.h"
#include "foundation/Digests.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kPiece = 1 << 20;   // bytes per call, ours and the peer's

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of three runs; prepare runs untimed before each.
double Median(const std::function<void()>& work, const std::function<void()>& prepare = {})
{
    double t[3];
    for (double& v : t) {
        if (prepare) prepare();
        v = Seconds(work);
    }
    std::sort(t, t + 3);
    return t[1];
}

// Processor time (user and system) of this process and of its waited-for
// children: on a shared machine far steadier than the clock for copies,
// whose wall time swings with the other users' disk traffic.
double CpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u {};
        ::getrusage(who, &u);
        total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Timing {
    double wall = 0, cpu = 0;
};

// The peer's and ours taken in turn, each after its prepare and a sync (so
// the write-back of one does not land in the time of the other), five
// times: the medians of wall and processor time.
std::pair<Timing, Timing> MedianPair(const std::function<void()>& ours, const std::function<void()>& peer,
                                     const std::function<void()>& prepareOurs,
                                     const std::function<void()>& preparePeer, bool flush = true)
{
    constexpr int kRuns = 5;
    double wall[2][kRuns], cpu[2][kRuns];
    for (int i = 0; i < kRuns; ++i) {
        for (int side : {1, 0}) {
            (side ? preparePeer : prepareOurs)();
            if (flush) ::sync();
            const double before = CpuSeconds();
            wall[side][i] = Seconds(side ? peer : ours);
            cpu[side][i] = CpuSeconds() - before;
        }
    }
    Timing t[2];
    for (int side : {0, 1}) {
        std::sort(wall[side], wall[side] + kRuns);
        std::sort(cpu[side], cpu[side] + kRuns);
        t[side] = {wall[side][kRuns / 2], cpu[side][kRuns / 2]};
    }
    return {t[0], t[1]};
}

void Row(const char* block, const char* peer, double bytes, double ours, double theirs)
{
    const double mb = bytes / 1e6;
    std::printf("%-34s %9.0f MB/s  %-28s %9.0f MB/s  %5.2fx\n", block, mb / ours, peer, mb / theirs, theirs / ours);
}

void RowTime(const char* block, const char* peer, Timing ours, Timing theirs)
{
    std::printf("%-34s %9.3f s     %-28s %9.3f s     %5.2fx\n", block, ours.wall, peer, theirs.wall,
                theirs.wall / ours.wall);
    std::printf("%-34s %9.3f s     %-28s %9.3f s     %5.2fx\n", "  processor time", ours.cpu, "", theirs.cpu,
                theirs.cpu / ours.cpu);
}

int Run(const std::string& command)
{
    const int rc = std::system(command.c_str());
    if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
    return rc;
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

void WriteRandomFile(const std::string& path, size_t bytes)
{
    std::vector<unsigned char> chunk(kPiece);
    unsigned x = 12345;
    for (auto& c : chunk) c = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    for (size_t done = 0; done < bytes; done += kPiece) {
        chunk[0] = static_cast<unsigned char>(done >> 20);
        std::fwrite(chunk.data(), 1, std::min(kPiece, bytes - done), f);
    }
    std::fclose(f);
}

// The peer's cipher: EVP AES-256-CTR, then HMAC-SHA1 over the cipher text.
struct PeerCipher {
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    PeerCipher()
    {
        unsigned char key[32] = {1}, iv[16] = {};
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        EVP_EncryptInit_ex(aes, EVP_aes_256_ctr(), nullptr, key, iv);
        EVP_MAC_init(mac, key, 32, params);
    }
    ~PeerCipher()
    {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(hmac);
        EVP_CIPHER_CTX_free(aes);
    }
    void Encrypt(unsigned char* p, size_t n)
    {
        int out = 0;
        EVP_EncryptUpdate(aes, p, &out, p, static_cast<int>(n));
        EVP_MAC_update(mac, p, n);
    }
    void Decrypt(unsigned char* p, size_t n)
    {
        int out = 0;
        EVP_MAC_update(mac, p, n);
        EVP_EncryptUpdate(aes, p, &out, p, static_cast<int>(n));   // CTR: the same pass
    }
};

// Both directions, ours and the peer's taken in turn (five rounds each).
void BenchCipher(size_t total)
{
    std::vector<BYTE> buffer(kPiece, 0x5A);
    BYTE check[18];
    auto ours = [&](bool encrypt) {
        CCryptDataAES aes;
        aes.SetPasswordBytes("benchmark");
        DWORD length = sizeof(check);
        aes.BeginCrypt(encrypt ? 1 : 0, &length, check);
        for (size_t done = 0; done < total; done += kPiece) {
            DWORD n = kPiece;
            if (encrypt)
                aes.Encrypt(FALSE, buffer.data(), &n, kPiece);
            else
                aes.Decrypt(FALSE, buffer.data(), &n);
        }
        BYTE code[10];
        length = sizeof(code);
        aes.EndCrypt(&length, code);   // decrypting: a code that does not match, as the bytes are no cipher text
    };
    ours(true);   // the check data the decryption starts from
    auto nothing = [] {};
    const double bytes = static_cast<double>(total);
    for (const bool encrypt : {true, false}) {
        const auto [mine, peer] = MedianPair([&] { ours(encrypt); },
                                             [&] {
                                                 PeerCipher c;
                                                 for (size_t done = 0; done < total; done += kPiece)
                                                     encrypt ? c.Encrypt(buffer.data(), kPiece) : c.Decrypt(buffer.data(), kPiece);
                                             },
                                             nothing, nothing, false);
        Row(encrypt ? "AES cipher encrypt (CCryptDataAES)" : "AES cipher decrypt (CCryptDataAES)",
            encrypt ? "EVP AES-256-CTR+HMAC-SHA1" : "HMAC-SHA1+EVP AES-256-CTR", bytes, mine.wall, peer.wall);
        Row("  processor time", "", bytes, mine.cpu, peer.cpu);
    }
}

// The peer of the encrypted-file writer and reader: the same bytes read,
// ciphered, MACed and written through in 1 MiB pieces, and flushed to disk
// as ours are.
void PeerCryptCopy(const std::string& from, const std::string& to)
{
    PeerCipher c;
    std::vector<unsigned char> buffer(kPiece);
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (ssize_t n; (n = ::read(in, buffer.data(), kPiece)) > 0;) {
        c.Encrypt(buffer.data(), static_cast<size_t>(n));
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
}

void BenchCryptFile(const std::string& dir, size_t total)
{
    const std::string plain = dir + "/crypt-plain.bin", sealed = dir + "/crypt-sealed.bin",
                      opened = dir + "/crypt-opened.bin", peer = dir + "/crypt-peer.bin";
    WriteRandomFile(plain, total);
    CCryptFile file;
    const std::u16string password = u"benchmark";
    file.SetPassword(0, password.c_str(), static_cast<DWORD>(2 * password.size()), nullptr, nullptr, 0);
    ULONGLONG size = 0;
    // Each side writes a file that is not there yet (the one it wrote the
    // last time goes before the clock starts), so neither frees the pages
    // of an earlier copy inside its time.
    auto unlinkPeer = [&] { ::unlink(peer.c_str()); };
    const auto [write, peerWrite] = MedianPair(
        [&] { file.WriteCryptFile(W(plain).c_str(), W(sealed).c_str(), FALSE, &size, nullptr, nullptr); },
        [&] { PeerCryptCopy(plain, peer); }, [&] { ::unlink(sealed.c_str()); }, unlinkPeer);
    const auto [read, peerRead] = MedianPair(
        [&] { file.ReadCryptFile(W(sealed).c_str(), W(opened).c_str(), &size, nullptr, nullptr); },
        [&] { PeerCryptCopy(plain, peer); }, [&] { ::unlink(opened.c_str()); }, unlinkPeer);
    if (Run("cmp -s " + plain + " " + opened) != 0) std::printf("  the decrypted file differs!\n");
    const double bytes = static_cast<double>(total);
    Row("encrypted-file writer", "EVP CTR+HMAC file to file", bytes, write.wall, peerWrite.wall);
    Row("  processor time", "", bytes, write.cpu, peerWrite.cpu);
    Row("encrypted-file reader", "EVP CTR+HMAC file to file", bytes, read.wall, peerRead.wall);
    Row("  processor time", "", bytes, read.cpu, peerRead.cpu);
    for (const auto& p : {plain, sealed, opened, peer}) ::unlink(p.c_str());
}

void BenchCrc(size_t total)
{
    std::vector<BYTE> buffer(kPiece, 0x33);
    uint32_t a = 0xFFFFFFFFu;
    uLong b = crc32_z(0, nullptr, 0);
    const double ours = Median([&] {
        for (size_t done = 0; done < total; done += kPiece) Crc32Update(buffer.data(), kPiece, &a);
    });
    const double peer = Median([&] {
        for (size_t done = 0; done < total; done += kPiece) b = crc32_z(b, buffer.data(), kPiece);
    });
    Row("CRC-32", "zlib crc32_z", static_cast<double>(total), ours, peer);
}

template <class Ours>
void BenchDigest(const char* name, const char* peerName, const EVP_MD* md, size_t total, Ours ours)
{
    std::vector<BYTE> buffer(kPiece, 0x77);
    const double mine = Median([&] { ours(buffer.data(), total); });
    const double peer = Median([&] {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c, md, nullptr);
        for (size_t done = 0; done < total; done += kPiece) EVP_DigestUpdate(c, buffer.data(), kPiece);
        unsigned char out[EVP_MAX_MD_SIZE];
        EVP_DigestFinal_ex(c, out, nullptr);
        EVP_MD_CTX_free(c);
    });
    Row(name, peerName, static_cast<double>(total), mine, peer);
}

void BenchDigests(size_t total)
{
    BenchDigest("MD5", "EVP MD5", EVP_md5(), total, [](const BYTE* p, size_t total) {
        Md5Context c;
        Md5Init(&c);
        for (size_t done = 0; done < total; done += kPiece) Md5Update(&c, p, kPiece);
        uint8_t d[16];
        Md5Final(&c, d);
    });
    BenchDigest("SHA-1", "EVP SHA1", EVP_sha1(), total, [](const BYTE* p, size_t total) {
        Sha1Context c;
        Sha1Init(&c);
        for (size_t done = 0; done < total; done += kPiece) Sha1Update(&c, p, kPiece);
        uint8_t d[20];
        Sha1Final(&c, d);
    });
    BenchDigest("SHA-256", "EVP SHA256", EVP_sha256(), total, [](const BYTE* p, size_t total) {
        Sha256Context c;
        Sha256Init(&c, 0);
        for (size_t done = 0; done < total; done += kPiece) Sha256Update(&c, p, kPiece);
        uint8_t d[32];
        Sha256Final(&c, d);
    });
}

DWORD Store(CSyncFileSysBasic& fs, const std::string& from, const std::string& to, uint64_t size)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = size;
    int resume = 0;
    return fs.StoreFile(W(from).c_str(), W(to).c_str(), &info, &resume, 1);
}

void BenchLargeCopy(const std::string& dir, size_t bytes)
{
    const std::string source = dir + "/large.bin", ours = dir + "/large-ours.bin", peer = dir + "/large-cp.bin";
    WriteRandomFile(source, bytes);
    CSyncFileSysBasic fs;
    const auto [mine, theirs] = MedianPair([&] { Store(fs, source, ours, bytes); },
                                           [&] { Run("cp " + source + " " + peer); },
                                           [&] { ::unlink(ours.c_str()); }, [&] { ::unlink(peer.c_str()); });
    if (Run("cmp -s " + source + " " + ours) != 0) std::printf("  the copy differs!\n");
    char name[64];
    std::snprintf(name, sizeof name, "one %zu MiB local file (store)", bytes >> 20);
    RowTime(name, "cp", mine, theirs);
    for (const auto& p : {source, ours, peer}) ::unlink(p.c_str());
}

void BenchSmallFiles(const std::string& dir, int count)
{
    const std::string source = dir + "/small", ours = dir + "/small-ours", peer = dir + "/small-cp";
    ::mkdir(source.c_str(), 0755);
    std::vector<char> data(4096, 'x');
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%05d.txt", i);
        names.emplace_back(name);
        const int fd = ::open((source + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        data[0] = static_cast<char>(i);
        if (fd >= 0 && ::write(fd, data.data(), data.size()) < 0) std::perror("write");
        if (fd >= 0) ::close(fd);
    }
    CSyncFileSysBasic fs;
    const auto [mine, theirs] = MedianPair(
        [&] {
            fs.MakeFolder(W(ours).c_str());
            for (const auto& n : names) Store(fs, source + n, ours + n, data.size());
        },
        [&] { Run("cp -a " + source + " " + peer); }, [&] { Run("rm -rf " + ours); },
        [&] { Run("rm -rf " + peer); });
    if (Run("diff -r " + source + " " + ours) != 0) std::printf("  the copies differ!\n");
    char name[64];
    std::snprintf(name, sizeof name, "%d files of 4 KiB (store)", count);
    RowTime(name, "cp -a", mine, theirs);
    Run("rm -rf " + source + " " + ours + " " + peer);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const size_t memory = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512) << 20;
    const size_t large = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024) << 20;
    const int small = argc > 4 ? std::atoi(argv[4]) : 20000;
    std::string dir = base + "/tvx-blocks-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%-34s %14s  %-28s %14s  %s\n", "block", "ours", "peer (same run)", "peer", "peer/ours");
    const std::string only = argc > 5 ? argv[5] : "";
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    if (wanted("cipher")) BenchCipher(memory);
    if (wanted("cryptfile")) BenchCryptFile(dir, memory);
    if (wanted("crc")) BenchCrc(memory);
    if (wanted("digests")) BenchDigests(memory);
    if (wanted("large")) BenchLargeCopy(dir, large);
    if (wanted("small")) BenchSmallFiles(dir, small);
    ::rmdir(dir.c_str());
    std::printf("ratio: peer time over ours (1.00x = as fast as the peer, below = slower)\n");
    return 0;
}
