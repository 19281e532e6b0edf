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
    // Precision 0 is what item queries report; listings say 3.
    static constexpr conformance::tagSIDE_TRAITS kTraits = DriveTraits(0, true);

    // The bag of a side on the stand-in.
    static void Fill(CVykPropertyBag& bag)
    {
        FillStandIn(bag, GraphServer());
        bag.SetString("OAuth2_RefreshToken", WideFromUtf8(GraphStandIn::kRefresh).c_str());
        bag.SetString("OAuth2_TokenType", u"Bearer");
        bag.SetInt("OAuth2_uExpiresIn", 3600);
    }
    static std::string NativeName(std::u16string_view name) { return MappedNativeName(name); }
};

using OneDriveHarness = OneDriveHarnessT<false>;
using OneDriveBusinessHarness = OneDriveHarnessT<true>;
