// East Asian text drawn with the field editor's language fonts shows its
// characters, not the boxes of a font that lacks them.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <string>

#include "UiWindow.h"
#include "platform/wingdi.h"
#include "support/ToolRun.h"

namespace {

struct CFace {
    const char16_t* name;
    BYTE charSet;
};

// The Japanese and Korean fonts of the editor's language table.
const CFace kFaces[] = {{u"ＭＳ Ｐゴシック", SHIFTJIS_CHARSET}, {u"굴림", HANGUL_CHARSET}};

HFONT MakeFont(const CFace& face, BYTE charSet)
{
    LOGFONTW lf{};
    lf.lfHeight = -16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = charSet;
    std::u16string name = face.name;
    std::copy(name.begin(), name.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

// The pixels of a text drawn black on white, one letter per byte.
std::string Drawn(HFONT font, const std::u16string& text)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 120, 24);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, 120, 24};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, text.c_str(), static_cast<int>(text.size()));
    std::string pixels;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 120; ++x) pixels += GetRValue(GetPixel(dc, x, y)) < 128 ? '#' : '.';
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
}

} // namespace

TEST(CjkText, LanguageFontsDrawTheCharactersNotMissingGlyphs)
{
    for (const CFace& face : kFaces)
        for (const std::u16string text : {u"日本語", u"かな", u"한국어"}) {
            SCOPED_TRACE(std::string(QString::fromStdU16String(text).toUtf8()));
            HFONT font = MakeFont(face, face.charSet);
            const std::string shown = Drawn(font, text);
            const std::string missing = Drawn(font, std::u16string(text.size(), u'\uFFFF'));
            EXPECT_NE(shown, missing);
            EXPECT_NE(std::string::npos, shown.find('#'));
            DeleteObject(font);
        }
}

TEST(CjkText, FacesAndCharacterSetsMapToAFontFontconfigHas)
{
    // Each table face (with its own or the default character set) and an
    // unknown face of an East Asian character set.
    const CFace cases[] = {{u"ＭＳ Ｐゴシック", DEFAULT_CHARSET}, {u"굴림", DEFAULT_CHARSET},
                           {u"新細明體", CHINESEBIG5_CHARSET}, {u"新宋体", DEFAULT_CHARSET},
                           {u"Tahoma", GB2312_CHARSET}};
    for (const CFace& c : cases) {
        HFONT font = MakeFont(c, c.charSet);
        const QString family = QFontInfo(tvx_ui::QFontOf(font)).family();
        SCOPED_TRACE(family.toStdString());
        std::string matched;
        ASSERT_EQ(0, RunTool("fc-match '" + family.toStdString() + "'", &matched));
        EXPECT_NE(std::string::npos, matched.find("WenQuanYi")) << matched;
        DeleteObject(font);
    }
    // A Western face keeps its own mapping.
    const CFace western{u"Tahoma", ANSI_CHARSET};
    HFONT font = MakeFont(western, western.charSet);
    EXPECT_EQ(QStringLiteral("DejaVu Sans"), tvx_ui::QFontOf(font).family());
    DeleteObject(font);
}
