// Resource ids of the UI kit's shared dialogs and tool buttons.
// Only #define lines: the resource compiler reads this file too.
#pragma once

// Tips of the tool bars' own buttons.
#define IDS_TB_SHOW_SHRUNK 7259
#define IDS_TB_CHANGE_THEME 7260

// Dialog helpers, the message list, the monitor list and the compare tool.
#define IDS_COMPARE_TOOL_FAILED 5023
#define IDS_COMPARE_TOOL_NOT_WRITTEN 5026
#define IDS_FILTER_HTML_FILE 5034
#define IDS_FILTER_TEXT_FILE 5035
#define IDS_ADDING_OBSERVER 6720
#define IDS_MONITOR_HTML_HEAD 6725
#define IDS_MONITOR_HTML_TAIL 6726
#define IDR_MESSAGE_LIST_POPUP 628
#define ID_MESSAGE_LIST_SAVE 13613
#define ID_MESSAGE_LIST_COPY 1035

// The field editor's context menu: popup 0 for read-only editors, popup 1
// for editable ones.
#define IDR_DATAEDITOR_MENU 877
#define IDM_DATAEDITOR_COPY 57634
#define IDM_DATAEDITOR_PASTE 57637
#define IDM_DATAEDITOR_DELETE 1141

// The tool buttons' built-in cells: 16 and 32 pixels square (PNG).
#define IDB_TOOL_STRIP16 1
#define IDB_TOOL_STRIP32 2

// The percentage bars: their skin (a strip of seven 10 x 19 cells, the
// filled and the empty middle) and the captions of counting bars.
#define IDB_PERCENT_STRIP 227
#define IDB_PERCENT_FILL 228
#define IDB_PERCENT_EMPTY 229
#define IDS_BAR_DETECTING 5630
#define IDS_BAR_RUNNING_APP 5900

// The bandwidth schedule control.
#define IDS_BAND_NO_LIMIT 4000
#define IDS_BAND_UPLOAD 4001
#define IDS_BAND_DOWNLOAD 4002
#define IDS_BAND_RESET 4003
#define IDS_BAND_MOVE_ONE 4004
#define IDS_BAND_NO_LIMIT_DAYS 4005
#define IDS_BAND_SUNDAY 4006
#define IDS_BAND_MONDAY 4007
#define IDS_BAND_TUESDAY 4008
#define IDS_BAND_WEDNESDAY 4009
#define IDS_BAND_THURSDAY 4010
#define IDS_BAND_FRIDAY 4011
#define IDS_BAND_SATURDAY 4012
// The default file types of the recent item lists, 5040 to 5060.
#define IDS_ITEM_TYPE_FIRST 5040
#define IDS_ITEM_TYPE_LAST 5060

// The dialogs' own push buttons: the icon strip (8 x 5 cells of 16 x 16)
// and the picture two buttons show whole.
#define IDB_BUTTON_STRIP 200
#define IDB_BUTTON_PICTURE 201

// The range slider's thumbs (six 10 x 18 frames).
#define IDB_SLIDER_THUMBS 863

// The colour-scheme editor's previews.
#define IDS_COLOR_HINT_THEME 7522
#define IDS_COLOR_HINT_HOT 7523
#define IDS_PREVIEW_TIME 6800
#define IDS_PREVIEW_REMAIN_USED 6802
#define IDS_PREVIEW_LAST_TIME 6699
#define IDS_PREVIEW_NEXT_TIME 6704
#define IDS_OPTION_DRAW_3D 16216
#define IDS_OPTION_LARGE_FONT 16217
#define IDS_OPTION_BOLD_FONT 16218
#define IDS_OPTION_DRAW_3D_TEXT 16219

// The bitmap labels' strip: cells of 32 x 21, a column per image, a row per
// state, the shield at x 128.
#define IDB_LABEL_STRIP 825

// The status bar's idle text.
#define IDS_STATUS_IDLE 57345

// The caption's system menu images (an RT_TOOLBAR list and its strip).
#define IDR_SYSMENU_IMAGES 883
