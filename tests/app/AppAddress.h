// The address line `lumo` prints once its bridge listens, "Lumo is running at
// http://127.0.0.1:<port>/?token=<token>", read as the app tests read it.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

namespace lumo::testing {

struct AppAddress {
  std::uint16_t port = 0;
  std::string token;
};

// The line's port and token; none when it is not the address line.
inline std::optional<AppAddress> app_address(const std::string& line) {
  static const std::regex kAddress(R"(Lumo is running at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_match(line, match, kAddress)) return std::nullopt;
  return AppAddress{static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

}  // namespace lumo::testing
