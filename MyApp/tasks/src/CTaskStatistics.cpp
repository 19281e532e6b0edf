#include "tasks/TaskStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Calendar.h"
#include "foundation/PropertyBag.h"
#include "foundation/ScopedLock.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

// By value: the counters are packed, and std::max would bind references to
// members off their natural alignment.
uint64_t Larger(uint64_t a, uint64_t b) { return a > b ? a : b; }

constexpr uint16_t kMarker = 0xAA55;
constexpr double kGiB = 1073741824.0;

const tagSTORAGE_TIER kS3Storage[] = {{1, 0.03}, {50, 0.0295}, {500, 0.029}, {1000, 0.0285}, {5000, 0.0275}};
const tagSTORAGE_TIER kS3Transfer[] = {{1, 0}, {10, 0.09}, {50, 0.085}, {450, 0.05}, {1024, 0.047}};
const tagSTORAGE_TIER kGlacierStorage[] = {{1, 0.004}, {50, 0.02}, {500, 0.2}, {1000, 0.4}, {5000, 2.0}};
const tagSTORAGE_TIER kGlacierTransfer[] = {{1, 0}, {10, 0.09}, {40, 0.085}, {100, 0.07}, {350, 0.05}, {1024, 0.047}};
const tagSTORAGE_TIER kGoogleTransfer[] = {{1, 0.12}, {10, 0.11}, {500, 0.08}};
const tagSTORAGE_TIER kAzureStorage[] = {{1, 0.024}, {50, 0.0236}, {500, 0.0232}, {1000, 0.0228}, {5000, 0.0224}};
const tagSTORAGE_TIER kAzureTransfer[] = {{5, 0}, {10, 0.087}, {50, 0.083}, {150, 0.07}, {500, 0.05}};
const tagSTORAGE_TIER kRackStorage[] = {{1, 0.1}, {50, 0.09}, {200, 0.085}, {500, 0.08}, {1024, 0.075}};
const tagSTORAGE_TIER kRackTransfer[] = {{10, 0.12}, {50, 0.1}, {200, 0.07}, {500, 0.05}, {1024, 0.04}};

template <size_t N>
double Cost(const tagSTORAGE_TIER (&table)[N], uint64_t bytes)
{
    return TieredStorageCost(static_cast<int>(N), table, bytes);
}

// Plain and packed bytes count only for transfers that saved a tenth.
void AddPacked(tagSTATISTICS_COUNTERS& to, const tagSTATISTICS_COUNTERS& from)
{
    if (from.qwPacked < (from.qwPlain / 11) * 10) {
        to.qwPlain += from.qwPlain;
        to.qwPacked += from.qwPacked;
    }
}

void AddCounts(tagSTATISTICS_COUNTERS& to, const tagSTATISTICS_COUNTERS& from)
{
    to.dwScanned += from.dwScanned;
    to.dwExcluded += from.dwExcluded;
    to.dwProcessed += from.dwProcessed;
    to.dwExtra += from.dwExtra;
}

// The day rule: counts added, sizes the larger, synced added.
void MergeDay(tagSTATISTICS_COUNTERS& to, const tagSTATISTICS_COUNTERS& from)
{
    AddCounts(to, from);
    to.qwFolderSize = Larger(to.qwFolderSize, from.qwFolderSize);
    to.qwFolderSize2 = Larger(to.qwFolderSize2, from.qwFolderSize2);
    to.qwStoreSize = Larger(to.qwStoreSize, from.qwStoreSize);
    to.qwStoreSize2 = Larger(to.qwStoreSize2, from.qwStoreSize2);
    to.qwSynced += from.qwSynced;
    AddPacked(to, from);
}

tagSTATISTICS_CLOUD_ACCOUNT* FindAccount(StatisticsAccountList& list, const tagSTATISTICS_CLOUD_ACCOUNT& a)
{
    for (auto& r : list)
        if (CompareStatisticsAccounts(r, a) == 0) return &r;
    return nullptr;
}

// Sequential little-endian stream access; any short transfer sticks.
struct Io {
    IStream* s;
    bool ok = true;
    void Put(const void* p, ULONG n)
    {
        ULONG done = 0;
        ok = SUCCEEDED(s->Write(p, n, &done)) && done == n;
    }
    bool Get(void* p, ULONG n)
    {
        ULONG done = 0;
        ok = SUCCEEDED(s->Read(p, n, &done)) && done == n;
        return ok;
    }
    template <class T>
    void PutV(T v) { Put(&v, sizeof v); }
    template <class T>
    bool GetV(T& v) { return Get(&v, sizeof v); }
};

bool WriteCounters(Io& io, const tagSTATISTICS_COUNTERS& c)
{
    io.Put(&c, sizeof c);
    return io.ok;
}

bool ReadCounters(Io& io, tagSTATISTICS_COUNTERS& c, uint32_t version)
{
    std::memset(&c, 0, sizeof c);
    bool ok;
    if (version >= STATISTICS_VERSION_EXTRA) {
        ok = io.Get(&c, sizeof c);
    } else {
        ok = io.Get(&c, 12) && io.Get(&c.qwFolderSize, 56);
    }
    if (c.dwProcessed == 0xCDCDCDCDu) c.dwProcessed = c.dwExtra = 0;
    return ok;
}

bool WriteText(Io& io, const WCHAR* text)
{
    const uint32_t n = static_cast<uint32_t>(WcsLen(text));
    io.PutV(n);
    if (io.ok) io.Put(text, (n + 1) * 2);
    return io.ok;
}

bool ReadText(Io& io, WCHAR* out)
{
    uint32_t n = 0;
    if (!io.GetV(n) || n >= 256) return false;
    if (!io.Get(out, (n + 1) * 2)) return false;
    out[n] = 0;
    return true;
}

}  // namespace

int CompareStatisticsAccounts(const tagSTATISTICS_CLOUD_ACCOUNT& a, const tagSTATISTICS_CLOUD_ACCOUNT& b)
{
    if (a.dwKind != b.dwKind) return a.dwKind < b.dwKind ? -1 : 1;
    const int c = WcsCmp(a.szAccountId, b.szAccountId);
    return c ? c : WcsCmp(a.szRoot, b.szRoot);
}

double TieredStorageCost(int rows, const tagSTORAGE_TIER* table, uint64_t bytes)
{
    double cost = 0;
    for (int i = rows - 1; i >= 1; --i) {
        const uint64_t threshold = table[i].thresholdTiB << 40;
        if (bytes > threshold) {
            cost += std::floor(static_cast<double>((bytes - threshold) >> 30)) * table[i].pricePerGiB;
            bytes = threshold;
        }
    }
    return cost + bytes / kGiB * 0.03;
}

CTaskStatistics::CTaskStatistics() { InitializeCriticalSection(&cs); }

CTaskStatistics::~CTaskStatistics() { DeleteCriticalSection(&cs); }

void CTaskStatistics::NowLocal(SYSTEMTIME* st, double* now) const
{
    SYSTEMTIME t = {};
    if (pfnLocalTime) pfnLocalTime(&t);
    else GetLocalTime(&t);
    if (st) *st = t;
    if (now) *now = SystemTimeToDate(t);
}

void CTaskStatistics::AlignDaysLocked(uint32_t today)
{
    uint32_t n = days[30].dwDay ? days[30].dwDay : today;
    if (n + 31 < today) n = today - 31;   // every day would be dropped anyway
    if (days[30].dwDay == 0) days[30].dwDay = today;
    while (n < today) {
        for (int i = 0; i < 30; ++i) days[i] = std::move(days[i + 1]);
        days[30] = CStatisticsAccountsDay();
        days[30].dwDay = ++n;
    }
}

void CTaskStatistics::AlignMonthsLocked(const SYSTEMTIME& st)
{
    const uint32_t cur = st.wYear * 12u + st.wMonth - 1;
    uint32_t m = months[11].wYear ? months[11].wYear * 12u + months[11].wMonth : cur;
    if (m + 12 < cur) m = cur - 12;
    if (months[11].wYear == 0) {
        months[11].wYear = static_cast<uint16_t>(cur / 12);
        months[11].wMonth = static_cast<uint16_t>(cur % 12);
    }
    while (m < cur) {
        for (int i = 0; i < 11; ++i) months[i] = months[i + 1];
        ++m;
        months[11] = tagSTATISTICS_MONTH();
        months[11].wYear = static_cast<uint16_t>(m / 12);
        months[11].wMonth = static_cast<uint16_t>(m % 12);
    }
}

void AddRunAccount(uint32_t kind, const CVykPropertyBag* bag, const tagSTATISTICS_COUNTERS& counters,
                   StatisticsAccountList* list)
{
    const char* key = nullptr;
    if (kind == 0x80 || kind == 0x100000 || kind == 0x200 || kind == 0x4000) key = "strAccessKeyID";
    else if (kind == 0x2000) key = "strAccount";
    else if (kind & 0x59) key = "szServer";
    else if (kind & (0x1000 | 0x40000)) key = "OAuth2_RefreshToken";
    else if (kind & (0x800 | 0x80000)) key = "strAccessKeyID";
    else if (kind & 0x8000) key = "OAuth1_RefreshToken";
    else if (kind & 0x200100) key = "szServer";
    tagSTATISTICS_CLOUD_ACCOUNT a;
    a.dwKind = kind;
    a.counters = counters;
    if (bag) {
        if (key) {
            bag->GetStringBuf(key, a.szAccountId, 256);
            bag->GetStringBuf("strRootDir", a.szRoot, 256);
        } else {
            bag->GetStringBuf((kind & 0x400) ? "szNetResource" : "strRootDir", a.szRoot, 256);
        }
    }
    if (auto* r = FindAccount(*list, a)) {
        AddCounts(r->counters, counters);
        r->counters.qwFolderSize = counters.qwFolderSize;
        r->counters.qwFolderSize2 = counters.qwFolderSize2;
        r->counters.qwStoreSize = counters.qwStoreSize;
        r->counters.qwStoreSize2 = counters.qwStoreSize2;
        r->counters.qwSynced += counters.qwSynced;
        AddPacked(r->counters, counters);
        return;
    }
    list->push_back(a);
}

int AddAccountToDay(CTaskStatistics* s, const tagSTATISTICS_CLOUD_ACCOUNT& account, int list)
{
    CScopedLock lock(&s->cs);
    double now = 0;
    s->NowLocal(nullptr, &now);
    s->AlignDaysLocked(static_cast<uint32_t>(now));
    auto& day = s->days[30].lists[list ? 1 : 0];
    if (auto* r = FindAccount(day, account)) {
        MergeDay(r->counters, account.counters);
        return 1;
    }
    try {
        day.push_back(account);
    } catch (...) {
        return 0;
    }
    return 1;
}

int RecordRunStatistics(CTaskStatistics* s, const tagSYNC_ITEM* task)
{
    CScopedLock lock(&s->cs);
    tagSTATISTICS_COUNTERS c = {};
    const auto& st = task->Statistics;
    c.dwScanned = static_cast<uint32_t>(task->nPrevCount);
    c.dwExcluded = c.dwScanned > static_cast<uint32_t>(st.nCountThreshold)
                       ? c.dwScanned - static_cast<uint32_t>(st.nCountThreshold) : 0;
    c.dwProcessed = static_cast<uint32_t>(st.nOK + st.nFail);
    const int32_t w0 = static_cast<int32_t>(task->dwPrevCarried[0]), w1 = static_cast<int32_t>(task->dwPrevCarried[1]);
    c.dwExtra = w0 > w1 ? static_cast<uint32_t>(w0 - w1) : 0;
    c.qwFolderSize = task->uPrevCountSize;
    c.qwFolderSize2 = task->uPrevCountSize2;
    c.qwStoreSize = st.uTreeSizes[0];
    c.qwStoreSize2 = st.uTreeSizes[1];
    c.qwSynced = st.uKept[0];
    c.qwPlain = st.uKept[1];
    c.qwPacked = st.uKept[2];
    StatisticsAccountList run;
    AddRunAccount(task->General.Side1.dwFileSys, &task->General.Side1.Property, c, &run);
    std::swap(c.qwStoreSize, c.qwStoreSize2);
    AddRunAccount(task->General.Side2.dwFileSys, &task->General.Side2.Property, c, &run);
    int ok = 1;
    for (const auto& a : run)
        if (!AddAccountToDay(s, a, s->serviceProgram)) ok = 0;
    SummariseStatistics(s);
    return ok;
}

void SummariseStatistics(CTaskStatistics* s)
{
    CScopedLock lock(&s->cs);
    StatisticsAccountList a;
    int d = 0;
    for (const auto& day : s->days) {
        if (!day.lists[0].empty() || !day.lists[1].empty()) ++d;
        for (const auto& list : day.lists)
            for (const auto& r : list) {
                if (auto* x = FindAccount(a, r)) MergeDay(x->counters, r.counters);
                else a.push_back(r);
            }
    }
    StatisticsAccountList b;
    for (auto r : a) {
        r.szRoot[0] = 0;
        if (auto* x = FindAccount(b, r)) {
            AddCounts(x->counters, r.counters);
            x->counters.qwFolderSize += r.counters.qwFolderSize;
            x->counters.qwFolderSize2 += r.counters.qwFolderSize2;
            x->counters.qwStoreSize += r.counters.qwStoreSize;
            x->counters.qwStoreSize2 += r.counters.qwStoreSize2;
            x->counters.qwSynced += r.counters.qwSynced;
            AddPacked(x->counters, r.counters);
        } else {
            b.push_back(r);
        }
    }
    tagSTATISTICS_COUNTERS total = {};
    double saving = 0;
    for (const auto& r : b) {
        const auto& c = r.counters;
        AddCounts(total, c);
        total.qwFolderSize += c.qwFolderSize;
        total.qwFolderSize2 += c.qwFolderSize2;
        total.qwStoreSize += c.qwStoreSize;
        total.qwStoreSize2 += c.qwStoreSize2;
        total.qwSynced += c.qwSynced;
        AddPacked(total, c);
        const int64_t rest = static_cast<int64_t>(c.dwScanned) - c.dwProcessed - c.dwExcluded;
        const double q = std::floor((std::max<int64_t>(0, rest) + c.dwExtra) / 1000.0);
        auto tiers = [&](auto& storage, auto& transfer) {
            double f = 0;
            if (c.qwStoreSize < c.qwStoreSize2) f += Cost(storage, c.qwStoreSize2) - Cost(storage, c.qwStoreSize);
            if (c.qwPacked < c.qwPlain) f += Cost(transfer, c.qwPlain) - Cost(transfer, c.qwPacked);
            return f;
        };
        double f = 0;
        switch (r.dwKind) {
        case 0x80: f = tiers(kS3Storage, kS3Transfer) + q * 0.005; break;
        case 0x100000: f = tiers(kGlacierStorage, kGlacierTransfer) + q * 0.05; break;
        case 0x200:
            if (c.qwStoreSize < c.qwStoreSize2) f = (c.qwStoreSize2 - c.qwStoreSize) / kGiB * 0.026;
            if (c.qwPacked < c.qwPlain) f += Cost(kGoogleTransfer, c.qwPlain) - Cost(kGoogleTransfer, c.qwPacked);
            f += q * 0.01;
            break;
        case 0x2000: f = tiers(kAzureStorage, kAzureTransfer); break;
        case 0x4000: f = tiers(kRackStorage, kRackTransfer); break;
        default: {
            const double c1 = total.dwScanned, c3 = total.dwProcessed;
            f = std::max(0.0, c1 - c3) * 0.006677350427350427 * 0.3 / 10000;
            break;
        }
        }
        if (f > 0) saving += f;
    }
    s->dMonthEstimate = d ? std::min(2000.0, saving) * 31 / d : 0;
    SYSTEMTIME st;
    s->NowLocal(&st, nullptr);
    s->AlignMonthsLocked(st);
    s->months[11].counters = total;
    s->months[11].dSaving = std::min(2000.0, saving);
}

void GetStatisticsSummary(CTaskStatistics* s, tagSTATISTICS_SUMMARY* out)
{
    CScopedLock lock(&s->cs);
    std::memset(out, 0, sizeof *out);
    tagSTATISTICS_COUNTERS packed = {};
    double largest = 0;
    int k = 0;
    for (const auto& m : s->months) {
        out->dwScanned += m.counters.dwScanned;
        out->dwExcluded += static_cast<int32_t>(m.counters.dwExcluded);
        out->dwProcessed += m.counters.dwProcessed;
        out->qwSynced += m.counters.qwSynced;
        AddPacked(packed, m.counters);
        if (m.dSaving > 0) out->dSavingYear += m.dSaving;
        largest = std::max(largest, m.dSaving);
        if (m.counters.dwScanned) ++k;
    }
    out->qwPlain = packed.qwPlain;
    out->qwPacked = packed.qwPacked;
    out->qwFolderSize = Larger(s->months[10].counters.qwFolderSize, s->months[11].counters.qwFolderSize);
    out->qwFolderSize2 = Larger(s->months[10].counters.qwFolderSize2, s->months[11].counters.qwFolderSize2);
    out->dEstimateYear = k ? std::max(s->dMonthEstimate, largest) * 12 / k : 0;
}

int CTaskStatistics::SerializeStatistics(IStream* stream, int write, int service, uint32_t version)
{
    CScopedLock lock(&cs);
    if (!stream) return 0;
    Io io{stream};
    const int list = service ? 1 : 0;
    if (write) {
        io.PutV(kMarker);
        io.PutV(static_cast<uint32_t>(service ? 0 : 12));
        if (!io.ok) return 0;
        if (!service)
            for (const auto& m : months) {
                io.PutV(kMarker);
                io.PutV(m.wYear);
                io.PutV(m.wMonth);
                io.PutV(m.dSaving);
                WriteCounters(io, m.counters);
            }
        io.PutV(static_cast<uint32_t>(31));
        int ok = io.ok ? 1 : 0;
        for (const auto& day : days) {
            io.PutV(kMarker);
            io.PutV(day.dwDay);
            io.PutV(kMarker);
            io.PutV(static_cast<uint32_t>(day.lists[list].size()));
            bool dayOk = io.ok;
            for (const auto& a : day.lists[list]) {
                io.PutV(a.dwKind);
                WriteText(io, a.szAccountId);
                WriteText(io, a.szRoot);
                dayOk = WriteCounters(io, a.counters);
            }
            if (!dayOk) ok = 0;
        }
        return ok;
    }

    SYSTEMTIME st;
    double now = 0;
    NowLocal(&st, &now);
    AlignMonthsLocked(st);
    const uint32_t cur = st.wYear * 12u + st.wMonth - 1;
    int ok = 1;
    uint16_t marker = 0;
    uint32_t m = 0;
    if (!io.GetV(marker) || marker != kMarker || !io.GetV(m)) {
        AlignDaysLocked(static_cast<uint32_t>(now));
        return 0;
    }
    if (!service) {
        for (uint32_t i = 0; i < m && io.ok; ++i) {
            tagSTATISTICS_MONTH r;
            if (!io.GetV(marker)) break;
            const bool good = marker == kMarker;
            io.GetV(r.wYear);
            io.GetV(r.wMonth);
            io.GetV(r.dSaving);
            ReadCounters(io, r.counters, version);
            if (!io.ok) break;
            if (!good) {
                ok = 0;
                continue;
            }
            if (!(r.dSaving <= kStatisticsMaxStoredSaving)) r.dSaving = std::isnan(r.dSaving) ? 0 : kStatisticsMaxStoredSaving;
            const uint32_t index = r.wYear * 12u + r.wMonth;
            if (r.wMonth < 12 && index <= cur && index + 12 > cur) months[11 - (cur - index)] = r;
        }
        if (!io.ok) ok = 0;
    }
    const uint32_t today = static_cast<uint32_t>(now);
    AlignDaysLocked(today);
    uint32_t d = 0;
    if (!io.ok || !io.GetV(d)) return 0;
    for (uint32_t i = 0; i < d; ++i) {
        uint32_t dwDay = 0, n = 0;
        if (!io.GetV(marker) || marker != kMarker || !io.GetV(dwDay) || !io.GetV(marker) || marker != kMarker ||
            !io.GetV(n)) {
            ok = 0;
            break;
        }
        StatisticsAccountList records;
        bool dayOk = true;
        for (uint32_t j = 0; j < n && dayOk; ++j) {
            tagSTATISTICS_CLOUD_ACCOUNT a;
            dayOk = io.GetV(a.dwKind) && ReadText(io, a.szAccountId) && ReadText(io, a.szRoot) &&
                    ReadCounters(io, a.counters, version);
            if (dayOk) records.push_back(a);
        }
        if (dwDay <= today && dwDay + 31 > today) {
            auto& slot = days[30 - (today - dwDay)];
            slot.lists[list] = std::move(records);
            slot.dwDay = dwDay;
        }
        if (!dayOk) {
            ok = 0;
            break;   // the stream position is lost
        }
    }
    SummariseStatistics(this);
    return ok;
}
