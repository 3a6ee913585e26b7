/*
 * Turns a parsed page request into a status, headers and body held in a PageAnswer, doing no
 * socket work itself. answer_page_request checks the method first, then tries the routes in a
 * fixed order and leaves whatever remains to the embedded asset lookup. The request holds string
 * views, so the text behind them must outlive the call. The refusals and the redirect are built by
 * separate functions that need no request.
 */
#include "shell/detail/PageAnswers.h"

#include "base/Log.h"
#include "base/Text.h"
#include "config/AssetTable.h"
#include "config/BuiltinConfig.h"
#include "shell/detail/AssetFiles.h"
#include "shell/detail/ServedDocuments.h"

#include <fmt/format.h>

namespace lumo::shell::detail {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// PageAnswer::set appends and never replaces, so calling this twice on one answer would list each
// header twice.
void set_page_headers(PageAnswer& answer) {
  answer.set("Content-Security-Policy", std::string(config::kContentSecurityPolicy));
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("Referrer-Policy", "no-referrer");
  answer.set("X-Frame-Options", "DENY");
}

// For example, "text/css" becomes "text/css; charset=utf-8", while "image/png" comes back
// unchanged.
std::string with_charset(std::string_view type) {
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
    return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

void answer_asset(const PageRequest& request, const PageSource& source, PageAnswer& answer) {
  const config::AssetEntry* entry = source.assets ? config::resolve_asset(*source.assets, request.path) : nullptr;
  if (!entry) {
    source.log->line(fmt::format("[shell] asset not found: {}", request.path));
    answer.status = 404;
    answer.set("Content-Type", std::string(kPlainText));
    answer.body = "asset not found\n";
    return;
  }
  // The digest is padded to 16 hex digits inside the quotes an ETag needs: 0x1f gives
  // "000000000000001f".
  std::string etag = fmt::format("\"{:016x}\"", entry->digest);
  answer.set("Content-Type", with_charset(config::asset_content_type(entry->path)));
  answer.set("ETag", etag);
  // Set before the branches so that 304, brotli and plain answers all carry it; a cache must not
  // hand brotli bytes to a client that cannot decode them.
  answer.set("Vary", "Accept-Encoding");
  // no-cache still lets the browser store the asset but makes it revalidate before reuse, which is
  // what leads to the 304 below. The test uses the entry's path because the requested one may
  // differ.
  answer.set("Cache-Control", entry->path == "/index.html" ? "no-store" : "no-cache");
  // The match is exact, so a header listing several tags gets the full body.
  if (request.if_none_match == etag && entry->path != "/index.html") {
    answer.status = 304;
  } else if (accepts_brotli(request.accept_encoding)) {
    answer.set("Content-Encoding", "br");
    // The stored bytes go out as they are; the explicit size matters because compressed data may
    // contain zero bytes.
    answer.body.assign(reinterpret_cast<const char*>(entry->data), entry->compressed_size);
  } else {
    auto bytes = config::decompress_asset(*entry);
    if (!bytes) {
      source.log->line(fmt::format("[shell] {}", bytes.error().message()));
      answer.status = 500;
      answer.set("Content-Type", std::string(kPlainText));
      answer.body = "damaged asset\n";
    } else {
      answer.body = std::move(*bytes);
    }
  }
}

}  // namespace

PageAnswer answer_page_request(const PageRequest& request, const PageSource& source) {
  PageAnswer answer;
  answer.set("Server", "Lumo");
  if (request.method != "GET" && request.method != "HEAD") {
    answer.status = 405;
    answer.set("Allow", "GET, HEAD");
    return answer;
  }
  // The document answer is returned whole, without the headers set in this function.
  if (request.path.starts_with(kDocumentRoute) && source.documents)
    return source.documents->answer(request.path.substr(kDocumentRoute.size()));
  set_page_headers(answer);
  if (request.path == "/lumo-init.js") {
    answer.set("Content-Type", "text/javascript; charset=utf-8");
    answer.set("Cache-Control", "no-store");
    // Calling an empty std::function would throw; without one the script is served with an empty
    // body.
    if (source.init_script) answer.body = source.init_script();
  } else if (request.path == "/bridge") {
    answer.status = 400;
    answer.set("Content-Type", std::string(kPlainText));
    answer.body = "The bridge speaks WebSocket only.\n";
  } else if (is_disk_file_request(request, source)) {
    PageAnswer file = answer_asset_file(request.path.substr(kAssetRoute.size()), *source.files, source.log);
    // This answer replaces the one begun above, so the Server header has to be set again.
    file.set("Server", "Lumo");
    return file;
  } else {
    answer_asset(request, source, answer);
  }
  return answer;
}

// Repeats the method test because the server also calls this on its own to choose a thread. The
// check of source.files is what permits the dereference in answer_page_request.
bool is_disk_file_request(const PageRequest& request, const PageSource& source) {
  return (request.method == "GET" || request.method == "HEAD") && source.files &&
         request.path.starts_with(kAssetRoute);
}

PageAnswer forbidden_answer() {
  PageAnswer answer;
  answer.status = 403;
  answer.set("Server", "Lumo");
  answer.set("Content-Type", std::string(kPlainText));
  answer.set("Cache-Control", "no-store");
  answer.body = "Forbidden\n";
  return answer;
}

PageAnswer stale_page_answer() {
  PageAnswer answer;
  answer.status = 403;
  answer.set("Server", "Lumo");
  set_page_headers(answer);
  answer.set("Content-Type", "text/html; charset=utf-8");
  answer.set("Cache-Control", "no-store");
  answer.body =
      "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Lumo</title>"
      "<link rel=\"icon\" href=\"data:,\"></head>\n<body>\n"
      "<p>This address is not valid for the Lumo that is running now: it may be from an earlier start.</p>\n"
      "<p>Open the address Lumo printed when it started, on the line that begins "
      "\u201cLumo is running at\u201d.</p>\n</body>\n</html>\n";
  return answer;
}

// A 303 makes the browser fetch the new location with GET.
PageAnswer page_prefix_answer(std::string location) {
  PageAnswer answer;
  answer.status = 303;
  answer.set("Server", "Lumo");
  answer.set("Location", std::move(location));
  answer.set("Cache-Control", "no-store");
  answer.set("Referrer-Policy", "no-referrer");
  return answer;
}

// The first "br" item decides. "gzip, br;q=0.5" gives true because a nonzero digit follows the 0;
// "br;q=0.000" gives false.
bool accepts_brotli(std::string_view accept) {
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view coding = base::trim(item.substr(0, semi));
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view value = params.substr(q + 2);
    return !(value.starts_with("0") && value.find_first_of("123456789") == std::string_view::npos);
  }
  return false;
}

}  // namespace lumo::shell::detail
