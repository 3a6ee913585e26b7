#include "snapshot/SnapshotFiles.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/Console.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessCommand.h"
#include "snapshot/FilteredFiles.h"
#include "snapshot/JournalledFiles.h"
#include "snapshot/ObjectChecks.h"
#include "snapshot/RepoPaths.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPieceSize = 8192;
// Longer link targets than this are refused by the system anyway (PATH_MAX).
constexpr std::uint64_t kLongestLinkTarget = 4096;

// git's output read through one buffer: header lines, then exact runs of content bytes.
class BatchReader {
 public:
  explicit BatchReader(platform::File& pipe) : m_pipe(pipe) {}

  // The bytes up to the next line feed (not included); none at the end of the output.
  Result<std::optional<std::string>> line() {
    std::string text;
    while (true) {
      if (m_at == m_end && !TRY(fill())) {
        if (text.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(text));
      }
      const char* start = m_buffer.data() + m_at;
      const char* stop = m_buffer.data() + m_end;
      const char* feed = std::find(start, stop, '\n');
      text.append(start, feed);
      m_at = static_cast<std::size_t>(feed - m_buffer.data());
      if (feed != stop) {
        ++m_at;
        return std::optional<std::string>(std::move(text));
      }
    }
  }

  // Copies up to `size` bytes into `out`; the number copied (fewer only at the end of the output).
  Result<std::uint64_t> copy(std::uint64_t size, platform::File& out, std::string_view what) {
    std::uint64_t copied = 0;
    while (copied < size) {
      if (m_at == m_end && !TRY(fill())) break;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, m_end - m_at));
      TRY(out.write_all(std::string_view(m_buffer.data() + m_at, take), what));
      m_at += take;
      copied += take;
    }
    return copied;
  }

  // Up to `size` bytes as text (fewer only at the end of the output).
  Result<std::string> read(std::uint64_t size) {
    std::string bytes;
    while (bytes.size() < size) {
      if (m_at == m_end && !TRY(fill())) break;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - bytes.size(), m_end - m_at));
      bytes.append(m_buffer.data() + m_at, take);
      m_at += take;
    }
    return bytes;
  }

  // Drops one byte; false at the end of the output.
  Result<bool> skip_byte() {
    if (m_at == m_end && !TRY(fill())) return false;
    ++m_at;
    return true;
  }

 private:
  Result<bool> fill() {
    const std::size_t got = TRY(platform::read_pipe(m_pipe, m_buffer));
    m_at = 0;
    m_end = got;
    return got != 0;
  }

  platform::File& m_pipe;
  std::array<char, kPieceSize> m_buffer{};
  std::size_t m_at = 0;
  std::size_t m_end = 0;
};

// The size of a batch header "<id> blob <size>"; none when the object is missing or no blob.
std::optional<std::uint64_t> blob_size(std::string_view header) {
  if (header.find(" blob ") == std::string_view::npos) return std::nullopt;
  std::string_view field = header.substr(header.rfind(' ') + 1);
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty() || !std::all_of(field.begin(), field.end(), base::is_ascii_digit)) return std::nullopt;
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), size);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return size;
}

// The temporary file gets the snapshot's executable bit: the read bits of its mode become the
// execute bits too.
Result<void> set_snapshot_mode(platform::File& file, const fs::path& tmp, const TreeChange& change,
                               std::string_view what) {
  if (change.new_mode != "100755") return {};
  auto permissions = platform::file_permissions(tmp);
  if (!permissions) return {};
  std::uint32_t mode = *permissions & 0777;
  return platform::set_file_permissions(file, mode | ((mode & 0444) >> 2), what);
}

// A file or link of the snapshot, complete under its temporary name in the journal folder and
// waiting to be installed at `full`.
struct PreparedFile {
  const TreeChange* change = nullptr;
  fs::path full;
  fs::path tmp;
};

// The temporary files of a write, removed when it goes: those installed are gone already, and
// those a failure left behind go with them.
class PreparedFiles {
 public:
  PreparedFiles() = default;
  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;
  ~PreparedFiles() {
    for (const PreparedFile& file : files) platform::remove_file_quietly(file.tmp);
  }
  std::vector<PreparedFile> files;
};

// Writes the content of `change` into the new temporary file `tmp` (`fill` puts the bytes in)
// and gives it the snapshot's mode. Errors name the path; the temporary file goes when any of it
// fails.
Result<fs::path> write_prepared(const fs::path& tmp, const TreeChange& change,
                                const std::function<Result<void>(platform::File& out, const fs::path& tmp)>& fill) {
  const std::string& rel = change.path;
  auto created = platform::create_exclusive(tmp, platform::WriteAccess::Shared);
  if (!created) return created.error().with_context(rel);
  platform::File out = std::move(*created);
  auto written = [&]() -> Result<void> {
    TRY(fill(out, tmp));
    if (auto moded = set_snapshot_mode(out, tmp, change, tmp.string()); !moded)
      return moded.error().with_context(rel);
    if (auto closed = out.close(tmp.string()); !closed) return closed.error().with_context(rel);
    return {};
  }();
  if (!written) {
    out = platform::File();
    platform::remove_file_quietly(tmp);
    return written.error();
  }
  return tmp;
}

// The same, installed at `full` at once (filtered files, which come one git run at a time).
Result<void> write_and_install(RestoreJournal& journal, const TreeChange& change, const fs::path& full,
                               const std::function<Result<void>(platform::File& out, const fs::path& tmp)>& fill) {
  const fs::path tmp = TRY(write_prepared(journal.next_temp_path(), change, fill));
  auto installed = install_prepared_file(journal, change.path, full, tmp);
  if (!installed) platform::remove_file_quietly(tmp);
  return installed;
}

// Makes the link of `change` (its target is the blob's bytes) under the temporary name `tmp`, to be
// installed like a file: a restore stopped at any point leaves either that temporary link or a
// link its journal records.
Result<fs::path> prepare_link(const fs::path& tmp, const TreeChange& change, std::string_view target) {
  if (auto made = platform::make_symlink(target, tmp); !made) return made.error().with_context(change.path);
  return tmp;
}

// One file of a group: its steps are journalled, its moves wait for the group's flush.
struct GroupedInstall {
  const PreparedFile* file = nullptr;
  std::optional<fs::path> copy;  // where the entry standing at the path goes
  std::string time;              // the prepared file's time, as its "Wrote" step holds it
};

// Installs the prepared files in order. A file whose folder is there, with a file, a link or
// nothing at its path, joins a group: the group journals the steps install_prepared_file would
// ("Saved" or "Created", then "Wrote"), flushes the journal once and then makes the moves, so
// every step is on the disk before its change as before, with one flush for the group rather
// than one per step. Any other file is installed on its own by install_prepared_file.
Result<void> install_prepared_files(RestoreJournal& journal, const std::vector<PreparedFile>& files) {
  struct Hold {
    explicit Hold(RestoreJournal& journal) : journal(journal) { journal.holding_flush = true; }
    ~Hold() { journal.holding_flush = false; }
    RestoreJournal& journal;
  } hold(journal);
  std::vector<GroupedInstall> group;
  auto make_moves = [&]() -> Result<void> {
    if (group.empty()) return {};
    TRY(journal_flush(journal));
    for (const GroupedInstall& entry : group) {
      const std::string& rel = entry.file->change->path;
      const fs::path& full = entry.file->full;
      if (entry.copy)
        if (auto moved = move_file(full, *entry.copy); !moved) return file_error(rel, moved.error());
      if (auto moved = move_file(entry.file->tmp, full); !moved) return file_error(rel, moved.error());
      if (auto placed = platform::read_metadata_no_follow(full); placed && journal_time(*placed) != entry.time)
        TRY(record_wrote(journal, rel, full));
    }
    group.clear();
    return journal_flush(journal);
  };

  for (const PreparedFile& file : files) {
    const std::string& rel = file.change->path;
    auto prepared = platform::read_metadata_no_follow(file.tmp);
    if (!prepared) return file_error(rel, prepared.error());
    auto folder = file.full.has_parent_path() ? platform::read_metadata_no_follow(file.full.parent_path())
                                              : Result<platform::FileMetadata>(Error("no folder"));
    auto standing = platform::read_metadata_no_follow(file.full);
    const bool simple = folder && folder->kind == platform::FileKind::Folder &&
                        (standing ? standing->kind != platform::FileKind::Folder
                                  : standing.error().kind() == base::ErrorKind::NotFound);
    if (!simple) {
      TRY(make_moves());
      journal.holding_flush = false;
      TRY(install_prepared_file(journal, rel, file.full, file.tmp));
      journal.holding_flush = true;
      continue;
    }
    if (standing && standing->kind == platform::FileKind::Regular && prepared->kind == platform::FileKind::Regular &&
        (platform::file_permissions(file.full).value_or(0200) & 0222) == 0) {
      // A read-only file stays read-only.
      std::error_code ec;
      fs::permissions(file.tmp, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
      if (ec) return file_error(rel, Error::from_errno("chmod", file.tmp.string(), ec.value()));
    }
    GroupedInstall entry{&file, std::nullopt, journal_time(*prepared)};
    if (standing) {
      entry.copy = journal.next_saved_path();
      auto held = journal.held.find(rel);
      TRY(journal_append_step(journal, records::step::Saved{rel, file.full.string(), entry.copy->string(),
                                                            standing->size, journal_time(*standing),
                                                            held == journal.held.end() ? Held{} : held->second}));
    } else {
      TRY(journal_append_step(journal, records::step::Created{rel, file.full.string()}));
    }
    TRY(journal_append_step(journal, records::step::Wrote{file.full.string(), prepared->size, entry.time}));
    group.push_back(std::move(entry));
  }
  return make_moves();
}

// A git that streams the blobs, and the thread that feeds it their ids; both are ended and
// waited for when it goes, also after a failure part way.
class BatchGit {
 public:
  BatchGit(platform::ChildProcess child, std::string input, base::Logger& log) : m_child(std::move(child)) {
    m_feeder = base::spawn_named(
        "lumo-cat-batch",
        [this, input = std::move(input)] {
          // A broken pipe means git stopped reading; the reader finds out on its side.
          (void)platform::write_pipe_all(m_child.stdin_pipe(), input);
          m_child.stdin_pipe() = platform::File();
        },
        log);
  }
  BatchGit(const BatchGit&) = delete;
  BatchGit& operator=(const BatchGit&) = delete;
  ~BatchGit() { finish(false); }

  platform::File& output() { return m_child.stdout_pipe(); }

  // Waits for the feeder and git. After a failure git is ended first, so that neither waits on
  // the other.
  void finish(bool complete) {
    if (m_done) return;
    m_done = true;
    if (!complete) {
      (void)m_child.kill();  // it may have ended already; the wait reaps it
      m_child.stdout_pipe() = platform::File();
    }
    if (m_feeder.joinable()) m_feeder.join();
    (void)m_child.wait();  // reaping only: how it ended is not needed
  }

 private:
  platform::ChildProcess m_child;
  std::thread m_feeder;
  bool m_done = false;
};

// Streams the `new_id` blob of each change out of one "cat-file --batch" git into a new temporary
// file or link named by `next_path`, appending each to `out` once it is complete. A failure part
// way leaves the ones read before it in `out`.
Result<void> read_blobs(const GitRunner& git, const fs::path& top, const std::vector<const TreeChange*>& changes,
                        const std::function<fs::path()>& next_path, std::vector<PreparedFile>& out) {
  if (changes.empty()) return {};
  platform::ProcCommand command = git.git_command();
  command.args({"cat-file", "--batch"})
      .set_cwd(top)
      .env("GIT_OPTIONAL_LOCKS", "0")
      .set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Null);
  if (command.setup_error()) return Error("git: " + *command.setup_error());
  auto child = platform::command_spawn(command);
  if (!child) return child.error().with_context("git");
  if (!child->stdout_pipe().is_open()) return Error("git: no output");

  std::string input;
  for (const TreeChange* change : changes) {
    input += change->new_id;
    input += '\n';
  }
  BatchGit batch(std::move(*child), std::move(input), git.logger());
  BatchReader reader(batch.output());
  const WritablePaths writable(top);
  auto read_all = [&]() -> Result<void> {
    for (const TreeChange* change : changes) {
      const std::string& rel = change->path;
      auto header = reader.line();
      if (!header) return header.error().with_context(rel);
      const std::string header_text = header->value_or("");
      if (!base::is_valid_utf8(header_text))
        return Error(fmt::format("{}: stream did not contain valid UTF-8", rel));
      const std::optional<std::uint64_t> size = blob_size(header_text);
      if (!size)
        return Error(fmt::format("{}: git doesn't have that version ({})", rel, base::trim(header_text)));
      fs::path full = TRY(writable.check(rel));

      fs::path tmp;
      if (change->new_mode == kLinkMode) {
        if (*size >= kLongestLinkTarget) return Error(fmt::format("{}: the link's target is too long", rel));
        auto target = reader.read(*size);
        if (!target) return target.error().with_context(rel);
        if (target->size() != *size)
          return Error(fmt::format("{}: git gave {} of {} bytes", rel, target->size(), *size));
        tmp = TRY(prepare_link(next_path(), *change, *target));
      } else {
        tmp = TRY(write_prepared(next_path(), *change, [&](platform::File& file, const fs::path& path) -> Result<void> {
          auto copied = reader.copy(*size, file, path.string());
          if (!copied) return copied.error().with_context(rel);
          if (*copied != *size) return Error(fmt::format("{}: git gave {} of {} bytes", rel, *copied, *size));
          return {};
        }));
      }
      out.push_back(PreparedFile{change, std::move(full), std::move(tmp)});
      if (auto skipped = reader.skip_byte(); !skipped) return skipped.error().with_context(rel);
    }
    return {};
  };
  Result<void> read = read_all();
  batch.finish(read.has_value());
  return read;
}

Result<void> write_plain_files(const GitRunner& git, RestoreJournal& journal, const fs::path& top,
                               const std::vector<const TreeChange*>& plain, const ReadyFiles* ready) {
  // Files written ahead are taken as they are (each path was checked as it was written, as a file
  // read now is); the others are read now, into the journal folder.
  std::vector<PreparedFile> files;
  std::vector<const TreeChange*> unread;
  for (const TreeChange* change : plain) {
    if (std::optional<ReadyFiles::Ready> taken = ready ? ready->file_for(*change) : std::nullopt)
      files.push_back(PreparedFile{change, std::move(taken->full), std::move(taken->tmp)});
    else
      unread.push_back(change);
  }
  // Every file is complete before the first one is installed; after a failure the files read
  // before it are installed all the same (the caller rolls them back).
  PreparedFiles prepared;
  prepared.files.reserve(unread.size());
  Result<void> read = read_blobs(git, top, unread, [&journal] { return journal.next_temp_path(); }, prepared.files);
  files.insert(files.end(), prepared.files.begin(), prepared.files.end());
  TRY(install_prepared_files(journal, files));
  return read;
}

Result<void> write_filtered_files(const GitRunner& git, RestoreJournal& journal, const fs::path& top,
                                  const fs::path& git_dir, const std::vector<const TreeChange*>& changes,
                                  const std::map<std::string, std::string>& filtered,
                                  std::vector<std::string>& left) {
  const FilterDrivers drivers = TRY(read_filter_drivers(git, top, {}));
  const platform::EnvPairs env = TRY(env_ignoring_attributes(git, top, {}));
  NeutralFilterCache cache;
  for (const TreeChange* change : changes) {
    const std::string& rel = change->path;
    const std::string& name = filtered.at(rel);
    bool usable = false;
    if (is_usable_driver_name(name)) {
      auto driver = drivers.find(name);
      usable = driver != drivers.end() && ((driver->second.smudge && !driver->second.smudge->empty()) ||
                                           (driver->second.process && !driver->second.process->empty()));
    }
    if (usable) {
      const Argv leading = TRY(neutral_filter_args(cache, git_dir, name));
      const fs::path full = TRY(check_writable_repo_path(top, rel));
      const GitRunOutput output =
          TRY(run_git_piped(git, top, leading, env, {"cat-file", "--filters", "--path=" + rel, change->new_id}));
      if (output.status == 0) {
        TRY(write_and_install(journal, *change, full, [&](platform::File& out, const fs::path& tmp) -> Result<void> {
          if (auto wrote = out.write_all(output.stdout_bytes, tmp.string()); !wrote)
            return wrote.error().with_context(rel);
          return {};
        }));
        continue;
      }
      // Nobody reads a closed standard stream.
      (void)platform::write_std_stream(platform::StdStream::Err,
                                       fmt::format("[lumo] restore: {}: {}\n", rel, output.stderr_text));
    }
    if (change->status == 'T')
      return Error(fmt::format("{} needs the {} filter to come back, and it doesn't work here", rel,
                               quoted_path(name)));
    left.push_back(rel);
  }
  return {};
}

}  // namespace

bool is_usable_driver_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c) || c == '-' || c == '.' ||
           c == '_';
  });
}

Result<ReadyFiles> ReadyFiles::write(const GitRunner& git, const fs::path& top, const fs::path& git_dir,
                                     const std::vector<TreeChange>& changes) {
  ReadyFiles ready(git_dir / fmt::format("{}{}", kReadyFolderPrefix, base::new_uuid_v4()));
  if (auto made = platform::create_dirs(ready.m_folder, platform::DirAccess::Private); !made) {
    ready.m_folder.clear();
    return made.error();
  }
  std::vector<const TreeChange*> wanted;
  for (const TreeChange& change : changes)
    if (change.new_mode.starts_with("100") || change.new_mode == kLinkMode) wanted.push_back(&change);
  std::vector<PreparedFile> made;
  made.reserve(wanted.size());
  std::size_t count = 0;
  TRY(read_blobs(git, top, wanted,
                 [&] { return ready.m_folder / fmt::format("{}{}", kTempFilePrefix, ++count); }, made));
  for (PreparedFile& file : made)
    ready.m_files.insert_or_assign(file.change->path, Ready{file.change->new_id, file.change->new_mode,
                                                            std::move(file.full), std::move(file.tmp)});
  return ready;
}

ReadyFiles::ReadyFiles(ReadyFiles&& other) noexcept
    : m_folder(std::exchange(other.m_folder, {})), m_files(std::move(other.m_files)) {}

ReadyFiles::~ReadyFiles() {
  if (!m_folder.empty()) (void)platform::remove_tree(m_folder);  // best effort: a leftover does no harm
}

std::optional<ReadyFiles::Ready> ReadyFiles::file_for(const TreeChange& change) const {
  auto found = m_files.find(change.path);
  if (found == m_files.end() || found->second.id != change.new_id || found->second.mode != change.new_mode)
    return std::nullopt;
  return found->second;
}

Result<void> write_snapshot_files(const GitRunner& git, RestoreJournal& journal, const fs::path& top,
                                  const fs::path& git_dir, const std::vector<TreeChange>& changes,
                                  const std::map<std::string, std::string>& filtered, std::vector<std::string>& left,
                                  const ReadyFiles* ready) {
  std::vector<const TreeChange*> plain;
  std::vector<const TreeChange*> with_filter;
  // git never runs a filter on a link.
  for (const TreeChange& change : changes)
    (change.new_mode != kLinkMode && filtered.contains(change.path) ? with_filter : plain).push_back(&change);
  if (!plain.empty()) TRY(write_plain_files(git, journal, top, plain, ready));
  if (!with_filter.empty()) TRY(write_filtered_files(git, journal, top, git_dir, with_filter, filtered, left));
  return {};
}

Result<void> install_prepared_file(RestoreJournal& journal, std::string_view rel, const fs::path& full,
                                   const fs::path& tmp) {
  if (!full.has_parent_path()) return Error(fmt::format("{}: no folder", rel));
  TRY(make_missing_dirs(journal, rel, full.parent_path()));

  auto prepared = platform::read_metadata_no_follow(tmp);
  if (!prepared) return file_error(rel, prepared.error());
  auto standing = platform::read_metadata_no_follow(full);
  if (standing && standing->kind == platform::FileKind::Folder) {
    TRY(journal_append_step(journal, records::step::RemovedDir{full.string()}));
    std::error_code ec;
    fs::remove(full, ec);
    if (ec)
      return Error(fmt::format("{} is a folder with other files in it, and the snapshot has a file there. Move them "
                               "out and try again",
                               rel));
  } else if (standing && standing->kind == platform::FileKind::Regular &&
             prepared->kind == platform::FileKind::Regular &&
             (platform::file_permissions(full).value_or(0200) & 0222) == 0) {
    // A read-only file stays read-only (a link has no mode of its own: changing it would change
    // what it points to).
    std::error_code ec;
    fs::permissions(tmp, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    if (ec) return file_error(rel, Error::from_errno("chmod", tmp.string(), ec.value()));
  }

  if (!TRY(save_aside(journal, rel, full)))
    TRY(journal_append_step(journal, records::step::Created{std::string(rel), full.string()}));

  const std::string time = journal_time(*prepared);
  TRY(journal_append_step(journal, records::step::Wrote{full.string(), prepared->size, time}));
  if (auto moved = move_file(tmp, full); !moved) return file_error(rel, moved.error());

  if (auto placed = platform::read_metadata_no_follow(full); placed && journal_time(*placed) != time)
    TRY(record_wrote(journal, rel, full));
  return {};
}

}  // namespace lumo::snapshot
