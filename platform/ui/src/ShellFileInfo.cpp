// SHGetFileInfoW over the toolkit's MIME database (the shared MIME info of
// the system) and its icon theme look-up (the desktop's theme).
#include "platform/shellinfo.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>
#include <algorithm>
#include <map>
#include <mutex>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace tvx_ui;

namespace {

// The system image lists: one index per icon, the same in both.
struct CSystemIcons {
    std::mutex lock;
    HIMAGELIST small = nullptr;
    HIMAGELIST large = nullptr;
    std::map<QString, int> indexes;   // by icon key
};

CSystemIcons& SystemIcons()
{
    static auto* s = new CSystemIcons;
    return *s;
}

// The icon for a type: its own, its generic one, else the style's plain
// file or folder. key names it for the image lists.
QIcon TypeIcon(const QMimeType& type, bool folder, bool open, QString& key)
{
    QStringList names;
    if (folder && open) names << QStringLiteral("folder-open");
    names << type.iconName() << type.genericIconName();
    if (folder) names << QStringLiteral("folder");
    for (const QString& name : names) {
        if (name.isEmpty() || !QIcon::hasThemeIcon(name)) continue;
        key = QStringLiteral("theme:") + name;
        return QIcon::fromTheme(name);
    }
    const QStyle::StandardPixmap sp = !folder ? QStyle::SP_FileIcon : open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon;
    key = QStringLiteral("style:") + QString::number(static_cast<int>(sp));
    return QApplication::style()->standardIcon(sp);
}

QImage Cell(const QIcon& icon, int size)
{
    QImage cell(size, size, QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    QPainter p(&cell);
    icon.paint(&p, QRect(0, 0, size, size));
    p.end();
    return cell;
}

int SystemIndex(const QIcon& icon, const QString& key)
{
    CSystemIcons& s = SystemIcons();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.small) {
        s.small = ImageList_Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), ILC_COLOR32 | ILC_MASK, 64, 16);
        s.large = ImageList_Create(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), ILC_COLOR32 | ILC_MASK, 64, 16);
        SetImageListShared(s.small);
        SetImageListShared(s.large);
    }
    const auto it = s.indexes.find(key);
    if (it != s.indexes.end()) return it->second;
    const int index = AppendImageListCell(s.small, Cell(icon, ImageListSize(s.small).width()));
    AppendImageListCell(s.large, Cell(icon, ImageListSize(s.large).width()));
    s.indexes[key] = index;
    return index;
}

void CopyText(const QString& text, WCHAR* out, size_t size)
{
    const std::u16string t = FromQ(text.left(static_cast<int>(size) - 1));
    std::copy(t.begin(), t.end(), out);
    out[t.size()] = 0;
}

} // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT infoSize, UINT flags)
{
    if (!path || (info && infoSize < sizeof(SHFILEINFOW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool wantIcon = (flags & (SHGFI_ICON | SHGFI_SYSICONINDEX)) != 0;
    if (wantIcon && !(qobject_cast<QApplication*>(QCoreApplication::instance()) && IsGuiThread())) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // An item list is its path (platform/shellfolders.h).
    const QString name = ToQ(reinterpret_cast<LPCWSTR>(path));
    bool folder = false;
    QMimeDatabase db;
    QMimeType type;
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A bare extension (".pdf") is the type of any name with it.
        QString file = QFileInfo(name).fileName();
        if (file.lastIndexOf(u'.') == 0) file.prepend(u'x');
        type = folder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                      : db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    } else {
        const DWORD real = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path));
        if (real == INVALID_FILE_ATTRIBUTES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        folder = (real & FILE_ATTRIBUTE_DIRECTORY) != 0;
        type = db.mimeTypeForFile(name);
    }
    if (!info) return 1;
    DWORD_PTR result = 1;
    if (flags & SHGFI_DISPLAYNAME) {
        QString shown = name;
        while (shown.size() > 1 && shown.endsWith(u'/')) shown.chop(1);
        const qsizetype slash = shown.lastIndexOf(u'/');
        if (slash >= 0 && slash + 1 < shown.size()) shown = shown.mid(slash + 1);
        CopyText(shown, info->szDisplayName, MAX_PATH);
    }
    if (flags & SHGFI_TYPENAME) CopyText(type.comment(), info->szTypeName, 80);
    if (wantIcon) {
        QString key;
        const QIcon icon = TypeIcon(type, folder, (flags & SHGFI_OPENICON) != 0, key);
        const bool small = (flags & SHGFI_SMALLICON) != 0;
        if (flags & SHGFI_SYSICONINDEX) {
            info->iIcon = SystemIndex(icon, key);
            result = reinterpret_cast<DWORD_PTR>(small ? SystemIcons().small : SystemIcons().large);
        }
        if (flags & SHGFI_ICON)
            info->hIcon = IconFromImage(Cell(icon, GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON)));
    }
    return result;
}
