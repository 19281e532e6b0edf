// Storing one 64 MiB file into a zip side (deflate, then WinZip AES-256)
// and into an encrypted folder, each beside its reference in the same
// process: Info-ZIP's zip and 7-Zip for the archive, openssl enc for the
// encryption. Run by hand: tvx_archive_crypt_bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesys/SyncFileSysCrypt.h"
#include "filesys/SyncFileSysZip.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"

namespace {

// 67,108,864 bytes. It sets both the size of source.bin and the byte count behind each rate, so
// the two stay in step.
constexpr size_t kSize = 64u << 20;

char g_folder[32];   // a plain array: still there when the clean-up runs

void RemoveFolder() { std::system((std::string("rm -rf ") + g_folder).c_str()); }

// Half text, half noise: what a folder of documents and pictures holds.
const std::string& Folder()
{
    // Built at the first call and kept by the static, so every benchmark in the process reads the
    // same source.bin.
    static const std::string folder = [] {
        std::strcpy(g_folder, "/tmp/tvx-bench-XXXXXX");
        // mkdtemp overwrites the X's in place, so g_folder then holds the real name that
        // RemoveFolder deletes. The clean-up is registered only after this has succeeded.
        if (!mkdtemp(g_folder)) std::abort();
        std::atexit(RemoveFolder);
        std::string dir = g_folder;
        // 33,554,432 bytes from each half. The numbers up to 5000000 come to about 38.9 million
        // bytes, so a kSize beyond some 77 million needs a longer seq, or the file falls short.
        const std::string cmd = "cd " + dir + " && (seq 1 5000000 | head -c " + std::to_string(kSize / 2) +
                                "; head -c " + std::to_string(kSize / 2) + " /dev/urandom) > source.bin";
        if (std::system(cmd.c_str()) != 0) std::abort();
        return dir;
    }();
    return folder;
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) std::abort();
}

void Zip(benchmark::State& state, const char16_t* password)
{
    // Called ahead of the loop, so making the source file is not timed here.
    const std::string archive = Folder() + "/side.zip";
    for (auto _ : state) {
        std::remove(archive.c_str());
        CSyncFileSysZip* fs = new CSyncFileSysZip();
        CVykPropertyBag bag;
        bag.SetString("szZipFile", WideFromUtf8(archive).c_str());
        // Without a password the property stays unset, which is the deflate-only case.
        if (password) bag.SetProtectedString("szPassword", password);
        fs->LoadSettings(&bag);
        int resume = 0;
        fs->StoreFile(WideFromUtf8(Folder() + "/source.bin").c_str(), u"\\source.bin", nullptr, &resume, 1);
        // Inside the timed loop, so closing the archive counts, as it does for the tools that
        // write a whole archive per run.
        if (!fs->Disconnect()) state.SkipWithError("close failed");
        fs->Release();
    }
    // Counts plain input, not archive size: 3 rounds give 201,326,592 bytes, whatever the
    // compression saved.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_ZipSide(benchmark::State& state) { Zip(state, nullptr); }
void BM_InfoZip(benchmark::State& state)
{
    // zip updates an archive that already exists, hence the rm before each round.
    for (auto _ : state) Run("cd " + Folder() + " && rm -f ref.zip && zip -q ref.zip source.bin");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
void BM_ZipSideAes(benchmark::State& state) { Zip(state, u"bench pw"); }
void BM_SevenZipAes(benchmark::State& state)
{
    // -mmt=1 keeps 7-Zip to one thread.
    for (auto _ : state) Run("cd " + Folder() + " && rm -f ref7.zip && 7z a -tzip -mmt=1 -mem=AES256 -pbench ref7.zip source.bin >/dev/null");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_EncryptedFolder(benchmark::State& state)
{
    // Set up once outside the loop, unlike Zip, so only StoreFile is timed.
    CSyncFileSysCrypt* fs = new CSyncFileSysCrypt();
    CVykPropertyBag bag;
    bag.SetProtectedString("szCryptPassword", u"bench pw");
    bag.SetInt("bMyCrypt", 1);
    fs->LoadSettings(&bag);
    fs->LoadFilter(u"*.bin");   // no compression: the cipher alone
    for (auto _ : state) {
        int resume = 0;
        fs->StoreFile(WideFromUtf8(Folder() + "/source.bin").c_str(), WideFromUtf8(Folder() + "/stored.enc").c_str(),
                      nullptr, &resume, 1);
    }
    fs->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
void BM_OpensslEnc(benchmark::State& state)
{
    // The time includes starting the process and the PBKDF2 key derivation.
    for (auto _ : state)
        Run("cd " + Folder() + " && openssl enc -aes-256-ctr -pbkdf2 -pass pass:bench -in source.bin -out ref.enc");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

} // namespace

// Real time is needed because the references work in child processes, whose processor time this
// process's own clock does not show.
BENCHMARK(BM_ZipSide)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InfoZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipSideAes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SevenZipAes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncryptedFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
