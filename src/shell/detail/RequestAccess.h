// The access rule of the loopback server: which requests and upgrades it serves at all.
//
// Two per-run secrets, never in a cookie (a browser sends the cookies of 127.0.0.1 to every
// port, so any other local server would receive them):
// - the token, in the query of the page address Lumo prints and of the bridge's WebSocket;
// - the page key, a path prefix "/p/<key>/" under which the page, its assets and /lumo-init.js
//   are served. The page's own URLs are relative to its address, so only the page presents it,
//   and only to this origin.
// A page request that carries the token is sent on to the same address under the prefix (the
// token stays in the query for the page to take). Host must name the loopback address
// ("127.0.0.1" or "localhost") and this port; an Origin, when given (browsers always give one
// for an upgrade and for scripts' requests), must be "http://" and such a Host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

// The prefix of every page path: "/p/" + key + "/".
inline constexpr std::string_view kPagePrefix = "/p/";

struct RequestFacts {
  std::string_view target;  // "/path?query"
  std::string_view host;
  std::optional<std::string_view> origin;
  bool websocket = false;  // an upgrade
};

struct AccessSecrets {
  std::uint16_t port = 0;
  std::string_view token;
  std::string_view page_key;
};

struct RequestAccess {
  enum class Verdict {
    Refused,       // 403 and nothing else
    StalePage,     // refused too, with a short page: a wrong or old token or page key
    Allowed,       // served
    ToPagePrefix,  // 303 to `location`
  };
  Verdict verdict = Verdict::Refused;
  std::string label;     // the "label" query value (1 to 32 of [a-z0-9_-]), "main" when absent
  std::string path;      // the target's path without the query and without the page prefix
  std::string location;  // for ToPagePrefix
};

RequestAccess check_request(const RequestFacts& facts, const AccessSecrets& secrets);

// The target's path as a log line may show it: without the query and with any page key
// replaced by "…", so no secret reaches a log.
std::string loggable_path(std::string_view target);

}  // namespace lumo::shell::detail
