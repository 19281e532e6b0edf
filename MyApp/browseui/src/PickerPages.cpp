// Which page the picker shows for each kind of side.
#include "browseui/BrowsePages.h"
#include "browseui/LocalPages.h"
#include "browseui/MailPages.h"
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
    default:
        return nullptr;
    }
}
