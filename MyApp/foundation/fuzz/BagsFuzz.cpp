// libFuzzer target of the encrypted and protected forms of property bags.
// The input is a document: its root's "data" element is decrypted with a
// fixed key and read; every property of the plain bag is read as a
// protected secret and as base64. A bag that reads is written in the
// encrypted form and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/CryptData.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"

namespace {

bool ParseRoot(const std::string& text, CXmlTag& root)
{
    const char* cursor = text.c_str();
    if (text.compare(0, 5, "<?xml") == 0) {
        CXmlTag declaration;
        if (declaration.Parse(&cursor, nullptr) != 0) return false;
    }
    return root.Parse(&cursor, nullptr) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 18)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlTag root;
    if (!ParseRoot(text, root)) return 0;
    CCryptDataAES key;
    if (!key.CreateKey(u"fuzz group password", 0, nullptr, 0)) std::abort();

    CVykPropertyBag encrypted;
    const int read = encrypted.ReadDataElement(&root, &key);
    if (read == 0 && encrypted.GetCount() != 0) std::abort();   // a failed read leaves the bag empty

    CVykPropertyBag plain;
    plain.ReadXml(&root);
    for (int i = 0; i < plain.GetCount(); ++i) {
        const char* name = plain.GetAt(i)->GetName();
        uint8_t buffer[256];
        uint32_t n = sizeof buffer;
        plain.GetProtectedData(name, buffer, &n);
        if (n > sizeof buffer) std::abort();
        n = sizeof buffer;
        plain.GetBase64Data(name, buffer, &n);
    }

    if (read && encrypted.GetCount()) {
        CXmlOut out;
        out.OpenElement("PropertyBE", 0, true);
        if (encrypted.WriteDataElement(&out, &key, 2) != 1) std::abort();
        out.CloseElement("PropertyBE", 0, true);
        CXmlTag again;
        CVykPropertyBag back;
        const std::string written(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
        if (!ParseRoot(written, again) || back.ReadDataElement(&again, &key) != 1 || !back.IsEqual(encrypted))
            std::abort();
    }
    return 0;
}
