// File types by extension: a record per extension with the index of its
// icon in the owner's image list and marks for the owner's use, kept in a
// sorted cache; and what the system tells of a type (its description and
// small icon, from the shared MIME database).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/BinArray.h"
#include "platform/winuser.h"

class CFileType {
public:
    CFileType() = default;
    virtual ~CFileType() = default;
    CFileType(const CFileType&) = delete;
    CFileType& operator=(const CFileType&) = delete;

    // The extension with its leading '.'.
    void SetExtension(const WCHAR* text);
    const WCHAR* Extension() const { return m_long ? m_long.get() : m_short; }
    bool ExtensionIsInline() const { return !m_long; }
    int GetTypeInfo(WCHAR* description, int size, HICON* smallIcon) const;

    int32_t iIcon = -1;   // -1: none yet
    uint8_t mark1 = 0, mark2 = 0;
    uint32_t mark3 = 0;

private:
    WCHAR m_short[6] = {};   // up to 5 characters inline
    std::unique_ptr<WCHAR[]> m_long;
};

// The cache holds CFileType* records in extension order (ignoring case)
// and owns them.
int CreateFileTypeCache(CBinArray& cache);
void FreeFileTypeCache(CBinArray& cache);
// 2 the extension had a record (its mark3 replaced), 1 a new one was
// inserted, 0 failure; *record the existing or new record (null on failure).
int AddFileType(CBinArray& cache, const WCHAR* extension, uint8_t mark1, uint8_t mark2, uint32_t mark3,
                CFileType** record = nullptr);
CFileType* FindFileType(const CBinArray& cache, const WCHAR* extension);
// The record leaves the cache; the caller holds it.
void RemoveFileTypeAt(CBinArray& cache, uint32_t index);
void GetFileTypes(const CBinArray& cache, CFileType* const** entries, uint32_t* count);

// Of an extension (".pdf") or a file name: 0 for no text, no extension or a
// type the system does not know (empty description, no icon); else 1 with
// the type's description and, when asked for, its small icon (the caller
// destroys it; null when none was had). Icons only on the GUI thread.
int GetFileTypeInfo(const WCHAR* extensionOrName, WCHAR* description, int size, HICON* smallIcon);
