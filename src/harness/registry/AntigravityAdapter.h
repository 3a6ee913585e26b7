// Antigravity's protocol adapter, which Lumo installs itself into its data folder: which release
// to install (the public agent registry's entry, copied into the cache folder and refreshed in
// the background at most once a day, with a built-in release as fallback), the check that
// refuses releases from anywhere else, the install (a pinned digest checked before unpacking),
// the newest installed adapter, the adapter's sign-in settings, and Antigravity's billing kind.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

inline constexpr std::string_view kAdapterRegistryId = "antigravity-acp";
inline constexpr std::string_view kBuiltInAdapterVersion = "1.3.0";
// The vendor's download host: every archive Lumo installs from lies below it.
inline constexpr std::string_view kAdapterDownloadOrigin = "https://dl.google.com/";
inline constexpr std::string_view kAcpRegistryUrl = "https://cdn.agentclientprotocol.com/registry/v1/latest/registry.json";
inline constexpr std::chrono::seconds kRegistryFreshFor{86'400};

// How the adapter ships for one system: the registry's platform key, the archive's name pattern
// and the program inside it.
struct AdapterPlatform {
  std::string_view key;      // "windows-x86_64"
  std::string_view folder;   // the download path's system folder, "windows"
  std::string_view archive;  // the archive's extension, ".zip"
  std::string_view program;  // "agy_acp_server.exe"
  static AdapterPlatform windows();
  static AdapterPlatform linux_x64();
  static AdapterPlatform native();
};

struct AdapterRelease {
  std::string version;  // both empty: no acceptable release
  std::string archive;  // an https address under the download origin
  bool operator==(const AdapterRelease&) const = default;
};

struct InstalledAdapter {
  std::string version;  // the version folder's name
  std::filesystem::path program;
  bool operator==(const InstalledAdapter&) const = default;
};

// The release check: a version of 1 to 40 ASCII letters, digits, "-" and "." starting with a
// digit, and an archive below the download origin, at most 300 bytes, without "..", of ASCII
// letters, digits, "-", ".", "/" and "_" after the origin. `origin` is the vendor's host unless a
// test serves the archives itself.
std::optional<AdapterRelease> vet_adapter_release(std::string_view version, std::string_view archive,
                                                  std::string_view origin = kAdapterDownloadOrigin);

// The registry's adapter entry: nothing when the bytes are not JSON, hold no agent list or no
// "antigravity-acp" element; the release when it passes the check; otherwise the reason text.
using RegistryEntry = std::variant<std::monostate, AdapterRelease, std::string>;
RegistryEntry registry_release_entry(std::string_view document, std::string_view platform_key,
                                     std::string_view origin = kAdapterDownloadOrigin);

// The built-in release's archive address for a version.
std::string built_in_adapter_archive(std::string_view version, const AdapterPlatform& platform,
                                     std::string_view origin = kAdapterDownloadOrigin);

// The SHA-256 digests of the adapter's archives for this system that Lumo installs, by version
// (lower-case hex). A release without one is never installed.
std::map<std::string, std::string, std::less<>> pinned_adapter_sha256(const AdapterPlatform& platform);

// The PowerShell line that downloads, unpacks and keeps only this version; empty (with a log
// line) when the release check refuses the release.
std::string antigravity_install_command(std::string_view version, std::string_view archive, base::Logger& log);

// "<home>/.lumo/agents/antigravity-acp".
std::filesystem::path adapter_versions_folder(const std::filesystem::path& home);
// The newest installed version: a version folder holding the program as a file and no leftover
// archive; versions compared as parse_version reads them, equal ones in listing order.
std::optional<InstalledAdapter> antigravity_adapter_path(const std::filesystem::path& versions_folder,
                                                         const AdapterPlatform& platform = AdapterPlatform::native());

// The non-empty text at "/auth/type" of "antigravity-acp/settings.json" in the Antigravity home.
std::optional<std::string> antigravity_auth_type(const std::filesystem::path& gemini_home, base::Clock& clock);

struct BillingKind {
  std::string kind;  // "subscription", "api_key" or "none"
  std::string label;
  bool operator==(const BillingKind&) const = default;
};
BillingKind antigravity_billing_kind(const std::optional<std::string>& auth_type, bool google_signed_in,
                                     bool has_api_key);

// Fetches an address's body; errors say why nothing came. Realised with the process's HTTP client.
using Download = std::function<Result<std::string>(const std::string& url, std::chrono::seconds limit)>;

// The release lookup with its cached registry copy "<home>/.lumo/cache/acp-registry.json". Only
// the background refresh touches the network, at most one at a time.
class AdapterReleases {
 public:
  AdapterReleases(std::optional<std::filesystem::path> home, Download download, base::Clock& clock,
                  base::Logger& log, AdapterPlatform platform = AdapterPlatform::native(),
                  std::string origin = std::string(kAdapterDownloadOrigin));
  ~AdapterReleases();
  AdapterReleases(const AdapterReleases&) = delete;
  AdapterReleases& operator=(const AdapterReleases&) = delete;

  // The release to install; starts the background refresh when the copy is missing, from the
  // future or a day old, unless one runs. Never waits for the network.
  AdapterRelease release();
  // The refresh's body: a download with an acceptable adapter entry replaces the copy.
  void refresh();
  // Waits for a refresh started by release() (for tests and shutdown).
  void join();

  std::filesystem::path registry_copy() const;

 private:
  std::optional<std::filesystem::path> m_home;
  Download m_download;
  base::Clock& m_clock;
  base::Logger& m_log;
  AdapterPlatform m_platform;
  std::string m_origin;
  std::atomic<bool> m_refresh_running{false};
  struct Worker;
  std::unique_ptr<Worker> m_worker;
};

// Installs a release into "<home>/.lumo/agents/antigravity-acp/<version>": the archive is fetched,
// its SHA-256 must equal the digest pinned for that version (no pinned digest: refused), then it
// is unpacked with tar, deleted, and every other version folder removed. Nothing downloaded runs
// or is unpacked before its digest matched.
struct AdapterInstall {
  std::filesystem::path home;
  std::map<std::string, std::string, std::less<>> pinned_sha256;  // version -> lower-case hex
  Download download;
  AdapterPlatform platform = AdapterPlatform::native();
  std::string origin = std::string(kAdapterDownloadOrigin);  // where archives must lie
};
Result<InstalledAdapter> install_adapter(const AdapterInstall& install, const AdapterRelease& release,
                                         const platform::ProgramContext& programs);

}  // namespace lumo::harness
