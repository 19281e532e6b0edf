// The target picker's favourites: per kind the last nine confirmed
// targets (root path and settings), oldest first, kept in the file
// "TarvenixFav.xml" of the user's data folder. Secrets never reach the
// file: a page asks for them again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/PropertyBag.h"
#include "platform/wintypes.h"

struct CSettingFavourite {
    DWORD kind = 0;
    CVykPropertyBags favourites;   // named by the root path (UTF-8)
};

class CPickerFavourites {
public:
    static constexpr int kMaxPerKind = 9;

    // The kind's list; with create an empty one is added (and marked
    // modified) when there is none.
    CVykPropertyBags* ForKind(DWORD kind, bool create);
    // The entry of that root path (ignoring case) moves to the end, the
    // oldest goes beyond nine; secrets are left out. 0 when it could not
    // be stored.
    int Add(DWORD kind, const std::u16string& rootPath, const CVykPropertyBag& bag);
    // 1 when every kind was read whole; a missing file gives no favourites
    // and 0. A file that cannot be read as favourites is kept beside as
    // "<name>.damaged" and logged; the favourites are then empty.
    int Load(const std::u16string& file);
    // Only when modified: written under a temporary name, owner-only, then
    // renamed over the file. 1 when written (or nothing to write).
    int Save(const std::u16string& file);
    // The file's bytes.
    std::string Compose() const;
    void Clear();

    std::vector<std::unique_ptr<CSettingFavourite>> items;
    bool modified = false;
};

// The user's favourites file.
std::u16string PickerFavouritesFile();
// Leaves out, at every depth, the values a favourite must not keep: the
// protected passwords and keys of the target pages and the sign-in tokens
// ("OAuth2_" values).
void RemoveFavouriteSecrets(CVykPropertyBag& bag);
