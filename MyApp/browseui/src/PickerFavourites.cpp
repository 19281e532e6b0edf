#include "browseui/PickerFavourites.h"

#include <strings.h>

#include <cstring>

#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/owneronly.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"

namespace {

// The values the target pages store protected.
constexpr const char* kFavouriteSecretNames[] = {
    "szPassword", "szNetPassword", "szSvcPassword", "strScretAccessKeyID", "Password",
};

bool IsFavouriteSecret(const char* name)
{
    if (!name) return false;
    if (::strncasecmp(name, "OAuth2_", 7) == 0) return true;
    for (const char* s : kFavouriteSecretNames)
        if (::strcasecmp(name, s) == 0) return true;
    return false;
}

std::string FavouriteKindElement(DWORD kind)
{
    if (kind == SIDE_LOCAL) return "LOCAL";
    if (kind == SIDE_SHARE) return "NAS";
    const WCHAR* shortName = GetFileSysTypeShortName(kind);
    // A kind without a row (cloud RAID) keeps no favourites of its own.
    return shortName && *shortName ? Utf8FromWide(shortName).substr(0, 9) : std::string();
}

void LogFavourites(const std::u16string& text, const std::u16string& file)
{
    AppLogPrintf(u"%s: %s", text.c_str(), file.c_str());
}

}   // namespace

std::u16string PickerFavouritesFile() { return GetUserDataFolder(true) + u"Tarvenix" u"Fav.xml"; }

void RemoveFavouriteSecrets(CVykPropertyBag& bag)
{
    for (int i = bag.GetCount() - 1; i >= 0; --i) {
        CVykProperty* p = bag.GetAt(i);
        if (!p) continue;
        if (IsFavouriteSecret(p->GetName())) bag.Remove(p->GetName());
        else if (CVykPropertyBag* inner = p->GetBag()) RemoveFavouriteSecrets(*inner);
    }
}

void CPickerFavourites::Clear()
{
    items.clear();
    modified = false;
}

CVykPropertyBags* CPickerFavourites::ForKind(DWORD kind, bool create)
{
    for (auto& f : items)
        if (f->kind == kind) return &f->favourites;
    if (!create) return nullptr;
    items.push_back(std::make_unique<CSettingFavourite>());
    items.back()->kind = kind;
    modified = true;
    return &items.back()->favourites;
}

int CPickerFavourites::Add(DWORD kind, const std::u16string& rootPath, const CVykPropertyBag& bag)
{
    const std::string name = Utf8FromWide(rootPath);
    CVykPropertyBag kept(bag);
    RemoveFavouriteSecrets(kept);
    const bool had = ForKind(kind, false) != nullptr;
    CVykPropertyBags* list = ForKind(kind, true);
    list->Remove(name.c_str());
    while (list->GetCount() >= kMaxPerKind) list->Remove(list->GetItem(0)->name);
    if (!list->SetBag(name.c_str(), &kept)) {
        if (!had) items.pop_back();
        return 0;
    }
    modified = true;
    return 1;
}

std::string CPickerFavourites::Compose() const
{
    CXmlOut out;
    out.OpenElement("FAV", 0, true);
    for (const auto& f : items) {
        const std::string element = FavouriteKindElement(f->kind);
        if (element.empty() || f->favourites.GetCount() == 0) continue;
        out.OpenElement(element.c_str(), 2, true);
        f->favourites.WriteXml(&out, 4);
        out.CloseElement(element.c_str(), 2, true);
    }
    out.CloseElement("FAV", 0, true);
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

int CPickerFavourites::Load(const std::u16string& file)
{
    Clear();
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
    CBuf text;
    if (!ReadWholeFileToBuf(file.c_str(), text)) {
        LogFavourites(u"Favourites not readable", file);
        return 0;
    }
    text.Append("", 1);
    const char* cursor = reinterpret_cast<const char*>(text.Data());
    CXmlError errors;
    CXmlTag root;
    int rc = 0;
    // A declaration or comments before the root are passed over.
    do {
        root.Clear();
        rc = root.Parse(&cursor, &errors);
    } while (rc == 0 && root.name && (root.name[0] == '?' || root.name[0] == '!'));
    if (rc != 0 || errors.errors.GetCount() > 0 || !root.name || !XmlNameEquals(root.name, "FAV", false)) {
        Clear();
        MoveFileExW(file.c_str(), (file + u".damaged").c_str(), MOVEFILE_REPLACE_EXISTING);
        LogFavourites(u"Favourites damaged, kept as .damaged", file);
        return 0;
    }
    int whole = 1;
    for (int i = 0; i < root.ChildCount(); ++i) {
        const CXmlTag* kindElement = root.Child(i);
        if (!kindElement->name || !*kindElement->name) continue;
        const std::u16string shortName = WideFromUtf8(std::string(kindElement->name).substr(0, 9));
        const DWORD kind = GetFileSysTypeFromShortName(shortName.c_str());
        CVykPropertyBags read;
        if (!read.ReadXml(kindElement)) whole = 0;
        for (int k = 0; k < read.GetCount(); ++k) {
            const char* name = nullptr;
            CVykPropertyBag* bag = nullptr;
            if (!read.GetAt(k, &name, &bag) || !name) continue;
            CVykPropertyBag none;
            Add(kind, WideFromUtf8(name), bag ? *bag : none);
        }
    }
    // A file holding secrets of an older writer, or more than nine entries,
    // is written again in the plain form.
    const std::string kept = Compose();
    modified = kept.size() + 1 != text.Size() || std::memcmp(kept.data(), text.Data(), kept.size()) != 0;
    return whole;
}

int CPickerFavourites::Save(const std::u16string& file)
{
    if (!modified) return 1;
    const std::string bytes = Compose();
    const std::u16string temporary = file + u".new~";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok || !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        LogFavourites(u"Favourites not written", file);
        return 0;
    }
    modified = false;
    return 1;
}
