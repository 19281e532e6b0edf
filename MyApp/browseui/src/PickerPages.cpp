// Which page the picker shows for each kind of side.
#include "browseui/BrowsePages.h"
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
    default:
        return nullptr;
    }
}
