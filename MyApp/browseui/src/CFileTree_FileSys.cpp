/*
 * Fills a tree control from a file system without blocking the window. Expanding an unlisted
 * folder queues a request, and a detached loader thread connects if needed, lists the folder and
 * posts a message; the window's thread then turns the result into records and tree items. Both
 * threads share one mutex-guarded state held by shared_ptr, and the loader never touches records
 * or tree items, it only carries their pointers and handles. Records own the folder structure
 * while tree items point to them, so items must be deleted before their records. A path to select
 * stays pending and moves down one listed level at a time as results arrive.
 */
#include "browseui/FileTreeFileSys.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "foundation/FileList.h"
#include "foundation/MessagePump.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/messages.h"
#include "platform/scrollbar.h"
#include "platform/shellinfo.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "14-browseui.h"

namespace {

bool IsZipName(const std::u16string& name)
{
    // Four characters are enough, so a file named just ".zip" counts too. Setting bit 0x20 folds
    // ASCII case: 'Z' is 0x5A and becomes 0x7A, 'z'.
    if (name.size() < 4) return false;
    const std::u16string ext = name.substr(name.size() - 4);
    return ext[0] == u'.' && (ext[1] | 0x20) == u'z' && (ext[2] | 0x20) == u'i' && (ext[3] | 0x20) == u'p';
}

UINT TreeListedMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_POST_EXPAND_TREE");
    return message;
}

// Folds A to Z only; other letters compare by their code unit, independent of the locale.
char16_t FoldTreeChar(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

int CompareTreeNoCase(const std::u16string& a, const std::u16string& b)
{
    // The first differing character decides; if there is none, the shorter name comes first, so
    // "doc" sorts before "docs".
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldTreeChar(a[i]), y = FoldTreeChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}


std::u16string ErrorTextOf(DWORD code)
{
    WCHAR text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                       nullptr) > 0) {
        // System messages end in a line break, which would not fit in a one-line tree label.
        std::u16string s = text;
        while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r' || s.back() == u' ')) s.pop_back();
        return s;
    }
    // Used when the system has no text for the code: 5 would give "Error 5".
    return u"Error " + WideFromUtf8(std::to_string(code));
}

}   // namespace

// ---- CScrollTreeCtrl ----

BOOL CScrollTreeCtrl::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message != WM_HSCROLL) return CTreeCtrl::OnWndMsg(message, wParam, lParam, result);
    *result = DefWindowProc(message, wParam, lParam);
    // The default handling has already scrolled, so the position read below is the new one. The
    // parent gets it as a WM_NOTIFY and can move whatever must stay aligned with the tree.
    tagSCROLL_NOTIFY n{};
    n.hdr.hwndFrom = m_hWnd;
    n.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    n.hdr.code = kScrollNotify;
    n.bar = 0;
    n.request = LOWORD(wParam);
    n.position = GetScrollPos(m_hWnd, SB_HORZ);
    ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
    return TRUE;
}

// ---- records ----

CFileTree_Item::~CFileTree_Item() { delete child; }

int CompareFileTreeItems(const CFileTree_Item* a, const CFileTree_Item* b)
{
    // Names that differ only in case still get a fixed order by exact comparison: "A" comes before
    // "a". A result of 0 therefore means identical names.
    const int c = CompareTreeNoCase(a->name, b->name);
    if (c) return c;
    return a->name == b->name ? 0 : (a->name < b->name ? -1 : 1);
}

int CompareFileTreeItemsByColumn(const CFileTree_Item* a, const CFileTree_Item* b, LPARAM sort)
{
    // The low 16 bits hold the column and the bits above them the direction: 0x10001 is column 1,
    // descending. Descending negates the whole result, so items without a status then come last.
    const int column = static_cast<int>(sort & 0xFFFF);
    const bool descending = ((sort >> 16) & 0xFF) != 0;
    int c = 0;
    if (column == 1) {
        // Items without a status first.
        if (a->status.empty() != b->status.empty()) c = a->status.empty() ? -1 : 1;
        else c = CompareTreeNoCase(a->status, b->status);
    } else {
        c = CompareFileTreeItems(a, b);
        if (!c) c = CompareTreeNoCase(a->status, b->status);
    }
    return descending ? -c : c;
}

// Inserts at the sorted place, after any equal name; duplicates are not refused. The vector holds
// pointers, so the returned record keeps its address when later inserts move the entries.
CFileTree_Item* CFileTree_Folder::AddItem(const std::u16string& name, bool folder)
{
    auto record = std::make_unique<CFileTree_Item>();
    record->owner = this;
    record->name = name;
    if (folder) record->child = new CFileTree_Folder(record.get());
    CFileTree_Item* raw = record.get();
    auto at = std::upper_bound(m_items.begin(), m_items.end(), raw,
                               [](const CFileTree_Item* x, const std::unique_ptr<CFileTree_Item>& y) {
                                   return CompareFileTreeItems(x, y.get()) < 0;
                               });
    m_items.insert(at, std::move(record));
    return raw;
}

void CFileTree_Folder::RemoveAll()
{
    // Tree items store pointers to these records, so the items must be deleted before this runs.
    m_items.clear();
    loaded = 0;
}

CFileTree_Item* CFileTree_Folder::Find(const std::u16string& name) const
{
    // Returns the first record whose name matches with ASCII case ignored, or null.
    for (const auto& r : m_items)
        if (CompareTreeNoCase(r->name, name) == 0) return r.get();
    return nullptr;
}

// ---- the loader ----

// What the window's thread and the loader share; the loader keeps its own
// reference, so a loader left running after the tree went stays sound.
struct CFileTree_FileSys::tagSHARED {
    // Guards the fields shared by the two threads; it is released during connecting and listing so
    // that the window's thread is not held up.
    std::mutex lock;
    std::condition_variable ended;
    std::deque<tagLOAD_REQUEST> queue;
    std::deque<tagLISTED> listed;
    // Supplies the connection: the loader opens the file system through it on the first request
    // that finds none.
    CInitFileSys* source = nullptr;
    CSyncFileSys* fileSys = nullptr;   // one reference of the tree
    HWND tree = nullptr;
    DWORD options = 0;
    bool running = false;
    bool connecting = false;
    // Read between listings only, so a listing already under way runs to its end.
    volatile int cancel = 0;
    // Set while no loader runs: the window's thread waits on it with its
    // messages moving.
    HANDLE idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A loader left to end on its own gives the tree's reference back
    // when it ends.
    ~tagSHARED()
    {
        if (fileSys) fileSys->Release();
        if (idle) CloseHandle(idle);
    }
};

CFileTree_FileSys::CFileTree_FileSys() : m_shared(std::make_shared<tagSHARED>())
{
    TreeListedMessage();
    CreateFileTypeCache(m_fileTypes);
}

CFileTree_FileSys::~CFileTree_FileSys()
{
    // The loader must be stopped before Disconnect gives the connection back; the type cache goes
    // last.
    StopLoader();
    Disconnect();
    FreeFileTypeCache(m_fileTypes);
}

void CFileTree_FileSys::EnsureImages()
{
    // Needs a window, and does nothing once an image list is attached, so repeated calls are
    // cheap.
    if (!m_hWnd || GetImageList(TVSIL_NORMAL)) return;
    if (!m_images.GetSafeHandle()) {
        m_images.Create(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), ILC_COLOR32 | ILC_MASK, 8, 8);
        // Cells 0-3: a drive, a folder, an open folder, a plain file.
        const struct {
            DWORD attributes;
            UINT flags;
        } cells[] = {{FILE_ATTRIBUTE_DIRECTORY, 0}, {FILE_ATTRIBUTE_DIRECTORY, 0},
                     {FILE_ATTRIBUTE_DIRECTORY, SHGFI_OPENICON}, {FILE_ATTRIBUTE_NORMAL, 0}};
        for (const auto& c : cells) {
            SHFILEINFOW info{};
            // With SHGFI_USEFILEATTRIBUTES the shell goes by the attributes, so "folder" and
            // "file" need not exist. The image list keeps its own copy of each icon, and the
            // handle is destroyed after adding.
            SHGetFileInfoW(c.attributes & FILE_ATTRIBUTE_DIRECTORY ? u"folder" : u"file", c.attributes, &info,
                           sizeof info, SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_SMALLICON | c.flags);
            m_images.Add(info.hIcon);
            if (info.hIcon) DestroyIcon(info.hIcon);
        }
    }
    SetImageList(&m_images, TVSIL_NORMAL);
}

int CFileTree_FileSys::FileImage(const std::u16string& name)
{
    const size_t dot = name.find_last_of(u'.');
    // No dot, a leading dot only or a trailing dot gives the plain file image: "README",
    // ".profile" and "name." all end here, while "a.tar.gz" is looked up as ".gz".
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == name.size()) return kImageFile;
    CFileType* type = nullptr;
    const int added = AddFileType(m_fileTypes, name.c_str() + dot, 0, 0, 0, &type);
    if (!type) return kImageFile;
    // The icon is fetched only when the extension is new to the cache; later files of that type
    // reuse the stored index.
    if (added == 1) {
        WCHAR description[64];
        HICON icon = nullptr;
        CImageList* images = GetImageList(TVSIL_NORMAL);
        if (type->GetTypeInfo(description, 64, &icon) && icon && images) type->iIcon = images->Add(icon);
        if (icon) DestroyIcon(icon);
    }
    return type->iIcon >= 0 ? type->iIcon : kImageFile;
}

// Adds a request and starts a loader if none is running; returns 1 only in that second case. The
// loader clears running under the same lock, so a request is either seen by its loop or starts a
// new thread.
int CFileTree_FileSys::QueueLoad(CFileTree_Folder* folder, const std::u16string& path, HTREEITEM item, int expand)
{
    std::lock_guard<std::mutex> g(m_shared->lock);
    if (path.empty() || !m_shared->source || m_stopping) return 0;
    if (static_cast<int>(m_shared->queue.size()) < kQueueLimit) {
        m_shared->queue.push_back({folder, path, item, expand});
        // Set when the listing is asked for, not when it arrives, so expanding again meanwhile
        // does not queue the folder twice.
        folder->loaded = 1;
    } else {
        // Dropped: the folder lists again when it is next expanded.
        folder->loaded = 0;
    }
    if (m_shared->running) return 0;
    // StopLoader leaves this at 1; without the reset a new loader would end before its first
    // request.
    m_shared->cancel = 0;
    m_shared->running = true;
    ResetEvent(m_shared->idle);
    m_shared->tree = m_hWnd;
    m_shared->options = m_options;
    // The thread gets its own shared_ptr, so the shared state stays valid even if the tree is
    // destroyed first.
    std::thread(LoaderMain, m_shared).detach();
    return 1;
}

// Handles requests until the queue is empty or cancel is set. Each way out of the loop holds the
// lock, so running and the event change together for the window's thread.
void CFileTree_FileSys::LoaderMain(std::shared_ptr<tagSHARED> s)
{
    std::unique_lock<std::mutex> g(s->lock);
    while (!s->cancel && !s->queue.empty()) {
        // The request is copied but stays at the front while it is listed, so it still counts
        // towards the queue limit.
        tagLOAD_REQUEST r = s->queue.front();
        CSyncFileSys* fs = s->fileSys;
        if (!fs && s->source) {
            CInitFileSys* source = s->source;
            s->connecting = true;
            g.unlock();
            CSyncFileSys* opened = source->OpenFileSys();
            // This reference belongs to the shared state; Disconnect or the state's destructor
            // gives it back.
            if (opened) opened->AddRef();
            g.lock();
            s->connecting = false;
            s->fileSys = opened;
            fs = opened;
        }
        if (!fs) {
            // Without a connection no request can be served, so the whole queue is dropped.
            s->queue.clear();
            break;
        }
        // A second reference for this listing alone: Disconnect on the window's thread may release
        // the shared one while ListFolder still runs.
        fs->AddRef();
        g.unlock();
        tagLISTED out{r.folder, r.item, r.expand, 0, {}, {}};
        BYTE* list = nullptr;
        int32_t capacity = 0;
        std::u16string path = r.path;
        const WCHAR sep = fs->GetPathSeparator();
        if (sep != u'\\')
            for (WCHAR& c : path)
                if (c == u'\\') c = sep;
        // The folder is passed with its separators unified and one at the end: with '/' as
        // separator, "/docs\a" becomes "/docs/a/".
        if (path.empty() || (path.back() != u'/' && path.back() != u'\\')) path += sep;
        // Options bit 3: files ending in ".zip" (any case) besides folders.
        out.result = fs->ListFolder(path.c_str(), list, capacity, 1, 0, (s->options & 9) ? 0 : 1);
        if (out.result == 0) {
            CFileListWalk walk(list, capacity);
            while (const FILE_LIST_ITEM* e = walk.Next()) {
                // Entries marked hasPath are left out. Files pass when option bit 0 is set, or
                // with bit 3 if their name ends in .zip.
                if (e->hasPath) continue;
                if (!e->folder && !(s->options & 1) && !((s->options & 8) && IsZipName(e->Name()))) continue;
                out.names.emplace_back(e->Name(), e->folder != 0);
            }
        } else {
            // The file system's own code and text come first; the plain result and the system's
            // text are the fallback.
            const DWORD code = fs->GetLastErrorCode() ? fs->GetLastErrorCode() : out.result;
            WCHAR text[512] = {};
            const int n = fs->FormatErrorMessage(code, text, 512);
            std::u16string t = n > 0 ? std::u16string(text) : ErrorTextOf(code);
            while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r' || t.back() == u' ')) t.pop_back();
            out.error = t;
        }
        // Names were copied into the result, so the buffer can go. It may still be null after a
        // failed listing, which free accepts.
        std::free(list);
        fs->Release();
        g.lock();
        // StopLoader may have emptied the queue while the lock was released.
        if (!s->queue.empty()) s->queue.pop_front();
        s->listed.push_back(std::move(out));
        // Only a wake-up: the result itself waits in the list, where ApplyListings fetches it.
        // tree is null once the tree has given this loader up.
        if (s->tree) PostMessageW(s->tree, TreeListedMessage(), 0, 0);
    }
    s->running = false;
    SetEvent(s->idle);
    s->ended.notify_all();
}

// Ends the loader or, after five seconds, lets go of it. With a live window the wait keeps
// messages moving, so a loader that is sending to the window cannot deadlock with it; without one
// a plain timed wait does.
void CFileTree_FileSys::StopLoader()
{
    std::unique_lock<std::mutex> g(m_shared->lock);
    m_shared->cancel = 1;
    m_shared->queue.clear();
    bool ended = !m_shared->running;
    if (!ended && m_hWnd && IsWindow(m_hWnd)) {
        // The window keeps answering (the loader's messages, the owner's
        // timers) while the loader ends.
        const std::shared_ptr<tagSHARED> waited = m_shared;
        // The lock must be free during the wait, as the loader needs it to finish.
        g.unlock();
        m_stopping = true;   // nothing new is queued meanwhile
        WaitWithMessagePump(waited->idle, 5000);
        m_stopping = false;
        g.lock();
        // Messages handled during the wait can lead back into this method, which may already have
        // replaced the state; then nothing is left to do here.
        if (m_shared != waited) return;
        ended = !m_shared->running;
    } else if (!ended) {
        ended = m_shared->ended.wait_for(g, std::chrono::seconds(5), [this] { return !m_shared->running; });
    }
    if (!ended) {
        // Left to end on its own with its reference; the tree starts afresh.
        auto old = m_shared;
        // The old state keeps its file system reference, which is released when the loader ends.
        // The new one starts with only the source, so the next request connects again.
        m_shared = std::make_shared<tagSHARED>();
        m_shared->source = old->source;
        old->tree = nullptr;
        old->source = nullptr;
    }
    // Pending results point to folders that the caller may be about to delete.
    m_shared->listed.clear();
}

// Takes the pointer out under the lock and releases it outside, so foreign code never runs with
// the lock held. The source is told to close only if there was a connection, which makes repeated
// calls harmless. A later request connects again.
void CFileTree_FileSys::Disconnect()
{
    std::unique_lock<std::mutex> g(m_shared->lock);
    CSyncFileSys* fs = m_shared->fileSys;
    m_shared->fileSys = nullptr;
    CInitFileSys* source = m_shared->source;
    g.unlock();
    if (fs) {
        fs->Release();
        if (source) source->CloseFileSys();
    }
    if (m_connect == 0) m_connect = 1;
}

// ---- the window's side ----

std::u16string CFileTree_FileSys::ShownName(const CFileTree_Item* record) const
{
    // The root shows its path unchanged; the name hook applies to the records below it.
    return m_shownName && record != m_rootRecord.get() ? m_shownName(record->name) : record->name;
}

// Links both ways: the item stores the record pointer and the record stores the item handle.
// FillFolder relies on the handle to recognise outdated results.
HTREEITEM CFileTree_FileSys::InsertRecord(HTREEITEM parent, CFileTree_Item* record)
{
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    const std::u16string text = ShownName(record);
    ins.item.pszText = const_cast<LPWSTR>(text.c_str());
    ins.item.iImage = record->child ? kImageFolder : FileImage(record->name);
    ins.item.iSelectedImage = record->child ? kImageFolderOpen : ins.item.iImage;
    // A folder claims children before it has been listed, so that it has a button to expand it
    // with.
    ins.item.cChildren = record->child ? 1 : 0;
    ins.item.lParam = reinterpret_cast<LPARAM>(record);
    record->item = InsertItem(&ins);
    if (record->child) record->child->loaded = 0;
    return record->item;
}

HTREEITEM CFileTree_FileSys::InitRoot(CInitFileSys* source, const std::u16string& rootPath)
{
    // Stopping the loader also clears its queue and results, which hold pointers to the records
    // replaced below.
    StopLoader();
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        // A null source or an empty path keeps the previous one, so the tree can be reloaded in
        // place.
        if (source) m_shared->source = source;
    }
    if (!rootPath.empty()) m_rootPath = rootPath;
    ModifyStyle(0, TVS_EDITLABELS);
    EnsureImages();
    // Deleting an item writes to its record, so this comes before the old root record is replaced.
    DeleteAllItems();
    m_rootRecord = std::make_unique<CFileTree_Item>();
    m_rootRecord->name = m_rootPath;
    m_rootRecord->child = new CFileTree_Folder(m_rootRecord.get());
    m_root = InsertRecord(TVI_ROOT, m_rootRecord.get());
    QueueLoad(m_rootRecord->child, m_rootPath, m_root, 1);
    return m_root;
}

CFileTree_Item* CFileTree_FileSys::GetItemRecord(HTREEITEM item) const
{
    if (!item || !m_hWnd) return nullptr;
    return reinterpret_cast<CFileTree_Item*>(GetItemData(item));
}

std::u16string CFileTree_FileSys::GetItemPath(HTREEITEM item, bool withRoot, bool* folder) const
{
    const std::u16string path = TreeItemPath(item, withRoot, folder);
    // The path hook sees full paths only; a path without the root is returned as built.
    return withRoot && m_realPath ? m_realPath(path) : path;
}

// Walks the owners up to the root record, then joins the names in reverse. With '/' as joining
// separator, root "/docs" and items a, b give "/docs/a/b", or "a/b" without the root. Root "/"
// gives "/a/b", since no second slash is added.
std::u16string CFileTree_FileSys::TreeItemPath(HTREEITEM item, bool withRoot, bool* folder) const
{
    CFileTree_Item* r = GetItemRecord(item);
    if (folder) *folder = r && r->child;
    std::vector<const CFileTree_Item*> chain;
    for (; r && r != m_rootRecord.get(); r = r->owner ? r->owner->Parent() : nullptr) chain.push_back(r);
    std::u16string path = withRoot ? m_rootPath : u"";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() && path.back() != u'/' && path.back() != m_joinSeparator) path += m_joinSeparator;
        path += (*it)->name;
    }
    return path;
}

HTREEITEM CFileTree_FileSys::FindChildItem(HTREEITEM parent, const std::u16string& name) const
{
    // Searches the shown items rather than the records, because the caller needs a handle.
    for (HTREEITEM c = GetChildItem(parent); c; c = GetNextSiblingItem(c)) {
        CFileTree_Item* r = GetItemRecord(c);
        if (r && CompareTreeNoCase(r->name, name) == 0) return c;
    }
    return nullptr;
}

HTREEITEM CFileTree_FileSys::AddChildItem(HTREEITEM parent, const std::u16string& name, bool folder,
                                          CFileTree_Item* parentRecord)
{
    if (!parentRecord) parentRecord = GetItemRecord(parent);
    // Returns null when the parent has no record or is a file.
    if (!parentRecord || !parentRecord->child) return nullptr;
    CFileTree_Item* r = parentRecord->child->AddItem(name, folder);
    return InsertRecord(parent, r);
}

void CFileTree_FileSys::SetColumnWidth(int column, int width)
{
    if (column != 0 && column != 1) return;
    m_columns[column] = width;
    // Only the stored width changes, so the whole window is repainted to show it.
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CFileTree_FileSys::DropRequestsFor(CFileTree_Folder* folder)
{
    std::lock_guard<std::mutex> g(m_shared->lock);
    // A result without a folder is skipped by FillFolder, so the pointer is not used after the
    // folder has gone.
    for (auto& l : m_shared->listed)
        if (l.folder == folder) l.folder = nullptr;
}

void CFileTree_FileSys::FillFolder(tagLISTED& l)
{
    CFileTree_Folder* folder = l.folder;
    if (!folder) return;
    CFileTree_Item* parent = folder->Parent();
    // The handle is null or different once the item was deleted or inserted again; such a result
    // is outdated and ignored.
    if (!parent || parent->item != l.item) return;
    if (l.result != 0) {
        // The error shows beside the folder; expanding it again lists again.
        parent->status = l.error;
        folder->loaded = 0;
        TVITEMW tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = l.item;
        const std::u16string shown = ShownName(parent) + u"  (" + parent->status + u")";
        tv.pszText = const_cast<LPWSTR>(shown.c_str());
        SetItem(&tv);
        Expand(l.item, TVE_COLLAPSE);
        return;
    }
    if (!parent->status.empty()) {
        parent->status.clear();
        // Takes the error text of an earlier attempt off the label again.
        SetItemText(l.item, ShownName(parent).c_str());
    }
    // Listed again: the old records and items go first, so no name shows twice.
    for (HTREEITEM c = GetChildItem(l.item); c;) {
        // The next sibling is read first, since the handle is invalid after DeleteItem.
        HTREEITEM next = GetNextSiblingItem(c);
        DeleteItem(c);
        c = next;
    }
    folder->RemoveAll();
    // AddItem sorts, so items are inserted only after all names are in; appending them then gives
    // the sorted order.
    for (const auto& [name, isFolder] : l.names) folder->AddItem(name, isFolder);
    for (int i = 0; i < folder->Count(); ++i) InsertRecord(l.item, folder->At(i));
    // RemoveAll reset this to 0. It must be 1 before Expand below, or the expanding notification
    // would queue the same folder again.
    folder->loaded = 1;
    if (folder->Count() == 0) {
        TVITEMW tv{};
        tv.mask = TVIF_CHILDREN;
        tv.hItem = l.item;
        // An empty folder loses its expand button.
        tv.cChildren = 0;
        SetItem(&tv);
    }
    if (l.expand) Expand(l.item, TVE_EXPAND);
}

void CFileTree_FileSys::ApplyListings()
{
    // Takes all waiting results, so a later message may find none. The lock covers only the
    // removal: filling can expand items and reach QueueLoad, which locks the same non-recursive
    // mutex.
    for (;;) {
        tagLISTED l;
        {
            std::lock_guard<std::mutex> g(m_shared->lock);
            if (m_shared->listed.empty()) break;
            l = std::move(m_shared->listed.front());
            m_shared->listed.pop_front();
        }
        FillFolder(l);
    }
    ContinueSelect();
}

// Replaces any pending path and starts towards it at once. Returns 1 only if this call set a
// loader running, and 0 when one was already at work or none was needed.
int CFileTree_FileSys::RequestSelectPath(const std::u16string& path)
{
    if (path.empty() || !m_hWnd || !m_root) return 0;
    m_selectPath = m_treePath ? m_treePath(path) : path;
    bool running = false;
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        running = m_shared->running;
    }
    ContinueSelect();
    bool now = false;
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        now = m_shared->running;
    }
    return !running && now ? 1 : 0;
}

// One step down towards the pending path: the deepest listed item on the
// way is selected; an unlisted folder on the way is listed first.
void CFileTree_FileSys::ContinueSelect()
{
    if (m_selectPath.empty() || !m_root) return;
    std::u16string rest = m_selectPath;
    std::u16string root = m_rootPath;
    // Cuts the root off the front: with root "/" the path "/docs/a" becomes "docs/a". A path equal
    // to the root leaves nothing, so the root itself is selected.
    if (rest.compare(0, root.size(), root) == 0) rest = rest.substr(root.size());
    else if (!rest.empty() && rest[0] == u'/' && root != u"/") {
        // A full path outside the root cannot be reached in this tree.
        m_selectPath.clear();
        return;
    }
    HTREEITEM at = m_root;
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && (rest[pos] == u'/' || rest[pos] == u'\\')) ++pos;
        if (pos >= rest.size()) break;
        size_t end = pos;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'\\') ++end;
        const std::u16string part = rest.substr(pos, end - pos);
        CFileTree_Item* r = GetItemRecord(at);
        if (!r || !r->child) break;
        // The pending path is kept; ApplyListings calls this method again once the folder has been
        // filled.
        if (!r->child->loaded) {
            // Nothing is selected on the way: the path box keeps what was typed.
            QueueLoad(r->child, TreeItemPath(at), at, 1);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_shared->lock);
            if (m_shared->running || !m_shared->listed.empty()) {
                // Its listing is on the way (or in, not yet shown); go on
                // when it is shown.
                return;
            }
        }
        HTREEITEM child = FindChildItem(at, part);
        // A name that is not there ends the walk, and the last folder reached is selected instead.
        if (!child) break;
        Expand(at, TVE_EXPAND);
        at = child;
        pos = end;
    }
    // Cleared before the listing that may be queued below, so its arrival does not move the
    // selection again.
    m_selectPath.clear();
    SelectItem(at);
    EnsureVisible(at);
    // The folder reached shows what it holds.
    if (CFileTree_Item* r = GetItemRecord(at); r && r->child) {
        if (!r->child->loaded) QueueLoad(r->child, TreeItemPath(at), at, 1);
        else Expand(at, TVE_EXPAND);
    }
}

BOOL CFileTree_FileSys::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == TreeListedMessage()) {
        ApplyListings();
        *result = 0;
        return TRUE;
    }
    if (message == WM_DESTROY) {
        // Runs while the window handle is still valid, for owners that destroy the window without
        // calling StopLoader first.
        StopLoader();
        m_selectPath.clear();
    }
    return CScrollTreeCtrl::OnWndMsg(message, wParam, lParam, result);
}

BOOL CFileTree_FileSys::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        if (n->hdr.code == TVN_ITEMEXPANDINGW && (n->action & TVE_EXPAND)) {
            CFileTree_Item* r = GetItemRecord(n->itemNew.hItem);
            // Refuses the expansion of a folder that is not listed yet; FillFolder expands it with
            // its children in place.
            if (r && r->child && !r->child->loaded) {
                QueueLoad(r->child, TreeItemPath(n->itemNew.hItem), n->itemNew.hItem, 1);
                // The listing expands it when it arrives.
                *result = TRUE;
                return TRUE;
            }
        }
        if (n->hdr.code == TVN_DELETEITEMW) {
            CFileTree_Item* r = reinterpret_cast<CFileTree_Item*>(n->itemOld.lParam);
            // Marks the record as having no item, so a result still on its way for it fails the
            // handle check. The record must be alive here, hence items are deleted before records.
            if (r) r->item = nullptr;
        }
    }
    return CScrollTreeCtrl::OnChildNotify(message, wParam, lParam, result);
}
