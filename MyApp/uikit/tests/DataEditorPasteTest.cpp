// What another program offers under the editor's own clipboard format is
// read within the size it has: a short offer without its zero cell pastes
// the whole cells it holds and nothing behind them. Also built under the
// address sanitizer.
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/clipboard.h"
#include "uikit/DataEditor.h"

namespace {

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// xclip offers the bytes under the format until it is ended.
struct COffer {
    QProcess xclip;
    COffer(const QString& type, const QByteArray& bytes)
    {
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), type, QStringLiteral("-quiet")});
        xclip.waitForStarted();
        xclip.write(bytes);
        xclip.closeWriteChannel();
    }
    ~COffer()
    {
        xclip.kill();
        xclip.waitForFinished();
    }
};

} // namespace

TEST(DataEditorPaste, AShortUnterminatedOfferPastesOnlyItsWholeCells)
{
    const UINT format = RegisterClipboardFormatW(kDataEditorClipFormat);
    struct CCase {
        QByteArray bytes;
        const char16_t* pasted;
    } const cases[] = {
        {QByteArray("a\0\x02\x03" "b\0", 6), u"a"},        // one cell and half of one
        {QByteArray("a\0\0\0" "b\0\0\0", 8), u"ab"},       // two cells, no zero cell
        {QByteArray("x\0", 2), u""},                       // less than a cell
        {QByteArray("q\0\0\0\0\0\0\0z\0\0\0", 12), u"q"},  // the zero cell ends it
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        COffer offer(QString::fromUtf16(kDataEditorClipFormat), c.bytes);
        ASSERT_TRUE(WaitFor([&] { return IsClipboardFormatAvailable(format) != FALSE; }));
        CDataEditor ed;
        ed.SetFormat(u"%1S%");
        ed.Paste();
        std::u16string text;
        for (DCHAR cell : ed.GetField(0)->m_text) text += CellChar(cell);
        EXPECT_EQ(std::u16string(c.pasted), text);
        // The cells keep their fonts and colours.
        if (!text.empty()) {
            DCHAR first = 0;
            std::memcpy(&first, c.bytes.constData(), sizeof first);
            EXPECT_EQ(first, ed.GetField(0)->m_text[0]);
        }
    }
}
