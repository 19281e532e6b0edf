// Registers the side kinds and layers of the file-system library with the
// engine's factory: zip archive sides, and the content encryption, layer
// stack and name encryption the factory stacks on an encrypted side. The
// program's start-up calls it once, before any task runs.
#pragma once

void RegisterFileSysSides();
// Removes them again (tests).
void UnregisterFileSysSides();
