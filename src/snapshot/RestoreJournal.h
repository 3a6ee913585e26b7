// The restore journal: a private folder "lumo-restore-<uuid>" in the repository's git folder
// with an append-only file "journal" of steps (one JSON line each, records/RestoreJournal.h) and
// the copies of the files a restore moved aside. A restore appends the step that describes a
// change before it makes the change, so a restore cut short at any point, even by SIGKILL or a
// power cut, can be finished or rolled back from what the file holds. While a restore runs its
// journal file is locked, which is how other processes see that it runs.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/FileAccess.h"
#include "records/JsonValue.h"
#include "records/RestoreJournal.h"
#include "snapshot/SnapshotGit.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct FileMetadata;
}

namespace lumo::snapshot {

using records::Held;
using records::Step;

inline constexpr std::string_view kJournalFolderPrefix = "lumo-restore-";
inline constexpr std::string_view kKeptFolderPrefix = "lumo-kept-";
// A journal folder whose restore ended and whose copies are no longer needed, waiting to be
// removed: anything may remove it at any time.
inline constexpr std::string_view kFinishedFolderPrefix = "lumo-finished-";
inline constexpr std::string_view kJournalFileName = "journal";
inline constexpr std::string_view kSavedCopyPrefix = "saved-";
inline constexpr std::string_view kTempFilePrefix = "tmp-";

// Where a watcher of the journal is called: just before a step is written, and once it is on the
// disk as far as the flush rule takes it. A test that ends the process from here (SIGKILL) finds
// the work tree as a crash at that point would leave it.
enum class StepPoint { BeforeAppend, AfterAppend };
// The step, its number in the journal (from 1) and the point.
using StepHook = std::function<void(const Step& step, std::size_t number, StepPoint point)>;

// The journal of one restore, owned by the restore (or recovery) that uses it.
struct RestoreJournal {
  // The journal file, open and locked; closed once the journal ends, and in a journal read back
  // from disk.
  platform::File file;
  std::filesystem::path folder;
  // The work tree's top folder, where git runs when a step is undone.
  std::filesystem::path top;
  std::vector<Step> steps;
  // What the restore knows of the content at each path it may move aside (Any when absent).
  std::map<std::string, Held> held;
  // Names drawn so far for saved copies and temporary files alike.
  std::uint64_t saved_count = 0;
  StepHook hook;
  // While set, steps are written without being flushed, and `unflushed` says some are waiting:
  // a group of files journals all its steps, flushes them at once (journal_flush) and only then
  // touches the work tree, so each step still reaches the disk before the change it describes.
  bool holding_flush = false;
  bool unflushed = false;

  // Draws the next number: the path of the saved copy "saved-<n>", or of the temporary file
  // "tmp-<n>", in the journal folder.
  std::filesystem::path next_saved_path();
  std::filesystem::path next_temp_path();
};

// Makes "lumo-restore-<uuid>" in `git_dir` with its journal file, locks the file and writes the
// "Begin" step (the cut plan `op`, the top folder and the paths the restore means to change).
// When the Begin step can't be written the folder stays for recovery.
Result<RestoreJournal> begin_restore_journal(const std::filesystem::path& git_dir, const std::filesystem::path& top,
                                             records::JsonValue op, std::vector<std::string> plan,
                                             StepHook hook = {});

// Appends one step as one write. The first 255 steps, every 32nd after them and every "Applied"
// step are flushed to the disk before this returns. Fails with "this restore's journal is closed"
// on a closed journal and with "path contains invalid UTF-8 characters" for a path that is not
// text; the file is then unchanged.
Result<void> journal_append_step(RestoreJournal& journal, Step step);

// Puts the steps written while the journal held its flush on the disk; nothing when none wait.
Result<void> journal_flush(RestoreJournal& journal);

// Whether appending the step numbered `number` (from 1) flushes the journal to the disk: the
// first 255 steps, every 32nd step after them, and every "Applied" step.
bool journal_flushes_step(const Step& step, std::size_t number);

// Takes over the removal of a finished journal's folder, under its "lumo-finished-" name.
using RemoveLater = std::function<void(std::filesystem::path)>;

// Closes the file and removes the folder with all it holds; errors are ignored. With
// `remove_later`, the folder is renamed "lumo-finished-<uuid>" (no journal any more) and handed
// to it instead; a folder that can't be renamed is removed at once.
void discard_journal_folder(RestoreJournal&& journal, const RemoveLater& remove_later = {});
// Leaves the folder for the user: removes its "tmp-" files, closes the file and renames the
// folder to "lumo-kept-<uuid>". Gives the folder's new path, or its old one when the rename failed.
std::filesystem::path keep_journal_folder(RestoreJournal&& journal);

// Ends a restore that worked: the saved copies whose content is known to be safe elsewhere (a git
// blob, or a salted print) are checked against it. When all match, the folder is discarded and
// nothing is returned; otherwise the folder is kept and the message names the paths that changed
// while Lumo was restoring. Copies that are no plain file, and "Any" copies, are never named.
// `remove_later` goes to discard_journal_folder.
std::optional<std::string> hash_saved_files(RestoreJournal&& journal, const GitRunner& git,
                                            const RemoveLater& remove_later = {});

// A file's last-write time in the journal's form: nanoseconds since 1970 as decimal text, empty
// for a time before 1970.
std::string journal_time(const platform::FileMetadata& metadata);

// A journal read back from its folder: no open file, `top` from its first "Begin" step.
struct StoredJournal {
  RestoreJournal journal;
  // The cut plan of that first "Begin" step.
  records::JsonValue op;
  // A line that does not read is followed by more than white space: the file was damaged in its
  // middle, not merely cut short at its end.
  bool damaged = false;
};
// Reads the journal of `folder` (the clock times the retries of a busy open). Reading stops at the first line that does not read (a torn last
// line is normal after a crash). Fails when the file can't be read or no "Begin" step was read:
// such a journal stands for no restore Lumo can act on.
Result<StoredJournal> read_journal_folder(const std::filesystem::path& folder, base::Clock& clock);

// Whether another process holds the journal file of `folder` locked (a restore is running there);
// a lock that can't be tested counts as held, a journal file that can't be opened as free.
bool journal_is_locked(const std::filesystem::path& folder, base::Clock& clock);

}  // namespace lumo::snapshot
