// Switches that only a build with the tests reads from the environment, so that a test can stop
// the real program at a chosen point as a crash there would. A build without the tests reads
// none of them.
#pragma once

#include "platform/KeyInput.h"
#include "platform/PointerHook.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::snapshot {
class Services;
}

namespace lumo::app {

// LUMO_TEST_KILL_AT_RESTORE_STEP="<n>b" or "<n>a": the process kills itself (SIGKILL) just before
// or just after it writes step <n> of a restore journal.
void arm_test_switches(snapshot::Services& snapshots);

// LUMO_TEST_SYNTHETIC_POINTER="1": the notch's pointer hook takes input made through the X test
// extension (xdotool) as the user's, so a test can click the bar.
platform::PointerHookOptions notch_hook_options();

// LUMO_TEST_SYNTHETIC_INPUT="1": the talk key's key watch takes input made through the X test
// extension (xdotool) as typed, so a test can hold the talk key.
platform::KeyInputOptions talk_key_options();

// LUMO_TEST_FAIL_START="1": the build fails on the first try only; "2": on both tries. The build
// error's text, or nullopt.
std::optional<std::string> forced_start_failure(bool second_try);

// LUMO_TEST_START_RETRY_WAIT_MS="<n>": the second try waits n ms instead of `wait`.
std::chrono::nanoseconds start_retry_wait(std::chrono::nanoseconds wait);

// LUMO_SETUP_TRACE="1": each step of the set-up logs "[lumo] setup: <step>" as it begins.
bool setup_trace();

// LUMO_TEST_UPDATE_KEY="<minisign public key, as the built-in one is written>": updates are
// verified with this key instead of `builtin`, so a test can sign one of its own. A build
// without the tests verifies with the built-in key only.
std::string update_key(std::string_view builtin);

// LUMO_TEST_ADAPTER_ORIGIN="http://127.0.0.1:<port>/": Antigravity's adapter archives lie below
// this address instead of the vendor's host, so a test can serve them.
std::string adapter_download_origin(std::string_view builtin);

// LUMO_TEST_ADAPTER_SHA256="<version> <sha256 hex>": the adapter's archive of that version is
// installed when it has this digest, beside the digests `pinned` holds.
std::map<std::string, std::string, std::less<>> adapter_digests(std::map<std::string, std::string, std::less<>> pinned);

}  // namespace lumo::app
