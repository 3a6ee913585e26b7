/*
 * Decides for files with a filter driver whether git's own add may take them, and otherwise works
 * out the blob and fingerprint to record. hash_filtered_files first gathers the configured
 * drivers, HEAD's tree and the cached blobs that still exist, then walks the files in order, with
 * mark_filtered and add_hands_off recording the outcomes. The SeenMap links one call to the next:
 * it can be loaded with read_seen_file, is replaced by a successful call, and can be stored with
 * write_seen_file. A cached blob id is used again only when the driver's signature and the file's
 * fingerprint both still match.
 */
#include "snapshot/FilteredFiles.h"

#include "base/DebugText.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "snapshot/ObjectChecks.h"
#include "snapshot/detail/CacheFile.h"
#include "snapshot/detail/Listings.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

// Size and modification time as taken before a file is read; comparing them again afterwards shows
// whether it changed meanwhile.
struct FileMeta {
  std::uint64_t len = 0;
  std::string time;
};

// Plain files only: a folder, a link or a missing path gives none.
std::optional<FileMeta> plain_file_meta(const fs::path& path) {
  // lstat, not stat: a link must be seen as a link, or the file it points to would be hashed under
  // the link's path.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(st.st_size),
                  file_time_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// Keeps an unset command (None) apart from one set to the empty string (Some("")), because
// hash_filtered_files treats the two differently and the signature has to change between them.
void debug_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  base::append_debug_quoted(out, *value);
  out += ")";
}

// Guards the names that reach neutral_filter_args: a driver whose name holds another character,
// such as a space or "=", has its files handled by their raw bytes instead.
bool plain_driver_name(std::string_view name) {
  for (char c : name)
    if (!(base::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
          c == '.' || c == '_'))
      return false;
  return true;
}

bool non_empty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Fills the three members together: a path in `filtered` also needs its fingerprint and its entry
// in `handled`.
void mark_filtered(FilteredFiles& result, const std::string& path, const std::string& driver,
                   const std::string& print, const std::string& blob) {
  result.filtered[path] = driver;
  result.exact_prints[path] = print;
  result.handled.emplace_back(path, blob);
}

}  // namespace

// The parts are added, not joined as text: 1 second and 5 nanoseconds give "1000000005".
std::string file_time_text(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return "";
  return std::to_string(static_cast<std::uint64_t>(seconds) * 1'000'000'000u +
                        static_cast<std::uint64_t>(nanoseconds));
}

// `required` stays out of the text, so changing it alone keeps cache entries usable. A driver with
// no commands gives "(None, None, None)", which differs from the empty signature used for a name
// with no driver configured.
std::string driver_signature(const FilterDriver& driver) {
  std::string out = "(";
  debug_text(out, driver.clean);
  out += ", ";
  debug_text(out, driver.smudge);
  out += ", ";
  debug_text(out, driver.process);
  out += ")";
  return out;
}

// An empty `print` records a file whose fingerprint couldn't be computed.
void add_hands_off(FilteredFiles& result, const std::string& path, const std::string& print,
                   std::optional<std::string> id) {
  result.hands_off[path] = print;
  result.handled.emplace_back(path, std::move(id));
}

Result<FilterDrivers> read_filter_drivers(const GitRunner& git, const fs::path& top,
                                          const platform::EnvPairs& env) {
  // With -z each record is the key, a newline and the value, ended by a zero byte, so values that
  // contain newlines stay whole.
  GitRunOutput out = TRY(run_git_piped(git, top, {}, env, {"config", "-z", "--get-regexp", "^filter\\."}));
  FilterDrivers drivers;
  // git config exits with 1 when no key matches: no drivers, not a failure.
  if (out.status == 1) return drivers;
  if (out.status != 0) return Error(std::move(out.stderr_text));
  for (std::string_view record : base::split(out.stdout_bytes, '\0')) {
    if (record.empty()) continue;
    std::size_t nl = record.find('\n');
    std::string_view key = record.substr(0, nl);
    std::optional<std::string_view> value;
    // A variable written without "=" has no newline in its record; `value` then stays unset, which
    // is what makes a bare "required" count as true below.
    if (nl != std::string_view::npos) value = record.substr(nl + 1);
    if (!key.starts_with("filter.")) continue;
    std::string_view rest = key.substr(7);
    // The last dot separates the variable, since a driver's name may contain dots itself:
    // "filter.a.b.clean" sets `clean` of driver "a.b".
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) continue;
    // Repeated keys land on the same driver and overwrite it, so the last value wins, as in git.
    FilterDriver& driver = drivers[std::string(rest.substr(0, dot))];
    std::string_view variable = rest.substr(dot + 1);
    std::string text(value.value_or(""));
    if (variable == "clean")
      driver.clean = text;
    else if (variable == "smudge")
      driver.smudge = text;
    else if (variable == "process")
      driver.process = text;
    else if (variable == "required") {
      std::string lower = base::ascii_lower(text);
      driver.required = !value || lower == "1" || lower == "on" || lower == "yes" || lower == "true";
    }
  }
  return drivers;
}

Result<FilteredFiles> hash_filtered_files(const GitRunner& git, const RepoLocation& location,
                                          const platform::EnvPairs& env,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          SeenMap& seen, bool reuse) {
  FilteredFiles result;
  if (files.empty()) {
    // With no filtered files left, old entries have nothing to describe.
    seen.clear();
    return result;
  }
  const fs::path& top = location.top_level;
  const FilterDrivers drivers = TRY(read_filter_drivers(git, top, env));
  const std::string salt = repo_salt(git, top);
  std::string head_listing =
      TRY(run_git_piped_ok(git, top, {}, env, {"ls-tree", "-r", "-z", "--full-tree", "HEAD"}));
  for (const detail::IndexEntry& e : detail::parse_ls_tree(head_listing))
    result.head[e.path] = {e.mode, e.id};

  // Cached blobs still in the object database; git may have pruned some since they were written.
  // One cat-file answers for all of them, with "<id> blob <size>" or "<id> missing". Raw entries
  // are left out because their ids are only compared with HEAD's.
  std::set<std::string> existing;
  {
    std::set<std::string> cached;
    for (const auto& [path, entry] : seen)
      if (!entry.raw) cached.insert(entry.blob);
    if (!cached.empty()) {
      std::string input;
      for (const std::string& id : cached)
        input += id + "\n";
      std::string out =
          TRY(run_git_piped_ok(git, top, {}, env, {"cat-file", "--batch-check"}, std::move(input)));
      for (std::string_view line : base::split(out, '\n'))
        if (line.find(" blob ") != std::string_view::npos) existing.emplace(line.substr(0, line.find(' ')));
    }
  }

  // Built from nothing, so files that are no longer listed, or that fail this time, drop out of
  // the cache.
  SeenMap fresh;
  // Failures in a row per driver: a success erases the count, and after three the driver isn't run
  // again in this call, so a broken one isn't started for the remaining files.
  std::map<std::string, int, std::less<>> failures;
  NeutralFilterCache neutral;
  for (const auto& [path, name] : files) {
    auto found = drivers.find(name);
    const FilterDriver* driver = found == drivers.end() ? nullptr : &found->second;
    if (driver && driver->clean && driver->clean->empty() && !non_empty(driver->process) && !driver->required)
      continue;  // git passes such files through unchanged
    const fs::path full = top / path;
    auto meta = plain_file_meta(full);
    if (!meta) continue;
    const std::string sig = driver ? driver_signature(*driver) : std::string();
    const Seen* cached = nullptr;
    // A reconfigured driver may clean the same bytes into another blob, so an entry with another
    // signature is ignored.
    if (auto it = seen.find(path); it != seen.end() && it->second.sig == sig) cached = &it->second;

    std::string print;
    // The shortcut trusts size and time; without `reuse` the file is read and fingerprinted even
    // when both are unchanged.
    if (reuse && cached && cached->len == meta->len && cached->time == meta->time) {
      print = cached->print;
    } else {
      auto computed = sha256_file_with_prefix(salt, full);
      if (!computed) {
        add_hands_off(result, path, "", std::nullopt);
        continue;
      }
      print = std::move(*computed);
    }
    // From here on the content counts: a file that was touched but holds the same bytes still has
    // a valid entry.
    const Seen* valid = cached && cached->print == print ? cached : nullptr;

    // Git can clean the file only through a `clean` or `process` command; a driver with just
    // `smudge`, or a name with no driver, takes the raw way.
    const bool filter_way =
        driver && (non_empty(driver->clean) || non_empty(driver->process)) && plain_driver_name(name);
    if (!filter_way) {
      std::string raw_id;
      if (valid && valid->raw)
        raw_id = valid->blob;
      else if (auto id = raw_blob_id(git, top, full))
        raw_id = std::move(*id);
      // When the raw id can't be computed it stays empty: nothing is cached, and the comparison
      // with HEAD below can't succeed.
      if (!raw_id.empty()) fresh[path] = Seen{meta->len, meta->time, print, sig, raw_id, false, true};
      // Unfiltered bytes equal to HEAD's blob can be left to git. A file that differs, or that
      // HEAD doesn't have, becomes hands-off with no blob of its own.
      auto head = result.head.find(path);
      if (head != result.head.end() && head->second.second == raw_id)
        continue;  // git's add stores these bytes
      add_hands_off(result, path, print, std::nullopt);
      continue;
    }

    if (valid && !valid->raw && existing.contains(valid->blob)) {
      fresh[path] = *valid;
      if (valid->exact)
        mark_filtered(result, path, name, print, valid->blob);
      else
        add_hands_off(result, path, print, valid->blob);
      continue;
    }
    if (failures[name] >= 3) {
      add_hands_off(result, path, print, std::nullopt);
      continue;
    }
    Argv forced = TRY(neutral_filter_args(neutral, location.git_dir, name));
    // Git reads the file itself (streamed, never whole in memory here) and cleans it as the
    // forced attributes say.
    auto hashed =
        run_git_piped(git, top, forced, env, {"hash-object", "-w", "--path=" + path, "--", full.string()});
    std::string failure;
    if (!hashed)
      failure = hashed.error().message();
    else if (hashed->status != 0)
      failure = path + ": " + hashed->stderr_text;
    if (!failure.empty()) {
      git.logger().line("[lumo] snapshot: " + failure);
      ++failures[name];
      add_hands_off(result, path, print, std::nullopt);
      continue;
    }
    const std::string id = git_output_text(hashed->stdout_bytes);
    failures.erase(name);
    bool exact = false;
    // A driver with only `clean` has nothing that turns the blob back into the file, so `exact`
    // stays false and the file is hands-off. A comparison that fails counts as not exact too.
    if (non_empty(driver->smudge) || non_empty(driver->process)) {
      auto same = file_matches_filtered_blob(git, top, forced, env, path, id, full);
      exact = same && *same;
    }
    // `meta` dates from before the fingerprint was taken, so this check spans the fingerprint, the
    // hashing and the comparison; after a change in between, they may describe different contents.
    auto after = plain_file_meta(full);
    if (!after || after->len != meta->len || after->time != meta->time) {
      add_hands_off(result, path, print, id);  // changed while it was hashed: no cache entry
      continue;
    }
    fresh[path] = Seen{meta->len, meta->time, print, sig, id, exact, false};
    if (exact)
      mark_filtered(result, path, name, print, id);
    else
      add_hands_off(result, path, print, id);
  }
  // Replaced only here, so an early return with an error leaves the caller's cache as it was.
  seen = std::move(fresh);
  return result;
}

fs::path seen_file_path(const fs::path& index) {
  fs::path path = index;
  // += appends to the file name itself ("index" becomes "index.filtered"); "/" would name
  // something inside it.
  path += ".filtered";
  return path;
}

void write_seen_file(const fs::path& index, const SeenMap& seen) {
  detail::write_cache_file(seen_file_path(index), records::seen_file_text(seen));
}

std::optional<SeenMap> read_seen_file(const fs::path& index) {
  const std::optional<std::string> text = detail::read_cache_file(seen_file_path(index));
  if (!text) return std::nullopt;
  return records::seen_map_from_text(*text);
}

}  // namespace lumo::snapshot
