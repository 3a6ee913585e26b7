// Small answers about Claude Code that the driver, the turn runner and the agent registry decide
// with: the installed version (cached), version and model-id comparison, the public catalogue
// lookup of a model id, Claude Code's own account cache, and which of its error texts ask for an
// update, report a session id in use, or report a model that can't be used.
#pragma once

#include "base/Clock.h"
#include "harness/models/ModelLimits.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

class AccountLookup;

// Every maximal run of ASCII digits in the text, in order; a run too large for 64 bits reads as 0.
// "1.0.0-beta.3" gives 1, 0, 0, 3.
std::vector<std::uint64_t> version_numbers(std::string_view text);
// Whether the numbers of `a` come before those of `b`, element by element; of two lists where one
// is a prefix of the other the shorter is older, so "2.1" is older than "2.1.0".
bool version_older_than(std::string_view a, std::string_view b);

// The version text in the output of `claude --version`: its first white-space-separated word when
// that begins with an ASCII digit ("2.1.280 (Claude Code)" gives "2.1.280"), else none.
std::optional<std::string> claude_version_from_output(std::string_view output);

// The installed Claude Code version, probed at most once every 600 seconds. The app owns one and
// hands it to whoever asks; the probe runs with the lock held, so callers that come during a probe
// wait for it and share its answer.
class ClaudeCliVersion {
 public:
  // Runs `claude --version` and gives its output text, none when the program did not run.
  using Probe = std::function<std::optional<std::string>()>;

  ClaudeCliVersion(base::Clock& clock, Probe probe) : m_clock(clock), m_probe(std::move(probe)) {}

  // The version text, or none (an answer of none is cached as well).
  std::optional<std::string> claude_cli_version();
  // The next claude_cli_version probes again; called after Claude Code was updated.
  void forget_claude_cli_version();

 private:
  base::Clock& m_clock;
  Probe m_probe;
  std::mutex m_mutex;
  std::optional<base::MonoTime> m_probed_at;
  std::optional<std::string> m_version;
};

// A Claude model id read as its family and version: "claude-opus-4-5-20251101" is opus 4.5. A
// trailing "[1m]" (the 1M-token context variant) is not part of the id.
struct ClaudeModelId {
  std::string family;
  std::vector<std::uint32_t> version;  // never empty

  bool operator==(const ClaudeModelId&) const = default;
};

std::optional<ClaudeModelId> parse_claude_model_id(std::string_view id);
// True when both ids parse, their families are equal byte for byte and the version of `a` is
// smaller.
bool claude_model_older(std::string_view a, std::string_view b);
// "fable" for an id that begins "claude-fable-" (white space around it ignored), else the id as
// given.
std::string fable_model_alias(std::string_view id);

// The limits the public catalogue lists for a model id: the id in `by_path`, then each rest of the
// id after one of its "/" in turn; then its last "/" part without a trailing "[1m]" in `by_id`.
std::optional<ModelLimits> model_id_base(const PublicModelLimits& limits, std::string_view id);

// The content of ".claude.json" in the folder of the named Claude Code account ("default" without a
// name): the account's own folder when it has one, else `home`. JSON null when the file is
// missing, unreadable or not JSON, and when there is no folder to look in.
nlohmann::ordered_json read_claude_account_cache(const AccountLookup& accounts,
                                                 std::optional<std::string_view> account,
                                                 const std::optional<std::filesystem::path>& home,
                                                 base::Clock& clock);

// Claude Code's error texts, matched in any letter case.
// Asks for a newer Claude Code (never when it also says the user is not logged in).
bool claude_error_needs_update(std::string_view error);
bool claude_error_session_in_use(std::string_view error);
bool claude_error_model_unavailable(std::string_view error);

}  // namespace lumo::harness
