#include "commands/ChatExportText.h"

#include "base/Assert.h"
#include "base/Regex.h"
#include "base/HtmlEscape.h"
#include "base/Text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace lumo::commands {

namespace {

constexpr std::string_view kMask = "••••";

base::Regex compiled(std::string_view pattern, base::RegexCase mode = base::RegexCase::Sensitive) {
  auto regex = base::Regex::compile(pattern, mode);
  LUMO_ASSERT(regex.has_value(), "an export pattern compiles");
  return std::move(*regex);
}

using Replacer = std::function<std::string(const base::Regex::Match&)>;

// Every match of `regex` in `text` replaced by what `replace` makes of it.
std::string replace_each(const base::Regex& regex, std::string_view text, const Replacer& replace) {
  std::string out;
  std::size_t at = 0;
  for (const base::Regex::Match& match : regex.search_all(text)) {
    const base::Regex::Group whole = *match.groups[0];
    out.append(text.substr(at, whole.begin - at));
    out += replace(match);
    at = whole.end;
  }
  if (at == 0) return std::string(text);
  out.append(text.substr(at));
  return out;
}

std::string group_text(const base::Regex::Match& match, std::string_view text, std::size_t group) {
  return std::string(match.text(text, group));
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^${}()|[]\\/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool has_letter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool has_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return base::is_ascii_digit(c); });
}

bool secret_looking(std::string_view value) {
  return has_letter(value) && (has_digit(value) || base::utf16_length(value) >= 20) &&
         value.find(kMask) == std::string_view::npos;
}

bool is_bracketed_line(std::string_view line) {
  const std::string_view bare = base::trim(line);
  return bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

PathShortener::PathShortener(const ExportPaths& paths) {
  const std::string home = without_trailing_slashes(paths.home);
  std::vector<std::string> folders;
  for (std::string_view folder : {paths.cwd, paths.folder}) {
    std::string trimmed = without_trailing_slashes(folder);
    if (trimmed.empty() || trimmed == home) continue;
    if (std::ranges::find(folders, trimmed) == folders.end()) folders.push_back(std::move(trimmed));
  }
  std::ranges::stable_sort(folders, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const auto add = [this](std::string_view path, std::string_view alone, std::string_view inside) {
    std::string_view bare = path;
    while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
    m_folders.push_back({std::string(bare),
                         compiled("(?m)(^|[\\s'\"`(=:\\[])(/?" + escape_pattern(bare) + ")(/|(?=[\\s'\"`),:;\\]]|$))"),
                         std::string(alone), std::string(inside)});
  };
  for (const std::string& folder : folders) add(folder, ".", "");
  if (!home.empty()) add(home, "~", "~/");
}

PathShortener::~PathShortener() = default;
PathShortener::PathShortener(PathShortener&&) noexcept = default;

std::string PathShortener::shorten(std::string_view text) const {
  std::string out(text);
  for (const Folder& folder : m_folders) {
    // Most texts name no folder: the pattern runs only where one might stand.
    if (out.find(folder.bare) == std::string::npos) continue;
    const std::string in = std::move(out);
    out = replace_each(folder.pattern, in, [&](const base::Regex::Match& match) {
      std::string replaced = group_text(match, in, 1);
      replaced += match.text(in, 3) == "/" ? folder.inside : folder.alone;
      return replaced;
    });
  }
  return out;
}

std::string mask_secrets(std::string_view text) {
  static const base::Regex private_key = compiled(
      "-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|\\z)");
  static const std::array<base::Regex, 5> keys = {
      compiled("\\b(sk-ant-(?:api|admin)\\d{2}-|sk-proj-|sk-or-v1-|sk-)[A-Za-z0-9_-]{16,}"),
      compiled("\\b(gsk_|xai-|pplx-|hf_|r8_|AIza)[A-Za-z0-9_-]{16,}"),
      compiled("\\b(ghp_|gho_|ghu_|ghs_|ghr_|github_pat_)[A-Za-z0-9_]{20,}"),
      compiled("\\b(AKIA|ASIA)[A-Z0-9]{16}\\b"),
      compiled("\\b(xox[abprs]-)[A-Za-z0-9-]{10,}"),
  };
  static const base::Regex auth_value = compiled("\\b(Bearer|Basic)\\s+([A-Za-z0-9._~+/=-]{16,})");
  static const base::Regex url_password =
      compiled("(\\b[a-z][a-z0-9+.-]*://[^\\s:/@]+:)([^\\s@/]+)(@)", base::RegexCase::Insensitive);
  static const base::Regex assigned = compiled(
      "((?:api_key|apikey|api-key|secret|token|password|passwd|pwd|access_key|private_key)[A-Za-z0-9_-]*[\"']?"
      "\\s*[:=]\\s*[\"']?)([^\\s\"',;]{6,})",
      base::RegexCase::Insensitive);

  // Each pattern runs only on a text that holds what it needs: most texts hold no secret.
  const std::string lower = base::ascii_lower(text);
  const auto holds = [&lower](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
  };
  static const std::array<std::initializer_list<std::string_view>, 5> key_words = {{
      {"sk-"},
      {"gsk_", "xai-", "pplx-", "hf_", "r8_", "aiza"},
      {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"},
      {"akia", "asia"},
      {"xox"},
  }};
  std::string out = holds({"private key-----"}) ? private_key.replace_all(text, "[private key ••••]") : std::string(text);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!holds(key_words[k])) continue;
    const base::Regex& key = keys[k];
    const std::string in = std::move(out);
    out = replace_each(key, in, [&](const base::Regex::Match& m) { return group_text(m, in, 1) + std::string(kMask); });
  }
  if (holds({"bearer", "basic"})) {
    const std::string in = std::move(out);
    out = replace_each(auth_value, in,
                       [&](const base::Regex::Match& m) { return group_text(m, in, 1) + " " + std::string(kMask); });
  }
  if (holds({"://"})) {
    const std::string in = std::move(out);
    out = replace_each(url_password, in, [&](const base::Regex::Match& m) {
      return group_text(m, in, 1) + std::string(kMask) + group_text(m, in, 3);
    });
  }
  if (holds({"api_key", "apikey", "api-key", "secret", "token", "password", "passwd", "pwd", "access_key",
             "private_key"})) {
    const std::string in = std::move(out);
    out = replace_each(assigned, in, [&](const base::Regex::Match& m) {
      if (!secret_looking(m.text(in, 2))) return group_text(m, in, 0);
      return group_text(m, in, 1) + std::string(kMask);
    });
  }
  return out;
}

std::string spoken_words(std::string_view text) {
  const std::vector<std::string_view> lines = base::split(text, '\n');
  const auto section = [&](std::string_view header) -> std::optional<std::string> {
    const auto at = std::ranges::find_if(lines, [&](std::string_view line) { return base::trim(line) == header; });
    if (at == lines.end()) return std::nullopt;
    const std::size_t from = static_cast<std::size_t>(at - lines.begin()) + 1;
    std::size_t to = from;
    while (to < lines.size() && !is_bracketed_line(lines[to])) ++to;
    return std::string(base::trim(join_lines(lines, from, to)));
  };
  if (auto reviewed = section("[Request — reviewed by the user]")) return std::move(*reviewed);
  if (auto paraphrase = section("[Lumo's paraphrase — reference/hint only]")) return std::move(*paraphrase);
  const auto at = std::ranges::find_if(lines, [](std::string_view line) {
    return base::trim(line) == "[Voice conversation — the user's words are the task]";
  });
  if (at != lines.end()) {
    std::string out;
    bool first = true;
    for (auto it = at + 1; it != lines.end(); ++it) {
      if (!it->starts_with("User: ")) continue;
      if (!first) out += '\n';
      out.append(it->substr(6));
      first = false;
    }
    return std::string(base::trim(out));
  }
  return std::string(base::trim(text));
}

std::string strip_reply_markers(std::string_view text) {
  static const base::Regex marker = compiled("^(?:LUMO-(MEMORY|ABOUT|SAY|PROJECT))[`*]*\\s*:");
  std::string out;
  bool hidden = false;
  bool first = true;
  for (std::string_view line : base::split(text, '\n')) {
    std::string_view bare = base::trim(line);
    while (!bare.empty() && (bare.front() == '`' || bare.front() == '*')) bare.remove_prefix(1);
    if (hidden) {
      std::string_view end = bare;
      while (!end.empty() && (end.back() == '`' || end.back() == '*')) end.remove_suffix(1);
      if (end == "LUMO-END") hidden = false;
      continue;
    }
    if (auto match = marker.search(bare)) {
      if (match->text(bare, 1) == "MEMORY") hidden = true;
      continue;
    }
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return std::string(base::trim_end(out));
}

std::string escape_html(std::string_view text) { return base::html_escaped(text, base::HtmlQuotes::Both); }

std::string base_name(std::string_view path) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
    if (end > at) last = path.substr(at, end - at);
    at = end + 1;
  }
  return std::string(last.empty() ? path : last);
}

}  // namespace lumo::commands
