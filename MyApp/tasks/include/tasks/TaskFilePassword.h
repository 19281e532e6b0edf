// The key of task files: a program-wide setting whose default is the value
// the existing task files were written with.
#pragma once

#include <string>

inline constexpr const char* kDefaultTaskFilePassword = "Tvx26#TaskFile!Key.01";   // 21 characters

// Empty restores the default.
void SetTaskFilePassword(const std::string& password);
std::string GetTaskFilePassword();
