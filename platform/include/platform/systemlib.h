// System libraries the program opens on first use instead of at start, so
// that a run that never needs them (a task between local folders) maps
// neither them nor what they pull in. The functions of each library are
// named once in an X-macro list; a table of pointers typed from the
// library's own header is filled from it.
#pragma once

// The library by its file name (its soname), opened and kept for the
// process's life (each table's accessor asks once). A library that cannot be opened, or lacks a function, ends the process
// with a message naming it, as the loader does at start for a library
// linked in.
void* OpenSystemLibrary(const char* soname);
void* SystemLibraryFunction(void* library, const char* soname, const char* name);

// `LIST(X)` names the functions as X(prefix, name) for `prefix##name`.
// TVX_LIBRARY_TABLE declares the table type, one member per function typed
// from the library's header; TVX_LIBRARY_ACCESSOR defines `const Type&
// Accessor()`, which fills it from `soname` on the first call.
#define TVX_LIBRARY_MEMBER(prefix, name) decltype(&::prefix##name) name;
#define TVX_LIBRARY_LOAD(prefix, name) \
    table.name = reinterpret_cast<decltype(table.name)>(SystemLibraryFunction(library, soname, #prefix #name));
#define TVX_LIBRARY_TABLE(Type, LIST) \
    struct Type {                     \
        LIST(TVX_LIBRARY_MEMBER)      \
    };
#define TVX_LIBRARY_ACCESSOR(Type, Accessor, libraryName, LIST) \
    const Type& Accessor()                                      \
    {                                                           \
        static const Type loaded = [] {                         \
            static constexpr const char* soname = libraryName;  \
            void* library = OpenSystemLibrary(soname);          \
            Type table{};                                       \
            LIST(TVX_LIBRARY_LOAD)                              \
            return table;                                       \
        }();                                                    \
        return loaded;                                          \
    }
