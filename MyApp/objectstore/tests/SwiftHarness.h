// The Swift side against the proxy and identity stand-in on 127.0.0.1: one
// stand-in per test program; the token comes over HTTPS from the identity
// stand-in (trusted through the program's test CA), the catalogue's
// storage hosts reach the stand-in through the connect-to map. Sides are
// made from a settings bag as a task's are.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "objectstore/SyncFileSysRackspace.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/winhttp.h"
#include "support/FileSysConformance.h"
#include "support/SwiftStandIn.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "ObjectHarness.h"

namespace swifttest {

inline SwiftStandIn*& Server()
{
    static SwiftStandIn* s = nullptr;
    return s;
}

inline bool Start()
{
    if (!Server()) Server() = new SwiftStandIn();
    if (!Server()->Error().empty()) {
        std::fprintf(stderr, "Swift stand-in: %s\n", Server()->Error().c_str());
        return false;
    }
    WinHttpSetTestConnectTo(Server()->ConnectTo());
    WinHttpSetTrustedCaFile(Server()->CaFile());
    return true;
}

inline void Stop()
{
    WinHttpSetTestConnectTo("");
    WinHttpSetTrustedCaFile("");
    delete Server();
    Server() = nullptr;
}

// The bag of a side on the stand-in (storage over plain HTTP: port 80 of
// the catalogue's host).
inline void Fill(CVykPropertyBag& bag, const std::string& root, int region = 0)
{
    bag.SetString("strRootDir", WideFromUtf8(root).c_str());
    bag.SetString("strAccessKeyID", WideFromUtf8(SwiftStandIn::kUser).c_str());
    bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(SwiftStandIn::kApiKey).c_str());
    bag.SetString("bUseHttps", u"0");
    bag.SetInt("iRegion", region);
    bag.SetString("strIdentityUrlUS", WideFromUtf8(Server()->IdentityUrl()).c_str());
}

inline CSyncFileSys_Rackspace* Open(const std::string& root, int region = 0)
{
    auto* fs = new CSyncFileSys_Rackspace();
    fs->retryPauseMs = 10;
    return objtest::LoadedSide(fs, [&](CVykPropertyBag& bag) { Fill(bag, root, region); });
}

using objtest::IsFile;

// A metadata item the stand-in keeps for the object ("" when absent).
inline std::string StoredMetadata(const std::string& objectBase, const std::string& name)
{
    return objtest::StoredMetadata(objectBase + ".__meta.json", name);
}

// python3-swiftclient against the stand-in with a token of its own.
inline int Swift(const std::string& arguments, std::string* out = nullptr)
{
    const std::string token = Server()->FetchToken();
    return RunTool("swift --os-auth-token '" + token + "' --os-storage-url '" + Server()->StorageUrl() + "' " +
                       arguments + " 2>&1",
                   out);
}

} // namespace swifttest

struct SwiftHarness : objtest::StoreHarness<SwiftHarness> {
    static constexpr const char* kName = "swift";
    static constexpr DWORD kType = FILESYS_RACKSPACE;
    static constexpr const char* kContainer = "tvx-conf";

    static bool StartServer() { return swifttest::Start(); }
    static void StopServer() { swifttest::Stop(); }
    static CSyncFileSys* OpenSide() { return swifttest::Open(std::string(kContainer) + "/conf"); }
    static std::u16string SideRoot() { return u"/tvx-conf/conf"; }
    static std::string BackingRoot() { return swifttest::Server()->Root() + "/" + kContainer + "/conf"; }
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        fs->MakeFolder(u"/tvx-conf");
        return fs->MakeFolder((SideRoot() + u"/" + WideFromUtf8(folder)).c_str()) == 0;
    }
    // The object's bytes in a file dated with its own time; a folder's
    // marker folder as itself.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        const std::string base = BackingRoot() + "/" + rel;
        return objtest::DatedView(base, ".__obj", [&] { return swifttest::StoredMetadata(base, "x-object-meta-lastmodified"); });
    }
};
