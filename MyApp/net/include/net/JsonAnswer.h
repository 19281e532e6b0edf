// JSON texts from outside (servers' answers, error documents) read into a
// tree: the one reader every side's answer goes through.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// True when text[0, size) is a JSON object. False for any other text,
// also one the reader gives up on with an exception (nested deeper than
// its stack limit): such an answer is damaged, never an end of the program.
bool ParseJsonObject(const char* text, size_t size, Json::Value& root);
// A text member of a JSON object; empty when it is absent or no text, or
// the value is no object.
std::string JsonMember(const Json::Value& object, const char* name);
