/*
 * Parses counted text into a JSON object and reads string members from it, reporting bad input as
 * false or an empty string.
 */
#include "net/JsonAnswer.h"

#include <memory>
#include <string>

bool ParseJsonObject(const char* text, size_t size, Json::Value& root)
{
    root = Json::Value();
    if (!text || !size) return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (reader->parse(text, text + size, &root, &errors) && root.isObject()) return true;
    } catch (const Json::Exception&) {
        // "Exceeded stackLimit in readValue()": a hostile nesting.
    }
    // A failed parse may leave a partial tree, and a valid array is not accepted either, so root
    // goes back to null.
    root = Json::Value();
    return false;
}

std::string JsonMember(const Json::Value& object, const char* name)
{
    return object.isObject() && object[name].isString() ? object[name].asString() : std::string();
}
