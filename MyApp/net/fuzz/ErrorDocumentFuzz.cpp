// Error documents of servers (JSON, XML, anything else) into error texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    std::string text;
    ErrorDocumentResult r = ReadErrorDocument(body.c_str(), body.size(), text);
    if (r == ErrorDocumentResult::Text && text.empty()) __builtin_trap();
    if (text.size() > body.size()) __builtin_trap();
    return 0;
}
