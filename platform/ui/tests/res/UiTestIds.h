// Ids of the desktop layer's test resources.
#pragma once

// Names the numbers of the test resources, so that code can pass a name to MAKEINTRESOURCEW, as
// the tray tests do with IDI_TEST. Dialogs, controls, strings, images with menus, and commands
// each keep to a number range of their own.
#define IDD_SETTINGS 100
#define IDD_NESTED 101
#define IDD_ONLY_BUILT_IN 102
#define IDD_LISTS 103
#define IDD_PAGE1 104
#define IDD_PAGE2 105
#define IDD_PAGE3 106
#define IDD_FORM 107
// Control ids are not listed in numeric order; 1001 to 1013 are all taken.
#define IDC_FORM_NAME 1011
#define IDC_FORM_PATH 1012
#define IDC_FORM_APPLY 1013
#define IDC_PAGE_EDIT 1009
#define IDC_COMBO 1010
#define IDC_LIST 1007
#define IDC_TREE 1008
#define IDC_NAME 1001
#define IDC_REMEMBER 1002
#define IDC_FIRST 1003
#define IDC_SECOND 1004
#define IDC_NAME_LABEL 1005
#define IDC_OPTIONS 1006
#define IDS_GREETING 200
#define IDS_ONLY_BUILT_IN 201
#define IDB_PALETTE 300
#define IDB_COLOUR 301
#define IDI_TEST 302
#define IDR_STRIP 303
#define IDR_MENU 304
#define IDR_MENUEX 305
#define ID_FILE_OPEN 40001
#define ID_FILE_EXIT 40002
#define ID_VIEW_LOG 40003
#define IDR_TOOLBAR 320
#define IDR_TOOLBAR_RAW 321
