// File types and icons as the shell gives them: names from the shared
// MIME database, icons from an icon theme the test makes.
#include <QBuffer>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "CommonControls.h"
#include "UiTestIds.h"
#include "UiWindow.h"
#include "platform/istream.h"
#include "platform/resources.h"
#include "platform/shellinfo.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// A theme of one-colour icons: PDF red, the generic file blue, folders
// green (closed) and yellow (open).
struct CTheme {
    // Writes the eight PNG files and the index first and switches the theme on last, so the first
    // icon lookup already finds a complete theme on disk.
    CTheme()
    {
        const QString root = QString::fromStdString(dir.Join("icons/tvxtest"));
        QString dirs;
        QString sections;
        for (int size : {16, 32})
            for (const char* context : {"mimetypes", "places"}) {
                // The same string is the folder, the entry in Directories and the section name,
                // and the three must agree for the icons to be found. Size 16 with "places" gives
                // "16x16/places".
                const QString sub = QStringLiteral("%1x%1/%2").arg(size).arg(QLatin1String(context));
                QDir().mkpath(root + u'/' + sub);
                dirs += (dirs.isEmpty() ? QString() : QStringLiteral(",")) + sub;
                sections += QStringLiteral("[%1]\nSize=%2\nType=Fixed\n\n").arg(sub).arg(size);
                // Compared as strings, since == on two const char* would compare addresses.
                const bool places = QLatin1String(context) == QLatin1String("places");
                const std::pair<const char*, Qt::GlobalColor> icons[] = {
                    {"application-pdf", Qt::red}, {"application-x-generic", Qt::blue}};
                const std::pair<const char*, Qt::GlobalColor> folders[] = {{"folder", Qt::green},
                                                                           {"folder-open", Qt::yellow}};
                // Both arrays have the same type and length, which is what lets ?: yield an array
                // to loop over. A third entry in one of them needs a third in the other.
                for (const auto& [name, colour] : places ? folders : icons) {
                    QImage image(size, size, QImage::Format_ARGB32);
                    image.fill(colour);
                    image.save(root + u'/' + sub + u'/' + QLatin1String(name) + QStringLiteral(".png"));
                }
            }
        QFile index(root + QStringLiteral("/index.theme"));
        index.open(QIODevice::WriteOnly);
        index.write(QStringLiteral("[Icon Theme]\nName=tvxtest\nDirectories=%1\n\n%2").arg(dirs, sections).toUtf8());
        // Flushes the index to disk before Qt is pointed at the theme below.
        index.close();
        // Search paths and theme name are settings of the whole process, so the old values are
        // kept for the destructor to put back.
        oldPaths = QIcon::themeSearchPaths();
        oldName = QIcon::themeName();
        QIcon::setThemeSearchPaths({QString::fromStdString(dir.Join("icons"))});
        QIcon::setThemeName(QStringLiteral("tvxtest"));
    }
    // The body runs before the members are destroyed, so Qt has left this theme by the time dir
    // goes.
    ~CTheme()
    {
        QIcon::setThemeSearchPaths(oldPaths);
        QIcon::setThemeName(oldName);
    }
    TempDir dir;
    QStringList oldPaths;
    QString oldName;
};

// Answer of one call: the filled structure and the return value. With SHGFI_SYSICONINDEX that
// value is the system image list's handle, otherwise non-zero means success.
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
    // A missing cell gives 0, which is black and none of the theme's colours, so the comparison
    // fails without reading a null image. The mask drops the alpha byte: 0xFFFF0000 becomes
    // 0xFF0000.
    return cell.isNull() ? 0 : cell.pixel(cell.width() / 2, cell.height() / 2) & 0xFFFFFF;
}

// Takes the string as UTF-8, which the file name with umlauts below depends on.
std::u16string U(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// Appends the bytes of the value as they lie in memory. That matches the little-endian ICO and DIB
// fields on a little-endian machine.
template <typename T> void Put(std::string& out, T v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// An .ico file of two images: 16 pixels red as a DIB with its mask, 32
// pixels blue as PNG.
std::string TwoSizeIco()
{
    std::string dib;
    // Header size 40, width 16 and height 32. An icon's DIB gives twice the picture's height,
    // because the mask rows are counted after the colour rows.
    for (uint32_t v : {40u, 16u, 32u}) Put(dib, v);
    Put<uint16_t>(dib, 1);
    Put<uint16_t>(dib, 32);
    // The rest of the 40-byte header: 12 + 2 + 2 bytes are written so far, and 24 zero bytes
    // complete it, with zero meaning uncompressed.
    dib.append(24, '\0');
    for (int i = 0; i < 16 * 16; ++i) Put<uint32_t>(dib, 0xFFFF0000u);   // BGRA
    // A mask row is 16 bits, padded to 4 bytes, so 16 rows take 64. The whole DIB is 40 + 1024 +
    // 64 = 1128 bytes.
    dib.append(16 * 4, '\0');                                          // AND mask: all opaque
    QImage blue(32, 32, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    blue.save(&buffer, "PNG");
    std::string ico;
    // The file header: reserved 0, type 1 for icons, two images.
    for (uint16_t v : {0, 1, 2}) Put(ico, v);
    const std::pair<int, size_t> entries[] = {{16, dib.size()}, {32, static_cast<size_t>(png.size())}};
    // The picture data starts after the 6-byte header and two 16-byte entries, at 38. The second
    // picture then lies at 38 + 1128 = 1166.
    uint32_t offset = 6 + 2 * 16;
    for (const auto& [size, bytes] : entries) {
        for (uint8_t v : {static_cast<uint8_t>(size), static_cast<uint8_t>(size), uint8_t{0}, uint8_t{0}}) Put(ico, v);
        Put<uint16_t>(ico, 1);
        Put<uint16_t>(ico, 32);
        Put(ico, static_cast<uint32_t>(bytes));
        Put(ico, offset);
        offset += static_cast<uint32_t>(bytes);
    }
    // The pictures must follow in the order of the entries, because the offsets were added up that
    // way.
    return ico + dib + png.toStdString();
}

// The stream is a temporary, so the file is flushed and closed before the function returns.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

QImage Filled(int size, Qt::GlobalColor colour)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(ShellFileInfo, TypeNamesComeFromTheSharedMimeDatabase)
{
    // The database's own English comment, read by another tool.
    std::string comment;
    ASSERT_EQ(0, RunTool("sed -n 's|^ *<comment>\\(.*\\)</comment>|\\1|p' /usr/share/mime/application/pdf.xml | head -1",
                         &comment));
    while (!comment.empty() && comment.back() == '\n') comment.pop_back();
    // An empty comment would make the type name checks below compare against nothing useful.
    ASSERT_FALSE(comment.empty());
    // With SHGFI_USEFILEATTRIBUTES the name and attribute are enough; no x.pdf has to exist.
    CInfo byName = Ask(u"x.pdf", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
    ASSERT_NE(0u, byName.result);
    EXPECT_EQ(U(comment), std::u16string(byName.info.szTypeName));
    EXPECT_EQ(u"x.pdf", std::u16string(byName.info.szDisplayName));

    // A real file is looked at; a missing one is no file without the flag.
    TempDir dir;
    // Letters outside ASCII, a space and a # show that the path is taken literally and not as a
    // URL. The shell command below needs its single quotes for the same name.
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
    // Room for the terminator too, since the list is read back as a null-terminated path.
    list = static_cast<LPITEMIDLIST>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
    std::copy(folder.c_str(), folder.c_str() + folder.size() + 1, reinterpret_cast<WCHAR*>(list));
    SHFILEINFOW info{};
    ASSERT_NE(0u, SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME));
    // The display name is the part after the last slash: "/tmp/abc" gives "abc".
    EXPECT_EQ(folder.substr(folder.rfind(u'/') + 1), std::u16string(info.szDisplayName));
    CoTaskMemFree(list);
}

TEST(ShellFileInfo, SystemIconIndexesAreOnePerTypeFromTheTheme)
{
    // Has to stand before the first question and live to the end of the test, because the colours
    // checked below are those of its icons.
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
    // The case of the extension does not matter: both spellings lead to one entry.
    EXPECT_EQ(upper.info.iIcon, lower.info.iIcon);
    EXPECT_EQ(qRgb(255, 0, 0) & 0xFFFFFF, Middle(upper.result, upper.info.iIcon));
    // An extension the database does not know falls back to the generic file icon, which is blue
    // here.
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
    // Taken once all the types have been asked for, so any later growth would come from a repeated
    // question.
    const int count = ImageList_GetImageCount(small);
    EXPECT_EQ(count, ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(large.result)));
    // Another unknown extension shares the entry of the first one and adds no image of its own.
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

TEST(ShellFileInfo, ExtractIconExTakesIcoFilesAndModules)
{
    TempDir dir;
    const std::string ico = TwoSizeIco();
    WriteFile(dir.Join("two.ico"), ico);
    // 100 bytes keep the 38 bytes of header and entries and 62 bytes of the first picture. The
    // file still counts as one icon, but neither picture can be loaded.
    WriteFile(dir.Join("cut.ico"), ico.substr(0, 100));
    std::string far = ico;   // the second entry's offset past the end
    // The second entry starts at 6 + 16 = 22 and its offset field fills bytes 12 to 15 of it. Byte
    // 37 is the highest one, so the offset 0x48E becomes 0x7F00048E.
    far[6 + 16 + 15] = '\x7F';
    WriteFile(dir.Join("far.ico"), far);
    std::string many = ico;   // more entries than the file holds
    // Low byte of the image count: 2 becomes 255, and the entries would need 6 + 255 * 16 = 4086
    // bytes.
    many[4] = '\xFF';
    WriteFile(dir.Join("many.ico"), many);
    // One byte short of the 6-byte header.
    WriteFile(dir.Join("head.ico"), ico.substr(0, 5));
    WriteFile(dir.Join("text.txt"), "not an icon");
    // The test module's icon as the resource loader gives it.
    HICON small16 = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_TEST), IMAGE_ICON, 16, 16, 0));
    HICON large32 = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TEST));
    const QImage moduleSmall = tvx_ui::IconImage(small16), moduleLarge = tvx_ui::IconImage(large32);
    // A null picture means "none" in the table below, so a failed load here would turn the module
    // rows into wrong expectations.
    ASSERT_FALSE(moduleSmall.isNull());
    ASSERT_FALSE(moduleLarge.isNull());
    DestroyIcon(small16);
    DestroyIcon(large32);

    // want is the result when one icon is extracted, wantCount the result when the icons are
    // counted.
    struct Case {
        const char* what;
        std::string file;
        int index;
        UINT want, wantCount;
        QImage large, small;   // null: none
    };
    const std::string module = TVX_UI_TEST_MODULE;
    const QImage red = Filled(16, Qt::red), blue = Filled(32, Qt::blue);
    // A negative index names a resource id, any other is a position. The two pictures of two.ico
    // are sizes of a single icon, hence a count of 1 and nothing at index 1.
    const Case cases[] = {
        {"ico", dir.Join("two.ico"), 0, 1, 1, blue, red},
        {"ico, no second icon", dir.Join("two.ico"), 1, 0, 1, {}, {}},
        {"module by id", module, -IDI_TEST, 1, 1, moduleLarge, moduleSmall},
        {"module first", module, 0, 1, 1, moduleLarge, moduleSmall},
        {"module, unknown id", module, -9999, 0, 1, {}, {}},
        {"module, past the last", module, 1, 0, 1, {}, {}},
        {"cut inside the first image", dir.Join("cut.ico"), 0, 0, 1, {}, {}},
        {"offset past the end", dir.Join("far.ico"), 0, 1, 1, {}, red},
        {"too many entries", dir.Join("many.ico"), 0, 0, 0, {}, {}},
        {"header only", dir.Join("head.ico"), 0, 0, 0, {}, {}},
        {"not an icon", dir.Join("text.txt"), 0, 0, 0, {}, {}},
        {"missing", dir.Join("none.ico"), 0, 0, 0, {}, {}},
        {"a folder", dir.Path(), 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string file = U(c.file);
        // Index -1 without arrays asks for the number of icons.
        EXPECT_EQ(c.wantCount, ExtractIconExW(file.c_str(), -1, nullptr, nullptr, 0));
        // Preset to a non-null value, so a call that leaves a handle unwritten fails the null
        // checks below.
        HICON large = reinterpret_cast<HICON>(1), small = reinterpret_cast<HICON>(1);
        EXPECT_EQ(c.want, ExtractIconExW(file.c_str(), c.index, &large, &small, 1));
        EXPECT_EQ(c.large, tvx_ui::IconImage(large));
        EXPECT_EQ(c.small, tvx_ui::IconImage(small));
        // The handle is checked apart from the picture, since a null picture alone would not prove
        // a null handle.
        EXPECT_EQ(!c.large.isNull(), large != nullptr);
        EXPECT_EQ(!c.small.isNull(), small != nullptr);
        if (large) DestroyIcon(large);
        if (small) DestroyIcon(small);
    }
    // One array alone.
    HICON only = nullptr;
    EXPECT_EQ(1u, ExtractIconExW(U(dir.Join("two.ico")).c_str(), 0, nullptr, &only, 1));
    EXPECT_EQ(red, tvx_ui::IconImage(only));
    DestroyIcon(only);
}
