#include "tasks/TaskFilePassword.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::string& Stored()
{
    static std::string value = kDefaultTaskFilePassword;
    return value;
}
} // namespace

void SetTaskFilePassword(const std::string& password)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Stored() = password.empty() ? std::string(kDefaultTaskFilePassword) : password;
}

std::string GetTaskFilePassword()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return Stored();
}
