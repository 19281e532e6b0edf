// Ids of the desktop layer's test resources.
#pragma once

#define IDD_SETTINGS 100
#define IDD_NESTED 101
#define IDD_ONLY_BUILT_IN 102
#define IDC_NAME 1001
#define IDC_REMEMBER 1002
#define IDC_FIRST 1003
#define IDC_SECOND 1004
#define IDC_NAME_LABEL 1005
#define IDC_OPTIONS 1006
#define IDS_GREETING 200
#define IDS_ONLY_BUILT_IN 201
