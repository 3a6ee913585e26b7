// A read-only view of environment variables: the process's own, or a fixed set given by a test or
// composed for a child. Lookups never change the process environment.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

class EnvVars {
 public:
  // The process's environment as it is at each lookup. Lumo never changes its own environment
  // after start-up, so reading it from any thread is safe.
  static EnvVars process();
  // Exactly these variables and no others.
  static EnvVars of(std::map<std::string, std::string, std::less<>> values);

  // The value of `name`; nullopt when it is not set.
  std::optional<std::string> get(std::string_view name) const;
  // The value when it is set and not blank after trimming (the value itself, untrimmed).
  std::optional<std::string> get_non_blank(std::string_view name) const;
  // Every variable, in name order.
  std::vector<std::pair<std::string, std::string>> all() const;

 private:
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> m_fixed;
};

}  // namespace lumo::platform
