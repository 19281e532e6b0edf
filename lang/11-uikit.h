// Resource ids of the UI kit's shared dialogs and tool buttons.
// Only #define lines: the resource compiler reads this file too.
#pragma once

// Tips of the tool bars' own buttons.
#define IDS_TB_SHOW_SHRUNK 7259
#define IDS_TB_CHANGE_THEME 7260
