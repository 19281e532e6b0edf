// The HTML view: a QTextBrowser that opens no link by itself and loads
// resources only from the page's own folder.
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/htmlview.h"

using namespace tvx_ui;

namespace {

// A click on a link is answered in HtmlViewProc, which tells the parent window; the browser itself
// goes nowhere.
class CHtmlBrowser : public QTextBrowser {
public:
    explicit CHtmlBrowser(QWidget* parent) : QTextBrowser(parent)
    {
        // Without this QTextBrowser would follow a clicked link itself before the parent could
        // decide what to do with it.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setReadOnly(true);
        setUndoRedoEnabled(false);
    }
    // While this is empty, loadResource refuses every image.
    QString folder;   // where the page's images may come from

    QVariant loadResource(int type, const QUrl& name) override
    {
        // Images beside the page, nothing else: no network, no other folder.
        if (type != QTextDocument::ImageResource || folder.isEmpty()) return {};
        // A file URL gives its local path and a plain reference such as img/a.png gives its path
        // as written. Any other scheme, http for one, gives an empty string and is refused below.
        QString path = name.isLocalFile() ? name.toLocalFile() : name.scheme().isEmpty() ? name.path() : QString();
        if (path.isEmpty()) return {};
        if (QFileInfo(path).isRelative()) path = folder + u'/' + path;
        // The canonical path has symbolic links and .. steps resolved and is empty for a file that
        // does not exist, so the comparison below is between real locations.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString root = QFileInfo(folder).canonicalFilePath();
        // The added slash keeps out sibling folders: with root /docs/page, the file
        // /docs/page2/a.png does not match.
        if (canonical.isEmpty() || root.isEmpty() || !canonical.startsWith(root + u'/')) return {};
        QFile f(canonical);
        // Images over 8 MiB are refused before any of their bytes are read.
        if (f.size() > (8 << 20) || !f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
};

// Null for an unknown window, for one without a widget yet and for one whose widget is of another
// kind.
CHtmlBrowser* BrowserOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<CHtmlBrowser*>(w->widget) : nullptr;
}

void SetPage(CHtmlBrowser* b, const QString& html, const QString& folder)
{
    // The folder must be set before setHtml, because loadResource checks the new page's images
    // against it.
    b->folder = folder;
    b->document()->clear();
    b->setHtml(html);
    b->verticalScrollBar()->setValue(0);
}

LRESULT HtmlViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CHtmlBrowser* b = BrowserOf(hwnd);
    // Messages that come before the widget is attached get the default handling.
    if (!b) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case HVM_NAVIGATE: {
        if (!lParam) return FALSE;
        const QString path = ToQ(reinterpret_cast<LPCWSTR>(lParam));
        QFile f(path);
        // A file over 16 MiB or one that cannot be opened returns here, so the page already shown
        // stays.
        if (f.size() > (16 << 20) || !f.open(QIODevice::ReadOnly)) return FALSE;
        const QByteArray bytes = f.readAll();
        SetPage(b, QString::fromUtf8(bytes), QFileInfo(path).absolutePath());
        return TRUE;
    }
    // lParam is the HTML and wParam the image folder. A null lParam shows an empty page, and a
    // null wParam a page without images.
    case HVM_SETHTML:
        SetPage(b, lParam ? ToQ(reinterpret_cast<LPCWSTR>(lParam)) : QString(),
                wParam ? ToQ(reinterpret_cast<LPCWSTR>(wParam)) : QString());
        return TRUE;
    case HVM_GETPLAINTEXT: {
        const std::u16string text = FromQ(b->toPlainText());
        // Without a buffer the answer is the full length in UTF-16 units, not counting the
        // terminator.
        if (!lParam || wParam == 0) return static_cast<LRESULT>(text.size());
        // wParam counts the terminator: a buffer of 10 takes 9 units of a longer text, then the
        // zero, and 9 is returned.
        const size_t n = std::min<size_t>(text.size(), wParam - 1);
        std::copy_n(text.data(), n, reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[n] = 0;
        return static_cast<LRESULT>(n);
    }
    // The window's text is the page's title, not its body.
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        const std::u16string title = FromQ(b->documentTitle());
        if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(title.size());
        if (!lParam || wParam == 0) return 0;
        const size_t n = std::min<size_t>(title.size(), wParam - 1);
        std::copy_n(title.data(), n, reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        const QPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // anchorAt expects viewport coordinates, which differ from the widget's own by the frame.
        const QString href = b->anchorAt(b->viewport()->mapFrom(b, at));
        if (href.isEmpty()) return 0;
        NMHTMLVIEWLINK nm{};
        const std::u16string url = FromQ(href);
        std::copy_n(url.data(), std::min<size_t>(url.size(), 2083), nm.url);
        NotifyParent(hwnd, HVN_LINKCLICK, nm.hdr);
        return 0;
    }
    case WM_MOUSEWHEEL: {
        QScrollBar* bar = b->verticalScrollBar();
        // The cast to short keeps the sign: a delta of -240 gives -2 notches, which moves the bar
        // six single steps down.
        const int notches = static_cast<short>(HIWORD(wParam)) / 120;
        bar->setValue(bar->value() - notches * 3 * bar->singleStep());
        return 0;
    }
    case WM_KEYDOWN: {
        QScrollBar* bar = b->verticalScrollBar();
        switch (wParam) {
        case VK_UP: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); return 0;
        case VK_DOWN: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); return 0;
        case VK_PRIOR: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return 0;
        case VK_NEXT: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return 0;
        case VK_HOME: bar->triggerAction(QAbstractSlider::SliderToMinimum); return 0;
        case VK_END: bar->triggerAction(QAbstractSlider::SliderToMaximum); return 0;
        default: break;
        }
        break;
    }
    case WM_GETDLGCODE:
        // Tells a dialog to leave the arrow keys to this window, where they scroll, instead of
        // moving the focus.
        return DLGC_WANTARROWS;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

namespace tvx_ui {

void RegisterHtmlViewClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HtmlViewProc;
    wc.lpszClassName = HTMLVIEW_CLASSW;
    RegisterClassExW(&wc);
}

QWidget* MakeHtmlViewWidget(CUiWnd& w, DWORD style, QWidget* parent)
{
    auto* b = new CHtmlBrowser(parent);
    // QTextBrowser has a frame by default; it stays only if a border or a client edge was asked
    // for.
    if (!(style & WS_BORDER) && !(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
        b->setFrameShape(QFrame::NoFrame);
    return b;
}

} // namespace tvx_ui
