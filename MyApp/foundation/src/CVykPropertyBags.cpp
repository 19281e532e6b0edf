#include <new>

#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"

namespace {

int CompareNamesNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int ca = *a >= 'A' && *a <= 'Z' ? *a - 'A' + 'a' : static_cast<unsigned char>(*a);
        const int cb = *b >= 'A' && *b <= 'Z' ? *b - 'A' + 'a' : static_cast<unsigned char>(*b);
        if (ca != cb || !*a) return ca - cb;
    }
}

} // namespace

CVykPropertyBags::~CVykPropertyBags() { RemoveAll(); }

void CVykPropertyBags::RemoveAll()
{
    for (int i = 0; i < entries.GetCount(); ++i) delete entries.GetAt(i);
    entries.RemoveAll();
}

CVykPropertyBagWithName* CVykPropertyBags::Find(const char* name) const
{
    if (!name) return nullptr;
    for (int i = 0; i < entries.GetCount(); ++i) {
        CVykPropertyBagWithName* e = entries.GetAt(i);
        if (e->name && CompareNamesNoCase(e->name, name) == 0) return e;
    }
    return nullptr;
}

bool CVykPropertyBags::SetBag(const char* name, const CVykPropertyBag* bag)
{
    if (!name) return false;
    if (CVykPropertyBagWithName* e = Find(name)) {
        if (!e->bag) {
            e->bag = new (std::nothrow) CVykPropertyBag();
            if (!e->bag) return false;
        }
        if (!bag) {
            e->bag->RemoveAll();
            return false;
        }
        return e->bag->CopyFrom(*bag) != 0;
    }
    auto* e = new (std::nothrow) CVykPropertyBagWithName();
    if (!e) return false;
    e->bag = new (std::nothrow) CVykPropertyBag();
    if (!e->bag || !e->SetName(name) || (bag && !e->bag->CopyFrom(*bag)) || entries.Add(e) < 0) {
        delete e;
        return false;
    }
    return true;
}

void CVykPropertyBags::Remove(const char* name)
{
    CVykPropertyBagWithName* e = Find(name);
    if (!e) return;
    entries.RemoveAt(entries.Find(e));
    delete e;
}

bool CVykPropertyBags::GetAt(int index, const char** name, CVykPropertyBag** bag) const
{
    if (index < 0 || index >= entries.GetCount()) return false;
    CVykPropertyBagWithName* e = entries.GetAt(index);
    if (name) *name = e->name;
    if (bag) *bag = e->bag;
    return true;
}

CVykPropertyBagWithName* CVykPropertyBags::GetItem(int index) const
{
    return index < 0 || index >= entries.GetCount() ? nullptr : entries.GetAt(index);
}

bool CVykPropertyBags::Assign(const CVykPropertyBags& other)
{
    if (&other == this) return true;
    RemoveAll();
    bool ok = true;
    for (int i = 0; i < other.entries.GetCount(); ++i) {
        const CVykPropertyBagWithName* from = other.entries.GetAt(i);
        auto* e = new (std::nothrow) CVykPropertyBagWithName();
        if (!e || !e->SetName(from->name)) {
            delete e;
            ok = false;
            continue;
        }
        if (from->bag) {
            e->bag = new (std::nothrow) CVykPropertyBag();
            if (!e->bag || !e->bag->CopyFrom(*from->bag)) ok = false;
        }
        if (entries.Add(e) < 0) {
            delete e;
            ok = false;
        }
    }
    return ok;
}

int CVykPropertyBags::WriteXml(CXmlOut* out, int indent) const
{
    int ok = 1;
    for (int i = 0; i < entries.GetCount(); ++i)
        if (!entries.GetAt(i)->WriteXml(out, indent > 0 ? indent + 2 : indent)) ok = 0;
    return ok;
}

bool CVykPropertyBags::ReadXml(const CXmlTag* element)
{
    RemoveAll();
    if (!element) return false;
    bool ok = true;
    for (int i = 0; i < element->ChildCount(); ++i) {
        auto* e = new (std::nothrow) CVykPropertyBagWithName();
        if (!e || !e->ReadXml(element->Child(i)) || entries.Add(e) < 0) {
            delete e;
            ok = false;
        }
    }
    return ok;
}
