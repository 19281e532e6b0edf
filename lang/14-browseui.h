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

// The FTP and SFTP pages (the FTP template's number is the pending
// page's, so it has the next one).
#define IDD_BROWSE_FTP 106
#define IDD_BROWSE_SFTP 890
#define IDC_FTP_GROUP 12602
#define IDC_FTP_SERVER_LABEL 14303
#define IDC_FTP_SERVER 12119
#define IDC_FTP_USER_LABEL 14306
#define IDC_FTP_USER 12121
#define IDC_FTP_PASSWORD_LABEL 14301
#define IDC_FTP_PASSWORD 12117
#define IDC_FTP_PORT_LABEL 14302
#define IDC_FTP_PORT 12118
#define IDC_FTP_TIMEOUT_LABEL 14304
#define IDC_FTP_TIMEOUT 12120
#define IDC_FTP_SECONDS 14305
#define IDC_FTP_PASSIVE 11002
#define IDC_FTP_USE_PROXY 11000
#define IDC_FTP_PROTECT_DATA 11110
#define IDC_FTP_TLS_NORMAL 13203
#define IDC_FTP_TLS_IMPLICIT 13204
#define IDC_FTP_TLS_EXPLICIT 13205
#define IDC_FTP_PADLOCK 16302
#define IDC_FTP_ADVANCED 15345
#define IDS_FTP_CONNECT_FAILED 1412
#define IDS_FTP_CONNECT_FAILED_ERROR 1414
#define IDS_FTP_TRUST_CERTIFICATE 6860
#define IDS_SFTP_TRUST_HOST_KEY 6861
#define IDS_FTP_NOT_TRUSTED 6862
