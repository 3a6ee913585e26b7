/*
 * Opens libcurl at run time, fills a table of function pointers by symbol name and runs curl's
 * global setup, all on the first call of curl_library(). The outcome, table or error, stays in a
 * function-local static, so callers share one table and a failed load is not tried again.
 */
#include "backend/detail/CurlLibrary.h"

#include "platform/SharedLibrary.h"

#include <fmt/format.h>

#include <optional>

namespace lumo::backend::detail {

namespace {

// The soname this build's headers belong to.
constexpr std::string_view kCurlSoname = "libcurl.so.4";

// Each TRY returns the first failure at once, so one missing symbol fails the whole load and a
// table is handed out only with its entries bound.
Result<CurlLibrary> load() {
  const platform::SharedLibrary library = TRY(platform::SharedLibrary::open_system(kCurlSoname));
  CurlLibrary curl{};
  TRY(library.bind("curl_global_init", curl.global_init));
  TRY(library.bind("curl_easy_init", curl.easy_init));
  TRY(library.bind("curl_easy_cleanup", curl.easy_cleanup));
  TRY(library.bind("curl_easy_reset", curl.easy_reset));
  TRY(library.bind("curl_easy_setopt", curl.easy_setopt));
  TRY(library.bind("curl_easy_getinfo", curl.easy_getinfo));
  TRY(library.bind("curl_easy_strerror", curl.easy_strerror));
  TRY(library.bind("curl_slist_append", curl.slist_append));
  TRY(library.bind("curl_slist_free_all", curl.slist_free_all));
  TRY(library.bind("curl_multi_init", curl.multi_init));
  TRY(library.bind("curl_multi_cleanup", curl.multi_cleanup));
  TRY(library.bind("curl_multi_add_handle", curl.multi_add_handle));
  TRY(library.bind("curl_multi_remove_handle", curl.multi_remove_handle));
  TRY(library.bind("curl_multi_perform", curl.multi_perform));
  TRY(library.bind("curl_multi_poll", curl.multi_poll));
  TRY(library.bind("curl_multi_wakeup", curl.multi_wakeup));
  TRY(library.bind("curl_multi_info_read", curl.multi_info_read));
  TRY(library.bind("curl_url", curl.url));
  TRY(library.bind("curl_url_cleanup", curl.url_cleanup));
  TRY(library.bind("curl_url_set", curl.url_set));
  TRY(library.bind("curl_url_get", curl.url_get));
  TRY(library.bind("curl_free", curl.free));
  // Goes through the table just bound and comes last, because curl's global setup has to be done
  // before handles are made with the other entries.
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error("libcurl could not set itself up");
  return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // The process's one copy of the library, like the loader's own table of loaded libraries:
  // set once, under the initialisation's own lock, and never changed after.
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return loaded.error().with_context("the HTTP client is not available");
  // The pointer leads into the static itself, so callers borrow it and must not free it.
  return &*loaded;
}

}  // namespace lumo::backend::detail
