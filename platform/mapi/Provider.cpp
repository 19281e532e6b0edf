// The local mail-store provider: the MAPI functions programs bind by name,
// the session over a profile's stores, stores kept as folder trees with one
// message file per message, and messages on compound files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "../posix/MapiStoreIndex.h"
#include "../posix/MsgFile.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/mapi.h"
#include "platform/mapiprofiles.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"

#define TVX_EXPORT extern "C" __attribute__((visibility("default")))

using tvxmapi::StoreIndex;
using tvxmsg::MsgContent;
using tvxmsg::PropMap;

namespace {

// ---- memory ----------------------------------------------------------------

struct alignas(16) BlockHeader {
    BlockHeader* next;   // blocks allocated "more" onto this one
};

LONG AllocateBuffer(ULONG size, void** out)
{
    if (!out) return E_INVALIDARG;
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!h) return E_OUTOFMEMORY;
    *out = h + 1;
    return S_OK;
}

LONG AllocateMore(ULONG size, void* parent, void** out)
{
    if (!parent || !out) return E_INVALIDARG;
    auto* root = static_cast<BlockHeader*>(parent) - 1;
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!h) return E_OUTOFMEMORY;
    h->next = root->next;
    root->next = h;
    *out = h + 1;
    return S_OK;
}

ULONG FreeBuffer(void* buffer)
{
    if (!buffer) return 0;
    BlockHeader* h = static_cast<BlockHeader*>(buffer) - 1;
    while (h) {
        BlockHeader* next = h->next;
        std::free(h);
        h = next;
    }
    return 0;
}

// ---- property values ---------------------------------------------------------

// The value bytes into a property value; strings and binaries are allocated
// onto parent.
HRESULT ToPropValue(ULONG tag, const std::vector<BYTE>& v, SPropValue& out, void* parent)
{
    out.ulPropTag = tag;
    out.dwAlignPad = 0;
    std::memset(&out.Value, 0, sizeof out.Value);
    const ULONG type = PROP_TYPE(tag);
    if (tvxmsg::IsFixedType(type)) {
        std::memcpy(&out.Value, v.data(), std::min<size_t>(8, v.size()));
        return S_OK;
    }
    if (type == PT_MV_BINARY) {
        // The map's form: each value as a 32-bit length and its bytes.
        std::vector<std::pair<size_t, uint32_t>> parts;
        for (size_t at = 0; at < v.size();) {
            if (v.size() - at < 4) return MAPI_E_CORRUPT_DATA;
            uint32_t n = 0;
            std::memcpy(&n, v.data() + at, 4);
            at += 4;
            if (v.size() - at < n) return MAPI_E_CORRUPT_DATA;
            parts.emplace_back(at, n);
            at += n;
        }
        void* list = nullptr;
        if (HRESULT hr = AllocateMore(static_cast<ULONG>(sizeof(SBinary) * std::max<size_t>(1, parts.size())), parent, &list);
            FAILED(hr))
            return hr;
        auto* bins = static_cast<SBinary*>(list);
        for (size_t i = 0; i < parts.size(); ++i) {
            void* bytes = nullptr;
            if (HRESULT hr = AllocateMore(std::max<ULONG>(1, parts[i].second), parent, &bytes); FAILED(hr)) return hr;
            if (parts[i].second) std::memcpy(bytes, v.data() + parts[i].first, parts[i].second);
            bins[i] = {parts[i].second, static_cast<BYTE*>(bytes)};
        }
        out.Value.MVbin = {static_cast<ULONG>(parts.size()), bins};
        return S_OK;
    }
    // Other multi-valued types and objects have no value form here.
    if (!tvxmsg::IsStreamType(type)) return MAPI_E_NO_SUPPORT;
    void* p = nullptr;
    const size_t extra = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
    if (HRESULT hr = AllocateMore(static_cast<ULONG>(v.size() + extra), parent, &p); FAILED(hr)) return hr;
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    if (type == PT_UNICODE)
        out.Value.lpszW = static_cast<WCHAR*>(p);
    else if (type == PT_STRING8)
        out.Value.lpszA = static_cast<char*>(p);
    else
        out.Value.bin = {static_cast<ULONG>(v.size()), static_cast<BYTE*>(p)};
    return S_OK;
}

bool FromPropValue(const SPropValue& in, std::vector<BYTE>& out)
{
    const ULONG type = PROP_TYPE(in.ulPropTag);
    if (tvxmsg::IsFixedType(type)) {
        out.assign(reinterpret_cast<const BYTE*>(&in.Value), reinterpret_cast<const BYTE*>(&in.Value) + 8);
        return true;
    }
    if (type == PT_UNICODE) {
        const WCHAR* s = in.Value.lpszW ? in.Value.lpszW : u"";
        const size_t n = std::char_traits<char16_t>::length(s);
        out.assign(reinterpret_cast<const BYTE*>(s), reinterpret_cast<const BYTE*>(s + n));
        return true;
    }
    if (type == PT_STRING8) {
        const char* s = in.Value.lpszA ? in.Value.lpszA : "";
        out.assign(s, s + std::strlen(s));
        return true;
    }
    if (type == PT_BINARY || type == PT_CLSID) {
        if (in.Value.bin.cb && !in.Value.bin.lpb) return false;
        out.assign(in.Value.bin.lpb, in.Value.bin.lpb + in.Value.bin.cb);
        return true;
    }
    if (type == PT_MV_BINARY) {
        if (in.Value.MVbin.cValues && !in.Value.MVbin.lpbin) return false;
        out.clear();
        for (ULONG i = 0; i < in.Value.MVbin.cValues; ++i) {
            const SBinary& b = in.Value.MVbin.lpbin[i];
            if (b.cb && !b.lpb) return false;
            const uint32_t n = b.cb;
            out.insert(out.end(), reinterpret_cast<const BYTE*>(&n), reinterpret_cast<const BYTE*>(&n) + 4);
            out.insert(out.end(), b.lpb, b.lpb + b.cb);
        }
        return true;
    }
    return false;
}

const std::vector<BYTE>* FindProp(const PropMap& props, ULONG tag, ULONG* found)
{
    if (PROP_TYPE(tag) == PT_UNSPECIFIED) {
        for (const auto& [t, v] : props)
            if (PROP_ID(t) == PROP_ID(tag)) {
                *found = t;
                return &v;
            }
        return nullptr;
    }
    const auto it = props.find(tag);
    if (it == props.end()) return nullptr;
    *found = tag;
    return &it->second;
}

// The asked columns of props as one allocated array (every property when
// tags is null); missing ones as PT_ERROR values.
HRESULT MakePropArray(const PropMap& props, const std::vector<ULONG>* tags, ULONG* count, SPropValue** out)
{
    std::vector<ULONG> all;
    if (!tags) {
        for (const auto& [t, v] : props) all.push_back(t);
        tags = &all;
    }
    void* block = nullptr;
    if (HRESULT hr = AllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * std::max<size_t>(1, tags->size())), &block);
        FAILED(hr))
        return hr;
    auto* values = static_cast<SPropValue*>(block);
    HRESULT result = S_OK;
    for (size_t i = 0; i < tags->size(); ++i) {
        ULONG found = 0;
        const std::vector<BYTE>* v = FindProp(props, (*tags)[i], &found);
        if (!v) {
            values[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID((*tags)[i]));
            values[i].Value.err = MAPI_E_NOT_FOUND;
            result = MAPI_W_ERRORS_RETURNED;
            continue;
        }
        if (HRESULT hr = ToPropValue(found, *v, values[i], block); hr == MAPI_E_NO_SUPPORT) {
            values[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(found));
            values[i].Value.err = MAPI_E_NO_SUPPORT;
            result = MAPI_W_ERRORS_RETURNED;
        } else if (FAILED(hr)) {
            FreeBuffer(block);
            return hr;
        }
    }
    *count = static_cast<ULONG>(tags->size());
    *out = values;
    return result;
}

std::vector<ULONG> TagList(const SPropTagArray* tags)
{
    std::vector<ULONG> out;
    if (tags)
        for (ULONG i = 0; i < tags->cValues; ++i) out.push_back(tags->aulPropTag[i]);
    return out;
}

uint64_t Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t FileTimeOfTimespec(const timespec& ts)
{
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
           116444736000000000ull;
}

// ---- COM plumbing ------------------------------------------------------------

// The private interface through which provider objects find each other.
constexpr GUID IID_TvxMessage = {0x6d1c2a40, 0x7f3e, 0x4b8e, {0x9a, 0x10, 0x3c, 0x55, 0x21, 0x0e, 0x4a, 0x01}};
constexpr GUID IID_TvxFolder = {0x6d1c2a40, 0x7f3e, 0x4b8e, {0x9a, 0x10, 0x3c, 0x55, 0x21, 0x0e, 0x4a, 0x02}};

template <class I>
class RefCounted : public I {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        void* self = Find(iid);
        if (!self) return E_NOINTERFACE;
        AddRef();
        *object = self;
        return S_OK;
    }
    virtual ~RefCounted() = default;

protected:
    virtual void* Find(const GUID& iid)
    {
        if (IsEqualGUID(iid, IID_IUnknown)) return static_cast<I*>(this);
        return nullptr;
    }
    std::atomic<ULONG> m_refs{1};
};

HRESULT ErrorInfo(const std::u16string& text, MAPIERROR** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (text.empty()) return S_OK;
    void* block = nullptr;
    if (HRESULT hr = AllocateBuffer(sizeof(MAPIERROR), &block); FAILED(hr)) return hr;
    auto* e = static_cast<MAPIERROR*>(block);
    void* s = nullptr;
    if (HRESULT hr = AllocateMore(static_cast<ULONG>((text.size() + 1) * 2), block, &s); FAILED(hr)) {
        FreeBuffer(block);
        return hr;
    }
    std::memcpy(s, text.c_str(), (text.size() + 1) * 2);
    e->lpszError = static_cast<WCHAR*>(s);
    *out = e;
    return S_OK;
}

// Properties in memory, for every object with properties.
template <class I>
class PropObject : public RefCounted<I> {
public:
    HRESULT GetLastError(HRESULT, ULONG, MAPIERROR** out) override { return ErrorInfo(m_error, out); }
    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT GetProps(SPropTagArray* tags, ULONG, ULONG* count, SPropValue** props) override
    {
        if (!count || !props) return E_INVALIDARG;
        Refresh();
        if (!tags) return MakePropArray(Props(), nullptr, count, props);
        const std::vector<ULONG> list = TagList(tags);
        return MakePropArray(Props(), &list, count, props);
    }
    HRESULT OpenProperty(ULONG tag, const GUID* iid, ULONG, ULONG, IUnknown** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid && !IsEqualGUID(*iid, IID_IStream)) return MAPI_E_NO_SUPPORT;
        Refresh();
        ULONG found = 0;
        const std::vector<BYTE>* v = FindProp(Props(), tag, &found);
        if (!v) return MAPI_E_NOT_FOUND;
        IStream* s = SHCreateMemStream(v->data(), static_cast<UINT>(v->size()));
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT SetProps(ULONG count, SPropValue* props, SPropProblemArray** problems) override
    {
        if (problems) *problems = nullptr;
        if (count && !props) return E_INVALIDARG;
        if (!Writable()) return E_ACCESSDENIED;
        for (ULONG i = 0; i < count; ++i) {
            std::vector<BYTE> v;
            if (!FromPropValue(props[i], v)) return MAPI_E_INVALID_TYPE;
            Props()[props[i].ulPropTag] = std::move(v);
        }
        return S_OK;
    }
    HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) override
    {
        if (problems) *problems = nullptr;
        if (!Writable()) return E_ACCESSDENIED;
        for (ULONG t : TagList(tags)) Props().erase(t);
        return S_OK;
    }
    HRESULT CopyTo(ULONG, const GUID*, SPropTagArray*, ULONG_PTR, IMAPIProgress*, const GUID*, void*, ULONG,
                   SPropProblemArray**) override
    {
        return MAPI_E_NO_SUPPORT;
    }

protected:
    virtual PropMap& Props() = 0;
    virtual void Refresh() {}
    virtual bool Writable() { return false; }
    std::u16string m_error;
};

// ---- tables --------------------------------------------------------------------

class Table final : public RefCounted<IMAPITable> {
public:
    explicit Table(std::vector<PropMap> rows) : m_rows(std::move(rows)) {}
    HRESULT SetColumns(SPropTagArray* tags, ULONG) override
    {
        if (!tags) return E_INVALIDARG;
        m_columns = TagList(tags);
        return S_OK;
    }
    HRESULT QueryRows(LONG count, ULONG, SRowSet** out) override
    {
        if (!out || count <= 0) return E_INVALIDARG;
        *out = nullptr;
        const size_t n = std::min<size_t>(static_cast<size_t>(count), m_rows.size() - m_cursor);
        void* block = nullptr;
        if (HRESULT hr = AllocateBuffer(static_cast<ULONG>(sizeof(SRowSet) + sizeof(SRow) * n), &block); FAILED(hr))
            return hr;
        auto* set = static_cast<SRowSet*>(block);
        set->cRows = 0;
        for (size_t i = 0; i < n; ++i) {
            SRow& row = set->aRow[i];
            row.ulAdrEntryPad = 0;
            HRESULT hr = MakePropArray(m_rows[m_cursor + i], m_columns.empty() ? nullptr : &m_columns, &row.cValues,
                                       &row.lpProps);
            if (FAILED(hr)) {
                for (ULONG k = 0; k < set->cRows; ++k) FreeBuffer(set->aRow[k].lpProps);
                FreeBuffer(block);
                return hr;
            }
            ++set->cRows;
        }
        m_cursor += n;
        *out = set;
        return S_OK;
    }
    HRESULT GetRowCount(ULONG, ULONG* count) override
    {
        if (!count) return E_INVALIDARG;
        *count = static_cast<ULONG>(m_rows.size());
        return S_OK;
    }
    HRESULT RestrictBoolean(ULONG tag, BOOL value) override
    {
        std::vector<PropMap> kept;
        for (PropMap& row : m_rows) {
            uint32_t v = 0;
            if (tvxmsg::GetLong(row, tag, &v) && ((v & 0xFFFF) != 0) == (value != 0)) kept.push_back(std::move(row));
        }
        m_rows = std::move(kept);
        m_cursor = 0;
        return S_OK;
    }

private:
    std::vector<PropMap> m_rows;
    std::vector<ULONG> m_columns;
    size_t m_cursor = 0;
};

void SetBool(PropMap& props, ULONG tag, bool value) { tvxmsg::SetLong(props, tag, value ? 1 : 0); }

// ---- stores on disk --------------------------------------------------------------

constexpr char kIndexName[] = ".tvxstore";
constexpr size_t kEntryIdSize = 24;
constexpr BYTE kStoreEntryMagic[16] = {'T', 'V', 'X', ' ', 'M', 'A', 'I', 'L', ' ', 'S', 'T', 'O', 'R', 'E', ' ', '1'};

struct DefaultFolder {
    int slot;
    const char16_t* name;
};
constexpr DefaultFolder kDefaultFolders[] = {
    {tvxmapi::kSlotInbox, u"Inbox"},          {tvxmapi::kSlotOutbox, u"Outbox"},
    {tvxmapi::kSlotSent, u"Sent Items"},      {tvxmapi::kSlotDeleted, u"Deleted Items"},
    {tvxmapi::kSlotDrafts, u"Drafts"},        {tvxmapi::kSlotContacts, u"Contacts"},
    {tvxmapi::kSlotAppointments, u"Calendar"}, {tvxmapi::kSlotJournal, u"Journal"},
    {tvxmapi::kSlotNotes, u"Notes"},          {tvxmapi::kSlotTasks, u"Tasks"},
};

HRESULT Win32Result(int error)
{
    if (error == ENOSPC || error == EDQUOT) return MAPI_E_NOT_ENOUGH_DISK;
    if (error == ENOENT) return MAPI_E_NOT_FOUND;
    if (error == EACCES || error == EPERM || error == EROFS) return E_ACCESSDENIED;
    return MAPI_E_DISK_ERROR;
}

bool WriteWhole(const std::string& path, const std::string& text, bool sync)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && (!sync || ::fsync(fd) == 0);
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// One store folder, shared by every object that opened it in this process.
// Every operation holds the mutex and a lock file across processes, and
// reads the index again when another process changed it.
class StoreData {
public:
    explicit StoreData(std::string root) : m_root(std::move(root)) {}

    const std::string& Root() const { return m_root; }
    const BYTE* Uid() const { return m_index.uid; }

    // Opens or creates the store; the text says what failed.
    HRESULT Open(std::u16string& error)
    {
        std::error_code ec;
        std::filesystem::create_directories(m_root, ec);
        struct stat st;
        if (::stat(m_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = u"The message store folder " + WideFromUtf8(m_root) + u" can not be opened.";
            return MAPI_E_NOT_FOUND;
        }
        Guard g(this, true);
        if (g.failed) {
            error = u"The message store " + WideFromUtf8(m_root) + u" can not be locked.";
            return MAPI_E_DISK_ERROR;
        }
        if (g.hr == MAPI_E_CORRUPT_STORE) {
            error = u"The index of the message store " + WideFromUtf8(m_root) + u" is damaged.";
            return MAPI_E_CORRUPT_STORE;
        }
        if (m_loaded) return S_OK;
        // A new store: its folders, then the index.
        StoreIndex index;
        if (RAND_bytes(index.uid, sizeof index.uid) != 1) return E_FAIL;
        index.folders[tvxmapi::kRootFolder] = {0, Now(), u"Top of Personal Folders"};
        for (const DefaultFolder& f : kDefaultFolders) {
            const uint32_t n = index.next++;
            index.folders[n] = {tvxmapi::kRootFolder, Now(), f.name};
            index.special[f.slot] = n;
            ::mkdir((m_root + "/" + Utf8FromWide(f.name)).c_str(), 0700);
        }
        m_index = index;
        m_loaded = true;
        if (!Save()) {
            error = u"The index of the message store " + WideFromUtf8(m_root) + u" can not be written.";
            return MAPI_E_DISK_ERROR;
        }
        return S_OK;
    }

    // Runs fn on the index under the locks; with write the index is saved
    // after a successful fn.
    // sync false: a change that may be lost in a crash (a number taken).
    template <class F>
    HRESULT With(bool write, F fn, bool sync = true)
    {
        Guard g(this, write);
        if (g.failed) return MAPI_E_DISK_ERROR;
        if (FAILED(g.hr)) return g.hr;
        if (!m_loaded) return MAPI_E_NOT_INITIALIZED;
        HRESULT hr = fn(m_index);
        if (SUCCEEDED(hr) && write && !Save(sync)) {
            m_stamp = {};   // read again next time
            return MAPI_E_DISK_ERROR;
        }
        return hr;
    }

    // Paths of folders and messages (called with the locks held).
    std::string FolderPath(const StoreIndex& index, uint32_t folder) const
    {
        std::vector<const std::u16string*> names;
        while (folder != tvxmapi::kRootFolder) {
            const auto it = index.folders.find(folder);
            if (it == index.folders.end()) break;
            names.push_back(&it->second.name);
            folder = it->second.parent;
        }
        std::string path = m_root;
        for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + Utf8FromWide(**it);
        return path;
    }
    std::string MessagePath(const StoreIndex& index, uint32_t message) const
    {
        const auto it = index.messages.find(message);
        if (it == index.messages.end()) return {};
        char name[16];
        std::snprintf(name, sizeof name, "/%08X.msg", message);
        return FolderPath(index, it->second) + name;
    }

    std::vector<BYTE> EntryId(uint32_t number) const
    {
        std::vector<BYTE> id(kEntryIdSize, 0);
        std::memcpy(id.data() + 4, m_index.uid, 16);
        std::memcpy(id.data() + 20, &number, 4);
        return id;
    }
    // The object number of an entry identifier of this store, 0 otherwise.
    uint32_t NumberOf(ULONG cb, const ENTRYID* id) const
    {
        if (cb != kEntryIdSize || !id) return 0;
        const BYTE* b = reinterpret_cast<const BYTE*>(id);
        if (std::memcmp(b + 4, m_index.uid, 16) != 0) return 0;
        uint32_t n = 0;
        std::memcpy(&n, b + 20, 4);
        return n;
    }

private:
    struct Stamp {
        int64_t sec = -1, nsec = 0, size = 0, ino = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Guard {
        Guard(StoreData* s, bool write) : store(s), lock(s->m_mutex)
        {
            fd = ::open((s->m_root + "/" + kIndexName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, write ? LOCK_EX : LOCK_SH) != 0) {
                failed = true;
                return;
            }
            hr = s->Reload();
        }
        ~Guard()
        {
            if (fd >= 0) ::close(fd);
        }
        StoreData* store;
        std::lock_guard<std::mutex> lock;
        int fd = -1;
        bool failed = false;
        HRESULT hr = S_OK;
    };

    std::string IndexPath() const { return m_root + "/" + kIndexName; }

    HRESULT Reload()
    {
        struct stat st;
        if (::stat(IndexPath().c_str(), &st) != 0) {
            m_loaded = false;
            return errno == ENOENT ? S_OK : Win32Result(errno);
        }
        const Stamp now{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, static_cast<int64_t>(st.st_ino)};
        if (m_loaded && now == m_stamp) return S_OK;
        if (static_cast<size_t>(st.st_size) > tvxmapi::kMaxIndexBytes) return MAPI_E_CORRUPT_STORE;
        FILE* f = std::fopen(IndexPath().c_str(), "rb");
        if (!f) return Win32Result(errno);
        std::string text(static_cast<size_t>(st.st_size), '\0');
        const size_t got = std::fread(text.data(), 1, text.size(), f);
        std::fclose(f);
        StoreIndex index;
        if (got != text.size() || !tvxmapi::ParseStoreIndex(text, index)) return MAPI_E_CORRUPT_STORE;
        m_index = index;
        m_loaded = true;
        m_stamp = now;
        return S_OK;
    }

    bool Save(bool sync = true)
    {
        if (!WriteWhole(IndexPath(), tvxmapi::FormatStoreIndex(m_index), sync)) return false;
        struct stat st;
        if (::stat(IndexPath().c_str(), &st) == 0)
            m_stamp = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, static_cast<int64_t>(st.st_ino)};
        return true;
    }

    std::string m_root;
    std::mutex m_mutex;
    StoreIndex m_index;
    bool m_loaded = false;
    Stamp m_stamp;
};

std::mutex g_storesMutex;
std::vector<std::weak_ptr<StoreData>> g_stores;

std::shared_ptr<StoreData> SharedStore(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_storesMutex);
    for (auto it = g_stores.begin(); it != g_stores.end();) {
        auto s = it->lock();
        if (!s) {
            it = g_stores.erase(it);
            continue;
        }
        if (s->Root() == root) return s;
        ++it;
    }
    auto s = std::make_shared<StoreData>(root);
    g_stores.push_back(s);
    return s;
}

HRESULT ReadMsgFile(const std::string& path, MsgContent& out)
{
    IStorage* storage = nullptr;
    HRESULT hr = StgOpenStorage(WideFromUtf8(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                &storage);
    if (FAILED(hr)) return hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND ? MAPI_E_NOT_FOUND : MAPI_E_CORRUPT_DATA;
    hr = tvxmsg::ReadMsg(storage, out);
    storage->Release();
    return hr;
}

// Writes the whole file under a temporary name and renames it over path;
// with sync it is on the disk before the rename.
HRESULT WriteMsgFile(const std::string& path, const MsgContent& content, bool sync)
{
    IStorage* storage = nullptr;
    HRESULT hr = StgCreateStorageEx(WideFromUtf8(path).c_str(),
                                    STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                    STGFMT_STORAGE, 0, nullptr, nullptr, IID_IStorage, reinterpret_cast<void**>(&storage));
    if (FAILED(hr)) return hr;
    hr = tvxmsg::WriteMsg(storage, content);
    if (SUCCEEDED(hr)) hr = storage->Commit(sync ? STGC_DEFAULT : STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE);
    storage->Release();
    return hr;
}

int64_t FileStamp(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class Folder;
class Message;

// ---- messages ---------------------------------------------------------------------

class Message final : public PropObject<IMessage> {
public:
    // A message of a store; number 0 with isNew for one being created.
    Message(std::shared_ptr<StoreData> store, uint32_t folder, uint32_t number, bool isNew)
        : m_store(std::move(store)), m_folder(folder), m_number(number), m_isNew(isNew)
    {
    }
    // A message on a compound file.
    explicit Message(IStorage* storage) : m_storage(storage) { m_storage->AddRef(); }
    ~Message() override
    {
        if (m_storage) m_storage->Release();
    }

    HRESULT Load()
    {
        if (m_storage) {
            IStream* s = nullptr;
            HRESULT hr = m_storage->OpenStream(u"__properties_version1.0", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
            if (hr == STG_E_FILENOTFOUND) return S_OK;   // a new, empty file
            if (FAILED(hr)) return hr;
            s->Release();
            return tvxmsg::ReadMsg(m_storage, m_content);
        }
        std::string path;
        HRESULT hr = m_store->With(false, [&](StoreIndex& index) {
            const auto it = index.messages.find(m_number);
            if (it == index.messages.end()) return MAPI_E_NOT_FOUND;
            m_folder = it->second;
            path = m_store->MessagePath(index, m_number);
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        m_stamp = FileStamp(path);
        return ReadMsgFile(path, m_content);
    }

    HRESULT SaveChanges(ULONG flags) override
    {
        if (m_storage) {
            // The file is written whole: what was there goes first.
            IEnumSTATSTG* e = nullptr;
            if (SUCCEEDED(m_storage->EnumElements(0, nullptr, 0, &e))) {
                std::vector<std::u16string> names;
                STATSTG st;
                ULONG got = 0;
                while (e->Next(1, &st, &got) == S_OK && got == 1) {
                    if (st.pwcsName) names.emplace_back(st.pwcsName);
                    CoTaskMemFree(st.pwcsName);
                }
                e->Release();
                for (const auto& n : names) m_storage->DestroyElement(n.c_str());
            }
            MsgContent out = m_content;
            out.props.erase(PR_ENTRYID);
            out.props.erase(PR_PARENT_ENTRYID);
            return tvxmsg::WriteMsg(m_storage, out);
        }
        return m_store->With(true, [&](StoreIndex& index) -> HRESULT {
            if (!index.folders.count(m_folder)) return MAPI_E_OBJECT_DELETED;
            const bool exists = index.messages.count(m_number) != 0;
            if (!m_isNew && !exists) return MAPI_E_OBJECT_DELETED;
            if (!exists) index.messages[m_number] = m_folder;
            const std::string path = m_store->MessagePath(index, m_number);
            // Another writer changed the file since it was read.
            if (!m_isNew && !(flags & FORCE_SAVE) && FileStamp(path) != m_stamp) {
                return MAPI_E_OBJECT_CHANGED;
            }
            MsgContent out = m_content;
            out.props.erase(PR_ENTRYID);
            out.props.erase(PR_PARENT_ENTRYID);
            const uint64_t now = Now();
            if (!out.props.count(PR_CREATION_TIME)) tvxmsg::SetTime(out.props, PR_CREATION_TIME, now);
            tvxmsg::SetTime(out.props, PR_LAST_MODIFICATION_TIME, now);
            tvxmsg::SetLong(out.props, PR_MESSAGE_SIZE, 0);
            // The size is that of the file itself, which keeps it in a
            // value of fixed width: a second write gives the same size.
            HRESULT hr = WriteMsgFile(path, out, false);
            struct stat st;
            if (SUCCEEDED(hr) && ::stat(path.c_str(), &st) == 0) {
                tvxmsg::SetLong(out.props, PR_MESSAGE_SIZE, static_cast<uint32_t>(st.st_size));
                hr = WriteMsgFile(path, out, true);
            }
            if (FAILED(hr)) {
                if (!exists) index.messages.erase(m_number);
                return hr;
            }
            m_content = out;
            m_isNew = false;
            m_stamp = FileStamp(path);
            return S_OK;
        });
    }

    HRESULT CopyTo(ULONG, const GUID*, SPropTagArray* exclude, ULONG_PTR, IMAPIProgress*, const GUID*, void* dest,
                   ULONG, SPropProblemArray** problems) override
    {
        if (problems) *problems = nullptr;
        if (!dest) return E_INVALIDARG;
        Message* target = nullptr;
        if (FAILED(static_cast<IUnknown*>(static_cast<IMessage*>(dest))->QueryInterface(IID_TvxMessage,
                                                                                        reinterpret_cast<void**>(&target))))
            return MAPI_E_NO_SUPPORT;
        const std::vector<ULONG> skip = TagList(exclude);
        for (const auto& [tag, value] : m_content.props) {
            if (tag == PR_ENTRYID || tag == PR_PARENT_ENTRYID || std::find(skip.begin(), skip.end(), tag) != skip.end()) continue;
            target->m_content.props[tag] = value;
        }
        target->m_content.recipients = m_content.recipients;
        target->m_content.attachments = m_content.attachments;
        target->m_content.embedded = m_content.embedded;
        target->Release();
        return S_OK;
    }

    HRESULT GetRecipientTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = new Table(m_content.recipients);
        return S_OK;
    }
    HRESULT GetAttachmentTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        *out = new Table(m_content.attachments);
        return S_OK;
    }
    HRESULT AddRecipient(ULONG count, SPropValue* props) override { return Add(m_content.recipients, count, props); }
    HRESULT AddAttachment(ULONG count, SPropValue* props) override { return Add(m_content.attachments, count, props); }

protected:
    PropMap& Props() override { return m_content.props; }
    void Refresh() override
    {
        if (m_store) m_content.props[PR_ENTRYID] = m_store->EntryId(m_number);
        if (m_store && m_folder) m_content.props[PR_PARENT_ENTRYID] = m_store->EntryId(m_folder);
        tvxmsg::SetLong(m_content.props, PR_OBJECT_TYPE, MAPI_MESSAGE);
    }
    bool Writable() override { return true; }
    void* Find(const GUID& iid) override
    {
        if (IsEqualGUID(iid, IID_TvxMessage)) return this;
        if (IsEqualGUID(iid, IID_IMessage)) return static_cast<IMessage*>(this);
        return RefCounted::Find(iid);
    }

private:
    static HRESULT Add(std::vector<PropMap>& list, ULONG count, SPropValue* props)
    {
        PropMap row;
        for (ULONG i = 0; i < count; ++i) {
            std::vector<BYTE> v;
            if (!FromPropValue(props[i], v)) return MAPI_E_INVALID_TYPE;
            row[props[i].ulPropTag] = std::move(v);
        }
        list.push_back(std::move(row));
        return S_OK;
    }

    std::shared_ptr<StoreData> m_store;
    uint32_t m_folder = 0, m_number = 0;
    bool m_isNew = false;
    int64_t m_stamp = -1;
    IStorage* m_storage = nullptr;
    MsgContent m_content;
};

// ---- folders and stores -------------------------------------------------------------

HRESULT OpenStoreEntry(const std::shared_ptr<StoreData>& store, ULONG cb, ENTRYID* id, ULONG* objType, IUnknown** out);

class Folder final : public PropObject<IMAPIFolder> {
public:
    Folder(std::shared_ptr<StoreData> store, uint32_t number) : m_store(std::move(store)), m_number(number) {}

    HRESULT GetContentsTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        std::vector<std::pair<uint32_t, std::string>> files;
        HRESULT hr = m_store->With(false, [&](StoreIndex& index) {
            if (!index.folders.count(m_number)) return MAPI_E_OBJECT_DELETED;
            for (const auto& [n, folder] : index.messages)
                if (folder == m_number) files.emplace_back(n, m_store->MessagePath(index, n));
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        std::vector<PropMap> rows;
        for (const auto& [n, path] : files) {
            MsgContent content;
            // A message file that can not be read is left out of the table.
            if (FAILED(ReadMsgFile(path, content))) continue;
            content.props[PR_ENTRYID] = m_store->EntryId(n);
            rows.push_back(std::move(content.props));
        }
        *out = new Table(std::move(rows));
        return S_OK;
    }
    HRESULT GetHierarchyTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        std::vector<PropMap> rows;
        HRESULT hr = m_store->With(false, [&](StoreIndex& index) {
            if (!index.folders.count(m_number)) return MAPI_E_OBJECT_DELETED;
            for (const auto& [n, f] : index.folders) {
                if (f.parent != m_number || n == tvxmapi::kRootFolder) continue;
                PropMap row;
                tvxmsg::SetText(row, PR_DISPLAY_NAME_W, f.name);
                row[PR_ENTRYID] = m_store->EntryId(n);
                rows.push_back(std::move(row));
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        *out = new Table(std::move(rows));
        return S_OK;
    }
    HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID*, ULONG, ULONG* objType, IUnknown** out) override
    {
        return OpenStoreEntry(m_store, cb, id, objType, out);
    }
    HRESULT CreateMessage(const GUID*, ULONG, IMessage** out) override
    {
        if (!out) return E_INVALIDARG;
        uint32_t number = 0;
        HRESULT hr = m_store->With(true, [&](StoreIndex& index) {
            if (!index.folders.count(m_number)) return MAPI_E_OBJECT_DELETED;
            if (index.next == UINT32_MAX) return MAPI_E_NOT_ENOUGH_RESOURCES;
            number = index.next++;
            return S_OK;
        }, false);
        if (FAILED(hr)) return hr;
        *out = new Message(m_store, m_number, number, true);
        return S_OK;
    }
    HRESULT CopyMessages(ENTRYLIST* list, const GUID*, void* dest, ULONG_PTR, IMAPIProgress*, ULONG flags) override
    {
        if (!list || !dest) return E_INVALIDARG;
        Folder* target = nullptr;
        if (FAILED(static_cast<IUnknown*>(static_cast<IMAPIFolder*>(dest))->QueryInterface(IID_TvxFolder,
                                                                                           reinterpret_cast<void**>(&target))))
            return MAPI_E_NO_SUPPORT;
        const uint32_t destFolder = target->m_number;
        const bool sameStore = target->m_store == m_store;
        target->Release();
        if (!sameStore) return MAPI_E_NO_SUPPORT;
        return m_store->With(true, [&](StoreIndex& index) -> HRESULT {
            if (!index.folders.count(destFolder)) return MAPI_E_OBJECT_DELETED;
            bool partial = false;
            for (ULONG i = 0; i < list->cValues; ++i) {
                const uint32_t n = m_store->NumberOf(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb));
                const auto it = index.messages.find(n);
                if (!n || it == index.messages.end() || it->second != m_number) {
                    partial = true;
                    continue;
                }
                const std::string from = m_store->MessagePath(index, n);
                if (flags & MESSAGE_MOVE) {
                    it->second = destFolder;
                    const std::string to = m_store->MessagePath(index, n);
                    if (::rename(from.c_str(), to.c_str()) != 0) {
                        it->second = m_number;
                        return Win32Result(errno);
                    }
                } else {
                    if (index.next == UINT32_MAX) return MAPI_E_NOT_ENOUGH_RESOURCES;
                    const uint32_t copy = index.next++;
                    index.messages[copy] = destFolder;
                    std::error_code ec;
                    std::filesystem::copy_file(from, m_store->MessagePath(index, copy), ec);
                    if (ec) {
                        index.messages.erase(copy);
                        return MAPI_E_DISK_ERROR;
                    }
                }
            }
            return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
        });
    }
    HRESULT DeleteMessages(ENTRYLIST* list, ULONG_PTR, IMAPIProgress*, ULONG) override
    {
        if (!list) return E_INVALIDARG;
        return m_store->With(true, [&](StoreIndex& index) -> HRESULT {
            bool partial = false;
            for (ULONG i = 0; i < list->cValues; ++i) {
                const uint32_t n = m_store->NumberOf(list->lpbin[i].cb, reinterpret_cast<ENTRYID*>(list->lpbin[i].lpb));
                const auto it = index.messages.find(n);
                if (!n || it == index.messages.end() || it->second != m_number) {
                    partial = true;
                    continue;
                }
                const std::string path = m_store->MessagePath(index, n);
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Win32Result(errno);
                index.messages.erase(it);
            }
            return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
        });
    }
    HRESULT CreateFolder(ULONG, const WCHAR* name, const WCHAR*, const GUID*, ULONG flags, IMAPIFolder** out) override
    {
        if (!name || !out) return E_INVALIDARG;
        *out = nullptr;
        const std::u16string wanted(name);
        if (!tvxmapi::IsValidFolderName(wanted) || (m_number == tvxmapi::kRootFolder && Utf8FromWide(wanted)[0] == '.'))
            return MAPI_E_BAD_VALUE;
        uint32_t number = 0;
        HRESULT hr = m_store->With(true, [&](StoreIndex& index) -> HRESULT {
            if (!index.folders.count(m_number)) return MAPI_E_OBJECT_DELETED;
            for (const auto& [n, f] : index.folders)
                if (f.parent == m_number && n != tvxmapi::kRootFolder && WcsICmp(f.name.c_str(), name) == 0) {
                    if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
                    number = n;
                    return S_OK;
                }
            // One more level than the index allows is refused.
            size_t depth = 1;
            for (uint32_t at = m_number; at != tvxmapi::kRootFolder; at = index.folders[at].parent) ++depth;
            if (depth > tvxmapi::kMaxFolderDepth) return MAPI_E_TOO_COMPLEX;
            if (index.next == UINT32_MAX) return MAPI_E_NOT_ENOUGH_RESOURCES;
            number = index.next++;
            index.folders[number] = {m_number, Now(), wanted};
            const std::string path = m_store->FolderPath(index, number);
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                index.folders.erase(number);
                return Win32Result(errno);
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        *out = new Folder(m_store, number);
        return S_OK;
    }
    HRESULT DeleteFolder(ULONG cb, ENTRYID* id, ULONG_PTR, IMAPIProgress*, ULONG flags) override
    {
        const uint32_t number = m_store->NumberOf(cb, id);
        return m_store->With(true, [&](StoreIndex& index) -> HRESULT {
            const auto it = index.folders.find(number);
            if (!number || it == index.folders.end() || it->second.parent != m_number || number == tvxmapi::kRootFolder)
                return MAPI_E_NOT_FOUND;
            // The folder and everything below it.
            std::vector<uint32_t> tree{number};
            for (size_t i = 0; i < tree.size(); ++i)
                for (const auto& [n, f] : index.folders)
                    if (f.parent == tree[i] && n != tvxmapi::kRootFolder) tree.push_back(n);
            bool hasMessages = false;
            for (const auto& [n, folder] : index.messages)
                if (std::find(tree.begin(), tree.end(), folder) != tree.end()) hasMessages = true;
            if (tree.size() > 1 && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
            if (hasMessages && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
            std::error_code ec;
            std::filesystem::remove_all(m_store->FolderPath(index, number), ec);
            if (ec) return MAPI_E_DISK_ERROR;
            for (auto m = index.messages.begin(); m != index.messages.end();)
                m = std::find(tree.begin(), tree.end(), m->second) != tree.end() ? index.messages.erase(m) : std::next(m);
            for (uint32_t n : tree) index.folders.erase(n);
            for (uint32_t& s : index.special)
                if (std::find(tree.begin(), tree.end(), s) != tree.end()) s = 0;
            return S_OK;
        });
    }

protected:
    PropMap& Props() override { return m_props; }
    void Refresh() override
    {
        m_props.clear();
        m_store->With(false, [&](StoreIndex& index) {
            const auto it = index.folders.find(m_number);
            if (it == index.folders.end()) return S_OK;
            tvxmsg::SetText(m_props, PR_DISPLAY_NAME_W, it->second.name);
            m_props[PR_ENTRYID] = m_store->EntryId(m_number);
            if (it->second.parent) m_props[PR_PARENT_ENTRYID] = m_store->EntryId(it->second.parent);
            tvxmsg::SetLong(m_props, PR_OBJECT_TYPE, MAPI_FOLDER);
            if (it->second.created) tvxmsg::SetTime(m_props, PR_CREATION_TIME, it->second.created);
            struct stat st;
            if (::stat(m_store->FolderPath(index, m_number).c_str(), &st) == 0)
                tvxmsg::SetTime(m_props, PR_LAST_MODIFICATION_TIME, FileTimeOfTimespec(st.st_mtim));
            // The receive folder names the other special folders.
            if (m_number == index.special[tvxmapi::kSlotInbox]) {
                const std::pair<int, ULONG> names[] = {
                    {tvxmapi::kSlotDrafts, PR_IPM_DRAFTS_ENTRYID},   {tvxmapi::kSlotContacts, PR_IPM_CONTACT_ENTRYID},
                    {tvxmapi::kSlotAppointments, PR_IPM_APPOINTMENT_ENTRYID}, {tvxmapi::kSlotJournal, PR_IPM_JOURNAL_ENTRYID},
                    {tvxmapi::kSlotNotes, PR_IPM_NOTE_ENTRYID},      {tvxmapi::kSlotTasks, PR_IPM_TASK_ENTRYID},
                };
                for (const auto& [slot, tag] : names)
                    if (index.special[slot]) m_props[tag] = m_store->EntryId(index.special[slot]);
            }
            return S_OK;
        });
    }
    void* Find(const GUID& iid) override
    {
        if (IsEqualGUID(iid, IID_TvxFolder)) return this;
        if (IsEqualGUID(iid, IID_IMAPIFolder)) return static_cast<IMAPIFolder*>(this);
        return RefCounted::Find(iid);
    }

private:
    std::shared_ptr<StoreData> m_store;
    uint32_t m_number;
    PropMap m_props;
};

HRESULT OpenStoreEntry(const std::shared_ptr<StoreData>& store, ULONG cb, ENTRYID* id, ULONG* objType, IUnknown** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    uint32_t number = cb == 0 ? tvxmapi::kRootFolder : store->NumberOf(cb, id);
    if (!number) return MAPI_E_INVALID_ENTRYID;
    bool folder = false, message = false;
    HRESULT hr = store->With(false, [&](StoreIndex& index) {
        folder = index.folders.count(number) != 0;
        message = index.messages.count(number) != 0;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    if (folder) {
        if (objType) *objType = MAPI_FOLDER;
        *out = static_cast<IMAPIFolder*>(new Folder(store, number));
        return S_OK;
    }
    if (!message) return MAPI_E_NOT_FOUND;
    auto* m = new Message(store, 0, number, false);
    if (HRESULT loaded = m->Load(); FAILED(loaded)) {
        m->Release();
        return loaded;
    }
    if (objType) *objType = MAPI_MESSAGE;
    *out = static_cast<IMessage*>(m);
    return S_OK;
}

class MsgStore final : public PropObject<IMsgStore> {
public:
    MsgStore(std::shared_ptr<StoreData> store, std::u16string name, bool isDefault)
        : m_store(std::move(store)), m_name(std::move(name)), m_default(isDefault)
    {
    }
    const std::shared_ptr<StoreData>& Data() const { return m_store; }

    HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID*, ULONG, ULONG* objType, IUnknown** out) override
    {
        return OpenStoreEntry(m_store, cb, id, objType, out);
    }
    HRESULT GetReceiveFolder(const WCHAR*, ULONG, ULONG* cb, ENTRYID** id, WCHAR** explicitClass) override
    {
        if (!cb || !id) return E_INVALIDARG;
        if (explicitClass) *explicitClass = nullptr;
        uint32_t inbox = 0;
        HRESULT hr = m_store->With(false, [&](StoreIndex& index) {
            inbox = index.special[tvxmapi::kSlotInbox];
            return inbox ? S_OK : MAPI_E_NOT_FOUND;
        });
        if (FAILED(hr)) return hr;
        const std::vector<BYTE> bytes = m_store->EntryId(inbox);
        void* block = nullptr;
        if (HRESULT a = AllocateBuffer(static_cast<ULONG>(bytes.size()), &block); FAILED(a)) return a;
        std::memcpy(block, bytes.data(), bytes.size());
        *cb = static_cast<ULONG>(bytes.size());
        *id = static_cast<ENTRYID*>(block);
        return S_OK;
    }
    HRESULT CompareEntryIDs(ULONG cb1, ENTRYID* id1, ULONG cb2, ENTRYID* id2, ULONG, ULONG* result) override
    {
        if (!result) return E_INVALIDARG;
        *result = cb1 == cb2 && (cb1 == 0 || (id1 && id2 && std::memcmp(id1, id2, cb1) == 0));
        return S_OK;
    }

protected:
    PropMap& Props() override { return m_props; }
    void Refresh() override
    {
        m_props.clear();
        tvxmsg::SetText(m_props, PR_DISPLAY_NAME_W, m_name);
        SetBool(m_props, PR_DEFAULT_STORE, m_default);
        tvxmsg::SetLong(m_props, PR_OBJECT_TYPE, MAPI_STORE);
        m_store->With(false, [&](StoreIndex& index) {
            m_props[PR_IPM_SUBTREE_ENTRYID] = m_store->EntryId(tvxmapi::kRootFolder);
            const std::pair<int, ULONG> names[] = {{tvxmapi::kSlotOutbox, PR_IPM_OUTBOX_ENTRYID},
                                                   {tvxmapi::kSlotSent, PR_IPM_SENTMAIL_ENTRYID},
                                                   {tvxmapi::kSlotDeleted, PR_IPM_WASTEBASKET_ENTRYID}};
            for (const auto& [slot, tag] : names)
                if (index.special[slot]) m_props[tag] = m_store->EntryId(index.special[slot]);
            return S_OK;
        });
    }

private:
    std::shared_ptr<StoreData> m_store;
    std::u16string m_name;
    bool m_default;
    PropMap m_props;
};

// ---- sessions and profiles -------------------------------------------------------------

std::atomic<int> g_initialized{0};

std::vector<BYTE> StoreEntryId(const std::u16string& path)
{
    std::vector<BYTE> id(4, 0);
    id.insert(id.end(), kStoreEntryMagic, kStoreEntryMagic + 16);
    const std::string utf8 = Utf8FromWide(path);
    id.insert(id.end(), utf8.begin(), utf8.end());
    return id;
}

class Session final : public RefCounted<IMAPISession> {
public:
    explicit Session(std::u16string profile) : m_profile(std::move(profile)) {}
    ~Session() override { DropStores(); }

    HRESULT GetLastError(HRESULT, ULONG, MAPIERROR** out) override { return ErrorInfo(m_error, out); }
    HRESULT GetMsgStoresTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        std::vector<tagMAPI_PROFILE_STORE> stores;
        if (DWORD rc = MapiReadProfileStores(m_profile.c_str(), stores); rc != ERROR_SUCCESS) return MAPI_E_UNCONFIGURED;
        std::vector<PropMap> rows;
        for (const auto& s : stores) {
            PropMap row;
            tvxmsg::SetText(row, PR_DISPLAY_NAME_W, s.displayName);
            row[PR_ENTRYID] = StoreEntryId(s.path);
            SetBool(row, PR_DEFAULT_STORE, s.isDefault);
            rows.push_back(std::move(row));
        }
        *out = new Table(std::move(rows));
        return S_OK;
    }
    HRESULT OpenMsgStore(ULONG_PTR, ULONG cb, ENTRYID* id, const GUID*, ULONG, IMsgStore** out) override
    {
        if (!out || !id || cb < 20) return E_INVALIDARG;
        *out = nullptr;
        const BYTE* b = reinterpret_cast<const BYTE*>(id);
        if (std::memcmp(b + 4, kStoreEntryMagic, 16) != 0) return MAPI_E_INVALID_ENTRYID;
        const std::u16string path = WideFromUtf8(std::string(reinterpret_cast<const char*>(b + 20), cb - 20));
        std::vector<tagMAPI_PROFILE_STORE> stores;
        MapiReadProfileStores(m_profile.c_str(), stores);
        const tagMAPI_PROFILE_STORE* entry = nullptr;
        for (const auto& s : stores)
            if (s.path == path) entry = &s;
        if (!entry) return MAPI_E_NOT_FOUND;
        std::shared_ptr<StoreData> data = SharedStore(Utf8FromWide(path));
        std::u16string error;
        if (HRESULT hr = data->Open(error); FAILED(hr)) {
            m_error = error;
            return MAPI_E_EXTENDED_ERROR;
        }
        auto* store = new MsgStore(data, entry->displayName, entry->isDefault);
        m_stores.push_back(data);
        *out = store;
        return S_OK;
    }
    HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID*, ULONG, ULONG* objType, IUnknown** out) override
    {
        for (const auto& s : m_stores)
            if (s->NumberOf(cb, id)) return OpenStoreEntry(s, cb, id, objType, out);
        if (out) *out = nullptr;
        return MAPI_E_UNKNOWN_ENTRYID;
    }
    HRESULT CompareEntryIDs(ULONG cb1, ENTRYID* id1, ULONG cb2, ENTRYID* id2, ULONG, ULONG* result) override
    {
        if (!result) return E_INVALIDARG;
        *result = cb1 == cb2 && (cb1 == 0 || (id1 && id2 && std::memcmp(id1, id2, cb1) == 0));
        return S_OK;
    }
    HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override
    {
        DropStores();
        return S_OK;
    }

private:
    void DropStores() { m_stores.clear(); }

    std::u16string m_profile;
    std::u16string m_error;
    std::vector<std::shared_ptr<StoreData>> m_stores;
};

class ProfAdmin final : public RefCounted<IProfAdmin> {
public:
    HRESULT GetProfileTable(ULONG, IMAPITable** out) override
    {
        if (!out) return E_INVALIDARG;
        std::vector<std::pair<std::u16string, bool>> profiles;
        MapiListProfiles(profiles);
        std::vector<PropMap> rows;
        for (const auto& [name, isDefault] : profiles) {
            PropMap row;
            tvxmsg::SetText(row, PR_DISPLAY_NAME_W, name);
            SetBool(row, PR_DEFAULT_PROFILE, isDefault);
            rows.push_back(std::move(row));
        }
        *out = new Table(std::move(rows));
        return S_OK;
    }
};

struct MsgSessionData {
    int unused = 0;
};
struct MallocData {
    int unused = 0;
} g_malloc;

} // namespace

// ---- the exported functions ----------------------------------------------------------

TVX_EXPORT HRESULT MAPIInitialize(void*)
{
    ++g_initialized;
    return S_OK;
}

TVX_EXPORT void MAPIUninitialize()
{
    if (g_initialized > 0) --g_initialized;
}

TVX_EXPORT ULONG UlRelease(void* object) { return object ? static_cast<IUnknown*>(object)->Release() : 0; }

TVX_EXPORT ULONG MAPIFreeBuffer(void* buffer) { return FreeBuffer(buffer); }
TVX_EXPORT LONG MAPIAllocateBuffer(ULONG size, void** out) { return AllocateBuffer(size, out); }
TVX_EXPORT LONG MAPIAllocateMore(ULONG size, void* parent, void** out) { return AllocateMore(size, parent, out); }

TVX_EXPORT void FreeProws(SRowSet* rows)
{
    if (!rows) return;
    for (ULONG i = 0; i < rows->cRows; ++i) FreeBuffer(rows->aRow[i].lpProps);
    FreeBuffer(rows);
}

#ifndef TVX_MAPI_LEAVE_OUT_FREEPADRLIST
// An address list has the shape of a row set.
TVX_EXPORT void FreePadrlist(void* list) { FreeProws(static_cast<SRowSet*>(list)); }
#endif

TVX_EXPORT HRESULT MAPIAdminProfiles(ULONG, IProfAdmin** out)
{
    if (!out) return E_INVALIDARG;
    *out = new ProfAdmin();
    return S_OK;
}

TVX_EXPORT HRESULT MAPILogonEx(ULONG_PTR, const WCHAR* profile, const WCHAR* password, ULONG flags, IMAPISession** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (g_initialized <= 0) return MAPI_E_NOT_INITIALIZED;
    std::u16string name = profile ? profile : u"";
    if (name.empty()) {
        if (!(flags & MAPI_USE_DEFAULT)) return MAPI_E_LOGON_FAILED;   // no dialog is offered
        std::vector<std::pair<std::u16string, bool>> profiles;
        MapiListProfiles(profiles);
        for (const auto& [n, isDefault] : profiles)
            if (isDefault) name = n;
        if (name.empty()) return MAPI_E_LOGON_FAILED;
    }
    if (MapiCheckProfilePassword(name.c_str(), password) != ERROR_SUCCESS) return MAPI_E_LOGON_FAILED;
    *out = new Session(name);
    return S_OK;
}

TVX_EXPORT IMalloc* MAPIGetDefaultMalloc() { return reinterpret_cast<IMalloc*>(&g_malloc); }

TVX_EXPORT SPropValue* PpropFindProp(SPropValue* props, ULONG count, ULONG tag)
{
    if (!props) return nullptr;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG t = props[i].ulPropTag;
        if (t == tag || (PROP_TYPE(tag) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(tag))) return &props[i];
    }
    return nullptr;
}

TVX_EXPORT HRESULT WrapCompressedRTFStream(IStream*, ULONG, IStream** out)
{
    if (out) *out = nullptr;
    return MAPI_E_NO_SUPPORT;
}

TVX_EXPORT HRESULT OpenIMsgSession(IMalloc*, ULONG, LPMSGSESS* out)
{
    if (!out) return E_INVALIDARG;
    *out = reinterpret_cast<LPMSGSESS>(new MsgSessionData());
    return S_OK;
}

TVX_EXPORT void CloseIMsgSession(LPMSGSESS session) { delete reinterpret_cast<MsgSessionData*>(session); }

TVX_EXPORT HRESULT OpenIMsgOnIStg(LPMSGSESS session, ALLOCATEBUFFER*, ALLOCATEMORE*, FREEBUFFER*, IMalloc*, void*,
                                  IStorage* storage, MSGCALLRELEASE*, ULONG, ULONG, IMessage** out)
{
    if (!session || !storage || !out) return E_INVALIDARG;
    *out = nullptr;
    auto* m = new Message(storage);
    if (HRESULT hr = m->Load(); FAILED(hr)) {
        m->Release();
        return hr;
    }
    *out = m;
    return S_OK;
}

// Component paths are machine-wide settings:
//   HKLM\Software\Quorbel\Tarvenix 2026\MAPI\Components\<component>
// with one value per qualifier (the default value without one).
TVX_EXPORT BOOL FGetComponentPath(const char* component, const char* qualifier, char* path, DWORD size, BOOL)
{
    if (!component || !path || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(path, 0, size);
    HKEY key = nullptr;
    const std::u16string name = u"Software\\Quorbel\\Tarvenix 2026\\MAPI\\Components\\" + WideFromUtf8(component);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::u16string value = qualifier ? WideFromUtf8(qualifier) : u"";
    WCHAR buffer[MAX_PATH] = {};
    DWORD bytes = sizeof buffer - 2, type = 0;
    const LSTATUS rc = RegQueryValueExW(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        SetLastError(rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(rc));
        return FALSE;
    }
    const std::string utf8 = Utf8FromWide(buffer);
    if (utf8.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(path, utf8.c_str(), utf8.size() + 1);
    return TRUE;
}
