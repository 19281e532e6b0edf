// The recent-project list in the per-user profile: section "Recent File
// List" of the product key, entries "File1" ... "FileN", newest first.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

class CMyRecentFileList {
public:
    explicit CMyRecentFileList(int size = 16) : m_size(size) {}
    // Reads the entries; only those that name an existing file are kept.
    void ReadList();
    void WriteList() const;
    // The path goes first; an equal path (ignoring case) is dropped.
    void Add(const std::u16string& path);
    const std::vector<std::u16string>& Entries() const { return m_entries; }
    int Size() const { return m_size; }

private:
    int m_size;
    std::vector<std::u16string> m_entries;
};
