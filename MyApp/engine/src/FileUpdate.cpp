// IUpdateFile: a file the user edited in a local copy, put back into a side
// or into the backup folder.
#include "engine/Kestranehroniser.h"

// Putting the file back stores it through the item actions and compares
// the item again, which this build does not have yet: nothing is stored,
// and the answer says so.
int CKestranehroniser::UpdateFile(int operation, const WCHAR* localPath, CFileTreeItem* item)
{
    (void)operation, (void)localPath, (void)item;
    return 0;
}
