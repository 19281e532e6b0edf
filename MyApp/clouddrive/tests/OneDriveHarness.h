// The OneDrive sides against the Graph stand-in on 127.0.0.1: one
// stand-in per test program, sides made from a settings bag as a task's
// are, trusting the stand-in's test CA through the side's own CA setting.
#pragma once

#include <cstdio>
#include <string>

#include "clouddrive/SyncFileSysOneDrive.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"
#include "support/GraphStandIn.h"

#include "DriveHarnessBase.h"

inline GraphStandIn*& GraphServer() { return StandInSlot<GraphStandIn>(); }

template <bool Business>
struct OneDriveHarnessT
    : DriveHarnessBase<OneDriveHarnessT<Business>,
                       std::conditional_t<Business, CSyncFileSys_OneDriveBusiness, CSyncFileSys_OneDrive>, GraphStandIn> {
    static constexpr const char* kName = Business ? "onedrive-business" : "onedrive";
    static constexpr DWORD kType = Business ? FILESYS_ONEDRIVE_BIZ : FILESYS_ONEDRIVE;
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
        .timeMillis = true,
        .precision = 0,           // what item queries report; listings say 3
        .verifiedStoreWork = 1000,
    };

    // The bag of a side on the stand-in.
    static void Fill(CVykPropertyBag& bag)
    {
        GraphStandIn* s = GraphServer();
        bag.SetString("strApiHost", WideFromUtf8(s->Host()).c_str());
        bag.SetString("strTokenUrl", WideFromUtf8(s->TokenUrl()).c_str());
        bag.SetString("strCaFile", WideFromUtf8(s->CaFile()).c_str());
        bag.SetString("OAuth2_RefreshToken", WideFromUtf8(GraphStandIn::kRefresh).c_str());
        bag.SetString("OAuth2_TokenType", u"Bearer");
        bag.SetInt("OAuth2_uExpiresIn", 3600);
    }
    static std::string NativeName(std::u16string_view name) { return MappedNativeName(name); }
};

using OneDriveHarness = OneDriveHarnessT<false>;
using OneDriveBusinessHarness = OneDriveHarnessT<true>;
