// Our own updater: asks Lumo's server whether a newer build exists, downloads it and checks its
// minisign signature with the update verification key. It gives no update, or an update with its
// version and notes, and then the download's bytes only when their signature verifies.
//
// The server answers GET <endpoint> with a release document {"version", "notes", "pub_date",
// "platforms": {"linux-x86_64": {"url", "signature"}, ...}} (or "url" and "signature" at the top
// level), or 204 when there is nothing newer. The signature is a minisign signature file, as it
// is or as one Base64 text of it.
#pragma once

#include "base/Result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {

class HttpClient;

// Compares two versions ("0.4.10", "v0.4.2-beta") by their three numbers: negative, zero or
// positive like a difference. A text that does not parse is below every one that does.
int compare_versions(std::string_view a, std::string_view b);
// The three numbers of a version: digits "." digits "." digits, a "v" in front and a "-" or "+"
// with anything after allowed, white space around ignored.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

struct UpdateFound {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

struct UpdaterOptions {
  // The address asked, with "{{target}}", "{{arch}}" and "{{current_version}}" in it.
  std::string endpoint;
  // The minisign public key that signs updates.
  std::string public_key;
  std::string current_version;
  std::chrono::milliseconds check_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds download_timeout = std::chrono::minutes(15);
  std::size_t max_download_bytes = std::size_t{512} * 1024 * 1024;
};

class Updater {
 public:
  // Fails with "update address: <reason>" when the endpoint is not an http or https address,
  // and with the key's fault when the key is not a minisign public key.
  static Result<Updater> create(UpdaterOptions options);

  // The address asked, its placeholders filled.
  const std::string& address() const { return m_address; }

  // Blocking (for the blocking pool). No update when the server answers 204 or a version that is
  // not newer than the running one.
  Result<std::optional<UpdateFound>> check(HttpClient& http) const;
  // Blocking. The downloaded bytes, once their signature verifies.
  Result<std::string> download(HttpClient& http, const UpdateFound& update) const;

 private:
  explicit Updater(UpdaterOptions options, std::string address)
      : m_options(std::move(options)), m_address(std::move(address)) {}
  UpdaterOptions m_options;
  std::string m_address;
};

}  // namespace lumo::backend
