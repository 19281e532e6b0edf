// Throughput of the sockets over loopback: 64 MiB per round from one end
// to the other, plain and over TLS 1.2, each against the same transfer
// done directly with BSD sockets or with OpenSSL on blocking sockets as the
// reference. Run by hand: tvx_net_bench.
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/BlockingSocketOpenSSL.h"
#include "support/TestCa.h"

namespace {

// Compares four transfers, each over one connection made before the timing loop and reused by all
// rounds, so connecting and the TLS handshake are not timed. In a round a fresh reader thread
// drains one end while the benchmark's own thread writes kBytes in steps of kPiece to the other;
// both must run at once, since the data is far larger than what socket buffers normally hold. The
// join ends the round only when the reader has counted everything, so delivery is measured, and
// the next round starts on an empty stream.
constexpr int kBytes = 64 << 20;
constexpr int kPiece = 1 << 20;
constexpr int kReadSize = 64 << 10;

// Widens byte by byte without decoding UTF-8, so it is right for ASCII text only, such as plain
// file paths.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const TestCa& Ca()
{
    // Built on the first call and never destroyed, so the reference stays valid until the process
    // ends.
    static const TestCa* ca = new TestCa();
    return *ca;
}

// A connected pair of TCP sockets on 127.0.0.1.
void RawPair(int& a, int& b)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one; getsockname then writes it into
    // the same structure, already in network order for connect.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    a = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts because the kernel completes the connection into
    // the listener's backlog.
    connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    b = accept(listener, nullptr, nullptr);
    close(listener);
}

void BM_RawTcp(benchmark::State& state)
{
    int a, b;
    RawPair(a, b);
    std::vector<char> data(kPiece, 'x');
    for (auto _ : state) {
        std::thread reader([&] {
            std::vector<char> buffer(kReadSize);
            for (long long got = 0; got < kBytes;) {
                const ssize_t n = recv(b, buffer.data(), buffer.size(), 0);
                // 0 (peer closed) or an error ends the reader early, so that the join returns
                // instead of waiting for bytes that will not come.
                if (n <= 0) break;
                got += n;
            }
        });
        // send may take less than asked, so the inner loop goes on from the offset reached: after
        // 300,000 of 1,048,576 bytes the next call offers the remaining 748,576.
        for (int sent = 0; sent < kBytes; sent += kPiece)
            for (int off = 0; off < kPiece;) off += static_cast<int>(send(a, data.data() + off, kPiece - off, 0));
        reader.join();
    }
    // Read after the loop, when iterations() holds the rounds run: 10 rounds give 671,088,640
    // bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
    close(a);
    close(b);
}

void BM_BlockingSocket(benchmark::State& state)
{
    CBlockingSocket listener;
    listener.Listen(0, SOCKET_FAMILY_IPV4, "127.0.0.1");
    std::string text;
    UINT port = 0;
    // Listen was given port 0, so the port to connect to is known only from the bound address.
    listener.GetLocalAddr(nullptr, text, &port, TRUE);
    CBlockingSocket client, served;
    client.Connect("127.0.0.1", port, SOCKET_FAMILY_IPV4, nullptr);
    // A listening socket turns readable once a connection is pending, so Accept finds the client
    // already queued.
    listener.WaitReadable(5000, nullptr);
    served.Accept(listener.GetHandle());
    std::vector<char> data(kPiece, 'x');
    for (auto _ : state) {
        std::thread reader([&] {
            std::vector<char> buffer(kReadSize);
            for (long long got = 0; got < kBytes;) {
                const int n = served.Receive(buffer.data(), kReadSize, 5000, nullptr);
                if (n <= 0) break;
                got += n;
            }
        });
        // No offset loop as in the raw version: SendAll itself goes on until the piece is sent or
        // the connection fails.
        for (int sent = 0; sent < kBytes; sent += kPiece) client.SendAll(data.data(), kPiece, 5000, nullptr);
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

// OpenSSL directly on blocking sockets, the same protocol version and
// certificate as the sockets below.
void BM_OpenSslDirect(benchmark::State& state)
{
    int a, b;
    RawPair(a, b);
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(serverContext, Ca().CertFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(serverContext, Ca().KeyFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    // Pinning the client alone settles the version for both ends, since the server's context can
    // negotiate down to it.
    SSL_CTX_set_min_proto_version(clientContext, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(clientContext, TLS1_2_VERSION);
    SSL* server = SSL_new(serverContext);
    SSL* client = SSL_new(clientContext);
    SSL_set_fd(server, b);
    SSL_set_fd(client, a);
    // Each side of the handshake blocks until the other answers, so a single thread running both
    // would hang.
    std::thread accepter([&] { SSL_accept(server); });
    SSL_connect(client);
    accepter.join();
    std::vector<char> data(kPiece, 'x');
    for (auto _ : state) {
        std::thread reader([&] {
            std::vector<char> buffer(kReadSize);
            for (long long got = 0; got < kBytes;) {
                // SSL_read hands out at most one TLS record, 16 KiB, per call whatever the buffer
                // size, so a round takes at least 4096 calls.
                const int n = SSL_read(server, buffer.data(), kReadSize);
                if (n <= 0) break;
                got += n;
            }
        });
        // Without partial-write mode a blocking SSL_write returns success only after the whole
        // piece is written, so no offset is kept.
        for (int sent = 0; sent < kBytes; sent += kPiece) SSL_write(client, data.data(), kPiece);
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
    // SSL_set_fd leaves the descriptors with the caller, so freeing the SSL objects does not close
    // them and both are closed below.
    SSL_free(server);
    SSL_free(client);
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    close(a);
    close(b);
}

void BM_TlsSocket(benchmark::State& state)
{
    // Has to come before the client makes its context, because only contexts made later pick the
    // file up.
    CBlockingSocket_OpenSSL::SetTrustedCaFile(W(Ca().CaFile()).c_str());
    CBlockingSocket listener;
    listener.Listen(0, SOCKET_FAMILY_IPV4, "127.0.0.1");
    std::string text;
    UINT port = 0;
    listener.GetLocalAddr(nullptr, text, &port, TRUE);
    CBlockingSocket_OpenSSL client, served;
    // Role, TLS switch and certificate must be in place before Accept, which runs the server's
    // handshake itself.
    served.SetRole(TLS_ROLE_SERVER);
    served.SetTlsOnConnect(1);
    served.SetCertificateFiles(W(Ca().CertFile()).c_str(), W(Ca().KeyFile()).c_str());
    client.SetTlsOnConnect(1);
    std::thread accepter([&] {
        listener.WaitReadable(5000, nullptr);
        served.Accept(listener.GetHandle());
    });
    // The certificate is checked against the name given here, hence localhost and not the address.
    // After SkipWithError the timing loop runs no rounds, but the join below is still needed:
    // destroying a joinable thread ends the process.
    if (!client.Connect("localhost", port, SOCKET_FAMILY_IPV4, nullptr)) state.SkipWithError("no TLS connection");
    accepter.join();
    std::vector<char> data(kPiece, 'x');
    for (auto _ : state) {
        std::thread reader([&] {
            std::vector<char> buffer(kReadSize);
            for (long long got = 0; got < kBytes;) {
                const int n = served.Receive(buffer.data(), kReadSize, 5000, nullptr);
                if (n <= 0) break;
                got += n;
            }
        });
        for (int sent = 0; sent < kBytes; sent += kPiece) client.SendAll(data.data(), kPiece, 5000, nullptr);
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

// Wall-clock time, because the default counts the CPU time of the benchmark's thread alone and
// would leave out the reader and any waiting.
BENCHMARK(BM_RawTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingSocket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSslDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
