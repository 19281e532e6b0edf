// INI text files kept whole in memory: sections and keys are found by
// scanning the text, edits are made in place, and the file is written back
// only when the text changed (on close, on loading another file, or on an
// explicit save).
//
// IniFile works on the file's bytes in the ANSI code page. WideIniFile
// works on UTF-16 text and saves the file in the form it was read in:
// UTF-16LE or UTF-8 with their byte-order marks, or the ANSI code page
// (also for a new file).
//
// Grammar: lines end with CR LF, LF or CR; IniFile's first line starts
// after a UTF-8 byte-order mark (which stays). A header is '[' at the start of
// a line (after spaces and tabs) and the name up to ']' or the line's end.
// A body starts after the header line and any blank lines right after it
// and ends at the next header. Body lines are comments (';'), empty, or
// key '=' value; the key is trimmed of spaces and tabs, the value is taken
// as it stands up to the line's end. Names compare exactly; the first
// match wins. New keys are written as "  key=value" CR LF, new headers as
// "[name]" CR LF (WideIniFile adds a blank line after it).
//
// Values are single-line: CR and LF are dropped from a value that is set,
// so no set can add lines of its own. Names that would not read back as
// themselves are refused: a section holding ']', a key holding '=',
// starting with ';' or '[' or with blanks at its ends, and either holding
// CR or LF. Both records are plain: initialise before use and free
// after.
#pragma once

#include "platform/wintypes.h"

struct IniFile {
    WCHAR path[MAX_PATH];
    char* text;             // terminated at length
    INT length;             // bytes
    INT capacity;
    INT modified;
    INT loaded;             // a text exists and may be edited
    INT open;               // set by loading; closing saves only when set
    char sectionName[MAX_PATH];   // the remembered section and its body
    INT sectionStart;
    INT sectionEnd;
};

constexpr INT kIniEncodingAnsi = 0;
constexpr INT kIniEncodingUtf16 = 1200;
constexpr INT kIniEncodingUtf8 = 65001;

struct WideIniFile {
    WCHAR path[MAX_PATH];
    INT encoding;           // kIniEncoding*: the form the file is saved in
    WCHAR* text;
    INT length;             // code units
    INT capacity;
    INT modified;
    INT loaded;
    INT open;
    WCHAR sectionName[MAX_PATH];
    INT sectionStart;
    INT sectionEnd;
};

void IniFileInit(IniFile* ini);
// Closes the previous file (saving it when changed), then reads the whole
// file, creating it empty when it is missing. A missing file (also one
// that cannot be created) gives an empty text. A file that is there but
// cannot be opened or read whole, or of 16 MiB or more, gives no text
// (loaded 0, the reason as the last error): sets fail and nothing is saved
// over it. A path of 260 characters or more is refused (0,
// ERROR_FILENAME_EXCED_RANGE, the object stays closed). Returns the loaded
// flag.
INT IniFileLoad(IniFile* ini, LPCWSTR path);
// Saves when open and changed, then frees the text. The save's result (1
// when nothing had to be written).
INT IniFileClose(IniFile* ini);
void IniFileFree(IniFile* ini);
// 1 when written or nothing to write, 0 when the file could not be
// written (the text stays marked as changed). The file is replaced whole:
// written beside it and renamed over it.
INT IniFileSave(IniFile* ini);
// Copies at most capacity - 1 characters of the value, or of the default
// when the key is missing, and terminates; returns the characters copied.
// Missing without a default: 0 and the buffer is left as it is.
INT IniFileGetString(IniFile* ini, const char* section, const char* key, const char* defaultValue, char* buffer,
                     INT capacity);
// The value converted from the ANSI code page.
INT IniFileGetStringW(IniFile* ini, const char* section, const char* key, LPCWSTR defaultValue, LPWSTR buffer,
                      INT capacity);
// "0x" or "0X" first: hexadecimal, else signed decimal; the default when
// missing.
INT IniFileGetInt(IniFile* ini, const char* section, const char* key, INT defaultValue);
// Replaces the key's value, inserts the key at the end of its section, or
// appends the section and the key. A null value writes an empty one. 1, or
// 0 when nothing could be written (not loaded, not open, empty section
// name, a name refused above, out of memory).
INT IniFileSetString(IniFile* ini, const char* section, const char* key, const char* value);
INT IniFileSetStringW(IniFile* ini, const char* section, const char* key, LPCWSTR value);
INT IniFileSetInt(IniFile* ini, const char* section, const char* key, INT value);

void WideIniFileInit(WideIniFile* ini);
// As IniFileLoad, but a missing file is not created (it is written by the
// first save, in the ANSI code page unless the object read another form
// before); files of 64 MiB or more are not read.
INT WideIniFileLoad(WideIniFile* ini, LPCWSTR path);
INT WideIniFileClose(WideIniFile* ini);
void WideIniFileFree(WideIniFile* ini);
INT WideIniFileSave(WideIniFile* ini);
INT WideIniFileGetString(WideIniFile* ini, LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                         INT capacity);
INT WideIniFileGetInt(WideIniFile* ini, LPCWSTR section, LPCWSTR key, INT defaultValue);
INT WideIniFileSetString(WideIniFile* ini, LPCWSTR section, LPCWSTR key, LPCWSTR value);
// Removes the section's body; its header line stays. 1 when the section
// exists (the text changes only when the body was not empty), else 0.
INT WideIniFileDeleteSection(WideIniFile* ini, LPCWSTR section);
