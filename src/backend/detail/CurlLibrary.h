// libcurl, loaded the first time a request or a URL needs it rather than when the program starts:
// the library and the two dozen it brings (TLS, Kerberos, LDAP, SSH, IDN ...) take the loader
// longer than all the rest of the start. The entries are curl's own declarations, called
// through the addresses the loaded library gives.
#pragma once

#include "base/Result.h"

#include <curl/curl.h>

namespace lumo::backend::detail {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library, loaded and set up (curl_global_init) once for the whole process on the first
// call; every later call gives the same. The reason when it can't be loaded, for every call.
Result<const CurlLibrary*> curl_library();

}  // namespace lumo::backend::detail
