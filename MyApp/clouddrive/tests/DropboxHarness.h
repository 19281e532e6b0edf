// The Dropbox side against the stand-in on 127.0.0.1: one stand-in per
// test program, sides made from a settings bag as a task's are, trusting
// the stand-in's test CA through the side's own CA setting.
#pragma once

#include <cstdio>
#include <string>

#include "clouddrive/SyncFileSysDropbox.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/DropboxStandIn.h"
#include "support/FileSysConformance.h"

#include "DriveHarnessBase.h"

struct DropboxHarness : DriveHarnessBase<DropboxHarness, CSyncFileSys_DropBox, DropboxStandIn> {
    static constexpr const char* kName = "dropbox";
    static constexpr DWORD kType = FILESYS_DROPBOX;
    // client_modified keeps whole seconds; only a store sets a time.
    static constexpr conformance::tagSIDE_TRAITS kTraits = DriveTraits(11, false, 1, false);

    // The bag of a side on the stand-in.
    static void Fill(CVykPropertyBag& bag)
    {
        FillStandIn(bag, Server());
        bag.SetString("strContentHost", WideFromUtf8(Server()->Host()).c_str());
        bag.SetString("OAuth2_AccessToken", WideFromUtf8(DropboxStandIn::kToken).c_str());
        bag.SetString("OAuth2_RefreshToken", WideFromUtf8(DropboxStandIn::kRefresh).c_str());
        bag.SetString("OAuth2_TokenType", u"Bearer");
    }
    static std::string NativeName(std::u16string_view name) { return MappedNativeName(name); }
};
