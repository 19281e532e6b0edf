// Both-ways tasks run by the service program: a side whose root is gone
// or emptied since the last run (an unmounted disk) changes nothing, no
// edit is lost to a deletion, a rename or an older time on the other side,
// a same-size edit a second after the last copy is copied, an edit on
// both sides keeps the replaced one, and an unchanged rerun moves nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <openssl/sha.h>
#include <set>

#include "E2eProject.h"

namespace {

std::set<std::string> ContentsBelow(const std::string& root)
{
    std::set<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out.insert(e.sha256);
    return out;
}

// The sha256 of a content, as Snapshot gives it.
std::string ShaOf(const std::string& content)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

E2eTime Plus(E2eTime t, int64_t seconds) { return {t.sec + seconds, t.nsec}; }

}   // namespace

TEST(TwoWay, ARootGoneOrEmptiedSinceTheLastRunChangesNothing)
{
    struct Row {
        const char* what;
        int side;      // 0 side 1, 1 side 2
        bool renamed;  // the root renamed away (an unmounted disk), else emptied
    };
    const Row rows[] = {
        {"side 1 unmounted", 0, true},
        {"side 2 unmounted", 1, true},
        {"side 1 emptied", 0, false},
        {"side 2 emptied", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eScratch s;
        const std::string roots[2] = {s.Path("one"), s.Path("two")};
        MakeTree(roots[0], AwkwardFiles());
        MakeTree(roots[1], {{"from side 2.txt", "two\n"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(roots[0]), LocalSide(roots[1]));
        p.Save();
        const E2eRun first = s.Run(p, t);
        ASSERT_EQ(0, first.exitCode) << first;
        EXPECT_SAME_TREE(roots[0], roots[1]);

        const std::string gone = roots[row.side], other = roots[1 - row.side];
        if (row.renamed) {
            ASSERT_EQ(0, std::rename(gone.c_str(), (gone + ".unmounted").c_str()));
        } else {
            std::filesystem::remove_all(gone);
            std::filesystem::create_directory(gone);
        }
        const E2eTree before = Snapshot(other);
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(1, run.exitCode) << run;
        const auto changes = TreeChanges(before, Snapshot(other));
        EXPECT_TRUE(changes.empty()) << JoinLines(changes);
        EXPECT_EQ(!row.renamed, std::filesystem::exists(gone)) << "the missing root is not made again";
        const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
        EXPECT_NE(std::string::npos, result.lastErrorText.find("missing or empty")) << result.lastErrorText;

        // The disk back: nothing to do.
        if (row.renamed) {
            ASSERT_EQ(0, std::rename((gone + ".unmounted").c_str(), gone.c_str()));
            EXPECT_MOVES_NOTHING(s, p, t, roots[0], roots[1]);
        }
    }
}

TEST(TwoWay, AFirstRunMakesAMissingRoot)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("new disk/two");
    MakeTree(one, AwkwardFiles());
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(one), LocalSide(two));
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(one, two);
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
}

// Each cell of {create, modify, delete, rename} on side 1 against the same
// on side 2, one file per cell, all in one run after a synchronised first
// run. Edits carry old times (older than the last run, some older than
// the file they replace): every content version made on either side is on
// both sides afterwards (a deletion or rename never takes an edit away),
// but for the older edit of a file edited on both sides, which is in the
// backup; an unchanged rerun moves nothing.
TEST(TwoWay, NoEditIsLostToADeletionARenameOrAnOlderTime)
{
    enum Op { Create, Modify, Delete, Rename };
    const char* kNames[] = {"create", "modify", "delete", "rename"};
    struct Cell {
        Op a, b;
    };
    std::vector<Cell> cells = {{Create, Create}};
    for (Op a : {Modify, Delete, Rename})
        for (Op b : {Modify, Delete, Rename}) cells.push_back({a, b});

    E2eScratch s;
    const std::string roots[2] = {s.Path("one"), s.Path("two")};
    std::vector<E2eFile> start = {{"keep.txt", "untouched\n"}};
    auto name = [&](const Cell& c) {
        return std::string("cell ") + kNames[c.a] + "-" + kNames[c.b] + " #%.txt";
    };
    for (const Cell& c : cells)
        if (c.a != Create) start.push_back({name(c), "as synchronised: " + name(c) + "\n", Plus(kOldTime, 1000)});
    MakeTree(roots[0], start);
    std::filesystem::create_directory(roots[1]);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(roots[0]), LocalSide(roots[1]));
    p.Save();
    const E2eRun first = s.Run(p, t);
    ASSERT_EQ(0, first.exitCode) << first;
    EXPECT_SAME_TREE(roots[0], roots[1]);

    // The versions the second run must leave on the sides (carried) or at
    // least in the backup.
    struct Wanted {
        std::string cell, content;
        bool carried;
    };
    std::vector<Wanted> wanted;
    for (const Cell& c : cells) {
        const std::string file = name(c);
        for (int side = 0; side < 2; ++side) {
            const Op op = side ? c.b : c.a;
            const std::string path = roots[side] + "/" + file;
            const std::string edited = "edited on side " + std::to_string(side + 1) + ": " + file + "\n";
            // Side 2's edit is the newer one; both older than the last run.
            const E2eTime when = Plus(kOldTime, side ? 600 : 300);
            switch (op) {
            case Create:
            case Modify:
                WriteFileAt(path, edited, when);
                // Edited on both: side 2's newer edit wins, side 1's is kept.
                wanted.push_back({file, edited, side == 1 || (c.b != Create && c.b != Modify)});
                break;
            case Delete:
                ASSERT_TRUE(std::filesystem::remove(path)) << path;
                break;
            case Rename:
                std::filesystem::rename(path, roots[side] + "/renamed on " + std::to_string(side + 1) + " " + file);
                wanted.push_back({file, "as synchronised: " + file + "\n", true});
                break;
            }
        }
    }
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(roots[0], roots[1]);
    const std::set<std::string> onSides = ContentsBelow(roots[0]), backedUp = ContentsBelow(roots[0] + ".bak");
    for (const Wanted& w : wanted) {
        const std::string sha = ShaOf(w.content);
        if (w.carried) EXPECT_TRUE(onSides.count(sha)) << w.cell << ": not carried over: \"" << w.content << "\"";
        else EXPECT_TRUE(onSides.count(sha) || backedUp.count(sha)) << w.cell << ": lost \"" << w.content << "\"";
    }
    // Deleted on both sides: gone.
    EXPECT_FALSE(std::filesystem::exists(roots[0] + "/" + name({Delete, Delete})));
    EXPECT_MOVES_NOTHING(s, p, t, roots[0], roots[1]);
}

// A same-size edit a second after the file was copied (local volumes keep
// exact times) is copied, on either side of a both-ways task and from the
// source of a mirror.
TEST(TwoWay, ASameSizeEditASecondAfterTheCopyIsCopied)
{
    struct Row {
        const char* what;
        E2eMode mode;
        int editedSide;
    };
    const Row rows[] = {
        {"both ways, edited on side 2", E2eMode::TwoWay, 1},
        {"both ways, edited on side 1", E2eMode::TwoWay, 0},
        {"mirror, edited at the source", E2eMode::Mirror, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eScratch s;
        const std::string roots[2] = {s.Path("one"), s.Path("two")};
        const E2eTime written = Plus(kOldTime, 5000);
        MakeTree(roots[0], {{"report.txt", "version A\n", written}});
        std::filesystem::create_directory(roots[1]);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(row.mode, LocalSide(roots[0]), LocalSide(roots[1]));
        p.Save();
        ASSERT_EQ(0, s.Run(p, t).exitCode);
        WriteFileAt(roots[row.editedSide] + "/report.txt", "version B\n", Plus(written, 1));
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run;
        EXPECT_SAME_TREE(roots[0], roots[1]);
        EXPECT_EQ(ShaOf("version B\n"), Snapshot(roots[1 - row.editedSide]).at("report.txt").sha256);
        EXPECT_MOVES_NOTHING(s, p, t, roots[0], roots[1]);
    }
}

// A file edited on both sides since the last run, in a task that keeps no
// backup: the newer edit takes the name on both sides and the older one
// stays beside it on both sides under the first numbered name free (a
// case twin of one counts as taken), with its own time; the log says so.
// Then edited again while many new files are copied: the run is killed
// with SIGKILL, and the next one still keeps every edit.
TEST(TwoWay, AFileEditedOnBothSidesKeepsTheReplacedEditBesideTheWinner)
{
    struct Conflict {
        const char* name;
        const char* kept;   // where the older edit goes
    };
    const Conflict conflicts[] = {
        {"100% sure.txt", "100% sure(1).txt"},
        {"#1 hash.txt", "#1 hash(1).txt"},
        {"cafe\xCC\x81.txt", "cafe\xCC\x81(1).txt"},
        {"no extension", "no extension(1)"},
        {"sub %41 folder/#inner/deep ' & + file.txt", "sub %41 folder/#inner/deep ' & + file(1).txt"},
        {"Notes.txt", "Notes(2).txt"},   // "notes(1).txt" is a file of its own
    };
    E2eScratch s;
    const std::string roots[2] = {s.Path("one"), s.Path("two")};
    std::vector<E2eFile> start = AwkwardFiles();
    start.push_back({"notes(1).txt", "a file of its own\n"});
    for (const Conflict& c : conflicts) start.push_back({c.name, std::string("as synchronised: ") + c.name + "\n"});
    MakeTree(roots[0], start);
    std::filesystem::create_directory(roots[1]);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::TwoWay, LocalSide(roots[0]), LocalSide(roots[1]));
    t.Backup.bBackup = 0;
    p.Save();
    const E2eRun first = s.Run(p, t);
    ASSERT_EQ(0, first.exitCode) << first;
    EXPECT_SAME_TREE(roots[0], roots[1]);

    // Side 2's edit is the newer one; both older than the last run.
    auto edit = [&](const std::string& round) {
        for (const Conflict& c : conflicts)
            for (int side = 0; side < 2; ++side)
                WriteFileAt(roots[side] + "/" + c.name, round + " edit on side " + std::to_string(side + 1) + ": " + c.name + "\n",
                            Plus(kOldTime, (side ? 600 : 300) + (round == "first" ? 0 : 1000)));
    };
    edit("first");
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(roots[0], roots[1]);
    const E2eTree tree = Snapshot(roots[0]);
    for (const Conflict& c : conflicts) {
        ASSERT_TRUE(tree.count(c.name) && tree.count(c.kept)) << c.name << " / " << c.kept;
        EXPECT_EQ(ShaOf(std::string("first edit on side 2: ") + c.name + "\n"), tree.at(c.name).sha256) << c.name;
        EXPECT_EQ(ShaOf(std::string("first edit on side 1: ") + c.name + "\n"), tree.at(c.kept).sha256) << c.kept;
        EXPECT_EQ(kOldTime.sec + 300, tree.at(c.kept).mtimeNs / 1000000000) << c.kept;
        const std::string leaf = std::filesystem::path(c.kept).filename().string();
        EXPECT_NE(std::string::npos, s.AppLog().find("kept as \"" + leaf + "\"")) << s.AppLog();
    }
    EXPECT_EQ(ShaOf("a file of its own\n"), tree.at("notes(1).txt").sha256);
    EXPECT_MOVES_NOTHING(s, p, t, roots[0], roots[1]);

    edit("second");
    MakeTree(roots[0] + "/many", ManyFiles(600, 16384));
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(roots[1] + "/many") >= 100; });
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    const E2eRun rerun = s.Run(p, t);
    ASSERT_EQ(0, rerun.exitCode) << rerun;
    EXPECT_SAME_TREE(roots[0], roots[1]);
    const E2eTree after = Snapshot(roots[1]);
    const std::set<std::string> contents = ContentsBelow(roots[1]);
    for (const Conflict& c : conflicts) {
        EXPECT_EQ(ShaOf(std::string("second edit on side 2: ") + c.name + "\n"), after.at(c.name).sha256) << c.name;
        for (const char* kept : {"first edit on side 1: ", "second edit on side 1: "})
            EXPECT_TRUE(contents.count(ShaOf(kept + std::string(c.name) + "\n"))) << kept << c.name << " was lost";
    }
    EXPECT_MOVES_NOTHING(s, p, t, roots[0], roots[1]);
}
