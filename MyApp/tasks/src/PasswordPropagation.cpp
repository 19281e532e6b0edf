#include "tasks/PasswordPropagation.h"

#include <string>

#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

constexpr uint32_t kServerKinds = SIDE_FTP | SIDE_SFTP | SIDE_WEBDAV | SIDE_WEB_DOWNLOAD;
constexpr uint32_t kSecretBytes = 512;

const tagSYNC_SIDE& SideOf(const tagSYNC_ITEM* t, int j) { return j ? t->General.Side2 : t->General.Side1; }
tagSYNC_SIDE& SideOf(tagSYNC_ITEM* t, int j) { return j ? t->General.Side2 : t->General.Side1; }

// A text setting present in both bags and equal without regard to case.
bool SameText(const CVykPropertyBag& a, const CVykPropertyBag& b, const char* name)
{
    bool inA = false, inB = false;
    const WCHAR* x = a.GetString(name, &inA);
    const WCHAR* y = b.GetString(name, &inB);
    return inA && inB && x && y && WcsICmp(x, y) == 0;
}

// A protected secret as text; false when the bag has none.
bool Secret(const CVykPropertyBag& bag, const char* name, std::u16string& out)
{
    WCHAR buffer[kSecretBytes / sizeof(WCHAR) + 1] = {};
    uint32_t size = kSecretBytes;
    if (!bag.Find(name) || !bag.GetProtectedData(name, buffer, &size)) return false;
    size_t length = 0;
    while (length < size / sizeof(WCHAR) && buffer[length]) ++length;
    out.assign(buffer, length);
    volatile WCHAR* wipe = buffer;
    for (size_t i = 0; i < sizeof(buffer) / sizeof(WCHAR); ++i) wipe[i] = 0;
    return true;
}

// Missing against present, or both present and unequal (case ignored).
bool SecretsDiffer(const CVykPropertyBag& a, const CVykPropertyBag& b, const char* name)
{
    std::u16string x, y;
    const bool inA = Secret(a, name, x), inB = Secret(b, name, y);
    if (inA != inB) return true;
    return inA && WcsICmp(x.c_str(), y.c_str()) != 0;
}

bool CopySecret(const CVykPropertyBag& from, CVykPropertyBag& to, const char* name)
{
    std::u16string value;
    if (!Secret(from, name, value)) return false;
    const int rc = to.SetProtectedString(name, value.c_str());
    for (WCHAR& c : value) c = 0;
    return rc == 2;
}

// The drive, or the server and share, of a folder text.
std::u16string ShareRoot(const WCHAR* folder)
{
    const WCHAR* after = GetPathAfterRoot(folder);
    return after ? std::u16string(folder, static_cast<size_t>(after - folder)) : std::u16string(folder);
}

bool SameShareRoot(const tagSYNC_SIDE& a, const tagSYNC_SIDE& b)
{
    const std::u16string x = ShareRoot(a.szFolder), y = ShareRoot(b.szFolder);
    return x.size() == y.size() && WcsICmp(x.c_str(), y.c_str()) == 0;
}

// The kinds in which side j of t uses one of n's accounts with another
// password.
uint32_t ConflictKinds(const tagSYNC_SIDE& side, const tagSYNC_SIDE& mine)
{
    if (side.dwFileSys != mine.dwFileSys) return 0;
    const CVykPropertyBag& a = side.Property;
    const CVykPropertyBag& b = mine.Property;
    const uint32_t kind = side.dwFileSys;
    uint32_t found = 0;
    if (kind & kServerKinds) {
        if (SameText(a, b, "szServer") && SameText(a, b, "szUser") && SecretsDiffer(a, b, "szPassword")) found |= kind;
    } else if (kind == SIDE_OUTLOOK) {
        if (SameText(a, b, "szUser") && SecretsDiffer(a, b, "szPassword")) found |= kind;
    } else if (kind == SIDE_ZIP) {
        std::u16string x, y;
        if (SameText(a, b, "szZipFile") && Secret(a, "szPassword", x) != Secret(b, "szPassword", y)) found |= kind;
    } else if (kind == SIDE_SHARE) {
        if (SameShareRoot(side, mine) && SameText(a, b, "szNetUser") && SecretsDiffer(a, b, "szNetPassword"))
            found |= kind;
        if (SameText(a, b, "szSvcUser") && SecretsDiffer(a, b, "szSvcPassword")) found |= PASSWORD_KIND_SERVICE_LOGON;
    }
    return found;
}

template <class Each>
void ForOtherTasks(const CTaskMngr* manager, const tagSYNC_ITEM* edited, Each each)
{
    for (CSyncGroup* group : manager->groups) {
        if (!group->OwnsTasks()) continue;
        for (tagSYNC_ITEM* t : group->tasks)
            if (t != edited) each(t);
    }
}

}   // namespace

int CountPasswordConflicts(const CTaskMngr* manager, const tagSYNC_ITEM* edited, const tagSYNC_ITEM* settings,
                           uint32_t* kinds, int* anyService)
{
    if (kinds) *kinds = 0;
    if (anyService) *anyService = 0;
    if (!manager || !settings) return 0;
    int count = 0;
    ForOtherTasks(manager, edited, [&](tagSYNC_ITEM* t) {
        uint32_t found = 0;
        for (int j = 0; j < 2; ++j) found |= ConflictKinds(SideOf(t, j), SideOf(settings, j));
        if (!found) return;
        ++count;
        if (kinds) *kinds |= found;
        if (anyService && t->bServiceTask) *anyService = 1;
    });
    return count;
}

int PropagatePassword(CTaskMngr* manager, const tagSYNC_ITEM* edited, const tagSYNC_ITEM* settings, uint32_t kinds)
{
    if (!manager || !settings) return 0;
    int changedTasks = 0;
    ForOtherTasks(manager, edited, [&](tagSYNC_ITEM* t) {
        bool changed = false;
        for (int j = 0; j < 2; ++j) {
            tagSYNC_SIDE& side = SideOf(t, j);
            const tagSYNC_SIDE& mine = SideOf(settings, j);
            CVykPropertyBag& bag = side.Property;
            const CVykPropertyBag& from = mine.Property;
            const uint32_t kind = side.dwFileSys;
            if (kind == mine.dwFileSys && (kind & kinds)) {
                if ((kind & kServerKinds) && SameText(bag, from, "szServer") && SameText(bag, from, "szUser"))
                    changed |= CopySecret(from, bag, "szPassword");
                else if (kind == SIDE_OUTLOOK && SameText(bag, from, "szUser"))
                    changed |= CopySecret(from, bag, "szPassword");
                else if (kind == SIDE_ZIP && SameText(bag, from, "szZipFile"))
                    changed |= CopySecret(from, bag, "szPassword");
                else if (kind == SIDE_SHARE && SameShareRoot(side, mine) && SameText(bag, from, "szNetUser"))
                    changed |= CopySecret(from, bag, "szNetPassword");
            }
            if ((kinds & PASSWORD_KIND_SERVICE_LOGON) && kind == SIDE_SHARE && mine.dwFileSys == SIDE_SHARE &&
                SameText(bag, from, "szSvcUser"))
                changed |= CopySecret(from, bag, "szSvcPassword");
        }
        if (!changed) return;
        ++changedTasks;
        manager->SetTasksModified(t->bServiceTask, 1);
    });
    return changedTasks;
}
