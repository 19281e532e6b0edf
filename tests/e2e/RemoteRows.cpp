/*
 * Runs mirror tasks between local folders and a remote kind, and judges them by what an
 * independent client reads from the server as well as by exit codes. Remote and local trees are
 * both reduced to maps of name to value, so that Changed() or plain equality can compare them.
 * Each row builds a tree in its own scratch folder, saves the project before the first run and
 * uses listings taken between runs as the baseline for the next. A failed ASSERT_ leaves only the
 * row function, so the calling test goes on unless it checks for the failure.
 */
#include "RemoteRows.h"

#include <sys/stat.h>

#include <sstream>

#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/ToolRun.h"

namespace remoterow {

// Single quotes keep everything literal for the shell except a quote itself, which closes the
// text, is added escaped and opens it again: a'b becomes 'a'\''b'.
std::string Q(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Matches anywhere in the path, so a folder with this text in its name hides all files below it
// too.
bool IsMetaFile(const std::string& name) { return name.find("_Tarvenix_Meta") != std::string::npos; }

Listing Lines(const std::string& text)
{
    Listing out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only the first tab splits, so a value may hold tabs but a name may not. Lines without a
        // tab are dropped, and a repeated name keeps its last value.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string name = line.substr(0, tab);
        if (!IsMetaFile(name)) out[name] = line.substr(tab + 1);
    }
    return out;
}

std::string Python(const std::string& script)
{
    std::string out;
    // Error output is merged into the result, so a Python traceback shows up in the failure
    // message. The check is not fatal: the caller still gets the text.
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
    return out;
}

Listing Expected(const std::string& root, bool times)
{
    Listing out;
    for (const auto& [path, e] : Snapshot(root)) {
        // Folders have no entry, so a missing or extra empty folder goes unnoticed in these
        // listings.
        if (e.type != 'f') continue;
        std::string value = std::to_string(e.size) + " " + e.sha256;
        if (times) value += " " + std::to_string(e.mtimeNs / 1000000000);
        out[path] = value;
    }
    return out;
}

// The order matters to callers that compare the joined text: added and changed names come first in
// map order, the names gone follow at the end.
std::vector<std::string> Changed(const Listing& before, const Listing& after)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != value) names.push_back(name);
    }
    for (const auto& [name, value] : before)
        if (!after.count(name)) names.push_back(name);
    return names;
}

E2eSide S3Side(const std::string& endpoint, const std::string& key, const std::string& secret)
{
    // The strings are captured by value because the returned side keeps the function after the
    // caller's references may have ended.
    return E2eSide{SIDE_S3, "/tvx-e2e/tree", [endpoint, key, secret](CVykPropertyBag& bag) {
                       bag.SetString("Server", WideFromUtf8(endpoint).c_str());
                       bag.SetString("strRootDir", u"tvx-e2e/tree");
                       bag.SetString("strAccessKeyID", WideFromUtf8(key).c_str());
                       bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(secret).c_str());
                       bag.SetString("bUseHttps", u"0");
                       bag.SetString("Region", u"us-east-1");
                   }};
}

void MirrorUpAndDown(Remote& remote, const std::function<void(const std::string&)>& atEnd,
                     const std::function<void(const std::string&)>& atStart, uint32_t threads)
{
    ASSERT_EQ("", remote.Error());
    E2eScratch s;
    if (atStart) atStart(s.Root());
    const std::string source = s.Path("source"), down = s.Path("down");
    std::vector<E2eFile> files = AwkwardFiles();
    for (const E2eFile& f : files) ASSERT_FALSE(f.path.empty());
    MakeTree(source, files);
    const bool times = remote.KeepsTimes(), shown = remote.ShowsTimes();

    E2eProject p(s.Path("remote.qmvr"));
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(source), remote.Side());
    ::mkdir(down.c_str(), 0755);
    tagSYNC_ITEM& back = p.AddTask(E2eMode::Mirror, remote.Side(), LocalSide(down));
    // Zero leaves both tasks at their own number of workers.
    if (threads) up.CopyOptions.iNumOfThread = back.CopyOptions.iNumOfThread = threads;
    p.Save();

    {
        SCOPED_TRACE("up");
        const E2eRun run = s.Run(p, up);
        EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
        EXPECT_EQ(JoinLines({}), JoinLines(Changed(Expected(source, shown), remote.Stored())));
    }
    {
        SCOPED_TRACE("unchanged rerun up");
        const Listing before = remote.Signatures();
        // Guards the comparison below: two empty listings would also count as unchanged.
        EXPECT_EQ(Expected(source, false).size(), before.size());
        const E2eRun run = s.Run(p, up);
        EXPECT_EQ(0, run.exitCode) << run;
        const E2eTaskResult result = ReadTaskResult(p.Path(), up.General.dwTaskID);
        EXPECT_EQ(0, result.ok) << s.AppLog();
        EXPECT_EQ(0, result.failed) << result.lastErrorText;
        // Signatures rather than Stored(), since a file written again with the same bytes would
        // look the same there.
        EXPECT_EQ("", JoinLines(Changed(before, remote.Signatures())));
    }
    {
        SCOPED_TRACE("a change");
        // The new time is five days after the old one. In the name added below, %41 must stay
        // literal; decoded once too often it would turn into A.
        WriteFileAt(source + "/#1 hash.txt", "changed\n", {kOldTime.sec + 5 * 86400, 0});
        ASSERT_EQ(0, RunTool("rm " + Q(source + "/a+b=c.txt")));
        WriteFileAt(source + "/sub %41 folder/new 100%.txt", "new\n", {kOldTime.sec + 9 * 86400, 0});
        const Listing before = remote.Signatures();
        const E2eRun run = s.Run(p, up);
        EXPECT_EQ(0, run.exitCode) << run;
        // Only these: written, written, removed.
        EXPECT_EQ(JoinLines({"#1 hash.txt", "sub %41 folder/new 100%.txt", "a+b=c.txt"}),
                  JoinLines(Changed(before, remote.Signatures())));
        // The signatures above show which items moved, this shows that their contents are now
        // right.
        EXPECT_EQ("", JoinLines(Changed(Expected(source, shown), remote.Stored())));
    }
    {
        SCOPED_TRACE("down into an empty folder");
        const E2eRun run = s.Run(p, back);
        EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
        E2eCompare how;
        how.modes = false;
        // Times are compared only for a kind that keeps them, and then to the whole second.
        how.fileTimes = times;
        how.timeResolutionNs = 1000000000;
        const auto differences = TreeDifferences(Snapshot(source), Snapshot(down, [](const std::string& path) {
                                                     return IsMetaFile(path);
                                                 }),
                                                 how);
        EXPECT_TRUE(differences.empty()) << JoinLines(differences);
        EXPECT_MOVES_NOTHING(s, p, back, down);
    }
    if (atEnd) atEnd(s.Root());
}

void NamesUpAndDown(Remote& r, const std::vector<E2eFile>& files, bool stored, bool kill)
{
    ASSERT_EQ("", r.Error());
    SCOPED_TRACE(r.Side().kind);
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    const E2eSide side = r.Side();
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(one), side);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, side, LocalSide(back));
    p.Save();
    E2eRun run = s.Run(p, up);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), up);
    if (stored) EXPECT_EQ(Expected(one, r.ShowsTimes()), r.Stored());
    const Listing signatures = r.Signatures();
    EXPECT_MOVES_NOTHING(s, p, up, one);
    // Checks the server's side of the rerun: no stored item was written again.
    EXPECT_EQ(std::vector<std::string>{}, Changed(signatures, r.Signatures()));
    run = s.Run(p, down);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), down);
    E2eCompare how;
    how.modes = false;
    how.timeResolutionNs = 1000000000;
    EXPECT_TRUE(TreeDifferences(Snapshot(one), Snapshot(back), how).empty())
        << JoinLines(TreeDifferences(Snapshot(one), Snapshot(back), how));
    // Down again over the identical copy: nothing fetched, nothing deleted.
    EXPECT_MOVES_NOTHING(s, p, down, back);
    if (!kill) return;
    // With the identical copy still in place there would be nothing to fetch, and so nothing to
    // interrupt.
    RunTool("rm -rf " + Q(back));
    const E2eRun killed = s.RunKilledWhen(p, down, [&] { return CountEntries(back) > 0; });
    // 128 + 9 = 137 is the shell's code for a process ended by SIGKILL. Zero is accepted as well,
    // because a small tree can be complete before the kill arrives.
    EXPECT_TRUE(killed.exitCode == 128 + 9 || killed.exitCode == 0) << killed;
    run = s.Run(p, down);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), down);
    EXPECT_TRUE(TreeDifferences(Snapshot(one), Snapshot(back), how).empty());
    EXPECT_MOVES_NOTHING(s, p, down, back);
}

void LeftTemporariesRow(Remote& remote, const std::function<void(const std::string&, const std::string&)>& put)
{
    ASSERT_EQ("", remote.Error());
    E2eScratch s;
    const std::string one = s.Path("one");
    MakeTree(one, {{"big.bin", std::string(300000, 'b')}, {"sub/a b#.txt", "a"}, {"sub/c.txt", "c"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), remote.Side());
    p.Save();
    const E2eRun up = s.Run(p, t);
    ASSERT_EQ(0, up.exitCode) << up << s.AppLog();
    const Listing stored = remote.Stored();
    ASSERT_EQ(3u, stored.size());
    // What a stopped run leaves: a whole temporary of an unchanged
    // file, and one of a file that is gone from the source since.
    put("~tvx~big.bin", "stale");
    put("sub/~tvx~a b#.txt", "stale");
    put("sub/~tvx~gone.txt", "stale");
    // Three files and three temporaries: proves that the client lists the temporaries, without
    // which the equality after the rerun would not show their removal.
    ASSERT_EQ(6u, remote.Stored().size());
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    EXPECT_EQ(stored, remote.Stored()) << s.AppLog();
    EXPECT_NE(std::string::npos, s.AppLog().find("~tvx~gone.txt")) << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, t, one);
}

void InterruptedReplaceRow(Remote& remote, const std::function<void(const std::string&, const std::string&)>& put)
{
    ASSERT_EQ("", remote.Error());
    E2eScratch s;
    const std::string one = s.Path("one");
    // Both bodies are 3000 bytes long, so size alone cannot tell the new file from the old.
    const std::string old(3000, 'o'), changed(3000, 'n');
    MakeTree(one, {{"big #1.bin", old}, {"sub/a b%.txt", "a"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), remote.Side());
    p.Save();
    const E2eRun up = s.Run(p, t);
    ASSERT_EQ(0, up.exitCode) << up << s.AppLog();
    const Listing stored = remote.Stored();
    ASSERT_EQ(2u, stored.size());
    // As the stopped run left it: the copy made, the delete not.
    put("big #1.bin", changed);
    put("~tvx~big #1.bin", changed);
    // Makes sure the staged state really differs, so that the equality below can only come from
    // the rerun.
    ASSERT_NE(stored, remote.Stored());
    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    // Holds only if the old body is back under its name and the temporary is gone, as an extra
    // name would also break the equality.
    EXPECT_EQ(stored, remote.Stored()) << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, t, one);
}

}   // namespace remoterow
