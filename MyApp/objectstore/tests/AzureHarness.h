// The Azure side against azurite on 127.0.0.1: one server per test
// program; the connect-to map sends the account's production host there,
// so the requests, Host headers and signatures are those of the service.
// Sides are made from a settings bag as a task's are, with the emulator
// switch on. Stored blobs are read back through the independent client
// library.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/PropertyBag.h"
#include "objectstore/SyncFileSysAzure.h"
#include "platform/codepage.h"
#include "platform/winhttp.h"
#include "support/AzuriteServer.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "ObjectHarness.h"

namespace aztest {

// Containers the tests use, made when the server starts.
constexpr const char* kContainers[] = {"tvx-conf", "tvx-ops", "tvx-up", "tvx-list", "tvx-sync"};

inline AzuriteServer*& Server()
{
    static AzuriteServer* s = nullptr;
    return s;
}

inline bool Start()
{
    if (!Server()) Server() = new AzuriteServer();
    if (!Server()->Error().empty()) {
        std::fprintf(stderr, "azurite: %s\n", Server()->Error().c_str());
        return false;
    }
    WinHttpSetTestConnectTo(AzuriteServer::Host() + ":80:" + std::to_string(Server()->Port()));
    std::string script;
    for (const char* c : kContainers) script += std::string("service.create_container('") + c + "')\n";
    int rc = 0;
    const std::string out = Server()->Python(script, &rc);
    if (rc != 0) std::fprintf(stderr, "containers: %s\n", out.c_str());
    return rc == 0;
}

inline void Stop()
{
    WinHttpSetTestConnectTo("");
    delete Server();
    Server() = nullptr;
}

// The bag of a side on the test server (plain HTTP: port 80 of the real host).
inline void Fill(CVykPropertyBag& bag, const std::string& root, const std::string& key = AzuriteServer::Key())
{
    bag.SetString("strRootDir", WideFromUtf8(root).c_str());
    bag.SetString("strAccount", WideFromUtf8(AzuriteServer::kAccount).c_str());
    bag.SetProtectedData("strScretAccessKeyID", key.data(), uint32_t(key.size()));
    bag.SetString("bUseHttps", u"0");
    bag.SetInt("bEmulator", 1);
}

inline CSyncFileSys_Azure* Open(const std::string& root)
{
    return objtest::LoadedSide(new CSyncFileSys_Azure(), [&](CVykPropertyBag& bag) { Fill(bag, root); });
}

// The blob's bytes in a file dated with its own time, a folder as an empty
// folder, "" when neither is there.
inline std::string View(const std::string& container, const std::string& name)
{
    static TempDir views;
    static int counter = 0;
    const std::string out = views.Join("v" + std::to_string(++counter));
    const std::string answer = Server()->ViewBlob(container, name, out);
    if (answer == "file") return out;
    if (answer == "folder") {
        RunTool("mkdir -p '" + out + "'");
        return out;
    }
    if (answer != "none") ADD_FAILURE() << "viewer: " << answer;
    return {};
}

} // namespace aztest

struct AzureHarness : objtest::StoreHarness<AzureHarness> {
    static constexpr const char* kName = "azure";
    static constexpr DWORD kType = FILESYS_AZURE;
    static constexpr const char* kContainer = "tvx-conf";

    static bool StartServer() { return aztest::Start(); }
    static void StopServer() { aztest::Stop(); }
    static CSyncFileSys* OpenSide() { return aztest::Open(std::string(kContainer) + "/conf"); }
    static std::u16string SideRoot() { return u"/tvx-conf/conf"; }
    // No folder of plain files: the server keeps blobs in its own store.
    static std::string BackingRoot() { return "/nonexistent/azurite/tvx-conf/conf"; }
    static std::string View(CSyncFileSys*, const std::string& rel) { return aztest::View(kContainer, "conf/" + rel); }
};
