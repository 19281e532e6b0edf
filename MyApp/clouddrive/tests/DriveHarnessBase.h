// What the drives' conformance harnesses share: one stand-in of a kind per
// test program, a side made from a settings bag as a task's is
// (Derived::Fill), at the drive's root.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "filesys/SyncFileSys.h"
#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"

// What the drives have in common: the service keeps only whole uploads, an
// aborted side stays closed until its settings are loaded again, the
// service's own name limit decides; remote folders, no verification, no
// read-only stores or attributes.
constexpr conformance::tagSIDE_TRAITS DriveTraits(BYTE precision, bool millis, int seconds = 0, bool setsTimes = true)
{
    conformance::tagSIDE_TRAITS traits;
    traits.partialCopies = false;
    traits.cancelsStores = false;
    traits.verifies = false;
    traits.localProgress = false;
    traits.nameLimit = false;
    traits.separator = u'/';
    traits.remoteFolders = true;
    traits.storesReadOnly = false;
    traits.setsAttributes = false;
    traits.timeSeconds = seconds;
    traits.timeMillis = millis;
    traits.setsTimes = setsTimes;
    traits.precision = precision;
    traits.verifiedStoreWork = 1000;
    return traits;
}

// The hosts, token endpoint and CA bundle of a stand-in in a side's bag.
template <class StandIn>
void FillStandIn(CVykPropertyBag& bag, StandIn* s)
{
    bag.SetString("strApiHost", WideFromUtf8(s->Host()).c_str());
    bag.SetString("strTokenUrl", WideFromUtf8(s->TokenUrl()).c_str());
    bag.SetString("strCaFile", WideFromUtf8(s->CaFile()).c_str());
}

// The stand-in of a kind, shared by every harness that uses it.
template <class StandIn>
StandIn*& StandInSlot()
{
    static StandIn* s = nullptr;
    return s;
}

template <class Derived, class SideClass, class StandIn>
struct DriveHarnessBase {
    using Side = SideClass;
    static StandIn*& Server() { return StandInSlot<StandIn>(); }
    static bool StartServer()
    {
        if (!Server()) Server() = new StandIn();
        if (!Server()->Error().empty())
            std::fprintf(stderr, "%s stand-in: %s\n", Derived::kName, Server()->Error().c_str());
        return Server()->Error().empty();
    }
    static void StopServer()
    {
        delete Server();
        Server() = nullptr;
    }
    static std::string BackingRoot() { return Server()->Root(); }
    static Side* Open(CVykPropertyBag& bag, CErrorMessage* table = nullptr)
    {
        auto* fs = new Side();
        if (table) fs->SetErrorTable(table);
        if (!fs->LoadSettings(&bag)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static CSyncFileSys* OpenSide()
    {
        CVykPropertyBag bag;
        Derived::Fill(bag);
        return Open(bag);
    }
    static std::u16string SideRoot() { return std::u16string(); }
};

// Characters shown mapped are stored as themselves.
inline std::string MappedNativeName(std::u16string_view name)
{
    std::u16string plain(name);
    for (WCHAR& c : plain)
        if (c >= 0xF000 && c < 0xF080) c = WCHAR(c - 0xF000);
    return Utf8FromWide(plain);
}
