// The Google Drive side against the Drive stand-in on 127.0.0.1: one
// stand-in per test program, sides made from a settings bag as a task's
// are, trusting the stand-in's test CA through the side's own CA setting.
#pragma once

#include <cstdio>
#include <string>

#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"

#include "DriveHarnessBase.h"
#include "support/GoogleDriveStandIn.h"

inline GoogleDriveStandIn*& DriveServer() { return StandInSlot<GoogleDriveStandIn>(); }

struct GoogleDriveHarness : DriveHarnessBase<GoogleDriveHarness, CSyncFileSys_GoogleDrive, GoogleDriveStandIn> {
    static constexpr const char* kName = "googledrive";
    static constexpr DWORD kType = FILESYS_GOOGLEDRIVE;
    static constexpr conformance::tagSIDE_TRAITS kTraits = DriveTraits(3, true);

    // The bag of a side on the stand-in.
    static void Fill(CVykPropertyBag& bag)
    {
        FillStandIn(bag, Server());
        bag.SetString("strOAuthClientId", WideFromUtf8(GoogleDriveStandIn::kClientId).c_str());
        bag.SetString("strOAuthClientSecret", WideFromUtf8(GoogleDriveStandIn::kClientSecret).c_str());
        bag.SetString("OAuth2_RefreshToken", WideFromUtf8(GoogleDriveStandIn::kRefresh).c_str());
        bag.SetString("OAuth2_TokenType", u"Bearer");
        bag.SetInt("OAuth2_uExpiresIn", 3600);
    }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(std::u16string(name)); }
};
