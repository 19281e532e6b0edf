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
