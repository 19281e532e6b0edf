// The rows of remote kinds (RemoteE2eTest, DriveE2eTest): a kind on a
// server of its own on 127.0.0.1, read back by an independent client, and
// the run every such row makes: a tree with times years back and awkward
// names mirrored up, an unchanged rerun that writes nothing on the server,
// a change of which only the change moves, a mirror down into an empty
// folder equal to the source byte for byte and in times, and a rerun down
// that fetches nothing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "E2eProject.h"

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
// service's own folders) before it goes.
void MirrorUpAndDown(Remote& remote, const std::function<void(const std::string&)>& atEnd = {});

}   // namespace remoterow
