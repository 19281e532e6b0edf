// The limiter with its real timer over loopback TCP: sender and receiver
// in this process on 127.0.0.1, rates measured at the receiving end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/RateLimiter.h"

namespace {

using Clock = std::chrono::steady_clock;

void NoonOnWednesday(SYSTEMTIME* out) { *out = SYSTEMTIME{2026, 12, 3, 16, 12, 0, 0, 0}; }

tagSYNC_BANDWIDTHLIMIT Flat(LONG kb0, LONG kb1)
{
    tagSYNC_BANDWIDTHLIMIT s{};
    s.bLimitSpeed = 1;
    s.lMaxKbLimit0 = kb0;
    s.lMaxKbLimit1 = kb1;
    std::fill(std::begin(s.wPercentLimits0), std::end(s.wPercentLimits0), WORD(10000));
    std::fill(std::begin(s.wPercentLimits1), std::end(s.wPercentLimits1), WORD(10000));
    return s;
}

// A connected pair of loopback sockets.
struct SocketPair {
    int sender = -1;
    int receiver = -1;
    SocketPair()
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        receiver = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        timeval tv{0, 100000};   // let blocked calls look at the stop flag
        ::setsockopt(sender, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~SocketPair()
    {
        if (sender >= 0) ::close(sender);
        if (receiver >= 0) ::close(receiver);
    }
    bool Ok() const { return sender >= 0 && receiver >= 0; }
};

constexpr size_t kChunk = 16384;

// One transfer: the limited end follows the client protocol (Wait, move at
// most the quota or one byte when it is 0, Consume); the other end moves
// as fast as it can. received counts what arrived.
void Transfer(CRateLimiter* limiter, int channel, const SocketPair& p, const std::atomic<bool>& stop,
              std::atomic<long long>& received)
{
    std::thread peer([&] {
        std::vector<char> buf(kChunk, 'x');
        while (!stop) {
            if (channel == 0) {
                ssize_t n = ::recv(p.receiver, buf.data(), buf.size(), 0);
                if (n > 0) received += n;
            } else {
                ::send(p.sender, buf.data(), buf.size(), MSG_NOSIGNAL);
            }
        }
    });
    CRateLimiterObject client(limiter);
    std::vector<char> buf(kChunk, 'y');
    while (!stop) {
        const LONG quota = client.Wait(channel, 1);
        size_t n = quota == -1 ? kChunk : std::min<size_t>(kChunk, quota == 0 ? 1 : static_cast<size_t>(quota));
        ssize_t moved = channel == 0 ? ::send(p.sender, buf.data(), n, MSG_NOSIGNAL)
                                     : ::recv(p.receiver, buf.data(), n, 0);
        if (moved > 0) {
            client.Consume(channel, static_cast<LONG>(moved));
            if (channel == 1) received += moved;
        }
    }
    peer.join();
}

// Bytes per second as the slope of a least-squares line through samples
// of the received counts, which smooths the tick-sized steps.
struct Sample {
    double t;
    std::vector<long long> counts;
};

std::vector<double> Slopes(const std::vector<Sample>& samples, size_t n)
{
    std::vector<double> out(n);
    for (size_t k = 0; k < n; ++k) {
        double st = 0, sc = 0, stt = 0, stc = 0;
        for (const Sample& s : samples) {
            st += s.t;
            sc += static_cast<double>(s.counts[k]);
            stt += s.t * s.t;
            stc += s.t * static_cast<double>(s.counts[k]);
        }
        const double m = static_cast<double>(samples.size());
        out[k] = (m * stc - st * sc) / (m * stt - st * st);
    }
    return out;
}

// Runs the transfers for warmUp + measure seconds and returns each one's
// rate over the measured part.
std::vector<double> RunTransfers(CRateLimiter* limiter, int channel, size_t count, double warmUp, double measure)
{
    std::vector<std::unique_ptr<SocketPair>> pairs;
    for (size_t i = 0; i < count; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        if (!pairs.back()->Ok()) return {};
    }
    std::atomic<bool> stop{false};
    std::vector<std::atomic<long long>> received(count);
    for (auto& r : received) r = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(Transfer, limiter, channel, std::cref(*pairs[i]), std::cref(stop), std::ref(received[i]));

    const Clock::time_point start = Clock::now();
    std::vector<Sample> samples;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (t > warmUp + measure) break;
        if (t < warmUp) continue;
        Sample s{t, {}};
        for (auto& r : received) s.counts.push_back(r.load());
        samples.push_back(std::move(s));
    }
    stop = true;
    for (auto& t : threads) t.join();
    return Slopes(samples, count);
}

} // namespace

TEST(RateLimiterLoopback, HoldsTheConfiguredSendingRate)
{
    tagSYNC_BANDWIDTHLIMIT s = Flat(256, -1);   // 262144 B/s sending, receiving free
    CRateLimiter limiter(&s);
    limiter.SetClock({&NoonOnWednesday, nullptr});
    const std::vector<double> rates = RunTransfers(&limiter, 0, 1, 0.5, 3.0);
    ASSERT_EQ(1u, rates.size()) << "loopback sockets";
    EXPECT_NEAR(262144.0, rates[0], 262144.0 * 0.10);
    EXPECT_EQ(0, limiter.GetByteCount(1));
}

TEST(RateLimiterLoopback, SharesTheReceivingRateFairlyBetweenFourTransfers)
{
    tagSYNC_BANDWIDTHLIMIT s = Flat(-1, 512);   // 524288 B/s receiving in all
    CRateLimiter limiter(&s);
    limiter.SetClock({&NoonOnWednesday, nullptr});
    const std::vector<double> rates = RunTransfers(&limiter, 1, 4, 0.5, 3.0);
    ASSERT_EQ(4u, rates.size()) << "loopback sockets";
    double total = 0;
    for (double r : rates) {
        EXPECT_NEAR(524288.0 / 4, r, 524288.0 / 4 * 0.10);
        total += r;
    }
    EXPECT_NEAR(524288.0, total, 524288.0 * 0.10);
    // The last client gone, the timer stops at its next tick.
    for (int i = 0; i < 100 && limiter.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(limiter.IsRunning());
}
