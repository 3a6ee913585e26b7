#include "snapshot/RestoreJournal.h"

#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "platform/WholeFileLock.h"
#include "snapshot/ObjectChecks.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

namespace lumo::snapshot {

namespace {

// The first steps each reach the disk before the restore goes on; after them only every 32nd
// does (and "Applied"), so a power cut loses at most 31 steps of a long restore, which recovery
// knows (a journal of 256 or more steps without "Applied" may be cut short).
constexpr std::size_t kFlushEveryStepUpTo = 255;
constexpr std::size_t kFlushEvery = 32;

Error folder_error(const std::filesystem::path& folder, const Error& error) {
  return error.with_context(folder.string());
}

std::filesystem::path kept_name(const std::filesystem::path& folder) {
  std::string name = folder.filename().string();
  for (auto at = name.find(kJournalFolderPrefix); at != std::string::npos;
       at = name.find(kJournalFolderPrefix, at + kKeptFolderPrefix.size()))
    name.replace(at, kJournalFolderPrefix.size(), kKeptFolderPrefix);
  return folder.parent_path() / name;
}

}  // namespace

bool journal_flushes_step(const Step& step, std::size_t number) {
  return std::holds_alternative<records::step::Applied>(step) || number <= kFlushEveryStepUpTo ||
         number % kFlushEvery == 0;
}

std::filesystem::path RestoreJournal::next_saved_path() {
  ++saved_count;
  return folder / fmt::format("{}{}", kSavedCopyPrefix, saved_count);
}

std::filesystem::path RestoreJournal::next_temp_path() {
  ++saved_count;
  return folder / fmt::format("{}{}", kTempFilePrefix, saved_count);
}

Result<RestoreJournal> begin_restore_journal(const std::filesystem::path& git_dir, const std::filesystem::path& top,
                                             records::JsonValue op, std::vector<std::string> plan, StepHook hook) {
  const std::filesystem::path folder = git_dir / fmt::format("{}{}", kJournalFolderPrefix, base::new_uuid_v4());
  if (auto made = platform::create_dirs(folder, platform::DirAccess::Private); !made)
    return folder_error(folder, made.error());
  const std::filesystem::path path = folder / kJournalFileName;
  auto file = platform::create_exclusive(path, platform::WriteAccess::Private);
  if (!file) return folder_error(folder, file.error());
  // The folder's and the file's names reach the disk before any step does, so a power cut never
  // leaves steps in a file that recovery can't find.
  if (auto synced = platform::sync_folder(folder); !synced) return folder_error(folder, synced.error());
  if (auto synced = platform::sync_folder(git_dir); !synced) return folder_error(folder, synced.error());
  if (auto locked = platform::lock_whole_file(*file, path.string()); !locked)
    return folder_error(folder, locked.error());

  RestoreJournal journal;
  journal.file = std::move(*file);
  journal.folder = folder;
  journal.top = top;
  journal.hook = std::move(hook);
  TRY(journal_append_step(journal, records::step::Begin{std::move(op), top.string(), std::move(plan)}));
  return journal;
}

Result<void> journal_append_step(RestoreJournal& journal, Step step) {
  if (!journal.file.is_open()) return Error("this restore's journal is closed");
  std::string line = TRY(records::journal_step_line(step));
  const std::size_t number = journal.steps.size() + 1;
  if (journal.hook) journal.hook(step, number, StepPoint::BeforeAppend);
  const std::string what = (journal.folder / kJournalFileName).string();
  if (auto written = journal.file.write_all(line, what); !written) return folder_error(journal.folder, written.error());
  journal.steps.push_back(std::move(step));
  if (journal.holding_flush) {
    journal.unflushed = true;
  } else if (journal_flushes_step(journal.steps.back(), number)) {
    if (auto synced = journal.file.sync(what); !synced) return synced.error();
  }
  if (journal.hook) journal.hook(journal.steps.back(), number, StepPoint::AfterAppend);
  return {};
}

Result<void> journal_flush(RestoreJournal& journal) {
  if (!journal.unflushed) return {};
  if (!journal.file.is_open()) return Error("this restore's journal is closed");
  if (auto synced = journal.file.sync((journal.folder / kJournalFileName).string()); !synced)
    return synced.error();
  journal.unflushed = false;
  return {};
}

void discard_journal_folder(RestoreJournal&& journal, const RemoveLater& remove_later) {
  RestoreJournal ending = std::move(journal);
  (void)ending.file.close("journal");  // the journal is read back whole or not at all
  const std::string name = ending.folder.filename().string();
  if (remove_later && name.starts_with(kJournalFolderPrefix)) {
    // One rename ends the journal (recovery looks for its name no more); freeing the copies it
    // held may take the file system a while, which nobody needs to wait for. A crash before the
    // rename leaves the journal, which recovery ends as before.
    const std::filesystem::path finished =
        ending.folder.parent_path() / (std::string(kFinishedFolderPrefix) + name.substr(kJournalFolderPrefix.size()));
    if (platform::rename_no_replace(ending.folder, finished)) {
      remove_later(finished);
      return;
    }
  }
  (void)platform::remove_tree(ending.folder);  // best effort: a leftover does no harm
}

std::filesystem::path keep_journal_folder(RestoreJournal&& journal) {
  RestoreJournal ending = std::move(journal);
  if (auto names = platform::list_folder(ending.folder)) {
    for (const auto& name : *names)
      // Best effort: a leftover does no harm.
      if (name.starts_with(kTempFilePrefix)) (void)platform::remove_file(ending.folder / name);
  }
  const std::filesystem::path kept = kept_name(ending.folder);
  (void)ending.file.close("journal");  // the journal is read back whole or not at all
  if (!platform::rename_no_replace(ending.folder, kept)) return ending.folder;
  return kept;
}

std::optional<std::string> hash_saved_files(RestoreJournal&& journal, const GitRunner& git,
                                            const RemoveLater& remove_later) {
  RestoreJournal ending = std::move(journal);
  auto is_plain_file = [](const std::string& path) {
    auto metadata = platform::read_metadata_no_follow(path);
    return metadata && metadata->kind == platform::FileKind::Regular;
  };
  std::vector<const records::step::Saved*> blobs;
  std::vector<const records::step::Saved*> prints;
  for (const auto& step : ending.steps) {
    const auto* saved = std::get_if<records::step::Saved>(&step);
    if (!saved || saved->held.kind == Held::Kind::Any || !is_plain_file(saved->saved)) continue;
    (saved->held.kind == Held::Kind::Blob ? blobs : prints).push_back(saved);
  }

  std::vector<std::string> changed;
  // The raw id of each copy, in the object format of the id it is compared with; a copy that
  // can't be read is kept.
  for (const auto* saved : blobs) {
    auto id = hash_blob_file(saved->saved, saved->held.text.size());
    if (!id || *id != saved->held.text) changed.push_back(saved->rel);
  }
  if (!prints.empty()) {
    const std::string salt = repo_salt(git, ending.top);
    for (const auto* saved : prints) {
      auto print = sha256_file_with_prefix(salt, saved->saved);
      if (!print || *print != saved->held.text) changed.push_back(saved->rel);
    }
  }

  if (changed.empty()) {
    discard_journal_folder(std::move(ending), remove_later);
    return std::nullopt;
  }
  std::string names;
  for (const auto& rel : changed) names += (names.empty() ? "" : ", ") + rel;
  const std::filesystem::path kept = keep_journal_folder(std::move(ending));
  return fmt::format("{} changed while Lumo was restoring, so the version it replaced is kept in {}.", names,
                     kept.string());
}

std::string journal_time(const platform::FileMetadata& metadata) {
  if (metadata.mtime_sec < 0) return "";
  auto nanoseconds = static_cast<unsigned __int128>(metadata.mtime_sec) * 1'000'000'000u + metadata.mtime_nsec;
  // Decimal text of a number that may pass 2^64 only in the far future.
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanoseconds % 10)));
    nanoseconds /= 10;
  } while (nanoseconds != 0);
  return digits;
}

Result<StoredJournal> read_journal_folder(const std::filesystem::path& folder, base::Clock& clock) {
  auto file = platform::open_read_retry(folder / kJournalFileName, clock);
  if (!file) return folder_error(folder, file.error());
  std::string bytes = TRY(file->read_to_end((folder / kJournalFileName).string()));
  records::JournalSteps read = records::read_journal_steps(bytes);
  const records::step::Begin* begin = records::journal_begin(read.steps);
  if (!begin)
    return Error(fmt::format("{}: its journal holds no step Lumo can read", folder.string()),
                 base::ErrorKind::InvalidData);

  StoredJournal stored;
  stored.op = begin->op;
  stored.damaged = read.non_blank_after;
  stored.journal.folder = folder;
  stored.journal.top = std::filesystem::path(begin->top);
  stored.journal.steps = std::move(read.steps);
  return stored;
}

bool journal_is_locked(const std::filesystem::path& folder, base::Clock& clock) {
  auto file = platform::open_read_retry(folder / kJournalFileName, clock);
  if (!file) return false;
  auto free = platform::try_lock_whole_file(*file, (folder / kJournalFileName).string());
  // The test lock goes with the file, closed here.
  return !free || !*free;
}

}  // namespace lumo::snapshot
