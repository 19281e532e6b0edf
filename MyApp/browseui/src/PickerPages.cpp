// Which page the picker shows for each kind of side.
#include "browseui/BrowsePages.h"
#include "browseui/CloudDrivePages.h"
#include "browseui/ObjectStorePages.h"
#include "browseui/TargetPickerDialog.h"
#include "tasks/SideKinds.h"

std::unique_ptr<CDlgBrowse_Base> MakePickerPage(DWORD kind, CWnd* picker)
{
    switch (kind) {
    case SIDE_LOCAL:
    case SIDE_SHARE:
        return std::make_unique<CDlgBrowse_LocalFolder>(picker);
    case SIDE_S3:
        return std::make_unique<CDlgBrowse_AmazonS3>(picker);
    case SIDE_AZURE:
        return std::make_unique<CDlgBrowse_ObjectAccount>(CDlgBrowse_ObjectAccount::Azure, picker);
    case SIDE_GOOGLE_STORAGE:
        return std::make_unique<CDlgBrowse_ObjectAccount>(CDlgBrowse_ObjectAccount::GoogleStorage, picker);
    case SIDE_RACKSPACE:
        return std::make_unique<CDlgBrowse_ObjectAccount>(CDlgBrowse_ObjectAccount::Rackspace, picker);
    case SIDE_DROPBOX:
        return std::make_unique<CDlgBrowse_CloudDrive>(kDriveDropbox, picker);
    case SIDE_GOOGLE_DRIVE:
        return std::make_unique<CDlgBrowse_CloudDrive>(kDriveGoogle, picker);
    case SIDE_ONEDRIVE:
        return std::make_unique<CDlgBrowse_CloudDrive>(kDriveOneDrive, picker);
    case SIDE_ONEDRIVE_BUSINESS:
        return std::make_unique<CDlgBrowse_CloudDrive>(kDriveOneDriveBusiness, picker);
    default:
        return nullptr;
    }
}
