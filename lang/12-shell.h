// Resource ids of the desktop program's main frame.
// Only #define lines: the resource compiler reads this file too.
#pragma once
