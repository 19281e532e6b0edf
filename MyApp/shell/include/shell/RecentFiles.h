// The recent-project list in the per-user profile (the class library's
// list: section "Recent File List" of the product key, entries "File1"
// ... "FileN", newest first); reading keeps only the entries that name an
// existing file.
#pragma once

#include "platform/afxwin.h"

class CMyRecentFileList : public CRecentFileList {
public:
    explicit CMyRecentFileList(int size) : CRecentFileList(0, u"Recent File List", u"File%d", size, 30) {}
    void ReadList() override;
};
