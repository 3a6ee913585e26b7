#include "snapshot/JournalRollback.h"

#include "platform/FileReading.h"
#include "snapshot/JournalledFiles.h"

#include <fmt/format.h>

#include <map>
#include <system_error>
#include <utility>
#include <variant>

namespace lumo::snapshot {

namespace fs = std::filesystem;
namespace step = records::step;

namespace {

struct WrittenFile {
  std::uint64_t len = 0;
  std::string time;
};
using WrittenFiles = std::map<std::string, WrittenFile>;

// From the "Wrote" steps in order, so the last one of a path wins.
WrittenFiles written_files(const std::vector<Step>& steps) {
  WrittenFiles written;
  for (const auto& s : steps)
    if (const auto* wrote = std::get_if<step::Wrote>(&s)) written[wrote->full] = {wrote->len, wrote->time};
  return written;
}

bool still_as_written(const WrittenFiles& written, const std::string& full,
                      const platform::FileMetadata& metadata) {
  auto it = written.find(full);
  return it != written.end() && metadata.size == it->second.len && journal_time(metadata) == it->second.time;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// The undo of one step; failures go to `errors`, paths changed meanwhile to `changed`.
class StepUndo {
 public:
  StepUndo(const RestoreJournal& journal, const GitRunner& git)
      : m_journal(journal), m_git(git), m_written(written_files(journal.steps)) {}

  void operator()(const step::Begin&) {}
  void operator()(const step::Wrote&) {}
  void operator()(const step::Applied&) {}

  void operator()(const step::Saved& s) {
    // Already moved back by an earlier rollback (or never moved aside).
    if (!platform::file_metadata_no_follow(s.saved)) return;
    const fs::path full(s.full);
    set_aside_unrecorded_link(s.full);
    if (auto present = platform::file_metadata_no_follow(full)) {
      if (!still_as_written(m_written, s.full, *present)) {
        changed.push_back(s.rel);
        return;
      }
      if (auto removed = remove_clearing_read_only(full); !removed) return fail(s.rel, removed.error());
    }
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    if (ec) return fail(s.rel, Error::from_errno("mkdir", full.parent_path().string(), ec.value()));
    if (auto moved = move_file(s.saved, full); !moved) return fail(s.rel, moved.error());
    auto back = platform::file_metadata_no_follow(full);
    if (!back || back->size != s.len || journal_time(*back) != s.time)
      errors.push_back(fmt::format("{} didn't come back the same", s.rel));
  }

  void operator()(const step::Created& s) {
    set_aside_unrecorded_link(s.full);
    auto present = platform::file_metadata_no_follow(s.full);
    if (!present) return;
    if (!still_as_written(m_written, s.full, *present)) {
      changed.push_back(s.rel);
      return;
    }
    if (auto removed = remove_clearing_read_only(s.full); !removed) fail(s.full, removed.error());
  }

  void operator()(const step::MadeDir& s) {
    // Only a folder that is still an empty folder goes: a file or link put there since stays.
    auto present = platform::file_metadata_no_follow(s.full);
    if (!present || present->kind != platform::FileKind::Folder) return;
    std::error_code ec;
    fs::remove(s.full, ec);
  }

  void operator()(const step::RemovedDir& s) {
    std::error_code ec;
    fs::create_directories(s.full, ec);
    if (ec) fail(s.full, Error::from_errno("mkdir", s.full, ec.value()));
  }

  void operator()(const step::Renamed& s) {
    // A restore stopped between this step and its rename left the entry under its old name.
    if (!platform::file_metadata_no_follow(s.to) && platform::file_metadata_no_follow(s.from)) return;
    if (auto moved = move_file(s.to, s.from); !moved) fail(s.to, moved.error());
  }

  void operator()(const step::Index& s) {
    auto ran = run_git_piped(m_git, m_journal.top, {}, {}, {"update-index", "-z", "--index-info"}, s.undo);
    if (!ran)
      errors.push_back(fmt::format("the index: {}", ran.error().message()));
    else if (ran->status != 0)
      errors.push_back(fmt::format("the index: {}", ran->stderr_text));
  }

  std::vector<std::string> changed;
  std::vector<std::string> errors;
  // Whether the step being undone is the journal's last one.
  bool last_step = false;

 private:
  // For journals left by earlier versions of Lumo, which had git make a link in place and wrote
  // its "Wrote" step after that: one stopped in between left a link that no step describes. (Links
  // now arrive like files, by a rename after their "Wrote" step, so a restore never leaves that
  // state.) Only the journal's last step can be in it. The link is moved into the journal folder,
  // which is then kept, rather than taken for the user's.
  void set_aside_unrecorded_link(const std::string& full) {
    if (!last_step || m_written.contains(full)) return;
    auto present = platform::file_metadata_no_follow(full);
    if (!present || present->kind != platform::FileKind::Link) return;
    const fs::path aside = m_journal.folder / fmt::format("{}unrecorded-{}", kSavedCopyPrefix, m_journal.steps.size());
    if (auto moved = move_file(full, aside); !moved) fail(full, moved.error());
  }

  void fail(std::string_view what, const Error& error) {
    errors.push_back(fmt::format("{}: {}", what, error.message()));
  }

  const RestoreJournal& m_journal;
  const GitRunner& m_git;
  WrittenFiles m_written;
};

}  // namespace

Result<std::vector<std::string>> roll_back_journal(RestoreJournal& journal, const GitRunner& git) {
  StepUndo undo(journal, git);
  undo.last_step = true;
  while (!journal.steps.empty()) {
    std::visit(undo, journal.steps.back());
    journal.steps.pop_back();
    undo.last_step = false;
  }
  if (!undo.errors.empty()) return Error(joined(undo.errors, "; "));
  return std::move(undo.changed);
}

std::string describe_restore_failure(RestoreJournal&& journal, std::string_view message, SayNothingChanged say,
                                     const GitRunner& git) {
  RestoreJournal ending = std::move(journal);
  auto rolled_back = roll_back_journal(ending, git);
  if (!rolled_back) {
    // The folder keeps its name (and its file is closed with it), so the next recovery of the
    // repository takes the restore up again.
    return fmt::format("{} — and some files couldn't be put back ({}). The originals are in {}", message,
                       rolled_back.error().message(), ending.folder.string());
  }
  if (!rolled_back->empty()) {
    const std::string changed = joined(*rolled_back, ", ");
    const fs::path kept = keep_journal_folder(std::move(ending));
    return fmt::format("{} — {} changed meanwhile, so it stays as it is, and the version from before is in {}",
                       message, changed, kept.string());
  }
  discard_journal_folder(std::move(ending));
  if (say == SayNothingChanged::Yes) return fmt::format("{} — nothing was changed", message);
  return std::string(message);
}

}  // namespace lumo::snapshot
