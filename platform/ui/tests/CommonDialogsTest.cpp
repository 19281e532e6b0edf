// The open, save, colour and folder dialogs, answered by a script that
// acts on the toolkit's dialog once it is shown.
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "UiTestSupport.h"
#include "platform/commdlg.h"

namespace {

// Runs f on the modal dialog once it shows (the dialog's own loop runs it).
template <typename D> void WhenShown(std::function<void(D*)> f)
{
    // The dialog call blocks in its own event loop, so f has to be queued before that call. The
    // zero timer fires on a pass of that loop.
    QTimer::singleShot(0, qApp, [f] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) {
            // No modal D yet, so it queues itself again for a later pass. This repeats until one
            // appears, so the call that follows must open a dialog of type D.
            WhenShown<D>(f);
            return;
        }
        f(d);
    });
}

// The length is passed along, so embedded nulls survive, and the returned string owns its
// characters.
std::u16string U(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())); }

// A temporary folder with known contents, removed with the object, so it has to outlive the
// dialogs that browse it.
struct CFolder {
    CFolder()
    {
        for (const char* name : {"a.txt", "b.log", "c.txt"}) {
            // Opening for writing is enough to create the empty file; f closes it at the end of
            // each round.
            QFile f(dir.filePath(QString::fromLatin1(name)));
            f.open(QIODevice::WriteOnly);
        }
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        QDir(dir.path()).mkdir(QStringLiteral("other"));
    }
    // Without a name this is the folder itself.
    QString Path(const char* name = nullptr) const { return name ? dir.filePath(QString::fromLatin1(name)) : dir.path(); }
    QTemporaryDir dir;
};

// The parts of a double-terminated result.
std::vector<std::u16string> Parts(const WCHAR* p)
{
    // Each step passes one string and its null, and an empty string ends the walk: for "dir",
    // "a.txt" it moves 4, then 6 units and stops on the closing null. The input must end in two
    // nulls, unless it is empty.
    std::vector<std::u16string> out;
    while (*p) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

// Pairs of label and patterns, each ended by a null, with an empty string closing the list. It has
// to stay an array, as a string built from the plain pointer would stop at the first null.
constexpr char16_t kFilter[] = u"Text File(*.txt)\0*.txt\0Logs and texts\0*.log;*.txt\0\0";

} // namespace

TEST(CommonDialogs, OpenReturnsThePathWithItsOffsets)
{
    CFolder f;
    const std::u16string initial = U(f.Path());
    WCHAR buffer[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilter;
    // Filters count from 1, so 2 is "Logs and texts".
    ofn.nFilterIndex = 2;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial.c_str();
    ofn.lpstrTitle = u"Import from File";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    // Filled in while the dialog runs and checked after it has closed.
    QString title, chosenFilter;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        chosenFilter = d->selectedNameFilter();
        d->selectFile(QStringLiteral("b.log"));
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the file
        // dialog's own version still runs.
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(QStringLiteral("Import from File"), title);
    // The label gains its patterns in brackets, with the semicolon turned into the space Qt
    // expects.
    EXPECT_EQ(QStringLiteral("Logs and texts (*.log *.txt)"), chosenFilter);
    const std::u16string path = U(f.Path("b.log"));
    EXPECT_EQ(path, std::u16string(buffer));
    // "b.log" is the last 5 units of the path, and "log", after the dot, the last 3.
    EXPECT_EQ(path.size() - 5, ofn.nFileOffset);
    EXPECT_EQ(path.size() - 3, ofn.nFileExtension);
    EXPECT_EQ(2u, ofn.nFilterIndex);

    // Cancelled: FALSE and no error.
    WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(0u, CommDlgExtendedError());
}

TEST(CommonDialogs, MultipleFilesComeAsTheFolderAndTheirNames)
{
    CFolder f;
    const std::u16string initial = U(f.Path());
    WCHAR buffer[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST;
    WhenShown<QFileDialog>([](QFileDialog* d) {
        // Several names go in as one string, each in quotes, and are looked up in the initial
        // folder.
        d->selectFile(QStringLiteral("\"a.txt\" \"c.txt\""));
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ((std::vector<std::u16string>{initial, u"a.txt", u"c.txt"}), Parts(buffer));
    // The first name starts after the folder and its null.
    EXPECT_EQ(initial.size() + 1, ofn.nFileOffset);

    // A buffer too small for the result: FNERR_BUFFERTOOSMALL and the size needed.
    WCHAR small[8] = {};
    ofn.lpstrFile = small;
    ofn.nMaxFile = 8;
    WhenShown<QFileDialog>([](QFileDialog* d) {
        d->selectFile(QStringLiteral("\"a.txt\" \"c.txt\""));
        static_cast<QDialog*>(d)->accept();
    });
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(FNERR_BUFFERTOOSMALL, CommDlgExtendedError());
    // The first unit holds the size needed: the folder and its null, 6 for each name with its
    // null, and the closing null. A folder of 20 units would need 34.
    EXPECT_EQ(initial.size() + 1 + 6 + 6 + 1, static_cast<size_t>(small[0]));
}

TEST(CommonDialogs, SaveAddsTheDefaultExtension)
{
    CFolder f;
    const std::u16string initial = U(f.Path());
    // The buffer is input as well as output: the name in it is what the dialog proposes.
    WCHAR buffer[MAX_PATH] = u"report";
    WCHAR title[64] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = u"CSV File(*.csv)\0*.csv\0\0";
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 64;
    ofn.lpstrInitialDir = initial.c_str();
    // The extension comes as a pattern here, yet the result must be "report.csv", without the star
    // or a second dot.
    ofn.lpstrDefExt = u"*.csv";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_LONGNAMES;
    QString proposed;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        // value(0) gives an empty string when nothing is selected, which fails the check below
        // instead of reading past the list.
        proposed = d->selectedFiles().value(0);
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    // Only the start is compared, so a proposal with or without the extension passes.
    EXPECT_TRUE(proposed.startsWith(f.Path("report"))) << proposed.toStdString();
    EXPECT_EQ(U(f.Path("report.csv")), std::u16string(buffer));
    EXPECT_EQ(std::u16string(u"report.csv"), std::u16string(title));
}

TEST(CommonDialogs, ColourStartsFromTheCurrentOneAndKeepsCustomColours)
{
    COLORREF custom[16] = {};
    // Every slot gets its own red, so a shifted copy would show: slot 3 is 30, and the last, 150,
    // still fits a BYTE.
    for (int i = 0; i < 16; ++i) custom[i] = RGB(static_cast<BYTE>(i * 10), 0, 0);
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = RGB(10, 20, 30);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    QColor start, seeded;
    WhenShown<QColorDialog>([&](QColorDialog* d) {
        start = d->currentColor();
        // Qt keeps custom colours for all colour dialogs together, not in d. Slot 3 shows that the
        // caller's array was loaded, and the change to slot 5 must come back into it.
        seeded = QColorDialog::customColor(3);
        QColorDialog::setCustomColor(5, QColor(1, 2, 3));
        d->setCurrentColor(QColor(200, 100, 50));
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(ChooseColorW(&cc));
    EXPECT_EQ(QColor(10, 20, 30), start);
    EXPECT_EQ(QColor(30, 0, 0), seeded);
    EXPECT_EQ(RGB(200, 100, 50), cc.rgbResult);
    EXPECT_EQ(RGB(1, 2, 3), custom[5]);
}

namespace {

// Shared by the test and the callback through the param pointer, so it must live until the picker
// returns. select is set beforehand; the other two are filled by the callback.
struct CBrowseLog {
    std::vector<UINT> messages;
    std::u16string select;
    std::vector<std::u16string> changes;
};

int BrowseCallback(HWND picker, UINT message, LPARAM lParam, LPARAM param)
{
    auto* log = reinterpret_cast<CBrowseLog*>(param);
    // Recorded before it is answered, so message 1 stays in front even if the send below leads to
    // another call in here.
    log->messages.push_back(message);
    if (message == 1) SendMessageW(picker, WM_USER + 103, TRUE, reinterpret_cast<LPARAM>(log->select.c_str()));
    // The text is copied, as the pointer need not stay valid after the callback returns.
    if (message == 2 && lParam) log->changes.emplace_back(reinterpret_cast<LPCWSTR>(lParam));
    return 0;
}

} // namespace

TEST(CommonDialogs, FolderPickerStartsWhereTheCallbackSaysAndReturnsTheFolder)
{
    CFolder f;
    CBrowseLog log;
    // Not the folder given as the start path, so ending up in "other" can be due only to the
    // callback.
    log.select = U(f.Path("other"));
    WCHAR path[MAX_PATH] = {};
    const std::u16string start = U(f.Path("sub"));
    // Copies no null; the zero-filled array supplies it.
    std::copy(start.begin(), start.end(), path);
    UIBROWSEFOLDERW info{};
    info.title = u"Pick a folder";
    info.flags = UIBF_FOLDERSONLY | UIBF_EDITBOX;
    info.path = path;
    info.callback = BrowseCallback;
    info.param = reinterpret_cast<LPARAM>(&log);
    QString shownAt;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        // Answer after the callback's selection (posted after the first show).
        QTimer::singleShot(0, d, [&shownAt, d] {
            shownAt = d->directory().absolutePath();
            static_cast<QDialog*>(d)->accept();
        });
    });
    ASSERT_TRUE(UiBrowseForFolderW(&info));
    // front() on an empty vector is undefined, so the test stops here if the callback was not
    // called.
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(1u, log.messages.front());
    EXPECT_EQ(f.Path("other"), shownAt);
    EXPECT_EQ(U(f.Path("other")), std::u16string(path));

    // Cancelled: FALSE, the path left alone.
    info.callback = nullptr;
    // path still holds "other" from the first run, and that must survive the cancel.
    WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(UiBrowseForFolderW(&info));
    EXPECT_EQ(U(f.Path("other")), std::u16string(path));
}

namespace {

// Shows the start path as the status text, as the folder pickers do.
int StatusCallback(HWND picker, UINT message, LPARAM, LPARAM param)
{
    // param already is the address of the status string, so it is passed on unchanged.
    if (message == 1) SendMessageW(picker, WM_USER + 104, 0, param);
    return 0;
}

} // namespace

TEST(CommonDialogs, FolderPickerShowsTheStatusTextItIsSent)
{
    CFolder f;
    WCHAR path[MAX_PATH] = {};
    const std::u16string status = u"Dossier: " + U(f.Path("sub"));
    UIBROWSEFOLDERW info{};
    info.flags = UIBF_STATUSTEXT | UIBF_SHAREABLE;
    info.path = path;
    info.callback = StatusCallback;
    info.param = reinterpret_cast<LPARAM>(status.c_str());
    QString shown;
    bool visible = false;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        // A second timer gives the callback's message time to arrive after the first show. With d
        // as its context it is dropped if d goes first.
        QTimer::singleShot(0, d, [&, d] {
            for (QLabel* label : d->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("Dossier: "))) {
                    shown = label->text();
                    // Read before reject(), because a label in a closed dialog is never visible.
                    visible = label->isVisible();
                }
            d->reject();
        });
    });
    EXPECT_FALSE(UiBrowseForFolderW(&info));
    EXPECT_EQ(QString::fromStdU16String(status), shown);
    EXPECT_TRUE(visible);
    // Without the flag there is no status line to show it.
    info.flags = 0;
    // The text of the first run has to go, or the empty check below would fail on it. The callback
    // is still set, so the text is sent this time too.
    shown.clear();
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        QTimer::singleShot(0, d, [&, d] {
            for (QLabel* label : d->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("Dossier: "))) shown = label->text();
            d->reject();
        });
    });
    EXPECT_FALSE(UiBrowseForFolderW(&info));
    EXPECT_TRUE(shown.isEmpty());
}
