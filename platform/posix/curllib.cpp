#include "platform/curllib.h"

const CurlLibrary& Curl()
{
    static const CurlLibrary loaded = [] {
        static constexpr const char* soname = "libcurl.so.4";
        void* library = OpenSystemLibrary(soname);
        CurlLibrary table{};
        TVX_CURL_FUNCTIONS(TVX_LIBRARY_LOAD)
        return table;
    }();
    return loaded;
}
