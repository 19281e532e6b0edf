// A read-only HTML view window, the layer's stand-in for an embedded web
// browser: a page from a local file or from text is drawn by the toolkit's
// rich-text view; it runs no scripts and loads nothing from the network
// (only images beside the page); a click on a link loads nothing either
// but tells the parent, which decides.
#pragma once

#include "platform/winuser.h"
#include "platform/commctrl.h"

#define HTMLVIEW_CLASSW u"TvxHtmlView"

// lParam: the page file (LPCWSTR). TRUE when it was read.
constexpr UINT HVM_NAVIGATE = WM_USER + 101;
// lParam: the page's HTML (LPCWSTR), wParam: the folder its images are
// looked up in (LPCWSTR or 0). TRUE.
constexpr UINT HVM_SETHTML = WM_USER + 102;
// The page's text as the user reads it into (wParam characters, lParam
// buffer); the characters copied. WM_GETTEXT gives the page's title.
constexpr UINT HVM_GETPLAINTEXT = WM_USER + 103;

// WM_NOTIFY code of a click on a link: NMHTMLVIEWLINK.
constexpr UINT HVN_LINKCLICK = 0u - 2100u;

struct NMHTMLVIEWLINK {
    NMHDR hdr;
    WCHAR url[2084];
};
