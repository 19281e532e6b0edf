// OLE drag and drop over the toolkit's drags and drops. A registered
// window's target hears the toolkit's drag events of its widget (from this
// program or, over XDND, from others); DoDragDrop runs a toolkit drag whose
// data the source's data object renders when a target asks. Formats cross
// as on the clipboard (Clipboard.cpp); file URLs are CF_HDROP.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/ole2.h"
#include "platform/shellapi.h"

using namespace tvx_ui;

namespace {

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kText = "text/plain";

// Counted per thread, so a thread's first OleInitialize returns S_OK whatever other threads have
// done.
thread_local int t_oleInits = 0;

// Maps a registered window to its target. The map owns one reference to the target, taken in
// RegisterDragDrop and given back in DropTargetWindowGone. It is allocated once and not destroyed
// at exit, so late calls during shutdown still find it.
std::map<HWND, IDropTarget*>& Targets()   // GUI thread only
{
    static auto* m = new std::map<HWND, IDropTarget*>;
    return *m;
}

// Returns a new moveable block that the caller owns, or null when the allocation fails.
HGLOBAL CopyToGlobal(const void* bytes, size_t size)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!g) return nullptr;
    if (size) std::memcpy(GlobalLock(g), bytes, size);
    GlobalUnlock(g);
    return g;
}

// The DROPFILES record of a list of paths.
HGLOBAL MakeHDrop(const std::vector<std::u16string>& paths, POINT pt)
{
    // The list is each path followed by a zero, then one more zero to end it. For "/a" and "/bc"
    // that is 3 + 4 + 1 = 8 units, so 16 bytes follow the header.
    std::u16string all;
    for (const auto& p : paths) {
        all += p;
        all.push_back(0);
    }
    all.push_back(0);
    const size_t size = sizeof(DROPFILES) + all.size() * 2;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!g) return nullptr;
    auto* df = static_cast<DROPFILES*>(GlobalLock(g));
    df->pFiles = sizeof(DROPFILES);
    df->pt = pt;
    df->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(df) + sizeof(DROPFILES), all.data(), all.size() * 2);
    GlobalUnlock(g);
    return g;
}

// The paths of a DROPFILES record; damaged records give what fits.
std::vector<std::u16string> PathsOfHDrop(HGLOBAL g)
{
    std::vector<std::u16string> out;
    const size_t size = GlobalSize(g);
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(g));
    // The header is copied out only once the block is known to be large enough for it. The lock is
    // given back on this early way out as well.
    if (!bytes || size < sizeof(DROPFILES)) {
        if (bytes) GlobalUnlock(g);
        return out;
    }
    DROPFILES df;
    std::memcpy(&df, bytes, sizeof df);
    // Only wide records are read; others give an empty list. The offset must lie past the header
    // and inside the block, which also keeps the subtraction below from wrapping.
    if (df.fWide && df.pFiles >= sizeof(DROPFILES) && df.pFiles < size) {
        const size_t count = (size - df.pFiles) / 2;
        std::u16string text(count, 0);
        std::memcpy(text.data(), bytes + df.pFiles, count * 2);
        size_t at = 0;
        // An empty string ends the list. With "/a", 0, "/bc", 0, 0 the first zero is at 2, so at
        // becomes 3; the next is at 6, so at becomes 7, where a zero stops the loop. A last path
        // with no zero after it is dropped.
        while (at < text.size() && text[at]) {
            const size_t end = text.find(char16_t(0), at);
            if (end == std::u16string::npos) break;
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    GlobalUnlock(g);
    return out;
}

// The MIME type of a format and the formats of a MIME type.
QString MimeOfFormat(UINT format)
{
    if (format == CF_UNICODETEXT || format == CF_TEXT) return QString::fromLatin1(kText);
    if (format == CF_HDROP) return QString::fromLatin1(kUriList);
    WCHAR name[256] = {};
    return GetClipboardFormatNameW(format, name, 256) ? ToQ(name) : QString();
}

// The reference count and the interface queries of the objects below.
template <typename I>
class CComBase : public I {
public:
    explicit CComBase(const GUID& iid) : m_iid(iid) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out) return E_INVALIDARG;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_iid)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The decremented value is kept in a local because the object may be gone by the time it
        // is returned.
        const ULONG n = --m_refs;
        if (!n) delete this;
        return n;
    }

protected:
    virtual ~CComBase() = default;

private:
    std::atomic<ULONG> m_refs{1};
    const GUID& m_iid;
};

// --- a drop's data from another program (or this one's toolkit) ----------

class CMimeDataObject final : public CComBase<IDataObject> {
public:
    explicit CMimeDataObject(const QMimeData* mime) : CComBase(IID_IDataObject), m_mime(mime)
    {
        if (!mime) return;
        for (const QString& type : mime->formats()) {
            if (type == QLatin1String(kText)) {
                m_formats.push_back(CF_UNICODETEXT);
                m_formats.push_back(CF_TEXT);
            } else if (type == QLatin1String(kUriList)) {
                m_formats.push_back(CF_HDROP);   // its local files, read when asked
            } else if (!type.contains(u';') && type.size() < 256) {
                if (const UINT f = RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(type.utf16()))) {
                    m_formats.push_back(f);
                    m_types[f] = type;   // as the drag names it (format names ignore case)
                }
            }
        }
    }
    HRESULT GetData(FORMATETC* f, STGMEDIUM* medium) override
    {
        if (!f || !medium) return E_INVALIDARG;
        // Passing this check means the format is in m_formats, so the m_types lookup further down
        // finds an entry for any format other than text and file lists.
        const HRESULT q = QueryGetData(f);
        if (q != S_OK) return q;
        if (!m_mime) return E_UNEXPECTED;   // the drag is over
        HGLOBAL g = nullptr;
        if (f->cfFormat == CF_UNICODETEXT || f->cfFormat == CF_TEXT) {
            const QString text = m_mime->text();
            if (f->cfFormat == CF_TEXT) {
                const QByteArray utf8 = text.toUtf8();
                // The extra byte takes in the zero that QByteArray keeps behind its data: a
                // two-byte text gives a block of three. The UTF-16 branch does the same with one
                // more unit of two bytes.
                g = CopyToGlobal(utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
            } else {
                g = CopyToGlobal(text.utf16(), (static_cast<size_t>(text.size()) + 1) * 2);
            }
        } else if (f->cfFormat == CF_HDROP) {
            POINT pt{};
            GetCursorPos(&pt);
            const std::vector<std::u16string> paths = LocalPaths();
            // CF_HDROP is offered on the MIME type alone, so a list holding only web addresses is
            // found out here, after QueryGetData has said yes.
            if (paths.empty()) return DV_E_FORMATETC;   // URLs of no local file
            g = MakeHDrop(paths, pt);
        } else {
            const QByteArray bytes = m_mime->data(m_types[f->cfFormat]);
            g = CopyToGlobal(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        if (!g) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        // With no release object the block belongs to the caller, who frees it through
        // ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // Tests in turn the device, the aspect, the format and the medium, and the first mismatch
    // decides the error code. The medium is a bit test: a caller asking for TYMED_HGLOBAL |
    // TYMED_ISTREAM is accepted and gets global memory.
    HRESULT QueryGetData(FORMATETC* f) override
    {
        if (!f) return E_INVALIDARG;
        if (f->ptd) return DV_E_DVTARGETDEVICE;
        if (!(f->dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
        if (std::find(m_formats.begin(), m_formats.end(), f->cfFormat) == m_formats.end()) return DV_E_FORMATETC;
        return (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::vector<std::u16string> LocalPaths() const
    {
        std::vector<std::u16string> out;
        if (m_mime)
            for (const QUrl& url : m_mime->urls())
                if (url.isLocalFile()) out.push_back(FromQ(url.toLocalFile()));
        return out;
    }
    // Becomes null by itself when the toolkit deletes the mime data, which is how GetData notices
    // that the drag is over.
    QPointer<const QMimeData> m_mime;
    std::vector<UINT> m_formats;
    std::map<UINT, QString> m_types;
};

// Walks its own copy of the format list, so it does not depend on the data object that made it.
// m_at stays between 0 and the list's size.
class CFormatEnum final : public CComBase<IEnumFORMATETC> {
public:
    explicit CFormatEnum(std::vector<FORMATETC> items, size_t at = 0)
        : CComBase(IID_IEnumFORMATETC), m_items(std::move(items)), m_at(at)
    {
    }
    HRESULT Next(ULONG count, FORMATETC* items, ULONG* fetched) override
    {
        if (fetched) *fetched = 0;
        // fetched may be left out only when one item is asked for, because otherwise the caller
        // could not tell how many came back.
        if (!count || !items || (!fetched && count != 1)) return S_FALSE;
        ULONG n = 0;
        while (n < count && m_at < m_items.size()) items[n++] = m_items[m_at++];
        if (fetched) *fetched = n;
        // With three items and m_at at 2, a request for two stores one, sets fetched to 1 and
        // returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // Skipping stops at the end: asking for 5 with 3 left moves by 3 and returns S_FALSE.
        const size_t n = std::min<size_t>(count, m_items.size() - m_at);
        m_at += n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFORMATETC** out) override
    {
        if (!out) return E_POINTER;
        *out = new CFormatEnum(m_items, m_at);
        return S_OK;
    }

private:
    std::vector<FORMATETC> m_items;
    size_t m_at = 0;
};

HRESULT CMimeDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Only the reading direction is listed, in line with SetData, which is not implemented.
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> items;
    for (UINT f : m_formats)
        items.push_back(FORMATETC{static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    *out = new CFormatEnum(std::move(items));
    return S_OK;
}

// --- the drag this process runs -------------------------------------------

// The source's data as the toolkit's drag data, rendered when asked. It
// holds the data object as long as the toolkit keeps the drag: over XDND
// a target may fetch the data after DoDragDrop has returned.
class CSourceMime final : public QMimeData {
public:
    explicit CSourceMime(IDataObject* data) : m_data(data)
    {
        data->AddRef();
        IEnumFORMATETC* e = nullptr;
        if (data->EnumFormatEtc(DATADIR_GET, &e) == S_OK && e) {
            FORMATETC f;
            ULONG got = 0;
            // Stops at the first answer other than one item with S_OK. The cap of 1000 ends the
            // loop even for an enumerator that never reports its end.
            for (int guard = 0; guard < 1000 && e->Next(1, &f, &got) == S_OK && got == 1; ++guard)
                if ((f.tymed & TYMED_HGLOBAL) && !f.ptd) m_formats.push_back(f.cfFormat);
            e->Release();
        }
    }
    QStringList formats() const override
    {
        QStringList out;
        for (UINT f : m_formats)
            if (const QString type = MimeOfFormat(f); !type.isEmpty() && !out.contains(type)) out << type;
        return out;
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }
    ~CSourceMime() override { m_data->Release(); }

protected:
    // Renders the first of the source's formats that maps to the type and yields data. If the
    // source lists CF_UNICODETEXT and then CF_TEXT, a request for plain text tries the wide one
    // and falls back to the other when GetData fails or returns another medium.
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        for (UINT f : m_formats) {
            if (MimeOfFormat(f) != type) continue;
            FORMATETC fe{static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM m{};
            if (m_data->GetData(&fe, &m) != S_OK) continue;
            QVariant v;
            if (m.tymed == TYMED_HGLOBAL && m.hGlobal) {
                const auto* bytes = static_cast<const char*>(GlobalLock(m.hGlobal));
                const size_t size = GlobalSize(m.hGlobal);
                if (f == CF_UNICODETEXT) {
                    const auto* text = reinterpret_cast<const char16_t*>(bytes);
                    size_t n = 0;
                    while (n < size / 2 && text[n]) ++n;
                    v = QString::fromUtf16(text, static_cast<qsizetype>(n)).toUtf8();
                } else if (f == CF_TEXT) {
                    v = QByteArray(bytes, static_cast<qsizetype>(strnlen(bytes, size)));
                } else if (f == CF_HDROP) {
                    // PathsOfHDrop takes and drops its own lock. The outer lock is released around
                    // that call and taken again, so that the shared GlobalUnlock below stays
                    // balanced.
                    GlobalUnlock(m.hGlobal);
                    QByteArray list;
                    for (const auto& p : PathsOfHDrop(m.hGlobal))
                        list += QUrl::fromLocalFile(ToQ(p)).toEncoded() + "\r\n";
                    GlobalLock(m.hGlobal);
                    v = list;
                } else {
                    v = QByteArray(bytes, static_cast<qsizetype>(size));
                }
                GlobalUnlock(m.hGlobal);
            }
            // Runs before the result is tested, so the medium is freed also when the loop goes on
            // to another format.
            ReleaseStgMedium(&m);
            if (v.isValid()) return v;
        }
        return QVariant();
    }

private:
    IDataObject* m_data;
    std::vector<UINT> m_formats;
};

// What DoDragDrop and the event filter tell each other during one drag. It lives on DoDragDrop's
// stack and borrows its pointers, for which DoDragDrop holds the references.
struct CDragRun {
    IDataObject* data = nullptr;
    IDropSource* source = nullptr;
    // Compared by address with an event's mime data to tell this process's own drag from a foreign
    // one.
    const QMimeData* mime = nullptr;
    bool escape = false;
    bool cancelled = false;   // the source said so
    // The latest answer of a target here, handed to the source's GiveFeedback on mouse moves.
    DWORD lastEffect = DROPEFFECT_NONE;
    bool droppedHere = false;   // a target of this process took the drop
    DWORD dropEffect = DROPEFFECT_NONE;
};
// Set only while QDrag::exec runs. A non-null value also makes a nested DoDragDrop fail with
// E_UNEXPECTED.
CDragRun* g_run = nullptr;   // GUI thread only

// The drag image (ImageList_BeginDrag ... EndDrag).
struct CDragImage {
    QImage image;
    QPoint hotspot;
    QWidget* window = nullptr;
    // The window whose top left corner the move coordinates count from; null means screen
    // coordinates.
    HWND lock = nullptr;
    bool shown = false;
    QPoint at;   // screen point of the image's hotspot
};
CDragImage* g_image = nullptr;

DWORD KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    DWORD k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    if (mods & Qt::AltModifier) k |= MK_ALT;
    return k;
}

DWORD EffectsOf(Qt::DropActions a)
{
    DWORD e = DROPEFFECT_NONE;
    if (a & Qt::CopyAction) e |= DROPEFFECT_COPY;
    if (a & Qt::MoveAction) e |= DROPEFFECT_MOVE;
    if (a & Qt::LinkAction) e |= DROPEFFECT_LINK;
    return e;
}

// A toolkit action is a single choice, so a mask is reduced in the order move, copy, link:
// DROPEFFECT_COPY | DROPEFFECT_MOVE becomes a move.
Qt::DropAction ActionOf(DWORD effect)
{
    if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
    if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
    if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// The registered window a widget belongs to: its own or the nearest one
// above it.
HWND RegisteredFor(HWND hwnd)
{
    // Climbs only from child windows. For a popup GetParent would give its owner, and a drop on
    // the popup must not reach the owner's target.
    for (HWND h = hwnd; h; h = (StyleOf(h) & WS_CHILD) ? GetParent(h) : nullptr)
        if (Targets().count(h)) return h;
    return nullptr;
}

// The drop in progress over this process's windows.
struct CDropState {
    HWND target = nullptr;
    IDataObject* data = nullptr;
    void End()
    {
        if (data) data->Release();
        data = nullptr;
        target = nullptr;
    }
};
CDropState g_drop;

// Sits on the application object and sees the events of all its widgets on the GUI thread. It
// feeds input to the drag's source and turns the toolkit's drag events into IDropTarget calls.
// Returning true ends the toolkit's own handling; windows with no registered target return false
// and keep it.
class CDragFilter : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (g_run && (t == QEvent::KeyPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease))
            SourceInput(e);
        if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::DragLeave && t != QEvent::Drop)
            return false;
        if (!o->isWidgetType()) return false;
        QWidget* widget = static_cast<QWidget*>(o);
        if (t == QEvent::DragLeave) {
            // A leave from a widget outside the tracked window is passed on and does not end the
            // drop state.
            if (!g_drop.target || RegisteredFor(HwndOf(widget)) != g_drop.target) return false;
            IDropTarget* target = Targets().count(g_drop.target) ? Targets()[g_drop.target] : nullptr;
            // The state is cleared before the target is called, so events that arrive during its
            // DragLeave find no drop in progress.
            g_drop.End();
            if (target) target->DragLeave();
            return true;
        }
        auto* de = static_cast<QDropEvent*>(e);
        const HWND hwnd = RegisteredFor(HwndOf(widget));
        if (!hwnd) return false;
        IDropTarget* target = Targets()[hwnd];
        const QPoint global = widget->mapToGlobal(de->position().toPoint());
        const POINTL pt{global.x(), global.y()};
        // A drag of this process knows its keys in their order; over XDND the
        // source has the keyboard, so the keys are asked of the server.
        const bool ours = g_run && de->mimeData() == g_run->mime;
        // The left button is reported as held until the drop, whatever the event says. A move with
        // Ctrl down thus gives MK_LBUTTON | MK_CONTROL, and the drop itself gives MK_CONTROL
        // because MK_LBUTTON is masked out there.
        const DWORD keys = KeyState(de->buttons() | (t == QEvent::Drop ? Qt::NoButton : Qt::LeftButton),
                                    ours ? de->modifiers() : QGuiApplication::queryKeyboardModifiers());
        const DWORD allowed = EffectsOf(de->possibleActions());
        // The effect goes in as what the source allows and comes back as the target's choice. It
        // is masked with allowed afterwards, so a target cannot widen it.
        DWORD effect = allowed;
        // A move over a registered window other than the tracked one counts as an enter, so that
        // target gets DragEnter and a data object before its first DragOver.
        if (t == QEvent::DragEnter || (g_drop.target != hwnd && t == QEvent::DragMove)) {
            g_drop.End();
            g_drop.target = hwnd;
            if (ours) {
                g_drop.data = g_run->data;   // the source's own object, as on Windows
                g_drop.data->AddRef();
            } else {
                g_drop.data = new CMimeDataObject(de->mimeData());
            }
            target->DragEnter(g_drop.data, keys, pt, &effect);
            // lastEffect takes this masked value, so the source hears of a refusal even though the
            // event below is accepted with the proposed action.
            effect &= allowed;
            // Accepted whatever the target says, so that the moves keep coming.
            de->setDropAction(ActionOf(effect) == Qt::IgnoreAction ? de->proposedAction() : ActionOf(effect));
            de->accept();
            if (g_run) g_run->lastEffect = effect;
            return true;
        }
        if (t == QEvent::DragMove) {
            target->DragOver(keys, pt, &effect);
        } else {
            IDataObject* data = g_drop.data;
            // The drop needs a reference of its own, because End gives up the one in g_drop before
            // Drop runs. Both branches leave exactly one, which the Release after the call
            // returns.
            if (data) data->AddRef();
            else data = new CMimeDataObject(de->mimeData());
            g_drop.End();
            target->Drop(data, keys & ~static_cast<DWORD>(MK_LBUTTON), pt, &effect);
            data->Release();
            // DoDragDrop prefers this record to the toolkit's result, since the target's own
            // effect can be DROPEFFECT_NONE or a mask of several bits.
            if (g_run) {
                g_run->droppedHere = true;
                g_run->dropEffect = effect & allowed;
            }
        }
        effect &= allowed;
        if (g_run) g_run->lastEffect = effect;
        if (effect == DROPEFFECT_NONE) {
            de->ignore();
        } else {
            de->setDropAction(ActionOf(effect));
            de->accept();
        }
        return true;
    }

    // The source's say while its drag runs: Escape and the buttons.
    void SourceInput(QEvent* e)
    {
        const QEvent::Type t = e->type();
        Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
        Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
        bool escape = false;
        if (t == QEvent::KeyPress) {
            escape = static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
        } else {
            // Only key presses, mouse moves and button releases get here, so what is not a key
            // press can be cast to a mouse event. Its own button state replaces the global one.
            buttons = static_cast<QMouseEvent*>(e)->buttons();
        }
        if (escape) g_run->escape = true;
        // Only a cancel is acted on here; an answer of DRAGDROP_S_DROP changes nothing, as the
        // toolkit delivers the drop itself.
        const HRESULT r = g_run->source->QueryContinueDrag(escape, KeyState(buttons, mods));
        if (r == DRAGDROP_S_CANCEL && !g_run->cancelled) {
            g_run->cancelled = true;
            // Cancelling waits for the next turn of the event loop, so the drag is not ended from
            // inside the filter that is handling its event. The cancelled flag keeps a second
            // cancel from being queued.
            QTimer::singleShot(0, [] { QDrag::cancel(); });
        }
        if (t == QEvent::MouseMove) g_run->source->GiveFeedback(g_run->lastEffect);
    }
};

// Creates and installs the one filter on first use, so qApp must already exist. Later calls return
// the same object.
CDragFilter* Filter()
{
    static CDragFilter* f = [] {
        auto* filter = new CDragFilter;
        qApp->installEventFilter(filter);
        return filter;
    }();
    return f;
}

void ShowImageAt(QPoint screen)
{
    if (!g_image || !g_image->window) return;
    // The position is stored even while the image is hidden, so that ImageList_DragShowNolock can
    // bring it back at the latest point.
    g_image->at = screen;
    // With a hotspot of (16, 8) and the pointer at (100, 80), the window's corner goes to (84,
    // 72).
    g_image->window->move(screen - g_image->hotspot);
    if (g_image->shown) {
        g_image->window->show();
        g_image->window->raise();
    }
}

} // namespace

namespace tvx_ui {

// The thread test comes first because the map may be read only on the GUI thread; other threads
// simply get false.
bool HasDropTarget(HWND hwnd) { return IsGuiThread() && RegisteredFor(hwnd) != nullptr; }

// Ends a registration, both for a window that goes away and for RevokeDragDrop. A window without
// one is ignored.
void DropTargetWindowGone(HWND hwnd)
{
    auto it = Targets().find(hwnd);
    if (it == Targets().end()) return;
    IDropTarget* t = it->second;
    // The entry goes before the reference is released, because Release may run the target's
    // destructor, and code called from there must not find a dying target in the map.
    Targets().erase(it);
    if (g_drop.target == hwnd) g_drop.End();
    t->Release();
}

} // namespace tvx_ui

HRESULT OleInitialize(LPVOID)
{
    return t_oleInits++ ? S_FALSE : S_OK;
}

void OleUninitialize()
{
    // Surplus calls are ignored, so the count cannot fall below zero and spoil the next
    // OleInitialize.
    if (t_oleInits > 0) --t_oleInits;
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target)
{
    if (!target) return E_INVALIDARG;
    CUiWnd* w = Find(hwnd);
    if (!w) return DRAGDROP_E_INVALIDHWND;
    if (Targets().count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    Filter();
    target->AddRef();
    Targets()[hwnd] = target;
    w->widget->setAcceptDrops(true);   // the window's end revokes it (GuiThread.cpp)
    return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd)
{
    if (!Find(hwnd)) return DRAGDROP_E_INVALIDHWND;
    if (!Targets().count(hwnd)) return DRAGDROP_E_NOTREGISTERED;
    // A window with WS_EX_ACCEPTFILES still wants file drops after its target is gone, so its
    // widget keeps accepting them.
    if (CUiWnd* w = Find(hwnd); w && !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
        w->widget->setAcceptDrops(false);
    DropTargetWindowGone(hwnd);
    return S_OK;
}

// Runs the whole drag and returns only when it has ended; events are handled meanwhile inside
// QDrag::exec. effect is DROPEFFECT_NONE unless the drag ends in a drop.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect)
{
    if (!data || !source || !effect) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (!IsGuiThread() || g_run) return E_UNEXPECTED;
    Filter();
    // Held to the end of the function, because the source's or target's code runs during the drag
    // and may drop its own references.
    data->AddRef();
    source->AddRef();
    // The widget the drag starts from: the one under the pointer.
    QWidget* from = QApplication::widgetAt(QCursor::pos());
    if (!from) from = QApplication::activeWindow();
    if (!from && !QApplication::topLevelWidgets().isEmpty()) from = QApplication::topLevelWidgets().first();
    HRESULT result = DRAGDROP_S_CANCEL;
    // The source decides first: with the button already up there is no drag.
    const HRESULT first =
        source->QueryContinueDrag(FALSE, KeyState(QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers()));
    if (first != S_OK) {
        // Clearing from skips the drag. A source that answers DRAGDROP_S_DROP at once gets that
        // code back, with the effect left at DROPEFFECT_NONE.
        from = nullptr;
        result = first == DRAGDROP_S_DROP ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
    }
    if (from) {
        CDragRun run;
        run.data = data;
        run.source = source;
        auto* mime = new CSourceMime(data);
        run.mime = mime;
        auto* drag = new QDrag(from);
        drag->setMimeData(mime);
        if (g_image && !g_image->image.isNull()) {
            drag->setPixmap(QPixmap::fromImage(g_image->image));
            drag->setHotSpot(g_image->hotspot);
            if (g_image->window) g_image->window->hide();   // the drag's own image takes over
        }
        // Must be set before exec, since the filter recognises the drag's events through it, and
        // cleared right after, since run is a local variable.
        g_run = &run;
        // The toolkit's drag grabs the input behind a filter of its own:
        // ours goes in front of it once the drag runs.
        QTimer::singleShot(0, [] {
            // The timer may fire only after the drag has ended, in which case there is nothing to
            // reorder. Qt calls the most recently installed filter first, so removing and
            // installing puts ours in front.
            if (!g_run) return;
            qApp->removeEventFilter(Filter());
            qApp->installEventFilter(Filter());
        });
        Qt::DropActions actions;
        if (okEffects & DROPEFFECT_COPY) actions |= Qt::CopyAction;
        if (okEffects & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
        if (okEffects & DROPEFFECT_LINK) actions |= Qt::LinkAction;
        const Qt::DropAction def = (okEffects & DROPEFFECT_MOVE) ? Qt::MoveAction : Qt::CopyAction;
        // The toolkit ends the drag object (and its data) when the target is done with it.
        const Qt::DropAction done = drag->exec(actions, def);
        g_run = nullptr;
        // g_image is tested again because code run during the drag may have called
        // ImageList_EndDrag.
        if (g_image && g_image->window && g_image->shown) ShowImageAt(QCursor::pos());
        // Escape counts as a cancel even if the source did not ask for one. Otherwise a drop taken
        // here reports the target's effect, and one taken elsewhere the toolkit's: with copy and
        // move allowed and Qt::CopyAction returned, that is DROPEFFECT_COPY.
        if (run.escape || run.cancelled) {
            result = DRAGDROP_S_CANCEL;
        } else {
            result = DRAGDROP_S_DROP;
            *effect = run.droppedHere ? run.dropEffect : (EffectsOf(done) & okEffects);
            // Another program took it: the toolkit knows nothing of a refused drop.
            if (!run.droppedHere && done == Qt::IgnoreAction) result = DRAGDROP_S_CANCEL;
        }
    }
    source->Release();
    data->Release();
    return result;
}

// Compares addresses, which works because targets here are given the source's own object and not a
// wrapper. It is true only while the drag runs.
BOOL UiIsOwnProcessDrag(IDataObject* data) { return data && g_run && g_run->data == data ? TRUE : FALSE; }

void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (!medium) return;
    // A release object means that somebody else owns the contents; it is told, and the handle
    // itself is not freed here.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else {
        switch (medium->tymed) {
        case TYMED_HGLOBAL:
            if (medium->hGlobal) GlobalFree(medium->hGlobal);
            break;
        case TYMED_FILE:
            if (medium->lpszFileName) CoTaskMemFree(medium->lpszFileName);
            break;
        case TYMED_ISTREAM:
            if (medium->pstm) medium->pstm->Release();
            break;
        case TYMED_ISTORAGE:
            if (medium->pstg) medium->pstg->Release();
            break;
        case TYMED_GDI:
            if (medium->hBitmap) DeleteObject(medium->hBitmap);
            break;
        default:
            break;
        }
    }
    // Resetting the fields makes a second call on the same medium do nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// Copies the bytes of a global memory block without looking at the format. Flags of 0 give a
// moveable block; the caller owns the result, and the source stays as it was.
HANDLE OleDuplicateData(HANDLE source, CLIPFORMAT, UINT flags)
{
    if (!source) return nullptr;
    const void* bytes = GlobalLock(source);
    if (!bytes) return nullptr;
    const size_t size = GlobalSize(source);
    HGLOBAL copy = GlobalAlloc(flags ? flags : GMEM_MOVEABLE, size);
    if (copy && size) std::memcpy(GlobalLock(copy), bytes, size);
    if (copy) GlobalUnlock(copy);
    GlobalUnlock(source);
    return copy;
}

BOOL ImageList_BeginDrag(HIMAGELIST list, int image, int dxHotspot, int dyHotspot)
{
    const QImage cell = ImageListCell(list, image);
    // Tested before the previous image is ended, so a failed call leaves a running one untouched.
    if (cell.isNull() || !IsGuiThread()) return FALSE;
    ImageList_EndDrag();
    g_image = new CDragImage;
    g_image->image = cell;
    g_image->hotspot = QPoint(dxHotspot, dyHotspot);
    // The window lets input through, so the pointer still meets the windows beneath it. It stays
    // hidden until ImageList_DragEnter.
    auto* label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                          Qt::WindowStaysOnTopHint);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setPixmap(QPixmap::fromImage(cell));
    label->resize(cell.size());
    g_image->window = label;
    return TRUE;
}

BOOL ImageList_DragEnter(HWND lock, int x, int y)
{
    if (!g_image) return FALSE;
    QPoint origin(0, 0);
    if (lock) {
        RECT r{};
        if (!GetWindowRect(lock, &r)) return FALSE;
        // Coordinates count from the window's outer corner, frame included: for a window at (200,
        // 100), the point (10, 20) is (210, 120) on the screen.
        origin = QPoint(r.left, r.top);
    }
    g_image->lock = lock;
    g_image->shown = true;
    ShowImageAt(origin + QPoint(x, y));
    return TRUE;
}

BOOL ImageList_DragMove(int x, int y)
{
    if (!g_image) return FALSE;
    QPoint origin(0, 0);
    RECT r{};
    // The rectangle is asked for again on each move, so the image follows a window that has moved.
    // If that fails, the point is taken as a screen position.
    if (g_image->lock && GetWindowRect(g_image->lock, &r)) origin = QPoint(r.left, r.top);
    ShowImageAt(origin + QPoint(x, y));
    return TRUE;
}

BOOL ImageList_DragLeave(HWND)
{
    if (!g_image) return FALSE;
    // Only hides the image; it stays allocated for another DragEnter until ImageList_EndDrag.
    g_image->shown = false;
    if (g_image->window) g_image->window->hide();
    return TRUE;
}

BOOL ImageList_DragShowNolock(BOOL show)
{
    if (!g_image) return FALSE;
    g_image->shown = show != FALSE;
    if (show) ShowImageAt(g_image->at);
    else if (g_image->window) g_image->window->hide();
    return TRUE;
}

// Deletes the window and the state. It does nothing without an image, so ImageList_BeginDrag can
// call it unconditionally.
void ImageList_EndDrag()
{
    if (!g_image) return;
    delete g_image->window;
    delete g_image;
    g_image = nullptr;
}
