// A second process of the desktop layer for the clipboard tests, on the
// display of the test that starts it:
//   read NAME        prints the bytes of the registered format NAME in hex
//   write NAME HEX   puts them on the clipboard and serves them until
//                    another owner takes the clipboard
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clipboard.h"
#include "platform/uiapp.h"

static std::u16string Wide(const char* s)
{
    std::u16string w;
    for (; *s; ++s) w += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return w;
}

int main(int argc, char** argv)
{
    if (argc < 3 || !UiInitialize(argc, argv)) return 2;
    const std::u16string name = Wide(argv[2]);
    const UINT format = RegisterClipboardFormatW(name.c_str());
    if (!std::strcmp(argv[1], "read")) {
        if (!OpenClipboard(nullptr)) return 3;
        HANDLE data = GetClipboardData(format);
        if (data) {
            const auto* bytes = static_cast<const unsigned char*>(GlobalLock(data));
            for (SIZE_T i = 0; i < GlobalSize(data); ++i) std::printf("%02x", bytes[i]);
            GlobalUnlock(data);
        }
        std::printf("\n");
        CloseClipboard();
        return data ? 0 : 4;
    }
    if (!std::strcmp(argv[1], "write") && argc >= 4) {
        const std::string hex = argv[3];
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, hex.size() / 2);
        auto* bytes = static_cast<unsigned char*>(GlobalLock(g));
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes[i / 2] = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        GlobalUnlock(g);
        if (!OpenClipboard(nullptr) || !EmptyClipboard() || !SetClipboardData(format, g) || !CloseClipboard()) return 5;
        std::printf("ready\n");
        std::fflush(stdout);
        // Serve until the clipboard has another owner; a minute at most.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, qApp, [] {
            if (!QGuiApplication::clipboard()->ownsClipboard()) QGuiApplication::quit();
        });
        poll.start(20);
        QTimer::singleShot(60000, qApp, [] { QGuiApplication::exit(6); });
        return QGuiApplication::exec();
    }
    return 2;
}
