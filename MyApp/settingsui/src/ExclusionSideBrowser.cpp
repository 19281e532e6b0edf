#include "settingsui/ExclusionSideBrowser.h"

#include <new>

#include "desktop/UiServices.h"
#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/CryptFileName.h"
#include "filesys/SyncFileSys.h"
#include "foundation/CErrorMessage.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "service/SideKindsOnce.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "13-settingsui.h"
#include "ResourceIds.h"

namespace {

SELECT_FILE_WINDOW& SideBrowserWindow()
{
    static SELECT_FILE_WINDOW window = nullptr;
    return window;
}

std::u16string SideBrowserText(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

// The name shown when the side cannot be reached.
std::u16string SideBrowserDisplayName(const tagSYNC_SIDE& side)
{
    switch (side.dwFileSys) {
    case SIDE_S3: return u"Amazon S3";
    case SIDE_GOOGLE_STORAGE: return u"Google Storage";
    case SIDE_ONEDRIVE: return u"Microsoft OneDrive";
    case SIDE_GOOGLE_DRIVE: return u"Google Drive";
    case SIDE_AZURE: return u"Microsoft Azure";
    case SIDE_RACKSPACE: return u"Rackspace";
    case SIDE_DROPBOX: return u"DropBox";
    case SIDE_ONEDRIVE_BUSINESS: return u"OneDrive For Business";
    default: break;
    }
    const WCHAR* server = side.Property.GetString("szServer");
    if (server && *server) return server;
    return side.szRootPath[0] ? side.szRootPath : side.szFolder;
}

DWORD SideBrowserOptions(DWORD kind)
{
    if (kind & (SIDE_OUTLOOK | SIDE_WINDOWS_MAIL)) return SELECT_CHECKS;
    if (kind == SIDE_ZIP || kind == SIDE_SHARE || kind == SIDE_LOCAL) return SELECT_FILES | SELECT_CHECKS;
    return SELECT_FILES | SELECT_CHECKS | SELECT_MESSAGES;
}

void SideBrowserSay(HWND owner, tagSIDE_BROWSE_REPORT* report, const std::u16string& text, UINT type)
{
    if (report) report->message = text;
    (void)owner;   // the page is the active window
    TextMessageBox(type, text.c_str());
}

}   // namespace

void SetSelectFileWindow(SELECT_FILE_WINDOW window) { SideBrowserWindow() = window; }
SELECT_FILE_WINDOW GetSelectFileWindow() { return SideBrowserWindow(); }

int BrowseExclusionSide(HWND owner, tagSYNC_ITEM& task, int sideIndex, std::vector<tagSELECT_ITEM>& selection,
                        tagSIDE_BROWSE_REPORT* report)
{
    if (report) *report = tagSIDE_BROWSE_REPORT{};
    if (sideIndex != 0 && sideIndex != 1) return 0;
    // The desktop program runs no task itself: the kinds come with the first browse.
    RegisterSidesOnce();
    tagSYNC_SIDE& side = sideIndex == 0 ? task.General.Side1 : task.General.Side2;
    side.ResolveRootPath();
    const DWORD kind = side.dwFileSys;
    const tagSIDE_KIND_ENTRY* entry = nullptr;
    const SIDE_KIND_LOOKUP found = FindSideKind(kind, &entry);
    if (found != SIDE_KIND_LOOKUP::Found) {
        // Not the allocation failure: the user is told what is missing.
        const WCHAR* name = GetSideKindName(kind);
        const std::u16string what = name ? std::u16string(name) : WcsFormat(u"0x%08X", kind);
        SideBrowserSay(owner, report, WcsFormat(SideBrowserText(IDS_EXCL_KIND_NOT_SUPPORTED).c_str(), what.c_str()),
                       MB_OK | MB_ICONWARNING);
        return 0;
    }
    tagSIDE_CONTEXT context{};
    const tagSIDE_FACTORY_ARGS args{nullptr, &task, sideIndex, 0, &context, &side};
    CSyncFileSys* fs = entry->construct(args);
    if (!fs) {
        SideBrowserSay(owner, report, SideBrowserText(IDS_MEMORY_ALLOCATION_FAILED), MB_YESNO | MB_ICONWARNING);
        return 0;
    }
    CErrorMessage* errors = new (std::nothrow) CErrorMessage;
    fs->SetErrorTable(errors);
    CVykPropertyBag settings(side.Property);
    if (entry->prepare) entry->prepare(fs, args, &settings);
    const std::u16string display = SideBrowserDisplayName(side);
    int ok = 0;
    bool go = true;
    if (!fs->LoadSettings(&settings)) {
        std::u16string question;
        const std::optional<std::u16string> error = errors ? errors->GetText(fs->GetLastErrorCode()) : std::nullopt;
        if (error)
            question = WcsFormat(SideBrowserText(IDS_BROWSE_CONNECT_FAILED_ERROR).c_str(), display.c_str(), error->c_str());
        else
            question = WcsFormat(SideBrowserText(IDS_BROWSE_CONNECT_FAILED).c_str(), display.c_str());
        if (report) report->message = question;
        go = TextMessageBox(MB_YESNO | MB_ICONWARNING, question.c_str()) == IDYES;
    }
    CCryptFileName* names = nullptr;
    CSyncFileSys* browsed = fs;
    const DWORD opt = task.Encryption.dwEncryptOpt;
    const int encryptedSide = opt == ENCRYPT_FOLDER1 || opt == DECRYPT_IN_PLACE ? 0
                              : opt == ENCRYPT_FOLDER2 || opt == ENCRYPT_IN_PLACE ? 1
                                                                                  : -1;
    const bool layerAllowed = !(kind & (SIDE_ZIP | SIDE_OUTLOOK | SIDE_WINDOWS_MAIL));
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    if (go && layerAllowed && encryptedSide == sideIndex && task.Encryption.bEncryptName && layers &&
        layers->newNameLayer) {
        std::u16string root = side.szRootPath;
        const WCHAR separator = fs->GetPathSeparator();
        if (!root.empty() && root.back() != u'\\' && root.back() != u'/') root.push_back(separator);
        const int flags = static_cast<int>(task.Encryption.bEncryptName == 1 ? 2 : task.Encryption.bEncryptName);
        names = new (std::nothrow) CCryptFileName(task.Encryption.bAsVYK ? 1 : 2, task.Encryption.szCryptPassword,
                                                  root.c_str(), separator, flags);
        if (names) {
            // A remote side's long-name store is read through its own file system.
            if (kind != SIDE_LOCAL && kind != SIDE_SHARE) names->SetFileSystem(fs);
            const bool objectStore = kind & (SIDE_MASK_OBJECT_STORE | SIDE_RAID);
            fs->AddRef();   // the layer takes this one over
            CSyncFileSys* layer = layers->newNameLayer(task.Encryption.bAsVYK, names, 0, objectStore ? 0 : 1,
                                                       static_cast<int>(task.Encryption.bAsZIP), fs);
            if (layer) {
                layer->SetErrorTable(errors);
                browsed = layer;
            } else {
                fs->Release();
            }
        }
    }
    if (go) {
        const DWORD options = SideBrowserOptions(kind);
        // The start folder as the side's file system names it.
        std::u16string start = side.szRootPath;
        if (report) {
            report->opened = true;
            report->options = options;
            report->nameLayer = browsed != fs;
            report->startFolder = start;
        }
        if (SELECT_FILE_WINDOW window = SideBrowserWindow())
            ok = window(owner, browsed, selection, start, options);
    }
    if (browsed != fs) browsed->Release();
    fs->Release();
    delete names;
    if (errors) errors->Release();
    return ok;
}
