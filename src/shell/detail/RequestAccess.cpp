#include "shell/detail/RequestAccess.h"

#include "base/Url.h"

namespace lumo::shell::detail {

namespace {

// Compares without stopping at the first difference, so the time taken says nothing about how
// much of a guessed secret was right.
bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size() || secret.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 32) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

bool own_host(std::string_view host, std::uint16_t port) {
  std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  host.remove_suffix(suffix.size());
  return host == "127.0.0.1" || host == "localhost";
}

bool own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && own_host(origin.substr(kScheme.size()), port);
}

// The key and the rest of a path under the page prefix ("/p/<key>/rest" -> key, "/rest").
struct PrefixedPath {
  std::string_view key;
  std::string_view rest;
};

std::optional<PrefixedPath> split_page_prefix(std::string_view path) {
  if (!path.starts_with(kPagePrefix)) return std::nullopt;
  path.remove_prefix(kPagePrefix.size());
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return PrefixedPath{path.substr(0, slash), path.substr(slash)};
}

}  // namespace

RequestAccess check_request(const RequestFacts& facts, const AccessSecrets& secrets) {
  RequestAccess access;
  if (!own_host(facts.host, secrets.port)) return access;
  if (facts.origin && !own_origin(*facts.origin, secrets.port)) return access;

  std::string_view target = facts.target;
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (!path.starts_with('/')) return access;
  auto label = base::query_value(query, "label");
  access.label = label ? *label : "main";
  if (!valid_label(access.label)) return access;
  auto token = base::query_value(query, "token");
  bool token_matches = token && same_secret(*token, secrets.token);

  if (facts.websocket) {
    if (path != "/bridge" || !token_matches) return access;
    access.path = std::string(path);
    access.verdict = RequestAccess::Verdict::Allowed;
    return access;
  }
  auto prefixed = split_page_prefix(path);
  // From here the request came from a page of this origin or was typed in; one that names a
  // page by a secret that is not (or no longer) right is told where the right address is.
  bool names_a_page = path == "/" || token || prefixed;
  if (prefixed) {
    if (!same_secret(prefixed->key, secrets.page_key)) {
      if (names_a_page) access.verdict = RequestAccess::Verdict::StalePage;
      return access;
    }
    access.path = std::string(prefixed->rest);
    access.verdict = RequestAccess::Verdict::Allowed;
    return access;
  }
  if (!token_matches) {
    if (names_a_page) access.verdict = RequestAccess::Verdict::StalePage;
    return access;
  }
  access.path = std::string(path);
  access.location = std::string(kPagePrefix);
  access.location += secrets.page_key;
  access.location += target;
  access.verdict = RequestAccess::Verdict::ToPagePrefix;
  return access;
}

std::string loggable_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kPagePrefix)) return std::string(path);
  std::string_view rest = path.substr(kPagePrefix.size());
  std::size_t slash = rest.find('/');
  return std::string(kPagePrefix) + "…" + std::string(slash == std::string_view::npos ? "" : rest.substr(slash));
}

}  // namespace lumo::shell::detail
