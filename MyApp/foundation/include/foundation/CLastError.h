// The last error code of an object, and the formatting of codes into texts
// through the object's error table. Mixed into every file system, the HTTP
// request and the encrypted-file object; not locked: the code belongs to
// the object that failed.
#pragma once

#include "foundation/ErrorCodes.h"

class CErrorMessage;

class CLastError {
public:
    CLastError() = default;

    virtual void SetErrorTable(CErrorMessage* table);   // not owned, no reference held
    virtual CErrorMessage* GetErrorTable();
    virtual DWORD GetLastErrorCode();
    virtual DWORD GetSystemError();                     // the thread's GetLastError()
    // SetLastError(code) for the calling thread, and the object's code.
    virtual void SetLastErrorCode(DWORD code);
    // Registers text in the table (E_UNEXPECTED without one), records the
    // code through SetLastErrorCode and returns it.
    virtual DWORD SetLastErrorText(const WCHAR* text);
    virtual DWORD MakeResourceError(UINT id);           // id | 0x84D40000; records nothing
    // The text of code into buffer (size in characters, terminated).
    // Registered codes: the text's length when buffer is null or size 0,
    // else the characters copied (cut to size - 1); without a table or
    // text "Unknown" (nothing below 8 characters) and 0. Resource codes:
    // the active resource module, then the program's own. Other codes: the
    // system text. Both return the characters copied, 0 when there is none.
    virtual int FormatErrorMessage(DWORD code, WCHAR* buffer, int size);
    virtual ~CLastError() = default;

protected:
    CErrorMessage* m_errorTable = nullptr;
    DWORD m_lastErrorCode = 0;
};
