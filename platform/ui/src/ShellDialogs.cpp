#include "platform/shelldlg.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "UiWindow.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"

namespace {

QString Q(LPCWSTR text) { return text ? QString::fromUtf16(text) : QString(); }
std::u16string W(const QString& text) { return text.toStdU16String(); }

QWidget* OwnerWidget(HWND owner)
{
    tvx_ui::CUiWnd* w = owner ? tvx_ui::Find(owner) : nullptr;
    return w ? w->widget : nullptr;
}

// "Text files (*.txt *.doc)" from the pairs.
QStringList NameFilters(LPCWSTR filter)
{
    QStringList out;
    for (const WCHAR* p = filter; p && *p;) {
        const QString description = Q(p);
        p += description.size() + 1;
        if (!*p) break;
        QString patterns = Q(p);
        p += patterns.size() + 1;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

// Accepting is taken over: the caller decides from the folder, the list's
// selection and the name box.
class CFilesAndFoldersDialog : public QFileDialog {
public:
    CFilesAndFoldersDialog(QWidget* parent, const UI_FILES_AND_FOLDERS& r) : QFileDialog(parent), m_request(r)
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setOption(QFileDialog::DontResolveSymlinks, true);
        setFileMode(QFileDialog::ExistingFiles);
        setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        setWindowTitle(Q(r.title));
        const QStringList filters = NameFilters(r.filter);
        if (!filters.isEmpty()) setNameFilters(filters);
        if (r.initialFolder && *r.initialFolder) setDirectory(Q(r.initialFolder));
        if (r.okText) setLabelText(QFileDialog::Accept, Q(r.okText).remove(QLatin1Char('&')));
        if (r.nameLabel) setLabelText(QFileDialog::FileName, Q(r.nameLabel).replace(QLatin1Char('&'), QString()));
        if (QLineEdit* box = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) box->setReadOnly(true);
        for (const char* name : {"listView", "treeView"})
            if (auto* view = findChild<QAbstractItemView*>(QLatin1String(name)))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

    void accept() override
    {
        QString folder = directory().absolutePath();
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        std::vector<std::u16string> names;
        std::vector<bool> folders;
        auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (view && view->selectionModel()) {
            for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
                const QString name = index.data(QFileSystemModel::FileNameRole).toString();
                if (name.isEmpty()) continue;
                names.push_back(W(name));
                folders.push_back(QFileInfo(folder + name).isDir());
            }
        }
        QString box;
        if (QLineEdit* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) box = edit->text();
        if (m_request.onAccept && m_request.onAccept(m_request.context, W(folder), names, folders, W(box)))
            done(QDialog::Accepted);
    }

private:
    UI_FILES_AND_FOLDERS m_request;
};

} // namespace

INT_PTR UiPickFilesAndFolders(const UI_FILES_AND_FOLDERS* request)
{
    if (!request || !UiIsGuiThread()) return -1;
    CFilesAndFoldersDialog dialog(OwnerWidget(request->owner), *request);
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
