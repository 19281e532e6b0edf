// Resource ids of the sign-in dialogs. Only #define lines: the resource
// compiler reads this file too.
#pragma once

#define IDD_OAUTH2_LOGIN 899
#define IDD_OAUTH2_MANUAL 932

#define IDC_OAUTH_PLACEHOLDER 12409
#define IDC_OAUTH_URL 16316
#define IDC_OAUTH_OPEN_URL 16317
#define IDC_OAUTH_CODE 16318
#define IDC_OAUTH_CODE_LABEL 16321
#define IDC_OAUTH_URL_LABEL 16322
#define IDC_OAUTH_PASTE 16323

#define IDS_OAUTH_NOT_LOGGED_IN 1415
