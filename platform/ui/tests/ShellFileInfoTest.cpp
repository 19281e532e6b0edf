// File types and icons as the shell gives them: names from the shared
// MIME database, icons from an icon theme the test makes.
#include <QDir>
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>
#include <string>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/istream.h"
#include "platform/shellinfo.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// A theme of one-colour icons: PDF red, the generic file blue, folders
// green (closed) and yellow (open).
struct CTheme {
    CTheme()
    {
        const QString root = QString::fromStdString(dir.Join("icons/tvxtest"));
        QString dirs;
        QString sections;
        for (int size : {16, 32})
            for (const char* context : {"mimetypes", "places"}) {
                const QString sub = QStringLiteral("%1x%1/%2").arg(size).arg(QLatin1String(context));
                QDir().mkpath(root + u'/' + sub);
                dirs += (dirs.isEmpty() ? QString() : QStringLiteral(",")) + sub;
                sections += QStringLiteral("[%1]\nSize=%2\nType=Fixed\n\n").arg(sub).arg(size);
                const bool places = QLatin1String(context) == QLatin1String("places");
                const std::pair<const char*, Qt::GlobalColor> icons[] = {
                    {"application-pdf", Qt::red}, {"application-x-generic", Qt::blue}};
                const std::pair<const char*, Qt::GlobalColor> folders[] = {{"folder", Qt::green},
                                                                           {"folder-open", Qt::yellow}};
                for (const auto& [name, colour] : places ? folders : icons) {
                    QImage image(size, size, QImage::Format_ARGB32);
                    image.fill(colour);
                    image.save(root + u'/' + sub + u'/' + QLatin1String(name) + QStringLiteral(".png"));
                }
            }
        QFile index(root + QStringLiteral("/index.theme"));
        index.open(QIODevice::WriteOnly);
        index.write(QStringLiteral("[Icon Theme]\nName=tvxtest\nDirectories=%1\n\n%2").arg(dirs, sections).toUtf8());
        index.close();
        oldPaths = QIcon::themeSearchPaths();
        oldName = QIcon::themeName();
        QIcon::setThemeSearchPaths({QString::fromStdString(dir.Join("icons"))});
        QIcon::setThemeName(QStringLiteral("tvxtest"));
    }
    ~CTheme()
    {
        QIcon::setThemeSearchPaths(oldPaths);
        QIcon::setThemeName(oldName);
    }
    TempDir dir;
    QStringList oldPaths;
    QString oldName;
};

struct CInfo {
    SHFILEINFOW info{};
    DWORD_PTR result = 0;
};

CInfo Ask(const std::u16string& path, DWORD attributes, UINT flags)
{
    CInfo c;
    c.result = SHGetFileInfoW(path.c_str(), attributes, &c.info, sizeof c.info, flags);
    return c;
}

// The colour in the middle of a system image.
QRgb Middle(DWORD_PTR list, int index)
{
    const QImage cell = tvx_ui::ImageListCell(reinterpret_cast<HIMAGELIST>(list), index);
    return cell.isNull() ? 0 : cell.pixel(cell.width() / 2, cell.height() / 2) & 0xFFFFFF;
}

std::u16string U(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

} // namespace

TEST(ShellFileInfo, TypeNamesComeFromTheSharedMimeDatabase)
{
    // The database's own English comment, read by another tool.
    std::string comment;
    ASSERT_EQ(0, RunTool("sed -n 's|^ *<comment>\\(.*\\)</comment>|\\1|p' /usr/share/mime/application/pdf.xml | head -1",
                         &comment));
    while (!comment.empty() && comment.back() == '\n') comment.pop_back();
    ASSERT_FALSE(comment.empty());
    CInfo byName = Ask(u"x.pdf", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
    ASSERT_NE(0u, byName.result);
    EXPECT_EQ(U(comment), std::u16string(byName.info.szTypeName));
    EXPECT_EQ(u"x.pdf", std::u16string(byName.info.szDisplayName));

    // A real file is looked at; a missing one is no file without the flag.
    TempDir dir;
    const std::string pdf = dir.Join("Ünï #1.pdf");
    ASSERT_EQ(0, RunTool("printf '%%PDF-1.4\\n' > '" + pdf + "'"));
    CInfo real = Ask(U(pdf), 0, SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
    ASSERT_NE(0u, real.result);
    EXPECT_EQ(U(comment), std::u16string(real.info.szTypeName));
    EXPECT_EQ(u"Ünï #1.pdf", std::u16string(real.info.szDisplayName));
    EXPECT_EQ(0u, Ask(U(dir.Join("missing.pdf")), 0, SHGFI_TYPENAME).result);

    // An item list is its path.
    LPITEMIDLIST list = nullptr;
    const std::u16string folder = U(dir.Path());
    list = static_cast<LPITEMIDLIST>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
    std::copy(folder.c_str(), folder.c_str() + folder.size() + 1, reinterpret_cast<WCHAR*>(list));
    SHFILEINFOW info{};
    ASSERT_NE(0u, SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME));
    EXPECT_EQ(folder.substr(folder.rfind(u'/') + 1), std::u16string(info.szDisplayName));
    CoTaskMemFree(list);
}

TEST(ShellFileInfo, SystemIconIndexesAreOnePerTypeFromTheTheme)
{
    CTheme theme;
    constexpr UINT kSmall = SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
    const CInfo upper = Ask(u".PDF", FILE_ATTRIBUTE_NORMAL, kSmall);
    const CInfo lower = Ask(u".pdf", FILE_ATTRIBUTE_NORMAL, kSmall);
    const CInfo unknown = Ask(u"data.zzqq", FILE_ATTRIBUTE_NORMAL, kSmall);
    const CInfo closed = Ask(u"folder", FILE_ATTRIBUTE_DIRECTORY, kSmall);
    const CInfo open = Ask(u"folder", FILE_ATTRIBUTE_DIRECTORY, kSmall | SHGFI_OPENICON);
    ASSERT_NE(0u, upper.result);
    // One shared list for every answer of a size.
    for (const CInfo* c : {&lower, &unknown, &closed, &open}) EXPECT_EQ(upper.result, c->result);
    EXPECT_EQ(upper.info.iIcon, lower.info.iIcon);
    EXPECT_EQ(qRgb(255, 0, 0) & 0xFFFFFF, Middle(upper.result, upper.info.iIcon));
    EXPECT_EQ(qRgb(0, 0, 255) & 0xFFFFFF, Middle(unknown.result, unknown.info.iIcon));
    EXPECT_EQ(qRgb(0, 255, 0) & 0xFFFFFF, Middle(closed.result, closed.info.iIcon));
    EXPECT_EQ(qRgb(255, 255, 0) & 0xFFFFFF, Middle(open.result, open.info.iIcon));
    EXPECT_EQ(16, tvx_ui::ImageListSize(reinterpret_cast<HIMAGELIST>(upper.result)).width());

    // The large list has the same index for the same image, and the
    // indexes stay: asking again adds nothing.
    const CInfo large = Ask(u"y.pdf", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX);
    ASSERT_NE(upper.result, large.result);
    EXPECT_EQ(upper.info.iIcon, large.info.iIcon);
    EXPECT_EQ(32, tvx_ui::ImageListSize(reinterpret_cast<HIMAGELIST>(large.result)).width());
    EXPECT_EQ(qRgb(255, 0, 0) & 0xFFFFFF, Middle(large.result, large.info.iIcon));
    auto* small = reinterpret_cast<HIMAGELIST>(upper.result);
    const int count = ImageList_GetImageCount(small);
    EXPECT_EQ(count, ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(large.result)));
    EXPECT_EQ(unknown.info.iIcon, Ask(u"other.qqzz", FILE_ATTRIBUTE_NORMAL, kSmall).info.iIcon);
    EXPECT_EQ(count, ImageList_GetImageCount(small));
    // The shared list outlives a caller's destroy; a duplicate is the
    // caller's own.
    EXPECT_FALSE(ImageList_Destroy(small));
    EXPECT_EQ(count, ImageList_GetImageCount(small));
    HIMAGELIST own = ImageList_Duplicate(small);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(count, ImageList_GetImageCount(own));
    EXPECT_EQ(qRgb(255, 0, 0) & 0xFFFFFF, Middle(reinterpret_cast<DWORD_PTR>(own), upper.info.iIcon));
    EXPECT_TRUE(ImageList_Destroy(own));

    // An icon of its own for the caller.
    const CInfo icon = Ask(u"z.pdf", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_SMALLICON);
    ASSERT_NE(nullptr, icon.info.hIcon);
    const QImage picture = tvx_ui::IconImage(icon.info.hIcon);
    EXPECT_EQ(16, picture.width());
    EXPECT_EQ(qRgb(255, 0, 0) & 0xFFFFFF, picture.pixel(8, 8) & 0xFFFFFF);
    EXPECT_TRUE(DestroyIcon(icon.info.hIcon));
}
