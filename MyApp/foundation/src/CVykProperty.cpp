#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/PropertyBag.h"
#include "platform/wstr.h"

CVykProperty::~CVykProperty() { Clear(); }

void CVykProperty::FreeValue()
{
    if (kind == PROPERTY_BAG) delete static_cast<CVykPropertyBag*>(value);
    else std::free(value);
    value = nullptr;
    kind = PROPERTY_TEXT;
}

void CVykProperty::Clear()
{
    std::free(name);
    name = nullptr;
    FreeValue();
    modified = 0;
}

bool CVykProperty::SetName(const char* newName)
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

int CVykProperty::SetText(const WCHAR* newText)
{
    if (kind == PROPERTY_TEXT && newText && newText == value) return 1;
    if (kind == PROPERTY_BAG) {
        FreeValue();
        if (!newText) {
            modified = 1;
            return 2;
        }
    } else {
        const auto* old = static_cast<const WCHAR*>(value);
        if ((!old && !newText) || (old && newText && WcsCmp(old, newText) == 0)) return 1;
    }
    WCHAR* copy = nullptr;
    if (newText) {
        copy = WcsDup(newText);
        if (!copy) return 0;
    }
    FreeValue();
    value = copy;
    modified = 1;
    // Clearing a text is a change the owner must save.
    return 2;
}

int CVykProperty::SetBag(const CVykPropertyBag& bag)
{
    if (kind == PROPERTY_BAG && value) {
        auto* mine = static_cast<CVykPropertyBag*>(value);
        if (mine == &bag || mine->IsEqual(bag)) return 1;
    }
    auto* copy = new (std::nothrow) CVykPropertyBag();
    if (!copy) return 0;
    if (!copy->CopyFrom(bag)) {
        delete copy;
        return 0;
    }
    FreeValue();
    value = copy;
    kind = PROPERTY_BAG;
    modified = 1;
    return 2;
}

bool CVykProperty::CopyFrom(const CVykProperty& other)
{
    if (&other == this) return true;
    Clear();
    if (!SetName(other.name)) return false;
    modified = other.modified;
    if (other.kind == PROPERTY_BAG && other.value) {
        auto* copy = new (std::nothrow) CVykPropertyBag();
        if (!copy || !copy->CopyFrom(*static_cast<CVykPropertyBag*>(other.value))) {
            delete copy;
            return false;
        }
        value = copy;
        kind = PROPERTY_BAG;
    } else if (other.value) {
        value = WcsDup(static_cast<const WCHAR*>(other.value));
        if (!value) return false;
    }
    return true;
}

bool CVykProperty::IsEqual(const CVykProperty& other) const
{
    if (kind != other.kind) return false;
    if (kind == PROPERTY_BAG) {
        const auto* a = static_cast<const CVykPropertyBag*>(value);
        const auto* b = static_cast<const CVykPropertyBag*>(other.value);
        if (!a || !b) return a == b;
        return a->IsEqual(*b);
    }
    const auto* a = static_cast<const WCHAR*>(value);
    const auto* b = static_cast<const WCHAR*>(other.value);
    if (!a || !b) return a == b;
    return WcsCmp(a, b) == 0;
}
