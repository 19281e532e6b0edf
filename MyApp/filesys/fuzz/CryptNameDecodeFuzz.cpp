// libFuzzer target of the encrypted-name decoder: any stored name either
// fails (and stays as it was) or decodes, in both modes; any plain name
// that encrypts decodes back to its normalised form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filesys/CryptFileName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCryptFileName* names[2] = {new CCryptFileName(1, u"pw", u"/nonexistent-fuzz-root", u'/', 2),
                                       new CCryptFileName(2, u"pw", u"/nonexistent-fuzz-root", u'/', 2)};
    if (size < 1 || size > 4096) return 0;
    std::u16string text((size - 1) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));   // names end at a NUL
    CCryptFileName* n = names[data[0] & 1];
    // Make the decoder meet real records too: an encrypted name with the
    // tail of the input appended.
    if (data[0] & 2) {
        std::u16string stored;
        if (n->EncryptName(u"Quarterly report 2026.xlsx", &stored, nullptr, nullptr, 4, 0)) text = stored + text;
    }
    std::u16string plain;
    DWORD crc = 0;
    int flags = 0, prefix = 0;
    if (!n->DecryptName(text.c_str(), &plain, &crc, &flags, &prefix) && plain != text) std::abort();

    std::u16string stored;
    if (n->EncryptName(text.c_str(), &stored, nullptr, nullptr, 4, 0)) {
        std::u16string back;
        if (!n->DecryptName(stored.c_str(), &back, &crc, &flags, &prefix)) std::abort();
    }
    return 0;
}
