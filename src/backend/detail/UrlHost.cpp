/*
 * Splits a URL into its parts with libcurl's own parser and copies them out. Scheme and host are
 * required, and failing to get either gives nullopt; a missing port, path or query leaves the
 * default. Small guards own the parser handle and the strings curl returns, so early returns free
 * them too.
 */
#include "backend/detail/UrlHost.h"

#include "backend/detail/CurlLibrary.h"
#include "base/Text.h"

#include <cstdlib>
#include <memory>

namespace lumo::backend::detail {

namespace {

struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};

// Owns one string allocated by curl_url_get; copying is off because two owners would free it
// twice.
struct CurlText {
  const CurlLibrary* curl;
  char* text = nullptr;
  explicit CurlText(const CurlLibrary* library) : curl(library) {}
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl->free(text); }
};

}  // namespace

std::optional<UrlTarget> url_target(std::string_view url) {
  // Without libcurl no URL is read, and none is fetched either.
  auto library = curl_library();
  if (!library) return std::nullopt;
  const CurlLibrary* curl = *library;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl->url(), UrlDeleter{curl});
  if (!parsed) return std::nullopt;
  // The copy supplies the terminating zero that a string_view need not have.
  std::string text(url);
  if (curl->url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  CurlText scheme(curl), host(curl);
  if (curl->url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
  if (curl->url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return std::nullopt;
  // An IPv6 host comes in brackets.
  std::string host_text = base::ascii_lower(host.text);
  UrlTarget target{base::ascii_lower(scheme.text),
                   host_text == "127.0.0.1" || host_text == "[::1]" || host_text == "localhost", host_text,
                   std::nullopt, "/"};
  CurlText port(curl), path(curl), query(curl);
  if (curl->url_get(parsed.get(), CURLUPART_PORT, &port.text, 0) == CURLUE_OK && port.text) {
    unsigned long number = std::strtoul(port.text, nullptr, 10);
    // Checked before the narrowing cast, which would turn 65536 into 0.
    if (number == 0 || number > 65535) return std::nullopt;
    target.port = static_cast<std::uint16_t>(number);
  }
  if (curl->url_get(parsed.get(), CURLUPART_PATH, &path.text, 0) == CURLUE_OK && path.text && *path.text)
    target.target = path.text;
  // The fragment is not asked for, so /a?b=1#c ends up as /a?b=1.
  if (curl->url_get(parsed.get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK && query.text)
    target.target += std::string("?") + query.text;
  return target;
}

}  // namespace lumo::backend::detail
