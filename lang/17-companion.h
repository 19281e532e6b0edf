// Resource ids of the companion programs.
// Only #define lines: the resource compiler reads this file too.
#pragma once
