/*
 * Lets environment variables change chosen behaviour where LUMO_TEST_SWITCHES is defined.
 * Elsewhere each function gives its plain result: default options, the value passed in, nullopt,
 * false, or no hook set. A variable that is unset or doesn't fit leads to that same result, so
 * callers need no check of their own.
 */
#include "app/TestSwitches.h"

#include "snapshot/Services.h"

#if defined(LUMO_TEST_SWITCHES)
#include "base/Text.h"
#include "platform/Environment.h"

#include <csignal>
#include <string>
#endif

namespace lumo::app {

void arm_test_switches([[maybe_unused]] snapshot::Services& snapshots) {
#if defined(LUMO_TEST_SWITCHES)
  auto kill_at = platform::env_value("LUMO_TEST_KILL_AT_RESTORE_STEP");
  // The shortest valid text is one digit and the letter: "3a" splits into step 3 and 'a', while
  // "3" or "a" alone sets no hook.
  if (!kill_at || kill_at->size() < 2) return;
  const char where = kill_at->back();
  auto number = base::parse_decimal_digits(std::string_view(*kill_at).substr(0, kill_at->size() - 1));
  if (!number || (where != 'a' && where != 'b')) return;
  const snapshot::StepPoint point = where == 'a' ? snapshot::StepPoint::AfterAppend : snapshot::StepPoint::BeforeAppend;
  // The step and the point are captured by value because the hook runs after this function has
  // returned. With "3b" it acts when n is 3 and the point is BeforeAppend.
  snapshots.set_step_hook([step = *number, point](const snapshot::Step&, std::size_t n, snapshot::StepPoint now) {
    // SIGKILL can't be caught, so no handler or destructor tidies up first and the files stay as a
    // crash leaves them.
    if (n == step && now == point) std::raise(SIGKILL);
  });
#endif
}

platform::PointerHookOptions notch_hook_options() {
  platform::PointerHookOptions options;
#if defined(LUMO_TEST_SWITCHES)
  // Only the exact text "1" turns this on; an unset variable or "true" gives false.
  options.synthetic_input_is_real = platform::env_value("LUMO_TEST_SYNTHETIC_POINTER") == std::optional<std::string>("1");
#endif
  return options;
}

platform::KeyInputOptions talk_key_options() {
  platform::KeyInputOptions options;
#if defined(LUMO_TEST_SWITCHES)
  options.synthetic_input_is_real = platform::env_value("LUMO_TEST_SYNTHETIC_INPUT") == std::optional<std::string>("1");
#endif
  return options;
}

std::optional<std::string> forced_start_failure([[maybe_unused]] bool second_try) {
#if defined(LUMO_TEST_SWITCHES)
  const std::optional<std::string> mode = platform::env_value("LUMO_TEST_FAIL_START");
  if (mode == std::optional<std::string>("2") || (mode == std::optional<std::string>("1") && !second_try))
    return "the start was made to fail";
#endif
  return std::nullopt;
}

std::chrono::nanoseconds start_retry_wait(std::chrono::nanoseconds wait) {
#if defined(LUMO_TEST_SWITCHES)
  // "250" gives 250 ms; text that doesn't parse as digits falls through to `wait`.
  if (auto text = platform::env_value("LUMO_TEST_START_RETRY_WAIT_MS"))
    if (auto ms = base::parse_decimal_digits(*text)) return std::chrono::milliseconds(*ms);
#endif
  return wait;
}

std::string update_key(std::string_view builtin) {
#if defined(LUMO_TEST_SWITCHES)
  // An empty variable counts as unset, so the built-in key stays.
  if (auto key = platform::env_value("LUMO_TEST_UPDATE_KEY"); key && !key->empty()) return *key;
#endif
  return std::string(builtin);
}

std::string adapter_download_origin(std::string_view builtin) {
#if defined(LUMO_TEST_SWITCHES)
  if (auto origin = platform::env_value("LUMO_TEST_ADAPTER_ORIGIN"); origin && !origin->empty()) return *origin;
#endif
  return std::string(builtin);
}

std::map<std::string, std::string, std::less<>> adapter_digests(
    std::map<std::string, std::string, std::less<>> pinned) {
#if defined(LUMO_TEST_SWITCHES)
  if (auto pin = platform::env_value("LUMO_TEST_ADAPTER_SHA256")) {
    const std::size_t space = pin->find(' ');
    // Split at the first space: "1.2 ab" maps version "1.2" to "ab", replacing a digest already
    // held for that version. Without a space, or with one in front, the map stays as it came.
    if (space != std::string::npos && space > 0) pinned[pin->substr(0, space)] = pin->substr(space + 1);
  }
#endif
  return pinned;
}

bool setup_trace() {
#if defined(LUMO_TEST_SWITCHES)
  return platform::env_value("LUMO_SETUP_TRACE") == std::optional<std::string>("1");
#else
  return false;
#endif
}

}  // namespace lumo::app
