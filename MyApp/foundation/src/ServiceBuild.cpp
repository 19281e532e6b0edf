#include "foundation/ServiceBuild.h"

#include <atomic>

namespace {
std::atomic<bool> g_service{false};
}

void SetServiceBuild(bool on) { g_service.store(on); }
bool IsServiceBuild() { return g_service.load(); }
