// Texts kept as lists of 32-bit token ids: a text is cut into path-like
// pieces (each up to and including the next ' ', '\' or '/'), the pieces
// are interned in one pool, and a run of pieces that each recurred three
// times or more becomes one longer token. A token's id is its byte offset
// in the pool's text area; ids never change and tokens are never removed.
//
//     CTokenConvertor pool;
//     const uint32_t* ids; int count;
//     pool.Encode(u"C:\\a\\b1.txt", &ids, &count);   // 3 ids
//     const WCHAR* text; pool.Decode(ids, count, &text);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

// One interned text (zero-terminated UTF-16, the terminator counted in
// varData.dataSize); the id is varData.dataOffset.
struct tagTOKEN {
    int useCount;
    int reserved;
    tagVAR_DATA varData;
    // Shorter texts first, then a case-sensitive comparison of the units.
    static int Compare(const tagTOKEN* a, const tagTOKEN* b);
};

class CTokenConvertor {
public:
    CTokenConvertor();
    virtual ~CTokenConvertor() = default;
    CTokenConvertor(const CTokenConvertor&) = delete;
    CTokenConvertor& operator=(const CTokenConvertor&) = delete;

    // 1 with the ids in *ids (valid until the next Encode), 0 when a new
    // token could not be stored (that piece has no id). An empty text
    // gives no ids and 1.
    int Encode(const WCHAR* text, const uint32_t** ids, int* count);
    // The characters of the rebuilt text (valid until the next Decode,
    // zero-terminated); ids beyond the pool's used area are skipped.
    int Decode(const uint32_t* ids, int count, const WCHAR** text);

    // The record index of a span's token, or -1. AddToken stores it with a
    // use count of 1 (an existing one is reset to 1, its id kept).
    int FindToken(const WCHAR* span, int length) const;
    int AddToken(const WCHAR* span, int length);

    int GetTokenCount() const { return m_pool.GetCount(); }
    const tagTOKEN* GetToken(int index) const { return m_pool.GetAt(index); }

private:
    CVarArray<tagTOKEN> m_pool;
    std::vector<uint32_t> m_encoded;
    std::u16string m_decoded;
};
