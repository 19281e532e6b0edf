// Every test program of this folder keeps its per-user data (the feature
// cache above all) in a folder of its own, so that no run reads what an
// earlier run, another test program or the machine's user detected.
#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace {

struct OwnDataFolder {
    TempDir dir;
    OwnDataFolder() { ::setenv("TARVENIX_USER_DATA_DIR", dir.Join("user").c_str(), 1); }
};
const OwnDataFolder g_ownDataFolder;

}   // namespace
