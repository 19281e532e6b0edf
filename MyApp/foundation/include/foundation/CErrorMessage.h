// The shared table that gives run-time texts (a server's reply, an
// exception's text) codes of their own, 0x84D303E9 upwards, and caches the
// texts of resource and system codes. Reference counted; one lock guards
// the records and the counter, so every thread of a task may use it.
#pragma once

#include <optional>
#include <string>

#include "foundation/Arrays.h"
#include "platform/istream.h"
#include "platform/sync.h"

struct ERROR_MSG {
    DWORD code;
    tagVAR_DATA varData;   // the UTF-16 text with its terminator, size rounded up to 4

    // Case-insensitive, as the C runtime compares wide text.
    static int Compare(const ERROR_MSG* a, const ERROR_MSG* b);
};

class CErrorMessage {
public:
    CErrorMessage();   // reference count 1
    virtual ~CErrorMessage();
    CErrorMessage(const CErrorMessage&) = delete;
    CErrorMessage& operator=(const CErrorMessage&) = delete;

    virtual LONG AddRef();
    // At 0 the table deletes itself.
    virtual LONG Release();

    // The code of text: the code it already has (compared without regard to
    // case), else the next number. Texts are cut to 510 characters. E_FAIL
    // for null. Once the numbers are used up (65535), new texts get
    // 0x84D30000, which formats as "Unknown".
    DWORD AddText(const WCHAR* text);
    // AddText of string resource id (active resource module, then the
    // program's own); 0x84D30000 when neither has it.
    DWORD AddResource(UINT id);
    // A copy of the text of code, taken under the lock: the registered
    // text, or the resource or system text of the code, which is then
    // registered too. Nothing for an unknown registered code or an empty
    // text. A copy, because another thread's AddText may move the pool.
    std::optional<std::u16string> GetText(DWORD code);
    // Drops every text; the next new text gets 0x84D303E9 again.
    void Clear();
    // The stored form: u16 0xAA55, i32 count N, N x (u32 code, u32 pool
    // offset), then for N > 0 the u32 pool size and the pool of terminated
    // texts padded to 4 bytes. Loading (save 0) replaces the table; wide 0
    // reads texts in the ANSI code page. Returns 0, the stream's error, 1
    // for damaged data or E_OUTOFMEMORY; on failure the table is left empty.
    // Takes no lock: only for a table no other thread uses.
    HRESULT Serialize(IStream* stream, BOOL save, BOOL wide);

private:
    HRESULT Save(IStream* stream);
    HRESULT Load(IStream* stream, BOOL wide);
    DWORD InsertText(const WCHAR* text, size_t length);
    const ERROR_MSG* FindCode(DWORD code) const;

    volatile LONG m_refs = 1;
    CRITICAL_SECTION m_lock;
    LONG m_counter = 1000;
    CVarArray<ERROR_MSG> m_records{4, 512, nullptr, false};
};

// A new table with reference count 1, or null when memory runs out.
CErrorMessage* NewErrorMessage();
