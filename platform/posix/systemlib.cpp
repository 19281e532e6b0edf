/*
 * Loads system libraries and looks up their functions; if either fails, the reason is printed and
 * the process aborts, so callers need no null check.
 */
#include "platform/systemlib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void Missing(const char* soname, const char* what)
{
    std::fprintf(stderr, "Tarvenix: the system library %s cannot be used (%s); install it and start again.\n", soname,
                 what ? what : "not found");
    std::fflush(stderr);
    std::abort();
}
}   // namespace

void* OpenSystemLibrary(const char* soname)
{
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) Missing(soname, ::dlerror());
    return library;
}

void* SystemLibraryFunction(void* library, const char* soname, const char* name)
{
    void* function = ::dlsym(library, name);
    if (!function) Missing(soname, name);
    return function;
}
