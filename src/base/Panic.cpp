#include "base/Panic.h"

#include "base/Thread.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace lumo::base {

namespace {

void print_panic(const PanicInfo& info) {
  const std::string text = info.payload.value_or("a panic");
  if (info.file.empty())
    std::fprintf(stderr, "[lumo] panic: %s\n", text.c_str());
  else
    std::fprintf(stderr, "[lumo] panic at %s:%u: %s\n", info.file.c_str(), static_cast<unsigned>(info.line),
                 text.c_str());
}

// The process's one hook: a panic can come from any thread at any moment, so the hook can't be
// passed in like other collaborators.
struct HookSlot {
  std::mutex mutex;
  PanicHook hook = print_panic;
};
HookSlot& hook_slot() {
  static HookSlot* slot = new HookSlot();  // never destroyed: a panic may come during exit
  return *slot;
}

[[noreturn]] void terminate_through_hook() {
  PanicInfo info;
  if (std::current_exception()) {
    try {
      std::rethrow_exception(std::current_exception());
    } catch (...) {
      info.payload = current_exception_text();
    }
  } else {
    info.payload = "the program ended on a fatal error";
  }
  report_panic(info);
  std::abort();
}

}  // namespace

void wrap_panic_hook(const std::function<PanicHook(PanicHook in_place)>& wrap) {
  HookSlot& slot = hook_slot();
  std::lock_guard lock(slot.mutex);
  slot.hook = wrap(std::move(slot.hook));
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) hook(info);
}

void route_terminate_to_panic_hook() { std::set_terminate(terminate_through_hook); }

}  // namespace lumo::base
