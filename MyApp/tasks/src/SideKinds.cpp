/*
 * Holds the fixed table of side kinds and answers look-ups in it by row number, by kind code and
 * by short name. The code look-ups share FindRow, which returns null for a code without a row, and
 * each caller turns that into its own "unknown" result. Amazon Drive has no row, so its short name
 * and icon rectangle are handled ahead of the table. Returned rows and texts are static and must
 * not be freed.
 */
#include "tasks/SideKinds.h"

#include "ResourceIds.h"
#include "platform/wstr.h"

namespace {

// The first two rows must stay the local and the share kind, since the search by short name skips
// them by position. The icon number is independent of the row: ZIP is row 2 with icon 5, and both
// OneDrive kinds share icon 11.
constexpr tagSIDE_KIND_ROW kRows[] = {
    {u"My Computer", u"", IDS_SIDE_FILE_FOLDER, 1, SIDE_LOCAL, nullptr},
    {u"Network Shares", u"NAS", IDS_SIDE_NETWORK_SHARES, 2, SIDE_SHARE, nullptr},
    {u"ZIP Archive", u"zip", IDS_SIDE_ZIP_FILE, 5, SIDE_ZIP, nullptr},
    {u"WebDAV", u"DAV", IDS_SIDE_WEBDAV, 6, SIDE_WEBDAV, nullptr},
    {u"Android", u"Android", IDS_SIDE_ANDROID, 17, SIDE_ANDROID, nullptr},
    {u"Download", u"HTTP", IDS_SIDE_WEB_DOWNLOAD, 20, SIDE_WEB_DOWNLOAD, nullptr},
    {u"FTP", u"FTP", IDS_SIDE_FTP, 3, SIDE_FTP, nullptr},
    {u"SFTP(SSH FTP)", u"SFTP", IDS_SIDE_SFTP, 4, SIDE_SFTP, nullptr},
    {u"Amazon S3", u"S3", IDS_SIDE_S3, 8, SIDE_S3, u"https://console.aws.amazon.com/s3/"},
    {u"Google Storage", u"GS", IDS_SIDE_GOOGLE_STORAGE, 7, SIDE_GOOGLE_STORAGE,
     u"https://console.cloud.google.com/storage/browser"},
    {u"Microsoft Azure", u"Azure", IDS_SIDE_AZURE, 13, SIDE_AZURE, u"https://portal.azure.com/"},
    {u"Rackspace Cloud", u"Rackspace", IDS_SIDE_RACKSPACE, 14, SIDE_RACKSPACE, u"https://mycloud.rackspace.com/"},
    {u"Google Drive", u"GDrive", IDS_SIDE_GOOGLE_DRIVE, 12, SIDE_GOOGLE_DRIVE, u"https://drive.google.com/"},
    {u"Microsoft OneDrive", u"OneDrive", IDS_SIDE_ONEDRIVE, 11, SIDE_ONEDRIVE, u"https://onedrive.live.com/"},
    {u"OneDrive For Business", u"OneDrvBZ", IDS_SIDE_ONEDRIVE_BUSINESS, 11, SIDE_ONEDRIVE_BUSINESS, nullptr},
    {u"DropBox", u"DropBox", IDS_SIDE_DROPBOX, 15, SIDE_DROPBOX, u"https://www.dropbox.com/home"},
    {u"Outlook", u"Outlook", IDS_SIDE_OUTLOOK, 9, SIDE_OUTLOOK, nullptr},
    {u"Windows Mail", u"WinMail", IDS_SIDE_WINDOWS_MAIL, 10, SIDE_WINDOWS_MAIL, nullptr},
};

constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
// Stops the build when a row is added or removed without this count being reconsidered.
static_assert(kRowCount == 18);

constexpr int kAmazonDriveIcon = 18;

const tagSIDE_KIND_ROW* FindRow(DWORD code)
{
    for (const tagSIDE_KIND_ROW& row : kRows)
        if (row.code == code) return &row;
    return nullptr;
}

} // namespace

int GetFileSysTypeCount() { return kRowCount; }

const tagSIDE_KIND_ROW* GetFileSysTypeRow(int row) { return row >= 0 && row < kRowCount ? &kRows[row] : nullptr; }

// Null means an unknown code; the local kind gives an empty text instead.
const WCHAR* GetFileSysTypeShortName(DWORD code)
{
    if (code == SIDE_AMAZON_DRIVE) return u"AmazonDrv";
    const tagSIDE_KIND_ROW* row = FindRow(code);
    return row ? row->shortName : nullptr;
}

DWORD GetFileSysTypeFromShortName(const WCHAR* name)
{
    if (!name || !*name || WcsICmp(name, u"LOCAL") == 0) return SIDE_LOCAL;
    if (WcsICmp(name, u"NAS") == 0) return SIDE_SHARE;
    // Starts at 2 because both earlier rows are answered above; row 0 has an empty short name.
    // Case is ignored, so "ZIP" finds "zip". A name not found counts as local.
    for (int i = 2; i < kRowCount; ++i)
        if (WcsICmp(name, kRows[i].shortName) == 0) return kRows[i].code;
    return SIDE_LOCAL;
}

int GetFileSysTypeIconIndex(DWORD code)
{
    const tagSIDE_KIND_ROW* row = FindRow(code);
    return row ? row->icon : -1;
}

// Icons lie side by side in a strip, each 32 wide and 36 high: icon 5 spans 160 to 192.
bool GetFileSysTypeIconRect(DWORD code, RECT& rect)
{
    constexpr LONG kWidth = 32, kHeight = 36;
    rect.bottom = kHeight;
    if (code == SIDE_AMAZON_DRIVE) {
        rect.left = kAmazonDriveIcon * kWidth;
        rect.right = rect.left + kWidth;
        return true;
    }
    const tagSIDE_KIND_ROW* row = FindRow(code);
    if (!row) {
        // Left equals right, so the rectangle of an unknown kind has no width.
        rect.left = rect.right = kWidth;
        return false;
    }
    rect.left = row->icon * kWidth;
    rect.right = rect.left + kWidth;
    rect.top = 0;
    return true;
}

// Null both for an unknown code and for a row without a console page.
const WCHAR* GetFileSysTypeConsoleUrl(DWORD code)
{
    const tagSIDE_KIND_ROW* row = FindRow(code);
    return row ? row->consoleUrl : nullptr;
}
