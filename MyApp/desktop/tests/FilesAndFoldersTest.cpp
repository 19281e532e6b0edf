#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "desktop/FilesAndFolders.h"
#include "foundation/ShellApi.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

// The double-terminated layout as a list of texts.
std::vector<std::string> Parts(const WCHAR* buffer)
{
    std::vector<std::string> out;
    for (const WCHAR* p = buffer; *p; p += std::u16string_view(p).size() + 1) out.push_back(U8(p));
    return out;
}

} // namespace

TEST(FilesAndFoldersResult, FoldersFromTheListThenTheBoxAsFarAsTheyFit)
{
    TempDir dir;
    RunTool("mkdir '" + dir.Join("alpha") + "' '" + dir.Join("beta") + "' && touch '" + dir.Join("gamma.txt") + "'");
    const std::u16string folder = WideFromUtf8(dir.Path());
    const std::vector<std::u16string> names = {u"alpha", u"gamma.txt", u"beta"};
    const std::vector<bool> folders = {true, false, true};
    WCHAR buffer[512];
    ASSERT_EQ(3, BuildFilesAndFoldersResult(folder, names, folders, u"\"gamma.txt\"", buffer, 512));
    EXPECT_EQ((std::vector<std::string>{dir.Path() + "/", "alpha", "beta", "gamma.txt"}), Parts(buffer));
    const size_t end = dir.Path().size() + 2 + 6 + 5 + 10;   // every text with its terminator
    EXPECT_EQ(0, buffer[end]) << "the layout ends with a second terminator";

    // Room for the folder and "alpha" only: the walk ends there.
    const int tight = int(dir.Path().size() + 2 + 6 + 2);
    ASSERT_EQ(1, BuildFilesAndFoldersResult(folder, names, folders, u"\"gamma.txt\"", buffer, tight));
    EXPECT_EQ((std::vector<std::string>{dir.Path() + "/", "alpha"}), Parts(buffer));

    EXPECT_EQ(0, BuildFilesAndFoldersResult(folder, {}, {}, u"", buffer, 512));
    EXPECT_EQ(1, BuildFilesAndFoldersResult(folder, {}, {}, u"one name.txt", buffer, 512));
    EXPECT_EQ(2, BuildFilesAndFoldersResult(folder, {}, {}, u"\"a b\" \"c\"", buffer, 512));
    EXPECT_EQ((std::vector<std::string>{dir.Path() + "/", "a b", "c"}), Parts(buffer));
}

TEST(FilesAndFoldersPicker, ScriptedSelectionOfTwoFoldersAndAFile)
{
    TempDir dir;
    RunTool("mkdir '" + dir.Join("alpha") + "' '" + dir.Join("beta") + "' && touch '" + dir.Join("gamma.txt") + "' '" +
            dir.Join("other.txt") + "'");
    bool stayedOpen = false;
    bool scripted = false;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        ASSERT_NE(nullptr, view);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 4; }, 20000));
        // Select with nothing chosen: the picker stays.
        view->clearSelection();
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        stayedOpen = dialog->isVisible();
        // Chosen by name, in this order: the model may not have sorted its
        // rows yet, and the picker answers in the order of selection.
        for (const char* wanted : {"alpha", "beta", "gamma.txt"})
            for (int row = 0; row < 4; ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (index.data(QFileSystemModel::FileNameRole).toString() == QLatin1String(wanted))
                    view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        scripted = true;
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        if (dialog->isVisible()) dialog->reject();
    });
    WCHAR buffer[1024];
    const BOOL ok = SelectFilesAndFolders(nullptr, 0, 0, WideFromUtf8(dir.Path()).c_str(), buffer, 1024);
    EXPECT_TRUE(scripted);
    EXPECT_TRUE(stayedOpen);
    ASSERT_TRUE(ok);
    EXPECT_EQ((std::vector<std::string>{dir.Path() + "/", "alpha", "beta", "gamma.txt"}), Parts(buffer));
}

namespace {

// The folder pickers' callback: the start folder selected when the
// browser is ready, each new selection's path as its status text.
int ShowSelection(HWND browser, UINT message, LPARAM lParam, LPARAM start)
{
    if (message == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    if (message == BFFM_SELCHANGED && lParam) {
        WCHAR path[264] = {};
        if (ShellApi_GetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lParam), path))
            SendMessageW(browser, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

} // namespace

TEST(FilesAndFoldersPicker, TheShellBrowserShowsTheStatusTextItsCallbackSets)
{
    TempDir dir;
    RunTool("mkdir '" + dir.Join("Ünï #1") + "'");
    BindDesktopFolderBrowser();
    ShellApi_AddRef();
    const std::u16string start = WideFromUtf8(dir.Join("Ünï #1"));
    WCHAR name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    info.lpszTitle = u"Pick";
    info.ulFlags = BIF_STATUSTEXT | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES | BIF_SHAREABLE;
    info.lpfn = ShowSelection;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    QString status;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }, 20000));
        // The selection's path shows as the status line once it is there.
        QTest::qWaitFor([&] {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->isVisible() && label->text().endsWith(QStringLiteral("Ünï #1"))) status = label->text();
            return !status.isEmpty();
        }, 20000);
        dialog->reject();
    });
    EXPECT_EQ(nullptr, ShellApi_BrowseForFolder(&info));
    ShellApi_Release();
    EXPECT_EQ(QString::fromStdString(dir.Join("Ünï #1")), status);
}
