#include "harness/updates/UpdateRedaction.h"

#include "base/Regex.h"
#include "base/Text.h"
#include "harness/updates/AgentUpdateHelpers.h"

#include <array>

namespace lumo::harness {

namespace {

// Compiled on first use, then only read; the patterns are constants, so every thread may share them.
struct SecretPatterns {
  std::array<base::Regex, 3> patterns;
};

base::Regex compile_secret_pattern(std::string_view pattern, base::RegexCase mode) {
  // The patterns are fixed texts tested by the suite: a compile failure is a fault of this file.
  return MUST(base::Regex::compile(pattern, mode));
}

const SecretPatterns& secret_patterns() {
  static const SecretPatterns kPatterns{{
      // Credentials in an address: "://user:password@".
      compile_secret_pattern(R"(://[^/:@\s]+:[^/@\s]+@)", base::RegexCase::Sensitive),
      // A key word with a value.
      compile_secret_pattern(
          R"((?:^|[^\p{L}\p{Nd}])(?:_authtoken|_auth|npm_token|x-api-key|api-key|api_key|apikey|token|auth|)"
          R"(secret|password|passwd|sig)["']?\s*[:=]\s*["']?[^\s"',;])",
          base::RegexCase::Insensitive),
      // Tokens of well-known forms: npm access tokens, GitHub's classic, OAuth and fine-grained
      // tokens, and the secret keys of the model vendors.
      compile_secret_pattern(R"((?:^|[^\p{L}\p{Nd}_])(?:npm_|ghp_|gho_|github_pat_|sk-)[\p{L}\p{Nd}_-]{16,})",
                             base::RegexCase::Sensitive),
  }};
  return kPatterns;
}

// The text's lines as `meaningful_lines` and `redact_secret_lines` split them.
std::vector<std::string_view> update_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_npm_error_line(std::string_view line) {
  std::string lower = base::to_lower(line);
  for (std::string_view prefix : {std::string_view("npm error"), std::string_view("npm err!")}) {
    if (!lower.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lower).substr(prefix.size());
    if (!rest.empty() && !base::trim(rest.substr(0, 1)).empty()) return true;
  }
  return false;
}

}  // namespace

bool looks_like_secret(std::string_view line) {
  std::string lower = base::to_lower(line);
  if (lower.find("_auth") != std::string::npos || lower.find("authorization") != std::string::npos ||
      lower.find("bearer ") != std::string::npos)
    return true;
  // The patterns read valid UTF-8 only; a broken byte must not let a secret through.
  std::string text = base::to_valid_utf8(line);
  for (const base::Regex& pattern : secret_patterns().patterns)
    if (pattern.is_match(text)) return true;
  return false;
}

std::string redact_secret_lines(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : update_text_lines(text)) {
    if (!first) out += "\r\n";
    first = false;
    out += looks_like_secret(line) ? kHiddenLineNotice : line;
  }
  return out;
}

std::vector<std::string> meaningful_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view raw : update_text_lines(text)) {
    std::string_view line = base::trim(raw);
    if (line.empty()) continue;
    std::string lower = base::to_lower(line);
    if (lower.find("a complete log of this run") != std::string::npos) continue;
    if (!not_bare_npm_error(line)) continue;
    lines.emplace_back(line);
  }
  return lines;
}

std::string failed_update_line(std::string_view output, std::string_view errors) {
  std::vector<std::string> error_lines = meaningful_lines(errors);
  std::string chosen;
  bool found = false;
  for (auto it = error_lines.rbegin(); it != error_lines.rend(); ++it) {
    if (is_npm_error_line(*it)) {
      chosen = *it;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!error_lines.empty()) {
      chosen = error_lines.back();
    } else {
      std::vector<std::string> output_lines = meaningful_lines(output);
      if (!output_lines.empty()) chosen = output_lines.back();
    }
  }
  if (looks_like_secret(chosen)) chosen = kHiddenLineNotice;
  return std::string(base::first_scalars(chosen, 200));
}

}  // namespace lumo::harness
