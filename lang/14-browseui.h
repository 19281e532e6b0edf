// Resource ids of the target picker and its pages. Only #define lines: the
// resource compiler reads this file too.
#pragma once

#define IDD_BROWSE_MY_COMPUTER 102
#define IDD_BROWSE_FOLDER_ALL 104

// The picker.
#define IDC_BROWSE_KINDS 1007
#define IDC_BROWSE_NEW_FOLDER 10412

// The local folder page (ids of the page, not of the picker).
#define IDC_BROWSE_TREE 1000
#define IDC_BROWSE_PATH 1005
#define IDC_BROWSE_GO 1006

// A kind whose page is still to come.
#define IDD_BROWSE_PENDING 105
#define IDC_BROWSE_PENDING_TEXT 10413

#define IDS_BROWSE_NO_SUCH_FOLDER 6841
#define IDS_BROWSE_KIND_PENDING 6842

// The pages whose folders come through a file system.
#define IDD_BROWSE_FILESYS 892
#define IDC_BROWSE_MORE 1007
#define IDS_BROWSE_COLUMN_NAME 680
#define IDS_BROWSE_COLUMN_STATUS 681
#define IDS_BROWSE_MORE 692
#define IDS_BROWSE_LESS 693
#define IDS_BROWSE_SETTINGS_REFUSED 6843
#define IDS_BROWSE_FILE_SYSTEMS 1700
