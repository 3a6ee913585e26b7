/*
 * Decides whether a path lies inside a growing list of glob patterns. The constructor fills the
 * list from the built-in configuration and widen appends to it, while allows tries the patterns
 * until one matches. Matching splits pattern and path into components and compares them pairwise.
 * The mutex guards the list, since allows and widen may run on different threads.
 */
#include "config/AssetScope.h"

#include "config/BuiltinConfig.h"

namespace lumo::config {

namespace {

// Empty components are dropped, so "/a//b/" gives "a" and "b". The parts are views into `path`,
// whose text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// "*" within one component matches any run of characters.
bool component_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching resumes after it: "a*b"
      // on "acab" lets "*" grow to "ca".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool parts_match(const std::vector<std::string_view>& pattern, std::size_t pi,
                 const std::vector<std::string_view>& path, std::size_t ti) {
  if (pi == pattern.size()) return ti == path.size();
  if (pattern[pi] == "**") {
    for (std::size_t skip = ti; skip <= path.size(); ++skip)
      if (parts_match(pattern, pi + 1, path, skip)) return true;
    return false;
  }
  if (ti == path.size() || !component_matches(pattern[pi], path[ti])) return false;
  return parts_match(pattern, pi + 1, path, ti + 1);
}

std::string without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

AssetScope::AssetScope(const std::filesystem::path& home) {
  std::string home_text = without_trailing_slash(home.string());
  for (std::string_view pattern : builtin_config().asset_scope) {
    std::string expanded(pattern);
    if (expanded.starts_with("$HOME")) expanded.replace(0, 5, home_text);
    m_patterns.push_back(std::move(expanded));
  }
}

bool AssetScope::matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
  return parts_match(components(pattern), 0, components(path), 0);
}

bool AssetScope::allows(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  std::string text = path.string();
  std::lock_guard lock(m_mutex);
  for (const std::string& pattern : m_patterns)
    if (matches(pattern, text)) return true;
  return false;
}

void AssetScope::widen(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return;
  std::string pattern = without_trailing_slash(folder.lexically_normal().string()) + "/**";
  std::lock_guard lock(m_mutex);
  // Widening by the same folder again adds nothing, which keeps the list that allows scans short.
  for (const std::string& existing : m_patterns)
    if (existing == pattern) return;
  m_patterns.push_back(std::move(pattern));
}

}  // namespace lumo::config
