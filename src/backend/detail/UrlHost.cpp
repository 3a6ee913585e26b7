#include "backend/detail/UrlHost.h"

#include "base/Text.h"

#include <curl/curl.h>

#include <memory>

namespace lumo::backend::detail {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(text); }
};

}  // namespace

std::optional<UrlTarget> url_target(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return std::nullopt;
  // An IPv6 host comes in brackets.
  std::string host_text = base::ascii_lower(host.text);
  return UrlTarget{base::ascii_lower(scheme.text),
                   host_text == "127.0.0.1" || host_text == "[::1]" || host_text == "localhost"};
}

}  // namespace lumo::backend::detail
