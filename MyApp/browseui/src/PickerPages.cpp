// Which page the picker shows for each kind of side.
#include "browseui/BrowsePages.h"
#include "browseui/FtpPages.h"
#include "browseui/RaidPage.h"
#include "browseui/TargetPickerDialog.h"
#include "tasks/SideKinds.h"

std::unique_ptr<CDlgBrowse_Base> MakePickerPage(DWORD kind, CWnd* picker)
{
    switch (kind) {
    case SIDE_LOCAL:
    case SIDE_SHARE:
        return std::make_unique<CDlgBrowse_LocalFolder>(picker);
    case SIDE_FTP:
        return std::make_unique<CDlgBrowse_FTP>(picker);
    case SIDE_SFTP:
        return std::make_unique<CDlgBrowse_SFTP>(picker);
    case SIDE_RAID:
        return std::make_unique<CDlgBrowse_RAID>(picker);
    default:
        return nullptr;
    }
}
