// libFuzzer target of the long-name store of encrypted names: any store
// file loads without reading past its end, names are looked up through
// it, and what it held is saved and loads again unchanged. The first byte
// picks the name mode (1 or 2); the rest is the store file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFolder.h"
#include "filesys/CryptFileName.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 18)) return 0;
    const int mode = (data[0] & 1) + 1;
    FuzzClearFolder();
    FuzzWriteFile(FuzzPath("store"), data + 1, size - 1);
    const std::u16string root = WideFromUtf8(FuzzFolder());
    const std::u16string store = WideFromUtf8(FuzzPath("store")), saved = WideFromUtf8(FuzzPath("saved"));

    // Made once per mode (the key derivation is slow); every load starts
    // the set afresh.
    static CCryptFileName* const made[2][3] = {
        {new CCryptFileName(1, u"pw", root.c_str(), u'/', 4), new CCryptFileName(1, u"pw", root.c_str(), u'/', 4),
         new CCryptFileName(1, u"pw", root.c_str(), u'/', 4)},
        {new CCryptFileName(2, u"pw", root.c_str(), u'/', 4), new CCryptFileName(2, u"pw", root.c_str(), u'/', 4),
         new CCryptFileName(2, u"pw", root.c_str(), u'/', 4)}};
    CCryptFileName& names = *made[mode - 1][0];
    CCryptFileName& copy = *made[mode - 1][1];
    CCryptFileName& back = *made[mode - 1][2];
    if (names.LoadLongNameStore(store.c_str()) != 1) std::abort();
    const auto held = names.LongNames();
    for (const auto& entry : held) {
        std::u16string plain;
        DWORD crc = 0;
        int flags = 0, prefix = 0;
        names.DecryptName(entry.c_str(), &plain, &crc, &flags, &prefix);
    }
    // A long name is looked up in the store.
    std::u16string stored, longName, folder;
    names.EncryptName(std::u16string(300, u'n').c_str(), &stored, &longName, &folder, 4, 0);

    if (copy.LoadLongNameStore(store.c_str()) != 1) std::abort();
    copy.AddLongName(mode == 1 ? u"_MY-OLQK~KG" : u"_KE-OLQK~KG");
    if (!copy.StoreChanged()) return 0;   // nothing new: nothing is written
    if (copy.SaveLongNameStore(saved.c_str()) != 1) std::abort();
    back.LoadLongNameStore(saved.c_str());
    if (back.LongNames() != copy.LongNames()) std::abort();
    return 0;
}
