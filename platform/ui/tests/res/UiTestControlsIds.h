// Ids of the resources of the control tests.
#pragma once

#define IDD_CONTROLS 120
#define IDC_TABS 1020
#define IDC_LISTBOX 1021
#define IDC_COUNT 1022
#define IDC_SPIN 1023
#define IDB_STRIP16 320
#define IDS_TIP_OK 220
