/*
 * Sorts failure texts by substring tests and turns them into short wording for display. The
 * functions share no mutable state and can be called in any order, but two of them are the ends of
 * one format: provider_signin_note writes prefix, provider, dash, message and optional " | "
 * fields, and parse_provider_signin_note takes them apart again. A change to a separator or field
 * name on one side has to be made on the other. The model refusal reader relies on the same dash
 * to end its detail.
 */
#include "harness/registry/FailureTexts.h"

#include "base/Text.h"

#include <array>
#include <utility>

namespace lumo::harness::acp {

namespace {

// The dash takes more than one byte in UTF-8, so readers step over it by size() and not by a
// counted number.
constexpr std::string_view kDash = " \u2014 ";

}  // namespace

bool is_plan_limit_text(std::string_view text) {
  std::string t = base::to_lower(base::trim(text));
  constexpr std::string_view kContinue = "upgrade your plan to continue";
  // A text that opens with the full phrase counts at any length. Elsewhere the shorter phrase
  // counts only in a text of at most 199 characters, so a long answer that merely mentions
  // upgrading is not taken for a plan limit.
  if (t.starts_with(kContinue)) return true;
  if (base::scalar_count(t) > 199) return false;
  return t.find("upgrade your plan") != std::string::npos;
}

bool looks_like_auth_error(std::string_view text) {
  std::string t = base::to_lower(text);
  static constexpr std::array<std::string_view, 11> kPhrases = {
      "api key",       "api-key",       "apikey",        "authentication",    "unauthorized",       "unauthorised",
      "token refresh failed", "invalid token", "expired token", "token has expired", "invalid credentials"};
  for (std::string_view phrase : kPhrases)
    if (t.find(phrase) != std::string::npos) return true;
  // Each run of digits is compared whole, so "error 401:" matches while "1401" and "4010" do not.
  for (std::size_t i = 0; i < t.size();) {
    if (!base::is_ascii_digit(t[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && base::is_ascii_digit(t[end])) ++end;
    if (std::string_view(t).substr(i, end - i) == "401") return true;
    i = end;
  }
  return false;
}

std::string acp_error_message(std::string_view text) {
  std::string candidate;
  std::size_t data = text.find("\"data\":");
  // Adding 7 steps over the key and its colon, so the search finds the quote that opens the value.
  // Without the key, npos is carried on and the plain text branch below is taken.
  std::size_t quote = data == std::string_view::npos ? data : text.find('"', data + 7);
  if (quote != std::string_view::npos) {
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') break;
      // An escaped quote is added without ending the value, and an escaped n becomes a real line
      // break, which the line split below depends on.
      if (c == '\\' && i + 1 < text.size()) {
        char next = text[++i];
        candidate += next == 'n' ? '\n' : next;
        continue;
      }
      candidate += c;
    }
  } else {
    std::string_view rest = text;
    while (rest.starts_with("acp probe: ")) rest.remove_prefix(11);
    candidate = rest;
  }
  // Each non-blank line replaces the one before, so the last one is kept.
  std::string_view line;
  for (std::string_view each : base::split(candidate, '\n'))
    if (!base::is_blank(each)) line = base::trim(each);
  std::string_view kept = line;
  // The exit label goes first, so that the cut at ": " below removes the code after it. "agent:
  // exit status: 127: env: node: No such file" becomes "127: env: node: No such file", then "env:
  // node: No such file", which the Node.js test recognises.
  if (std::size_t at = kept.find("exit status: "); at != std::string_view::npos) {
    kept = kept.substr(at + 13);
  } else if (std::size_t at2 = kept.find("exit code: "); at2 != std::string_view::npos) {
    kept = kept.substr(at2 + 11);
  }
  if (std::size_t at = kept.find(": "); at != std::string_view::npos) kept = kept.substr(at + 2);
  if (kept.find("env: node") != std::string_view::npos) return "Node.js couldn't start (env: node: No such file or directory)";
  std::string result(base::first_scalars(kept, 160));
  return result.empty() ? "it didn't answer" : result;
}

std::string provider_signin_note(std::string_view provider, std::string_view message, const std::optional<FreeModel>& free) {
  // A " | " inside the message would be read back as the start of a field, so "a | b" is written
  // as "a / b".
  std::string note = std::string(kProviderSigninPrefix) + std::string(provider) + std::string(kDash) +
                     base::replace_all(message, " | ", " / ");
  if (free) note += " | free: " + free->id + " | free_name: " + free->name;
  return note;
}

std::optional<ProviderSignin> parse_provider_signin_note(std::string_view text) {
  if (!text.starts_with(kProviderSigninPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kProviderSigninPrefix.size());
  // The first dash ends the provider, so later dashes stay part of the message.
  std::size_t dash = rest.find(kDash);
  if (dash == std::string_view::npos) return std::nullopt;
  ProviderSignin out;
  out.provider = std::string(base::trim(rest.substr(0, dash)));
  rest.remove_prefix(dash + kDash.size());
  std::vector<std::string_view> pieces;
  // The text after the last separator is added once the loop ends, so there is at least one piece
  // and front() below has something to read.
  for (std::size_t at; (at = rest.find(" | ")) != std::string_view::npos; rest.remove_prefix(at + 3))
    pieces.push_back(rest.substr(0, at));
  pieces.push_back(rest);
  out.message = std::string(base::trim(pieces.front()));
  std::optional<std::string> model, name;
  // Unknown fields are skipped, a repeated field takes its last value, and a name without a model
  // id is dropped.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].starts_with("free: ")) model = std::string(base::trim(pieces[i].substr(6)));
    else if (pieces[i].starts_with("free_name: ")) name = std::string(base::trim(pieces[i].substr(11)));
  }
  if (model) {
    // Without a name the id serves as one, less its "opencode/" prefix: "opencode/abc" is shown as
    // "abc", while the id itself stays whole.
    std::string_view fallback = *model;
    while (fallback.starts_with("opencode/")) fallback.remove_prefix(9);
    out.free = FreeModel{*model, name ? *name : std::string(fallback)};
  }
  return out;
}

std::optional<std::string> acp_outcome_detail(std::string_view text) {
  if (!text.starts_with(kModelRefusedPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kModelRefusedPrefix.size());
  // With no dash, find gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find(kDash));
  rest = base::trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::string provider_label(std::string_view model_id) {
  std::size_t slash = model_id.find('/');
  if (slash == std::string_view::npos) return "its provider";
  std::string_view prefix = model_id.substr(0, slash);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLabels = {{
      {"", ""},
      {"xai", "xAI"},
      {"groq", "Groq"},
      {"azure", "Azure"},
      {"openai", "OpenAI"},
      {"google", "Google"},
      {"google-vertex", "Google"},
      {"mistral", "Mistral"},
      {"deepseek", "DeepSeek"},
      {"opencode", "OpenCode Zen"},
      {"anthropic", "Anthropic"},
      {"openrouter", "OpenRouter"},
      {"github-copilot", "GitHub Copilot"},
      {"amazon-bedrock", "Amazon Bedrock"},
  }};
  // Only the part before the first slash counts: "openrouter/openai/x" gives "OpenRouter". An
  // unlisted "foo/x" falls through to "Foo", and an empty prefix matches the first entry and gives
  // an empty label.
  for (const auto& [key, label] : kLabels)
    if (key == prefix) return std::string(label);
  std::string out(prefix);
  // The first character upper-cased (ASCII; other scripts stay as written).
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace lumo::harness::acp
