#include "surfaces/PublicHost.h"

#include "base/Text.h"

#include <algorithm>
#include <array>

namespace lumo::surfaces {

namespace {

constexpr std::array<std::string_view, 8> kLocalSuffixes = {
    ".local", ".localhost", ".internal", ".lan", ".home", ".test", ".invalid", ".example"};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

bool is_public_host(std::string_view host) {
  host = base::trim(host);
  if (host.empty() || host.size() > 253) return false;
  if (host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.') return false;
  if (!std::all_of(host.begin(), host.end(), is_host_char)) return false;
  for (std::string_view suffix : kLocalSuffixes)
    if (host.ends_with(suffix)) return false;
  return !std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace lumo::surfaces
