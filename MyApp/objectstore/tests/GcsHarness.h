// The GCS side against the XML API stand-in on 127.0.0.1: one stand-in per
// test program; the connect-to map sends the service's host there, so the
// requests, Host headers and signatures are those of the service. Sides
// are made from a settings bag as a task's are.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "objectstore/SyncFileSysGcs.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/winhttp.h"
#include "support/FileSysConformance.h"
#include "support/GcsStandIn.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "ObjectHarness.h"

namespace gcstest {

inline GcsStandIn*& Server()
{
    static GcsStandIn* s = nullptr;
    return s;
}

inline bool Start()
{
    if (!Server()) Server() = new GcsStandIn();
    if (!Server()->Error().empty()) {
        std::fprintf(stderr, "GCS stand-in: %s\n", Server()->Error().c_str());
        return false;
    }
    // Every bucket is reached through the service host's connection.
    WinHttpSetTestConnectTo(std::string(GcsStandIn::kHost) + ":80:" + std::to_string(Server()->Port()));
    return true;
}

inline void Stop()
{
    WinHttpSetTestConnectTo("");
    delete Server();
    Server() = nullptr;
}

// The bag of a side on the stand-in (plain HTTP: port 80 of the real host).
inline void Fill(CVykPropertyBag& bag, const std::string& root, const char* secret = GcsStandIn::kSecret)
{
    bag.SetString("strRootDir", WideFromUtf8(root).c_str());
    bag.SetString("strAccessKeyID", WideFromUtf8(GcsStandIn::kAccessKey).c_str());
    bag.SetProtectedString("strScretAccessKeyID", WideFromUtf8(secret).c_str());
    bag.SetString("bUseHttps", u"0");
}

inline CSyncFileSys_GoogleStorage* Open(const std::string& root)
{
    return objtest::LoadedSide(new CSyncFileSys_GoogleStorage(), [&](CVykPropertyBag& bag) { Fill(bag, root); });
}

using objtest::IsFile;

// A metadata item the stand-in keeps for the object ("" when absent).
inline std::string StoredMetadata(const std::string& objectBase, const std::string& name)
{
    return objtest::StoredMetadata(objectBase + ".__meta.json", name);
}

} // namespace gcstest

struct GcsHarness : objtest::StoreHarness<GcsHarness> {
    static constexpr const char* kName = "gcs";
    static constexpr DWORD kType = FILESYS_GCS;
    static constexpr const char* kBucket = "tvx-conf";

    static bool StartServer() { return gcstest::Start(); }
    static void StopServer() { gcstest::Stop(); }
    static CSyncFileSys* OpenSide() { return gcstest::Open(std::string(kBucket) + "/conf"); }
    static std::u16string SideRoot() { return u"/tvx-conf/conf"; }
    static std::string BackingRoot() { return gcstest::Server()->Root() + "/" + kBucket + "/conf"; }
    // The object's bytes in a file dated with its own time; a folder's
    // marker folder as itself.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        const std::string base = BackingRoot() + "/" + rel;
        return objtest::DatedView(base, ".__obj", [&] { return gcstest::StoredMetadata(base, "x-goog-meta-lastmodified"); });
    }
};
