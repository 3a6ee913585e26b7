/*
 * Runs git as a child process and turns its output into answers about a repository: where it lies,
 * its salt, an environment without attribute files. Calls that need git's raw output go through
 * run_git_piped, and most of them through run_git_piped_ok, which makes a non-zero exit an error.
 * A per-thread map lets a restore ask for a folder's location and commit texts again without a git
 * run; remember_repo_location must add the folder before remember_commit_text keeps anything for
 * it. The rest digests files in pieces and names, deletes and ages out temporary files in the git
 * folder.
 */
#include "snapshot/SnapshotGit.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/ChildHeap.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

std::string lossy_trimmed(std::string_view bytes) { return std::string(base::trim(base::to_valid_utf8(bytes))); }

// What is known of a folder whose repository the calling thread holds for a restore.
struct HeldFolder {
  RepoLocation location;
  std::map<std::string, std::string, std::less<>> commit_texts;  // full commit id -> its text
};

// Folder text -> what is known of it.
std::map<std::string, HeldFolder, std::less<>>& remembered_locations() {
  // One map per thread, so no lock is needed, and what one thread remembers is never seen by
  // another. Keys are the folder's text as given: the same folder spelt another way is a miss.
  thread_local std::map<std::string, HeldFolder, std::less<>> folders;
  return folders;
}

}  // namespace

// Upper-case digits are refused, as are short ids and ref names; 40 digits is a SHA-1 id, 64 a
// SHA-256 one.
bool is_full_object_id(std::string_view id) {
  return (id.size() == 40 || id.size() == 64) &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An error comes back only when the command couldn't be run; a git that ran and failed is a normal
// result with its status set. `leading` stands before `args` because git takes its global options,
// such as "-c", only ahead of the subcommand.
Result<GitRunOutput> run_git_piped(const GitRunner& git, const fs::path& folder, const Argv& leading,
                                   const platform::EnvPairs& env, const Argv& args, std::optional<std::string> input) {
  platform::ProcCommand command = git.git_command();
  // The runs here read and write whole indexes and write many objects: freed memory is kept
  // for reuse. The caller's own variables come last and win.
  command.args(leading).args(args).set_cwd(folder).envs(platform::short_child_heap_env()).envs(env);
  if (input) command.set_input(std::move(*input));
  platform::CommandOutput output = TRY(git.run_command(command));
  GitRunOutput result;
  result.stdout_bytes = std::move(output.out);
  // A git ended by signal 9 has no exit code and gives 128 + 9 = 137. With neither code nor signal
  // the status is 128, so it never passes for success.
  if (output.status.code)
    result.status = static_cast<std::uint32_t>(*output.status.code);
  else
    result.status = 128u + static_cast<std::uint32_t>(output.status.signal.value_or(0));
  result.stderr_text = lossy_trimmed(output.err);
  return result;
}

Result<std::string> run_git_piped_ok(const GitRunner& git, const fs::path& folder, const Argv& leading,
                                     const platform::EnvPairs& env, const Argv& args, std::optional<std::string> input) {
  GitRunOutput output = TRY(run_git_piped(git, folder, leading, env, args, std::move(input)));
  // Standard output is dropped on failure, and a git that failed silently gives an error with an
  // empty text.
  if (output.status != 0) return Error(std::move(output.stderr_text));
  return std::move(output.stdout_bytes);
}

std::string git_output_text(std::string_view bytes) { return lossy_trimmed(bytes); }

void remember_repo_location(const fs::path& folder, const RepoLocation& location) {
  auto [it, added] = remembered_locations().try_emplace(folder.string());
  // Remembering a folder again with the same git folder keeps the entry and its commit texts.
  // Another git folder replaces the whole entry, since texts read from the old repository must not
  // answer for the new one.
  if (added || it->second.location.git_dir != location.git_dir) it->second = HeldFolder{location, {}};
}

void forget_repo_locations(std::string_view git_dir) {
  // Compared as base::path_text gives it, the form git_dir_of returns; several folders of one
  // repository go together.
  std::erase_if(remembered_locations(),
                [&](const auto& entry) { return base::path_text(entry.second.location.git_dir) == git_dir; });
}

std::optional<std::string> remembered_commit_text(const fs::path& folder, std::string_view commit) {
  const auto& remembered = remembered_locations();
  auto it = remembered.find(folder.string());
  if (it == remembered.end()) return std::nullopt;
  auto text = it->second.commit_texts.find(commit);
  if (text == it->second.commit_texts.end()) return std::nullopt;
  return text->second;
}

void remember_commit_text(const fs::path& folder, std::string_view commit, const std::string& text) {
  auto it = remembered_locations().find(folder.string());
  // Short ids and refs are dropped without a word, because what they name can change while the
  // entry lives.
  if (it != remembered_locations().end() && is_full_object_id(commit))
    it->second.commit_texts.insert_or_assign(std::string(commit), text);
}

Result<RepoLocation> locate_git_repo(const GitRunner& git, const fs::path& folder, const platform::EnvPairs& env) {
  // Variables can move the repository (GIT_DIR, GIT_WORK_TREE, a config of core.worktree...).
  if (env.empty()) {
    // A miss is not stored here: only remember_repo_location fills the map.
    const auto& remembered = remembered_locations();
    if (auto it = remembered.find(folder.string()); it != remembered.end()) return it->second.location;
  }
  const Argv questions = {"--absolute-git-dir", "--show-toplevel", "--show-prefix"};
  Argv args = {"rev-parse"};
  args.insert(args.end(), questions.begin(), questions.end());
  const std::string text = base::to_valid_utf8(TRY(run_git_piped_ok(git, folder, {}, env, args)));
  // Git ends each answer with a line end and keeps the paths as they are: a folder whose name
  // ends in a space stays whole, and one whose name holds a line break gives more lines than
  // answers, which are then asked one at a time.
  std::vector<std::string> answers;
  const auto line_ends = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  // At the top of the work tree the prefix is an empty line: "/r/.git\n/r\n\n" has three line
  // ends, and without the last one it splits into "/r/.git", "/r" and "". Trimming the text would
  // lose that third answer.
  if (line_ends == questions.size() && text.ends_with('\n')) {
    for (std::string_view line : base::split(std::string_view(text).substr(0, text.size() - 1), '\n'))
      answers.emplace_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
  } else if (line_ends > questions.size()) {
    // With one question per run the whole output is one answer, so only its final line end is cut
    // and line breaks inside a path stay.
    for (const std::string& question : questions) {
      std::string answer =
          base::to_valid_utf8(TRY(run_git_piped_ok(git, folder, {}, env, {"rev-parse", question})));
      if (answer.ends_with('\n')) answer.pop_back();
      answers.push_back(std::move(answer));
    }
  }
  // Fewer line ends than questions leave `answers` empty and end here. An empty prefix is valid,
  // so it isn't checked.
  if (answers.size() != questions.size() || answers[0].empty() || answers[1].empty())
    return Error("git didn't say where the repo is");
  RepoLocation location;
  location.git_dir = std::move(answers[0]);
  location.top_level = std::move(answers[1]);
  location.prefix = std::move(answers[2]);
  return location;
}

std::optional<std::string> git_dir_of(const GitRunner& git, const fs::path& folder) {
  auto location = locate_git_repo(git, folder);
  if (!location) return std::nullopt;
  return base::path_text(location->git_dir);
}

Result<platform::EnvPairs> env_ignoring_attributes(const GitRunner& git, const fs::path& folder,
                                                   const platform::EnvPairs& env) {
  // The empty string gives mktree an empty standard input, from which it writes the empty tree and
  // prints its id. Asking git, rather than using a fixed id, suits both SHA-1 and SHA-256
  // repositories.
  std::string out = TRY(run_git_piped_ok(git, folder, {}, env, {"mktree"}, std::string()));
  platform::EnvPairs result = env;
  result.emplace_back("GIT_ATTR_SOURCE", git_output_text(out));
  return result;
}

std::string repo_salt(const GitRunner& git, const fs::path& folder) {
  fs::path common = folder / ".git";
  if (auto answer = git.run_git_path(folder, {"rev-parse", "--git-common-dir"})) {
    fs::path dir(std::move(*answer));
    // Git may answer relative to the folder it ran in: for "/r/src" the answer "../.git" becomes
    // "/r/src/../.git".
    common = dir.is_absolute() ? dir : folder / dir;
  }
  const fs::path file = common / "lumo-salt";
  auto read_text = [&file]() -> std::optional<std::string> {
    auto handle = platform::open_read(file);
    if (!handle) return std::nullopt;
    auto bytes = handle->read_to_end(file.string());
    if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
  };
  if (auto text = read_text()) return *text;
  // Two UUID texts of 36 characters make the 72.
  const std::string fresh = base::new_uuid_v4() + base::new_uuid_v4();
  // Create-new: a salt that another process wrote meanwhile wins.
  if (auto handle = platform::create_exclusive(file, platform::WriteAccess::Shared))
    (void)handle->write_all(fresh, file.string());  // read back below: a failed write shows there
  // Reading the file again, instead of returning `fresh`, makes processes that raced to create it
  // agree on one salt. If it still can't be read, each call returns a different salt, and
  // fingerprints made with them won't match.
  if (auto text = read_text()) return *text;
  return fresh;
}

void remove_stale_temp_files(const fs::path& git_dir) {
  std::error_code ec;
  fs::directory_iterator it(git_dir, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    const bool folder = name.starts_with(kReadyFolderPrefix);
    if (!folder && !name.starts_with(kTempIndexPrefix) && !name.starts_with(kTempAttributesPrefix) &&
        !name.starts_with(kTempCheckPrefix))
      continue;
    std::error_code time_ec;
    auto changed = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    // The age is cut to whole seconds: 600.9 s counts as 600 and stays, 601 s goes. Younger
    // entries may belong to a process still at work; a time in the future gives a negative age and
    // stays too.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - changed).count() <= 600) continue;
    std::error_code remove_ec;
    if (folder)
      (void)platform::remove_tree(it->path());  // best effort: a leftover does no harm
    else
      fs::remove(it->path(), remove_ec);
  }
}

Result<std::string> digest_open_file(base::DigestKind kind, std::string_view prefix, const platform::File& file,
                                     std::string_view what, std::uint64_t* bytes) {
  base::DigestStream digest(kind);
  digest.add(prefix);
  std::vector<char> buffer(65536);
  // Reading goes on until a read gives 0 bytes, so short reads are fine. A file of 70000 bytes may
  // come as 65536, 4464 and 0, and `bytes` gets 70000, without the prefix; on a read error it is
  // left untouched.
  for (std::uint64_t offset = 0;;) {
    auto n = platform::read_at(file, offset, buffer.data(), buffer.size());
    if (!n) return n.error().with_context(what);
    if (*n == 0) {
      if (bytes) *bytes = offset;
      return digest.hex();
    }
    digest.add(std::string_view(buffer.data(), *n));
    offset += *n;
  }
}

Result<std::string> sha256_file_with_prefix(std::string_view prefix, const fs::path& file) {
  platform::File handle = TRY(platform::open_read(file));
  return digest_open_file(base::DigestKind::Sha256, prefix, handle, file.string());
}

// A moved-from path has no guaranteed value, so it is cleared: the destructor takes an empty path
// as owning nothing, and the file isn't deleted while the new owner uses it.
TempGitFile::TempGitFile(TempGitFile&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

TempGitFile::~TempGitFile() {
  if (m_path.empty()) return;
  std::error_code ec;
  fs::remove(m_path, ec);
  // Git writes an index through "<name>.lock" beside it, and one that was killed can leave that
  // behind. `+=` appends to the file name, where `/=` would add a path component.
  fs::path lock = m_path;
  lock += ".lock";
  fs::remove(lock, ec);
}

// Only makes the name; no file is created.
fs::path new_temp_git_path(const fs::path& git_dir, std::string_view prefix) {
  return git_dir / (std::string(prefix) + base::new_uuid_v4());
}

}  // namespace lumo::snapshot
