// The desktop's clipboard behind the layer's: text as the toolkit's text
// (UTF-16 with its terminator for CF_UNICODETEXT, UTF-8 for CF_TEXT), and a
// registered format under its own name as MIME type, so another process of
// the layer finds it by the same name.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstring>

#include "UiWindow.h"
#include "platform/clipboard.h"

using namespace tvx_ui;

namespace {

// Connects the layer's clipboard to QClipboard through the three callbacks in kHost. Publish turns
// a set of memory blocks into one QMimeData, Fetch copies the toolkit's data into a new block, and
// Available answers without copying. Each does its work only on the GUI thread. They share MimeOf,
// whose empty result for a format without a registered name makes them skip that format.
QString MimeOf(UINT format)
{
    WCHAR name[256] = {};
    if (!GetClipboardFormatNameW(format, name, 256)) return QString();
    return ToQ(name);
}

// The new block goes to the caller; the result is null if the allocation fails.
HGLOBAL Copy(const void* bytes, size_t size)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
    if (g && size) std::memcpy(GlobalLock(g), bytes, size);
    if (g) GlobalUnlock(g);
    return g;
}

void Publish(const UINT* formats, const HGLOBAL* data, size_t count)
{
    if (!IsGuiThread()) return;
    auto* mime = new QMimeData;
    for (size_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const char*>(GlobalLock(data[i]));
        const size_t size = GlobalSize(data[i]);
        if (!bytes) continue;
        if (formats[i] == CF_UNICODETEXT) {
            // Up to the terminator, never past the block.
            const auto* text = reinterpret_cast<const char16_t*>(bytes);
            size_t n = 0;
            while (n < size / 2 && text[n]) ++n;
            mime->setText(QString::fromUtf16(text, static_cast<qsizetype>(n)));
        } else if (formats[i] == CF_TEXT && !mime->hasText()) {
            // Used only while no text is set, whereas CF_UNICODETEXT replaces text already there,
            // so the Unicode form wins in either order.
            mime->setText(QString::fromUtf8(bytes, static_cast<qsizetype>(strnlen(bytes, size))));
        } else if (const QString type = MimeOf(formats[i]); !type.isEmpty()) {
            // The whole block is passed on as raw bytes, zeros included.
            mime->setData(type, QByteArray(bytes, static_cast<qsizetype>(size)));
        }
        GlobalUnlock(data[i]);
    }
    // The clipboard takes ownership of the object, so it isn't deleted here.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

HGLOBAL Fetch(UINT format)
{
    if (!IsGuiThread()) return nullptr;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) return nullptr;
    if (format == CF_UNICODETEXT || format == CF_TEXT) {
        if (!mime->hasText()) return nullptr;
        const QString text = mime->text();
        if (format == CF_TEXT) {
            const QByteArray utf8 = text.toUtf8();
            // The extra byte is the terminator that QByteArray keeps behind its data.
            return Copy(utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
        }
        // Two UTF-16 units need (2 + 1) * 2 = 6 bytes with the terminator.
        return Copy(text.utf16(), (static_cast<size_t>(text.size()) + 1) * 2);
    }
    const QString type = MimeOf(format);
    if (type.isEmpty() || !mime->hasFormat(type)) return nullptr;
    const QByteArray bytes = mime->data(type);
    return Copy(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool Available(UINT format)
{
    if (!IsGuiThread()) return false;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime) return false;
    // Either text format will do, since Fetch converts the same text to both.
    if (format == CF_UNICODETEXT || format == CF_TEXT) return mime->hasText();
    const QString type = MimeOf(format);
    return !type.isEmpty() && mime->hasFormat(type);
}

constexpr tvx_clip::CClipboardHost kHost = {Publish, Fetch, Available};

} // namespace

namespace tvx_ui {

// The host table has static storage, so its address stays valid after this call.
void InstallClipboardHost() { tvx_clip::SetClipboardHost(&kHost); }

} // namespace tvx_ui
