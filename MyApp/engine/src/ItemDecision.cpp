// The decision for one file of the comparison tree: what the run does with
// it, and whether that is carried out or only proposed.
#include <string>

#include "ResourceIds.h"
#include "StoreChanged.h"
#include "engine/Kestranehroniser.h"
#include "engine/MonitorRecordLog.h"
#include "filesys/MarkedNames.h"
#include "filesys/RenamePatterns.h"
#include "filesys/SyncFileSysCryptName.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileUtils.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

constexpr uint64_t kSecond = 10000000ULL;

int CompareTimesWithin(uint64_t a, uint64_t b, uint64_t tolerance)
{
    const FILETIME fa{static_cast<DWORD>(a), static_cast<DWORD>(a >> 32)}, fb{static_cast<DWORD>(b), static_cast<DWORD>(b >> 32)};
    return CompareFileTimeTolerance(&fa, &fb, tolerance);
}

int IsTimeInRange(uint32_t type, uint64_t from, uint64_t to, uint64_t time)
{
    if (type <= 1) return time + 3 * kSecond >= from;
    if (type <= 4) return time + 3 * kSecond >= from && (to == 0 || time <= to + 3 * kSecond);
    return 1;
}

uint64_t FileTime(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

FILETIME AsFileTime(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

constexpr uint8_t kRefinedMark = 0x10;   // in a side record's time flags
constexpr uint8_t kExactTime = 3;        // time precision of an exact time
constexpr uint64_t kMinute = 60 * kSecond;

// Whether a listed time still shows what the previous run's listing
// showed, at what the listing can tell: the day (in the server's own
// zone), the minute of an FTP list line, else within 180 s.
bool ListedTimesAgree(uint64_t listed, uint64_t remembered, uint8_t precision, bool ftpLike, int biasMinutes)
{
    if ((precision & 3) == 2) {
        const int64_t bias = int64_t(biasMinutes) * int64_t(kMinute);
        SYSTEMTIME a{}, b{};
        const FILETIME fa = AsFileTime(uint64_t(int64_t(listed) + bias));
        const FILETIME fb = AsFileTime(uint64_t(int64_t(remembered) + bias));
        if (!FileTimeToSystemTime(&fa, &a) || !FileTimeToSystemTime(&fb, &b)) return false;
        return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
    }
    if (ftpLike && (precision & 8) && (precision & 3) == 3) {
        SYSTEMTIME a{}, b{};
        const FILETIME fa = AsFileTime(listed), fb = AsFileTime(remembered);
        if (!FileTimeToSystemTime(&fa, &a) || !FileTimeToSystemTime(&fb, &b)) return false;
        return a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute;
    }
    return CompareTimesWithin(listed, remembered, 180 * kSecond) == 0;
}

}   // namespace

bool CKestranehroniser::InMonitorState() const { return m_monitorRunning || (TaskStatus() & 0xFF) == 6; }

int CKestranehroniser::DstShiftKind(uint64_t t1, uint64_t t2, int minutes) const
{
    auto even = [minutes](uint64_t t) {
        int64_t s = static_cast<int64_t>((t / kSecond + 1) / 2 * 2);
        if (minutes) s = s / 60 * 60;
        return s;
    };
    const int64_t d = even(t1) - even(t2);
    if (d == -3602 || d == -3600 || d == -3598) return -1;
    if (d == 3598 || d == 3600 || d == 3602) return 1;
    return 0;
}

int CKestranehroniser::TimeFilterAccepts(const tagSIDE_INFO* r1, const tagSIDE_INFO* r2) const
{
    const tagSYNC_ITEM* t = m_task;
    const int n = t->Filter.iIgnoreChangedInSeconds;
    if (n > 0 && m_options.ageReference >= 0) {
        const uint64_t limit = static_cast<uint64_t>(m_options.ageReference) - uint64_t(n) * kSecond;
        const int source = GetRunDirection() == 1 ? 1 : 0;
        for (int side = 0; side < 2; ++side) {
            if (m_options.scanSourceOnly && side != source) continue;
            const tagSIDE_INFO* r = side ? r2 : r1;
            if (r->Current() && r->time > limit) return 0;
        }
    }
    const uint32_t encrypt = t->Encryption.dwEncryptOpt;
    if (t->Filter.bDesignatedTimeRange && encrypt != ENCRYPT_IN_PLACE && encrypt != DECRYPT_IN_PLACE) {
        // Since the last run and the last days start where the run's
        // set-up put them; the other kinds at the dates given.
        const uint32_t type = t->Filter.iTimeType2;
        const uint64_t from = type <= TIMEFILTER_PAST ? m_rangeStart : FileTime(t->Filter.ftFrom);
        for (const tagSIDE_INFO* r : {r1, r2}) {
            if (!r->Current()) continue;
            if ((r->attributes & FILE_ATTRIBUTE_DIRECTORY) && r->time == 0) continue;
            if (!IsTimeInRange(type, from, FileTime(t->Filter.ftTo), r->time)) return 0;
        }
    }
    return 1;
}

int CKestranehroniser::SizesEqual(const CFileTreeItem* first, const CFileTreeItem* second) const
{
    uint64_t x = first->side1.size, y = second->side2.size;
    if (m_task->Encryption.dwEncryptOpt != 0) {
        // Encrypted copies are compared by their plain size; one not yet
        // known does not make the pair differ.
        const uint64_t a = first->SecondSize(0), b = second->SecondSize(1);
        if (a == ~0ULL || b == ~0ULL) return 1;
        x = a;
        y = b;
    }
    if (x == y) return 1;
    // Google Drive reports some files 2 bytes larger than they were stored
    // (a is side 1's record, b side 2's).
    if (m_options.googleDriveSide == 2) return x == y + 2;
    if (m_options.googleDriveSide == -2) return y == x + 2;
    return 0;
}

int CKestranehroniser::IsDstSide() const
{
    for (int i = 0; i < 2; ++i) {
        if (m_sides[i].dwKind & SIDE_CONTEXT_FAT) return 1;
        if (m_sides[i].pFileSys && (m_sides[i].pFileSys->GetFileSysType() & FILESYS_FTP)) return 1;
    }
    return 0;
}

// Time compare within the tolerance; with dstRule the one-hour shifts of
// FTP servers and FAT volumes count as equal (0) as long as the run has not
// seen the opposite shift clearly more often.
int CKestranehroniser::CompareTimes(uint64_t a, uint64_t b, int dstRule)
{
    if (dstRule) {
        bool minutes = false;
        for (int i = 0; i < 2; ++i)
            if (m_sides[i].pFileSys && (m_sides[i].pFileSys->GetFileSysType() & FILESYS_FTP) &&
                !m_sides[i].pFileSys->ListHasExactTimes())
                minutes = true;
        const int kind = DstShiftKind(a, b, minutes);
        if (kind) {
            const int mine = kind > 0 ? 1 : 0;
            ++m_dstCount[mine];
            const int other = m_dstCount[1 - mine];
            if (!(other > 9 && other > m_dstCount[mine])) return 0;
        }
    }
    return CompareTimesWithin(a, b, m_timeTolerance);
}

bool CKestranehroniser::ChangedSinceLastRun(const CFileTreeItem* item, int side) const
{
    const tagSIDE_INFO* r = item->Side(side);
    if (!r->Saved()) return true;
    if (r->savedSize != ~0ULL && r->size != r->savedSize) return true;
    if (r->savedTime == 0 || r->savedTime == ~0ULL) return false;
    if (CompareTimesWithin(r->time, r->savedTime, m_sideTolerance[side ? 1 : 0]) == 0) return false;
    // The hour a FAT or FTP side's times shift by with daylight saving.
    return !(m_options.ignoreDst && IsDstSide() && DstShiftKind(r->time, r->savedTime, 0) != 0);
}

int CKestranehroniser::DetectBothChanged(CFileTreeItem* item)
{
    const tagSIDE_INFO *a = &item->side1, *b = &item->side2;
    // Changed since the previous run: its size or time is not the
    // previous run's.
    auto changed = [this, item](int side) { return item->Side(side)->Saved() && ChangedSinceLastRun(item, side); };
    int kind = 0;
    const bool both = a->Saved() && b->Saved();
    if (both && a->Current() && b->Current() && changed(0) && changed(1) &&
        (CompareTimesWithin(a->time, b->time, m_timeTolerance) != 0 || !SizesEqual(item, item)))
        kind = 1;
    else if (both && a->Current() && !b->Current() && changed(0))
        kind = 2;
    else if (both && !a->Current() && b->Current() && changed(1))
        kind = 3;
    // Workers set and clear the busy bits of the same byte atomically while
    // a monitor compares: change only the conflict bits, in one atomic step.
    uint8_t cur = __atomic_load_n(&item->spareByte, __ATOMIC_RELAXED);
    while ((cur & ITEM_CONFLICT_MASK) != kind &&
           !__atomic_compare_exchange_n(&item->spareByte, &cur,
                                        static_cast<uint8_t>((cur & ~ITEM_CONFLICT_MASK) | kind), true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
    if (kind) {
        if (tagCOMPARE_TALLY* tally = ThreadCompareTally()) ++tally->conflicts;
        else InterlockedIncrement(&m_conflicts);
    }
    return kind;
}

// A side whose names the run stores encrypted: a file found there under
// its plain name is stored encoded (or, converting back with
// iEncryptDecryptOnce 2, an encoded one plain); one that a copy replaces
// under its new name loses the old plain-named file instead.
void CKestranehroniser::DecideNameEncoding(CFileTreeItem* item)
{
    const tagSYNC_ENCRYPTION& e = m_task->Encryption;
    const int direction = GetRunDirection();
    for (int n = 0; n < 2; ++n) {
        if (m_encryptedSide != n + 1 || !m_nameLayers[0]) continue;
        if (!m_sides[n].bEncryptedNames && e.iEncryptDecryptOnce != 2) continue;
        if ((direction == 0 && n == 0) || (direction == 1 && n == 1)) continue;   // the run never writes it
        const tagSIDE_INFO* r = item->Side(n);
        if (!r->Current()) continue;
        const uint32_t method = r->ListingWord() & 0x1F;
        const uint32_t copyOnto = n ? ITEM_ACTION_TO_2 : ITEM_ACTION_TO_1;
        const uint32_t leaves = n ? ITEM_ACTION_LEAVES_2 : ITEM_ACTION_LEAVES_1;
        const uint32_t del = n ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1;
        uint32_t add = 0;
        if (e.iEncryptDecryptOnce == 2) {
            if (method != 0 && item->Side(1 - n)->Current())
                add = (item->action & copyOnto) ? del : (n ? ITEM_ACTION_NAME_PLAIN_2 : ITEM_ACTION_NAME_PLAIN_1);
        } else if (method == 0 && !(item->action & leaves)) {
            if (item->action & copyOnto) add = del;
            else if (e.bEncryptName) add = n ? ITEM_ACTION_NAME_ENCODE_2 : ITEM_ACTION_NAME_ENCODE_1;
        }
        if (!add) continue;
        item->action = (add & ITEM_ACTION_NAME_MASK) ? ((item->action & ~ITEM_ACTION_NAME_MASK) | add) : (item->action | add);
        item->marks |= ITEM_MARK_SELECTED;
    }
}

// Encrypting or decrypting the files of side 1 where they are: the file's
// header tells which it is now.
void CKestranehroniser::DecideInPlaceCrypt(CFileTreeItem* item)
{
    tagSIDE_INFO* r = &item->side1;
    if (!r->Current()) return;
    const bool encrypt = m_task->Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE;
    // The raw file system below any encrypting layer reads the header.
    CSyncFileSys* fs = m_sides[0].pPrimary ? m_sides[0].pPrimary : m_sides[0].pFileSys;
    CBuf buffer;
    if (!fs || !GetItemFullPath(1, item, &buffer, 1, 0)) {
        item->result = static_cast<int32_t>(E_UNEXPECTED);
        return;
    }
    // A name stored encoded: the header is read under its stored name.
    std::u16string path(reinterpret_cast<const WCHAR*>(buffer.Data()));
    if (auto* layer = dynamic_cast<CSyncFileSys_CryptNameLayer*>(m_sides[0].pFileSys)) {
        std::u16string stored;
        if (layer->GetStoredPath(path.c_str(), &stored) && !stored.empty()) path = stored;
    }
    ULONGLONG logical = r->size;
    const int kind = fs->GetLogicalSize(path.c_str(), &logical);
    if (kind == 1) item->SetSecondSize(0, logical);
    if (encrypt) {
        if (kind != 0) {
            item->result = static_cast<int32_t>(0x84D40000u | IDS_CRYPT_ALREADY_ENCRYPTED);
            return;
        }
        item->action = ITEM_ACTION_ENCRYPT;
    } else {
        if (kind != 1) {
            item->result = static_cast<int32_t>(0x84D40000u | IDS_CRYPT_NOT_ENCRYPTED);
            return;
        }
        item->action = ITEM_ACTION_DECRYPT;
    }
    item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
}

int CKestranehroniser::CompareItemInline(CFileTreeNode* node, int index, int allowed, int selector)
{
    return node ? CompareItem(node, node->GetItem(index), allowed, selector) : 0;
}

int CKestranehroniser::DecideOldFiles(CFileTreeItem* item)
{
    const tagSYNC_ITEM* t = m_task;
    const uint64_t now = static_cast<uint64_t>(m_options.ageReference);
    const uint64_t age = static_cast<uint64_t>(m_options.oldFileThreshold);
    const tagSIDE_INFO *r1 = &item->side1, *r2 = &item->side2;
    const bool has1 = r1->Current(), has2 = r2->Current();
    const bool old1 = has1 && now > r1->time && now - r1->time > age;
    const bool old2 = has2 && now > r2->time && now - r2->time > age;
    const bool targetOnly = t->Delete.bDeleteTargetOnly != 0;
    const bool newer1 = has1 && has2 && CompareTimesWithin(r1->time, r2->time, age) > 0;
    const bool older1 = has1 && has2 && CompareTimesWithin(r1->time, r2->time, age) < 0;
    uint32_t action = 0;
    if (old1 && old2) {
        if (!targetOnly) action = ITEM_ACTION_DELETE_1_BACKUP | ITEM_ACTION_DELETE_2_BACKUP;
        else if (GetRunDirection() == 0) action = ITEM_ACTION_DELETE_2_BACKUP;
        else if (GetRunDirection() == 1) action = ITEM_ACTION_DELETE_1_BACKUP;
    } else if (old2) {
        if (GetRunDirection() == 0) action = newer1 ? 0 : ITEM_ACTION_DELETE_2_BACKUP;
        else if (GetRunDirection() == 1) action = targetOnly ? 0 : ITEM_ACTION_DELETE_2_BACKUP;
        else action = has1 ? 0 : ITEM_ACTION_DELETE_2_BACKUP;
    } else if (old1) {
        if (GetRunDirection() == 0) action = targetOnly ? 0 : ITEM_ACTION_DELETE_1_BACKUP;
        else if (GetRunDirection() == 1) action = older1 ? 0 : ITEM_ACTION_DELETE_1_BACKUP;
        else action = has2 ? 0 : ITEM_ACTION_DELETE_1_BACKUP;
    }
    if (!action) return 0;
    item->action = action;
    item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
    return 1;
}

std::u16string CKestranehroniser::NumberedName(const std::u16string& name, unsigned n)
{
    const size_t dot = name.rfind(u'.');
    // A name without an extension takes the number at its end.
    const std::u16string stem = dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::u16string ext = dot == std::u16string::npos || dot == 0 ? u"" : name.substr(dot + 1);
    return stem + WcsFormat(u"(%u)", n) + (ext.empty() ? u"" : u"." + ext);
}

int CKestranehroniser::NumberTarget(CFileTreeNode* node, CFileTreeItem*& item, int sourceSide)
{
    tagSIDE_INFO* S = item->Side(sourceSide);
    tagSIDE_INFO* T = item->Side(1 - sourceSide);
    if (CompareTimesWithin(S->time, T->time, m_timeTolerance) == 0 && SizesEqual(item, item)) {
        item->result = ITEM_RESULT_EQUAL_NUMBERED;
        return 1;
    }
    const std::u16string name = item->GetName();
    std::u16string numbered;
    CFileTreeItem* existing = nullptr;
    for (unsigned n = 1; n < 100000; ++n) {
        numbered = NumberedName(name, n);
        if (m_currentUsedNames && m_currentUsedNames->count(numbered)) continue;
        existing = node->FindItem(numbered.c_str(), 0);
        // A source file of that very name is a file of its own, copied
        // under its own name: the number goes on.
        if ((existing && existing->Side(sourceSide)->Current()) || node->FindItem(numbered.c_str(), 1)) continue;
        const tagSIDE_INFO* there = existing ? existing->Side(1 - sourceSide) : nullptr;
        if (!there || !there->Current()) break;
        if (CompareTimesWithin(S->time, there->time, m_timeTolerance) == 0 &&
            (sourceSide == 0 ? SizesEqual(item, existing) : SizesEqual(existing, item))) {
            item->result = ITEM_RESULT_EQUAL_NUMBERED;
            return 1;
        }
    }
    CFileTreeItem* pair = MakePairItem(node, item, sourceSide, numbered, existing);
    if (!pair) {
        // Without the numbered item the first one stays as it is: nothing
        // is copied over the different target, and the item says why.
        item->result = static_cast<int32_t>(E_OUTOFMEMORY);
        item->marks |= ITEM_MARK_DIFFERS;
        return 1;
    }
    if (m_currentUsedNames) m_currentUsedNames->insert(numbered);
    item = pair;
    return 0;
}

CFileTreeItem* CKestranehroniser::MakePairItem(CFileTreeNode* node, CFileTreeItem* item, int sourceSide,
                                               const std::u16string& targetName, CFileTreeItem* existing)
{
    const std::u16string name = item->GetName();
    const std::u16string pair = sourceSide == 0 ? name + u"==>" + targetName : targetName + u"<==" + name;
    const size_t split = (sourceSide == 0 ? name.size() : targetName.size()) * sizeof(WCHAR);
    if (split > 0x7FF) return nullptr;
    EnterCriticalSection(&m_workerLock);
    CFileTreeItem* copy = node->CopyItem(item);
    int at = -1;
    if (copy) {
        copy->child = nullptr;
        if (copy->SetName(pair.c_str())) {
            copy->ResetSide(1 - sourceSide);
            if (existing) copy->CopySide(1 - sourceSide, existing, 1 - sourceSide, 0);
            copy->secondPartOffset = static_cast<uint16_t>(split);
            at = node->AddItem(copy, 0);
        }
        node->FreeItem(copy);
    }
    LeaveCriticalSection(&m_workerLock);
    if (at < 0) return nullptr;
    // The listed target keeps its file; the pair item carries the copy.
    item->marks |= ITEM_MARK_DIFFERS;
    if (existing) {
        existing->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        existing->action = 0;
    }
    return node->GetItem(at);
}

int CKestranehroniser::ApplyRenameRules(const WCHAR* path, const FILETIME* time, std::u16string& out)
{
    out.clear();
    if (!path || !m_renameRules.GetCount()) return 0;
    std::u16string current = path;
    int matched = 0;
    CBuf buffer;
    EnterCriticalSection(&m_workerLock);
    for (int i = 0; i < m_renameRules.GetCount(); ++i) {
        CRenameHelper* rule = m_renameRules.GetAt(i);
        if (!rule || !rule->MakeNewName(current.c_str(), time, buffer) || !buffer.Data()) continue;
        std::u16string name(reinterpret_cast<const char16_t*>(buffer.Data()));
        if (name.empty() || name.size() > 32767) continue;
        matched = 1;
        // The next rule sees the renamed path (same folder).
        const size_t cut = current.find_last_of(u"/\\");
        current = (cut == std::u16string::npos ? std::u16string() : current.substr(0, cut + 1)) + name;
        out = name;
        if (!rule->GetRuleValue()) break;   // without "continue" the chain ends here
    }
    LeaveCriticalSection(&m_workerLock);
    return matched;
}

int CKestranehroniser::RenameTarget(CFileTreeNode* node, CFileTreeItem*& item, int src, int& renameInPlace)
{
    renameInPlace = 0;
    tagSIDE_INFO* S = item->Side(src);
    const FILETIME time = {static_cast<DWORD>(S->time), static_cast<DWORD>(S->time >> 32)};
    std::u16string target;
    if (!ApplyRenameRules(GetItemRelativePath(item).c_str(), &time, target) || target == item->GetName()) return 0;
    // The target is looked up under the new name; one holding folders is
    // entered below its folder (made in the tree, absent on both sides).
    CFileTreeNode* targetNode = node;
    const WCHAR* leaf = target.c_str();
    if (target.find_first_of(u"/\\") != std::u16string::npos) {
        if (target[0] == u'/' || target[0] == u'\\') targetNode = &m_tree;
        if (!EnsureTreePath(targetNode, leaf, 1 - src, 0, S)) return -1;
        if (!*leaf) return -1;
    }
    const std::u16string targetPath =
        (targetNode->GetParentItem() ? GetItemRelativePath(targetNode->GetParentItem()) : std::u16string()) + leaf;
    CFileTreeItem* existing = targetNode->FindItem(leaf, 0);
    // Already on the target under its old name, unchanged: renamed there
    // instead of copied again.
    const tagSIDE_INFO* old = item->Side(1 - src);
    const bool targetFree = !existing || !existing->Side(1 - src)->Current();
    renameInPlace = targetFree && old->Current() && CompareTimesWithin(S->time, old->time, m_timeTolerance) == 0 &&
                    SizesEqual(item, item);
    std::u16string second = target;
    for (char16_t& c : second)
        if (c == u'\\') c = u'/';
    CFileTreeItem* pair = MakePairItem(node, item, src, second, existing);
    if (!pair) {
        item->result = static_cast<int32_t>(E_OUTOFMEMORY);
        item->marks |= ITEM_MARK_DIFFERS;
        return -1;
    }
    // The folders the new name lies in stay on the target, whatever their
    // own decision was (they were compared before this file).
    const uint32_t leaves = src ? (ITEM_ACTION_DELETE_1 | ITEM_ACTION_MOVE_1TO2) : (ITEM_ACTION_DELETE_2 | ITEM_ACTION_MOVE_2TO1);
    for (CFileTreeItem* up = targetNode->GetParentItem(); up && up != node->GetParentItem();
         up = up->owner ? up->owner->GetParentItem() : nullptr)
        up->action &= ~leaves;
    EnterCriticalSection(&m_workerLock);
    m_renamedTargets.insert(targetPath);
    LeaveCriticalSection(&m_workerLock);
    item = pair;
    return targetNode == node ? 1 : 6;
}

int CKestranehroniser::IsSingleFolderRun() const
{
    return m_options.copyToSameFolder && GetRunDirection() != DIRECTION_BOTH;
}

void CKestranehroniser::NoteSameFolderClash(CFileTreeItem* item, const std::u16string& name)
{
    const std::u16string text = u"Another file named " + name +
                                u" goes into the single target folder; this one is not copied[" +
                                GetItemRelativePath(item) + u"]";
    EnterCriticalSection(&m_workerLock);
    const DWORD code = m_errorTable ? m_errorTable->AddText(text.c_str()) : static_cast<DWORD>(ERROR_FILE_EXISTS);
    const bool first = !m_scanError;
    if (first) m_scanError = code;
    LeaveCriticalSection(&m_workerLock);
    if (first) SetTaskError(code, 1);
    item->action = 0;
    item->marks = static_cast<uint8_t>((item->marks | ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS));
    item->result = static_cast<int32_t>(code);
    MarkAncestorsSelected(item);
    AppLogPrintf(u"%s-%s", text.c_str(), m_title);
}

int CKestranehroniser::SameFolderTarget(CFileTreeNode* node, CFileTreeItem*& item, int src)
{
    const std::u16string name = item->GetName();
    const std::u16string source = GetItemRelativePath(item);
    tagSIDE_INFO* S = item->Side(src);
    std::u16string leaf = name;
    if (m_renameRules.GetCount()) {
        const FILETIME time = {static_cast<DWORD>(S->time), static_cast<DWORD>(S->time >> 32)};
        std::u16string renamed;
        if (ApplyRenameRules(source.c_str(), &time, renamed)) {
            const size_t cut = renamed.find_last_of(u"/\\");
            renamed = cut == std::u16string::npos ? renamed : renamed.substr(cut + 1);
            if (!renamed.empty()) leaf = renamed;
        }
    }
    const bool root = node == &m_tree;
    if (root && leaf == name && !m_options.attachNumber) return 0;
    auto equalTo = [&](const CFileTreeItem* there) {
        const tagSIDE_INFO* T = there->Side(1 - src);
        return CompareTimesWithin(S->time, T->time, m_timeTolerance) == 0 &&
               (src == 0 ? SizesEqual(item, there) : SizesEqual(there, item));
    };
    std::u16string target;
    CFileTreeItem* existing = nullptr;
    bool equalNumbered = false;
    EnterCriticalSection(&m_workerLock);
    // A name is free for this file unless a file of the source's root or
    // another file of a sub-folder goes there.
    auto free = [&](const std::u16string& n) {
        const CFileTreeItem* there = m_tree.FindItem(n.c_str(), 0);
        if (there && there != item && there->Side(src)->Current() && !(there->secondPartOffset & 0x7FF)) return false;
        const auto claim = m_singleFolderNames.find(n);
        return claim == m_singleFolderNames.end() || claim->second == source;
    };
    auto differentThere = [&](const std::u16string& n) {
        const CFileTreeItem* there = m_tree.FindItem(n.c_str(), 0);
        return there && there != item && there->Side(1 - src)->Current() && !equalTo(there);
    };
    if (free(leaf) && !(m_options.attachNumber && differentThere(leaf))) {
        target = leaf;
    } else if (m_options.attachNumber) {
        const size_t dot = leaf.rfind(u'.');
        const bool plain = dot == std::u16string::npos || dot == 0;
        const std::u16string stem = plain ? leaf : leaf.substr(0, dot), ext = plain ? u"" : leaf.substr(dot);
        for (unsigned n = 1; n < 100000 && target.empty(); ++n) {
            const std::u16string numbered = stem + WcsFormat(u"(%u)", n) + ext;
            if (!free(numbered)) continue;
            const CFileTreeItem* there = m_tree.FindItem(numbered.c_str(), 0);
            if (there && there->Side(1 - src)->Current()) {
                if (!equalTo(there)) continue;
                equalNumbered = true;
            }
            target = numbered;
        }
    }
    if (!target.empty()) {
        m_singleFolderNames[target] = source;
        if (!root || target != name) m_renamedTargets.insert(target);
        existing = m_tree.FindItem(target.c_str(), 0);
    }
    LeaveCriticalSection(&m_workerLock);
    if (target.empty()) {
        NoteSameFolderClash(item, leaf);
        return -1;
    }
    if (equalNumbered) {
        item->result = ITEM_RESULT_EQUAL_NUMBERED;
        return -1;
    }
    if (root && target == name) return 0;
    CFileTreeItem* pair = MakePairItem(node, item, src, root ? target : u"/" + target, existing);
    if (!pair) {
        item->result = static_cast<int32_t>(E_OUTOFMEMORY);
        item->marks |= ITEM_MARK_DIFFERS;
        return -1;
    }
    item = pair;
    return root ? 1 : 6;
}

int CKestranehroniser::DecideOneWay(CFileTreeNode* node, CFileTreeItem*& item)
{
    const tagSYNC_ITEM* t = m_task;
    const int src = GetRunDirection() == 1 ? 1 : 0;
    const int dir = src;
    const int deleteMode = static_cast<int>(m_options.deleteMode);
    const bool move = m_options.deleteMode2 == 1;
    const bool backup = m_options.backup != 0;
    const bool backupAll = backup && t->Filter.bBackupNoChanged;
    const uint32_t copy = dir ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2;
    const uint32_t copyBack = dir ? ITEM_ACTION_COPY_1TO2 : ITEM_ACTION_COPY_2TO1;
    const uint32_t moveTo = dir ? ITEM_ACTION_MOVE_2TO1 : ITEM_ACTION_MOVE_1TO2;
    const uint32_t backupS = dir ? ITEM_ACTION_BACKUP_2 : ITEM_ACTION_BACKUP_1;
    const uint32_t backupT = dir ? ITEM_ACTION_BACKUP_1 : ITEM_ACTION_BACKUP_2;
    const uint32_t delS = dir ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1;
    const uint32_t delT = dir ? ITEM_ACTION_DELETE_1 : ITEM_ACTION_DELETE_2;

    int renamed = 0, renameInPlace = 0;
    if (IsSingleFolderRun() && item->Side(src)->Current()) {
        renamed = SameFolderTarget(node, item, src);
        if (renamed < 0) return 0;
    } else if (m_renameRules.GetCount() && item->Side(src)->Current()) {
        renamed = RenameTarget(node, item, src, renameInPlace);
        if (renamed < 0) return 0;   // the first item stays, its compare ends
    }
    if (!renamed && !IsSingleFolderRun() && m_options.attachNumber && !m_options.scanSourceOnly && item->Side(src)->Current() &&
        item->Side(1 - src)->Current()) {
        if (NumberTarget(node, item, src)) return 0;
    }
    tagSIDE_INFO* S = item->Side(src);
    tagSIDE_INFO* T = item->Side(1 - src);
    uint32_t action = 0;
    bool selected = false, differs = false;
    if (S->Current() && T->Current()) {
        const bool dstRule = m_options.ignoreDst && IsDstSide();
        int cmp = CompareTimes(S->time, T->time, dstRule);
        // The target a stopped run was replacing is the run's own unfinished
        // work, not a newer file of the user's: copied again unless it is
        // the source's file.
        if (IsInterruptedTarget(item, 1 - src) && !HoldsSourceFile(item, src)) cmp = 1;
        if (cmp > 0) {
            action = (move ? moveTo : copy) | (backup ? (backupAll ? backupS : backupT) : 0);
            selected = differs = true;
        } else if (cmp < 0) {
            differs = true;
            if (backupAll) {
                action = move ? (backupS | delS) : backupS;
                selected = true;
            } else if (deleteMode == 3) {
                action = move ? (moveTo | backupT) : (copy | backupT);
                selected = true;
            } else if (move && !InMonitorState()) {
                action = backupS | delS;
                selected = true;
            } else {
                action = copyBack | backupS;   // proposed only
            }
        } else if (IsMailStoreSideKind(m_sides[0].dwSideType) || IsMailStoreSideKind(m_sides[1].dwSideType)) {
            // A mail store's messages keep their time: equal is equal.
            if (backupAll) {
                action = backupS;
                selected = true;
            } else if (move) {
                action = moveTo | backupT;
                selected = true;
            }
        } else {
            const WCHAR* name = item->GetName();
            const bool checkSizes = m_options.mirror && WcsICmp(name, u"desktop.ini") != 0;
            if (checkSizes && deleteMode == 3 && !SizesEqual(item, item)) {
                action = copy | backupT;
                selected = differs = true;
            } else if (checkSizes && move) {
                action = backupS | delS;
                selected = true;
            } else if (checkSizes && t->Encryption.iEncryptDecryptOnce && !InMonitorState()) {
                // The stored form changed (zip, encrypted names): the
                // target's copy is written once more in the new form.
                action = copy | delT;
                selected = true;
            } else if (backupAll) {
                action = backupS;
                selected = true;
            }
            if (m_options.deleteMode2 == 2 && !(action & ITEM_ACTION_ALL) && !m_options.deleteOldFiles) {
                action = backupT | delT;
                selected = true;
            }
        }
    } else if (S->Current() && renameInPlace && !move) {
        // The target holds the file under the name before the rule.
        action = dir ? ITEM_ACTION_RENAME_1 : ITEM_ACTION_RENAME_2;
        selected = differs = true;
    } else if (S->Current()) {
        differs = true;
        if (move) action = moveTo | backupS;
        else action = copy | (t->Backup.bBackupNewFile || backupAll ? backupS : 0);
        selected = true;
        // Both sides held it and the source did not change since: the
        // target's copy was deleted on purpose, the copy is only proposed.
        if (deleteMode != 3 && S->Saved() && T->Saved() && CompareTimesWithin(S->time, S->savedTime, m_timeTolerance) <= 0)
            selected = false;
        // Removing unchanged files from the target, the run itself took
        // this one away: copied again only once it changes.
        if (m_options.deleteMode2 == 2 && !m_options.deleteOldFiles && S->Saved() && !ChangedSinceLastRun(item, src))
            selected = false;
    } else if (T->Current()) {
        differs = true;
        const uint32_t del = delT | (backup ? backupT : 0);
        auto proposal = [&]() { return !S->Saved() && (T->Saved() || m_snapshotLoaded) ? copyBack : delT; };
        if (m_options.deleteMode2 == 2 && !m_options.deleteOldFiles) {
            action = del;
            selected = true;
        } else if (move) {
            // Moved files live on the target only: the source's lack of
            // them never deletes them there.
        } else if (deleteMode == 1) {
            if (S->Saved()) {
                action = del;
                selected = true;
            } else if (m_previewRun) {
                action = proposal();
            }
        } else if (deleteMode == 2) {
            action = copyBack;
            selected = true;
        } else if (deleteMode == 3) {
            action = del;
            selected = true;
        } else if (!InMonitorState()) {
            action = proposal();
        }
    }
    // Renamed on the source in case only, on a tree that folds case: the
    // target takes the new spelling (before a copy writes under it). Not
    // over a proposal, which stays unselected.
    if (S->Current() && T->Current() && (selected || !action) && !(action & (delS | delT)) &&
        !(item->secondPartOffset & 0x7FF) && m_spelled.load(std::memory_order_relaxed) &&
        SideName(item, src) != SideName(item, 1 - src)) {
        action |= dir ? ITEM_ACTION_RENAME_1 : ITEM_ACTION_RENAME_2;
        selected = differs = true;
    }
    StoreChanged(item->action, action);
    if (selected && action) item->marks |= ITEM_MARK_SELECTED;
    if (differs) item->marks |= ITEM_MARK_DIFFERS;
    return renamed == 6 ? 6 : 1;
}

DWORD CKestranehroniser::UndecidedConflictCode()
{
    static constexpr const WCHAR* kText =
        u"Changed on both sides to different contents with the same time: both kept, choose the one to keep.";
    return m_errorTable ? m_errorTable->AddText(kText) : static_cast<DWORD>(ERROR_FILE_EXISTS);
}

int CKestranehroniser::DecideBothWays(CFileTreeItem* item, int allowed)
{
    const tagSYNC_ITEM* t = m_task;
    const int deleteMode = static_cast<int>(m_options.deleteMode);
    const uint32_t mask = static_cast<uint32_t>(allowed);
    tagSIDE_INFO* A = &item->side1;
    tagSIDE_INFO* B = &item->side2;
    uint32_t action = 0;
    bool selected = false, differs = false;
    if (A->Current() && B->Current()) {
        if (A->size == 0 && B->size == 0) return 1;
        const bool dstRule = m_options.ignoreDst && IsDstSide();
        int cmp = CompareTimes(A->time, B->time, dstRule);
        if (cmp == 0 && dstRule && !SizesEqual(item, item) && item->SecondSize(0) != ~0ULL &&
            item->SecondSize(1) != ~0ULL)
            cmp = CompareTimesWithin(A->time, B->time, m_timeTolerance);
        if (cmp == 0 && SizesEqual(item, item)) return 1;
        // Different contents. The side that changed since the last run
        // wins, whatever the times say; changed on both (or no record of
        // the last run) the newer one does, to the 100 ns when the
        // tolerance cannot tell.
        const bool known = A->Saved() && B->Saved();
        const bool changed1 = !known || ChangedSinceLastRun(item, 0);
        const bool changed2 = !known || ChangedSinceLastRun(item, 1);
        // Converting the stored form once: same time, other size is the
        // old form, written again from the local side. An edit since the
        // last run on one side only is no old form: it wins below.
        if (cmp == 0 && t->Encryption.iEncryptDecryptOnce && !m_monitorRunning && changed1 == changed2) {
            if (IsLocalOrShareSideKind(m_sides[0].dwSideType)) action = ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_DELETE_2;
            else if (IsLocalOrShareSideKind(m_sides[1].dwSideType)) action = ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_DELETE_1;
            else return 1;
            item->action = action & mask;
            if (item->action) item->marks |= ITEM_MARK_SELECTED;
            return 1;
        }
        int winner = changed1 != changed2 ? (changed1 ? 1 : -1) : cmp;
        if (winner == 0) winner = CompareTimesWithin(A->time, B->time, 0);
        differs = true;
        if (winner == 0) {
            // Nothing tells which to keep: both stay, and the run says so.
            InterlockedIncrement(&m_undecided);
            item->result = static_cast<int32_t>(UndecidedConflictCode());
            item->marks |= ITEM_MARK_DIFFERS;
            return 1;
        }
        if (winner > 0) action = ITEM_ACTION_COPY_1TO2_BACKUP & mask;
        else action = ITEM_ACTION_COPY_2TO1_BACKUP & mask;
        selected = action != 0 && action != ITEM_ACTION_BACKUP_1 && action != ITEM_ACTION_BACKUP_2;
    } else {
        const int side = A->Current() ? 0 : 1;
        if (!item->Side(side)->Current()) return 1;
        differs = true;
        const tagSIDE_INFO* other = item->Side(1 - side);
        const uint32_t del = side ? ITEM_ACTION_DELETE_2_BACKUP : ITEM_ACTION_DELETE_1_BACKUP;
        const uint32_t copy = side ? ITEM_ACTION_COPY_2TO1 : ITEM_ACTION_COPY_1TO2;
        const uint32_t copyNew = t->Backup.bBackupNewFile ? (side ? (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_BACKUP_2) : (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_BACKUP_1)) : copy;
        if (other->Saved()) {
            if ((deleteMode == 0 || deleteMode == 4) && !InMonitorState()) {
                action = ChangedSinceLastRun(item, side) ? copy : del;   // proposed
            } else if (deleteMode == 1) {
                // Deleted (or renamed away) on the other side: a file
                // changed here since the last run is carried over, an
                // unchanged one follows the deletion.
                action = (ChangedSinceLastRun(item, side) ? copy : del) & mask;
                selected = action != 0;
            } else if (deleteMode == 2) {
                action = copy & mask;
                selected = action != 0;
            }
        } else {
            action = copyNew & mask;
            selected = (action & copy) != 0;
        }
    }
    item->action = action;
    if (selected) item->marks |= ITEM_MARK_SELECTED;
    if (differs) item->marks |= ITEM_MARK_DIFFERS;
    return 1;
}

// With the check of open files on, a snapshot is taken only when the run
// needs one: many items, or a file the action reads that someone holds
// open for writing.
void CKestranehroniser::CheckShadowCopyNeed(CFileTreeItem* item)
{
    if (!(item->marks & ITEM_MARK_SELECTED) || !item->action || item->result != ITEM_RESULT_PENDING) return;
    if (!IsShadowCopyCheckPending()) return;
    if (!InMonitorState() && ItemsCounted() > 2048) {
        SetShadowCopyNeeded();
        return;
    }
    static constexpr uint32_t kReads[2] = {
        ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_BACKUP_1,
        ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1 | ITEM_ACTION_BACKUP_2,
    };
    for (int side = 0; side < 2; ++side) {
        CSyncFileSys* fs = m_sides[side].pFileSys;
        if (!(item->action & kReads[side]) || !item->Side(side)->Current() || !fs || !fs->IsLocalStorage()) continue;
        const std::u16string path = ItemPath(side + 1, item);
        if (IsFileInUse(path.c_str())) {
            SetShadowCopyNeeded();
            return;
        }
    }
}

bool CKestranehroniser::HoldsSourceFile(const CFileTreeItem* item, int src)
{
    const tagSIDE_INFO* S = item->Side(src);
    if (!SizesEqual(item, item)) return false;
    // The file's own time as the side keeps it now; neither the listing's
    // nor the last run's record of it, which may be of the file replaced.
    CSyncFileSys* fs = ThreadSideFileSys(1 - src);
    const std::u16string path = ItemPath(2 - src, item);
    FILETIME time{};
    BYTE precision = 0;
    if (!fs || path.empty() || fs->QueryFileTime(path.c_str(), &time, &precision) != 1) return false;
    if ((precision & 0x0F) != kExactTime) return false;
    return CompareTimesWithin(S->time, FileTime(time), m_timeTolerance) == 0;
}

void CKestranehroniser::RefineRemoteTimes(CFileTreeItem* item)
{
    const DWORD kinds[2] = {m_sides[0].dwSideType, m_sides[1].dwSideType};
    if (!IsRemoteSideKindNoRaid(kinds[0]) && !IsRemoteSideKindNoRaid(kinds[1])) return;
    if ((kinds[0] | kinds[1]) & SIDE_WEB_DOWNLOAD) return;
    if (!m_metaFileNeeded || !item->side1.Current() || !item->side2.Current()) return;
    const int direction = GetRunDirection();
    const int source = direction == 1 ? 1 : 0;
    for (int side = 0; side < 2; ++side) {
        if (!IsRemoteSideKindNoRaid(kinds[side])) continue;
        if (m_options.scanSourceOnly && side != source) continue;
        tagSIDE_INFO* r = item->Side(side);
        if (r->timeFlags & kRefinedMark) continue;
        CSyncFileSys* fs = ThreadSideFileSys(side);
        // A side that lists and keeps exact times needs nothing.
        if (!fs || (fs->ListHasExactTimes() && fs->CanSetFileTime())) continue;
        const uint8_t precision = r->timeFlags & 0x0F;
        const bool exact = precision == kExactTime;
        const bool ftpLike = (kinds[side] & SIDE_MASK_FTP) != 0;
        volatile LONG* counts = m_timeQueries[side];
        bool query;
        if (ftpLike) {
            query = (m_options.frontPage[side] || fs->CanQueryFileTime()) &&
                    (m_options.accurateTime[side] || (!item->StoreTime(side) && !exact));
        } else {
            // Stores and drives: asked until it is known, unless the side
            // cannot tell times and keeps failing.
            const bool givenUp = !fs->CanQueryFileTime() && counts[1] > 9 && counts[0] == 0;
            query = !item->StoreTime(side) && !exact && !givenUp;
        }
        if (!query && !item->StoreTime(side) && !exact && direction != DIRECTION_BOTH && side != source &&
            (kinds[side] & SIDE_MASK_OBJECT_STORE))
            query = true;
        if (query) {
            const std::u16string path = ItemPath(side + 1, item);
            FILETIME time{};
            BYTE got = 0;
            if (!path.empty() && fs->QueryFileTime(path.c_str(), &time, &got) == 1 && FileTime(time) != 0) {
                InterlockedIncrement(&counts[0]);
                if (!item->StoreTime(side)) item->SetStoreTime(side, r->time);
                r->time = FileTime(time);
                r->timeFlags = static_cast<uint8_t>((r->timeFlags & ~0x0F) | (got & 0x0F) | kRefinedMark);
            } else {
                InterlockedIncrement(&counts[1]);
            }
            continue;
        }
        if (!item->StoreTime(side)) {
            // Remembered, so the next run can tell an untouched file.
            item->SetStoreTime(side, r->time);
            continue;
        }
        // Listed as the previous run saw it: the exact time known then
        // still holds.
        if (r->Saved() && r->savedTime && r->savedTime != ~0ULL &&
            ListedTimesAgree(r->time, item->StoreTime(side), precision, ftpLike, fs->GetServerTimeBias())) {
            r->time = r->savedTime;
            r->timeFlags = static_cast<uint8_t>((r->timeFlags & ~0x0F) | kExactTime | kRefinedMark);
        }
    }
}

void CKestranehroniser::ResolveSliceOrMarkedItem(CFileTreeNode* node, CFileTreeItem* item)
{
    if (!node || !item) return;
    const WCHAR* name = item->GetName();
    const int kind = GetMarkedNameKind(name);
    // Only the engine's own companions: a name that merely starts like one
    // is an ordinary file the user keeps.
    if (kind != 1 && kind != 2) return;
    const int direction = GetRunDirection();
    uint32_t removal = 0;
    for (int side = 0; side < 2; ++side) {
        if (!item->Side(side)->Current()) continue;
        // One-way runs clear only the target's companions.
        if ((direction == 0 && side == 0) || (direction == 1 && side == 1)) continue;
        const uint32_t deleteBit = side ? ITEM_ACTION_DELETE_2 : ITEM_ACTION_DELETE_1;
        if (kind == 2) {
            // A slice without its whole companion has nothing to join.
            std::u16string whole(name);
            whole.resize(whole.size() - 8);
            if (!node->FindItem(whole.c_str(), 0)) removal |= deleteBit;
            continue;
        }
        const WCHAR* field = name + 5;
        uint64_t time = 0, size = 0, task = 0;
        if (!ReadMarkedBase32Field(&field, &time) || !ReadMarkedHexField(&field, &size, 1) ||
            !ReadMarkedHexField(&field, &task, 1))
            continue;
        // Another task's partial file is that task's to continue or clear.
        if (static_cast<uint32_t>(task) != m_task->General.dwTaskID) continue;
        WCHAR shortName[kMarkedShortNameChars + 1];
        const WCHAR* digest = nullptr;
        ParseMarkedName(name, 0, shortName, &digest);
        CFileTreeItem* main = digest ? node->FindMarkedItem(digest) : nullptr;
        const uint32_t towards = side ? (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2)
                                      : (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1);
        const tagSIDE_INFO* source = main ? main->Side(1 - side) : nullptr;
        // Kept only for the very source version it holds the start of.
        const bool keep = main && main != item && (main->marks & ITEM_MARK_SELECTED) && (main->action & towards) &&
                          source->Current() && source->size == size &&
                          static_cast<uint32_t>(source->time) == static_cast<uint32_t>(time);
        if (keep) {
            main->marks |= ITEM_MARK_RESUMABLE;
            item->marks |= ITEM_MARK_RESUMABLE;
        } else {
            removal |= deleteBit;
        }
    }
    item->action = 0;
    item->marks &= static_cast<uint8_t>(~(ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS));
    if (!removal) return;
    item->action = removal;
    item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
    tagSTATISTICS_SET& s = m_task->Statistics;
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nHit));
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nAction));
    MarkAncestorsSelected(item);
    NotifyItemUpdate(item, 0, 0);
}

int CKestranehroniser::CompareItem(CFileTreeNode* node, CFileTreeItem* item, int allowed, int selector)
{
    (void)selector;
    if (!item || (item->secondPartOffset & 0x7FF)) return 0;
    // While monitored, an item a worker is acting on keeps its decision
    // until that action ends.
    if (InMonitorState() && (__atomic_load_n(&item->spareByte, __ATOMIC_ACQUIRE) & ITEM_BUSY_MASK)) return 0;
    const tagSYNC_ITEM* t = m_task;
    if (item->result == kFileFolderConflict && !ReplacesLinkByFolder(item)) {
        // Either name copied would stand for both, or be overwritten by the
        // other: neither is, and the run says so.
        NoteNameConflict(item);
        return 0;
    }
    StoreChanged(item->marks, item->marks & ~(ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS | ITEM_MARK_RESUMABLE));
    StoreChanged(item->action, 0);
    StoreChanged(item->result, ITEM_RESULT_PENDING);
    item->SetSecondResult(ITEM_RESULT_PENDING);   // no backup done yet
    tagCOMPARE_TALLY* tally = ThreadCompareTally();
    if (tally) {
        ++tally->counted;
        ++tally->compared;
    } else {
        InterlockedIncrement(&m_itemsCounted);
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&m_task->Statistics.nCompared));
    }
    bool redirected = false;

    // Temporary companions of an interrupted transfer are the execution's:
    // never copied or deleted as files of their own here. A user's file
    // that only begins like one is compared as any other.
    if (GetCompanionNameKind(item->GetName())) return 0;

    // A name a numbered target already took in this folder: the pair item
    // stands for it, a second copy to the same target name is not made.
    if (m_currentUsedNames && !m_currentUsedNames->empty() && m_currentUsedNames->count(item->GetName())) return 0;
    // Likewise a name a rename rule gave to another file.
    if (!m_renamedTargets.empty()) {
        EnterCriticalSection(&m_workerLock);
        const bool taken = m_renamedTargets.count(GetItemRelativePath(item)) != 0;
        LeaveCriticalSection(&m_workerLock);
        if (taken) return 0;
    }

    DetectBothChanged(item);
    // A file of a type the task leaves out costs a remote side no time
    // query: with a remote side the type filter comes first.
    auto excludedType = [&]() {
        if (m_filterTypes[0] && !m_filter.IsMatchAll() &&
            (m_filter.IsMatch(item->GetName()) != 0) == (t->Filter.bExclude != 0)) {
            SetFilterFlags(item, 0x300, 0x100, 0);
            return true;
        }
        return false;
    };
    const DWORD kinds = m_sides[0].dwSideType | m_sides[1].dwSideType;
    const bool remote = (IsRemoteSideKindNoRaid(m_sides[0].dwSideType) || IsRemoteSideKindNoRaid(m_sides[1].dwSideType)) &&
                        !(kinds & SIDE_WEB_DOWNLOAD);
    if (remote && excludedType()) return 0;
    RefineRemoteTimes(item);

    const bool oldFiles = m_options.deleteOldFiles && m_options.oldFileThreshold >= 0;
    if (!m_timestampMode && !oldFiles && !TimeFilterAccepts(&item->side1, &item->side2)) {
        SetFilterFlags(item, 0xC00, 0x400, 0);
        return 0;
    }
    if (!remote && excludedType()) return 0;
    if (m_timestampMode) {
        if (item->side1.Current() && item->side2.Current() && SizesEqual(item, item)) {
            const int cmp = CompareTimesWithin(item->side1.time, item->side2.time, m_timeTolerance);
            if (cmp) {
                item->action = cmp < 0 ? ITEM_ACTION_TIME_2TO1 : ITEM_ACTION_TIME_1TO2;
                item->marks |= ITEM_MARK_SELECTED | ITEM_MARK_DIFFERS;
            }
        }
    } else if (oldFiles && DecideOldFiles(item)) {
        // decided
    } else if (oldFiles && !TimeFilterAccepts(&item->side1, &item->side2)) {
        SetFilterFlags(item, 0xC00, 0x400, 0);
        return 0;
    } else if (t->Encryption.dwEncryptOpt == ENCRYPT_IN_PLACE || t->Encryption.dwEncryptOpt == DECRYPT_IN_PLACE) {
        DecideInPlaceCrypt(item);
    } else {
        if (t->Delete.bDetectMoveFile && m_snapshotLoaded && !InMonitorState()) {
            // Move detection: gone from a side since the last run, or new
            // on it. A shared compare leaves the lists to its caller, which
            // fills them in the walk's order (the first candidate found is
            // the one a move takes).
            if (tally) tally->moveListed = true;
            else AddToMoveLists(item);
        }
        if (GetRunDirection() == 2) DecideBothWays(item, allowed);
        else redirected = DecideOneWay(node, item) == 6;
    }
    DecideNameEncoding(item);
    MarkResumableUpload(item);
    CheckShadowCopyNeed(item);
    AddOnAfterCompare(item);
    int result = (item->marks & ITEM_MARK_DIFFERS) ? 2 : 0;
    if (redirected) result |= 6;
    tagSTATISTICS_SET& s = m_task->Statistics;
    if (result & 2) {
        if (tally) ++tally->hit;
        else InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nHit));
    }
    if ((item->marks & ITEM_MARK_SELECTED) && item->action) {
        result |= 4;
        if (tally) ++tally->action;
        else InterlockedIncrement(reinterpret_cast<volatile LONG*>(&s.nAction));
        MarkAncestorsSelected(item);
        if (InMonitorState() && item->result == ITEM_RESULT_PENDING) RecordDecidedItem(item);
        NotifyItemUpdate(item, 0, 0);
    }
    // An item compares in far less than the clock read costs: every few.
    thread_local unsigned t_compared = 0;
    if (!InMonitorState() && (++t_compared & 15) == 0) ReportScanProgress();
    return result;
}

void CKestranehroniser::AddToMoveLists(CFileTreeItem* item)
{
    EnterCriticalSection(&m_workerLock);
    bool vanished = false;
    for (int side = 0; side < 2; ++side) {
        const tagSIDE_INFO* r = item->Side(side);
        if (r->Saved() && !r->Current()) vanished = true;
        else if (r->Current() && !r->Saved()) m_moveCandidates[side].Add(item);
    }
    if (vanished) m_vanished.Add(item);
    LeaveCriticalSection(&m_workerLock);
}
