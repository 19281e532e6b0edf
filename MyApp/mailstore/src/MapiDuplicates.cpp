// Duplicate message removal in the mail folders of a profile's stores.
#include <cstdio>
#include <cstring>
#include <set>

#include "ResourceIds.h"
#include "foundation/FileList.h"
#include "mailstore/MapiEx.h"
#include "mailstore/MapiMessage.h"
#include "mailstore/SyncFileSysMapi.h"
#include "platform/resources.h"

namespace {

constexpr size_t kMaxCachedBody = 8092;
constexpr ULONG PR_SENDER_NAME_W = 0x0C1A001F;
constexpr ULONG PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;

struct IdLess {
    bool operator()(const CMapiBinary& a, const CMapiBinary& b) const
    {
        if (a.cb != b.cb) return a.cb < b.cb;
        return a.cb && std::memcmp(a.bytes, b.bytes, a.cb) < 0;
    }
};

void AppendValue(std::u16string& out, const SPropValue& v)
{
    out += u'\x1F';
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_UNICODE:
        if (v.Value.lpszW) out += v.Value.lpszW;
        break;
    case PT_LONG:
        for (char c : std::to_string(v.Value.l)) out += static_cast<char16_t>(c);
        break;
    case PT_SYSTIME:
        for (char c : std::to_string((static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) | v.Value.ft.dwLowDateTime))
            out += static_cast<char16_t>(c);
        break;
    default:
        out += u'-';   // missing
        break;
    }
}

// Sender, dates and size in one comparable text.
std::u16string MessageHead(CMapiMessage& message)
{
    SizedSPropTagArray<5> tags;
    tags.aulPropTag[0] = PR_SENDER_NAME_W;
    tags.aulPropTag[1] = PR_SENDER_EMAIL_ADDRESS_W;
    tags.aulPropTag[2] = PR_CLIENT_SUBMIT_TIME;
    tags.aulPropTag[3] = PR_MESSAGE_DELIVERY_TIME;
    tags.aulPropTag[4] = PR_MESSAGE_SIZE;
    ULONG count = 0;
    SPropValue* values = nullptr;
    std::u16string head;
    if (SUCCEEDED(message.Message()->GetProps(tags.get(), MAPI_UNICODE, &count, &values)) && values)
        for (ULONG i = 0; i < count; ++i) AppendValue(head, values[i]);
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    return head;
}

// The attachments' names and bytes, in table order; false when they
// cannot be read.
bool ReadAttachments(CMapiMessage& message, std::vector<std::pair<std::u16string, std::string>>& out)
{
    out.clear();
    IMAPITable* table = nullptr;
    if (FAILED(message.Message()->GetAttachmentTable(0, &table)) || !table) return false;
    SizedSPropTagArray<2> cols;
    cols.aulPropTag[0] = PR_ATTACH_FILENAME_W;
    cols.aulPropTag[1] = PR_ATTACH_DATA_BIN;
    bool ok = SUCCEEDED(table->SetColumns(cols.get(), 0));
    while (ok) {
        SRowSet* rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) {
            ok = false;
            break;
        }
        const bool end = rows->cRows == 0;
        if (!end) {
            const SPropValue* p = rows->aRow[0].lpProps;
            std::u16string name = GetPropString(p[0]) ? GetPropString(p[0]) : u"";
            std::string data;
            if (PROP_TYPE(p[1].ulPropTag) == PT_BINARY && p[1].Value.bin.lpb)
                data.assign(reinterpret_cast<const char*>(p[1].Value.bin.lpb), p[1].Value.bin.cb);
            out.emplace_back(std::move(name), std::move(data));
        }
        MapiFunctions().FreeProws(rows);
        if (end) break;
    }
    table->Release();
    return ok;
}

void FreeKept(std::vector<tagMSG_DEL_ITEM*>& kept)
{
    for (tagMSG_DEL_ITEM* item : kept) delete item;
    kept.clear();
}

} // namespace

bool CMapiEx::IsMailFolder(IMAPIFolder* folder)
{
    if (!folder) return false;
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = PR_ENTRYID;
    ULONG count = 0;
    SPropValue* values = nullptr;
    CMapiBinary id;
    if (folder->GetProps(tags.get(), 0, &count, &values) == S_OK && values && PROP_TYPE(values[0].ulPropTag) == PT_BINARY)
        id.Set(values[0].Value.bin.lpb, values[0].Value.bin.cb);
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    if (id.Empty()) return false;
    std::u16string special;
    if (!GetSpecialFolderName(id, special)) return true;
    for (int index : {MAPI_SPECIAL_CONTACTS, MAPI_SPECIAL_APPOINTMENTS, MAPI_SPECIAL_JOURNALS, MAPI_SPECIAL_NOTES,
                      MAPI_SPECIAL_TASKS})
        if (special == g_mapiSpecialNames[index]) return false;
    return true;
}

int CheckDuplicateMessage(CMapiEx& mapi, IMAPIFolder* folder, std::vector<tagMSG_DEL_ITEM*>& kept, const CMapiBinary& id)
{
    CMapiMessage message;
    if (!message.Open(&mapi, folder, id)) return 0;
    const std::u16string head = MessageHead(message);
    std::u16string body;
    bool bodyRead = false;
    std::vector<std::pair<std::u16string, std::string>> attachments;
    bool attachmentsRead = false, attachmentsOk = false;
    for (tagMSG_DEL_ITEM* item : kept) {
        // Bodies are read only for messages whose subjects and heads match.
        if (item->subject != message.Subject() || item->head != head) continue;
        CMapiMessage other;
        if (!other.Open(&mapi, folder, item->entryId)) continue;
        if (!bodyRead) {
            message.GetBody(body);
            bodyRead = true;
        }
        if (item->body.empty()) other.GetBody(item->body);
        const bool sameBody = item->body == body;
        if (item->body.size() > kMaxCachedBody) item->body.clear();
        if (!sameBody) continue;
        if (!attachmentsRead) {
            attachmentsOk = ReadAttachments(message, attachments);
            attachmentsRead = true;
        }
        std::vector<std::pair<std::u16string, std::string>> otherAttachments;
        if (!attachmentsOk || !ReadAttachments(other, otherAttachments) || otherAttachments != attachments) continue;
        other.Close();
        message.Close();
        SBinary one{id.cb, id.bytes};
        ENTRYLIST list{1, &one};
        const HRESULT hr = folder->DeleteMessages(&list, 0, nullptr, 0);
        // Only a delete that happened counts; a partial completion of a
        // one-entry list deleted nothing.
        if (hr == S_OK) return 1;
        mapi.Log(4, u"A duplicated message could not be deleted: " + item->subject);
        return 0;
    }
    auto* item = new tagMSG_DEL_ITEM;
    item->entryId = id;
    item->subject = message.Subject();
    item->head = head;
    if (bodyRead && body.size() <= kMaxCachedBody) item->body = body;
    kept.push_back(item);
    return 0;
}

unsigned DeleteFolderDuplicates(CMapiEx& mapi, IMAPIFolder* folder)
{
    if (!folder) return 0;
    unsigned count = 0;
    {
        // Identifier order: the first of a set of equal messages stays.
        std::set<CMapiBinary, IdLess> ids;
        CMsgFolderEnumList list(&mapi, folder, 0);
        CMapiMessageSimple row;
        while (list.Next(row))
            if (!row.entryId.Empty()) ids.insert(row.entryId);
        std::vector<tagMSG_DEL_ITEM*> kept;
        for (const CMapiBinary& id : ids) count += static_cast<unsigned>(CheckDuplicateMessage(mapi, folder, kept, id));
        FreeKept(kept);
    }
    CMapiFolderEnum folders(&mapi);
    if (folders.Open(folder)) {
        std::u16string name;
        while (IMAPIFolder* sub = folders.Next(name)) {
            if (mapi.IsMailFolder(sub)) count += DeleteFolderDuplicates(mapi, sub);
            sub->Release();
        }
    }
    return count;
}

unsigned CMapiEx::DeleteDuplicateMessages()
{
    unsigned count = 0;
    auto folderNames = [this](const std::u16string& path) {
        std::vector<std::u16string> names;
        BYTE* list = nullptr;
        int32_t size = 0;
        if (ListFolder(path.c_str(), &list, &size, 1) != 0) return names;
        CFileListWalk walk(list, size);
        while (const FILE_LIST_ITEM* item = walk.Next())
            if (item->folder && item->Name()[0]) names.push_back(item->Name());
        std::free(list);
        return names;
    };
    for (const std::u16string& store : folderNames(u"\\")) {
        // Mail folders only: the "@Messages" level of each store.
        for (const std::u16string& top : folderNames(u"\\" + store)) {
            if (!MatchSpecialName(top.c_str(), u"@Messages")) continue;
            const std::u16string level = u"\\" + store + u"\\" + top;
            for (const std::u16string& name : folderNames(level)) {
                DWORD kind = 0;
                void* item = OpenPath((level + u"\\" + name).c_str(), 1, &kind, 0);
                if (!item) continue;   // a folder that does not open is skipped
                if ((kind & 0x8000) && IsMailFolder(static_cast<IMAPIFolder*>(item)))
                    count += DeleteFolderDuplicates(*this, static_cast<IMAPIFolder*>(item));
                ReleaseItem(item, kind);
            }
        }
    }
    ClearKeyCache();
    DropPathCache();
    return count;
}

unsigned DeleteOutlookDuplicates(std::u16string* report)
{
    if (report) report->clear();
    CSyncFileSysMapiEx* side = new CSyncFileSysMapiEx();
    unsigned count = 0;
    if (side->LoadSettings(nullptr)) {
        count = side->Mapi().DeleteDuplicateMessages();
        side->Disconnect();
    }
    side->Release();
    if (report) {
        WCHAR format[256] = {};
        if (!AfxLoadString(IDS_DUPLICATES_DELETED, format, 256)) std::memcpy(format, u"%d", 6);
        const std::u16string f(format);
        const size_t at = f.find(u"%d");
        std::u16string number;
        for (char c : std::to_string(count)) number += static_cast<char16_t>(c);
        *report = at == std::u16string::npos ? f : f.substr(0, at) + number + f.substr(at + 2);
    }
    return count;
}
