// What the drives' item caches share: a folder's children in one vector
// kept sorted by the drive's key, the folder's own item, and the way names
// and ids compare (without case, only A-Z fold, other bytes unsigned).
#pragma once

#include <algorithm>
#include <compare>
#include <string>
#include <vector>

inline int DriveCompareNoCase(const std::string& a, const std::string& b)
{
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                              [&](char x, char y) { return fold(x) <=> fold(y); });
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// A text folded the way DriveCompareNoCase compares it: only A-Z.
inline std::string DriveFoldCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return text;
}

template <class Item>
class CDriveItemFolder {
public:
    int Count() const { return int(children.size()); }
    Item* GetItem(int index) const { return index >= 0 && index < Count() ? children[size_t(index)] : nullptr; }
    int IndexOfItem(const Item* item) const
    {
        const auto at = std::find(children.begin(), children.end(), item);
        return at == children.end() ? -1 : int(at - children.begin());
    }

    std::vector<Item*> children;
    Item* selfItem = nullptr;   // not owned

protected:
    ~CDriveItemFolder() = default;
    // The first child not below the key (below(child) is true before it).
    template <class Below>
    int FirstNotBelow(Below&& below) const
    {
        return int(std::partition_point(children.begin(), children.end(), below) - children.begin());
    }
    void DeleteChildren()
    {
        for (Item* child : children) delete child;
        children.clear();
    }
    void EraseChild(int index, bool free)
    {
        if (index < 0 || index >= Count()) return;
        Item* item = children[size_t(index)];
        children.erase(children.begin() + index);
        if (free) delete item;
    }
};
