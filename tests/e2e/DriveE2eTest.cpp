// Cloud drives as users meet them: the Dropbox, Google Drive and OneDrive
// stand-ins on 127.0.0.1, reached by the service program through the
// side's own host, token endpoint and CA settings, with the tokens stored
// protected as a sign-in leaves them. The remote row of RemoteE2eTest
// (old times and awkward names up, an unchanged rerun that writes
// nothing, a change that moves only itself, down into an empty folder,
// a rerun down that fetches nothing), and no token in clear in the
// project, the logs or the stand-in's request log.
#include <gtest/gtest.h>

#include <json/json.h>

#include <csignal>
#include <string>
#include <vector>

#include "CountingRelay.h"   // RandomBytes
#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/DropboxStandIn.h"
#include "support/GoogleDriveStandIn.h"
#include "support/GraphStandIn.h"
#include "support/ToolRun.h"
#include "tasks/TaskMngr.h"

namespace {

using namespace remoterow;

// A stand-in whose drive lies in a folder of this machine, each file's
// time its modification time there, names as they are.
template <class StandIn>
class DriveRemote : public Remote {
public:
    DriveRemote(DWORD kind, std::string token, std::string refresh)
        : m_kind(kind), m_token(std::move(token)), m_refresh(std::move(refresh))
    {
        RunTool("mkdir -p " + Q(Backing()));
    }
    std::string Error() const override { return m_server.Error(); }
    E2eSide Side() const override
    {
        const DriveRemote* self = this;
        return E2eSide{m_kind, "/tree", [self](CVykPropertyBag& bag) {
                           const StandIn& s = self->m_server;
                           bag.SetString("strRootDir", u"/tree");
                           bag.SetString("strApiHost", WideFromUtf8(s.Host()).c_str());
                           bag.SetString("strTokenUrl", WideFromUtf8(s.TokenUrl()).c_str());
                           bag.SetString("strCaFile", WideFromUtf8(s.CaFile()).c_str());
                           bag.SetProtectedString("OAuth2_RefreshToken", WideFromUtf8(self->m_refresh).c_str());
                           bag.SetString("OAuth2_TokenType", u"Bearer");
                           self->Fill(bag);
                       }};
    }
    Listing Stored() override { return Files(false); }
    Listing Signatures() override { return Files(true); }
    // A file laid into the stand-in's folder of the tree, as the drive keeps it.
    void Put(const std::string& name, const std::string& body)
    {
        const std::string path = Backing() + "/" + name;
        RunTool("mkdir -p " + Q(path.substr(0, path.rfind('/'))));
        WriteFileAt(path, body, kOldTime);
    }
    // The tokens and the stand-in's log, for the check that none is in clear.
    std::string Secrets() const { return m_token + "\n" + m_refresh; }
    std::string LogFile() const { return m_server.LogFile(); }
    // The body bytes of the requests the stand-in answered since its log
    // was last cleared (bodies cut short count what arrived).
    uint64_t Received() const
    {
        uint64_t bytes = 0;
        for (const std::string& line : m_server.LogLines()) {
            Json::Value record;
            if (Json::Reader().parse(line, record) && record["body_length"].isIntegral())
                bytes += record["body_length"].asUInt64();
        }
        return bytes;
    }

protected:
    // What the kind stores besides the common settings.
    virtual void Fill(CVykPropertyBag& bag) const = 0;
    std::string Backing() const { return m_server.Root() + "/tree"; }
    StandIn m_server;

private:
    Listing Files(bool signatures)
    {
        Listing out;
        for (const auto& [path, e] : Snapshot(Backing()))
            if (e.type == 'f' && !IsMetaFile(path))
                out[path] = signatures ? std::to_string(e.inode) + " " + std::to_string(e.ctimeNs)
                                       : std::to_string(e.size) + " " + e.sha256 + " " + std::to_string(e.mtimeNs / 1000000000);
        return out;
    }
    DWORD m_kind;
    std::string m_token, m_refresh;
};

class DropboxRemote : public DriveRemote<DropboxStandIn> {
public:
    DropboxRemote() : DriveRemote(SIDE_DROPBOX, DropboxStandIn::kToken, DropboxStandIn::kRefresh) {}

private:
    void Fill(CVykPropertyBag& bag) const override
    {
        bag.SetString("strContentHost", WideFromUtf8(m_server.Host()).c_str());
        bag.SetProtectedString("OAuth2_AccessToken", WideFromUtf8(DropboxStandIn::kToken).c_str());
    }
};

class GoogleDriveRemote : public DriveRemote<GoogleDriveStandIn> {
public:
    GoogleDriveRemote() : DriveRemote(SIDE_GOOGLE_DRIVE, GoogleDriveStandIn::kToken, GoogleDriveStandIn::kRefresh) {}

private:
    void Fill(CVykPropertyBag& bag) const override
    {
        bag.SetString("strOAuthClientId", WideFromUtf8(GoogleDriveStandIn::kClientId).c_str());
        bag.SetProtectedString("strOAuthClientSecret", WideFromUtf8(GoogleDriveStandIn::kClientSecret).c_str());
        bag.SetInt("OAuth2_uExpiresIn", 3600);
    }
};

class OneDriveRemote : public DriveRemote<GraphStandIn> {
public:
    OneDriveRemote() : DriveRemote(SIDE_ONEDRIVE, GraphStandIn::kToken, GraphStandIn::kRefresh) {}

private:
    void Fill(CVykPropertyBag& bag) const override { bag.SetInt("OAuth2_uExpiresIn", 3600); }
};

// The project as the service read it: no setting of a drive side holds a
// token in clear; nor does any log of the runs or the stand-in's.
template <class R>
void DriveRow(R& remote, uint32_t threads = 0)
{
    MirrorUpAndDown(
        remote,
        [&](const std::string& scratch) {
            std::vector<std::string> secrets;
            std::string patterns;
            for (size_t at = 0, end; at < remote.Secrets().size(); at = end + 1) {
                end = remote.Secrets().find('\n', at);
                if (end == std::string::npos) end = remote.Secrets().size();
                secrets.push_back(remote.Secrets().substr(at, end - at));
                patterns += "-e " + Q(secrets.back()) + " ";
            }
            CTaskMngr tasks;
            ASSERT_EQ(0, tasks.LoadTaskFile(WideFromUtf8(scratch + "/remote.qmvr").c_str(), 0));
            int sides = 0;
            for (uint32_t id = 1; id < 100; ++id) {
                const tagSYNC_ITEM* t = tasks.FindTaskById(id);
                if (!t) continue;
                for (const tagSYNC_SIDE* side : {&t->General.Side1, &t->General.Side2}) {
                    if (side->dwFileSys == SIDE_LOCAL) continue;
                    ++sides;
                    for (int i = 0; i < side->Property.GetCount(); ++i) {
                        const CVykProperty* property = side->Property.GetAt(i);
                        const std::string text = property->GetText() ? Utf8FromWide(property->GetText()) : "";
                        for (const std::string& secret : secrets)
                            EXPECT_EQ(std::string::npos, text.find(secret)) << property->GetName() << " in clear";
                    }
                }
            }
            EXPECT_EQ(2, sides);
            std::string found;
            RunTool("grep -rlF " + patterns + Q(scratch) + " " + Q(remote.LogFile()), &found);
            EXPECT_EQ("", found) << "a token in clear";
        },
        {}, threads);
}

TEST(DriveMirror, DropboxStandIn)
{
    DropboxRemote r;
    DriveRow(r);
}

TEST(DriveMirror, GoogleDriveStandIn)
{
    GoogleDriveRemote r;
    DriveRow(r);
}

// Workers' connections share the account's folder tree with the main one:
// a folder is made once, however many workers store files in it.
TEST(DriveMirror, GoogleDriveStandInFourWorkers)
{
    GoogleDriveRemote r;
    DriveRow(r, 4);
}

TEST(DriveMirror, OneDriveStandIn)
{
    OneDriveRemote r;
    DriveRow(r);
}

// Temporaries a stopped run left on the drives (see LeftTemporariesRow);
// the stand-ins keep files as they lie in their folder.
TEST(DriveLeftovers, TemporariesAStoppedRunLeftAreRemovedByTheNextRun)
{
    {
        SCOPED_TRACE("Dropbox");
        DropboxRemote r;
        LeftTemporariesRow(r, [&](const std::string& n, const std::string& b) { r.Put(n, b); });
    }
    {
        SCOPED_TRACE("OneDrive");
        OneDriveRemote r;
        LeftTemporariesRow(r, [&](const std::string& n, const std::string& b) { r.Put(n, b); });
    }
    {
        SCOPED_TRACE("Google Drive");
        GoogleDriveRemote r;
        LeftTemporariesRow(r, [&](const std::string& n, const std::string& b) { r.Put(n, b); });
    }
}

// A large upload killed with SIGKILL once half of the file is on the
// server, then run again: the file arrives whole with its time, nothing
// else stays on the drive, and a second rerun moves nothing. (The resume
// file is written at a run's end, so a killed run's session is not
// continued: the rerun sends the file again.)
template <class R>
void KilledUploadRow()
{
    R remote;
    ASSERT_EQ("", remote.Error());
    E2eScratch s;
    const std::string one = s.Path("one");
    const size_t size = 320u << 20;
    MakeTree(one, {{"big.bin", RandomBytes(size)}, {"small #1.txt", "small"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), remote.Side());
    p.Save();

    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return remote.Received() >= size / 2; });
    ASSERT_EQ(128 + SIGKILL, killed.exitCode) << "the run ended before it could be killed\n" << killed;
    ASSERT_LT(remote.Received(), uint64_t(size)) << "killed after the whole file had arrived";

    const E2eRun rerun = s.Run(p, t);
    EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    EXPECT_EQ("", JoinLines(Changed(Expected(one, true), remote.Stored())));

    const Listing before = remote.Signatures();
    EXPECT_MOVES_NOTHING(s, p, t, one);
    EXPECT_EQ("", JoinLines(Changed(before, remote.Signatures())));
}

TEST(DriveResume, AKilledUploadToDropboxIsCompletedByTheRerun) { KilledUploadRow<DropboxRemote>(); }
TEST(DriveResume, AKilledUploadToGoogleDriveIsCompletedByTheRerun) { KilledUploadRow<GoogleDriveRemote>(); }
TEST(DriveResume, AKilledUploadToOneDriveIsCompletedByTheRerun) { KilledUploadRow<OneDriveRemote>(); }

}   // namespace

// Names that change kind between runs on OneDrive: a file replaced by a
// folder and a folder by a file arrive in one mirror run each way (the
// drive shows only the new kind), a run killed while they go up is
// completed by the next, and an unchanged rerun moves nothing.
TEST(DriveKindSwap, OneDriveCarriesANameThatChangedKind)
{
    OneDriveRemote r;
    ASSERT_EQ("", r.Error());
    E2eScratch s;
    const std::string one = s.Path("one");
    std::vector<E2eFile> files = {{"k #1", "a file first\n"}, {"d 100%/x.txt", "in a folder first\n"},
                                  {"Cafe\xCC\x81/y.txt", "nfd folder\n"}, {"keep.txt", "stays\n"}};
    for (const E2eFile& f : ManyFiles(200, 512)) files.push_back(f);
    MakeTree(one, files);
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), r.Side());
    p.Save();
    E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", JoinLines(Changed(Expected(one, true), r.Stored())));

    ASSERT_EQ(0, RunTool("cd " + Q(one) + " && rm 'k #1' && mkdir 'k #1' && printf 'now inside\\n' > 'k #1/in.txt' && "
                         "rm -r 'd 100%' && printf 'a file now\\n' > 'd 100%' && rm -r 'Cafe\xCC\x81' && "
                         "printf 'nfd file\\n' > 'Cafe\xCC\x81' && touch -d 2003-04-05 'k #1/in.txt' 'd 100%' 'Cafe\xCC\x81' && "
                         "for i in $(seq 1 100); do printf x >> f0/'file '$i.dat; done"));
    const uint64_t sent = r.Received();
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return r.Received() > sent + 200; });
    EXPECT_TRUE(killed.exitCode == 128 + 9 || killed.exitCode == 0) << killed;
    run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << LastRunErrorTexts(s.Root(), t);
    EXPECT_EQ("", JoinLines(Changed(Expected(one, true), r.Stored())));
    const Listing before = r.Signatures();
    EXPECT_MOVES_NOTHING(s, p, t, one);
    EXPECT_EQ("", JoinLines(Changed(before, r.Signatures())));
}
