/*
 * Answers lookups from one of two sources: a null m_fixed means the live process environment,
 * anything else a shared constant map. An empty map therefore still counts as fixed and never
 * falls back to the process.
 */
#include "platform/EnvVars.h"

#include "base/Text.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumo::platform {

EnvVars EnvVars::process() {
  return EnvVars();
}

EnvVars EnvVars::of(std::map<std::string, std::string, std::less<>> values) {
  EnvVars vars;
  vars.m_fixed = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(values));
  return vars;
}

std::optional<std::string> EnvVars::get(std::string_view name) const {
  if (m_fixed) {
    auto it = m_fixed->find(name);
    if (it == m_fixed->end()) return std::nullopt;
    return it->second;
  }
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> EnvVars::get_non_blank(std::string_view name) const {
  auto value = get(name);
  if (!value || base::is_blank(*value)) return std::nullopt;
  return value;
}

std::vector<std::pair<std::string, std::string>> EnvVars::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (m_fixed) {
    for (const auto& [name, value] : *m_fixed)
      out.emplace_back(name, value);
    return out;
  }
  // environ has no order, so the map sorts it; for a duplicate name emplace keeps the first entry.
  std::map<std::string, std::string> sorted;
  for (char** entry = environ; entry && *entry; ++entry) {
    // The first '=' splits: "A=b=c" gives "A" and "b=c".
    const char* eq = std::strchr(*entry, '=');
    if (!eq || eq == *entry) continue;
    sorted.emplace(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  return {sorted.begin(), sorted.end()};
}

}  // namespace lumo::platform
