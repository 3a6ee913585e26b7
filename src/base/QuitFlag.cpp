/*
 * Keeps one atomic flag that starts false and only ever turns true.
 */
#include "base/QuitFlag.h"

#include <atomic>

namespace lumo::base {

namespace {

std::atomic<bool> g_quitting{false};

}  // namespace

bool quitting() {
  return g_quitting.load();
}

bool set_quitting() {
  return g_quitting.exchange(true);
}

}  // namespace lumo::base
