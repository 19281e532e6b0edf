// The conformance harness of the share file system: smbd on 127.0.0.1
// with a test user; the side connects the share with its stored
// credentials, as a user's task does.
#pragma once

#include <memory>
#include <string>

#include "filesys/SyncFileSysNetShare.h"
#include "platform/codepage.h"
#include "platform/netshare.h"
#include "support/SmbServer.h"

struct ShareHarness {
    static constexpr const char* kName = "share";
    static constexpr DWORD kType = FILESYS_NETSHARE;
    static constexpr conformance::tagSIDE_TRAITS kTraits{.links = true, .hidesOutsideLinks = true};
    static constexpr char kPassword[] = "Share-Harness-7";

    static bool StartServer()
    {
        server().reset(new SmbServer(kPassword));
        return server()->Error().empty();
    }
    static void StopServer()
    {
        if (server()) WNetCancelConnection2W(server()->SharePath().c_str(), 0, TRUE);
        server().reset();
    }
    static CSyncFileSys* OpenSide()
    {
        auto* fs = new CSyncFileSysNetShare();
        CVykPropertyBag settings;
        settings.SetString("szNetResource", server()->SharePath().c_str());
        settings.SetString("szNetUser", WideFromUtf8(server()->User()).c_str());
        settings.SetProtectedString("szNetPassword", WideFromUtf8(kPassword).c_str());
        if (!fs->LoadSettings(&settings)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return server()->SharePath(); }
    static std::string BackingRoot() { return server()->ShareFolder(); }
    // The share keeps names as UTF-8 of what the client sends.
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }

private:
    static std::unique_ptr<SmbServer>& server()
    {
        static std::unique_ptr<SmbServer> s;
        return s;
    }
};
