// libFuzzer target of the picker's favourites file: any bytes load whole,
// in part or as damaged (kept beside) without a crash; what loads is
// written and reads back as the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzFolder.h"
#include "browseui/PickerFavourites.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    FuzzClearFolder();
    FuzzWriteFile(FuzzPath("fav.xml"), data, size);
    const std::u16string file = WideFromUtf8(FuzzPath("fav.xml"));
    CPickerFavourites favourites;
    const int whole = favourites.Load(file);
    if (whole != 0 && whole != 1) std::abort();
    for (const auto& item : favourites.items)
        if (!item || item->favourites.GetCount() > CPickerFavourites::kMaxPerKind) std::abort();

    const std::string composed = favourites.Compose();
    const std::u16string again = WideFromUtf8(FuzzPath("again.xml"));
    favourites.modified = true;
    if (!favourites.Save(again)) std::abort();
    CPickerFavourites reread;
    if (reread.Load(again) != 1 || reread.Compose() != composed) std::abort();
    return 0;
}
