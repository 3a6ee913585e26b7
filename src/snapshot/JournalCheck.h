// Checking a restore journal found on disk before recovery acts on a single step of it. A journal
// lies in the repository's git folder, where anything could have written it; recovery moves,
// deletes and restores files on its word, so every path it names must lie in its own work tree,
// every moved copy in its own folder under its own names, every index record must have the form
// a restore writes, and each cut plan must be for this project, this repository and refs of the
// forms Lumo keeps. The first failing check gives the reason; nothing on disk is changed.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "snapshot/RestoreJournal.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::snapshot {

// What the checks of the cut plans need from outside.
struct JournalCheckContext {
  const GitRunner& git;
  // Where the chats of the project live.
  const platform::DataFolder& data;
  // The project folder the caller acts for, or none.
  std::optional<std::filesystem::path> project;
};

// Nothing, or the reason of the first step that fails its check ("it names ... which isn't in
// this worktree", "its index record ... isn't one Lumo writes", a cut plan's reason, ...). Uses
// the journal's `folder`, `top` and `steps`.
Result<void> check_journal_steps(const RestoreJournal& journal, const JournalCheckContext& context);

// Nothing, or the reason why a cut plan (the "op" of "Begin" or the "after" of "Applied") is not
// one Lumo made for this project and this work tree. A null plan passes.
Result<void> check_cut_plan(const records::JsonValue& plan, const std::filesystem::path& top,
                            const JournalCheckContext& context);

// The repository-relative path ("/" between components) of `full` below `top`, or the reason it
// isn't one: outside the top, the top itself, ".." or a refused name on the way, or a link.
Result<std::string> repo_relative_path(const std::filesystem::path& top, const std::filesystem::path& full);

}  // namespace lumo::snapshot
