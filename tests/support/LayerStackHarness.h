// The conformance harness of the layer stack: two local layers, the
// bottom one the base, over a temporary folder; every transfer passes a
// staging file in the temporary folder.
#pragma once

#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysLayers.h"
#include "support/FileSysConformance.h"
#include "support/LocalFileSysHarness.h"

struct LayerStackHarness : LocalHarness {
    static constexpr const char* kName = "layers";
    static constexpr DWORD kType = FILESYS_LAYER_STACK;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .verifies = false,
        .localProgress = false,
        .ownLayers = false,
        .fetchWork = 2000,
        .verifiedStoreWork = 4000,
        .links = true,
    };

    static CSyncFileSys* OpenSide()
    {
        auto* stack = new CSyncFileSysLayers();
        stack->AddLayer(new CSyncFileSysBasic(), 0);
        stack->AddLayer(new CSyncFileSysBasic(), 1);
        CVykPropertyBag settings;
        if (!stack->LoadSettings(&settings)) {
            stack->Release();
            return nullptr;
        }
        return stack;
    }
};

// The engine's stack: the content-encrypting file system over a local
// base; items are read back by decrypting them.
#include "filesys/SyncFileSysCrypt.h"
#include "support/CryptFileSysHarness.h"

struct CryptLayerStackHarness : CryptHarness {
    static constexpr const char* kName = "crypt-layers";
    static constexpr DWORD kType = FILESYS_LAYER_STACK;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // each attempt encrypts anew: a partial copy never matches
        .verifies = false,
        .localProgress = false,
        .ownLayers = false,
        .plainSizes = false,
        .fetchWork = 2000,
        .verifiedStoreWork = 3000,
        .links = true,
    };

    static CSyncFileSys* OpenSide()
    {
        auto* stack = new CSyncFileSysLayers();
        stack->AddLayer(new CSyncFileSysCrypt(), 0);
        stack->AddLayer(new CSyncFileSysBasic(), 1);
        CVykPropertyBag settings;
        settings.SetProtectedString("szCryptPassword", kPassword);
        settings.SetInt("bMyCrypt", 1);
        if (!stack->LoadSettings(&settings)) {
            stack->Release();
            return nullptr;
        }
        return stack;
    }
};
