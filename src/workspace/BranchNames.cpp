/*
 * Turns typed text and settings into branch names and asks git which names are taken. A prefix
 * starts as a setting, goes through effective_branch_prefix into validate_branch_prefix, and
 * workspace_branch_prefix then tests its folders against the repository's refs. For a full name,
 * known_branch_names takes one listing of refs, which branch_exists searches in memory before it
 * runs git. Nothing is kept between calls: the git runner, the data folder and the listing come
 * from the caller.
 */
#include "workspace/BranchNames.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "workspace/GitArgs.h"
#include "workspace/detail/TextParts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::workspace {

namespace {

constexpr std::size_t kMaxSlug = 60;
constexpr std::size_t kMaxPrefix = 40;

// Capitals fail this test, so both callers lower-case their text first.
bool is_ascii_alnum_lower(char c) {
  return (c >= 'a' && c <= 'z') || base::is_ascii_digit(c);
}

// The whole UTF-8 character that starts at `at` (one byte for a stray continuation byte).
std::string_view character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte alone gives the length; substr stops at the end of the text, so a character cut
  // short yields fewer bytes.
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(at, length);
}

// Git answers the command with success (a failure, git missing included, is no).
bool git_succeeds(const GitRunner& git, const std::filesystem::path& folder, const GitArgs& args) {
  return git.run_git(folder, args).has_value();
}

// Needs the full ref path, since "--verify" looks for an exact match; with "--quiet" the exit
// status is the whole answer.
bool ref_exists(const GitRunner& git, const std::filesystem::path& folder, const std::string& ref) {
  return git_succeeds(git, folder, GitArgs{"show-ref", "--verify", "--quiet"}.revision(ref));
}

// Some ref lies below `folder_ref` ("refs/heads/<name>/").
bool refs_below(const GitRunner& git, const std::filesystem::path& folder, const std::string& folder_ref) {
  // for-each-ref also succeeds when nothing matches, so the output decides: one "x" for the first
  // ref found, empty for none.
  auto answer = git.run_git(folder, GitArgs{"for-each-ref", "--count=1", "--format=x"}.revision(folder_ref));
  return answer && !answer->empty();
}

}  // namespace

// "Fix: the Login!" becomes "fix-the-login": the colon and space form one run, written as a single
// "-" when "t" arrives, and the "!" run is dropped because no kept character follows it.
std::string branch_slug(std::string_view text) {
  text = base::trim(text);
  std::string slug;
  bool in_run = false;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_ascii_alnum_lower(c) || c == '.' || c == '/') {
      // The dash is written late, by the next kept character, and an empty slug takes none.
      if (in_run && !slug.empty()) slug += '-';
      in_run = false;
      slug += c;
    } else {
      in_run = true;
    }
  }
  std::string result(detail::trim_chars(slug, "-./"));
  // The slug is pure ASCII here, so cutting by bytes can't split a character.
  if (result.size() > kMaxSlug) result.resize(kMaxSlug);
  // The cut can land just behind a dash that stood inside the longer slug, so the end is trimmed
  // once more.
  while (result.ends_with('-'))
    result.pop_back();
  return result;
}

// The checks run from general to specific, and the first that fails supplies the message. "Ada"
// gives "ada/", while "ada-" and "team/ada_" already end in a separator and come back unchanged.
Result<std::string> validate_branch_prefix(std::string_view text) {
  const std::string s = base::to_lower(base::trim(text));
  if (s.empty()) return Error("Type how branch names should start, or choose None.");
  if (base::scalar_count(s) > kMaxPrefix) return Error("Keep it under 40 characters.");
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (is_ascii_alnum_lower(c) || c == '-' || c == '_' || c == '.' || c == '/') continue;
    // Every byte before `i` was accepted ASCII, so `i` is at the start of a character and the
    // message can quote it whole.
    return Error(fmt::format("Use letters, digits, - _ . and / only (not \"{}\").",
                             base::to_valid_utf8(character_at(s, i))));
  }
  if (s.starts_with('/') || s.starts_with('.') || s.starts_with('-') || s.find("..") != std::string::npos ||
      s.find("//") != std::string::npos)
    return Error("It can't start with / . or -, or have .. or // in it.");
  std::string_view parts = s;
  while (parts.ends_with('/'))
    parts.remove_suffix(1);
  // Git refuses ref names with such parts, so "team/.x" or "a.lock/b" has to fail here, before a
  // branch is made from it.
  for (std::string_view part : base::split(parts, '/')) {
    if (part.starts_with('.') || part.ends_with('.') || part.ends_with(".lock"))
      return Error("A part between slashes can't start or end with a dot, or end with .lock.");
  }
  if (s.ends_with('-') || s.ends_with('_') || s.ends_with('/')) return s;
  return s + "/";
}

// Validation errors are dropped on purpose of the return type: a bad login or custom text yields
// the default prefix, and the caller gets no message.
std::string effective_branch_prefix(std::string_view kind, std::string_view custom,
                                    std::optional<std::string_view> login) {
  if (kind == "github") {
    if (login && !base::is_blank(*login))
      if (auto prefix = validate_branch_prefix(*login)) return *prefix;
    return std::string(kDefaultBranchPrefix);
  }
  if (kind == "custom") {
    if (auto prefix = validate_branch_prefix(custom)) return *prefix;
    return std::string(kDefaultBranchPrefix);
  }
  if (kind == "none") return {};
  return std::string(kDefaultBranchPrefix);
}

std::string configured_branch_prefix(const platform::DataFolder& data) {
  const platform::Settings settings = platform::read_settings(data);
  const std::optional<std::string>& login = settings.github_login;
  // The views point into `settings`, which lives until the returned string has been built.
  return effective_branch_prefix(settings.branch_prefix_type, settings.branch_prefix,
                                 login ? std::optional<std::string_view>(*login) : std::nullopt);
}

// Git's ref folders can't hold both a branch "team" and a branch "team/x", so each folder level of
// the prefix must be free as a branch name. "team/ada-" tests only "team", as "ada-" merely begins
// the last part; "a/b/" tests "a", then "a/b".
Result<std::string> workspace_branch_prefix(const GitRunner& git, const platform::DataFolder& data,
                                            const std::filesystem::path& repo_root) {
  const std::string prefix = configured_branch_prefix(data);
  const std::size_t slash = prefix.rfind('/');
  // Without a slash, as in "lumo-" or the empty prefix, no folder is needed and git isn't asked.
  if (slash == std::string::npos) return prefix;
  std::string_view folders = detail::trim_chars(std::string_view(prefix).substr(0, slash), "/");
  std::string level;
  for (std::string_view piece : base::split(folders, '/')) {
    if (piece.empty()) continue;
    if (!level.empty()) level += '/';
    level += piece;
    if (ref_exists(git, repo_root, "refs/heads/" + level) ||
        ref_exists(git, repo_root, "refs/remotes/origin/" + level))
      return Error(
          fmt::format("A branch named {} already exists, so branch names can't start with {}. Choose "
                      "another start in Settings → Workspaces → Branch names.",
                      level, prefix));
  }
  return prefix;
}

KnownBranches known_branch_names(const GitRunner& git, const std::filesystem::path& repo_root) {
  KnownBranches known;
  auto output =
      git.run_git(repo_root, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes/origin"});
  if (!output) return known;
  for (std::string_view line : base::split(*output, '\n')) {
    // Lower-casing the whole line first is harmless to the prefix match, as both prefixes are
    // lower-case. A branch found locally and on origin becomes one entry, and the empty piece
    // after the last line feed gives no name.
    if (auto name = short_branch_name(base::to_lower(base::trim(line)))) known.insert(std::move(*name));
  }
  return known;
}

std::optional<std::string> short_branch_name(std::string_view ref) {
  constexpr std::string_view kHeads = "refs/heads/";
  constexpr std::string_view kOrigin = "refs/remotes/origin/";
  if (ref.starts_with(kHeads)) return std::string(ref.substr(kHeads.size()));
  if (ref.starts_with(kOrigin)) return std::string(ref.substr(kOrigin.size()));
  return std::nullopt;
}

// Looks in `known` first, which needs no git process and ignores letter case, then asks git with
// the exact spelling, which also finds branches created after `known` was read.
bool branch_exists(const GitRunner& git, const std::filesystem::path& repo_root, const KnownBranches& known,
                   std::string_view name) {
  const std::string lower = base::to_lower(name);
  if (known.contains(lower)) return true;
  // A known branch inside a folder of this name.
  const std::string folder = lower + "/";
  // In sorted order the first entry not below "fix/" is the only one to look at: if any name
  // starts with "fix/", that one does.
  if (auto it = known.lower_bound(folder); it != known.end() && it->starts_with(folder)) return true;
  // A known branch where this name would need a folder.
  for (std::size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
    // For "a/b/c" this looks up "a", then "a/b".
    if (known.contains(lower.substr(0, slash))) return true;
  }
  const std::string exact(name);
  if (ref_exists(git, repo_root, "refs/heads/" + exact) ||
      ref_exists(git, repo_root, "refs/remotes/origin/" + exact))
    return true;
  return refs_below(git, repo_root, "refs/heads/" + exact + "/") ||
         refs_below(git, repo_root, "refs/remotes/origin/" + exact + "/");
}

// The sources are tried in order of authority, and the first answer wins. "origin/trunk" from
// origin's HEAD is returned as "trunk"; a repository without that ref falls through to the local
// branches.
std::string default_branch(const GitRunner& git, const std::filesystem::path& repo_root) {
  if (auto head = git.run_git(repo_root, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
      head && head->starts_with("origin/"))
    return head->substr(std::string_view("origin/").size());
  if (git_succeeds(git, repo_root, GitArgs{"rev-parse", "--verify", "--quiet"}.revision("refs/heads/main")))
    return "main";
  if (git_succeeds(git, repo_root, GitArgs{"rev-parse", "--verify", "--quiet"}.revision("refs/heads/master")))
    return "master";
  // Success is enough here: an empty answer is returned too, so callers must expect an empty name.
  if (auto current = git.run_git(repo_root, {"branch", "--show-current"})) return *current;
  return "main";
}

Result<void> check_branch_name(const GitRunner& git, const std::filesystem::path& folder,
                               std::string_view name) {
  // Has to come first, since the name is passed to git as a bare argument below.
  TRY(check_not_option(name));
  // check-ref-format takes no "--end-of-options"; the name can't be read as an option now.
  platform::ProcCommand command = git.git_command();
  command.args({"check-ref-format", "--branch", std::string(name)}).set_cwd(folder);
  platform::CommandOutput output = TRY(git.run_command(command));
  // With "--branch" git prints the name it understood, so success alone isn't enough: the output,
  // less its line feed, must equal the input.
  if (!output.status.success() || base::trim(output.out) != name)
    return Error(fmt::format("\"{}\" isn't a branch name git accepts", base::to_valid_utf8(name)),
                 base::ErrorKind::InvalidData);
  return {};
}

}  // namespace lumo::workspace
