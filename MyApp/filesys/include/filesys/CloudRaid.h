// Cloud RAID members: the settings of one member, the member list with its
// bag form and digest, the position tables that spread every chunk of a
// file over the data members (the parity member's table is their XOR), and
// the table record each member keeps in its store file "_KV_Store.bin".
// The constants that stored data depends on live here and nowhere else.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "foundation/PropertyBag.h"
#include "platform/wintypes.h"

class CBuf;

// Entries of one position table; a chunk of D data members is 4096 × D bytes.
constexpr int kRaidTableEntries = 4096;
constexpr uint32_t kRaidTableBytes = kRaidTableEntries * 2;

// Store record ("_KV_Store.bin").
constexpr char kRaidStoreMagic[12] = "_KV_RAID_TB";   // with its NUL
constexpr uint32_t kRaidStoreVersion = 0x00010003;
constexpr uint32_t kRaidStoreVersionWithCrc = 0x00010003;
constexpr const WCHAR* kRaidStoreFileName = u"_KV_Store.bin";
// Running key of the table scrambling in every store record ever written;
// never change it, members hold records made with it.
constexpr uint32_t kRaidStoreScrambleSeed = 0x5A17C3E9u;

// Rebuild codes set by reconciliation.
constexpr uint32_t RAID_REBUILD_NONE = 0;
constexpr uint32_t RAID_REBUILD_DELETED = 2;   // member being removed
constexpr uint32_t RAID_REBUILD_TABLE = 3;     // tables rebuilt: rewrite the member
constexpr uint32_t RAID_REBUILD_NEW = 4;       // member new to the RAID

// Texts of the RAID file system when its settings or a store record fail.
constexpr const WCHAR* kRaidSettingChangedText = u"The setting has been changed from last saving time.";
constexpr const WCHAR* kRaidInvalidTableText = u"Invalid Data Table.";
// A member list changed so that more members would have to be rewritten
// than the others can give back (a new number of data members, tables
// made anew, a parity member swapped): refused, the stored files kept.
constexpr const WCHAR* kRaidUnreadableChangeText =
    u"The member list was changed in a way that leaves the stored files unreadable (%d members would have to be "
    u"rebuilt, the others can give back %d): nothing was changed. Restore the earlier member list.";

// The short name of a side type comes from the task-side table, which sits
// above this library; its owner installs the look-up (null: empty names).
using RaidShortNameLookup = const WCHAR* (*)(DWORD sideType);
void SetRaidShortNameLookup(RaidShortNameLookup lookup);

// Uniform draws for table builds: xoshiro256** seeded from the system's
// entropy, with unbiased bounded draws (any n up to 2^32).
class CRaidRandom {
public:
    CRaidRandom();                        // seeded from std::random_device
    explicit CRaidRandom(uint64_t seed);  // fixed sequence
    uint64_t Next();
    uint32_t Below(uint32_t n);           // 0 .. n-1; 0 for n 0

private:
    uint64_t m_state[4];
};

class CSetting_RAID {
public:
    CSetting_RAID();
    virtual ~CSetting_RAID() = default;
    CSetting_RAID(const CSetting_RAID&) = delete;
    CSetting_RAID& operator=(const CSetting_RAID&) = delete;

    // 1 only when a 16-byte guid and a table were read (a table of another
    // size than 8192 bytes is read but flagged invalid).
    int ReadFromBag(const CVykPropertyBag& bag);
    int WriteToBag(CVykPropertyBag& bag) const;
    int CopyFrom(const CSetting_RAID& other);
    void SetSideType(DWORD type);

    // Server, account and place of the member's target; a null text is
    // absent (no such key for the side type, or not in the settings).
    void GetIdentity(const WCHAR* texts[3]) const;
    int IsSameTarget(const CSetting_RAID& other) const;

    bool IsDataMember() const { return !isDeleted && !isParity; }
    bool IsActive() const { return !isDeleted || rebuild != 0; }
    // Every entry below n (4096 × data-member count).
    bool TableInRange(uint32_t n) const;

    BYTE guid[16] = {};
    DWORD sideType = 0;
    WCHAR shortName[11] = {};
    CVykPropertyBag targetSettings;
    uint32_t isParity = 0;
    uint16_t table[kRaidTableEntries] = {};
    uint32_t tableInvalid = 1;
    uint32_t rebuild = 0;
    uint32_t isDeleted = 0;
    uint32_t state = 0;   // 2 deleted, else 0
    uint32_t synchronized = 0;
};

class CRaidMemberList {
public:
    CRaidMemberList() = default;
    virtual ~CRaidMemberList() { RemoveAll(); }
    CRaidMemberList(const CRaidMemberList&) = delete;
    CRaidMemberList& operator=(const CRaidMemberList&) = delete;

    // Members come in the order of their "RAID_<n>" numbers (the bag keeps
    // names in text order, which would put "RAID_10" before "RAID_2").
    int Load(const CVykPropertyBag& bag);
    int Save(CVykPropertyBag& bag) const;
    void CalcDigest(BYTE digest[16]) const;

    int FindMember(const CSetting_RAID& member) const;
    int AddOrUpdate(const CSetting_RAID& member);
    int Assign(const CRaidMemberList& other);
    // The caller owns what these two take out.
    int RemoveByGuid(const BYTE guid[16], CSetting_RAID** removed = nullptr);   // null: destroyed
    int RemoveAt(int index) { return members.RemoveAt(index); }
    void RemoveAll();
    int GetCount() const { return members.GetCount(); }
    CSetting_RAID* GetAt(int index) const { return members.GetAt(index); }
    // Takes ownership; the index, or -1 (the member is then destroyed).
    int Append(CSetting_RAID* member);

    int FindParity() const;
    int CountDataMembers() const;
    int CountActiveMembers() const;
    int SetParity(const CSetting_RAID* member);

    int BuildTables(int repair);
    void ComputeParityTable();
    // 0 out of memory, 1 nothing changed, 2 members changed and keep or
    // take over tables, 3 tables were rebuilt.
    int Reconcile(const CRaidMemberList& previous);

    // Draws of the builds; a fixed seed gives repeatable tables.
    void SetRandomSeed(uint64_t seed) { random = CRaidRandom(seed); }

    CArrayT<CSetting_RAID*> members;
    uint32_t haveTable = 0;
    CRaidRandom random;
};

int IsMemberBagComplete(const CVykPropertyBag& bag);
int CountMemberBags(const CVykPropertyBag& bag);

class CRAID_SettingStore {
public:
    CRAID_SettingStore() = default;
    virtual ~CRAID_SettingStore();
    CRAID_SettingStore(const CRAID_SettingStore&) = delete;
    CRAID_SettingStore& operator=(const CRAID_SettingStore&) = delete;

    int SetTable(uint32_t count, const uint16_t* data);
    int Write(CBuf& out) const;
    // 0 for a wrong magic, a short buffer or a table whose CRC-32 differs;
    // the table is then empty.
    int Read(CBuf& in);
    static uint32_t StoreFileSize(uint32_t version, uint32_t entries);

    uint32_t dataMembers = 0;
    uint32_t isParity = 0;
    BYTE guid[16] = {};
    uint32_t entryCount = 0;
    uint16_t* table = nullptr;
    uint32_t version = kRaidStoreVersion;   // of the last record read
};
