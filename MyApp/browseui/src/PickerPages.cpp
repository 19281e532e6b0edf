// Which page the picker shows for each kind of side.
#include "browseui/BrowsePages.h"
#include "browseui/CloudDrivePages.h"
#include "browseui/LocalPages.h"
#include "browseui/MailPages.h"
#include "browseui/ObjectStorePages.h"
#include "browseui/FtpPages.h"
#include "browseui/RaidPage.h"
#include "browseui/TargetPickerDialog.h"
#include "browseui/WebDavPages.h"
#include "tasks/SideKinds.h"

std::unique_ptr<CDlgBrowse_Base> MakePickerPage(DWORD kind, CWnd* picker)
{
    switch (kind) {
    case SIDE_LOCAL:
        return std::make_unique<CDlgBrowse_LocalFolder>(picker);
    case SIDE_SHARE: return std::make_unique<CDlgBrowse_Network>(picker);
    case SIDE_ZIP: return std::make_unique<CDlgBrowse_ZIP>(picker);
    case SIDE_OUTLOOK: return std::make_unique<CDlgBrowse_MAPI>(picker);
    case SIDE_WINDOWS_MAIL: return std::make_unique<CDlgBrowse_WMail>(picker);
    case SIDE_WEBDAV:
        return std::make_unique<CDlgBrowse_WebDAV>(picker);
    case SIDE_WEB_DOWNLOAD:
        return std::make_unique<CDlgBrowse_WebDownload>(picker);
    case SIDE_ANDROID:
        return std::make_unique<CDlgBrowse_PV_WebDAV>(picker);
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
