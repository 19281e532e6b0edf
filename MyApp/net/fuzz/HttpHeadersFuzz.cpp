// Response heads into the header sets, and query strings into parameters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/HttpHeaders.h"
#include "platform/codepage.h"

// Parses the input twice, as wide header text and as a narrow query string, and traps when a
// stored header is missing or nameless or when parameter names are not in strictly ascending
// order, which also rules out duplicates.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::u16string wide = WideFromUtf8(text);
    // The step of 4 gives just the kinds 0 and 4.
    for (int kind = 0; kind <= 4; kind += 4) {
        CHttpExtHeaders headers(kind);
        headers.ParseHeaders(wide.c_str());
        std::u16string out;
        headers.FormatHeaders(out, true);
        for (int set = 0; set < 2; ++set)
            for (int i = 0; i < headers.GetCount(set); ++i)
                if (!headers.GetAt(set, i) || headers.GetAt(set, i)->name.empty()) __builtin_trap();
    }
    std::string query = text.substr(0, strlen(text.c_str()));
    CHttpParameters params;
    for (bool copy : {true, false}) {
        // ParseQuery gets a writable pointer, so each pass starts from a fresh copy, and RemoveAll
        // empties the set before that copy goes away.
        std::string mutableQuery = query;
        params.ParseQuery(mutableQuery.data(), copy);
        for (int i = 1; i < params.GetCount(); ++i)
            if (strcmp(params.GetName(i - 1), params.GetName(i)) >= 0) __builtin_trap();
        params.RemoveAll();
    }
    return 0;
}
