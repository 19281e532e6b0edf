// Transfer statistics of finished runs per storage account: 31 days and 12
// months, the estimated saving on cloud storage, and their block in the
// scan cache.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/istream.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

struct tagSYNC_ITEM;
class CVykPropertyBag;

// Scan-cache versions from which counter blocks carry dwExtra.
constexpr uint32_t STATISTICS_VERSION_EXTRA = 0x3A000012;
constexpr double kStatisticsMaxStoredSaving = 1800.0;

#pragma pack(push, 1)
struct tagSTATISTICS_COUNTERS {
    uint32_t dwScanned;
    uint32_t dwExcluded;
    uint32_t dwProcessed;
    uint32_t dwExtra;
    uint64_t qwFolderSize;
    uint64_t qwFolderSize2;
    uint64_t qwStoreSize;
    uint64_t qwStoreSize2;
    uint64_t qwSynced;
    uint64_t qwPlain;
    uint64_t qwPacked;
};
#pragma pack(pop)
static_assert(sizeof(tagSTATISTICS_COUNTERS) == 72);

struct tagSTATISTICS_CLOUD_ACCOUNT {
    uint32_t dwKind = 0;
    WCHAR szAccountId[256] = {};
    WCHAR szRoot[256] = {};
    tagSTATISTICS_COUNTERS counters = {};
};

// <0, 0, >0 by kind, account text, root text (exact).
int CompareStatisticsAccounts(const tagSTATISTICS_CLOUD_ACCOUNT& a, const tagSTATISTICS_CLOUD_ACCOUNT& b);

using StatisticsAccountList = std::vector<tagSTATISTICS_CLOUD_ACCOUNT>;

class CStatisticsAccounts {
public:
    virtual ~CStatisticsAccounts() = default;
    StatisticsAccountList lists[2];   // 0 the user's tasks, 1 the service's
};

class CStatisticsAccountsDay : public CStatisticsAccounts {
public:
    uint32_t dwDay = 0;   // whole days of the local OLE date
};

struct tagSTATISTICS_MONTH {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;   // 0 January
    tagSTATISTICS_COUNTERS counters = {};
    double dSaving = 0;
};

struct tagSTATISTICS_SUMMARY {
    uint32_t dwScanned;
    int32_t dwExcluded;
    uint32_t dwProcessed;
    uint32_t dwReserved;
    uint64_t qwFolderSize;
    uint64_t qwFolderSize2;
    uint64_t qwSynced;
    uint64_t qwPlain;
    uint64_t qwPacked;
    double dSavingYear;
    double dEstimateYear;
};

class CTaskStatistics {
public:
    CTaskStatistics();
    virtual ~CTaskStatistics();
    CTaskStatistics(const CTaskStatistics&) = delete;
    CTaskStatistics& operator=(const CTaskStatistics&) = delete;

    int SerializeStatistics(IStream* stream, int write, int service, uint32_t version);

    CRITICAL_SECTION cs;
    tagSTATISTICS_MONTH months[12];   // oldest first; 11 the current month
    CStatisticsAccountsDay days[31];  // oldest first; 30 the newest day
    double dMonthEstimate = 0;
    // Which list this program's own runs go to (1 in the service program).
    int serviceProgram = 0;
    // The local clock; tests put their own.
    void (*pfnLocalTime)(SYSTEMTIME* now) = nullptr;

    void NowLocal(SYSTEMTIME* st, double* now) const;
    void AlignDaysLocked(uint32_t today);
    void AlignMonthsLocked(const SYSTEMTIME& st);
};

int RecordRunStatistics(CTaskStatistics* statistics, const tagSYNC_ITEM* task);
// Adds one side's account to a run's list.
void AddRunAccount(uint32_t kind, const CVykPropertyBag* bag, const tagSTATISTICS_COUNTERS& counters,
                   StatisticsAccountList* list);
int AddAccountToDay(CTaskStatistics* statistics, const tagSTATISTICS_CLOUD_ACCOUNT& account, int list);
void SummariseStatistics(CTaskStatistics* statistics);
void GetStatisticsSummary(CTaskStatistics* statistics, tagSTATISTICS_SUMMARY* summary);

struct tagSTORAGE_TIER {
    uint64_t thresholdTiB;
    double pricePerGiB;
};
double TieredStorageCost(int rows, const tagSTORAGE_TIER* table, uint64_t bytes);
