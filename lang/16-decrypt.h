// Resource ids of the decrypt and restore tool.
// Only #define lines: the resource compiler reads this file too.
#pragma once
