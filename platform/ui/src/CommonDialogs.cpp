// Open, save, colour and folder dialogs: the toolkit's own widgets (never
// the desktop's native dialogs, so they look and behave the same under
// every desktop and under the test server), filled from and read back into
// the records the program passes.
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStorageInfo>
#include <QUrl>
#include <QTimer>
#include <vector>

#include "UiWindow.h"
#include "platform/commdlg.h"
#include "platform/errors.h"

using namespace tvx_ui;

namespace {

thread_local DWORD t_dialogError = 0;

QWidget* OwnerWidget(HWND owner)
{
    CUiWnd* w = owner ? Find(owner) : nullptr;
    return w ? w->widget->window() : nullptr;
}

// "Text File(*.txt)" with "*.txt;*.log" becomes "Text File(*.txt) (*.txt *.log)":
// the toolkit takes the patterns from the last parentheses.
QStringList NameFilters(LPCWSTR filter)
{
    QStringList out;
    if (!filter) return out;
    for (const char16_t* p = filter; *p;) {
        const QString description = ToQ(reinterpret_cast<LPCWSTR>(p));
        p += description.size() + 1;
        if (!*p) break;
        QString patterns = ToQ(reinterpret_cast<LPCWSTR>(p));
        p += patterns.size() + 1;
        patterns.replace(u';', u' ');
        out << description + QStringLiteral(" (") + patterns.simplified() + u')';
    }
    return out;
}

QString Native(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path)); }

// Writes text and its terminator into a buffer of size characters.
bool Put(std::u16string& out, const QString& text)
{
    out += FromQ(text);
    out += u'\0';
    return true;
}

BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save)
{
    t_dialogError = 0;
    if (!ofn || ofn->lStructSize < sizeof(DWORD) * 2 || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    const DWORD flags = ofn->Flags;
    const bool multi = !save && (flags & OFN_ALLOWMULTISELECT);
    QFileDialog fd(OwnerWidget(ofn->hwndOwner));
    fd.setOption(QFileDialog::DontUseNativeDialog);
    fd.setOption(QFileDialog::DontConfirmOverwrite, !(flags & OFN_OVERWRITEPROMPT));
    fd.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    fd.setFileMode(save ? QFileDialog::AnyFile
                        : multi ? QFileDialog::ExistingFiles
                                : (flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (ofn->lpstrTitle) fd.setWindowTitle(ToQ(ofn->lpstrTitle));
    else fd.setWindowTitle(save ? QStringLiteral("Save As") : QStringLiteral("Open"));
    if (flags & OFN_FORCESHOWHIDDEN) fd.setFilter(fd.filter() | QDir::Hidden);
    const QStringList filters = NameFilters(ofn->lpstrFilter);
    if (!filters.isEmpty()) {
        fd.setNameFilters(filters);
        const int index = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= static_cast<DWORD>(filters.size()) ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
        fd.selectNameFilter(filters[index]);
    }
    if (ofn->lpstrDefExt && *ofn->lpstrDefExt) {
        QString ext = ToQ(ofn->lpstrDefExt);
        if (ext.startsWith(QStringLiteral("*."))) ext = ext.mid(2);
        if (ext.startsWith(u'.')) ext = ext.mid(1);
        if (!ext.contains(u'*')) fd.setDefaultSuffix(ext);
    }
    // The name to start with, and the folder: the name's own, else the initial one.
    const QString start = ToQ(ofn->lpstrFile, static_cast<int>(std::char_traits<char16_t>::length(ofn->lpstrFile) < ofn->nMaxFile
                                                                    ? std::char_traits<char16_t>::length(ofn->lpstrFile)
                                                                    : ofn->nMaxFile - 1));
    QString folder = ofn->lpstrInitialDir ? ToQ(ofn->lpstrInitialDir) : QString();
    QString name = start;
    if (!start.isEmpty() && QFileInfo(start).isAbsolute()) {
        folder = QFileInfo(start).absolutePath();
        name = QFileInfo(start).fileName();
    }
    if (!folder.isEmpty()) fd.setDirectory(folder);
    if (!name.isEmpty()) fd.selectFile(name);
    if (fd.exec() != QDialog::Accepted) return FALSE;
    const QStringList files = fd.selectedFiles();
    if (files.isEmpty()) return FALSE;
    if (!filters.isEmpty()) ofn->nFilterIndex = static_cast<DWORD>(filters.indexOf(fd.selectedNameFilter()) + 1);
    std::u16string result;
    WORD offset = 0, extension = 0;
    if (files.size() == 1) {
        const QString path = Native(files.front());
        const QString leaf = QFileInfo(path).fileName();
        Put(result, path);
        offset = static_cast<WORD>(path.size() - leaf.size());
        const int dot = leaf.lastIndexOf(u'.');
        extension = dot > 0 ? static_cast<WORD>(offset + dot + 1) : 0;
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
            const std::u16string title = FromQ(leaf);
            if (title.size() < ofn->nMaxFileTitle) {
                std::copy(title.begin(), title.end(), ofn->lpstrFileTitle);
                ofn->lpstrFileTitle[title.size()] = 0;
            }
        }
    } else {
        // The folder, then each name, then one terminator more.
        Put(result, Native(QFileInfo(files.front()).absolutePath()));
        offset = static_cast<WORD>(result.size());
        for (const QString& f : files) Put(result, QFileInfo(f).fileName());
    }
    result += u'\0';
    const size_t needed = files.size() == 1 ? result.size() - 1 : result.size();
    if (needed > ofn->nMaxFile) {
        t_dialogError = FNERR_BUFFERTOOSMALL;
        if (ofn->nMaxFile >= 2) {
            ofn->lpstrFile[0] = static_cast<WCHAR>(needed & 0xFFFF);
            ofn->lpstrFile[1] = static_cast<WCHAR>(needed >> 16);
        }
        return FALSE;
    }
    std::copy(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(needed), ofn->lpstrFile);
    ofn->nFileOffset = offset;
    ofn->nFileExtension = extension;
    return TRUE;
}

// ---- folder picker ----

constexpr UINT kSetSelection = WM_USER + 103;
constexpr UINT kSetStatusText = WM_USER + 104;

struct CPicker {
    QFileDialog* dialog = nullptr;
    QLabel* status = nullptr;   // with UIBF_STATUSTEXT
    UIBROWSECALLBACK callback = nullptr;
    LPARAM param = 0;
    bool selecting = false;     // inside a selection the callback made
};

// The picker's handle for its callback: a hidden window of the layer
// whose messages reach the toolkit's dialog.
LRESULT PickerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* p = reinterpret_cast<CPicker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (p && p->dialog && message == kSetSelection && lParam) {
        const QString path = ToQ(reinterpret_cast<LPCWSTR>(lParam));
        const QFileInfo info(path);
        p->dialog->setDirectory(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
        if (!info.isDir()) p->dialog->selectFile(info.fileName());
        // The new selection is told, as the shell's browser does.
        if (p->callback && !p->selecting) {
            p->selecting = true;
            const std::u16string chosen = FromQ(Native(info.absoluteFilePath()));
            p->callback(hwnd, 2, reinterpret_cast<LPARAM>(chosen.c_str()), p->param);
            p->selecting = false;
        }
        return TRUE;
    }
    if (p && p->dialog && message == kSetStatusText) {
        if (p->status) p->status->setText(lParam ? ToQ(reinterpret_cast<LPCWSTR>(lParam)) : QString());
        return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A line across the dialog below its own rows.
void AddStatusLine(QFileDialog& fd, CPicker& picker)
{
    auto* grid = qobject_cast<QGridLayout*>(fd.layout());
    if (!grid) return;
    picker.status = new QLabel(&fd);
    picker.status->setObjectName(QStringLiteral("tvx_status"));
    picker.status->setTextFormat(Qt::PlainText);
    grid->addWidget(picker.status, grid->rowCount(), 0, 1, grid->columnCount());
}

// The mounted network shares as places beside the dialog's own.
void AddNetworkPlaces(QFileDialog& fd)
{
    static const QByteArrayList kTypes = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "fuse.sshfs", "fuse.gvfsd-fuse"};
    QList<QUrl> places = fd.sidebarUrls();
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QUrl url = QUrl::fromLocalFile(volume.rootPath());
        if (kTypes.contains(volume.fileSystemType()) && !places.contains(url)) places << url;
    }
    fd.setSidebarUrls(places);
}

HWND MakePickerWindow(CPicker& picker)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PickerProc;
        wc.lpszClassName = u"TvxFolderPicker";
        RegisterClassExW(&wc);
        registered = true;
    }
    const HWND hwnd = CreateWindowExW(0, u"TvxFolderPicker", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&picker));
    return hwnd;
}

} // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, false); }

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, true); }

DWORD CommDlgExtendedError() { return t_dialogError; }

BOOL ChooseColorW(CHOOSECOLORW* cc)
{
    t_dialogError = 0;
    if (!cc || cc->lStructSize < sizeof(DWORD) * 2) {
        t_dialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    auto qcolor = [](COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); };
    if (cc->lpCustColors)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) QColorDialog::setCustomColor(i, qcolor(cc->lpCustColors[i]));
    QColorDialog dialog(OwnerWidget(cc->hwndOwner));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QStringLiteral("Color"));
    if (cc->Flags & CC_RGBINIT) dialog.setCurrentColor(qcolor(cc->rgbResult));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (cc->lpCustColors)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
            const QColor c = QColorDialog::customColor(i);
            cc->lpCustColors[i] = RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
        }
    if (!accepted) return FALSE;
    const QColor c = dialog.selectedColor();
    cc->rgbResult = RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
    return TRUE;
}

BOOL UiBrowseForFolderW(UIBROWSEFOLDERW* info)
{
    t_dialogError = 0;
    if (!info || !info->path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QFileDialog fd(OwnerWidget(info->owner));
    fd.setOption(QFileDialog::DontUseNativeDialog);
    fd.setFileMode(QFileDialog::Directory);
    fd.setOption(QFileDialog::ShowDirsOnly, !(info->flags & UIBF_INCLUDEFILES));
    fd.setWindowTitle(info->title ? ToQ(info->title) : QStringLiteral("Browse for Folder"));
    const QString start = ToQ(info->path);
    if (!start.isEmpty()) fd.setDirectory(start);
    CPicker picker;
    picker.dialog = &fd;
    picker.callback = info->callback;
    picker.param = info->param;
    if (info->flags & UIBF_STATUSTEXT) AddStatusLine(fd, picker);
    if (info->flags & UIBF_SHAREABLE) AddNetworkPlaces(fd);
    const HWND handle = info->callback ? MakePickerWindow(picker) : nullptr;
    if (handle) {
        const UIBROWSECALLBACK callback = info->callback;
        const LPARAM param = info->param;
        QObject::connect(&fd, &QFileDialog::currentChanged, &fd, [handle, callback, param](const QString& path) {
            const std::u16string p = FromQ(Native(path));
            callback(handle, 2, reinterpret_cast<LPARAM>(p.c_str()), param);
        });
        QObject::connect(&fd, &QFileDialog::directoryEntered, &fd, [handle, callback, param](const QString& path) {
            const std::u16string p = FromQ(Native(path));
            callback(handle, 2, reinterpret_cast<LPARAM>(p.c_str()), param);
        });
        // Initialised once the dialog shows, as the shell's browser does.
        QTimer::singleShot(0, &fd, [handle, callback, param] { callback(handle, 1, 0, param); });
    }
    const bool accepted = fd.exec() == QDialog::Accepted;
    if (handle) DestroyWindow(handle);
    const QStringList chosen = fd.selectedFiles();
    if (!accepted || chosen.isEmpty()) return FALSE;
    const std::u16string path = FromQ(Native(chosen.front()));
    if (path.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::copy(path.begin(), path.end(), info->path);
    info->path[path.size()] = 0;
    return TRUE;
}
