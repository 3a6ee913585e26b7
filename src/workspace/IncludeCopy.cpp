/*
 * Turns include patterns into file and folder copies from a project into a workspace. Each raw
 * pattern is normalised, expanded to candidates (one for a plain path, a directory listing for a
 * "*"), cleaned to a relative path and then copied. Checks come in two layers: the pattern text is
 * tested first, then the real path on disk, since a link can lead elsewhere than its name says. A
 * failed step drops that pattern or candidate and the loop goes on.
 */
#include "workspace/IncludeCopy.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileCopy.h"
#include "platform/PathText.h"
#include "platform/SortOrders.h"
#include "workspace/SettingsFile.h"
#include "workspace/detail/TextParts.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

// A pattern made ready: nullopt when it is to be ignored.
std::optional<std::string> normalise_pattern(std::string_view pattern) {
  std::string_view text = base::trim(pattern);
  // The tests run on the trimmed text, so an indented "# note" is a comment too.
  if (text.empty() || text.starts_with('#') || text.starts_with('/')) return std::nullopt;
  std::size_t start = 0;
  // Walks the segments between either kind of slash. Only a whole ".." segment rejects the
  // pattern: "a/../b" is ignored, "notes..txt" is kept. With a trailing slash, start equals the
  // size and the last segment is empty, which is why the bound is <=.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
      return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Looped, so "././.env" becomes ".env"; "./" alone ends up empty and is ignored below.
  while (text.starts_with("./"))
    text.remove_prefix(2);
  if (text.empty() || text == ".") return std::nullopt;
  return std::string(text);
}

// The relative path as the result lists it, without "." parts and trailing separators.
std::optional<fs::path> clean_relative(const fs::path& relative) {
  fs::path normal = relative.lexically_normal();
  // A trailing slash leaves a normalised path without a filename: "cache/" becomes "cache", so
  // both spellings are listed as the same entry.
  if (!normal.has_filename()) normal = normal.parent_path();
  // An absolute path must not get through, because joining it to a folder with "/" would replace
  // that folder.
  if (normal.empty() || normal == "." || normal.is_absolute()) return std::nullopt;
  for (const fs::path& part : normal)
    if (part == "..") return std::nullopt;
  return normal;
}

// The two paths play different parts: path is resolved and read, relative says where the copy goes
// and how it is reported.
struct Candidate {
  fs::path path;      // under the source, as matched
  fs::path relative;  // below the source
};

// Lists one folder, without descending, and keeps the names that fit the last segment.
// "config/.env*.local" looks in "config" for the prefix ".env" and the suffix ".local". A second
// star in that segment is part of the suffix and matched literally.
std::vector<Candidate> star_candidates(const fs::path& source, std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  std::string_view folder_part =
      slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash);
  std::string_view name_part = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  // A star only in the folder part leaves a name part that names one entry exactly.
  std::size_t star = name_part.find('*');
  std::string_view prefix = name_part.substr(0, star);
  std::string_view suffix = star == std::string_view::npos ? std::string_view() : name_part.substr(star + 1);
  bool exact = star == std::string_view::npos;
  fs::path folder = folder_part.empty() ? source : source / fs::path(folder_part);

  std::vector<Candidate> found;
  std::vector<fs::path> matched;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  // A folder that is missing or can't be opened simply matches nothing.
  if (ec) return found;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // The length test stops prefix and suffix from sharing characters: "ab*ba" must not match
    // "aba", which has 3 characters where 4 are needed.
    if (exact ? name != prefix
              : name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
                    !name.ends_with(suffix))
      continue;
    matched.push_back(it->path());
  }
  // Directory iteration has no set order, so sorting makes the copy order and the result
  // repeatable.
  platform::sort_path_set(matched);
  for (fs::path& path : matched) {
    // Built before path is moved from in the next statement.
    fs::path relative = folder_part.empty() ? path.filename() : fs::path(folder_part) / path.filename();
    found.push_back({std::move(path), std::move(relative)});
  }
  return found;
}

// Copies one candidate; true when it counts. A folder that holds the workspace itself is never
// copied into it.
bool copy_candidate(const fs::path& real_source, const fs::path& real_destination, const Candidate& candidate,
                    const fs::path& destination) {
  // From here on the resolved path is used, so a link inside the project that leads out of it is
  // refused, while one that stays inside is read at its target and written under its own name.
  auto real = platform::canonical_path(candidate.path);
  if (!real || !platform::path_is_within(*real, real_source)) return false;
  // With a workspace at "p/ws/a", the pattern "ws" names a folder that contains the destination;
  // copying it would feed the copy its own output.
  if (platform::path_is_within(real_destination, *real)) return false;
  std::error_code ec;
  fs::file_status status = fs::status(*real, ec);
  if (ec) return false;
  if (fs::is_regular_file(status))
    return platform::copy_file_within(*real, destination, candidate.relative).has_value();
  if (fs::is_directory(status) && *real != real_source)
    return platform::copy_dir_within(*real, destination, candidate.relative).has_value();
  return false;
}

}  // namespace

std::vector<std::string> match_include_patterns(const fs::path& source, const fs::path& destination,
                                                const std::vector<std::string>& patterns) {
  std::vector<std::string> copied;
  auto real_source = platform::canonical_path(source);
  auto real_destination = platform::canonical_path(destination);
  // Every later containment test compares against these two real paths, so without both nothing is
  // copied.
  if (!real_source || !real_destination) return copied;
  for (const std::string& raw : patterns) {
    auto pattern = normalise_pattern(raw);
    if (!pattern) continue;
    std::vector<Candidate> candidates;
    // A plain path isn't checked for existence here; copy_candidate turns it down if it can't be
    // resolved.
    if (pattern->find('*') == std::string::npos)
      candidates.push_back({source / fs::path(*pattern), fs::path(*pattern)});
    else
      candidates = star_candidates(source, *pattern);
    for (Candidate& candidate : candidates) {
      auto relative = clean_relative(candidate.relative);
      if (!relative) continue;
      candidate.relative = *relative;
      if (!copy_candidate(*real_source, *real_destination, candidate, destination)) continue;
      // An entry matched by both ".env" and ".env*" goes through the copy twice but is listed
      // once.
      detail::push_unique(copied, relative->generic_string());
    }
  }
  return copied;
}

// The patterns and settings are read from the project's top folder, not from the destination.
void copy_project_includes(const fs::path& top, const fs::path& destination, base::Clock& clock,
                           base::Logger& log) {
  // The list of what was copied is not needed here.
  (void)match_include_patterns(top, destination, include_patterns(top, read_settings_toml(top, clock, log), clock));
}

}  // namespace lumo::workspace
