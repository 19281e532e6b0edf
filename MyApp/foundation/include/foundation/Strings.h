// Narrow and wide owning strings that carry their code page, and the
// conversions between wide text and the ANSI code page into fixed buffers.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// A narrow string in its code page (65001 UTF-8, 0 the ANSI code page, ...).
// text, capacity and codePage are read directly by users.
class CMString {
public:
    explicit CMString(int codePage = 0);
    CMString(const char* text, int codePage);
    CMString(const WCHAR* text, int codePage);
    virtual ~CMString();
    CMString(const CMString&) = delete;
    CMString& operator=(const CMString&) = delete;

    // Drops the old contents whenever it reallocates (n not below capacity);
    // capacities come in steps of 32 bytes.
    bool Reserve(int n);
    bool SetText(const char* text, int n = -1);
    bool FromWide(const WCHAR* text, int n = -1);
    void Empty();

    char* text = nullptr;
    int capacity = 0;
    const int codePage;
};

// A wide string; narrow text coming in is decoded in its code page.
class CWString {
public:
    explicit CWString(int codePage = 0);
    CWString(const char* text, int codePage);
    CWString(const WCHAR* text, int codePage);
    virtual ~CWString();
    CWString(const CWString&) = delete;
    CWString& operator=(const CWString&) = delete;

    bool Reserve(int n);   // in characters, steps of 32
    void SetText(const WCHAR* text, int n = -1);
    void FromMultiByte(const char* text, int n = -1);
    CWString& AssignMultiByte(const char* text);
    CWString& Assign(const CWString& other);
    const WCHAR* GetText() const { return text; }
    void Empty();

    WCHAR* text = nullptr;
    int capacity = 0;
    int codePage;
};

// Whole terminated text into a buffer of bufferSize bytes (characters for
// AnsiToWide); returns the units written with the terminator, or 0 when it
// did not fit or failed. The buffer is always terminated.
int WideToAnsi(const WCHAR* text, char* buffer, int bufferSize);
int AnsiToWide(const char* text, WCHAR* buffer, int bufferSize);
