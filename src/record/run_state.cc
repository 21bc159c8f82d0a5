#include "record/run_state.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kelo {
namespace {
std::atomic<bool> g_debug{false};
std::atomic<bool> g_stopping{false};
}  // namespace

bool debugEnabled() { return g_debug.load(std::memory_order_relaxed); }
void setDebugEnabled(bool on) { g_debug.store(on, std::memory_order_relaxed); }

void requestStop() { g_stopping = true; }
bool stopRequested() { return g_stopping.load(); }

void haltIfStopping() {
  while (g_stopping.load()) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kelo
