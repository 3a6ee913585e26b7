/*
 * Answers questions about the installed Claude Code and its model ids from plain text. Versions
 * and ids are first turned into lists of numbers and then compared as such, so that 10 ranks above
 * 9. ClaudeCliVersion is the one part with state, a probe result guarded by its mutex; the rest
 * are free functions that keep nothing between calls. Lookups and file reads report failure as an
 * empty optional or JSON null rather than an error.
 */
#include "harness/models/ClaudeVersions.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/FileAccess.h"
#include "records/HarnessId.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace lumo::harness {

namespace {

constexpr auto kVersionCacheAge = std::chrono::seconds(600);
constexpr std::string_view kOneMillionSuffix = "[1m]";

std::string_view without_one_million_suffix(std::string_view id) {
  while (id.ends_with(kOneMillionSuffix))
    id.remove_suffix(kOneMillionSuffix.size());
  return id;
}

// Covers the ASCII white space and nothing else, so the result doesn't depend on the locale and
// bytes above 127 need no cast.
bool is_white_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!base::is_ascii_digit(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && base::is_ascii_digit(text[pos]))
      ++pos;
    numbers.push_back(base::parse_decimal_digits(text.substr(start, pos - start)).value_or(0));
  }
  return numbers;
}

// The vectors compare element by element: 2.1.99 is older than 2.1.273 because 99 < 273, where a
// comparison of the texts would say the opposite. A text without digits gives an empty list, which
// is older than any version with a number.
bool version_older_than(std::string_view a, std::string_view b) {
  return version_numbers(a) < version_numbers(b);
}

std::optional<std::string> claude_version_from_output(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size() && is_white_space_byte(output[start]))
    ++start;
  std::size_t end = start;
  while (end < output.size() && !is_white_space_byte(output[end]))
    ++end;
  // The emptiness test must come first: for empty or all-blank output `start` equals the size and
  // there is no character to look at.
  if (end == start || !base::is_ascii_digit(output[start])) return std::nullopt;
  return std::string(output.substr(start, end - start));
}

std::optional<std::string> ClaudeCliVersion::claude_cli_version() {
  // Held across the probe, so the probe must not call back into this object; the mutex is not
  // recursive.
  std::lock_guard lock(m_mutex);
  const base::MonoTime now = m_clock.mono_now();
  if (!m_probed_at || now - *m_probed_at >= kVersionCacheAge) {
    std::optional<std::string> output = m_probe ? m_probe() : std::nullopt;
    m_version = output ? claude_version_from_output(*output) : std::nullopt;
    // Set after the probe returns but with the time taken before it, so the 600 seconds count from
    // the start of the probe. If the probe throws, the time is not updated and the next call tries
    // again.
    m_probed_at = now;
  }
  return m_version;
}

void ClaudeCliVersion::forget_claude_cli_version() {
  std::lock_guard lock(m_mutex);
  // Clearing the time is what forces the next probe. A call made during a running probe waits for
  // the lock, so it discards that answer too.
  m_probed_at.reset();
  m_version.reset();
}

std::optional<ClaudeModelId> parse_claude_model_id(std::string_view id) {
  constexpr std::string_view kPrefix = "claude-";
  id = without_one_million_suffix(id);
  if (!id.starts_with(kPrefix)) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ClaudeModelId parsed{std::string(id.substr(0, dash)), {}};
  for (std::string_view piece : base::split(id.substr(dash + 1), '-')) {
    // A version part has one or two characters, so the first longer piece, such as the date in
    // "claude-opus-4-5-20251101", ends the version at 4, 5. Whatever follows is ignored, and the
    // cast below can't lose digits.
    if (piece.empty() || piece.size() > 2) break;
    const auto number = base::parse_unsigned_decimal(piece);
    if (!number) break;
    parsed.version.push_back(static_cast<std::uint32_t>(*number));
  }
  // An id such as "claude-opus-latest" has a family but no number and counts as not parsed, which
  // keeps `version` non-empty for callers.
  if (parsed.version.empty()) return std::nullopt;
  return parsed;
}

// A shorter version is older when its numbers otherwise agree: "claude-opus-4" comes before
// "claude-opus-4-5". Equal versions give false both ways.
bool claude_model_older(std::string_view a, std::string_view b) {
  const auto left = parse_claude_model_id(a);
  const auto right = parse_claude_model_id(b);
  return left && right && left->family == right->family && left->version < right->version;
}

// A match drops everything behind the prefix, including "[1m]"; an id that doesn't match comes
// back with its white space intact.
std::string fable_model_alias(std::string_view id) {
  constexpr std::string_view kFablePrefix = "claude-fable-";
  if (base::trim(id).starts_with(kFablePrefix)) return "fable";
  return std::string(id);
}

// For "a/b/c" the paths tried are "a/b/c", "b/c" and "c", so the most specific entry wins. A
// "[1m]" suffix is still present in these tries, and is removed just for the `by_id` lookup.
std::optional<ModelLimits> model_id_base(const PublicModelLimits& limits, std::string_view id) {
  if (!limits.by_path.empty()) {
    std::string_view rest = id;
    while (true) {
      if (auto hit = limits.by_path.find(rest); hit != limits.by_path.end()) return hit->second;
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (!limits.by_id.empty()) {
    std::string_view last = id;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    if (auto hit = limits.by_id.find(without_one_million_suffix(last)); hit != limits.by_id.end())
      return hit->second;
  }
  return std::nullopt;
}

nlohmann::ordered_json read_claude_account_cache(const AccountLookup& accounts,
                                                 std::optional<std::string_view> account,
                                                 const std::optional<std::filesystem::path>& home,
                                                 base::Clock& clock) {
  std::optional<std::filesystem::path> folder;
  // An account that isn't found, or has no folder of its own, falls back to `home`.
  if (auto found = accounts.find_account(records::HarnessId::Claude, account.value_or("default"));
      found && found->home && !found->home->empty())
    folder = std::filesystem::path(*found->home);
  else if (home && !home->empty())
    folder = *home;
  // Without a folder there is nothing of this user's to read: a file at the root of the file
  // system would be anybody's.
  if (!folder) return nullptr;
  auto text = platform::read_file_retry(*folder / ".claude.json", clock);
  if (!text) return nullptr;
  auto parsed = base::parse_json(*text);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

bool claude_error_needs_update(std::string_view error) {
  const std::string text = base::to_lower(error);
  const auto has = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };
  if (has("not logged in")) return false;
  // The phrases must be in lower case, because they are searched in the lowered text. "requires
  // claude code" counts only together with "model".
  static constexpr std::array<std::string_view, 5> kPhrases = {
      "claude update", "update claude code", "newer version of claude code", "does not support this model",
      "claude_code_version_too_old"};
  return std::ranges::any_of(kPhrases, has) || (has("requires claude code") && has("model"));
}

// Both parts are required but may stand anywhere in the text, so an id between them doesn't
// matter.
bool claude_error_session_in_use(std::string_view error) {
  const std::string text = base::to_lower(error);
  return text.find("session id") != std::string::npos && text.find("already in use") != std::string::npos;
}

bool claude_error_model_unavailable(std::string_view error) {
  const std::string text = base::to_lower(error);
  return text.find("issue with the selected model") != std::string::npos ||
         text.find("may not exist or you may not have access") != std::string::npos;
}

}  // namespace lumo::harness
