// A tree item's field written only when its value changes: the compare
// goes over every item of a large tree, and an unchanged item whose memory
// stays clean is not written back to memory afterwards.
#pragma once

template <class T, class V>
inline void StoreChanged(T& field, V value)
{
    const T v = static_cast<T>(value);
    if (field != v) field = v;
}
