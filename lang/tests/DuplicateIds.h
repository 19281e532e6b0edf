// A header that gives the log viewer's dialog number to a second dialog
// and reuses a control number (allowed): the id check must refuse it.
#pragma once

#define IDD_OTHER_VIEW 548
#define IDC_OTHER_TEXT 12318
