// Resource ids of the task result views and the log viewer. Only #define
// lines: the resource compiler reads this file too.
#pragma once

#define IDD_VIEW_LOG_FILE 548

#define IDC_LOG_FILE_REFRESH 1100
#define IDC_LOG_FILE_PATH 12124
#define IDC_LOG_FILE_TEXT 12318
