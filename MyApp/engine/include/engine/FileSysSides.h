// Registers the side kinds and layers of the file-system library with the
// engine's factory: zip archive sides, and the content encryption, layer
// stack and name encryption the factory stacks on an encrypted side, the
// cloud RAID, and the hook that makes a RAID member's back-end through the
// factory (so every registered remote kind can be a member). The
// program's start-up calls it once, before any task runs.
#pragma once

void RegisterFileSysSides();
// Removes them again (tests).
void UnregisterFileSysSides();
