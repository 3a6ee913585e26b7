/*
 * Finds, vets and installs Antigravity's adapter and works out how its use is billed. A release
 * comes from the cached registry document, or from a built-in version when that has no entry for
 * the adapter; a background thread renews the document for later calls. Versions and download
 * addresses pass one vetting function before they reach a command line, a download or a folder
 * name. Each version gets its own folder, where a remaining archive marks an unfinished install,
 * so the installer and the lookup must agree on the archive's name.
 */
#include "harness/registry/AntigravityAdapter.h"

#include "base/Digest.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "harness/registry/VersionText.h"
#include "platform/AtomicWrite.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "platform/ProgramSearch.h"
#include "platform/SortOrders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace lumo::harness {

namespace {

// Compares plain ASCII ranges, so the result doesn't depend on the locale and bytes above 127 are
// refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c);
}

// Serves both as the refusal value of registry_release_entry and as the text its callers log.
std::string refused_text(std::string_view version, std::string_view archive) {
  return fmt::format("the registry's entry (version {}, download {}) isn't one Lumo installs from", version, archive);
}

}  // namespace

AdapterPlatform AdapterPlatform::windows() {
  return {"windows-x86_64", "windows", ".zip", "agy_acp_server.exe"};
}
AdapterPlatform AdapterPlatform::linux_x64() {
  return {"linux-x86_64", "linux", ".tar.gz", "agy_acp_server"};
}
AdapterPlatform AdapterPlatform::native() {
#ifdef _WIN32
  return windows();
#else
  return linux_x64();
#endif
}

// Decides whether a version may become a folder name and an archive may be downloaded. Both end up
// in paths or commands, so the allowed characters are few and the lengths are limited.
std::optional<AdapterRelease> vet_adapter_release(std::string_view version, std::string_view archive,
                                                  std::string_view origin) {
  // Must start with a digit: "1.2.0-rc.1" passes, while "v1.2.0", an empty text and ".." do not.
  bool version_ok = !version.empty() && version.size() <= 40 && base::is_ascii_digit(version.front()) &&
                    std::all_of(version.begin(), version.end(),
                                [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; });
  // The address must go on past the origin; the origin alone names no archive.
  bool archive_ok = archive.starts_with(origin) && archive.size() > origin.size() && archive.size() <= 300;
  if (archive_ok) {
    std::string_view rest = archive.substr(origin.size());
    // The rest can't climb out of the origin's folder with "..", and quotes, spaces, "%" and "?"
    // are refused by the character list.
    archive_ok = rest.find("..") == std::string_view::npos &&
                 std::all_of(rest.begin(), rest.end(),
                             [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; });
  }
  if (!version_ok || !archive_ok) return std::nullopt;
  return AdapterRelease{std::string(version), std::string(archive)};
}

// Has three outcomes: a vetted release, a text saying why the adapter's entry was refused, or
// nothing when the document can't be read or doesn't list the adapter. Callers treat the last two
// differently.
RegistryEntry registry_release_entry(std::string_view document, std::string_view platform_key,
                                     std::string_view origin) {
  auto parsed = base::parse_json(document);
  if (!parsed) return std::monostate{};
  const nlohmann::ordered_json* agents = nullptr;
  // Accepts a bare array of agents or an object holding one under "agents".
  if (parsed->is_array()) {
    agents = &*parsed;
  } else if (parsed->is_object() && parsed->contains("agents") && (*parsed)["agents"].is_array()) {
    agents = &(*parsed)["agents"];
  }
  if (!agents || agents->empty()) return std::monostate{};
  for (const auto& element : *agents) {
    if (!element.is_object()) continue;
    const std::string* id = base::string_member(element, "id");
    // The first entry with the id decides; a later duplicate isn't looked at, even when the first
    // is refused.
    if (!id || *id != kAdapterRegistryId) continue;
    const std::string* version = base::string_member(element, "version");
    std::string archive;
    nlohmann::ordered_json::json_pointer pointer("/distribution/binary/" + std::string(platform_key) + "/archive");
    // Checked before it is read, since `at` throws on a missing path. A missing archive stays
    // empty, which the vetting refuses, so an entry without this platform's download gives the
    // refusal text.
    if (element.contains(pointer) && element.at(pointer).is_string()) archive = element.at(pointer).get<std::string>();
    std::string version_text = version ? *version : "";
    if (auto release = vet_adapter_release(version_text, archive, origin)) return *release;
    return refused_text(version_text, archive);
  }
  return std::monostate{};
}

// For version 1.2.0 on Windows this gives the origin followed by
// "agy-extensions/releases/windows/agy-acp-server-1.2.0-windows-x86_64.zip".
std::string built_in_adapter_archive(std::string_view version, const AdapterPlatform& platform,
                                     std::string_view origin) {
  return fmt::format("{}agy-extensions/releases/{}/agy-acp-server-{}-{}{}", origin, platform.folder, version,
                     platform.key, platform.archive);
}

std::map<std::string, std::string, std::less<>> pinned_adapter_sha256(const AdapterPlatform&) {
  // No archive of the adapter has been fetched and hashed for any system yet, so none is pinned:
  // Install then says that the release has no known checksum instead of running an unchecked
  // download. Add "<version>" -> "<sha256 hex>" for the platform's archive once it is known.
  return {};
}

// Builds the PowerShell line for a terminal window, or an empty text when the release is refused.
std::string antigravity_install_command(std::string_view version, std::string_view archive, base::Logger& log) {
  if (!vet_adapter_release(version, archive)) {
    log.line(fmt::format("[lumo] Antigravity: the registry's version {} / download {} isn't one Lumo installs from",
                         version, archive));
    return {};
  }
  using platform::powershell_quote;
  // Each step after the download runs only if the one before it succeeded. A failed unpacking
  // therefore leaves acp.zip behind, which antigravity_adapter_path takes as a sign of an
  // unfinished install, and the other versions are removed only after the new one is unpacked.
  return "$d=Join-Path $HOME (Join-Path '.lumo\\agents\\antigravity-acp' " + powershell_quote(version) +
         "); New-Item -ItemType Directory -Force $d | Out-Null; Set-Location $d; curl.exe -fL --progress-bar -o "
         "acp.zip " +
         powershell_quote(archive) +
         "; if ($?) { tar.exe -xf acp.zip; if ($?) { Remove-Item acp.zip; Get-ChildItem (Join-Path $HOME "
         "'.lumo\\agents\\antigravity-acp') -Directory | Where-Object Name -ne " +
         powershell_quote(version) +
         " | Remove-Item -Recurse -Force; Write-Output ''; Write-Output 'Antigravity is installed. Go back to Lumo "
         "and press Connect.' } }";
}

// The PowerShell command spells out the same folder as text, so the two must change together.
std::filesystem::path adapter_versions_folder(const std::filesystem::path& home) {
  return home / ".lumo" / "agents" / "antigravity-acp";
}

// Looks for a version folder that holds the program and no remaining archive, and returns the one
// the version sort puts first.
std::optional<InstalledAdapter> antigravity_adapter_path(const std::filesystem::path& versions_folder,
                                                         const AdapterPlatform& platform) {
  std::error_code error;
  std::filesystem::directory_iterator it(versions_folder, error);
  if (error) return std::nullopt;
  std::vector<InstalledAdapter> kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    // A read error ends the walk, but the versions found before it still count.
    if (error) break;
    std::filesystem::path folder = it->path();
    std::filesystem::path program = folder / platform.program;
    std::error_code missing;
    // Both names are checked because install_adapter names the archive by platform, such as
    // acp.tar.gz on Linux, while the PowerShell command uses acp.zip.
    bool leftover = std::filesystem::exists(folder / (std::string("acp") + std::string(platform.archive)), missing) ||
                    std::filesystem::exists(folder / "acp.zip", missing);
    if (!platform::is_file(program) || leftover) continue;
    kept.push_back({base::to_valid_utf8(folder.filename().string()), program});
  }
  platform::sort_adapter_versions(kept, [](const InstalledAdapter& a) { return parse_version(a.version); });
  if (kept.empty()) return std::nullopt;
  return kept.front();
}

// Each failure, from a missing file to an empty type, gives the same empty result, which
// antigravity_billing_kind treats as not signed in unless it is given a type.
std::optional<std::string> antigravity_auth_type(const std::filesystem::path& gemini_home, base::Clock& clock) {
  auto bytes = platform::read_file_retry(gemini_home / "antigravity-acp" / "settings.json", clock);
  if (!bytes) return std::nullopt;
  auto parsed = base::parse_json(*bytes);
  if (!parsed) return std::nullopt;
  nlohmann::ordered_json::json_pointer pointer("/auth/type");
  if (!parsed->is_object() || !parsed->contains(pointer) || !parsed->at(pointer).is_string()) return std::nullopt;
  std::string type = parsed->at(pointer).get<std::string>();
  if (type.empty()) return std::nullopt;
  return type;
}

// The configured type alone isn't enough for the Google and API key cases: "oauth-personal"
// without a Google sign-in gives "none". The two platform types are taken at their word.
BillingKind antigravity_billing_kind(const std::optional<std::string>& auth_type, bool google_signed_in,
                                     bool has_api_key) {
  std::string type = auth_type.value_or("");
  if (type == "vertex-ai" || type == "agent-platform") return {"api_key", "Gemini Enterprise Agent Platform"};
  if (type == "oauth-personal" && google_signed_in) return {"subscription", "Google account (Antigravity)"};
  if (type == "oauth-business" && google_signed_in) return {"subscription", "Gemini Enterprise"};
  if (type == "gemini-api-key" && has_api_key) return {"api_key", "Gemini API key"};
  return {"none", "not signed in"};
}

// ---- the release lookup ----

struct AdapterReleases::Worker {
  // Guards `thread`, which release() replaces and join() takes away.
  std::mutex mutex;
  std::thread thread;
};

// Starts no download; the first release() call that finds the registry copy stale does.
AdapterReleases::AdapterReleases(std::optional<std::filesystem::path> home, Download download, base::Clock& clock,
                                 base::Logger& log, AdapterPlatform platform, std::string origin)
    : m_home(std::move(home)),
      m_download(std::move(download)),
      m_clock(clock),
      m_log(log),
      m_platform(platform),
      m_origin(std::move(origin)),
      m_worker(std::make_unique<Worker>()) {}

AdapterReleases::~AdapterReleases() {
  // The refresh thread uses this object's members, so it must end before they are destroyed.
  join();
}

void AdapterReleases::join() {
  // The thread is moved out under the lock and joined outside it. A second call finds nothing to
  // join and returns.
  std::thread thread;
  {
    std::lock_guard guard(m_worker->mutex);
    thread = std::move(m_worker->thread);
  }
  if (thread.joinable()) thread.join();
}

std::filesystem::path AdapterReleases::registry_copy() const {
  return m_home.value_or("") / ".lumo" / "cache" / "acp-registry.json";
}

// Answers from what is on disk now, even when that is stale; a refresh started here serves later
// calls. So the caller never waits for the download it starts.
AdapterRelease AdapterReleases::release() {
  std::filesystem::path copy = registry_copy();
  std::error_code error;
  auto written = std::filesystem::last_write_time(copy, error);
  // Stays true when the write time can't be read, as when there is no copy yet.
  bool stale = true;
  if (!error) {
    // The file's age by the injected wall clock, so the day's edge can be tested.
    auto now = m_clock.wall_now();
    auto written_wall = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written));
    // A write time in the future counts as stale too; otherwise a clock set back could keep an old
    // copy in use until that time had passed.
    stale = written_wall > now || now - written_wall >= kRegistryFreshFor;
  }
  // The exchange lets one caller start a refresh while others go on. It is reached only when the
  // copy is stale, so a fresh copy leaves the flag unset.
  if (stale && !m_refresh_running.exchange(true)) {
    std::lock_guard guard(m_worker->mutex);
    // An earlier refresh that has finished is still joinable, and assigning over a joinable
    // std::thread ends the program. Its flag was already cleared, so this wait is short.
    if (m_worker->thread.joinable()) m_worker->thread.join();
    m_worker->thread = base::spawn_named("lumo-acp-registry", [this] { refresh(); }, m_log);
  }
  if (auto bytes = platform::read_file_retry(copy, m_clock)) {
    RegistryEntry entry = registry_release_entry(*bytes, m_platform.key, m_origin);
    if (auto* release = std::get_if<AdapterRelease>(&entry)) return *release;
    if (auto* reason = std::get_if<std::string>(&entry)) {
      // A refused entry gives an empty release and not the built-in one, so the built-in version
      // doesn't stand in for an entry that was turned down.
      m_log.line("[lumo] Antigravity: " + *reason);
      return {};
    }
  }
  // Reached when there is no readable copy or the copy doesn't list the adapter.
  std::string version(kBuiltInAdapterVersion);
  return {version, built_in_adapter_archive(version, m_platform, m_origin)};
}

void AdapterReleases::refresh() {
  // Clears the running flag on every way out, so an early return doesn't block later refreshes.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{m_refresh_running};
  std::filesystem::path copy = registry_copy();
  std::error_code ignored;
  std::filesystem::create_directories(copy.parent_path(), ignored);
  if (!m_download) return;
  Result<std::string> bytes = m_download(std::string(kAcpRegistryUrl), std::chrono::seconds(20));
  if (!bytes) return;
  RegistryEntry entry = registry_release_entry(*bytes, m_platform.key, m_origin);
  // Only a document with an acceptable entry replaces the copy. After a failed download or a
  // refused entry the old copy and its write time stay, so the next release() call tries again.
  if (std::holds_alternative<AdapterRelease>(entry)) {
    // A cache: fetched again when missing.
    (void)platform::write_file_atomic(copy, std::move(*bytes), platform::WriteAccess::Private,
                                      platform::Durability::Buffered, m_clock, m_log);
  } else if (auto* reason = std::get_if<std::string>(&entry)) {
    m_log.line("[lumo] Antigravity: " + *reason + ": not kept");
  }
}

// ---- the install ----

Result<InstalledAdapter> install_adapter(const AdapterInstall& install, const AdapterRelease& release,
                                         const platform::ProgramContext& programs) {
  // The release, its checksum and the downloader are all checked before anything is fetched or
  // written. Vetting comes first because the version becomes a folder name below.
  if (!vet_adapter_release(release.version, release.archive, install.origin))
    return Error(fmt::format("Antigravity's adapter {} from {} isn't one Lumo installs", release.version,
                             release.archive));
  auto pinned = install.pinned_sha256.find(release.version);
  // A version without a pinned checksum is refused before the download.
  if (pinned == install.pinned_sha256.end())
    return Error(fmt::format("Antigravity's adapter {} has no known checksum, so Lumo doesn't install it",
                             release.version));
  if (!install.download) return Error("Antigravity's adapter can't be downloaded here");
  Result<std::string> bytes = install.download(release.archive, std::chrono::minutes(10));
  if (!bytes) return bytes.error().with_context("Antigravity's adapter couldn't be downloaded");
  // Compared in memory before the bytes reach the disk, so a mismatch leaves no folder behind. The
  // pinned digest may be written in upper case.
  if (base::sha256_hex(*bytes) != base::ascii_lower(pinned->second))
    return Error(fmt::format("Antigravity's adapter {} didn't match its checksum, so it wasn't installed",
                             release.version));

  std::filesystem::path versions = adapter_versions_folder(install.home);
  std::filesystem::path folder = versions / release.version;
  // A folder that can't be made or written (a read-only disk, a file in its place) fails with what
  // was being done, as the download and the unpacking do.
  constexpr std::string_view kNotSaved = "Antigravity's adapter couldn't be saved";
  if (auto made = platform::create_dirs(folder, platform::DirAccess::Private); !made)
    return made.error().with_context(kNotSaved);
  // This name must stay the one antigravity_adapter_path looks for: while the archive is there,
  // the folder doesn't count as an installed version.
  std::filesystem::path archive = folder / (std::string("acp") + std::string(install.platform.archive));
  if (auto written =
          platform::write_file_atomic(archive, std::move(*bytes), platform::WriteAccess::Private,
                                      platform::Durability::Buffered, *programs.clock, *programs.log);
      !written)
    return written.error().with_context(kNotSaved);
  platform::ProcCommand tar = platform::proc_command("tar", programs);
  tar.args({"-xf", archive.string(), "-C", folder.string()});
  Result<platform::CommandOutput> unpacked = platform::command_output_limited(tar, std::chrono::minutes(2), *programs.clock);
  if (!unpacked) return unpacked.error().with_context("Antigravity's adapter couldn't be unpacked");
  // A failed or timed-out unpacking returns with the archive still in place, so a partly filled
  // folder isn't picked up later.
  if (!unpacked->status.success() || unpacked->timed_out)
    return Error("Antigravity's adapter couldn't be unpacked: " +
                 std::string(base::trim(base::first_line(base::to_valid_utf8(unpacked->err)))));
  // Removing the archive is what makes the folder count as installed, so it comes after the
  // unpacking has succeeded.
  platform::remove_file_quietly(archive);
  // The versions kept so far go only once the new one holds its program: an archive laid out
  // otherwise must not cost the user the adapter that works. A folder without the program is
  // never an install, so it goes.
  if (!platform::is_file(folder / install.platform.program)) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return Error(
        fmt::format("Antigravity's adapter {} holds no {}", release.version, install.platform.program));
  }
  std::error_code error;
  // Removes the other version folders but leaves plain files. A folder that can't be deleted is
  // skipped, and the install still succeeds.
  for (std::filesystem::directory_iterator it(versions, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->path().filename() != release.version && it->is_directory(ignored))
      std::filesystem::remove_all(it->path(), ignored);
  }
  return InstalledAdapter{release.version, folder / install.platform.program};
}

}  // namespace lumo::harness
