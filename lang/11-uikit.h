// Resource ids of the UI kit's shared dialogs.
// Only #define lines: the resource compiler reads this file too.
#pragma once
