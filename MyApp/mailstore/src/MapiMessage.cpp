#include "mailstore/MapiMessage.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "foundation/NameRules.h"
#include "foundation/PathUtils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/storage.h"
#include "platform/wstr.h"

namespace {

// A name beside the target, taken by nobody: "Msg_" and a number.
std::u16string TemporaryBeside(const WCHAR* target)
{
    static std::atomic<unsigned> counter{0};
    const std::u16string path(target);
    const size_t slash = path.find_last_of(u"/\\");
    const std::u16string folder = slash == std::u16string::npos ? u"." : path.substr(0, slash);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        WCHAR name[64];
        WcsPrintf(name, 64, u"Msg_%05X%04X.tmp", static_cast<unsigned>(::getpid()) & 0xFFFFF,
                  (counter++ + static_cast<unsigned>(attempt)) & 0xFFFF);
        std::u16string candidate = folder + u"/" + name;
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return {};
}

} // namespace

int CMapiMessage::Open(CMapiEx* owner, IMAPIFolder* parent, const CMapiBinary& id)
{
    Close();
    if (!owner || !owner->Session() || id.Empty()) return 0;
    m_owner = owner;
    m_parent = parent;
    IUnknown* object = nullptr;
    ULONG type = 0;
    HRESULT hr = owner->Session()->OpenEntry(id.cb, id.Id(), nullptr, MAPI_BEST_ACCESS, &type, &object);
    if (FAILED(hr) || !object) {
        SetLastError(static_cast<DWORD>(hr));
        m_owner = nullptr;
        return 0;
    }
    hr = object->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&m_message));
    object->Release();
    if (FAILED(hr)) {
        m_message = nullptr;
        m_owner = nullptr;
        return 0;
    }
    m_entryId = id;
    ReadSubject();
    return 1;
}

int CMapiMessage::Create(CMapiEx* owner, IMAPIFolder* folder, int importance)
{
    Close();
    if (!owner) return 0;
    IMAPIFolder* outbox = nullptr;
    if (!folder) {
        outbox = owner->OpenOutbox();
        if (!outbox) return 0;
        folder = outbox;
    }
    HRESULT hr = folder->CreateMessage(nullptr, 0, &m_message);
    if (FAILED(hr) || !m_message) {
        m_message = nullptr;
        if (outbox) outbox->Release();
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    m_owner = owner;
    m_parent = folder;
    SetMessageFlags(MSGFLAG_UNSENT | MSGFLAG_FROMME);
    SizedSPropTagArray<2> tags;
    tags.aulPropTag[0] = PR_ENTRYID;
    tags.aulPropTag[1] = PR_IPM_SENTMAIL_ENTRYID;
    ULONG count = 0;
    SPropValue* values = nullptr;
    if (SUCCEEDED(m_message->GetProps(tags.get(), 0, &count, &values)) && values && count == 2) {
        if (PROP_TYPE(values[0].ulPropTag) == PT_BINARY)
            m_entryId.Set(values[0].Value.bin.lpb, values[0].Value.bin.cb);
        else if (PROP_TYPE(values[1].ulPropTag) == PT_BINARY)
            m_entryId.Set(values[1].Value.bin.lpb, values[1].Value.bin.cb);
    }
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    if (importance != 1) {
        SPropValue v{};
        v.ulPropTag = PR_IMPORTANCE;
        v.Value.l = importance;
        m_message->SetProps(1, &v, nullptr);
    }
    if (outbox) outbox->Release();   // the folder pointer is not kept owned
    if (outbox) m_parent = nullptr;
    return 1;
}

void CMapiMessage::Close()
{
    m_entryId.Free();
    if (m_message) m_message->Release();
    m_message = nullptr;
    m_owner = nullptr;
}

void CMapiMessage::SetEntryID(const CMapiBinary* id)
{
    m_entryId.Free();
    if (id && !id->Empty()) m_entryId = *id;
}

HRESULT CMapiMessage::GetOneProp(ULONG tag, SPropValue** out)
{
    *out = nullptr;
    if (!m_message) return E_NOINTERFACE;
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = tag;
    ULONG count = 0;
    HRESULT hr = m_message->GetProps(tags.get(), MAPI_UNICODE, &count, out);
    if (hr != S_OK && *out) {
        MapiFunctions().MAPIFreeBuffer(*out);
        *out = nullptr;
    }
    return hr == S_OK ? S_OK : FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
}

int CMapiMessage::ReadSubject()
{
    m_subject.clear();
    SPropValue* v = nullptr;
    if (GetOneProp(PR_SUBJECT_W, &v) != S_OK) return 0;
    if (const WCHAR* s = GetPropString(*v)) m_subject = s;
    MapiFunctions().MAPIFreeBuffer(v);
    return 1;
}

int CMapiMessage::SetSubject(const WCHAR* subject)
{
    m_subject = subject ? subject : u"";
    if (m_subject.empty() || !m_message) return 0;
    SPropValue v{};
    v.ulPropTag = PR_SUBJECT_W;
    v.Value.lpszW = m_subject.data();
    if (FAILED(m_message->SetProps(1, &v, nullptr))) return 0;
    // Saved here: a rename that is not saved is lost when the message closes.
    return SUCCEEDED(m_message->SaveChanges(KEEP_OPEN_READWRITE)) ? 1 : 0;
}

ULONG CMapiMessage::GetMessageFlags()
{
    SPropValue* v = nullptr;
    if (GetOneProp(PR_MESSAGE_FLAGS, &v) != S_OK) return 0;
    const ULONG flags = static_cast<ULONG>(v->Value.l);
    MapiFunctions().MAPIFreeBuffer(v);
    return flags;
}

int CMapiMessage::SetMessageFlags(ULONG flags)
{
    if (!m_message) return 0;
    SPropValue v{};
    v.ulPropTag = PR_MESSAGE_FLAGS;
    v.Value.l = static_cast<LONG>(flags);
    return SUCCEEDED(m_message->SetProps(1, &v, nullptr));
}

ULONG CMapiMessage::GetMessageSize()
{
    SPropValue* v = nullptr;
    if (GetOneProp(PR_MESSAGE_SIZE, &v) != S_OK) return 0;
    const ULONG size = static_cast<ULONG>(v->Value.l);
    MapiFunctions().MAPIFreeBuffer(v);
    return size;
}

int CMapiMessage::GetLastModificationTime(FILETIME* out)
{
    SPropValue* v = nullptr;
    if (GetOneProp(PR_LAST_MODIFICATION_TIME, &v) != S_OK) return 0;
    *out = v->Value.ft;
    MapiFunctions().MAPIFreeBuffer(v);
    return 1;
}

int CMapiMessage::SetFileTimeProp(const FILETIME& time)
{
    if (!m_message) return 0;
    SPropValue v{};
    v.ulPropTag = PR_FILE_TIME;
    v.Value.ft = time;
    return SUCCEEDED(m_message->SetProps(1, &v, nullptr));
}

int CMapiMessage::GetBody(std::u16string& out)
{
    out.clear();
    if (!m_message) return 0;
    IUnknown* object = nullptr;
    if (FAILED(m_message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &object)) || !object) return 0;
    auto* stream = static_cast<IStream*>(object);
    for (;;) {
        WCHAR block[1025];
        ULONG got = 0;
        if (FAILED(stream->Read(block, 2048, &got))) break;
        const ULONG chars = got / 2;
        block[chars] = 0;
        out += block;   // up to the first null character
        if (chars < 1024) break;
    }
    stream->Release();
    return 1;
}

HRESULT CMapiMessage::OpenFileMessage(IStorage* storage, LPMSGSESS* session, IMessage** out)
{
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    IMalloc* malloc = f.MAPIGetDefaultMalloc();
    HRESULT hr = f.OpenIMsgSession(malloc, 0, session);
    if (FAILED(hr)) return hr;
    hr = f.OpenIMsgOnIStg(*session, reinterpret_cast<ALLOCATEBUFFER*>(f.MAPIAllocateBuffer),
                          reinterpret_cast<ALLOCATEMORE*>(f.MAPIAllocateMore),
                          reinterpret_cast<FREEBUFFER*>(f.MAPIFreeBuffer), malloc, nullptr, storage, nullptr, 0, 0, out);
    if (FAILED(hr)) {
        f.CloseIMsgSession(*session);
        *session = nullptr;
    }
    return hr;
}

HRESULT CMapiMessage::SaveToMsgFile(const WCHAR* path, IMAPIProgress* progress)
{
    if (!m_owner || !m_message || !path || !*path) return E_NOINTERFACE;
    // Always through a "Msg_" file beside the target: a failed or cut write
    // never leaves a partial file under the target's name.
    const std::u16string temp = TemporaryBeside(path);
    if (temp.empty()) return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    IStorage* storage = nullptr;
    HRESULT hr = StgCreateStorageEx(temp.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, STGFMT_STORAGE, 0,
                                    nullptr, nullptr, IID_IStorage, reinterpret_cast<void**>(&storage));
    LPMSGSESS session = nullptr;
    IMessage* file = nullptr;
    if (SUCCEEDED(hr)) hr = OpenFileMessage(storage, &session, &file);
    if (SUCCEEDED(hr)) hr = WriteClassStg(storage, CLSID_MailMessage);
    if (SUCCEEDED(hr))
        hr = m_message->CopyTo(0, nullptr, nullptr, 0, progress, &IID_IMessage, file, progress ? MAPI_DIALOG : 0, nullptr);
    if (SUCCEEDED(hr)) hr = file->SaveChanges(KEEP_OPEN_READWRITE);
    // Flushed to the disk in the system's time, as any copied file is.
    if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE);
    if (file) file->Release();
    if (session) MapiFunctions().CloseIMsgSession(session);
    if (storage) storage->Release();
    if (SUCCEEDED(hr) && !MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) {
        DeleteFileW(temp.c_str());
        return hr;
    }
    if (!IsRead()) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE);
    return S_OK;
}

HRESULT CMapiMessage::LoadFromMsgFile(const WCHAR* path, const FILETIME* fileTime, IMAPIProgress* progress)
{
    if (!m_owner || !m_message || !path || !*path) return E_NOINTERFACE;
    IStorage* storage = nullptr;
    HRESULT hr = StgOpenStorage(path, nullptr, STGM_SHARE_DENY_WRITE | STGM_READ, nullptr, 0, &storage);
    LPMSGSESS session = nullptr;
    IMessage* file = nullptr;
    if (SUCCEEDED(hr)) hr = OpenFileMessage(storage, &session, &file);
    if (SUCCEEDED(hr)) {
        // The file's content replaces what the message held.
        ULONG count = 0;
        SPropValue* all = nullptr;
        if (SUCCEEDED(m_message->GetProps(nullptr, 0, &count, &all)) && all) {
            std::vector<ULONG> tags;
            for (ULONG i = 0; i < count; ++i)
                if (all[i].ulPropTag != PR_ENTRYID) tags.push_back(all[i].ulPropTag);
            std::vector<ULONG> array(tags.size() + 1);
            array[0] = static_cast<ULONG>(tags.size());
            std::copy(tags.begin(), tags.end(), array.begin() + 1);
            m_message->DeleteProps(reinterpret_cast<SPropTagArray*>(array.data()), nullptr);
            MapiFunctions().MAPIFreeBuffer(all);
        }
        hr = file->CopyTo(0, nullptr, nullptr, 0, progress, &IID_IMessage, m_message, progress ? MAPI_DIALOG : 0, nullptr);
    }
    if (SUCCEEDED(hr)) {
        tagMAPI_NAME_KEY key{};
        int flags = 0;
        if (ParseMailItemName(path, &key, &flags, nullptr) && (flags & MAIL_NAME_TIME))
            SetFileTimeProp(key.time);
        else if (fileTime)
            SetFileTimeProp(*fileTime);
        hr = m_message->SaveChanges(KEEP_OPEN_READWRITE);
        if (hr == MAPI_E_OBJECT_CHANGED) {
            // Another client changed the message meanwhile: its change is
            // overwritten, and that is said.
            m_owner->Log(4, u"The message was changed by another client and is saved over that change: " + m_subject);
            hr = m_message->SaveChanges(FORCE_SAVE);
        }
    }
    if (file) file->Release();
    if (session) MapiFunctions().CloseIMsgSession(session);
    if (storage) storage->Release();
    if (SUCCEEDED(hr)) ReadSubject();
    return hr;
}
