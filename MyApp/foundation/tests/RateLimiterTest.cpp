#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/RateLimiter.h"
#include "platform/system.h"

namespace {

SYSTEMTIME g_now;
DWORD g_ticks;

void FixedLocalTime(SYSTEMTIME* out) { *out = g_now; }
DWORD FixedTicks() { return g_ticks; }

void SetNow(WORD dayOfWeek, WORD hour, WORD minute)
{
    g_now = SYSTEMTIME{2026, 12, dayOfWeek, 15, hour, minute, 0, 0};
}

tagSYNC_BANDWIDTHLIMIT FlatSchedule(LONG kb0, LONG kb1, WORD percent = 10000)
{
    tagSYNC_BANDWIDTHLIMIT s{};
    s.bLimitSpeed = 1;
    s.lMaxKbLimit0 = kb0;
    s.lMaxKbLimit1 = kb1;
    std::fill(std::begin(s.wPercentLimits0), std::end(s.wPercentLimits0), percent);
    std::fill(std::begin(s.wPercentLimits1), std::end(s.wPercentLimits1), percent);
    return s;
}

// A limiter whose ticks the test gives by hand, on a clock it sets.
class HandTickedLimiter : public CRateLimiter {
public:
    explicit HandTickedLimiter(const tagSYNC_BANDWIDTHLIMIT* s) : CRateLimiter(s)
    {
        SetClock({&FixedLocalTime, &FixedTicks});
    }
    BOOL Start(UINT, int) override { return FALSE; }
    void Tick(DWORD ms)
    {
        g_ticks += ms;
        OnTimer();
    }
};

} // namespace

TEST(RateLimiterSchedule, FollowsTheHalfHourTablesWeekdaysAndSwitches)
{
    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(100, 200, 10000);
    s.wPercentLimits0[20] = 2500;
    s.wPercentLimits0[21] = 5000;
    s.wPercentLimits0[22] = 10000;
    s.wPercentLimits0[24] = kBandwidthSlotNoLimit;   // 12:00-12:30
    s.wPercentLimits0[47] = 0;                        // 23:30-24:00 toward slot 0 (100 %)
    s.wPercentLimits1[20] = 5000;
    s.dwNoLimitDays = 65;   // Sunday and Saturday

    struct Case {
        WORD day, hour, minute;
        int channel;
        LONG limit;
    };
    const Case cases[] = {
        {1, 10, 15, 0, 38400},    // 25600 + (51200 - 25600) * 15 / 30
        {1, 10, 0, 0, 25600},
        {1, 10, 30, 0, 51200},    // minute 30 still ramps from slot 20: its end is slot 21's rate
        {1, 10, 31, 0, 52906},    // slot 21 toward slot 22: 51200 + 51200 * 1 / 30
        {1, 11, 45, 0, 102400},   // before an unlimited slot the rate holds
        {1, 12, 0, 0, -1},
        {1, 12, 30, 0, -1},       // minute 30 is still the unlimited slot
        {1, 12, 31, 0, 102400},
        {1, 23, 45, 0, 51200},    // slot 47 (0 %) toward slot 0 (100 %), across midnight
        {1, 10, 15, 1, 153600},   // receiving: its own table and full rate
        {1, 10, 15, 2, -1},       // no third channel
        {0, 10, 15, 0, -1},       // Sunday
        {6, 10, 15, 0, -1},       // Saturday
        {5, 10, 15, 0, 38400},    // Friday
    };
    CRateLimiter limiter(&s);
    limiter.SetClock({&FixedLocalTime, nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "day " << c.day << " " << c.hour << ":" << c.minute << " ch " << c.channel);
        SetNow(c.day, c.hour, c.minute);
        EXPECT_EQ(c.limit, limiter.GetCurrentLimit(c.channel));
    }

    SetNow(1, 10, 15);
    limiter.SetLimitSwitch(0);
    EXPECT_EQ(-1, limiter.GetCurrentLimit(0));
    limiter.SetLimitSwitch(1);
    s.bLimitSpeed = 0;   // read live
    EXPECT_EQ(-1, limiter.GetCurrentLimit(0));
    s.bLimitSpeed = 1;
    s.lMaxKbLimit0 = -1;   // the record's "no maximum"
    EXPECT_EQ(-1, limiter.GetCurrentLimit(0));
    CRateLimiter unset(nullptr);
    EXPECT_EQ(-1, unset.GetCurrentLimit(0));
}

TEST(RateLimiterSchedule, HugeRatesSaturateInsteadOfOverflowing)
{
    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(INT_MAX, INT_MAX, 0xFFFE);
    CRateLimiter limiter(&s);
    limiter.SetClock({&FixedLocalTime, nullptr});
    SetNow(2, 9, 10);
    EXPECT_EQ(INT_MAX, limiter.GetCurrentLimit(0));

    HandTickedLimiter hand(&s);
    CRateLimiterObject a(&hand);
    for (int i = 0; i < 3; ++i) hand.Tick(250);
    const LONG q = a.Wait(0, 0);
    EXPECT_GT(q, 0);   // never wrapped to a negative (unlimited) or small value
    EXPECT_EQ(2 * (250LL * INT_MAX / 1000), q);   // twice a tick's budget
}

TEST(RateLimiterTicks, SharesEachTickAndCapsIdleQuotaAtTwoTickBudgets)
{
    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(0, 0);
    // 3.9 % of 1000 KiB/s: a budget that four clients share evenly.
    s.lMaxKbLimit0 = 1000;
    s.lMaxKbLimit1 = -1;   // receiving unlimited
    std::fill(std::begin(s.wPercentLimits0), std::end(s.wPercentLimits0), WORD(390));   // 39936 B/s
    SetNow(3, 8, 0);
    HandTickedLimiter limiter(&s);
    const LONG limit = limiter.GetCurrentLimit(0);
    ASSERT_EQ(39936, limit);
    const LONG budget = limit / 4;   // per 250 ms tick

    std::vector<std::unique_ptr<CRateLimiterObject>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<CRateLimiterObject>(&limiter));
    // The first registrations get a share of the tick as the count stood.
    EXPECT_EQ(budget, clients[0]->Wait(0, 0));
    EXPECT_EQ(budget / 4, clients[3]->Wait(0, 0));
    EXPECT_EQ(-1, clients[0]->Wait(1, 0));
    for (auto& c : clients) c->Consume(0, INT_MAX);
    for (auto& c : clients) EXPECT_EQ(0, c->Wait(0, 0));

    limiter.Tick(250);
    for (auto& c : clients) EXPECT_EQ(budget / 4, c->Wait(0, 0));

    // Client 0 stays idle; the others use all they get. Client 0 fills up to
    // twice a tick's budget, and what it cannot take goes to the others.
    for (int t = 0; t < 20; ++t) {
        for (int i = 1; i < 4; ++i) clients[i]->Consume(0, clients[i]->Wait(0, 0));
        limiter.Tick(250);
    }
    EXPECT_EQ(2 * budget, clients[0]->Wait(0, 0));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(budget / 3, clients[i]->Wait(0, 0)) << i;
    EXPECT_EQ(static_cast<LONGLONG>(0), limiter.GetByteCount(1));
}

TEST(RateLimiterTicks, SwitchOffLiftsQuotasAtTheNextTickAndOnAgainRestoresThem)
{
    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(40, 40);   // 40960 B/s
    SetNow(3, 8, 0);
    HandTickedLimiter limiter(&s);
    CRateLimiterObject a(&limiter);
    CRateLimiterObject b(&limiter);
    a.Consume(0, INT_MAX);
    EXPECT_EQ(0, a.Wait(0, 0));
    limiter.SetLimitSwitch(0);
    EXPECT_EQ(0, a.Wait(0, 0));   // only the tick applies the switch
    limiter.Tick(250);
    EXPECT_EQ(-1, a.Wait(0, 0));
    EXPECT_EQ(-1, b.Wait(1, 0));
    a.Consume(0, 5000);
    EXPECT_EQ(-1, a.Wait(0, 0));   // an unlimited quota stays unlimited
    limiter.SetLimitSwitch(1);
    limiter.Tick(250);
    EXPECT_EQ(40960 / 4 / 2, a.Wait(0, 0));
    EXPECT_EQ(40960 / 4 / 2, b.Wait(1, 0));
    EXPECT_EQ(INT_MAX + 5000LL, limiter.GetByteCount(0));   // every byte counts, also beyond the quota
}

TEST(RateLimiterTicks, ALeavingClientsUseCountsAgainstANewcomerInTheSameTick)
{
    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(40, 40);   // share 10240 for one client
    SetNow(3, 8, 0);
    HandTickedLimiter limiter(&s);
    {
        CRateLimiterObject first(&limiter);
        EXPECT_EQ(10240, first.Wait(0, 0));
        first.Consume(0, 10240);
    }
    CRateLimiterObject second(&limiter);
    EXPECT_EQ(0, second.Wait(0, 0));    // the tick's share is already used
    EXPECT_EQ(10240, second.Wait(1, 0));   // receiving was not used
    limiter.Tick(250);
    EXPECT_EQ(10240, second.Wait(0, 0));
}

TEST(RateLimiterObject, WaitsAtMostOneTickAndIgnoresBadChannels)
{
    CRateLimiterObject free(nullptr);
    EXPECT_EQ(-1, free.Wait(0, 1));
    free.Consume(0, 100);
    EXPECT_EQ(-1, free.Wait(0, 1));

    tagSYNC_BANDWIDTHLIMIT s = FlatSchedule(40, 40);
    SetNow(3, 8, 0);
    HandTickedLimiter limiter(&s);
    CRateLimiterObject c(&limiter);
    EXPECT_EQ(-1, c.Wait(2, 1));
    c.Consume(2, 100);
    c.Consume(0, 100000);
    EXPECT_EQ(0, c.Wait(0, 0));   // not below 0
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0, c.Wait(0, 1));   // no tick comes: gives up after 250 ms
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 200u);
    EXPECT_LT(waited, 2000u);
    EXPECT_EQ(100000, limiter.GetByteCount(0));
}
