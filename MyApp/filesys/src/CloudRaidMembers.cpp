// Cloud RAID members, their position tables and the store record.
#include "filesys/CloudRaid.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "foundation/Buffers.h"
#include "foundation/Crc32.h"
#include "foundation/Digests.h"
#include "foundation/SafeText.h"
#include "platform/wstr.h"

namespace {

std::atomic<RaidShortNameLookup> g_shortNameLookup{nullptr};

uint64_t SplitMix(uint64_t& x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Keys of the identity texts (server, account, place) by side type; the
// first row holding the type wins.
struct IdentityRow {
    DWORD types[4];
    const char* keys[3];   // null: absent; "" names the empty text
};
const IdentityRow kIdentityRows[] = {
    {{0x1, 0x8, 0x10, 0x40}, {"szServer", "szUser", "strRootDir"}},
    {{0x80, 0x100000, 0x200, 0}, {nullptr, "strAccessKeyID", "strRootDir"}},
    {{0x2000, 0, 0, 0}, {nullptr, "strAccount", "strRootDir"}},
    {{0x4000, 0, 0, 0}, {nullptr, "strAccessKeyID", "strRootDir"}},
    {{0x1000, 0x40000, 0, 0}, {nullptr, "OAuth2_RefreshToken", "strRootDir"}},
    {{0x800, 0, 0, 0}, {nullptr, "strAccessKeyID", "strRootDir"}},
    {{0x80000, 0, 0, 0}, {nullptr, "", "strRootDir"}},
    {{0x8000, 0, 0, 0}, {nullptr, "OAuth1_RefreshToken", "strRootDir"}},
    {{0x100, 0, 0, 0}, {"szServer", "szUser", "strRootDir"}},
    {{0x400, 0, 0, 0}, {nullptr, nullptr, "szNetResource"}},
};

const IdentityRow* FindIdentityRow(DWORD type)
{
    if (type == 0) {
        static const IdentityRow local = {{0, 0, 0, 0}, {nullptr, nullptr, "strRootDir"}};
        return &local;
    }
    for (const IdentityRow& row : kIdentityRows)
        for (DWORD t : row.types)
            if (t && t == type) return &row;
    return nullptr;
}

bool SameText(const WCHAR* a, const WCHAR* b)
{
    if (!a || !b) return !a && !b;
    return WcsICmp(a, b) == 0;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p)
{
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The number n of a "RAID_<n>" name; -1 for another tail.
long MemberNumber(const char* name)
{
    const char* digits = name + 5;
    if (!*digits) return -1;
    long n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

bool IsMemberName(const char* name) { return name && strncasecmp(name, "RAID_", 5) == 0; }

} // namespace

void SetRaidShortNameLookup(RaidShortNameLookup lookup) { g_shortNameLookup.store(lookup); }

// ---- CRaidRandom ----

CRaidRandom::CRaidRandom()
{
    std::random_device device;
    uint64_t seed = (uint64_t(device()) << 32) ^ device();
    for (uint64_t& s : m_state) s = SplitMix(seed);
}

CRaidRandom::CRaidRandom(uint64_t seed)
{
    for (uint64_t& s : m_state) s = SplitMix(seed);
}

uint64_t CRaidRandom::Next()
{
    const uint64_t result = Rotl(m_state[1] * 5, 7) * 9;
    const uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = Rotl(m_state[3], 45);
    return result;
}

uint32_t CRaidRandom::Below(uint32_t n)
{
    if (n == 0) return 0;
    // Lemire's multiply-and-reject: no modulo bias for any n.
    uint64_t m = (Next() >> 32) * uint64_t(n);
    if (static_cast<uint32_t>(m) < n) {
        const uint32_t threshold = static_cast<uint32_t>(-n) % n;
        while (static_cast<uint32_t>(m) < threshold) m = (Next() >> 32) * uint64_t(n);
    }
    return static_cast<uint32_t>(m >> 32);
}

// ---- CSetting_RAID ----

CSetting_RAID::CSetting_RAID() = default;

void CSetting_RAID::SetSideType(DWORD type)
{
    sideType = type;
    const RaidShortNameLookup lookup = g_shortNameLookup.load();
    SafeCopyW(shortName, lookup ? lookup(type) : nullptr, static_cast<int>(std::size(shortName)));
}

int CSetting_RAID::ReadFromBag(const CVykPropertyBag& bag)
{
    uint32_t size = sizeof guid;
    BYTE readGuid[16] = {};
    const bool haveGuid = bag.GetBase64Data("guid", readGuid, &size) && size == sizeof guid;
    if (haveGuid) std::memcpy(guid, readGuid, sizeof guid);
    SetSideType(bag.GetUInt("FileSys"));
    targetSettings.RemoveAll();
    bag.GetBagCopy("FileSysSetting", targetSettings);
    size = kRaidTableBytes;
    const bool haveTable = bag.Find("table") != nullptr;
    tableInvalid = !(bag.GetBase64Data("table", table, &size) && size == kRaidTableBytes);
    isParity = bag.GetUInt("IsParity");
    rebuild = bag.GetUInt("iRebuild");
    isDeleted = bag.GetUInt("IsDeleted");
    synchronized = bag.GetUInt("Synchronized");
    state = isDeleted ? 2 : 0;
    return haveGuid && haveTable ? 1 : 0;
}

int CSetting_RAID::WriteToBag(CVykPropertyBag& bag) const
{
    bag.RemoveAll();
    const bool ok = bag.SetBase64Data("guid", guid, sizeof guid) && bag.SetUInt("FileSys", sideType) &&
                    bag.SetBag("FileSysSetting", targetSettings) &&
                    bag.SetBase64Data("table", table, kRaidTableBytes) &&
                    bag.SetInt("iRebuild", static_cast<int32_t>(rebuild)) &&
                    bag.SetInt("IsDeleted", static_cast<int32_t>(isDeleted)) &&
                    bag.SetInt("Synchronized", static_cast<int32_t>(synchronized)) &&
                    bag.SetInt("IsParity", static_cast<int32_t>(isParity));
    return ok ? 1 : 0;
}

int CSetting_RAID::CopyFrom(const CSetting_RAID& other)
{
    if (this == &other) return 1;
    std::memcpy(guid, other.guid, sizeof guid);
    sideType = other.sideType;
    std::memcpy(shortName, other.shortName, sizeof shortName);
    if (!targetSettings.CopyFrom(other.targetSettings)) return 0;
    isParity = other.isParity;
    std::memcpy(table, other.table, sizeof table);
    tableInvalid = other.tableInvalid;
    rebuild = other.rebuild;
    isDeleted = other.isDeleted;
    synchronized = other.synchronized;
    state = other.state;
    return 1;
}

void CSetting_RAID::GetIdentity(const WCHAR* texts[3]) const
{
    texts[0] = texts[1] = texts[2] = nullptr;
    const IdentityRow* row = FindIdentityRow(sideType);
    if (!row) return;
    for (int i = 0; i < 3; ++i) {
        if (!row->keys[i]) continue;
        if (!*row->keys[i]) {
            texts[i] = u"";
            continue;
        }
        bool found = false;
        const WCHAR* text = targetSettings.GetString(row->keys[i], &found);
        if (found) texts[i] = text ? text : u"";
    }
}

int CSetting_RAID::IsSameTarget(const CSetting_RAID& other) const
{
    if (sideType != other.sideType) return 0;
    const WCHAR* mine[3];
    const WCHAR* theirs[3];
    GetIdentity(mine);
    other.GetIdentity(theirs);
    for (int i = 0; i < 3; ++i)
        if (!SameText(mine[i], theirs[i])) return 0;
    return 1;
}

bool CSetting_RAID::TableInRange(uint32_t n) const
{
    for (uint16_t e : table)
        if (e >= n) return false;
    return true;
}

// ---- CRaidMemberList ----

void CRaidMemberList::RemoveAll()
{
    for (int i = 0; i < members.GetCount(); ++i) delete members.GetAt(i);
    members.RemoveAll();
}

int CRaidMemberList::Append(CSetting_RAID* member)
{
    if (!member) return -1;
    const int index = members.Add(member);
    if (index < 0) delete member;
    return index;
}

int CRaidMemberList::Load(const CVykPropertyBag& bag)
{
    RemoveAll();
    haveTable = 0;
    int result = 1;
    struct Entry {
        long number;
        int index;
    };
    std::vector<Entry> found;
    for (int i = 0; i < bag.GetCount(); ++i) {
        const CVykProperty* p = bag.GetAt(i);
        if (!p || !p->GetName()) continue;
        if (strcasecmp(p->GetName(), "HaveTable") == 0) {
            const WCHAR* text = p->GetText();
            haveTable = 0;
            for (const WCHAR* c = text; c && *c >= u'0' && *c <= u'9'; ++c) haveTable = haveTable * 10 + (*c - u'0');
            continue;
        }
        if (!IsMemberName(p->GetName())) continue;
        if (!p->GetBag()) {
            result = 0;
            continue;
        }
        const long number = MemberNumber(p->GetName());
        found.push_back({number < 0 ? 0x7FFFFFFFL : number, i});
    }
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    // A member bag without guid or table still makes a member: its table
    // is flagged invalid and the next build repairs it.
    for (const Entry& e : found) {
        auto* member = new (std::nothrow) CSetting_RAID;
        if (!member) {
            result = 0;
            continue;
        }
        member->ReadFromBag(*bag.GetAt(e.index)->GetBag());
        if (Append(member) < 0) result = 0;
    }
    return result;
}

int CRaidMemberList::Save(CVykPropertyBag& bag) const
{
    if (!bag.SetInt("HaveTable", static_cast<int32_t>(haveTable))) return 0;
    for (int i = 0; i < members.GetCount(); ++i) {
        CVykPropertyBag memberBag;
        char name[24];
        std::snprintf(name, sizeof name, "RAID_%d", i);
        if (!members.GetAt(i)->WriteToBag(memberBag) || !bag.SetBag(name, memberBag)) return 0;
    }
    return 1;
}

void CRaidMemberList::CalcDigest(BYTE digest[16]) const
{
    Md5Context md5;
    Md5Init(&md5);
    uint8_t word[4];
    PutU32(word, haveTable);
    Md5Update(&md5, word, 4);
    for (int i = 0; i < members.GetCount(); ++i) {
        const CSetting_RAID* m = members.GetAt(i);
        if (m->isDeleted) continue;
        Md5Update(&md5, m->guid, 16);
        PutU32(word, m->sideType);
        Md5Update(&md5, word, 4);
        const WCHAR* texts[3];
        m->GetIdentity(texts);
        for (const WCHAR* t : texts)
            if (t) Md5Update(&md5, t, static_cast<uint32_t>(WcsLen(t) * sizeof(WCHAR)));
        PutU32(word, m->isParity);
        Md5Update(&md5, word, 4);
        Md5Update(&md5, m->table, kRaidTableBytes);
    }
    Md5Final(&md5, digest);
}

int CRaidMemberList::FindMember(const CSetting_RAID& member) const
{
    for (int i = 0; i < members.GetCount(); ++i)
        if (members.GetAt(i)->IsSameTarget(member)) return i;
    return -1;
}

int CRaidMemberList::AddOrUpdate(const CSetting_RAID& member)
{
    const int index = FindMember(member);
    if (index >= 0) return members.GetAt(index)->CopyFrom(member) ? index : -1;
    auto* copy = new (std::nothrow) CSetting_RAID;
    if (!copy || !copy->CopyFrom(member)) {
        delete copy;
        return -1;
    }
    return Append(copy);
}

int CRaidMemberList::Assign(const CRaidMemberList& other)
{
    if (this == &other) return 1;
    RemoveAll();
    haveTable = other.haveTable;
    for (int i = 0; i < other.members.GetCount(); ++i) {
        auto* copy = new (std::nothrow) CSetting_RAID;
        if (!copy || !copy->CopyFrom(*other.members.GetAt(i)) || Append(copy) < 0) {
            if (copy && members.Find(copy) < 0) delete copy;
            return 0;
        }
    }
    return 1;
}

int CRaidMemberList::RemoveByGuid(const BYTE id[16], CSetting_RAID** removed)
{
    if (removed) *removed = nullptr;
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        if (std::memcmp(m->guid, id, 16) != 0) continue;
        members.RemoveAt(i);
        if (removed) *removed = m;
        else delete m;
        return 1;
    }
    return 0;
}

int CRaidMemberList::FindParity() const
{
    for (int i = 0; i < members.GetCount(); ++i) {
        const CSetting_RAID* m = members.GetAt(i);
        if (!m->isDeleted && m->isParity) return i;
    }
    return -1;
}

int CRaidMemberList::CountDataMembers() const
{
    int n = 0;
    for (int i = 0; i < members.GetCount(); ++i) n += members.GetAt(i)->IsDataMember();
    return n;
}

int CRaidMemberList::CountActiveMembers() const
{
    int n = 0;
    for (int i = 0; i < members.GetCount(); ++i) n += members.GetAt(i)->IsActive();
    return n;
}

int CRaidMemberList::SetParity(const CSetting_RAID* member)
{
    int last = -1;
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        if (m->isParity) last = i;
        m->isParity = m == member ? 1 : 0;
    }
    return last;
}

void CRaidMemberList::ComputeParityTable()
{
    const int p = FindParity();
    if (p < 0) return;
    CSetting_RAID* parity = members.GetAt(p);
    std::memset(parity->table, 0, sizeof parity->table);
    for (int i = 0; i < members.GetCount(); ++i) {
        const CSetting_RAID* m = members.GetAt(i);
        if (!m->IsDataMember()) continue;
        for (int k = 0; k < kRaidTableEntries; ++k) parity->table[k] ^= m->table[k];
    }
    parity->tableInvalid = 0;
}

int CRaidMemberList::BuildTables(int repair)
{
    const int d = CountDataMembers();
    if (d == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(kRaidTableEntries) * static_cast<uint32_t>(d);
    std::vector<uint8_t> used;
    try {
        used.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    haveTable = 1;

    if (repair) {
        // Valid tables keep their entries; a table reaching past n, or one
        // that repeats an entry of another, is rebuilt instead.
        bool anyValid = false;
        for (bool restart = true; restart;) {
            restart = false;
            anyValid = false;
            std::fill(used.begin(), used.end(), 0);
            for (int i = 0; i < members.GetCount() && !restart; ++i) {
                CSetting_RAID* m = members.GetAt(i);
                if (!m->IsDataMember() || m->tableInvalid) continue;
                for (uint16_t e : m->table) {
                    if (e >= n || used[e]) {
                        m->tableInvalid = 1;
                        restart = true;
                        break;
                    }
                    used[e] = 1;
                }
                anyValid = !restart;
            }
        }
        if (anyValid) {
            for (int i = 0; i < members.GetCount(); ++i) {
                CSetting_RAID* m = members.GetAt(i);
                if (!m->IsDataMember() || !m->tableInvalid) continue;
                for (uint16_t& entry : m->table) {
                    const uint32_t r = random.Below(n);
                    uint32_t k = r;
                    while (k < n && used[k]) ++k;
                    if (k == n)
                        for (k = 0; k < r && used[k]; ++k) {
                        }
                    used[k] = 1;
                    entry = static_cast<uint16_t>(k);
                }
                m->tableInvalid = 0;
            }
            ComputeParityTable();
            return 1;
        }
    }

    // A full build: a uniform shuffle of 0 .. n-1, cut into runs of 4096.
    std::vector<uint16_t> order(n);
    for (uint32_t j = 0; j < n; ++j) order[j] = static_cast<uint16_t>(j);
    for (uint32_t j = n - 1; j > 0; --j) std::swap(order[j], order[random.Below(j + 1)]);
    uint32_t run = 0;
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        m->tableInvalid = 0;
        if (m->IsDataMember()) {
            std::memcpy(m->table, order.data() + run, kRaidTableBytes);
            run += kRaidTableEntries;
        } else if (m->isDeleted && !m->isParity) {
            std::memset(m->table, 0, sizeof m->table);
        }
    }
    ComputeParityTable();
    return 1;
}

int CRaidMemberList::Reconcile(const CRaidMemberList& previous)
{
    const int a = CountDataMembers();
    const int b = previous.CountDataMembers();
    if (a != b || b == 0) {
        for (int i = 0; i < members.GetCount(); ++i) {
            CSetting_RAID* m = members.GetAt(i);
            m->rebuild = m->isDeleted ? RAID_REBUILD_DELETED : (b > 0 ? RAID_REBUILD_TABLE : RAID_REBUILD_NEW);
        }
        return BuildTables(0) || a == 0 ? 3 : 0;
    }

    // The previous tables must together name no index twice.
    const uint32_t n = static_cast<uint32_t>(kRaidTableEntries) * static_cast<uint32_t>(b);
    std::vector<uint8_t> used;
    try {
        used.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    bool repeated = false;
    for (int i = 0; i < previous.GetCount() && !repeated; ++i) {
        const CSetting_RAID* p = previous.GetAt(i);
        if (!p->IsDataMember() || p->tableInvalid) continue;
        for (uint16_t e : p->table) {
            if (e >= n || used[e]) {
                repeated = true;
                break;
            }
            used[e] = 1;
        }
    }
    if (repeated) {
        for (int i = 0; i < members.GetCount(); ++i) {
            members.GetAt(i)->tableInvalid = 1;
            members.GetAt(i)->rebuild = RAID_REBUILD_TABLE;
        }
        return BuildTables(1) ? 3 : 0;
    }

    std::vector<uint8_t> available(static_cast<size_t>(previous.GetCount()));
    for (int i = 0; i < previous.GetCount(); ++i) {
        const CSetting_RAID* p = previous.GetAt(i);
        available[i] = p->IsDataMember() && !p->tableInvalid;
    }
    int result = 1;
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        if (m->isDeleted) continue;
        m->tableInvalid = 0;
        const int j = previous.FindMember(*m);
        if (j < 0) {
            m->tableInvalid = 1;
            m->rebuild = RAID_REBUILD_NEW;
            result = 2;
            continue;
        }
        const CSetting_RAID* p = previous.GetAt(j);
        if (p->isParity == m->isParity) {
            m->rebuild = p->rebuild;
            m->tableInvalid = p->tableInvalid;
            std::memcpy(m->table, p->table, sizeof m->table);
            available[j] = 0;
            // A member that comes back from removal has no table of its own.
            if (m->IsDataMember() && !p->IsDataMember()) m->tableInvalid = 1;
            if (m->rebuild != 0) result = 2;
        } else {
            m->rebuild = RAID_REBUILD_TABLE;
            if (m->IsDataMember()) m->tableInvalid = 1;
            result = 2;
        }
    }
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        if (!m->IsDataMember() || !m->tableInvalid) continue;
        for (int j = 0; j < previous.GetCount(); ++j) {
            if (!available[j]) continue;
            const CSetting_RAID* p = previous.GetAt(j);
            std::memcpy(m->table, p->table, sizeof m->table);
            m->tableInvalid = p->tableInvalid;
            available[j] = 0;
            result = 2;
            break;
        }
    }
    bool anyInvalid = false;
    for (int i = 0; i < members.GetCount(); ++i) {
        CSetting_RAID* m = members.GetAt(i);
        if (m->isDeleted || !m->tableInvalid) continue;
        m->rebuild = RAID_REBUILD_TABLE;
        anyInvalid = true;
    }
    if (anyInvalid) return BuildTables(1) ? 3 : 0;
    // Tables changed hands: the parity member's must follow.
    if (result == 2) ComputeParityTable();
    return result;
}

int IsMemberBagComplete(const CVykPropertyBag& bag)
{
    return bag.Find("guid") && bag.Find("FileSys") && bag.GetBag("FileSysSetting") ? 1 : 0;
}

int CountMemberBags(const CVykPropertyBag& bag)
{
    int n = 0;
    for (int i = 0; i < bag.GetCount(); ++i) {
        const CVykProperty* p = bag.GetAt(i);
        if (p && IsMemberName(p->GetName()) && p->GetBag() && IsMemberBagComplete(*p->GetBag())) ++n;
    }
    return n;
}

// ---- CRAID_SettingStore ----

CRAID_SettingStore::~CRAID_SettingStore() { std::free(table); }

int CRAID_SettingStore::SetTable(uint32_t count, const uint16_t* data)
{
    std::free(table);
    table = nullptr;
    entryCount = 0;
    if (!count || !data) return 1;
    table = static_cast<uint16_t*>(std::malloc(size_t(count) * 2));
    if (!table) return 0;
    std::memcpy(table, data, size_t(count) * 2);
    entryCount = count;
    return 1;
}

uint32_t CRAID_SettingStore::StoreFileSize(uint32_t storeVersion, uint32_t entries)
{
    return 64 + 2 * entries - (storeVersion < kRaidStoreVersionWithCrc ? 4 : 0);
}

namespace {

// The table as 32-bit words under a running key; an odd last entry stays
// as it is.
void Scramble(uint8_t* bytes, uint32_t count, bool encode)
{
    uint32_t key = kRaidStoreScrambleSeed;
    for (uint32_t w = 0; w < count / 2; ++w) {
        uint8_t* p = bytes + 4 * w;
        const uint32_t in = GetU32(p);
        const uint32_t out = in ^ key;
        key += encode ? in : out;
        PutU32(p, out);
    }
}

} // namespace

int CRAID_SettingStore::Write(CBuf& out) const
{
    uint8_t head[60] = {};
    std::memcpy(head, kRaidStoreMagic, 12);
    PutU32(head + 12, kRaidStoreVersion);
    PutU32(head + 32, dataMembers);
    PutU32(head + 36, isParity);
    std::memcpy(head + 40, guid, 16);
    PutU32(head + 56, table ? entryCount : 0);
    if (out.Append(head, sizeof head) != sizeof head) return 0;
    if (!table || !entryCount) return 1;
    const uint32_t bytes = entryCount * 2;
    std::vector<uint8_t> scrambled(reinterpret_cast<const uint8_t*>(table),
                                   reinterpret_cast<const uint8_t*>(table) + bytes);
    uint8_t crc[4];
    PutU32(crc, Crc32(scrambled.data(), bytes));
    Scramble(scrambled.data(), entryCount, true);
    return out.Append(crc, 4) == 4 && out.Append(scrambled.data(), bytes) == bytes ? 1 : 0;
}

int CRAID_SettingStore::Read(CBuf& in)
{
    SetTable(0, nullptr);
    uint8_t head[60];
    if (in.Read(head, 12) != 12 || std::memcmp(head, kRaidStoreMagic, 12) != 0) return 0;
    if (in.Read(head + 12, 48) != 48) return 0;
    version = GetU32(head + 12);
    dataMembers = GetU32(head + 32);
    isParity = GetU32(head + 36);
    std::memcpy(guid, head + 40, 16);
    const uint32_t count = GetU32(head + 56);
    // A record without a table ends after its header, as Write makes it.
    if (count == 0) return 1;
    const bool withCrc = version >= kRaidStoreVersionWithCrc;
    uint8_t crc[4] = {};
    if (withCrc && in.Read(crc, 4) != 4) return 0;
    // A damaged count must not ask for more than the record holds.
    if (count > in.Remaining() / 2) return 0;
    auto* plain = static_cast<uint16_t*>(std::malloc(size_t(count) * 2));
    if (!plain) return 0;
    auto* bytes = reinterpret_cast<uint8_t*>(plain);
    in.Read(bytes, count * 2);
    Scramble(bytes, count, false);
    if (withCrc && Crc32(bytes, count * 2) != GetU32(crc)) {
        std::free(plain);
        return 0;
    }
    table = plain;
    entryCount = count;
    return 1;
}
