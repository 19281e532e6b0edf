// The engine's own side kinds (zip, cloud RAID) and the encrypting layers
// registered for one scope. The registry is the program's: a test that
// leaves them behind changes what later tests of the same process find
// ("... sides are not available in this build."), also when an ASSERT
// leaves the test early. A scope inside another that registered them keeps
// them for the outer one.
#pragma once

#include "engine/FileSysSides.h"
#include "engine/SideFactory.h"
#include "tasks/SideKinds.h"

struct RegisteredSides {
    RegisteredSides() : m_already(FindSideKind(SIDE_RAID, &m_entry) == SIDE_KIND_LOOKUP::Found && GetSideLayers())
    {
        RegisterFileSysSides();
    }
    ~RegisteredSides()
    {
        if (!m_already) UnregisterFileSysSides();
    }
    RegisteredSides(const RegisteredSides&) = delete;
    RegisteredSides& operator=(const RegisteredSides&) = delete;

private:
    const tagSIDE_KIND_ENTRY* m_entry = nullptr;
    bool m_already;
};
