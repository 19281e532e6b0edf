#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"

CVykPropertyBagWithName::~CVykPropertyBagWithName()
{
    std::free(name);
    delete bag;
}

bool CVykPropertyBagWithName::SetName(const char* newName)
{
    char* copy = nullptr;
    if (newName) {
        copy = static_cast<char*>(std::malloc(std::strlen(newName) + 1));
        if (!copy) return false;
        std::strcpy(copy, newName);
    }
    std::free(name);
    name = copy;
    return true;
}

int CVykPropertyBagWithName::WriteXml(CXmlOut* out, int indent) const
{
    if (!out) return 0;
    if (!name) return 1;
    int ok = out->OpenElementAttr("BAG", "name", name, indent, true);
    if (bag) ok &= bag->WriteXml(out, indent + 2);
    ok &= out->CloseElement("BAG", indent, true);
    return ok;
}

int CVykPropertyBagWithName::ReadXml(const CXmlTag* element)
{
    if (!element || !XmlNameEquals(element->name, "BAG", false)) return 0;
    const CXmlAttrb* attribute = element->FindAttribute("name");
    if (!attribute) return 0;
    // The writer escapes the name; files of older writers hold it as it
    // stood, which decodes to itself unless it looked like a reference.
    if (attribute->value && std::strchr(attribute->value, '&')) {
        const size_t n = std::strlen(attribute->value) + 10;
        std::vector<WCHAR> wide(n);
        XmlTextToWide(attribute->value, wide.data(), static_cast<int32_t>(n));
        if (!SetName(Utf8FromWide(wide.data()).c_str())) return 0;
    } else if (!SetName(attribute->value ? attribute->value : "")) {
        return 0;
    }
    delete bag;
    bag = nullptr;
    if (element->ChildCount() > 0) {
        bag = new (std::nothrow) CVykPropertyBag();
        if (!bag) return 0;
        bag->ReadXml(element);
    }
    return 1;
}
