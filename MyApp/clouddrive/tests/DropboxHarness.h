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
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // the service keeps only whole uploads
        .cancelsStores = false,   // an aborted side stays closed until its settings are loaded again
        .verifies = false,
        .localProgress = false,
        .nameLimit = false,       // the service's own limit decides
        .separator = u'/',
        .remoteFolders = true,
        .storesReadOnly = false,
        .setsAttributes = false,
        .timeSeconds = 1,         // client_modified keeps whole seconds
        .setsTimes = false,
        .precision = 11,
        .verifiedStoreWork = 1000,
    };

    // The bag of a side on the stand-in.
    static void Fill(CVykPropertyBag& bag)
    {
        DropboxStandIn* s = Server();
        bag.SetString("strApiHost", WideFromUtf8(s->Host()).c_str());
        bag.SetString("strContentHost", WideFromUtf8(s->Host()).c_str());
        bag.SetString("strTokenUrl", WideFromUtf8(s->TokenUrl()).c_str());
        bag.SetString("strCaFile", WideFromUtf8(s->CaFile()).c_str());
        bag.SetString("OAuth2_AccessToken", WideFromUtf8(DropboxStandIn::kToken).c_str());
        bag.SetString("OAuth2_RefreshToken", WideFromUtf8(DropboxStandIn::kRefresh).c_str());
        bag.SetString("OAuth2_TokenType", u"Bearer");
    }
    static std::string NativeName(std::u16string_view name) { return MappedNativeName(name); }
};
