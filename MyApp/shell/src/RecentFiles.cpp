#include "shell/RecentFiles.h"

#include "platform/files.h"

void CMyRecentFileList::ReadList()
{
    CRecentFileList::ReadList();
    // A project deleted since leaves the list; the slots after move up.
    std::erase_if(m_entries, [](const std::u16string& path) {
        const DWORD a = GetFileAttributesW(path.c_str());
        return a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY);
    });
}
