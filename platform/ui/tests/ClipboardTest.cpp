// The clipboard is the desktop's: text goes to and comes from xclip, and a
// registered format goes between two processes of the layer. Each wait for
// another process runs the toolkit's loop, since the clipboard's owner
// answers requests from there; a minute bounds it.
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/clipboard.h"

namespace {

// Runs the toolkit's loop until done() holds or a minute passes.
bool RunUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll, limit;
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        }
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    limit.start(60000);
    loop.exec();
    return ok;
}

// A program's whole output, with the loop running while it works.
std::string Output(QProcess& p)
{
    RunUntil([&] { return p.state() == QProcess::NotRunning; });
    return p.readAllStandardOutput().toStdString();
}

void Put(UINT format, const void* bytes, size_t size)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(g), bytes, size);
    GlobalUnlock(g);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardData(format, g));
    ASSERT_TRUE(CloseClipboard());
}

std::u16string TextOnClipboard()
{
    EXPECT_TRUE(OpenClipboard(nullptr));
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    std::u16string text = h ? std::u16string(static_cast<const char16_t*>(GlobalLock(h))) : u"(none)";
    if (h) GlobalUnlock(h);
    CloseClipboard();
    return text;
}

} // namespace

TEST(Clipboard, TextGoesToXclipAndComesBack)
{
    const std::u16string text = u"Gr\u00FC\u00DFe from the layer";
    Put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * 2);
    QProcess out;
    out.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    EXPECT_EQ("Gr\xC3\xBC\xC3\x9F" "e from the layer", Output(out));

    // xclip -i takes the clipboard (and keeps serving it while -quiet).
    QProcess in;
    in.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                       QStringLiteral("-quiet")});
    ASSERT_TRUE(in.waitForStarted());
    in.write("from xclip \xE2\x82\xAC");
    in.closeWriteChannel();
    EXPECT_TRUE(RunUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    EXPECT_TRUE(RunUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("from xclip \u20AC"); }));
    EXPECT_EQ(std::u16string(u"from xclip \u20AC"), TextOnClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    in.kill();
    in.waitForFinished();
}

TEST(Clipboard, RegisteredFormatGoesBetweenTwoProcesses)
{
    const UINT format = RegisterClipboardFormatW(u"application/x-tvx-test-record");
    EXPECT_GE(format, 0xC000u);
    EXPECT_EQ(format, RegisterClipboardFormatW(u"APPLICATION/X-TVX-TEST-RECORD"));
    WCHAR name[64] = {};
    EXPECT_EQ(29, GetClipboardFormatNameW(format, name, 64));
    const unsigned char record[] = {1, 2, 3, 0, 250};
    Put(format, record, sizeof record);
    QProcess reader;
    reader.start(QStringLiteral(TVX_UI_CLIPBOARD_PEER), {QStringLiteral("read"), QStringLiteral("application/x-tvx-test-record")});
    EXPECT_EQ("01020300fa\n", Output(reader));
    EXPECT_EQ(0, reader.exitCode());

    // The other way: the peer owns the clipboard and serves the record.
    QProcess writer;
    writer.start(QStringLiteral(TVX_UI_CLIPBOARD_PEER),
                 {QStringLiteral("write"), QStringLiteral("application/x-tvx-test-record"), QStringLiteral("ff00ee")});
    EXPECT_TRUE(RunUntil([&] { return writer.canReadLine() || writer.state() == QProcess::NotRunning; }));
    EXPECT_EQ("ready\n", writer.readLine().toStdString());
    EXPECT_TRUE(RunUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE h = GetClipboardData(format);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(3u, GlobalSize(h));
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(h));
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0x00, bytes[1]);
    EXPECT_EQ(0xEE, bytes[2]);
    GlobalUnlock(h);
    CloseClipboard();
    // Taking it back: an outside reader now gets this process's text. The
    // peer is then ended; it does not always hear that it lost the
    // clipboard, and waiting for that would only wait out its minute.
    const std::u16string done = u"done";
    Put(CF_UNICODETEXT, done.c_str(), (done.size() + 1) * 2);
    QProcess out;
    out.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    EXPECT_EQ("done", Output(out));
    writer.kill();
    writer.waitForFinished();
}
