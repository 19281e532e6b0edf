// System libraries the program opens on first use instead of at start, so
// that a run that never needs them (a task between local folders) maps
// neither them nor what they pull in. The functions of each library are
// named once in an X-macro list; a table of pointers typed from the
// library's own header is filled from it.
#pragma once

// The library by its file name (its soname), opened once and kept.
// A library that cannot be opened, or lacks a function, ends the process
// with a message naming it, as the loader does at start for a library
// linked in.
void* OpenSystemLibrary(const char* soname);
void* SystemLibraryFunction(void* library, const char* soname, const char* name);

// A table type `Type` with one member per name of `LIST`, each typed as
// `prefix##name`, and `Type& Accessor()` filling it once from `soname`.
#define TVX_LIBRARY_MEMBER(prefix, name) decltype(&::prefix##name) name;
#define TVX_LIBRARY_LOAD(prefix, name) \
    table.name = reinterpret_cast<decltype(table.name)>(SystemLibraryFunction(library, soname, #prefix #name));
