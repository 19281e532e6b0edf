// Bitmaps, icons, PNG data and menus from the compiled test resources.
#include <functional>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

// Loads bitmaps, icons, PNG bytes and menus from the test program's own resources (a null module)
// and checks them through pixels, sizes and menu queries. CMemDc holds a bitmap selected in a
// memory DC for one scope, so a test reads pixels inside a block and deletes the bitmap after it.
// MenuText reads an item's text back by position or by command. Two tests go another way: one
// writes a resource file byte by byte to hold broken menus, the other drives a popup with keys
// from a timer while TrackPopupMenu blocks.
struct CMemDc {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = nullptr;
    explicit CMemDc(HBITMAP b) { old = SelectObject(dc, b); }
    ~CMemDc()
    {
        // The earlier object goes back in first, because a bitmap still selected into a DC cannot
        // be deleted by the caller afterwards.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
};

std::u16string MenuText(HMENU m, UINT item, UINT flags)
{
    // Room for 63 characters and the terminator; a longer text comes back cut.
    WCHAR buffer[64];
    GetMenuStringW(m, item, buffer, 64, flags);
    return buffer;
}

} // namespace

TEST(ResourceImages, BitmapsOfEachDepthReadAsDrawn)
{
    HBITMAP pal = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_PALETTE));
    ASSERT_TRUE(pal) << GetLastError();
    BITMAP bm{};
    GetObjectW(pal, sizeof bm, &bm);
    EXPECT_EQ(4, bm.bmWidth);
    EXPECT_EQ(3, bm.bmHeight);
    {
        // The block ends before DeleteObject so that the bitmap is out of the DC by then.
        CMemDc m(pal);
        // Row 0 (the top, stored last): palette entries 0 1 2 3.
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(m.dc, 0, 0));
        EXPECT_EQ(RGB(0, 255, 0), GetPixel(m.dc, 1, 0));
        EXPECT_EQ(RGB(0, 0, 255), GetPixel(m.dc, 2, 0));
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(m.dc, 0, 1));
        EXPECT_EQ(RGB(255, 0, 0), GetPixel(m.dc, 3, 2));
    }
    DeleteObject(pal);

    // LR_CREATEDIBSECTION is what gives bmBits a pointer below. The zero sizes keep the resource's
    // own width and height.
    auto* colour = static_cast<HBITMAP>(
        LoadImageW(nullptr, MAKEINTRESOURCEW(IDB_COLOUR), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_TRUE(colour);
    GetObjectW(colour, sizeof bm, &bm);
    EXPECT_EQ(5, bm.bmWidth);
    ASSERT_TRUE(bm.bmBits);   // a DIB section, bottom-up: the first row in memory is the bottom one
    const auto* bits = static_cast<const uint8_t*>(bm.bmBits);
    // A DIB pixel lies in memory as blue, green, red, so 50, 100, 200 is the colour RGB(200, 100,
    // 50) at the bottom left.
    EXPECT_EQ(50, bits[0]);
    EXPECT_EQ(100, bits[1]);
    EXPECT_EQ(200, bits[2]);
    {
        CMemDc m(colour);
        // Column 4 of row 0 is the top right pixel of the five columns, the far corner from the
        // bytes read above.
        EXPECT_EQ(RGB(10, 20, 30), GetPixel(m.dc, 4, 0));
    }
    DeleteObject(colour);

    // Cleared first, so the code read below can only come from the failed load.
    SetLastError(0);
    EXPECT_FALSE(LoadBitmapW(nullptr, MAKEINTRESOURCEW(999)));
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
}

TEST(ResourceImages, IconsPickTheNearestEntryAndDrawWithTheirAlpha)
{
    HICON small = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_TEST), IMAGE_ICON, 16, 16, 0));
    HICON large = LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_TEST));   // 32 x 32, the PNG entry
    ASSERT_TRUE(small);
    ASSERT_TRUE(large);
    EXPECT_EQ(QSize(16, 16), tvx_ui::IconImage(small).size());
    EXPECT_EQ(QSize(32, 32), tvx_ui::IconImage(large).size());

    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(dc, 40, 40);
    HGDIOBJ old = SelectObject(dc, b);
    RECT all{0, 0, 40, 40};
    // A white ground makes transparent pixels readable as RGB(255, 255, 255).
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own 16 x 16, so x = 2 and
    // x = 12 fall in its left and right halves.
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 2, 2));        // opaque half
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 12, 2));   // transparent half shows the background
    // Scaled to 16 x 16 at (0, 20), the icon covers x 0 to 15 and y 20 to 35. The point (8, 28) is
    // its middle, while (20, 28) would be covered only if it were drawn at 32 x 32.
    ASSERT_TRUE(DrawIconEx(dc, 0, 20, large, 16, 16, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 8, 28));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 20, 28));   // drawn at 16 x 16
    SelectObject(dc, old);
    DeleteObject(b);
    DeleteDC(dc);
    EXPECT_TRUE(DestroyIcon(small));
    EXPECT_TRUE(DestroyIcon(large));
    // A handle already destroyed has to be refused the second time.
    EXPECT_FALSE(DestroyIcon(large));

    // With a null module these identifiers name the system's own cursor and icon, which are shared
    // and so are not destroyed here.
    EXPECT_TRUE(LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_TRUE(LoadIconW(nullptr, IDI_WARNING));
}

TEST(ResourceImages, PngResourcesAreTheirFileBytes)
{
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_STRIP), u"PNG");
    ASSERT_TRUE(r);
    // The pointer leads into the module's resource data, so nothing is freed.
    const auto* data = static_cast<const uchar*>(LockResource(LoadResource(nullptr, r)));
    const QImage strip = QImage::fromData(data, static_cast<int>(SizeofResource(nullptr, r)), "PNG");
    ASSERT_EQ(QSize(4, 1), strip.size());
    EXPECT_EQ(qRgb(0, 255, 0), strip.pixel(1, 0));
    EXPECT_EQ(0, qAlpha(strip.pixel(3, 0)));
}

TEST(ResourceMenus, MenuAndMenuExTemplatesBuildTheirItems)
{
    // Both template formats must yield the same menu, so one set of checks serves the two ids.
    for (WORD id : {IDR_MENU, IDR_MENUEX}) {
        HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(id));
        ASSERT_TRUE(bar) << id;
        HMENU file = GetSubMenu(bar, 0);
        ASSERT_TRUE(file);
        EXPECT_EQ(u"&File", MenuText(bar, 0, MF_BYPOSITION));
        ASSERT_EQ(3, GetMenuItemCount(file));
        EXPECT_EQ(static_cast<UINT>(ID_FILE_OPEN), GetMenuItemID(file, 0));
        EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
        EXPECT_TRUE(GetMenuState(file, ID_FILE_EXIT, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_EQ(static_cast<UINT>(-1), GetMenuItemID(bar, 0));   // a submenu has no id
        // Destroying the bar destroys its submenus as well, so file is dead from here on.
        DestroyMenu(bar);
        EXPECT_FALSE(IsMenu(bar));
    }
    HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDR_MENU));
    EXPECT_EQ(u"&Open...\tCtrl+O", MenuText(bar, ID_FILE_OPEN, MF_BYCOMMAND));   // found in the submenu
    // CheckMenuItem returns the state before the call. MF_CHECKED here shows that the template
    // ticked the item; the next line shows that the tick is gone.
    EXPECT_EQ(static_cast<DWORD>(MF_CHECKED), CheckMenuItem(bar, ID_VIEW_LOG, MF_UNCHECKED));
    EXPECT_FALSE(GetMenuState(bar, ID_VIEW_LOG, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(bar);

    // Built item by item, as the language menu is.
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 1200, u"English");
    AppendMenuW(popup, MF_STRING | MF_CHECKED, 1201, u"Deutsch");
    // Inserted at position 0, the separator pushes the others down: separator, 1200, 1201. That is
    // why position 2 holds 1201 and why two items remain once 1200 is deleted.
    InsertMenuW(popup, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    EXPECT_EQ(3, GetMenuItemCount(popup));
    EXPECT_EQ(1201u, GetMenuItemID(popup, 2));
    EXPECT_TRUE(DeleteMenu(popup, 1200, MF_BYCOMMAND));
    EXPECT_EQ(2, GetMenuItemCount(popup));
    DestroyMenu(popup);
}

TEST(ResourceMenus, DamagedTemplatesAreRefused)
{
    // A module whose menu 5 is a popup without its end and whose menu 6 is
    // cut inside an item's text.
    const std::vector<uint16_t> open = {0, 0, MF_POPUP, u'A', 0, 0, 1, u'B', 0};
    // After the two header words comes an item flagged 0x80 (MF_END) with id 1, whose text B, C
    // runs into the end of the data with no terminator.
    const std::vector<uint16_t> cut = {0, 0, 0x80, 1, u'B', u'C'};
    std::string res;
    // Appends one record: a header of 8 + 8 + 16 = 32 bytes, the size stated in header[1], then
    // the data and its padding.
    auto entry = [&res](WORD type, WORD name, const void* data, uint32_t size) {
        const uint32_t header[2] = {size, 32};
        // 0xFFFF says that a number follows where a name string could stand.
        const uint16_t ids[4] = {0xFFFF, type, 0xFFFF, name};
        const uint32_t rest[4] = {0, 0x04090030, 0, 0};   // version, flags and language, version, characteristics
        res.append(reinterpret_cast<const char*>(header), 8);
        res.append(reinterpret_cast<const char*>(ids), 8);
        res.append(reinterpret_cast<const char*>(rest), 16);
        res.append(static_cast<const char*>(data), size);
        // Records start on 4-byte boundaries. The 18 bytes of menu 5 end at 32 + 32 + 18 = 82, so
        // 2 zeros follow; the outer remainder adds none when the size is already a multiple of 4.
        res.append((4 - res.size() % 4) % 4, '\0');
    };
    // A 32-bit resource file begins with an empty record.
    entry(0, 0, nullptr, 0);
    entry(4, 5, open.data(), static_cast<uint32_t>(open.size() * 2));
    entry(4, 6, cut.data(), static_cast<uint32_t>(cut.size() * 2));
    TempDir dir;
    const std::string path = dir.Join("menus.res");
    ASSERT_TRUE(WriteFileBytes(path, res.data(), res.size()));
    std::u16string wide(path.begin(), path.end());
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    for (WORD id : {5, 6}) {
        // Reset in each round, or menu 6 could pass on the error left by menu 5.
        SetLastError(0);
        EXPECT_FALSE(LoadMenuW(module, MAKEINTRESOURCEW(id))) << id;
        EXPECT_EQ(ERROR_INVALID_DATA, GetLastError()) << id;
    }
    FreeLibrary(module);
}

TEST(ResourceMenus, TrackPopupMenuReturnsTheChosenCommand)
{
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 7, u"&First");
    AppendMenuW(popup, MF_STRING, 8, u"&Second");
    // Keys go to the menu once it is up, however long the loaded machine
    // takes to show it.
    std::function<void()> drive = [&drive] {
        // Null until the menu is on screen; the function then sets itself up again 20 ms later. It
        // captures drive by reference, which holds because drive outlives the blocking call below.
        QWidget* menu = QApplication::activePopupWidget();
        if (!menu) {
            QTimer::singleShot(20, drive);
            return;
        }
        // The first Down highlights First, the second moves to Second, and Return chooses it,
        // giving command 8.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    };
    // The timer has to be started before TrackPopupMenu, which does not return until the menu
    // closes.
    QTimer::singleShot(50, drive);
    // TPM_RETURNCMD makes the return value the chosen id.
    EXPECT_EQ(8, TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, nullptr, nullptr));
    DestroyMenu(popup);
}
