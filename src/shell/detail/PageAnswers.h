// What the loopback server answers to an allowed page request that is not a WebSocket upgrade:
// the embedded assets (the page itself for any unknown path), the page initialisation script, and
// the refusals. Plain values, so the answers are built and tested without the HTTP library.
#pragma once

#include "base/Forward.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::config {
struct AssetTable;
}

namespace lumo::shell::detail {

struct AssetFileRules;
class ServedDocuments;

struct PageRequest {
  std::string_view method;  // "GET", "HEAD", ...
  std::string_view path;    // without the query
  std::string_view if_none_match;
  std::string_view accept_encoding;
};

struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void set(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

struct PageSource {
  const config::AssetTable* assets = nullptr;
  // The text of /lumo-init.js.
  std::function<std::string()> init_script;
  base::Logger* log = nullptr;
  // The pictures on disk served under "/asset/"; none: that route finds nothing.
  const AssetFileRules* files = nullptr;
  // The documents served under "/document/"; none: that route finds nothing.
  const ServedDocuments* documents = nullptr;
};

PageAnswer answer_page_request(const PageRequest& request, const PageSource& source);
// Whether answer_page_request would answer the request from a file on disk (a picture under
// "/asset/"), which may take long to read: the server then answers it away from its I/O threads.
bool is_disk_file_request(const PageRequest& request, const PageSource& source);

// The answer to a request the access rule refused.
PageAnswer forbidden_answer();
// The refusal of a page request with a wrong or old token or page key: 403 with a short page
// that says to open the address Lumo printed.
PageAnswer stale_page_answer();

// The answer that sends a page request on to its address under the page prefix.
PageAnswer page_prefix_answer(std::string location);

// Whether the page takes brotli-encoded bodies: a "br" coding in Accept-Encoding without q=0.
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace lumo::shell::detail
