// Speed of the cloud RAID content path: the content stream (LZW attempt,
// AES-256 counter mode, HMAC-SHA1) and the spreading of its rows over three
// data members and a parity member, against a plain AES-256-CTR pass of
// OpenSSL over the same bytes as the reference.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "filesys/CloudRaidFiles.h"
#include "foundation/CryptData.h"

namespace {

// Times three passes over the same 32 MiB of pseudo-random bytes: encryption by OpenSSL alone,
// building a content stream and spreading it into rows, and reading such a stream back. Data()
// makes the bytes once and the benchmarks share them. The store pass hands pieces to a
// CRaidStreamWriter, which appends to a CBuf, and a local lambda drains that buffer row by row as
// it fills. The read pass feeds a finished stream to a CRaidStreamReader. Throughput is counted in
// plain bytes throughout, so the rates can be compared.
constexpr size_t kBytes = 32u << 20;

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kBytes);
        std::mt19937_64 g(5);
        for (size_t i = 0; i < v.size(); i += 8) {
            const uint64_t r = g();
            std::memcpy(&v[i], &r, 8);
        }
        return v;
    }();
    return data;
}

void BM_OpenSslAesCtr(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Data();
    std::vector<uint8_t> out(kRaidPieceSize + 16);
    const unsigned char key[32] = {1}, iv[16] = {2};
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv);
        int n = 0;
        // Each call takes a full piece, so kBytes has to be a multiple of kRaidPieceSize;
        // otherwise the last call would read past the data.
        for (size_t at = 0; at < data.size(); at += kRaidPieceSize)
            EVP_EncryptUpdate(ctx, out.data(), &n, data.data() + at, static_cast<int>(kRaidPieceSize));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_OpenSslAesCtr)->Unit(benchmark::kMillisecond);

// Stream and rows as a store does them, for incompressible data (LZW is
// tried on the first piece only).
void BM_StreamAndStripe(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Data();
    CRaidMemberList list;
    for (int i = 0; i < 4; ++i) {
        auto* m = new CSetting_RAID;
        m->isParity = i == 3;
        list.Append(m);
    }
    list.BuildTables(0);
    const uint32_t R = 3 * kRaidChunkSize;
    for (auto _ : state) {
        CCryptDataAES cipher;
        cipher.CreateKey(u"bench", 0, nullptr, 256);
        CRaidStreamWriter writer(&cipher);
        CBuf stream;
        uint8_t buffers[4][kRaidChunkSize] = {};
        size_t consumed = 0;
        auto spread = [&](bool all) {
            // Without all, only full rows go out: with 2.5 rows in the stream, two are spread and
            // the half row waits for the next piece. With all, the half row goes out too, with L =
            // R / 2.
            while (stream.Size() - consumed >= R || (all && stream.Size() > consumed)) {
                const uint32_t L = static_cast<uint32_t>(std::min<size_t>(R, stream.Size() - consumed));
                // The parity buffer gathers the three data chunks of one row, so it must start
                // from zero for each row.
                std::memset(buffers[3], 0, kRaidChunkSize);
                for (int m = 0; m < 3; ++m) {
                    BuildRaidChunk(stream.Data() + consumed, L, list.GetAt(m)->table, buffers[m]);
                    XorRaidChunk(buffers[3], buffers[m]);
                }
                consumed += L;
            }
            stream.DiscardFront(static_cast<uint32_t>(consumed));
            stream.Seek(2, 0, false);
            // The spread bytes are gone from the front of the stream, so the offset into it starts
            // again at zero.
            consumed = 0;
        };
        for (size_t at = 0; at < data.size(); at += kRaidPieceSize) {
            writer.AddPiece(data.data() + at, kRaidPieceSize, at + kRaidPieceSize == data.size(), stream);
            spread(false);
        }
        writer.End(stream);
        // A short last row may go out only here, after End, when nothing more will be appended to
        // fill it.
        spread(true);
        benchmark::DoNotOptimize(buffers);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_StreamAndStripe)->Unit(benchmark::kMillisecond);

void BM_StreamRead(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Data();
    CCryptDataAES writerKey;
    writerKey.CreateKey(u"bench", 0, nullptr, 256);
    // The stream is built once, ahead of the timed loop, so only reading is measured.
    CRaidStreamWriter writer(&writerKey);
    CBuf stream;
    for (size_t at = 0; at < data.size(); at += kRaidPieceSize)
        writer.AddPiece(data.data() + at, kRaidPieceSize, at + kRaidPieceSize == data.size(), stream);
    writer.End(stream);
    const uint32_t R = 3 * kRaidChunkSize;
    for (auto _ : state) {
        CCryptDataAES key;
        key.CreateKey(u"bench", 0, nullptr, 256);
        size_t total = 0;
        CRaidStreamReader reader(&key, [&](const uint8_t*, uint32_t n) {
            total += n;
            return true;
        });
        for (uint32_t at = 0; at < stream.Size(); at += R)
            reader.AddRow(stream.Data() + at, std::min(R, stream.Size() - at));
        // The byte count is checked too, so a stream that ends early is reported as an error and
        // not as a speed.
        if (!reader.Finish() || total != kBytes) state.SkipWithError("stream did not read back");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);

} // namespace
