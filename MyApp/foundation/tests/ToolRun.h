// What an independent tool (base64, python3, xmllint, date ...) prints for
// the given standard input.
#pragma once

#include <string>

#include "support/ToolRun.h"

inline std::string ToolOutput(const std::string& command, const std::string& input = std::string(),
                              int* status = nullptr)
{
    std::string out;
    const int rc = RunToolWithInput(command, input, &out);
    if (status) *status = rc;
    return out;
}
