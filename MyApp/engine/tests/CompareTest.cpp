/*
 * Checks how the synchronisation engine turns two sides' files, and the records kept of an earlier
 * run, into a planned action and marks on tree items. A test builds a task in a scratch folder,
 * opens an engine on it, and fills the tree either by hand or by listing real files. It then runs
 * a compare and reads the action bits, selection, result codes and counters back. Set-up order
 * matters throughout: task options go in before the engine is opened, while side contexts,
 * snapshot state and tolerances are changed after that and before the compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "engine/Kestranehroniser.h"
#include "filesys/SyncFileSysBasic.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/FileList.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"

namespace {

// Times in the tree are counts of 100-nanosecond ticks as in a Windows FILETIME, so one second is
// 10,000,000 of them. Offsets in the tables are written in seconds and multiplied by this before
// they are added to a base.
constexpr uint64_t kSec = 10000000ULL;
constexpr uint64_t kT0 = 133000000000000000ULL;   // a fixed moment (2022)

// Owns the scratch folder, the task and the engine of one scenario. The engine is built on the
// address of the task member, so an object of this type must stay where it was made and must
// outlive any use of the engine pointer or of items in its tree.
struct Engine {
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;

    // Writes the direction to both the stored field and the field of the current run, makes the
    // folders "one" and "two" and enters them as side 1 and side 2. The callback runs last, so it
    // can override anything set here. It is a plain function pointer: a lambda passed in cannot
    // capture, which is why values that vary by row are assigned to the task afterwards.
    explicit Engine(int direction, uint32_t deleteMode = DELETE_MIRROR, void (*configure)(tagSYNC_ITEM&) = nullptr)
    {
        task.General.iDirection = direction;
        task.iRunDirection = direction;
        task.Delete.DeleteMode = deleteMode;
        ::mkdir(dir.Join("one").c_str(), 0700);
        ::mkdir(dir.Join("two").c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(dir.Join("one")).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(dir.Join("two")).c_str(), kSideFolderSize);
        if (configure) configure(task);
    }
    // Kept apart from the constructor so that a test can still change the task between the two. A
    // failed set-up is reported with the task's error text, but the pointer is returned all the
    // same and the test goes on. Call it once per object, because the destructor releases the
    // single pointer held here.
    CKestranehroniser* Open()
    {
        engine = new CKestranehroniser(&task);
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        return engine;
    }
    ~Engine()
    {
        // The body of a destructor runs before the members are destroyed, so the task and the
        // scratch folder still exist while the engine lets go of them. The pointer is null when
        // Open was not called.
        if (engine) engine->Release();
    }
};

// One side's record of an item as the listing and the snapshot leave it.
struct SideState {
    // As an example, {1, 1, 120, 1, 0, 100} is a file present now, stamped one second after the
    // base time, 120 bytes long, which the previous run recorded at the base time with 100 bytes.
    // Offsets may be negative for older files.
    int now;          // present now
    int64_t time;     // seconds from kT0
    uint64_t size;
    int saved;        // present in the previous run
    int64_t savedTime;
    // With the default, a file that is gone now still needs its old size in the size field: {0, 0,
    // 100, 1, 0} records 100 bytes for the previous run although nothing is present.
    int64_t savedSize = -1;   // -1: the size now
};

// Builds one item by hand, without touching the disk. A first pass adds an entry for each side
// that has the file now, and both entries land on the same item because the name is the same. A
// second pass writes the previous run's record. The tests keep the returned pointer while they add
// further items and read it after the compare.
CFileTreeItem* Put(CFileTreeNode* node, const WCHAR* name, const SideState& s1, const SideState& s2,
                   uint64_t base = kT0)
{
    int index = -1;
    for (int side = 0; side < 2; ++side) {
        const SideState& s = side ? s2 : s1;
        // The offset is signed and the base unsigned, so a negative offset wraps round to the
        // earlier time: -100 seconds gives the base less 1,000,000,000 ticks.
        if (s.now)
            index = node->AddEntry(name, 0, side, base + s.time * static_cast<int64_t>(kSec), s.size, 0x20, 0, s.size,
                                   3, nullptr, 0, 0, 3, 0);
    }
    // The file is on neither side now, yet an item is still needed to carry the saved record. An
    // entry is therefore added for side 1 and its state cleared straight after, which leaves an
    // item that is present nowhere.
    if (index < 0) {
        index = node->AddEntry(name, 0, 0, base, 0, 0x20, 0, 0, 3, nullptr, 0, 0, 3, 0);
        node->GetItem(index)->side1.state = 0;
    }
    CFileTreeItem* item = node->GetItem(index);
    for (int side = 0; side < 2; ++side) {
        const SideState& s = side ? s2 : s1;
        tagSIDE_INFO* r = item->Side(side);
        if (s.saved) {
            // The low three bits hold the present state and are kept; the bits above them are
            // replaced by the mark for the previous run. A file present on no side thus goes from
            // 0 to 8, so it reads as known from last time but gone now.
            r->state = static_cast<uint8_t>((r->state & 7) | (1 << 3));
            r->savedTime = base + s.savedTime * static_cast<int64_t>(kSec);
            r->savedSize = s.savedSize < 0 ? s.size : static_cast<uint64_t>(s.savedSize);
        }
    }
    return item;
}

// Turns the action expected from side 1 to side 2 into the one expected the other way round by
// exchanging the bits of each pair. For example 0x401 becomes 0x202 (0x1 gives 0x2, 0x400 gives
// 0x200), and 0x204 becomes 0x408. A bit that is in no pair is dropped, so a new side-specific
// action needs its pair added here.
uint32_t MirrorAction(uint32_t a)
{
    uint32_t m = 0;
    const uint32_t pairs[][2] = {{1, 2}, {4, 8}, {0x200, 0x400}, {0x10000, 0x20000}, {0x4000, 0x8000}};
    for (auto& p : pairs) {
        // The tests read the input and write to a separate result, so a bit that has just been
        // exchanged is not exchanged back by the next line. An input with both bits of a pair,
        // such as 0x600, comes out the same.
        if (a & p[0]) m |= p[1];
        if (a & p[1]) m |= p[0];
    }
    return m;
}

struct Row {
    const char* what;
    // Direction 0 copies from side 1 to side 2, 1 the reverse, and 2 works both ways.
    int direction;   // 0 (run as written and mirrored as direction 1) or 2
    uint32_t deleteMode;
    // Tells the engine whether a previous run was loaded. The saved fields of the two states do
    // not set this by themselves, so rows that use them also put 1 here.
    int snapshot;
    int preview;
    SideState s1, s2;
    uint32_t action;
    int selected;
    // Whether the item must carry the mark for differing sides; a negative value leaves that
    // unchecked. It is separate from the selection, since an item can differ and still not be
    // ticked for the run.
    int differs;
};

constexpr SideState kNone = {0, 0, 0, 0, 0};

// Runs one row on an engine of its own, so no tree, counter or flag carries over from the row
// before. The mirrored form sets direction 1, swaps the two states and exchanges the expected
// action bits, so one table line checks both one-way directions. The optional last argument is the
// end time of the previous run, in the same ticks as file times.
void RunRow(const Row& row, int mirrored, uint64_t ftLast = 0)
{
    const int direction = mirrored ? 1 : row.direction;
    Engine e(direction, row.deleteMode);
    // The tick count is split into its low and high 32 bits, the layout of a FILETIME. This
    // happens before Open, so the engine already finds the time in the task when it is set up.
    e.task.ftLast.dwLowDateTime = static_cast<DWORD>(ftLast);
    e.task.ftLast.dwHighDateTime = static_cast<DWORD>(ftLast >> 32);
    CKestranehroniser* engine = e.Open();
    engine->SetSnapshotLoaded(row.snapshot);
    engine->SetPreviewRun(row.preview);
    CFileTreeNode* tree = engine->GetTree();
    CFileTreeItem* item = mirrored ? Put(tree, u"f.txt", row.s2, row.s1) : Put(tree, u"f.txt", row.s1, row.s2);
    engine->CompareFolder(tree, -1, 1412, -1);
    const uint32_t want = mirrored ? MirrorAction(row.action) : row.action;
    // The trace is attached to the failures reported below it in this scope, so each of them names
    // the row and the direction in which it ran.
    SCOPED_TRACE(std::string(row.what) + (mirrored ? " (direction 2 to 1)" : ""));
    EXPECT_EQ(want, item->action) << std::hex << item->action;
    EXPECT_EQ(row.selected, (item->marks & ITEM_MARK_SELECTED) ? 1 : 0);
    if (row.differs >= 0) EXPECT_EQ(row.differs, (item->marks & ITEM_MARK_DIFFERS) ? 1 : 0);
}

}   // namespace

// The decision table: one-way rows run as written (1 to 2) and mirrored
// (2 to 1); both-ways rows as written.
TEST(Compare, DecisionTable)
{
    // These differ in one respect at a time, time or size, so a row shows which of the two led to
    // the decision. The 60 seconds of "newer" lie far beyond any tolerance at work here, while
    // "slightly" probes the two-second step.
    const SideState at0 = {1, 0, 100, 0, 0}, newer = {1, 60, 100, 0, 0}, slightly = {1, 2, 100, 0, 0};
    const SideState bigger = {1, 0, 101, 0, 0};
    const SideState keptBoth = {1, 0, 100, 1, 0};      // present now and last run, unchanged
    const SideState wasThere = {0, 0, 100, 1, 0};      // present last run, gone now
    const SideState neverThere = kNone;
    // In the expected action, 0x1 copies to side 2 and 0x2 to side 1, 0x4 deletes on side 1 and
    // 0x8 on side 2, while 0x200 and 0x400 ask for a backup on side 1 and side 2. So 0x401
    // overwrites side 2 after backing it up, and 0x204 deletes on side 1 with a backup. With equal
    // times, a size difference counts in a mirror run but not in delete mode 1, and both ways it
    // is marked without an action.
    const Row rows[] = {
        {"both, side 1 newer", 0, DELETE_MIRROR, 0, 0, newer, at0, 0x1, 1, 1},
        {"both, side 1 newer, delete mode 1", 0, DELETE_FROM_OTHER, 0, 0, newer, at0, 0x1, 1, 1},
        // The test's folders keep exact times: two seconds are an edit.
        {"side 1 two seconds newer, exact-time sides", 0, DELETE_MIRROR, 0, 0, slightly, at0, 0x1, 1, 1},
        {"both, side 2 newer, mirror", 0, DELETE_MIRROR, 0, 0, at0, newer, 0x401, 1, 1},
        {"both, side 2 newer, delete mode 1", 0, DELETE_FROM_OTHER, 0, 0, at0, newer, 0x202, 0, 1},
        {"both, side 2 newer, delete mode 0", 0, DELETE_NOTHING, 0, 0, at0, newer, 0x202, 0, 1},
        {"equal times, mirror, sizes differ", 0, DELETE_MIRROR, 0, 0, at0, bigger, 0x401, 1, 1},
        {"equal times, delete mode 1, sizes differ", 0, DELETE_FROM_OTHER, 0, 0, at0, bigger, 0, 0, 0},
        {"equal times and sizes", 0, DELETE_MIRROR, 0, 0, at0, at0, 0, 0, 0},
        {"side 1 only, both had it, unchanged, delete mode 1", 0, DELETE_FROM_OTHER, 1, 0, keptBoth, wasThere, 0x1,
         0, 1},
        {"side 1 only, both had it, unchanged, mirror", 0, DELETE_MIRROR, 1, 0, keptBoth, wasThere, 0x1, 1, 1},
        {"side 1 only, new", 0, DELETE_FROM_OTHER, 0, 0, at0, neverThere, 0x1, 1, 1},
        {"side 2 only, mirror", 0, DELETE_MIRROR, 0, 0, neverThere, at0, 0x8, 1, 1},
        {"side 2 only, delete mode 1, side 1 had it", 0, DELETE_FROM_OTHER, 1, 0, wasThere, keptBoth, 0x8, 1, 1},
        {"side 2 only, delete mode 1, side 1 never had it", 0, DELETE_FROM_OTHER, 1, 0, neverThere, keptBoth, 0, 0, 1},
        {"side 2 only, delete mode 1, never on side 1, preview, snapshot", 0, DELETE_FROM_OTHER, 1, 1, neverThere,
         keptBoth, 0x2, 0, 1},
        {"side 2 only, delete mode 1, never on side 1, preview, no snapshot", 0, DELETE_FROM_OTHER, 0, 1, neverThere,
         at0, 0x8, 0, 1},
        {"side 2 only, delete mode 2", 0, DELETE_COPY_BACK, 0, 0, neverThere, at0, 0x2, 1, 1},
        {"side 2 only, delete mode 0, side 2 had it", 0, DELETE_NOTHING, 1, 0, neverThere, keptBoth, 0x2, 0, 1},
        {"side 2 only, delete mode 0, no snapshot", 0, DELETE_NOTHING, 0, 0, neverThere, at0, 0x8, 0, 1},
        {"side 2 only, delete mode 0, side 1 had it", 0, DELETE_NOTHING, 1, 0, wasThere, keptBoth, 0x8, 0, 1},
        // Both ways.
        {"both ways, side 1 newer", 2, DELETE_FROM_OTHER, 0, 0, newer, at0, 0x401, 1, 1},
        {"both ways, side 2 newer", 2, DELETE_FROM_OTHER, 0, 0, at0, newer, 0x202, 1, 1},
        {"both ways, same time, sizes differ: neither taken", 2, DELETE_FROM_OTHER, 0, 0, at0, bigger, 0, 0, 1},
        {"both ways, equal", 2, DELETE_FROM_OTHER, 0, 0, at0, at0, 0, 0, 0},
        {"both ways, new on side 1", 2, DELETE_FROM_OTHER, 0, 0, at0, neverThere, 0x1, 1, 1},
        {"both ways, new on side 2", 2, DELETE_FROM_OTHER, 0, 0, neverThere, at0, 0x2, 1, 1},
        {"both ways, deleted on side 2, delete mode 0", 2, DELETE_NOTHING, 1, 0, keptBoth, wasThere, 0x204, 0, 1},
        {"both ways, deleted on side 2, delete mode 1, no last run", 2, DELETE_FROM_OTHER, 1, 0, keptBoth, wasThere,
         0x204, 1, 1},
        {"both ways, deleted on side 1, delete mode 1, no last run", 2, DELETE_FROM_OTHER, 1, 0, wasThere, keptBoth,
         0x408, 1, 1},
        {"both ways, deleted on side 2, delete mode 2", 2, DELETE_COPY_BACK, 1, 0, keptBoth, wasThere, 0x1, 1, 1},
        {"both ways, deleted on side 2, mirror", 2, DELETE_MIRROR, 1, 0, keptBoth, wasThere, 0, 0, 1},
    };
    for (const Row& row : rows) {
        RunRow(row, 0);
        // Both-ways rows are left out here because the mirrored form forces direction 1, which
        // would turn them into a one-way run with other rules.
        if (row.direction == 0) RunRow(row, 1);
    }
    // Delete mode 1 with a last synchronised time: side 1 changed after it
    // copies back, unchanged deletes.
    const SideState changedLate = {1, 100, 100, 1, 0};
    // The last run ended 50 seconds after the base time. Side 1's file is stamped at 100, so it
    // was edited after that run and is copied back to side 2 rather than lost to the deletion
    // there.
    RunRow({"both ways, deleted on side 2, side 1 changed since", 2, DELETE_FROM_OTHER, 1, 0, changedLate, wasThere,
            0x1, 1, 1},
           0, kT0 + 50 * kSec);
    // Same last run at 50 seconds, but the file is still stamped at 0. Nothing happened to it
    // since, so the deletion on side 2 is carried over: delete on side 1 with a backup.
    RunRow({"both ways, deleted on side 2, side 1 unchanged since", 2, DELETE_FROM_OTHER, 1, 0, keptBoth, wasThere,
            0x204, 1, 1},
           0, kT0 + 50 * kSec);
}

// The option alone is not enough: the first stage shows a full hour still being an edit on
// ordinary folders. After side 2 is marked as FAT, the later stages use the same engine with an
// emptied tree, so items from an earlier stage must not be read again.
TEST(Compare, DaylightSavingHourOnFatOrFtpSidesCountsAsEqualUntilTheOtherShiftDominates)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR, [](tagSYNC_ITEM& t) { t.Filter.bIgnoreDstDifference = 1; });
    CKestranehroniser* engine = e.Open();
    CFileTreeNode* tree = engine->GetTree();
    // Not a FAT or FTP side: an hour is an hour.
    CFileTreeItem* plain = Put(tree, u"plain.txt", {1, 3600, 100, 0, 0}, {1, 0, 100, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    EXPECT_EQ(0x1u, plain->action);

    // The flag is added to the kind the set-up found rather than put in its place. The folder on
    // disk stays as it is; what changes is how the compare judges its times.
    engine->GetSideContext(1)->dwKind |= SIDE_CONTEXT_FAT;
    tree->RemoveAll();
    CFileTreeItem* shifted = Put(tree, u"a.txt", {1, 3600, 100, 0, 0}, {1, 0, 100, 0, 0});
    // Two seconds off the full hour is still taken as the same time, which allows for the
    // two-second steps in which FAT stores times. At 3700 seconds the gap is 100 seconds away from
    // an hour, so that file is copied.
    CFileTreeItem* odd = Put(tree, u"b.txt", {1, 3602, 100, 0, 0}, {1, 0, 100, 0, 0});
    CFileTreeItem* notHour = Put(tree, u"c.txt", {1, 3700, 100, 0, 0}, {1, 0, 100, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    EXPECT_EQ(0u, shifted->action);
    EXPECT_EQ(0u, odd->action);
    EXPECT_EQ(0x1u, notHour->action);

    // Eleven files an hour behind, then one an hour ahead: copied.
    tree->RemoveAll();
    // The names run from m10.txt to m20.txt, two digits each, so they sort in loop order and
    // before z.txt. The check below relies on this when it reads items 0 to 10, and the rule does
    // too: the hour behind must already prevail when the one file an hour ahead is reached.
    for (int i = 0; i < 11; ++i)
        Put(tree, WideFromUtf8("m" + std::to_string(10 + i) + ".txt").c_str(), {1, 0, 100, 0, 0},
            {1, 3600, 100, 0, 0});
    CFileTreeItem* ahead = Put(tree, u"z.txt", {1, 3600, 100, 0, 0}, {1, 0, 100, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(0u, tree->GetItem(i)->action) << i;
    EXPECT_EQ(0x1u, ahead->action);
}

// Checks the option that deletes files above an age, here 30 days, in combination with the three
// directions and with the setting that limits it to the target. Ages are counted from the present
// moment, so these rows use the current time as their base instead of the fixed one.
TEST(Compare, OldFileDeletionRows)
{
    struct OldRow {
        int direction;
        uint32_t targetOnly;
        int days1, days2;   // age in days, -1 absent
        uint32_t action;
    };
    // Take 40 days on both sides in direction 0: with target-only set the result is 0x408, a
    // deletion on side 2 with its backup, and without it 0x60C, which is the same for both sides
    // at once. Both ways there is no single target, so target-only gives 0 there. A side 1 copy 5
    // days old is copied over an old target while one 10 days old is not, so the outcome changes
    // somewhere between those two ages.
    const OldRow rows[] = {
        {0, 0, 40, -1, 0x204}, {0, 1, 40, -1, 0x1},   {0, 1, 40, 40, 0x408}, {0, 0, 40, 40, 0x60C},
        {0, 1, -1, 40, 0x408}, {0, 1, 5, 40, 0x1},   {0, 1, 10, 40, 0x408}, {1, 1, 40, 40, 0x204}, {1, 0, -1, 40, 0x408},
        {1, 1, -1, 40, 0x2},   {1, 0, 40, 5, 0x2},   {1, 0, 40, 10, 0x204}, {1, 0, 40, -1, 0x204}, {2, 1, 40, 40, 0},
        {2, 0, 40, 40, 0x60C}, {2, 1, -1, 40, 0x408}, {2, 1, 40, -1, 0x204}, {2, 1, 10, 40, 0x401},
    };
    // Read once for the whole table, so the ages of both sides in a row are measured from the same
    // instant. The few moments that pass before the compare are nothing against whole days.
    const uint64_t now = NowUtcFileTime();
    for (const OldRow& row : rows) {
        Engine e(row.direction, DELETE_MIRROR, [](tagSYNC_ITEM& t) {
            t.Delete.bDeleteOldFiles = 1;
            t.Delete.iOldDays = 30;
        });
        // Assigned here and not in the lambda above, which cannot capture the row. It still comes
        // before Open.
        e.task.Delete.bDeleteTargetOnly = row.targetOnly;
        CKestranehroniser* engine = e.Open();
        CFileTreeNode* tree = engine->GetTree();
        auto side = [&](int days) {
            // An age becomes a negative offset from now: 40 days are -3,456,000 seconds. An age of
            // -1 stands for a side without the file.
            return days < 0 ? kNone : SideState{1, -static_cast<int64_t>(days) * 86400, 100, 0, 0};
        };
        CFileTreeItem* item = Put(tree, u"old.txt", side(row.days1), side(row.days2), now);
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(row.action, item->action) << std::hex << "direction " << row.direction << " target only "
                                            << row.targetOnly << " ages " << std::dec << row.days1 << "/"
                                            << row.days2 << " got " << std::hex << item->action;
    }
}

// ---- listing ------------------------------------------------------------------------------------

namespace {

// Writes the file first and sets its time second, because writing stamps it with the current time.
// Equal times given to files on both sides therefore compare as equal, whatever moment the test
// runs at.
void Touch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

// Walks a path with forward slashes down from the given node, one name at a time. The last part is
// looked up as a file unless the path ends in a slash: "a/b.txt" finds the file and "a/b/" the
// folder b. A part that is not in the tree gives null, so callers check before they read the item.
// A folder with more path behind it must have a child node.
CFileTreeItem* Find(CFileTreeNode* node, const char* path)
{
    std::string rest = path;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::u16string name = WideFromUtf8(rest.substr(0, slash));
        CFileTreeItem* item = node->FindItem(name.c_str(), slash == std::string::npos ? 0 : 1);
        // Three ways to finish: the file name was reached, a part was not found, or the slash just
        // used was the last character and the folder itself is wanted.
        if (slash == std::string::npos || !item || slash + 1 == rest.size()) return item;
        node = item->child;
        rest = rest.substr(slash + 1);
    }
}

}   // namespace

// Runs the whole path from real folders to actions. The common file has the same bytes and time on
// both sides, so the actions expected here follow from which side a name is on: copied when found
// on side 1 alone, deleted when found on side 2 alone, as a mirror run requires.
TEST(Compare, TwoLocalTreesListIntoOneItemPerNameAndLinksIntoTheRootAreNotWalked)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
    const std::string one = e.dir.Join("one"), two = e.dir.Join("two");
    ::mkdir((one + "/a").c_str(), 0700);
    ::mkdir((one + "/a/b").c_str(), 0700);
    ::mkdir((two + "/a").c_str(), 0700);
    ::mkdir((two + "/only2").c_str(), 0700);
    Touch(one + "/same.txt", "same", 1600000000);
    Touch(two + "/same.txt", "same", 1600000000);
    Touch(one + "/a/new.txt", "new", 1600000000);
    Touch(one + "/a/b/deep.txt", "deep", 1600000000);
    Touch(two + "/a/gone.txt", "gone", 1600000000);
    Touch(two + "/only2/x.txt", "x", 1600000000);
    // Leftovers of an interrupted run on either side.
    Touch(one + "/~tvx~same.txt", "part", 1600000000);
    // Lies on the target, where a mirror run would delete an unknown file. It must be missing from
    // the tree altogether, not just be without an action.
    Touch(two + "/a/~tvx~new.txt", "part", 1600000000);
    Touch(two + "/~tvx12ab.tmp", "part", 1600000000);
    Touch(two + "/~tvxraid-big.bin.part", "part", 1600000000);
    // The link points back at the folder that holds it. Following it would list the same tree
    // again inside itself without end.
    ASSERT_EQ(0, ::symlink(one.c_str(), (one + "/loop").c_str()));

    CKestranehroniser* engine = e.Open();
    ASSERT_EQ(1, engine->ListAndCompare()) << U8(e.task.szLastError);
    // Skipping the leftovers and the link is ordinary behaviour, so neither may count as a scan
    // error; such an error would make the engine hold on to the previous snapshot.
    EXPECT_EQ(0u, engine->GetScanError());
    CFileTreeNode* tree = engine->GetTree();

    struct Expect {
        const char* path;
        int on1, on2;
        uint32_t action;
    };
    const Expect expected[] = {
        {"same.txt", 1, 1, 0},       {"a/new.txt", 1, 0, 0x1}, {"a/b/deep.txt", 1, 0, 0x1},
        {"a/gone.txt", 0, 1, 0x8},   {"only2/x.txt", 0, 1, 0x8},
    };
    for (const Expect& x : expected) {
        CFileTreeItem* item = Find(tree, x.path);
        ASSERT_NE(nullptr, item) << x.path;
        EXPECT_EQ(x.on1, item->side1.Current() ? 1 : 0) << x.path;
        EXPECT_EQ(x.on2, item->side2.Current() ? 1 : 0) << x.path;
        EXPECT_EQ(x.action, item->action) << x.path;
    }
    EXPECT_EQ(nullptr, Find(tree, "~tvx~same.txt"));
    EXPECT_EQ(nullptr, Find(tree, "a/~tvx~new.txt"));
    EXPECT_EQ(nullptr, Find(tree, "~tvx12ab.tmp"));
    EXPECT_EQ(nullptr, Find(tree, "~tvxraid-big.bin.part"));
    // Folders: b is made on side 2, only2 deleted there.
    EXPECT_EQ(0x1u, Find(tree, "a/b/")->action);
    EXPECT_EQ(0x8u, Find(tree, "only2/")->action);
    // The link into side 1's root is an item, but nothing below it was listed.
    CFileTreeItem* loop = tree->FindItem(u"loop", 2);
    ASSERT_NE(nullptr, loop);
    if (loop->child) EXPECT_EQ(0, loop->child->GetCount());
    // Every name once.
    int names = 0;
    for (int i = 0; i < tree->GetCount(); ++i) names += WcsCmp(tree->GetItem(i)->GetName(), u"same.txt") == 0;
    EXPECT_EQ(1, names);
}

// ---- lost-data guard ----------------------------------------------------------------------------

namespace {

// A local side whose listing of folders named "bad" fails: refused, cut
// short by a dropped connection after handing back part of the entries, or
// gone between the listing of its parent and its own.
class FailingSide : public CSyncFileSysBasic {
public:
    // The mode selects the failure: 0 refuses the listing, 1 returns half of it together with an
    // error, 2 reports the path as not found.
    explicit FailingSide(int mode) : m_mode(mode) {}
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                     DWORD flags) override
    {
        // The name must be followed by a separator, so the listing of the parent still succeeds
        // and brings "bad" into the tree. The trouble starts when the engine opens that folder
        // itself. Both separators are looked for because the path may end in either.
        if (!WcsStr(path, u"/bad/") && !WcsStr(path, u"/bad\\")) return CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
        if (m_mode == 0) return ERROR_ACCESS_DENIED;
        if (m_mode == 2) return ERROR_PATH_NOT_FOUND;
        const DWORD r = CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
        // The first 32-bit word of a listing block is its number of entries. Halving it turns six
        // files into three while the error is returned with them, so an engine that used the part
        // it received would take the other three for deleted.
        if (r == 0 && list) *reinterpret_cast<int32_t*>(list) = FileListCount(list) / 2;
        return ERROR_CONNECTION_ABORTED;
    }

private:
    int m_mode;
};

// Replaces the file system through which a side is listed. It has to follow Open, which sets up
// the contexts, and come before the listing.
void SwapSide(CKestranehroniser* engine, int side, CSyncFileSys* fs)
{
    tagSIDE_CONTEXT* context = engine->GetSideContext(side);
    context->pFileSys = fs;   // the primary stays and is released apart
}

}   // namespace

// A listing that failed says nothing about what is on that side, so a file missing from it must
// not be read as deleted. For each kind of failure the test wants the error recorded, the previous
// snapshot kept and no action in the affected folder, while the rest of the tree is still planned.
TEST(Compare, LostDataGuardNeverDeletesOrOverwritesWhatWasNotListed)
{
    struct Case {
        const char* what;
        int direction;
        uint32_t deleteMode;
        int failure;   // 0 missing source root, 1 unreadable sub-folder, 2 listing cut, 3 sub-folder gone
        int failingSide;
    };
    const Case cases[] = {
        {"missing source root, one-way mirror", 0, DELETE_MIRROR, 0, 0},
        {"missing root, both ways", 2, DELETE_FROM_OTHER, 0, 1},
        {"unreadable source folder, one-way mirror", 0, DELETE_MIRROR, 1, 0},
        {"unreadable target folder, one-way mirror", 0, DELETE_MIRROR, 1, 1},
        {"unreadable folder, both ways", 2, DELETE_FROM_OTHER, 1, 0},
        {"listing cut, one-way mirror", 0, DELETE_MIRROR, 2, 0},
        {"listing cut on the target, one-way delete mode 0", 0, DELETE_NOTHING, 2, 1},
        {"listing cut, both ways", 2, DELETE_FROM_OTHER, 2, 1},
        {"source folder gone when opened, one-way mirror", 0, DELETE_MIRROR, 3, 0},
        {"target folder gone when opened, one-way mirror", 0, DELETE_MIRROR, 3, 1},
        {"folder gone when opened, both ways", 2, DELETE_FROM_OTHER, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(c.direction, c.deleteMode);
        const std::string root[2] = {e.dir.Join("one"), e.dir.Join("two")};
        for (const std::string& r : root) {
            ::mkdir((r + "/bad").c_str(), 0700);
            ::mkdir((r + "/good").c_str(), 0700);
            // Side 1's copies are 100 seconds newer than side 2's. Without the guard these files
            // would be copied where both sides were seen, or deleted where one was not, so an
            // action of zero further down shows that the guard was at work.
            for (int i = 0; i < 6; ++i)
                Touch(r + "/bad/f" + std::to_string(i) + ".txt", "x", 1600000000 + (r == root[0] ? 100 : 0));
        }
        Touch(root[0] + "/good/new.txt", "n", 1600000000);
        CKestranehroniser* engine = e.Open();
        // A snapshot in which both sides held the files under bad/.
        engine->SetSnapshotLoaded(1);
        if (c.failure == 0) {
            // The drive went away after the run started.
            ASSERT_EQ(0, std::system(("rm -rf '" + root[c.failingSide] + "'").c_str()));
        } else {
            // Maps the table's failure numbers 1, 2 and 3 to the modes 0, 1 and 2 of the failing
            // side.
            SwapSide(engine, c.failingSide, new FailingSide(c.failure == 1 ? 0 : c.failure == 2 ? 1 : 2));
        }
        const int compared = engine->ListAndCompare();
        EXPECT_NE(0u, engine->GetScanError());
        EXPECT_TRUE(engine->KeepsPreviousSnapshot());
        EXPECT_NE(0u, e.task.dwLastError);
        CFileTreeNode* tree = engine->GetTree();
        // With the root gone nothing can be compared, so the run reports 0. The mask 0xF000F
        // covers the copy and delete bits and the group that holds the move bits; backup bits are
        // not looked at.
        if (c.failure == 0) {
            EXPECT_EQ(0, compared);
            for (int i = 0; i < tree->GetCount(); ++i)
                EXPECT_EQ(0u, tree->GetItem(i)->action & 0xF000F) << U8(tree->GetItem(i)->GetName());
            continue;
        }
        ASSERT_EQ(1, compared);
        CFileTreeItem* bad = tree->FindItem(u"bad", 1);
        ASSERT_NE(nullptr, bad);
        EXPECT_EQ(0u, bad->action);
        // The folder must carry a definite error of its own, which neither 0 nor -1 would be.
        EXPECT_NE(0, bad->result);
        EXPECT_NE(-1, bad->result);
        for (int i = 0; i < bad->child->GetCount(); ++i)
            EXPECT_EQ(0u, bad->child->GetItem(i)->action) << U8(bad->child->GetItem(i)->GetName());
        // The rest of the tree is still compared.
        CFileTreeItem* fresh = Find(tree, "good/new.txt");
        ASSERT_NE(nullptr, fresh);
        // Tests the copy bit alone, since the same check serves one-way and both-ways cases and
        // other bits may accompany it.
        EXPECT_EQ(0x1u, fresh->action & 0x1);
    }
}

// The compare comes first and treats the two names apart: the old one looks deleted from side 1,
// the new one looks added there. The move search then pairs them by size and time and turns the
// two actions into one move on side 2. It therefore has to run after the compare, and the new name
// must end up without an action and unselected.
TEST(Compare, ARenamedFileGivesOneMoveAndNoCopy)
{
    Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER);
    CKestranehroniser* engine = e.Open();
    engine->SetSnapshotLoaded(1);
    CFileTreeNode* tree = engine->GetTree();
    // report-2023.txt was on both sides last run; on side 1 it is now
    // report-2024.txt with the same size and time.
    CFileTreeItem* old = Put(tree, u"report-2023.txt", {0, 0, 500, 1, 0}, {1, 0, 500, 1, 0});
    CFileTreeItem* renamed = Put(tree, u"report-2024.txt", {1, 0, 500, 0, 0}, kNone);
    engine->CompareFolder(tree, -1, 1412, -1);
    engine->DetectMoves();
    EXPECT_EQ(ITEM_ACTION_MOVE_IN_2, old->action);
    EXPECT_TRUE(old->marks & ITEM_MARK_SELECTED);
    EXPECT_EQ(0u, renamed->action);
    EXPECT_FALSE(renamed->marks & ITEM_MARK_SELECTED);
    int copies = 0;
    for (int i = 0; i < tree->GetCount(); ++i) copies += (tree->GetItem(i)->action & 0x3) != 0;
    EXPECT_EQ(0, copies);
}

// Covers the rules in two ways: first by asking about single paths, with just the task, and then
// by a real listing. The folder rules show that a part of an excluded folder can be brought back,
// and the marker file shows a folder being left alone on both sides.
TEST(Compare, ExclusionRulesAndTheFolderMarker)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR, [](tagSYNC_ITEM& t) {
        t.ExcludeInclude.AddItem(u"Temp", 1, 0, 0);
        t.ExcludeInclude.AddItem(u"<SS>Temp\\Keep", 1, 1, 0);
        t.ExcludeInclude.AddItem(u"*.tmp", 0, 0, 0);
        t.ExcludeInclude.AddItem(u"<!r>*.log", 0, 0, 0);
        SafeCopyW(t.ExcludeInclude.szExcludeSub, u"Keep", 1024);
    });
    tagSYNC_ITEM& t = e.task;
    // The path check below is a static function that is given the task and no engine, so the
    // working list has to be built from the rules by hand before it is asked.
    t.ExcludeInclude.BuildWorkingList();
    struct PathCase {
        const char* path;
        int folder;
        int excluded;
    };
    // Temp itself is not excluded although its files are, because it must be entered to reach
    // Temp/Keep, which the rules bring back. The *.tmp rule holds at any depth, while the one
    // marked <!r> catches c.log in the root but not sub/c.log. "Keeper" falls to the sub-string
    // rule, which does not touch Temp/Keep.
    const PathCase paths[] = {
        {"Temp", 1, 0},         {"Temp/x.txt", 0, 1},     {"Temp/Keep", 1, 0},    {"Temp/Keep/y.txt", 0, 0},
        {"a/b.tmp", 0, 1},      {"b.tmp", 0, 1},          {"c.log", 0, 1},        {"sub/c.log", 0, 0},
        {"docs/z.txt", 0, 0},   {"Keeper", 1, 1},
    };
    for (const PathCase& p : paths)
        EXPECT_EQ(p.excluded,
                  CKestranehroniser::IsPathExcludedByTask(&t, WideFromUtf8(p.path).c_str(), nullptr, p.folder, 1))
            << p.path;

    // A listing run: the sub-string rule excludes other folders holding
    // Keep; the marker stops everything below its folder.
    const std::string one = e.dir.Join("one");
    ::mkdir((one + "/Temp").c_str(), 0700);
    ::mkdir((one + "/Temp/Keep").c_str(), 0700);
    ::mkdir((one + "/Keeper").c_str(), 0700);
    ::mkdir((one + "/marked").c_str(), 0700);
    ::mkdir((e.dir.Join("two") + "/marked").c_str(), 0700);
    Touch(one + "/Temp/t.txt", "t", 1600000000);
    Touch(one + "/Temp/Keep/k.txt", "k", 1600000000);
    Touch(one + "/Keeper/q.txt", "q", 1600000000);
    Touch(one + "/marked/m.txt", "m", 1600000000);
    // The marker lies on side 2 alone, yet it has to hold back side 1's m.txt in the same folder.
    Touch(e.dir.Join("two") + "/marked/_tarvenix_exclude_this_folder_._exclude_", "", 1600000000);
    CKestranehroniser* engine = e.Open();
    ASSERT_EQ(1, engine->ListAndCompare());
    CFileTreeNode* tree = engine->GetTree();
    CFileTreeItem* keep = Find(tree, "Temp/Keep/k.txt");
    ASSERT_NE(nullptr, keep);
    EXPECT_EQ(0x1u, keep->action);
    // Accepts two outcomes: the excluded file is not in the tree, or it is there without an
    // action. The folder Temp must be in the tree in either case, since its child is read.
    EXPECT_EQ(0u, Find(tree, "Temp/")->child->FindItem(u"t.txt", 0) ? Find(tree, "Temp/t.txt")->action : 0u);
    EXPECT_EQ(nullptr, Find(tree, "Keeper/") ? Find(tree, "Keeper/")->child->FindItem(u"q.txt", 0) : nullptr);
    EXPECT_EQ(0u, Find(tree, "marked/")->action);
    CFileTreeItem* marked = Find(tree, "marked/m.txt");
    ASSERT_NE(nullptr, marked);
    EXPECT_EQ(0u, marked->action);
}

// With numbering on, a changed file does not overwrite the older copy. The compare adds an item
// whose name joins source and target, "doc.txt==>doc(1).txt", and gives the copy to it, while the
// item of the plain name is left without an action.
TEST(Compare, NumberedTargetsAndEqualNumberedCopies)
{
    Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER, [](tagSYNC_ITEM& t) { t.Rename.bAttachNumber = 1; });
    CKestranehroniser* engine = e.Open();
    CFileTreeNode* tree = engine->GetTree();
    Put(tree, u"doc.txt", {1, 60, 100, 0, 0}, {1, 0, 90, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    CFileTreeItem* pair = tree->FindItem(u"doc.txt==>doc(1).txt", 0);
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(0x1u, pair->action);
    EXPECT_TRUE(pair->marks & ITEM_MARK_SELECTED);
    EXPECT_EQ(0u, tree->FindItem(u"doc.txt", 0)->action);

    // The numbered name already holds the same file: equal.
    Engine e2(DIRECTION_1_TO_2, DELETE_FROM_OTHER, [](tagSYNC_ITEM& t) { t.Rename.bAttachNumber = 1; });
    engine = e2.Open();
    tree = engine->GetTree();
    CFileTreeItem* item = Put(tree, u"doc.txt", {1, 60, 100, 0, 0}, {1, 0, 90, 0, 0});
    // Has the size and time of side 1's doc.txt, 100 bytes at 60 seconds. The content is already
    // there under the numbered name, so no doc(2).txt is made and the item is reported as equal to
    // a numbered copy.
    Put(tree, u"doc(1).txt", kNone, {1, 60, 100, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    EXPECT_EQ(ITEM_RESULT_EQUAL_NUMBERED, item->result);
    EXPECT_FALSE(item->marks & ITEM_MARK_SELECTED);
}

// Files are added in three folders after the first listing, so whatever appears later in the tree
// came from the repeated compare. The second argument sets the depth: 1 takes in the folder itself
// and -1 everything below it too.
TEST(Compare, CompareAgainRelistsOneFolder)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
    const std::string one = e.dir.Join("one");
    ::mkdir((one + "/sub").c_str(), 0700);
    ::mkdir((one + "/sub/deeper").c_str(), 0700);
    ::mkdir((e.dir.Join("two") + "/sub").c_str(), 0700);
    ::mkdir((e.dir.Join("two") + "/sub/deeper").c_str(), 0700);
    ::mkdir((one + "/other").c_str(), 0700);
    Touch(one + "/sub/a.txt", "a", 1600000000);
    CKestranehroniser* engine = e.Open();
    ASSERT_EQ(1, engine->ListAndCompare());
    CFileTreeNode* tree = engine->GetTree();
    Touch(one + "/sub/b.txt", "b", 1600000000);
    Touch(one + "/sub/deeper/c.txt", "c", 1600000000);
    Touch(one + "/other/d.txt", "d", 1600000000);
    CFileTreeItem* sub = Find(tree, "sub/");
    ASSERT_EQ(1, engine->CompareAgain(sub->child, 1));
    ASSERT_NE(nullptr, Find(tree, "sub/b.txt"));
    EXPECT_EQ(0x1u, Find(tree, "sub/b.txt")->action);
    EXPECT_EQ(nullptr, Find(tree, "sub/deeper/c.txt"));   // one level only
    EXPECT_EQ(nullptr, Find(tree, "other/d.txt"));        // other folders untouched
    // The item found before the first repeat is used again, so listing a folder anew must keep its
    // item and its node in place.
    ASSERT_EQ(1, engine->CompareAgain(sub->child, -1));
    ASSERT_NE(nullptr, Find(tree, "sub/deeper/c.txt"));
    EXPECT_EQ(0x1u, Find(tree, "sub/deeper/c.txt")->action);
    // The side paths are back at the roots.
    EXPECT_EQ(WideFromUtf8(one + "/"), engine->GetSideContext(0)->szPath);
}

// Marking for a full backup is laid over a finished plan and can be taken off again, so the
// earlier actions and selections have to survive it. The second half checks how paths are put
// together from an item and how items are made from a path.
TEST(Compare, FullBackupMarkingAndItsUndoAndItemPaths)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
    CKestranehroniser* engine = e.Open();
    engine->SetPreviewRun(1);
    CFileTreeNode* tree = engine->GetTree();
    // The folder is entered for both sides under one name, so the index from the first call also
    // serves for the item after the second.
    const int f = tree->AddEntry(u"dir", 1, 0, kT0, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
    tree->AddEntry(u"dir", 1, 1, kT0, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
    CFileTreeNode* dir = tree->GetItem(f)->child;
    CFileTreeItem* changed = Put(dir, u"changed.txt", {1, 60, 100, 0, 0}, {1, 0, 100, 0, 0});
    CFileTreeItem* same = Put(dir, u"same.txt", {1, 0, 100, 0, 0}, {1, 0, 100, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    ASSERT_EQ(0x1u, changed->action);
    ASSERT_EQ(0u, same->action);

    // The backup bit 0x200 joins what is already planned: 0x1 becomes 0x201, and the unchanged
    // file goes from 0 to 0x200 and is ticked so that it is backed up too.
    engine->MarkTreeForFullBackup(ITEM_ACTION_BACKUP_1, nullptr, 1);
    EXPECT_TRUE(engine->IsFullBackup());
    EXPECT_EQ(0x201u, changed->action);
    EXPECT_EQ(0x200u, same->action);
    EXPECT_TRUE(same->marks & ITEM_MARK_SELECTED);
    // An action of 0 takes the marking back. The unchanged file must lose its tick as well, or it
    // would stay selected with nothing to do.
    engine->MarkTreeForFullBackup(0, nullptr, 1);
    EXPECT_EQ(0x1u, changed->action);
    EXPECT_EQ(0u, same->action);
    EXPECT_TRUE(changed->marks & ITEM_MARK_SELECTED);
    EXPECT_FALSE(same->marks & ITEM_MARK_SELECTED);

    CBuf path;
    // Asked with zeros, the path is relative to the root and joined by a backslash. The call after
    // it, for side 1, yields the real folder on disk, with the root in front, that side's own
    // separator at the end and the file name left off.
    ASSERT_EQ(1, engine->GetItemFullPath(0, changed, &path, 0, 0));
    EXPECT_EQ(std::u16string(u"dir\\changed.txt"), reinterpret_cast<const WCHAR*>(path.Data()));
    ASSERT_EQ(1, engine->GetItemFullPath(1, changed, &path, 1, 1));
    EXPECT_EQ(WideFromUtf8(e.dir.Join("one")) + u"/dir" + engine->GetSideContext(0)->szSeparator,
              reinterpret_cast<const WCHAR*>(path.Data()));

    // Tree paths: folders made on a side, "." and ".." refused.
    CFileTreeNode* node = tree;
    const WCHAR* rest = u"/new/deeper/file.txt";
    // Both the node and the rest of the path are changed by the call: the folders "new" and
    // "deeper" are made, the node ends up inside the second, and the rest is the bare file name.
    // The leading slash adds no folder.
    ASSERT_EQ(1, engine->EnsureTreePath(node, rest, 1, 0, nullptr));
    EXPECT_EQ(std::u16string(u"file.txt"), rest);
    CFileTreeItem* deeper = Find(tree, "new/deeper/");
    ASSERT_NE(nullptr, deeper);
    EXPECT_EQ(deeper->child, node);
    EXPECT_EQ(0, deeper->side2.Current());   // state 0: the item actions' own
    // The earlier call has moved both variables, so they are set anew before the refused path is
    // tried.
    node = tree;
    rest = u"a/../../etc/passwd";
    EXPECT_EQ(0, engine->EnsureTreePath(node, rest, 1, 4, nullptr));
}

// A listing block as a server's back-end hands it over: a plain entry is
// one name of the folder (one holding a separator is not taken, so no
// item's path reaches elsewhere), a relative path makes its folders, and a
// count word claiming more than the block holds makes room only for what
// it holds.
TEST(Compare, ListingMergeTakesOnlyNamesOfTheFolder)
{
    // The block is built with the real helper and then altered to look as a server might send it.
    // Of the four names, two may enter the tree: the plain file, and the relative path with its
    // folder.
    Engine e(DIRECTION_1_TO_2);
    CKestranehroniser* engine = e.Open();
    BYTE* list = nullptr;
    int32_t capacity = 0, used = 0;
    for (const char16_t* name : {u"kept.txt", u"a/../../etc/passwd", u"..\\up.txt", u"sub/deep.txt"}) {
        // The helper is given a modifiable buffer, so the constant name is copied into a string
        // first. List, capacity and used size are updated by the call as the block grows from
        // null, so the record is completed before the next one is added and may move it.
        std::u16string text = name;
        FILE_LIST_ITEM* r = AddFileListItem(list, capacity, used, text.data(), 0, 5, 0, 0, 3);
        ASSERT_NE(nullptr, r);
        // Records a back-end wrote itself: only the path is marked as one.
        r->hasPath = text == u"sub/deep.txt" ? 1 : 0;
    }
    *reinterpret_cast<int32_t*>(list) = 50000000;
    CFileTreeNode* tree = engine->GetTree();
    // Adds the bytes in use in the ordinary heap to those in separately mapped blocks. Large
    // requests are commonly served by mapping, so a reservation for 50,000,000 entries would not
    // show in the first figure alone.
    auto heap = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    const size_t before = heap();
    ASSERT_EQ(1, engine->MergeListing(tree, 0, list, capacity, 0));
    // Four small records need far less than one megabyte, whereas room for the claimed count would
    // take many times that.
    EXPECT_LT(heap() - before, size_t(1) << 20);
    // The block stays with the caller after the merge and is released here; it must therefore come
    // from the C allocator.
    std::free(list);
    // Counts kept.txt and the folder "sub". The refused names do not fail the merge, which still
    // returned 1.
    ASSERT_EQ(2, tree->GetCount());
    EXPECT_NE(nullptr, tree->FindItem(u"kept.txt", 0));
    const CFileTreeItem* sub = tree->FindItem(u"sub", 1);
    ASSERT_NE(nullptr, sub);
    ASSERT_NE(nullptr, sub->child);
    EXPECT_NE(nullptr, sub->child->FindItem(u"deep.txt", 0));
}

// Every name the merge refuses is counted as failed with its reason kept
// for the task log and written into the application log.
TEST(Compare, RefusedNamesAreCountedAndLoggedWithTheirReasons)
{
    Engine e(DIRECTION_1_TO_2);
    const std::string log = e.dir.Join("app.log");
    // The log is global to the program, so it is pointed into this test's scratch folder before
    // anything is refused.
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    CKestranehroniser* engine = e.Open();
    BYTE* list = nullptr;
    int32_t capacity = 0, used = 0;
    for (const char16_t* name : {u"a/b.txt", u"x/../../up.txt", u"fine.txt"}) {
        std::u16string text = name;
        FILE_LIST_ITEM* r = AddFileListItem(list, capacity, used, text.data(), 0, 5, 0, 0, 3);
        ASSERT_NE(nullptr, r);
        // Marking one name as a path sends the two bad names down different ways. "a/b.txt" is
        // taken as a plain name and refused for its separator; the other is followed as a path and
        // refused because it climbs above its folder.
        r->hasPath = text == u"x/../../up.txt" ? 1 : 0;
    }
    // The counter is compared with its value before the merge, so failures counted during set-up
    // would not disturb the result.
    const int failedBefore = e.task.Statistics.nFail;
    ASSERT_EQ(1, engine->MergeListing(engine->GetTree(), 0, list, capacity, 0));
    std::free(list);
    EXPECT_EQ(failedBefore + 2, e.task.Statistics.nFail);
    // What is still held in memory must reach the file before it is read. The path is then
    // cleared, so later tests do not log into a folder that is removed with this one.
    AppLogFlush();
    AppLogSetPath(nullptr);
    const std::string one = U8(e.task.General.Side1.szFolder);
    const std::string said[] = {
        "Refused name \"a/b.txt\" in " + one + ": the name holds a path separator.",
        "Refused name \"x/../../up.txt\" in " + one + ": the name would lead out of its folder.",
    };
    const std::string text = ReadNative(log);
    for (const std::string& line : said) EXPECT_NE(std::string::npos, text.find(line)) << text;
    // The acceptable name comes last in the block, which shows that the merge carries on after a
    // refusal.
    EXPECT_NE(nullptr, engine->GetTree()->FindItem(u"fine.txt", 0));
}

// The target is not read from disk, so its state has to come from the previous run's record. The
// records are therefore put into the tree before the listing, which then adds side 1's real files
// to the same items.
TEST(Compare, ScanningOnlyTheSourceTakesTheTargetFromTheSnapshot)
{
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR, [](tagSYNC_ITEM& t) { t.Filter.bOnlyScanSourceFolder = 1; });
    Touch(e.dir.Join("one") + "/kept.txt", "kept", 1600000000);
    Touch(e.dir.Join("one") + "/changed.txt", "changed", 1600000500);
    Touch(e.dir.Join("two") + "/unlisted.txt", "x", 1600000000);
    CKestranehroniser* engine = e.Open();
    // Converts Unix time to FILETIME: 11,644,473,600 seconds lie between the start of 1601 and the
    // start of 1970. The sum of 13,244,473,600 seconds gives 132,444,736,000,000,000 ticks.
    const uint64_t listed = (1600000000ULL + 11644473600ULL) * kSec;
    CFileTreeNode* tree = engine->GetTree();
    // The previous run saw both files on side 2 as they were then.
    for (const WCHAR* name : {u"kept.txt", u"changed.txt"}) {
        CFileTreeItem* item = Put(tree, name, kNone, kNone);
        item->side2.state = 1 << 3;
        item->side2.savedTime = listed;
        // 4 and 7 are the lengths of the texts "kept" and "changed" written to side 1. The sizes
        // agree for both files, so the 500 seconds by which changed.txt is newer are what causes
        // its copy.
        item->side2.savedSize = WcsCmp(name, u"kept.txt") == 0 ? 4 : 7;
        item->SetSavedSecondSize(1, item->side2.savedSize);
    }
    engine->SetSnapshotLoaded(1);
    ASSERT_EQ(1, engine->ListAndCompare());
    EXPECT_EQ(nullptr, tree->FindItem(u"unlisted.txt", 0));   // the target is not listed
    CFileTreeItem* kept = tree->FindItem(u"kept.txt", 0);
    ASSERT_NE(nullptr, kept);
    // The file counts as present on side 2, although it is not in that folder on disk, because the
    // saved record was taken over as the current state.
    EXPECT_EQ(1, kept->side2.Current());
    EXPECT_EQ(listed, static_cast<uint64_t>(kept->side2.time));   // a packed field: read by value
    EXPECT_EQ(0u, kept->action);
    EXPECT_EQ(0x1u, tree->FindItem(u"changed.txt", 0)->action);
}

// A folder's action is decided together with what it contains. The parts cover a folder deleted
// with its files, a new empty folder with and without the copy option, and folders left out
// because both sides have them in the root.
TEST(Compare, FolderDecisions)
{
    auto folder = [](CFileTreeNode* tree, const WCHAR* name, int on1, int on2, int saved1) {
        int at = -1;
        for (int side = 0; side < 2; ++side)
            if (side ? on2 : on1) at = tree->AddEntry(name, 1, side, kT0, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
        CFileTreeItem* item = tree->GetItem(at);
        // Marks the folder as known from the previous run. Side 2 gets this mark without a
        // condition, so a scenario with a new folder has to clear it again. At least one side must
        // be present, or there is no index to read the item by.
        if (saved1) item->side1.state |= 1 << 3;
        item->side2.state |= 1 << 3;
        return item;
    };
    {
        // Deleted from side 1 since the last run, files and all: Del 2 for
        // the files and the folder.
        Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER);
        CKestranehroniser* engine = e.Open();
        engine->SetSnapshotLoaded(1);
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* gone = folder(tree, u"gone", 0, 1, 1);
        CFileTreeItem* a = Put(gone->child, u"a.txt", {0, 0, 1, 1, 0}, {1, 0, 1, 1, 0});
        CFileTreeItem* b = Put(gone->child, u"b.txt", {0, 0, 1, 1, 0}, {1, 0, 1, 1, 0});
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(0x8u, a->action);
        EXPECT_EQ(0x8u, b->action);
        EXPECT_EQ(0x8u, gone->action);
        EXPECT_TRUE(gone->marks & ITEM_MARK_SELECTED);
    }
    for (uint32_t copyEmpty : {0u, 1u}) {
        // A new empty folder on side 1.
        Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
        e.task.CopyOptions.bCopyEmptyFolder = copyEmpty;
        CKestranehroniser* engine = e.Open();
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* empty = folder(tree, u"empty", 1, 0, 0);
        // Takes back the mark the helper left on side 2, so the folder reads as new on side 1 and
        // not as one deleted from side 2.
        empty->side2.state = 0;
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(copyEmpty ? 0x1u : 0u, empty->action) << copyEmpty;
    }
    {
        // Only root folders on one side are synchronised with the first-
        // level option.
        Engine e(DIRECTION_1_TO_2, DELETE_MIRROR, [](tagSYNC_ITEM& t) { t.ExcludeInclude.bFirstLevelFolderOnly = 1; });
        for (const char* side : {"one", "two"}) {
            ::mkdir((e.dir.Join(side) + "/both").c_str(), 0700);
            // Side 1's copy, chosen by the first letter of "one", is 100 seconds newer. If the
            // folder present on both sides were compared, its file would be copied and show up in
            // the tree.
            Touch(e.dir.Join(side) + "/both/x.txt", side, 1600000000 + (side[0] == 'o' ? 100 : 0));
        }
        ::mkdir((e.dir.Join("one") + "/mine").c_str(), 0700);
        Touch(e.dir.Join("one") + "/mine/y.txt", "y", 1600000000);
        CKestranehroniser* engine = e.Open();
        ASSERT_EQ(1, engine->ListAndCompare());
        CFileTreeNode* tree = engine->GetTree();
        EXPECT_EQ(nullptr, Find(tree, "both/x.txt"));   // excluded: not even listed
        ASSERT_NE(nullptr, Find(tree, "mine/y.txt"));
        EXPECT_EQ(0x1u, Find(tree, "mine/y.txt")->action);
    }
}

// A free number must be free on both sides: a(1).txt is taken by the source and a(2).txt by the
// target, so a.txt goes to a(3).txt, while notes stops at notes(2). The names are chosen so that a
// taken name is met once before and once after the file that wants a number, so the search cannot
// depend on what has already been visited.
TEST(Compare, ANumberedTargetNeverTakesTheNameOfAnotherFile)
{
    // The source's own notes(1) and a(1).txt keep their names and are
    // copied; the numbered copies of notes and a.txt take the next free
    // number. "a(1).txt" sorts before "a.txt", "notes" before "notes(1)".
    Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER, [](tagSYNC_ITEM& t) { t.Rename.bAttachNumber = 1; });
    CKestranehroniser* engine = e.Open();
    CFileTreeNode* tree = engine->GetTree();
    Put(tree, u"notes", {1, 60, 100, 0, 0}, {1, 0, 90, 0, 0});
    CFileTreeItem* own = Put(tree, u"notes(1)", {1, 0, 5, 0, 0}, kNone);
    Put(tree, u"a.txt", {1, 60, 100, 0, 0}, {1, 0, 90, 0, 0});
    CFileTreeItem* ownA = Put(tree, u"a(1).txt", {1, 0, 5, 0, 0}, kNone);
    // A target-only a(2).txt that differs is not overwritten either.
    Put(tree, u"a(2).txt", kNone, {1, 0, 7, 0, 0});
    engine->CompareFolder(tree, -1, 1412, -1);
    for (const char16_t* name : {u"notes==>notes(2)", u"a.txt==>a(3).txt"}) {
        CFileTreeItem* pair = tree->FindItem(name, 0);
        ASSERT_NE(nullptr, pair) << U8(name);
        EXPECT_EQ(0x1u, pair->action) << U8(name);
    }
    for (CFileTreeItem* item : {own, ownA}) {
        EXPECT_EQ(0x1u, item->action) << U8(item->GetName());
        EXPECT_TRUE(item->marks & ITEM_MARK_SELECTED) << U8(item->GetName());
    }
}

// The check compares each side with its own record of the previous run. Kind 1 is a change on both
// sides, 2 a change on side 1 against a deletion on side 2, and 3 the reverse. Equal new times
// with equal sizes are no conflict, and neither are files without a record.
TEST(Compare, ConflictCheckMarksFilesChangedOnBothSides)
{
    struct ConflictRow {
        const char* what;
        SideState s1, s2;
        int kind;
    };
    const ConflictRow rows[] = {
        {"changed on both sides", {1, 100, 5, 1, 0}, {1, 200, 5, 1, 0}, 1},
        {"changed on both to the same time", {1, 100, 5, 1, 0}, {1, 100, 5, 1, 0}, 0},
        {"changed on side 1 only", {1, 100, 5, 1, 0}, {1, 0, 5, 1, 0}, 0},
        {"changed by two seconds on exact-time sides", {1, 2, 5, 1, 0}, {1, 300, 5, 1, 0}, 1},
        {"changed on both to the same time, sizes differ", {1, 100, 5, 1, 0, 4}, {1, 100, 6, 1, 0, 4}, 1},
        {"resized on side 1 at the same time, deleted on side 2", {1, 0, 9, 1, 0, 5}, {0, 0, 0, 1, 0}, 2},
        {"changed on side 1, deleted on side 2", {1, 100, 5, 1, 0}, {0, 0, 0, 1, 0}, 2},
        {"unchanged on side 1, deleted on side 2", {1, 0, 5, 1, 0}, {0, 0, 0, 1, 0}, 0},
        {"deleted on side 1, changed on side 2", {0, 0, 0, 1, 0}, {1, 100, 5, 1, 0}, 3},
        {"new on both sides", {1, 100, 5, 0, 0}, {1, 200, 5, 0, 0}, 0},
    };
    // The verdict rests on the two records and not on the direction, so the same table has to hold
    // for a both-ways and a one-way run.
    for (int direction : {DIRECTION_BOTH, DIRECTION_1_TO_2}) {
        Engine e(direction, DELETE_FROM_OTHER);
        CKestranehroniser* engine = e.Open();
        engine->SetSnapshotLoaded(1);
        CFileTreeNode* tree = engine->GetTree();
        int expected = 0;
        for (const ConflictRow& row : rows) {
            // The descriptions serve as file names, which lets the whole table share one tree and
            // one conflict count. They must therefore differ from each other.
            CFileTreeItem* item = Put(tree, WideFromUtf8(row.what).c_str(), row.s1, row.s2);
            // Starting from 0xC3 shows both halves of the rule: the compare must overwrite the low
            // conflict bits, even with 0, and leave the two top bits as they were.
            item->spareByte = 0xC0 | 3;   // the busy bits stay, stale conflict bits go
            expected += row.kind != 0;
        }
        engine->CompareFolder(tree, -1, 1412, -1);
        for (const ConflictRow& row : rows) {
            CFileTreeItem* item = tree->FindItem(WideFromUtf8(row.what).c_str(), 0);
            ASSERT_NE(nullptr, item) << row.what;
            EXPECT_EQ(row.kind, item->spareByte & ITEM_CONFLICT_MASK) << row.what;
            EXPECT_EQ(0xC0, item->spareByte & 0xC0) << row.what;
        }
        EXPECT_EQ(expected, engine->GetConflictCount());
    }
}

// Both ways, a side counts as changed when it differs from its record of
// the last run (size, or time beyond what the side tells apart): a change
// is never lost to a deletion on the other side, to times that look
// equal within the tolerance or to an older time.
TEST(Compare, BothWaysAChangeSinceTheLastRunIsNeverLost)
{
    // Here the saved record, and not just the time of the last run, decides whether a side
    // changed. The table pairs each kind of change with an untouched, a deleted or a changed other
    // side.
    struct TwoWayRow {
        const char* what;
        uint64_t tolerance;   // 0: what the set-up found for the test's folders
        SideState s1, s2;
        uint32_t action;
        int selected;
        int undecided;
    };
    const SideState kept = {1, 0, 100, 1, 0}, deleted = {0, 0, 100, 1, 0};
    // Four seconds, wide enough that files stamped one or two seconds apart look equal. In those
    // rows a size that differs from the record has to reveal the edit.
    constexpr uint64_t kFat = 4 * kSec;
    // Take the older copy put back on side 1: it is stamped at -100 and has 90 bytes against a
    // record of 0 and 100, so side 1 changed. Side 2 matches its record, so side 1 wins with 0x401
    // although its time is older. When both sides were resized, the exact times 1 and 2 decide for
    // side 2 with 0x202, and two equal times leave the item undecided.
    const TwoWayRow rows[] = {
        {"edited on side 1 a second after the last run, deleted on side 2", 0, {1, 1, 100, 1, 0}, deleted, 0x1, 1, 0},
        {"edited on side 2 a second after the last run, deleted on side 1", 0, deleted, {1, 1, 100, 1, 0}, 0x2, 1, 0},
        {"resized on side 1 at the same time, deleted on side 2", kFat, {1, 0, 120, 1, 0, 100}, deleted, 0x1, 1, 0},
        {"unchanged on side 1, deleted on side 2", 0, kept, deleted, 0x204, 1, 0},
        {"unchanged on side 2, deleted on side 1", 0, deleted, kept, 0x408, 1, 0},
        {"same-size edit on side 1 a second after the last run", 0, {1, 1, 100, 1, 0}, kept, 0x401, 1, 0},
        {"resized on side 1 within a FAT tolerance", kFat, {1, 1, 120, 1, 0, 100}, kept, 0x401, 1, 0},
        {"resized on side 2 within a FAT tolerance", kFat, kept, {1, 1, 120, 1, 0, 100}, 0x202, 1, 0},
        {"an older copy put back on side 1 wins over the untouched newer one", 0, {1, -100, 90, 1, 0, 100},
         {1, 0, 100, 1, 0}, 0x401, 1, 0},
        {"resized on both within the tolerance: the newer by its exact time", kFat, {1, 1, 120, 1, 0, 100},
         {1, 2, 130, 1, 0, 100}, 0x202, 1, 0},
        {"resized on both to the very same time: neither taken", kFat, {1, 1, 120, 1, 0, 100}, {1, 1, 130, 1, 0, 100},
         0, 0, 1},
        {"unchanged on both sides", 0, kept, kept, 0, 0, 0},
    };
    for (const TwoWayRow& row : rows) {
        SCOPED_TRACE(row.what);
        Engine e(DIRECTION_BOTH, DELETE_FROM_OTHER);
        // The last run ended ten seconds after the files were synchronised.
        const uint64_t last = kT0 + 10 * kSec;
        e.task.ftLast.dwLowDateTime = static_cast<DWORD>(last);
        e.task.ftLast.dwHighDateTime = static_cast<DWORD>(last >> 32);
        CKestranehroniser* engine = e.Open();
        // A tolerance of a second or more would hide the one-second edits of the rows that keep
        // the value found at set-up, so the test stops here instead of failing in unclear ways.
        ASSERT_LT(engine->GetTimeTolerance(), kSec) << "the test's folders keep exact times";
        // Has to come after Open, which works out the tolerance for the real folders, and before
        // the compare that uses it.
        if (row.tolerance) engine->SetTimeTolerance(row.tolerance, row.tolerance);
        engine->SetSnapshotLoaded(1);
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* item = Put(tree, u"f.txt", row.s1, row.s2);
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(row.action, item->action) << std::hex << item->action;
        EXPECT_EQ(row.selected, (item->marks & ITEM_MARK_SELECTED) ? 1 : 0);
        EXPECT_EQ(row.undecided, engine->GetUndecidedConflicts());
        if (row.undecided) {
            EXPECT_TRUE(item->marks & ITEM_MARK_DIFFERS);
            // An undecided item must have a result code for which the error table holds a text, so
            // the user can be told why nothing was done.
            EXPECT_TRUE(engine->GetErrorTable()->GetText(static_cast<DWORD>(item->result)).has_value());
        }
    }
}

// A both-ways side whose root is gone (an unmounted disk) or empty while
// the last run held files there would read as "everything deleted": the
// run stops before comparing, with the folder named. A first run makes
// the missing root; a mirror keeps its meaning.
TEST(Compare, ARootGoneOrEmptiedSinceTheLastRunStopsABothWaysRun)
{
    // Separates a root that is gone or empty from the question whether the previous run held files
    // there. Both ways, it is the combination that stops the run; a first run goes on in either
    // state.
    struct RootRow {
        const char* what;
        int direction;
        uint32_t deleteMode;
        int side;      // whose root
        int missing;   // 1 gone, 0 there but empty
        int held;      // the last run held files there
        int listed;
    };
    const RootRow rows[] = {
        {"side 1 root gone, held files", DIRECTION_BOTH, DELETE_FROM_OTHER, 0, 1, 1, 0},
        {"side 2 root gone, held files", DIRECTION_BOTH, DELETE_FROM_OTHER, 1, 1, 1, 0},
        {"side 1 root empty, held files", DIRECTION_BOTH, DELETE_FROM_OTHER, 0, 0, 1, 0},
        {"side 2 root empty, held files", DIRECTION_BOTH, DELETE_FROM_OTHER, 1, 0, 1, 0},
        {"side 1 root gone, first run", DIRECTION_BOTH, DELETE_FROM_OTHER, 0, 1, 0, 1},
        {"side 1 root empty, first run", DIRECTION_BOTH, DELETE_FROM_OTHER, 0, 0, 0, 1},
        {"mirror from an emptied source", DIRECTION_1_TO_2, DELETE_MIRROR, 0, 0, 1, 1},
        {"mirror from a gone source", DIRECTION_1_TO_2, DELETE_MIRROR, 0, 1, 1, 0},
    };
    for (const RootRow& row : rows) {
        SCOPED_TRACE(row.what);
        Engine e(row.direction, row.deleteMode);
        const std::string roots[2] = {e.dir.Join("one"), e.dir.Join("two")};
        for (const std::string& root : roots) WriteNative(root + "/a.txt", "kept");
        const std::string root = roots[row.side];
        // Both roots start with the same file. Removing it gives the empty root, and it has to go
        // first in any case because rmdir refuses a folder that still has contents.
        ASSERT_EQ(0, ::unlink((root + "/a.txt").c_str()));
        if (row.missing) ASSERT_EQ(0, ::rmdir(root.c_str()));
        CKestranehroniser* engine = e.Open();
        // If the set-up for scanning made the missing root, a lost disk would turn into an empty
        // folder before the listing could notice.
        EXPECT_EQ(row.missing, ::access(root.c_str(), F_OK) != 0 ? 1 : 0) << "the scan's set-up makes no root";
        CFileTreeNode* tree = engine->GetTree();
        if (row.held) {
            // Stands in for the loaded snapshot: the file is on neither side at this point, but
            // both have a record of it with the 4 bytes of "kept". The listing then adds what is
            // really on disk.
            Put(tree, u"a.txt", {0, 0, 4, 1, 0}, {0, 0, 4, 1, 0});
            engine->SetSnapshotLoaded(1);
        }
        EXPECT_EQ(row.listed, engine->ListTree());
        if (!row.listed) {
            EXPECT_NE(0u, engine->GetRunError());
            EXPECT_NE(0u, engine->GetScanError()) << "the last run's snapshot is kept";
            // The message is checked for both-ways runs. A mirror from a gone source also stops,
            // but its wording is left open.
            if (row.direction == DIRECTION_BOTH)
                EXPECT_NE(std::string::npos, U8(e.task.szLastError).find("missing or empty")) << U8(e.task.szLastError);
            continue;
        }
        engine->CompareTree();
        // The argument 0 prepares for executing, as opposed to the 1 used by Open for scanning,
        // and this is the step that may create the missing root. The order is list, compare, then
        // this call.
        EXPECT_EQ(1, engine->InitFileSystems(0));
        EXPECT_EQ(0, ::access(root.c_str(), F_OK)) << "made before executing";
    }
}

// Only the engine's own companions skip the compare: a user's file whose
// name begins with "_KV8_" (or is shaped like a companion with a field that
// does not parse) is copied and deleted as any other.
TEST(Compare, UserFilesThatBeginLikeACompanionAreFilesLikeAnyOther)
{
    const SideState at0 = {1, 0, 100, 0, 0}, newer = {1, 60, 100, 0, 0};
    // The rows give one copy of a new file, one update and one deletion, each under a name that
    // begins like a companion's, once in lower case. They share a single tree, so none of them may
    // be taken for the companion of another.
    const struct {
        const char16_t* name;
        SideState s1, s2;
        uint32_t action;
    } rows[] = {
        {u"_KV8_x.txt", at0, kNone, 0x1},
        {u"_kv8_notes.KV_.txt", newer, at0, 0x1},
        {u"_KV8_old.KV_", kNone, at0, 0x8},
    };
    Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
    CKestranehroniser* engine = e.Open();
    CFileTreeNode* tree = engine->GetTree();
    for (const auto& row : rows) Put(tree, row.name, row.s1, row.s2);
    engine->CompareFolder(tree, -1, 1412, -1);
    for (const auto& row : rows) {
        CFileTreeItem* item = tree->FindItem(row.name, 0);
        ASSERT_NE(nullptr, item) << U8(row.name);
        EXPECT_EQ(row.action, item->action) << U8(row.name);
        EXPECT_TRUE(item->marks & ITEM_MARK_SELECTED) << U8(row.name);
    }
}

// Names on sides that both tell case apart compare exactly: both twins
// arrive, and a case-only rename reaches the target. Where a side folds
// case, the twins are one conflict the run reports, neither copied over
// the other.
TEST(Compare, CaseTwinsAndCaseOnlyRenames)
{
    {
        Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
        const std::string one = e.dir.Join("one"), two = e.dir.Join("two");
        // The twins have equal lengths and equal times, so their names are the one thing that
        // tells them apart in the tree.
        Touch(one + "/a.txt", "lower", 1600000000);
        Touch(one + "/A.txt", "UPPER", 1600000000);
        // Renamed on the source from Old.txt, whose copy the target holds.
        Touch(one + "/OLD.txt", "old", 1600000000);
        Touch(two + "/Old.txt", "old", 1600000000);
        CKestranehroniser* engine = e.Open();
        ASSERT_NE(0, engine->GetTree()->GetCompareMode() & kTreeCompareExactCase) << "a case-sensitive scratch folder";
        ASSERT_EQ(1, engine->ListAndCompare());
        EXPECT_EQ(0u, engine->GetScanError());
        CFileTreeNode* tree = engine->GetTree();
        const struct {
            const char16_t* name;
            uint32_t action;
        } expected[] = {{u"a.txt", 0x1}, {u"A.txt", 0x1}, {u"OLD.txt", 0x1}, {u"Old.txt", 0x8}};
        for (const auto& x : expected) {
            CFileTreeItem* item = tree->FindItem(x.name, 0);
            ASSERT_NE(nullptr, item) << U8(x.name);
            EXPECT_EQ(x.action, item->action) << U8(x.name);
            EXPECT_TRUE(item->marks & ITEM_MARK_SELECTED) << U8(x.name);
        }
    }
    {
        // A target that folds case: one item for both spellings.
        Engine e(DIRECTION_1_TO_2, DELETE_MIRROR);
        const std::string one = e.dir.Join("one");
        Touch(one + "/a.txt", "lower", 1600000000);
        Touch(one + "/A.txt", "UPPER", 1600000000);
        Touch(one + "/other.txt", "x", 1600000000);
        CKestranehroniser* engine = e.Open();
        // Sets name comparison that ignores case while the tree is still empty, since the names
        // are matched as the listing merges them. The scratch folder itself still holds both
        // files.
        engine->GetTree()->SetCompareMode(0);
        ASSERT_EQ(1, engine->ListAndCompare());
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* twin = tree->FindItem(u"a.txt", 0);
        ASSERT_NE(nullptr, twin);
        EXPECT_EQ(0u, twin->action);
        EXPECT_EQ(kFileFolderConflict, twin->result);
        // The item has no action but stays ticked, so the run comes across it and reports the
        // conflict.
        EXPECT_TRUE(twin->marks & ITEM_MARK_SELECTED);
        // The clash counts as a scan error. The previous snapshot is kept for that reason, while
        // the unrelated other.txt is still planned.
        EXPECT_NE(0u, engine->GetScanError());
        EXPECT_TRUE(engine->KeepsPreviousSnapshot());
        EXPECT_EQ(0x1u, tree->FindItem(u"other.txt", 0)->action);
    }
}

// Rules of equal files: a conversion of the stored form rewrites the
// target's copy once (mirror runs, either direction), a mail store's
// equal messages stay equal, and a move takes them off the source.
TEST(Compare, EqualFilesRulesOfConversionsAndMailStores)
{
    const SideState at0 = {1, 0, 100, 0, 0};
    // Both sides hold the same file in each of these cases, so an action can only come from the
    // task's options or the type of side 2. The value 0x9 joins the copy to side 2 with the
    // deletion there, which replaces the target's copy, and 0x6 is the same towards side 1. Such a
    // rewrite is selected without being marked as a difference.
    struct Case {
        const char* what;
        int direction;
        uint32_t deleteMode;
        void (*configure)(tagSYNC_ITEM&);
        DWORD sideType;   // of side 2's context, 0 as set up
        uint32_t action;
        int selected, differs;
    } cases[] = {
        {"converting once, 1 to 2", DIRECTION_1_TO_2, DELETE_MIRROR,
         [](tagSYNC_ITEM& t) { t.Encryption.iEncryptDecryptOnce = 1; }, 0, 0x9, 1, 0},
        {"converting once, 2 to 1", DIRECTION_2_TO_1, DELETE_MIRROR,
         [](tagSYNC_ITEM& t) { t.Encryption.iEncryptDecryptOnce = 1; }, 0, 0x6, 1, 0},
        {"converting once, no size check", DIRECTION_1_TO_2, DELETE_FROM_OTHER,
         [](tagSYNC_ITEM& t) { t.Encryption.iEncryptDecryptOnce = 1; }, 0, 0, 0, 0},
        {"mail store, equal", DIRECTION_1_TO_2, DELETE_MIRROR, nullptr, SIDE_OUTLOOK, 0, 0, 0},
        {"mail store, move", DIRECTION_1_TO_2, DELETE_MIRROR, [](tagSYNC_ITEM& t) { t.Delete.DeleteMode2 = 1; },
         SIDE_OUTLOOK, 0x10400, 1, 0},
        {"mail store, converting once", DIRECTION_1_TO_2, DELETE_MIRROR,
         [](tagSYNC_ITEM& t) { t.Encryption.iEncryptDecryptOnce = 1; }, SIDE_OUTLOOK, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(c.direction, c.deleteMode, c.configure);
        CKestranehroniser* engine = e.Open();
        // Changed after Open, because the set-up enters the type it finds for the folder. A zero
        // leaves that in place.
        if (c.sideType) engine->GetSideContext(1)->dwSideType = c.sideType;
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* item = Put(tree, u"f.txt", at0, at0);
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(c.action, item->action) << std::hex << item->action;
        EXPECT_EQ(c.selected, (item->marks & ITEM_MARK_SELECTED) ? 1 : 0);
        EXPECT_EQ(c.differs, (item->marks & ITEM_MARK_DIFFERS) ? 1 : 0);
    }
}

// Both ways, converting the stored form once: same time and another size
// is the old form, rewritten from the local side (from side 1 when both
// are local), never between two remote sides; an edit since the last run
// on one side is carried over as an edit.
TEST(Compare, BothWaysConvertingOnceRewritesByTheSize)
{
    // All three have the same time, so size and record must tell them apart. "stored" has 164
    // bytes now and in its record, so it is untouched and just in another form than the 100 bytes
    // of "plain". "edited" has 164 bytes against a record of 100, so it changed since the last
    // run.
    const SideState plain = {1, 0, 100, 1, 0}, stored = {1, 0, 164, 1, 0, 164}, edited = {1, 0, 164, 1, 0, 100};
    struct Case {
        const char* what;
        DWORD side1, side2;
        SideState s2;
        int once;
        uint32_t action;
        int selected, differs;
    } cases[] = {
        {"two local sides", SIDE_LOCAL, SIDE_LOCAL, stored, 1, 0x9, 1, 0},
        {"a share and a server", SIDE_SHARE, SIDE_SFTP, stored, 1, 0x9, 1, 0},
        {"a server and a local side", SIDE_FTP, SIDE_LOCAL, stored, 1, 0x6, 1, 0},
        {"two servers", SIDE_FTP, SIDE_S3, stored, 1, 0, 0, 0},
        {"edited on side 2 since the last run", SIDE_LOCAL, SIDE_LOCAL, edited, 1, 0x202, 1, 1},
        {"not converting: both kept, undecided", SIDE_LOCAL, SIDE_LOCAL, stored, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(DIRECTION_BOTH, DELETE_FROM_OTHER);
        e.task.Encryption.iEncryptDecryptOnce = c.once;
        CKestranehroniser* engine = e.Open();
        engine->SetSnapshotLoaded(1);
        // Only the types in the contexts change; the tree is filled by hand and no listing takes
        // place, so no server is contacted. With a server on side 1 and a local side 2 the rewrite
        // goes from side 2 to side 1, giving 0x6.
        engine->GetSideContext(0)->dwSideType = c.side1;
        engine->GetSideContext(1)->dwSideType = c.side2;
        CFileTreeNode* tree = engine->GetTree();
        CFileTreeItem* item = Put(tree, u"f.txt", plain, c.s2);
        engine->CompareFolder(tree, -1, 1412, -1);
        EXPECT_EQ(c.action, item->action) << std::hex << item->action;
        EXPECT_EQ(c.selected, (item->marks & ITEM_MARK_SELECTED) ? 1 : 0);
        EXPECT_EQ(c.differs, (item->marks & ITEM_MARK_DIFFERS) ? 1 : 0);
    }
}

// With a remote side a file of a type the task leaves out is left out
// before the time filter (and its time query); local sides take the time
// filter first. The last days count back from the run's start.
TEST(Compare, TypeAndTimeFiltersInTheirOrder)
{
    // The filter takes files of the last 5 days and leaves out *.txt. It captures nothing, so it
    // can be passed on as a plain function pointer.
    auto configure = [](tagSYNC_ITEM& t) {
        t.Filter.bDesignatedTimeRange = 1;
        t.Filter.iTimeType2 = TIMEFILTER_PAST;
        t.Filter.wPastDays = 5;
        SafeCopyW(t.Filter.szTypes, u"*.txt", 520);
        t.Filter.bExclude = 1;
    };
    const uint64_t now = NowUtcFileTime();
    // The states count seconds from the fixed base time, so the distance from there to the present
    // is worked out first. Taking 10 or 2 days from it gives files on either side of the 5-day
    // limit, whenever the test is run.
    const int64_t ago = static_cast<int64_t>(now - kT0) / static_cast<int64_t>(kSec);
    const SideState old = {1, ago - 10 * 86400, 100, 0, 0}, recent = {1, ago - 2 * 86400, 100, 0, 0};
    for (int remote = 0; remote < 2; ++remote) {
        SCOPED_TRACE(remote ? "a remote side" : "local sides");
        Engine e(DIRECTION_1_TO_2, DELETE_MIRROR, configure);
        CKestranehroniser* engine = e.Open();
        if (remote) engine->GetSideContext(1)->dwSideType = SIDE_FTP;
        CFileTreeNode* tree = engine->GetTree();
        // This file is caught by both filters, so the flag it ends up with shows which was asked
        // first. The old .dat file is caught by the time filter alone, and the recent one by
        // neither, so it is copied.
        CFileTreeItem* oldText = Put(tree, u"old.txt", old, kNone);
        CFileTreeItem* oldData = Put(tree, u"old.dat", old, kNone);
        CFileTreeItem* recentData = Put(tree, u"recent.dat", recent, kNone);
        engine->CompareFolder(tree, -1, 1412, -1);
        // Type filter: 0x100 in the mask 0x300; time filter: 0x400 in 0xC00.
        EXPECT_EQ(remote ? 0x100u : 0x400u, oldText->filterFlags & 0xF00u) << std::hex << oldText->filterFlags;
        EXPECT_EQ(0x400u, oldData->filterFlags & 0xF00u) << std::hex << oldData->filterFlags;
        EXPECT_EQ(0x1u, recentData->action);
        EXPECT_EQ(0u, oldText->action);
        EXPECT_EQ(0u, oldData->action);
    }
}

// A folder large enough to be shared among the workers, with enough moves
// for their search to go to the workers too: the plan is the one the task
// thread makes alone.
namespace {

// Every item below node with its path, folders before their contents.
void ForEachItem(const CFileTreeNode* node, const std::string& path,
                 const std::function<void(const std::string&, const CFileTreeItem*)>& visit)
{
    // Goes depth first and hands over a folder before its contents. Folder paths get a trailing
    // slash, so a folder and a file of the same name stay apart in the text. A null node simply
    // ends the walk.
    for (int i = 0; node && i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        const std::string name = path + U8(item->GetName()) + (item->IsFolder() ? "/" : "");
        visit(name, item);
        if (item->child) ForEachItem(item->child, name, visit);
    }
}

}   // namespace

// Builds the same tree twice, compares it once without workers and once with four, and expects the
// same text for every item and the same counters. The fixed totals further down guard against both
// runs being wrong in the same way.
TEST(Compare, FourWorkersCompareATreeAndSearchItsMovesToTheSamePlan)
{
    std::string plans[2], counts[2];
    for (int workers : {0, 4}) {
        Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER, [](tagSYNC_ITEM& t) {
            t.Delete.bDetectMoveFile = 1;
            t.ExcludeInclude.AddItem(u"*.tmp", 0, 0, 0);
            t.ExcludeInclude.BuildWorkingList();
        });
        // The number of threads is entered before Open, and the worker count is checked directly
        // after it.
        e.task.CopyOptions.iNumOfThread = static_cast<uint32_t>(workers);
        CKestranehroniser* engine = e.Open();
        EXPECT_EQ(workers, engine->GetWorkerCount());
        engine->SetSnapshotLoaded(1);
        CFileTreeNode* tree = engine->GetTree();
        auto folder = [](CFileTreeNode* node, const WCHAR* name) {
            int at = -1;
            for (int side = 0; side < 2; ++side) at = node->AddEntry(name, 1, side, kT0, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
            CFileTreeItem* item = node->GetItem(at);
            item->side1.state |= 1 << 3;
            item->side2.state |= 1 << 3;
            return item->child;
        };
        // Folders of awkward names, one nested; in each, files renamed on
        // side 1 since the last run (400 x 400 combinations in all), newer
        // on side 1, equal, deleted from side 1, new on side 2, excluded.
        const WCHAR* names[] = {u"100% #1", u"cafe\u0301", u"Deep"};
        // The four places are the root, two folders in it and one nested folder. Taking the index
        // modulo 4 spreads the files evenly over them, so 400 pairs put 100 into each.
        CFileTreeNode* folders[4] = {tree, folder(tree, names[0]), folder(tree, names[1]), nullptr};
        folders[3] = folder(folder(tree, names[2]), u"er #");
        for (int i = 0; i < 400; ++i) {
            CFileTreeNode* into = folders[i % 4];
            const uint64_t size = 1000 + static_cast<uint64_t>(i);
            const std::string n = std::to_string(i);
            // Size 1000 + i together with time i is different for each pair, so the vanished A
            // file has one match, the B file of the same number. That gives 400 moves without any
            // doubt about the partner.
            Put(into, WideFromUtf8("report-A-" + n + " %.txt").c_str(), {0, i, size, 1, i}, {1, i, size, 1, i});
            Put(into, WideFromUtf8("report-B-" + n + " %.txt").c_str(), {1, i, size, 0, 0}, kNone);
        }
        // Six kinds over 1200 files make 200 of each: 200 newer on side 1 to copy and 200 gone
        // from side 1 to delete on side 2. Those new on side 2 get no action in this delete mode,
        // the .tmp files are excluded, and the last two kinds are equal. The deleted ones have
        // size 10 and time 0, which no new file on side 1 shares, so none of them becomes a move.
        for (int i = 0; i < 1200; ++i) {
            CFileTreeNode* into = folders[i % 4];
            const std::string n = "f" + std::to_string(i) + (i % 3 ? "#.txt" : "e\xcc\x81.txt");
            const int kind = i % 6;
            if (kind == 0) Put(into, WideFromUtf8(n).c_str(), {1, 50, 10, 1, 0}, {1, 0, 10, 1, 0});
            else if (kind == 1) Put(into, WideFromUtf8(n).c_str(), {0, 0, 10, 1, 0}, {1, 0, 10, 1, 0});
            else if (kind == 2) Put(into, WideFromUtf8(n).c_str(), kNone, {1, 0, 10, 0, 0});
            else if (kind == 3) Put(into, WideFromUtf8(n + ".tmp").c_str(), {1, 50, 10, 0, 0}, kNone);
            else Put(into, WideFromUtf8(n).c_str(), {1, 0, 10, 1, 0}, {1, 0, 10, 1, 0});
        }
        // Gone from side 1 in one folder, new under the same name in two
        // others: the walk's first one takes the move.
        Put(folders[1], u"dup.txt", {0, 7, 77, 1, 7}, {1, 7, 77, 1, 7});
        // Both new files match the vanished one in size and time, and one move can use just one of
        // them. The other is left as an ordinary copy, which explains 401 moves and 201 copies.
        Put(folders[2], u"dup.txt", {1, 7, 77, 0, 0}, kNone);
        Put(folders[3], u"dup.txt", {1, 7, 77, 0, 0}, kNone);
        // A name twin as a case-folding listing leaves it.
        Put(folders[2], u"Twin.txt", {1, 5, 10, 0, 0}, kNone)->result = kFileFolderConflict;
        // A folder the exclusion marker holds out, with one below it: their
        // files are left as listed, between folders that are compared.
        CFileTreeNode* marked = folder(tree, u"Held # out");
        // The marker is on side 2. The 600 files placed in and below this folder would be copied
        // if it were compared, so they would upset the totals at once.
        Put(marked, kExcludeFolderMarker, kNone, {1, 0, 0, 0, 0});
        CFileTreeNode* below = folder(marked, u"below");
        for (int i = 0; i < 300; ++i) {
            Put(marked, WideFromUtf8("new " + std::to_string(i)).c_str(), {1, 50, 10, 0, 0}, kNone);
            Put(below, WideFromUtf8("newer " + std::to_string(i)).c_str(), {1, 50, 10, 0, 0}, {1, 0, 10, 0, 0});
        }
        // One call compares the whole tree and, as the task asks for it, searches for moves, so no
        // separate search is started here.
        engine->CompareTree();
        ForEachItem(marked, "", [&](const std::string& path, const CFileTreeItem* item) {
            EXPECT_EQ(0u, item->action) << path << " " << workers;
            EXPECT_EQ(0, item->marks & 3) << path << " " << workers;
        });
        std::string& plan = plans[workers ? 1 : 0];
        int moves = 0, copies = 0, deletes = 0;
        ForEachItem(tree, "", [&](const std::string& path, const CFileTreeItem* item) {
            // One line per item with its path, action, two lowest mark bits, result and filter
            // flags. Since the items are written in tree order, a difference in order between the
            // runs shows as well as one in the decisions.
            plan += path + " " + std::to_string(item->action) + " " + std::to_string(item->marks & 3) + " " +
                    std::to_string(item->result) + " " + std::to_string(item->filterFlags) + "\n";
            if (item->IsFolder()) return;
            // Compares the whole value, whereas the two below test one bit. A move with any
            // further bit set would not be counted, and the total would come out short.
            moves += item->action == ITEM_ACTION_MOVE_IN_2;
            copies += (item->action & ITEM_ACTION_COPY_1TO2) != 0;
            deletes += (item->action & ITEM_ACTION_DELETE_2) != 0;
        });
        const tagSTATISTICS_SET& st = e.task.Statistics;
        // Gathers the counters that the compare adds up, which with several workers must come to
        // the same sums as on one thread.
        counts[workers ? 1 : 0] = std::to_string(st.nCompared) + " " + std::to_string(st.nHit) + " " +
                                  std::to_string(st.nAction) + " " + std::to_string(engine->GetConflictCount());
        EXPECT_EQ(401, moves) << workers;   // none in the held-out folders
        EXPECT_EQ(201, copies) << workers;   // and the dup.txt no move took
        EXPECT_EQ(200, deletes) << workers;
        EXPECT_NE(std::string::npos, plan.find("100% #1/dup.txt " + std::to_string(ITEM_ACTION_MOVE_IN_2) + " "));
    }
    EXPECT_EQ(plans[0], plans[1]);
    EXPECT_EQ(counts[0], counts[1]);

    // Two empty sides: nothing to compare, no worker asked (this crashed).
    Engine e(DIRECTION_1_TO_2, DELETE_FROM_OTHER);
    e.task.CopyOptions.iNumOfThread = 4;
    CKestranehroniser* engine = e.Open();
    // With workers requested and nothing listed, the run still has to succeed and leave the tree
    // and the action counter at zero.
    ASSERT_EQ(1, engine->ListAndCompare());
    EXPECT_EQ(0, engine->GetTree()->GetCount());
    EXPECT_EQ(0u, e.task.Statistics.nAction);
}
