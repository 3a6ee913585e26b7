/*
 * Walks a restore journal's steps and stops at the first that fails, handing back the reason as an
 * error. check_step picks the checks by the step's type: file and folder paths go through
 * repo_relative_path, index text through check_index_records, moved copies through
 * check_saved_copy, and the plans in Begin and Applied through check_cut_plan. That last one reads
 * a plan's members in a fixed order, because the session, the snapshot and the kept ref are judged
 * with members checked before them. No state is held between calls; answers come from the journal,
 * the context, the disk and git.
 */
#include "snapshot/JournalCheck.h"

#include "base/Ids.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "snapshot/RepoPaths.h"
#include "snapshot/SnapshotCommit.h"
#include "store/ChatStore.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The text in double quotes, with backslash escapes for quotes, backslashes and control
// characters.
std::string shown_quoted(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

std::string text_of(const fs::path& path) { return path.string(); }

// The components of a path, without the empty one that a trailing separator gives.
std::vector<fs::path> components(const fs::path& path) {
  // "/repo/" splits into "/", "repo" and an empty part; dropping the last makes it equal to
  // "/repo".
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// The same folder: the same text, or the same canonical path.
bool same_folder(const std::string& a, const fs::path& b) {
  // Equal text is enough even when the folder can't be resolved; otherwise both paths must
  // resolve, so two failures never count as a match.
  if (a == b.string()) return true;
  auto canonical_a = platform::canonical_path(a);
  auto canonical_b = platform::canonical_path(b);
  return canonical_a && canonical_b && *canonical_a == *canonical_b;
}

// Empty text passes, so callers for which empty is wrong test for that themselves.
bool all_of_chars(std::string_view text, bool (*allowed)(char)) {
  return std::all_of(text.begin(), text.end(), allowed);
}
bool is_ref_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || base::is_ascii_digit(c) || c == '-' || c == '_';
}
bool is_hex(char c) { return base::hex_digit_value(c) >= 0; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_object_id(std::string_view text) {
  // The two lengths are those of SHA-1 and SHA-256 ids in hex; an abbreviated id fails.
  return (text.size() == 40 || text.size() == 64) && all_of_chars(text, is_hex);
}

Result<void> check_plan_path(std::string_view entry) {
  for (auto piece : base::split(entry, '/'))
    if (is_refused_component(piece))
      return Error(fmt::format("it names {}, which isn't a path in a repo", shown_quoted(entry)));
  return {};
}

Result<void> check_index_records(std::string_view undo, const fs::path& top) {
  for (auto record : base::split(undo, '\0')) {
    // Every record ends in a NUL, so the empty piece after the last one is no record. An empty
    // undo text passes.
    if (record.empty()) continue;
    auto bad = [&] { return Error(fmt::format("its index record {} isn't one Lumo writes", shown_quoted(record))); };
    // The first tab ends the fields; any later tab belongs to the path.
    const auto tab = record.find('\t');
    if (tab == std::string_view::npos) return bad();
    std::vector<std::string_view> fields = base::split(record.substr(0, tab), ' ');
    // Two fields are the form that removes an entry ("0 000...0", then the path); three are mode,
    // id and stage, as in "100644 <id> 0".
    if (fields.size() < 2 || fields.size() > 3) return bad();
    if (fields[0].empty() || !all_of_chars(fields[0], is_octal)) return bad();
    if (!is_object_id(fields[1])) return bad();
    // Stage 0 is an ordinary entry, and 1 to 3 are the sides of a conflict.
    if (fields.size() == 3 && (fields[2].size() != 1 || fields[2][0] < '0' || fields[2][0] > '3')) return bad();
    if (auto path = check_writable_repo_path(top, record.substr(tab + 1)); !path)
      return path.error().with_message(fmt::format(
          "its index record names a path that isn't the worktree's ({})", path.error().message()));
  }
  return {};
}

Result<void> check_saved_copy(const RestoreJournal& journal, const std::string& saved) {
  auto refused = [&] { return Error(fmt::format("it names {} as a moved copy, which isn't one of its own", saved)); };
  const fs::path path(saved);
  const std::string name = path.filename().string();
  if (!name.starts_with(kSavedCopyPrefix)) return refused();
  std::string_view number = std::string_view(name).substr(kSavedCopyPrefix.size());
  if (number.empty() || !all_of_chars(number, base::is_ascii_digit)) return refused();
  // Only the holding folder is resolved, not the copy itself: a copy that an earlier rollback
  // already moved back is gone from there and must still pass, and a copy that is a link must not
  // be followed.
  auto holder = platform::canonical_path(path.parent_path());
  auto own = platform::canonical_path(journal.folder);
  if (!holder || !own || *holder != *own) return refused();
  return {};
}

Result<void> check_named_path(const RestoreJournal& journal, const std::string& full, const std::string& rel) {
  // Rollback moves files by `full` but reports them by `rel`, so `rel` is derived afresh and must
  // match exactly.
  std::string derived = TRY(repo_relative_path(journal.top, full));
  if (derived != rel) return Error(fmt::format("it names {} for {}", full, rel));
  return {};
}

Result<void> check_step(const RestoreJournal& journal, const Step& step, const JournalCheckContext& context) {
  namespace s = records::step;
  // The chain ends without an else, so a step type added later passes unchecked until it gets a
  // branch here.
  if (const auto* begin = std::get_if<s::Begin>(&step)) {
    TRY(check_cut_plan(begin->op, journal.top, context));
    for (const auto& entry : begin->plan) TRY(check_plan_path(entry));
  } else if (const auto* saved = std::get_if<s::Saved>(&step)) {
    TRY(check_named_path(journal, saved->full, saved->rel));
    TRY(check_saved_copy(journal, saved->saved));
  } else if (const auto* created = std::get_if<s::Created>(&step)) {
    TRY(check_named_path(journal, created->full, created->rel));
  } else if (const auto* wrote = std::get_if<s::Wrote>(&step)) {
    TRY(repo_relative_path(journal.top, wrote->full));
  } else if (const auto* made = std::get_if<s::MadeDir>(&step)) {
    TRY(repo_relative_path(journal.top, made->full));
  } else if (const auto* removed = std::get_if<s::RemovedDir>(&step)) {
    TRY(repo_relative_path(journal.top, removed->full));
  } else if (const auto* renamed = std::get_if<s::Renamed>(&step)) {
    // Rollback moves the entry from `to` back to `from`, so both ends must lie in the work tree.
    TRY(repo_relative_path(journal.top, renamed->from));
    TRY(repo_relative_path(journal.top, renamed->to));
  } else if (const auto* index = std::get_if<s::Index>(&step)) {
    TRY(check_index_records(index->undo, journal.top));
  } else if (const auto* applied = std::get_if<s::Applied>(&step)) {
    TRY(check_cut_plan(applied->after, journal.top, context));
  }
  return {};
}

// A member's text: none when absent or null; a member of another kind fails.
Result<std::optional<std::string>> checked_plan_text(const Json& plan, const char* name) {
  auto it = plan.find(name);
  if (it == plan.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(fmt::format("its {} isn't one of Lumo's", name));
  return std::optional<std::string>(it->get<std::string>());
}

// A non-negative whole number written without fraction or exponent (none when absent or null).
Result<std::optional<std::uint64_t>> count_member(const Json& plan, const char* name) {
  auto it = plan.find(name);
  if (it == plan.end() || it->is_null()) return std::optional<std::uint64_t>();
  // A read journal holds non-negative whole numbers as unsigned; one built in the program may hold
  // them as signed.
  const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  // So 3 passes, while -1, 3.0 and "3" fail.
  if (!whole) return Error(fmt::format("its {} isn't one of Lumo's", name));
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

// For the kinds undo, redo and revert, `n` must hold a value, as it is dereferenced without a
// test; check_cut_plan makes sure of that before calling.
Result<void> check_keep(const std::string& keep, const std::optional<std::string>& kind, const std::string& sid,
                        std::optional<std::uint64_t> n, const fs::path& top, const JournalCheckContext& context) {
  // This wider prefix stays for a spotlight plan or one without a kind. For an undo of turn 3 in
  // chat c1 it becomes "refs/lumo-held/c1/undo-3-", whose closing dash keeps a ref of turn 31 from
  // matching.
  std::string prefix = "refs/lumo-held/";
  if (kind == "undo")
    prefix = fmt::format("refs/lumo-held/{}/undo-{}-", sid, *n);
  else if (kind == "redo")
    prefix = fmt::format("refs/lumo-held/{}/redo-{}-", sid, *n);
  else if (kind == "revert")
    prefix = fmt::format("refs/lumo-revert/{}/{}-", sid, *n);
  auto refused = [&] { return Error(fmt::format("it names the ref {}, which isn't one Lumo keeps for it", keep)); };
  // The prefix alone names no ref, so something must follow it.
  if (!keep.starts_with(prefix) || keep.size() == prefix.size()) return refused();
  for (auto piece : base::split(std::string_view(keep).substr(prefix.size()), '/'))
    if (piece.empty() || !all_of_chars(piece, is_ref_char)) return refused();
  // Git has the last word on the ref's form. The name starts with "refs/" by now, so git can't
  // read it as an option.
  if (!context.git.run_git(top, {"check-ref-format", keep})) return refused();
  return {};
}

}  // namespace

Result<std::string> repo_relative_path(const fs::path& top, const fs::path& full) {
  auto outside = [&] { return Error(fmt::format("it names {}, which isn't in this worktree", text_of(full))); };
  const std::vector<fs::path> top_parts = components(top);
  // Kept unstripped, unlike the top's parts: a trailing separator in `full` leaves an empty part,
  // which the loop below refuses.
  const std::vector<fs::path> full_parts(full.begin(), full.end());
  // The size test comes first because std::equal reads as many parts of `full` as the top has; it
  // also refuses the top itself. Whole components are compared, so "/repo2/a" isn't below "/repo".
  if (full_parts.size() <= top_parts.size() || !std::equal(top_parts.begin(), top_parts.end(), full_parts.begin()))
    return outside();
  std::string rel;
  for (std::size_t i = top_parts.size(); i < full_parts.size(); ++i) {
    const fs::path& part = full_parts[i];
    const std::string name = part.string();
    // Iterating a path doesn't normalize it, so "." and ".." turn up here as parts of their own.
    if (name.empty() || part.has_root_name() || part.has_root_directory() || name == "." || name == ".." ||
        !base::is_valid_utf8(name))
      return outside();
    // With top "/repo" and full "/repo/src/a.txt", the parts "src" and "a.txt" give "src/a.txt".
    if (!rel.empty()) rel += '/';
    rel += name;
  }
  if (rel.empty()) return outside();
  auto derived = check_writable_repo_path(top, rel);
  if (!derived) return derived.error().with_context(fmt::format("it names {}", text_of(full)));
  // The path rebuilt from `rel` must lead back to the one the journal named, component by
  // component.
  if (!same_components(*derived, full)) return outside();
  return rel;
}

Result<void> check_journal_steps(const RestoreJournal& journal, const JournalCheckContext& context) {
  // Goes first to last, the reverse of rollback; a journal without steps passes.
  for (const auto& step : journal.steps) TRY(check_step(journal, step, context));
  return {};
}

Result<void> check_cut_plan(const records::JsonValue& value, const fs::path& top, const JournalCheckContext& context) {
  const Json& plan = value.get();
  if (plan.is_null()) return {};
  if (!plan.is_object()) return Error("what it has left to do isn't one of Lumo's");

  const std::optional<std::string> kind = TRY(checked_plan_text(plan, "kind"));
  if (kind && *kind != "undo" && *kind != "redo" && *kind != "revert" && *kind != "spotlight")
    return Error(fmt::format("it's for a {}, which isn't a restore Lumo makes", shown_quoted(*kind)));

  const std::optional<std::uint64_t> n = TRY(count_member(plan, "n"));
  // Only the form of these two matters here; their values are dropped.
  TRY(count_member(plan, "since"));
  TRY(count_member(plan, "count"));

  // The notes may be absent, but a null fails here, unlike in the text and count members.
  if (auto notes = plan.find("notes"); notes != plan.end()) {
    if (!notes->is_array() || !std::all_of(notes->begin(), notes->end(), [](const Json& e) { return e.is_string(); }))
      return Error("its notes aren't Lumo's");
  }

  const std::optional<std::string> folder = TRY(checked_plan_text(plan, "folder"));
  // A plan that names a folder fails when the caller acts for no project.
  if (folder && (!context.project || !same_folder(*folder, *context.project)))
    return Error(fmt::format("it's for the project {}, not this one", *folder));

  const std::optional<std::string> sid = TRY(checked_plan_text(plan, "sid"));
  if (sid) {
    // The order matters: length and characters are settled before the id reaches the chat store,
    // and `folder` is tested before it is dereferenced. A plan with a chat but no folder therefore
    // fails.
    const bool known = !sid->empty() && sid->size() <= 128 && all_of_chars(*sid, is_ref_char) && folder &&
                       store::load_session(context.data, *folder, *sid).has_value();
    if (!known) return Error(fmt::format("it's for a chat {} this project doesn't have", shown_quoted(*sid)));
  }

  // Past this point these three kinds have a folder, a chat and a turn number, which check_keep
  // relies on.
  if ((kind == "undo" || kind == "redo" || kind == "revert") && (!folder || !sid || !n))
    return Error("it doesn't say which chat and turn it's for");

  const std::optional<std::string> root = TRY(checked_plan_text(plan, "root"));
  if (root && !same_folder(*root, top)) return Error(fmt::format("it's for the repo at {}, not this worktree", *root));

  const std::optional<std::string> held = TRY(checked_plan_text(plan, "held"));
  if (held) {
    // Git is asked only about a full object id, never a ref name or an option. The empty error
    // merely marks the other case as failed; its text isn't shown.
    auto type = is_object_id(*held) ? context.git.run_git(top, {"cat-file", "-t", *held}) : Result<std::string>(Error(""));
    if (!type || *type != "commit" || !read_snapshot_scope(context.git, top, *held))
      return Error(fmt::format("it names {} as its snapshot, which isn't one of this repo's", *held));
  }

  const std::optional<std::string> keep = TRY(checked_plan_text(plan, "keep"));
  // The empty fallback is reached only for kinds whose prefix doesn't use the chat id.
  if (keep) TRY(check_keep(*keep, kind, sid.value_or(""), n, top, context));
  return {};
}

}  // namespace lumo::snapshot
