#include "desktop/FilesAndFolders.h"

#include <algorithm>
#include <cstring>

#include "ResourceIds.h"
#include "foundation/FileUtils.h"
#include "foundation/ShellApi.h"
#include "platform/commdlg.h"
#include "platform/resources.h"
#include "platform/shelldlg.h"
#include "platform/wstr.h"

namespace {

struct Picker {
    WCHAR* buffer;
    int size;
};

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// Names of the box: "a" "b" runs to each closing quote, one blank after it
// skipped; an unquoted text is one name.
std::vector<std::u16string> BoxNames(const std::u16string& box)
{
    std::vector<std::u16string> out;
    if (box.empty()) return out;
    if (box[0] != u'"') {
        out.push_back(box);
        return out;
    }
    size_t i = 0;
    while (i < box.size()) {
        if (box[i] != u'"') {
            ++i;
            continue;
        }
        const size_t end = box.find(u'"', i + 1);
        const std::u16string name = box.substr(i + 1, end == std::u16string::npos ? std::u16string::npos : end - i - 1);
        if (!name.empty()) out.push_back(name);
        if (end == std::u16string::npos) break;
        i = end + 1;
        if (i < box.size() && box[i] == u' ') ++i;
    }
    return out;
}

BOOL OnAccept(void* context, const std::u16string& folder, const std::vector<std::u16string>& names,
              const std::vector<bool>& isFolder, const std::u16string& nameBox)
{
    auto* p = static_cast<Picker*>(context);
    return BuildFilesAndFoldersResult(folder, names, isFolder, nameBox, p->buffer, p->size) > 0;
}

std::u16string LoadText(UINT id)
{
    WCHAR text[1024] = {};
    return LoadStringW(nullptr, id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}

LPITEMIDLIST BrowseWithToolkit(BROWSEINFOW* info)
{
    WCHAR path[MAX_PATH] = {};
    if (info->pidlRoot) ShellApi_GetPathFromIDList(info->pidlRoot, path);
    UINT flags = 0;
    if (info->ulFlags & BIF_RETURNONLYFSDIRS) flags |= UIBF_FOLDERSONLY;
    if (info->ulFlags & BIF_EDITBOX) flags |= UIBF_EDITBOX;
    if (info->ulFlags & BIF_BROWSEINCLUDEFILES) flags |= UIBF_INCLUDEFILES;
    if (info->ulFlags & BIF_STATUSTEXT) flags |= UIBF_STATUSTEXT;
    if (info->ulFlags & BIF_SHAREABLE) flags |= UIBF_SHAREABLE;
    UIBROWSEFOLDERW request = {info->hwndOwner, info->lpszTitle, flags, path, info->lpfn, info->lParam};
    if (!UiBrowseForFolderW(&request)) return nullptr;
    if (info->pszDisplayName) {
        const WCHAR* slash = WcsRChr(path, u'/');
        lstrcpynW(info->pszDisplayName, slash && slash[1] ? slash + 1 : path, MAX_PATH);
    }
    return ShellApi_IDListFromPath(path);
}

} // namespace

int BuildFilesAndFoldersResult(const std::u16string& folder, const std::vector<std::u16string>& names,
                               const std::vector<bool>& isFolder, const std::u16string& nameBox, WCHAR* buffer,
                               int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    std::u16string base = folder;
    if (base.empty() || !IsSeparator(base.back())) base += u'/';
    if (int(base.size()) + 2 >= size) return 0;   // no room for the folder: stays open
    std::memcpy(buffer, base.c_str(), (base.size() + 1) * sizeof(WCHAR));
    size_t used = base.size() + 1;
    int added = 0;
    std::vector<std::u16string> taken;
    // false when the name did not fit: nothing further is added.
    auto append = [&](const std::u16string& name) {
        if (used + name.size() + 2 >= size_t(size)) return false;
        std::memcpy(buffer + used, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        used += name.size() + 1;
        taken.push_back(name);
        ++added;
        return true;
    };
    bool full = false;
    for (size_t i = 0; i < names.size() && !full; ++i) {
        const bool folderItem = i < isFolder.size() ? isFolder[i] : PathKind((base + names[i]).c_str()) == 2;
        if (!folderItem || names[i].empty() || names[i].find_first_of(u"/\\") != std::u16string::npos) continue;
        full = !append(names[i]);
    }
    if (!full) {
        // The box mirrors the selected files; files selected in the list
        // that it lacks follow it.
        std::vector<std::u16string> files = BoxNames(nameBox);
        for (size_t i = 0; i < names.size(); ++i)
            if (i < isFolder.size() && !isFolder[i]) files.push_back(names[i]);
        for (const std::u16string& name : files) {
            if (name.empty() || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
            if (!append(name)) break;
        }
    }
    buffer[used] = 0;
    return added;
}

BOOL SelectFilesAndFolders(HWND owner, UINT titleId, UINT filterId, LPCWSTR initialFolder, WCHAR* buffer, int size)
{
    if (!buffer || size <= 2) return FALSE;
    buffer[0] = 0;
    const std::u16string title = LoadText(titleId);
    std::u16string filter = LoadText(filterId);
    std::replace(filter.begin(), filter.end(), u'|', u'\0');
    filter.push_back(0);
    const std::u16string okText = LoadText(IDS_PICKER_SELECT);
    const std::u16string label = LoadText(IDS_PICKER_NAME_LABEL);
    Picker picker{buffer, size};
    UI_FILES_AND_FOLDERS request = {owner,
                                    title.c_str(),
                                    filter.size() > 1 ? filter.c_str() : nullptr,
                                    initialFolder,
                                    okText.empty() ? nullptr : okText.c_str(),
                                    label.empty() ? nullptr : label.c_str(),
                                    &OnAccept,
                                    &picker};
    if (UiPickFilesAndFolders(&request) == IDOK) return TRUE;
    buffer[0] = 0;
    return FALSE;
}

void BindDesktopFolderBrowser() { ShellApi_SetFolderBrowser(&BrowseWithToolkit); }
