#include "shell/detail/RequestAccess.h"

#include "base/Url.h"

#include <fmt/format.h>

namespace lumo::shell::detail {

namespace {

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// Compares without stopping at the first difference, so the time taken says nothing about how
// much of a guessed token was right.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 32) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

RequestAccess check_request(const RequestFacts& facts, std::uint16_t port, std::string_view token) {
  RequestAccess access;
  std::string own_host = fmt::format("127.0.0.1:{}", port);
  if (facts.host != own_host) return access;
  if (facts.origin && *facts.origin != "http://" + own_host) return access;

  std::string_view target = facts.target;
  std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  access.path = std::string(target.substr(0, question));
  if (access.path.empty() || access.path.front() != '/') return access;

  auto query_token = base::query_value(query, "token");
  if (query_token) {
    if (!same_token(*query_token, token)) return access;
    access.token_in_query = true;
  } else {
    auto cookie = cookie_value(facts.cookie, "lumo_token");
    if (!cookie || !same_token(*cookie, token)) return access;
  }
  auto label = base::query_value(query, "label");
  access.label = label ? *label : "main";
  if (!valid_label(access.label)) return access;
  access.allowed = true;
  return access;
}

}  // namespace lumo::shell::detail
