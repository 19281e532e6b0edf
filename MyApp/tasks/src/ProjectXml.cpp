// The project document (groups with their tasks) and the result file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/PathUtils.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"
#include "TaskFileIo.h"

namespace {

bool GroupWritten(const CSyncGroup* g, int owner)
{
    if (owner) return g->type == GROUP_SERVICE;
    // Search results only point at tasks of other groups: written, they
    // would come back as copies.
    return g->type != GROUP_SERVICE && g->type != GROUP_LIST && g->type != GROUP_SEARCH;
}

std::string VersionText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kProjectVersion >> 24, kProjectVersion >> 16 & 0xFF,
                  kProjectVersion >> 8 & 0xFF, kProjectVersion & 0xFF);
    return text;
}

// The group key: AES keyed with the password as UTF-8.
std::unique_ptr<CCryptDataAES> GroupKey(const WCHAR* password)
{
    if (!password || !password[0]) return nullptr;
    auto key = std::make_unique<CCryptDataAES>();
    if (!key->CreateKey(password, 0, nullptr, 0)) return nullptr;
    return key;
}

bool WriteGroup(CXmlOut* out, const WCHAR* name, uint32_t type, const WCHAR* password,
                const std::vector<tagSYNC_ITEM*>& tasks, bool results)
{
    bool ok = out->OpenElement("Group", 0, true);
    ok = out->WriteString("GroupName", name, 0) && ok;
    ok = out->WriteUInt("GroupType", type, 0) && ok;
    std::unique_ptr<CCryptDataAES> key;
    if (!results && password[0]) {
        ok = out->WriteProtectedString("GroupPass", password, 0) && ok;
        key = GroupKey(password);
        if (!key) ok = false;
    }
    for (tagSYNC_ITEM* t : tasks) {
        if (t->iTaskKind != TASK_KIND_ORDINARY) continue;
        ok = out->OpenElement("Task", 0, true) && ok;
        const bool written = results ? WriteTaskResultXml(t, out, 2) : WriteTaskOptionsXml(t, out, key.get(), 2);
        if (!written) ok = false;
        ok = out->CloseElement("Task", 0, true) && ok;
    }
    return out->CloseElement("Group", 0, true) && ok;
}

// The service group written back as the user's groups it was read from;
// tasks added since go into the first of them.
bool WriteReadGroups(CTaskMngr* m, CXmlOut* out, bool results)
{
    CSyncGroup* service = m->GetServiceGroup(0);
    const std::vector<tagSYNC_ITEM*> none;
    const std::vector<tagSYNC_ITEM*>& all = service ? service->tasks : none;
    std::vector<bool> placed(all.size(), false);
    std::vector<std::vector<tagSYNC_ITEM*>> members(m->serviceFileGroups.size());
    for (size_t g = 0; g < m->serviceFileGroups.size(); ++g)
        for (size_t i = 0; i < all.size(); ++i)
            for (const GUID& id : m->serviceFileGroups[g].tasks)
                if (!placed[i] && std::memcmp(&id, &all[i]->guid, sizeof id) == 0) {
                    members[g].push_back(all[i]);
                    placed[i] = true;
                }
    for (size_t i = 0; i < all.size(); ++i)
        if (!placed[i]) members[0].push_back(all[i]);
    bool ok = true;
    for (size_t g = 0; g < members.size(); ++g) {
        const CTaskMngr::ReadGroup& r = m->serviceFileGroups[g];
        ok = WriteGroup(out, r.name.c_str(), r.type, r.password.c_str(), members[g], results) && ok;
    }
    return ok;
}

bool ReadFromUserGroups(const CTaskMngr* m)
{
    for (const CTaskMngr::ReadGroup& r : m->serviceFileGroups)
        if (r.type != GROUP_SERVICE) return true;
    return false;
}

int WriteDocument(CTaskMngr* m, CXmlOut* out, int owner, bool results)
{
    int ok = out->WriteRaw(kXmlDeclarationLine);
    ok = out->OpenElementAttr("Project", "version", VersionText().c_str(), 0, true) && ok;
    if (owner && ReadFromUserGroups(m)) {
        ok = WriteReadGroups(m, out, results) && ok;
    } else {
        for (CSyncGroup* g : m->groups)
            if (GroupWritten(g, owner)) ok = WriteGroup(out, g->name, g->type, g->password, g->tasks, results) && ok;
    }
    ok = out->CloseElement("Project", 0, true) && ok;
    return ok ? 1 : 0;
}

const char* VersionAttribute(const CXmlTag* root)
{
    for (int i = 0; i < root->AttributeCount(); ++i) {
        const CXmlAttrb* a = root->Attribute(i);
        if (XmlNameEquals(a->name, "version", false)) return a->value ? a->value : "";
    }
    return nullptr;
}

std::u16string ElementText(const CXmlTag* e, int maxChars)
{
    std::vector<WCHAR> buf(static_cast<size_t>(maxChars) + 1);
    if (e->text) XmlTextToWide(e->text, buf.data(), maxChars + 1);
    buf[static_cast<size_t>(maxChars)] = 0;
    return buf.data();
}

std::u16string ResultPath(const WCHAR* path)
{
    std::vector<WCHAR> buf(WcsLen(path) + 16);
    lstrcpynW(buf.data(), path, static_cast<int>(buf.size()));
    ReplaceExtension(buf.data(), static_cast<int>(buf.size()), u".xresult");
    return buf.data();
}

} // namespace

int WriteProjectXml(CTaskMngr* m, CXmlOut* out, int owner) { return WriteDocument(m, out, owner, false); }
int WriteResultXml(CTaskMngr* m, CXmlOut* out, int owner) { return WriteDocument(m, out, owner, true); }

int ReadProjectXml(CTaskMngr* m, const CXmlTag* root, int owner)
{
    if (!root || !root->ChildCount()) return 1;
    uint32_t version = kProjectVersion;
    if (const char* text = VersionAttribute(root)) {
        uint32_t v = 0;
        if (ParseDottedVersion(text, &v)) {
            if (!(v & 0x30000000u)) v += 0x30000000u;
            version = v;
        }
    }
    if (version > kProjectVersion) return 3;
    int code = 0;
    if (owner) m->serviceFileGroups.clear();
    for (int i = 0; i < root->ChildCount(); ++i) {
        const CXmlTag* ge = root->Child(i);
        if (!ge->name || !XmlNameEquals(ge->name, "Group", false) || !ge->ChildCount()) continue;
        CSyncGroup* group = nullptr;
        std::unique_ptr<CSyncGroup> fresh;
        CTaskMngr::ReadGroup* read = nullptr;
        if (owner) {
            group = m->GetServiceGroup(1);
            m->serviceFileGroups.emplace_back();
            read = &m->serviceFileGroups.back();
        } else {
            fresh.reset(new (std::nothrow) CSyncGroup(GROUP_DEFAULT));
            group = fresh.get();
        }
        if (!group) return 2;
        std::unique_ptr<CCryptDataAES> key;
        for (int j = 0; j < ge->ChildCount(); ++j) {
            const CXmlTag* e = ge->Child(j);
            if (!e->name) continue;
            if (XmlNameEquals(e->name, "GroupName", false)) {
                const std::u16string name = ElementText(e, kGroupNameSize - 1);
                std::memcpy(group->name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
                if (read) read->name = name;
            } else if (XmlNameEquals(e->name, "GroupType", false)) {
                // The service group stays one whatever a user's group was
                // (else writing it back would leave its tasks out).
                const uint32_t type = TextToUInt(e->text ? e->text : "");
                if (read) read->type = type;
                else group->type = type;
            } else if (XmlNameEquals(e->name, "GroupPass", false)) {
                ReadProtectedString(e->text ? e->text : "", group->password, kGroupPasswordSize);
                if (read) read->password = group->password;
                key = GroupKey(group->password);
            } else if (XmlNameEquals(e->name, "Task", false) && e->ChildCount()) {
                auto* t = new (std::nothrow) tagSYNC_ITEM;
                if (!t) return 2;
                t->owner = group;
                t->bServiceTask = owner;
                if (!ReadTaskOptionsXml(t, e, key.get(), version)) {
                    code = 5;
                    delete t;
                    continue;
                }
                t->bServiceTask = owner;
                // Side 2 is empty by design for in-place encryption and
                // decryption; only a task without side 1 is unusable.
                if (!t->General.Side1.szFolder[0]) {
                    delete t;
                    continue;
                }
                group->tasks.push_back(t);
                if (read) read->tasks.push_back(t->guid);
            }
        }
        // The user's file never holds the service group (its tasks are in
        // the service's file): one listed there is a group of user tasks,
        // kept as such so that saving writes it back.
        if (fresh && fresh->type == GROUP_SERVICE) fresh->type = fresh->name[0] ? GROUP_NAMED : GROUP_DEFAULT;
        if (fresh && !fresh->OwnsTasks()) {
            // A list or search group read from a file owns what was read into it.
            for (tagSYNC_ITEM* t : fresh->tasks) delete t;
            fresh->tasks.clear();
            continue;
        }
        if (fresh) m->groups.push_back(fresh.release());
    }
    return code;
}

int ReadResultXml(CTaskMngr* m, const CXmlTag* root, int owner)
{
    if (!root || !root->ChildCount()) return 1;
    if (const char* text = VersionAttribute(root)) {
        uint32_t v = kProjectVersion;
        if (!ParseDottedVersion(text, &v)) v = kProjectVersion;
        if (v > kProjectVersion) return 3;
    }
    int code = 0;
    for (int i = 0; i < root->ChildCount(); ++i) {
        const CXmlTag* ge = root->Child(i);
        if (!ge->name || !XmlNameEquals(ge->name, "Group", false) || !ge->ChildCount()) continue;
        CSyncGroup* target = owner ? m->GetServiceGroup(0) : nullptr;
        for (int j = 0; j < ge->ChildCount(); ++j) {
            const CXmlTag* e = ge->Child(j);
            if (!e->name) continue;
            if (XmlNameEquals(e->name, "GroupName", false)) {
                const std::u16string name = ElementText(e, kGroupNameSize - 1);
                if (!name.empty()) target = m->FindNamedGroup(name.c_str());
            } else if (XmlNameEquals(e->name, "GroupType", false)) {
                const uint32_t type = TextToUInt(e->text ? e->text : "");
                if (type == GROUP_SERVICE || owner) target = m->GetServiceGroup(0);
                else if (type == GROUP_DEFAULT) target = m->GetDefaultGroup(0);
            } else if (XmlNameEquals(e->name, "Task", false) && e->ChildCount() && target) {
                const CXmlTag* g = e->FindElement("guid", 0, false);
                if (!g || !g->text || std::strlen(g->text) != 32) continue;
                GUID guid;
                if (HexTextToBytes(g->text, &guid, 16) != 16) continue;
                tagSYNC_ITEM* t = target->FindTaskByGuid(guid);
                if (!t) continue;
                if (!ReadTaskResultXml(t, e)) code = 5;
            }
        }
    }
    return code;
}

int CTaskMngr::SaveResultFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 0;
    const std::u16string target = ResultPath(path);
    CXmlOut out;
    Lock();
    int ok = WriteResultXml(this, &out, owner);
    // A partly written document is not a result file.
    if (ok) {
        std::vector<BYTE> bytes{0xEF, 0xBB, 0xBF};
        bytes.insert(bytes.end(), out.buffer.Data(), out.buffer.Data() + out.buffer.Size());
        ok = ReplaceFileContentsW(target.c_str(), bytes.data(), bytes.size());
    }
    Unlock();
    if (ok) SetResultsModified(owner, 0);
    return ok ? 1 : 0;
}

int CTaskMngr::LoadResultFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 1;
    const std::u16string target = ResultPath(path);
    Lock();
    int code = 1;
    std::vector<char> data;
    bool exists = false;
    if (ReadWholeFile(target.c_str(), &data, &exists) && data.size() > 3) {
        CXmlTag root;
        CXmlError errors;
        const int parsed = ParseProjectText(data, &root, &errors);
        if (parsed == 0 && root.name && XmlNameEquals(root.name, "Project", false) && root.ChildCount())
            code = ReadResultXml(this, &root, owner);
        else if (parsed == 5)
            code = 5;
    }
    Unlock();
    return code;
}
