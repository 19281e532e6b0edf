// The rows of remote kinds (RemoteE2eTest, DriveE2eTest): a kind on a
// server of its own on 127.0.0.1, read back by an independent client, and
// the run every such row makes: a tree with times years back and awkward
// names mirrored up, an unchanged rerun that writes nothing on the server,
// a change of which only the change moves, a mirror down into an empty
// folder equal to the source byte for byte and in times, and a rerun down
// that fetches nothing. The kinds whose files lie in a folder of this
// machine (FTP, SFTP, WebDAV) are here for every row file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "E2eProject.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"
#include "support/SshdServer.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

namespace remoterow {

// The text quoted for the shell.
std::string Q(const std::string& s);

// What an independent client sees of the stored tree: "name" ->
// "size sha256 [seconds]" (a kind that keeps no times of its own: none),
// and a signature of each stored item that changes when it is written.
using Listing = std::map<std::string, std::string>;

bool IsMetaFile(const std::string& name);
// Lines "name<TAB>value" into a map, the run's meta files left out.
Listing Lines(const std::string& text);
// python3 runs the script; what it printed (the test fails on an error).
std::string Python(const std::string& script);
// The same of the local tree: what the remote one must show.
Listing Expected(const std::string& root, bool times);
// Names added, changed or gone from before to after.
std::vector<std::string> Changed(const Listing& before, const Listing& after);

// One remote kind on a server of its own.
class Remote {
public:
    virtual ~Remote() = default;
    virtual std::string Error() const = 0;
    virtual E2eSide Side() const = 0;
    // Stored files, as the independent client reads them.
    virtual Listing Stored() = 0;
    // One value per stored item that changes whenever it is written again.
    virtual Listing Signatures() = 0;
    virtual bool KeepsTimes() const { return true; }
    // Whether the independent check can read those times where the files lie.
    virtual bool ShowsTimes() const { return KeepsTimes(); }
};

// An S3 side on the server at endpoint ("address:port", plain HTTP) in
// the folder tree of bucket tvx-e2e, as its page stores it.
E2eSide S3Side(const std::string& endpoint, const std::string& key, const std::string& secret);

// Up, rerun, a change, down into an empty folder, rerun down; atEnd, when
// given, is called with the scratch folder (project, runs' logs and the
// service's own folders) before it goes, atStart before the first run
// (for machine-wide settings in its config/ folder); threads, when given,
// is both tasks' number of workers.
void MirrorUpAndDown(Remote& remote, const std::function<void(const std::string&)>& atEnd = {},
                     const std::function<void(const std::string&)>& atStart = {}, uint32_t threads = 0);

// Names a side must keep as they are: files mirrored up (as the
// independent client reads them, when stored is set), an unchanged rerun,
// down into an empty folder equal in bytes and whole-second times, a rerun
// down that neither fetches nor deletes; with kill, that fetch again into
// an empty folder killed by kill -9 and completed by the next run.
void NamesUpAndDown(Remote& remote, const std::vector<E2eFile>& files, bool stored, bool kill);

// A run stopped between storing a file under its temporary name and the
// rename left "~tvx~" objects (put(name, body) lays one on the server as
// that run did; listings hide such names): the next run removes them and
// keeps the tree as it was; a rerun then moves nothing.
void LeftTemporariesRow(Remote& remote, const std::function<void(const std::string&, const std::string&)>& put);

// A run stopped inside the rename of a store whose rename is a copy and a
// delete: the new file already under its name, its "~tvx~" temporary still
// there, the run's record still of the old file. With the source put back
// as it was, the next run takes the source's file back there.
void InterruptedReplaceRow(Remote& remote, const std::function<void(const std::string&, const std::string&)>& put);

// A server whose files lie in a folder of this machine (SFTP, FTP): read
// there, names as the side stores them.
class FolderRemote : public Remote {
public:
    // With percent decoding on (the default) a name part holding '%' is
    // stored URL-escaped, '%' itself too: the names the side shows.
    static Listing Decoded(const Listing& stored)
    {
        const std::string script = "import sys, urllib.parse as u\n"
                                   "for line in sys.stdin.read().split('\\n'):\n"
                                   "    if not line: continue\n"
                                   "    n, v = line.split('\\t', 1)\n"
                                   "    print('/'.join(u.unquote(p) if '%' in p else p for p in n.split('/')) + '\\t' + v)\n";
        std::string in;
        for (const auto& [name, value] : stored) in += name + "\t" + value + "\n";
        std::string out;
        EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 -c " + Q(script), in, &out)) << out;
        return Lines(out);
    }
    Listing Stored() override { return Decoded(Files(false)); }
    Listing Signatures() override { return Decoded(Files(true)); }
    virtual std::string Backing() const = 0;

private:
    Listing Files(bool signatures)
    {
        Listing out;
        for (const auto& [path, e] : Snapshot(Backing()))
            if (e.type == 'f' && !IsMetaFile(path))
                out[path] = signatures ? std::to_string(e.inode) + " " + std::to_string(e.ctimeNs) + " " +
                                             std::to_string(e.mtimeNs)
                                       : std::to_string(e.size) + " " + e.sha256 +
                                             (ShowsTimes() ? " " + std::to_string(e.mtimeNs / 1000000000) : "");
        return out;
    }
};

class FtpRemote : public FolderRemote {
public:
    FtpRemote()
        : m_server(VsftpdServer::Options{{}, {}, {"xferlog_enable=YES", "write_enable=YES", "anon_upload_enable=YES",
                                                  "anon_other_write_enable=YES", "anon_mkdir_write_enable=YES",
                                                  "anon_umask=022",
                                                  // Dot files are listed (vsftpd hides them by default).
                                                  "force_dot_files=YES"}})
    {
        RunTool("mkdir -p " + Q(Backing()) + " && chmod 777 " + Q(Backing()));
    }
    std::string Error() const override { return m_server.Error(); }
    std::string Backing() const override { return m_server.RootFolder() + "/pub"; }
    E2eSide Side() const override
    {
        const unsigned port = m_server.Port();
        const std::string root = Backing();
        const auto more = moreSettings;
        return E2eSide{SIDE_FTP, root, [port, root, more](CVykPropertyBag& bag) {
                           bag.SetString("szServer", u"127.0.0.1");
                           bag.SetInt("iPort", int(port));
                           bag.SetString("szUser", u"");
                           bag.SetProtectedString("szPassword", u"");
                           bag.SetInt("iUseSSL", 0);
                           bag.SetInt("bPassive", 1);
                           bag.SetString("strRootDir", WideFromUtf8(root).c_str());
                           if (more) more(bag);
                       }};
    }
    // vsftpd lists times to the minute and sets none: the run's own
    // records carry them.
    bool KeepsTimes() const override { return false; }
    // Settings the side's page adds (a proxy, say).
    std::function<void(CVykPropertyBag&)> moreSettings;
    const VsftpdServer& Server() const { return m_server; }

private:
    VsftpdServer m_server;
};

class SftpRemote : public FolderRemote {
public:
    SftpRemote() : m_server(SshdServer::Options{}) { RunTool("mkdir -p " + Q(Backing())); }
    std::string Error() const override { return m_server.Error(); }
    std::string Backing() const override { return m_server.DataFolder() + "/tree"; }
    E2eSide Side() const override
    {
        const SshdServer* s = &m_server;
        const std::string root = Backing();
        return E2eSide{SIDE_SFTP, root, [s, root](CVykPropertyBag& bag) {
                           bag.SetString("szServer", u"127.0.0.1");
                           bag.SetInt("iPort", int(s->Port()));
                           bag.SetString("szUser", WideFromUtf8(s->User()).c_str());
                           bag.SetProtectedString("szPassword", WideFromUtf8(s->Password()).c_str());
                           bag.SetString("strRootDir", WideFromUtf8(root).c_str());
                           bag.SetString("Adv.HostKeyFingerprint", WideFromUtf8(s->HostFingerprint()).c_str());
                       }};
    }
private:
    SshdServer m_server;
};

class WebDavRemote : public FolderRemote {
public:
    WebDavRemote()
    {
        m_port = m_server.AddPort();
        RunTool("mkdir -p " + Q(Backing()) + " && chown www-data " + Q(Backing()));
        setenv("TARVENIX_USER_DATA_DIR", (m_server.Dir() + "/userdata").c_str(), 1);
        const std::string config = "DavDepthInfinity On\n" + m_server.DavLockConfig() + "LimitXMLRequestBody 0\n"
                                   "<Directory " + m_server.Www() + ">\n  DAV On\n  Options Indexes\n  AllowOverride None\n"
                                   "  Require all granted\n</Directory>\n<VirtualHost 127.0.0.1:" + std::to_string(m_port) +
                                   ">\n</VirtualHost>\n";
        m_started = m_server.Start({"dav", "dav_fs"}, config);
    }
    std::string Error() const override { return m_started ? "" : "apache: " + m_server.Error(); }
    std::string Backing() const override { return m_server.Www() + "/tree"; }
    bool ShowsTimes() const override { return false; }
    E2eSide Side() const override
    {
        const unsigned port = m_port;
        return E2eSide{SIDE_WEBDAV, "/tree", [port](CVykPropertyBag& bag) {
                           bag.SetString("szServer", u"127.0.0.1");
                           bag.SetInt("iPort", int(port));
                           bag.SetInt("bUseHttps", 0);
                           bag.SetString("strRootDir", u"/tree");
                           bag.SetString("szUser", u"");
                           bag.SetProtectedString("szPassword", u"");
                           bag.SetInt("bUseHttpProxy", 0);
                       }};
    }
    // mod_dav keeps names as they are.
    Listing Stored() override { return Raw(false); }
    Listing Signatures() override { return Raw(true); }

private:
    Listing Raw(bool signatures)
    {
        Listing out;
        // The server's own property folders (".DAV") left out.
        auto dav = [](const std::string& p) { return p == ".DAV" || (p.size() > 5 && p.compare(p.size() - 5, 5, "/.DAV") == 0); };
        for (const auto& [path, e] : Snapshot(Backing(), dav))
            if (e.type == 'f' && !IsMetaFile(path))
                out[path] = signatures ? std::to_string(e.inode) + " " + std::to_string(e.ctimeNs)
                                       : std::to_string(e.size) + " " + e.sha256;
        return out;
    }
    ApacheServer m_server;
    unsigned m_port = 0;
    bool m_started = false;
};

}   // namespace remoterow
