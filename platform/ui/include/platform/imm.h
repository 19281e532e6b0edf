// The input method as window messages and input contexts. The desktop's
// input method (the toolkit's) composes; a generic window or dialog of the
// GUI thread hears it as WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION
// (GCS_COMPSTR while composing, GCS_RESULTSTR with the committed text),
// WM_IME_ENDCOMPOSITION, and WM_IME_NOTIFY IMN_OPENCANDIDATE and
// IMN_CLOSECANDIDATE around a composition. DefWindowProc turns a result
// into WM_IME_CHAR and those into WM_CHAR. The input method's questions
// become WM_IME_REQUEST: IMR_COMPOSITIONWINDOW (the cursor rectangle it
// places its windows by; the form comes filled with what
// ImmSetCompositionWindow set, else the caret) and IMR_RECONVERTSTRING
// (the surrounding text and selection). The input method's language
// arrives as WM_INPUTLANGCHANGE at the focus window's top-level window
// (DefWindowProc hands it to the child windows); the layout cannot be
// switched from the program (ActivateKeyboardLayout fails for another
// language).
#pragma once

#include "platform/wingdi.h"
#include "platform/winuser.h"

struct CInputContext;
using HIMC = CInputContext*;
struct HKL__;
using HKL = HKL__*;   // the language in its low word

constexpr DWORD CFS_DEFAULT = 0x0000;
constexpr DWORD CFS_RECT = 0x0001;
constexpr DWORD CFS_POINT = 0x0002;
constexpr DWORD CFS_FORCE_POSITION = 0x0020;
constexpr DWORD CFS_CANDIDATEPOS = 0x0040;
constexpr DWORD CFS_EXCLUDE = 0x0080;

struct COMPOSITIONFORM {
    DWORD dwStyle;
    POINT ptCurrentPos;   // client coordinates
    RECT rcArea;
};

struct CANDIDATEFORM {
    DWORD dwIndex;        // 0-3
    DWORD dwStyle;
    POINT ptCurrentPos;
    RECT rcArea;
};

// Offsets in bytes from the structure's start, lengths in characters.
struct RECONVERTSTRING {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwStrLen;
    DWORD dwStrOffset;
    DWORD dwCompStrLen;
    DWORD dwCompStrOffset;
    DWORD dwTargetStrLen;
    DWORD dwTargetStrOffset;
};

constexpr LONG IMM_ERROR_NODATA = -1;
constexpr LONG IMM_ERROR_GENERAL = -2;

constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_RESULTSTR = 0x0800;

constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;

constexpr WPARAM IMR_COMPOSITIONWINDOW = 0x0001;
constexpr WPARAM IMR_CANDIDATEWINDOW = 0x0002;
constexpr WPARAM IMR_COMPOSITIONFONT = 0x0003;
constexpr WPARAM IMR_RECONVERTSTRING = 0x0004;

constexpr DWORD SCS_SETSTR = 0x0009;
constexpr DWORD SCS_SETRECONVERTSTRING = 0x00010000;
constexpr DWORD SCS_QUERYRECONVERTSTRING = 0x00020000;

constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
constexpr DWORD CPS_COMPLETE = 0x0001;
constexpr DWORD CPS_CANCEL = 0x0004;

// Every window has a context of its own until another (or null) is
// associated; ImmReleaseContext ends nothing.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
HIMC ImmCreateContext();
BOOL ImmDestroyContext(HIMC context);   // FALSE for a window's own context
HIMC ImmAssociateContext(HWND hwnd, HIMC context);   // the one before
// GCS_COMPSTR and GCS_RESULTSTR: the bytes copied, or with no buffer the
// bytes needed; GCS_CURSORPOS: the cursor's character position.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes);
// SCS_QUERYRECONVERTSTRING leaves the range as the program gave it and
// succeeds; the toolkit's input method cannot be told to convert or
// reconvert a given text (SCS_SETSTR, SCS_SETRECONVERTSTRING fail with
// ERROR_NOT_SUPPORTED).
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, void* comp, DWORD compBytes, void* read, DWORD readBytes);
BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form);
BOOL ImmSetCompositionFontW(HIMC context, LOGFONTW* font);
// NI_COMPOSITIONSTR with CPS_COMPLETE commits the composition, CPS_CANCEL
// drops it.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);

// The input method's language (any thread's is the GUI thread's).
HKL GetKeyboardLayout(DWORD threadId);
// The current layout when hkl names its language, else null
// (ERROR_NOT_SUPPORTED): nothing changes.
HKL ActivateKeyboardLayout(HKL hkl, UINT flags);
