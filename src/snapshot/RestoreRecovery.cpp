/*
 * Scans a repository's git folder for what interrupted restores left there and settles each
 * leftover in turn while holding the repository's restore slot. A journal folder passes a lock
 * test, is read, has its recorded top compared with the present one and its steps checked, and
 * only then is finished or rolled back. The journal is moved along to the call that ends its
 * folder's story by keeping it, discarding it or settling its saved copies. A refusal comes back
 * as an error and ends the scan; other results become messages for the user.
 */
#include "snapshot/RestoreRecovery.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "snapshot/ChatCut.h"
#include "snapshot/JournalCheck.h"
#include "snapshot/JournalRollback.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/RestoreJournal.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

namespace lumo::snapshot {

namespace fs = std::filesystem;
namespace step = records::step;

namespace {

// A journal of this many steps may have lost its last ones to a power cut: only every 32nd step
// after the first 255 reaches the disk at once (RestoreJournal.cpp).
constexpr std::size_t kMayBeCutShortFrom = 256;
constexpr std::size_t kShortListLength = 5;

// The first five paths, and how many more there are.
std::string short_list(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kShortListLength; ++i) out += (i == 0 ? "" : ", ") + paths[i];
  // Seven paths give the first five and " and 2 more"; exactly five give no tail.
  if (paths.size() > kShortListLength) out += fmt::format(" and {} more", paths.size() - kShortListLength);
  return out;
}

// Names every path, however many: it serves the message for a record that counts as whole, where
// short_list serves the one for a long or damaged record.
std::string comma_joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
  return out;
}

bool has_saved_copies(const fs::path& folder) {
  auto names = platform::list_folder(folder);
  return names && std::any_of(names->begin(), names->end(),
                              [](const std::string& name) { return name.starts_with(kSavedCopyPrefix); });
}

// The plan of the last "Begin" step without the paths that a "Saved" or "Created" step confirms:
// what a journal cut short may have changed without a record of it.
std::vector<std::string> unconfirmed_paths(const std::vector<Step>& steps) {
  // Points into `steps`, and a later "Begin" replaces an earlier one. Confirmations are gathered
  // from all steps, whichever "Begin" they follow. With a plan of a, b and c, a "Saved" for a and
  // a "Created" for c, the answer is b.
  const step::Begin* last_begin = nullptr;
  std::set<std::string> confirmed;
  for (const auto& s : steps) {
    if (const auto* begin = std::get_if<step::Begin>(&s)) last_begin = begin;
    if (const auto* saved = std::get_if<step::Saved>(&s)) confirmed.insert(saved->rel);
    if (const auto* created = std::get_if<step::Created>(&s)) confirmed.insert(created->rel);
  }
  std::vector<std::string> paths;
  // Without a "Begin" there is no plan to compare with, so no path can be named as unconfirmed.
  if (!last_begin) return paths;
  for (const auto& path : last_begin->plan)
    if (!confirmed.contains(path)) paths.push_back(path);
  return paths;
}

// A folder whose journal stands for no restore: removed when it holds nothing else, otherwise
// kept for the user.
std::optional<RestoreOutcome> set_aside_unusable(const fs::path& folder) {
  auto names = platform::list_folder(folder);
  // An empty list passes all_of too, so an empty folder is removed just like one that holds the
  // journal file alone.
  if (!names || std::all_of(names->begin(), names->end(),
                            [](const std::string& name) { return name == kJournalFileName; })) {
    (void)platform::remove_tree(folder);  // best effort: a leftover does no harm
    // No outcome: the user hears nothing about a folder that held nothing of theirs.
    return std::nullopt;
  }
  // Nothing could be read, so this journal carries only the folder, for keep_journal_folder to
  // take over and give the place named in the message.
  RestoreJournal journal;
  journal.folder = folder;
  const fs::path kept = keep_journal_folder(std::move(journal));
  return RestoreOutcome{
      fmt::format("An earlier restore stopped part way and left files behind. Lumo has put them in {} and "
                  "changed nothing else.",
                  kept.string()),
      records::JsonValue()};
}

bool same_top(const fs::path& recorded, const fs::path& top) {
  auto a = platform::canonical_path(recorded);
  auto b = platform::canonical_path(top);
  // Canonical paths make two spellings of one folder equal. When neither resolves the tops count
  // as the same; when just one does, they count as different.
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// Besides wording the message, this decides what becomes of the journal folder: each way out hands
// the journal to exactly one of keep_journal_folder and discard_journal_folder. It runs after the
// rollback, so the saved copies it finds are those still in the folder by then.
std::string rolled_back_message(const std::vector<std::string>& changed, bool cut_short,
                                const std::vector<std::string>& unconfirmed, RestoreJournal&& journal) {
  // Read before any branch moves the journal away.
  const bool saved_left = has_saved_copies(journal.folder);
  if (cut_short) {
    const std::string except =
        changed.empty() ? "" : fmt::format(", except {}: they changed since, so they stay as they are", short_list(changed));
    // Even with every planned path confirmed, the index and the case of names remain in doubt, as
    // those lost steps would leave no trace in the plan.
    const std::string unsure = unconfirmed.empty() ? "the index and the case of file names"
                                                   : fmt::format("{} (and the index for them)", short_list(unconfirmed));
    std::string moved;
    if (!changed.empty() || saved_left)
      moved = fmt::format(" The files it had moved are in {}.", keep_journal_folder(std::move(journal)).string());
    else
      discard_journal_folder(std::move(journal));
    return fmt::format(
        "Lumo was closed in the middle of a long restore, and the end of its record may be cut short (a power cut "
        "can do that). It put back everything it had a record of{}, but it can't confirm {}: check them.{}",
        except, unsure, moved);
  }
  if (!changed.empty()) {
    const fs::path kept = keep_journal_folder(std::move(journal));
    return fmt::format(
        "Lumo was closed in the middle of a restore, and the files went back as they were, except {}: they changed "
        "since, so they stay as they are. The earlier versions are in {}.",
        comma_joined(changed), kept.string());
  }
  // No path was refused, yet copies remain: the steps read don't account for them, so the folder
  // must be kept or their content would go with it.
  if (saved_left) {
    const fs::path kept = keep_journal_folder(std::move(journal));
    return fmt::format(
        "Lumo was closed in the middle of a restore, and its record of it was cut short. Check your files: it put "
        "back all it had a record of, and the other files it had moved are in {}.",
        kept.string());
  }
  discard_journal_folder(std::move(journal));
  return "Lumo was closed in the middle of a restore. The files are back as they were before it, so you can try "
         "again.";
}

Result<std::optional<RestoreOutcome>> recover_folder(const GitRunner& git, const platform::DataFolder& data,
                                                     const RepoLocation& location, const fs::path& folder,
                                                     const std::optional<fs::path>& project) {
  // Comes before the reading: a locked journal belongs to a restore still under way, and must be
  // neither read as abandoned nor rolled back.
  if (journal_is_locked(folder, data.clock()))
    return Error("Another copy of Lumo is restoring files in this folder. Try again when it's done.");

  auto stored = read_journal_folder(folder, data.clock());
  if (!stored) return set_aside_unusable(folder);
  // Only these two members are moved out; `stored->damaged` is still read further down.
  RestoreJournal journal = std::move(stored->journal);
  records::JsonValue op = std::move(stored->op);

  // The recorded steps belong to the top folder of that time, so they are not replayed against
  // another. This is an outcome, not an error: the folder is kept and the scan goes on.
  if (!same_top(journal.top, location.top_level)) {
    const fs::path kept = keep_journal_folder(std::move(journal));
    return RestoreOutcome{fmt::format("An earlier restore stopped part way, and this folder has moved since, so Lumo "
                                      "can't take it back. Check your files: the originals it had moved are in {}.",
                                      kept.string()),
                          std::move(op)};
  }

  // Must pass before any step is acted on. On refusal the journal is neither kept aside nor
  // discarded, so its folder stays in place and the next call meets it again.
  if (auto checked = check_journal_steps(journal, JournalCheckContext{git, data, project}); !checked)
    return checked.error().with_message(
        fmt::format("An earlier restore stopped part way, and Lumo won't act on its record in {}: {}. "
                    "Nothing was changed. Look "
                    "in that folder for files you want to keep, then remove it: until then Lumo won't "
                    "restore files here.",
                    folder.string(), checked.error().message()));

  // Looked for before any rollback, since an "Applied" step means the new files are complete and
  // taking them back would undo a restore that worked. The first one found settles the folder.
  for (const auto& s : journal.steps) {
    const auto* applied = std::get_if<step::Applied>(&s);
    if (!applied) continue;
    // The files are in place: only the chat's record and the saved copies are left to settle.
    const records::JsonValue after = applied->after;
    std::string message = "Lumo was closed just as a restore ended. It had worked, and it's finished now.";
    // A failure here changes only the message; the saved copies are settled either way.
    if (!cut_chat_history(after, git, data))
      message =
          "Lumo was closed just as a restore ended. Its files are in place, but Lumo couldn't write the "
          "chat's transcript, so the chat doesn't show it.";
    if (auto kept = hash_saved_files(std::move(journal), git)) message += " " + *kept;
    return RestoreOutcome{std::move(message), std::move(op)};
  }

  // 255 steps with an undamaged record count as whole; 256 count as perhaps cut short, even when
  // all of them read well.
  const bool cut_short = journal.steps.size() >= kMayBeCutShortFrom || stored->damaged;
  const std::vector<std::string> unconfirmed = unconfirmed_paths(journal.steps);
  // On failure the journal is not handed on, so its folder is not discarded here and a later call
  // can try again.
  auto changed = roll_back_journal(journal, git);
  if (!changed)
    return changed.error().with_message(
        fmt::format("An earlier restore stopped part way and can't be taken back yet ({}). Nothing else was "
                    "changed. Close what "
                    "holds those files and try again.",
                    changed.error().message()));
  return RestoreOutcome{rolled_back_message(*changed, cut_short, unconfirmed, std::move(journal)), std::move(op)};
}

}  // namespace

Result<std::vector<RestoreOutcome>> recover_restore_journal(const GitRunner& git, const platform::DataFolder& data,
                                                            const fs::path& folder,
                                                            const std::optional<fs::path>& project) {
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  // Released when this returns, whatever the outcome.
  RestoreClaim claim = claim_restore_slot(base::path_text(location.git_dir));
  // Listed after the slot is claimed, so the names are not gathered before a wait or a restore
  // that could alter them.
  auto names = platform::list_folder(location.git_dir);
  if (!names) return names.error();

  std::vector<RestoreOutcome> outcomes;
  for (const auto& name : *names) {
    // A finished restore's copies left behind when Lumo ended before it had removed them.
    if (name.starts_with(kFinishedFolderPrefix)) {
      (void)platform::remove_tree(location.git_dir / name);  // best effort: a leftover does no harm
      continue;
    }
    if (!name.starts_with(kJournalFolderPrefix)) continue;
    const fs::path journal_folder = location.git_dir / name;
    // Looks at the entry itself, not through a link: a link or plain file that bears the prefix is
    // passed over.
    auto metadata = platform::file_metadata_no_follow(journal_folder);
    if (!metadata || metadata->kind != platform::FileKind::Folder) continue;
    // An error leaves the whole function here, while an empty outcome adds no message.
    if (auto outcome = TRY(recover_folder(git, data, location, journal_folder, project)))
      outcomes.push_back(std::move(*outcome));
  }
  return outcomes;
}

}  // namespace lumo::snapshot
