/*
 * Turns workspace records and the archive replies into JSON, and reads workspace records back. The
 * RecordKeys tables tie JSON names to struct members, so the functions at the end merely pick a
 * record and a layout. Reading starts from Workspace, with Merged nested inside it; the tables of
 * the archive replies serve writing alone.
 */
#include "records/Workspace.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

template <>
struct RecordKeys<Merged> {
  static constexpr std::string_view name = "Merged";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("pr", &Merged::pr), key("head", &Merged::head), key("open", &Merged::open));
};

template <>
struct RecordKeys<Workspace> {
  static constexpr std::string_view name = "Workspace";
  static constexpr bool array_form = true;
  // The order here is the file's key order and also gives each value its place in the array form,
  // so a field inserted in the middle shifts the values after it. `base_commit` and `archive_ref`
  // are optional but have no if_set(), so they keep their key when empty, unlike `git_status` and
  // the fields after it.
  static constexpr auto fields = std::make_tuple(
      required("id", &Workspace::id), required("folder", &Workspace::folder),
      required("name", &Workspace::name), required("directory", &Workspace::directory),
      required("branch", &Workspace::branch), required("base_branch", &Workspace::base_branch),
      key("base_commit", &Workspace::base_commit), required("state", &Workspace::state),
      key("archive_ref", &Workspace::archive_ref), key("implicit", &Workspace::implicit),
      required("created", &Workspace::created), required("updated", &Workspace::updated),
      key("git_status", &Workspace::git_status).if_set(), key("pinned", &Workspace::pinned).if_set(),
      key("pinned_at", &Workspace::pinned_at).if_set(), key("port_base", &Workspace::port_base).if_set(),
      key("merged", &Workspace::merged).if_set(), key("branch_prefix", &Workspace::branch_prefix).if_set(),
      key("naming", &Workspace::naming).if_true());
};

template <>
struct RecordKeys<KeptWorkspace> {
  static constexpr auto fields =
      std::make_tuple(key("name", &KeptWorkspace::name), key("why", &KeptWorkspace::why));
};

template <>
struct RecordKeys<ArchiveMergedList> {
  static constexpr auto fields =
      std::make_tuple(key("archived", &ArchiveMergedList::archived), key("kept", &ArchiveMergedList::kept));
};

// "archived" is a flag in this reply, while ArchiveMergedList uses the same key for an array of
// names.
template <>
struct RecordKeys<ArchiveMergedOne> {
  static constexpr auto fields =
      std::make_tuple(key("archived", &ArchiveMergedOne::archived), key("why", &ArchiveMergedOne::why),
                      key("name", &ArchiveMergedOne::name));
};

Result<Workspace> parse_workspace_json(std::string_view text) {
  return read_json<Workspace>(text);
}

std::string workspace_json_pretty(const Workspace& workspace) {
  return to_json_text(workspace, JsonStyle::Pretty);
}

std::string workspace_response(const Workspace& workspace) {
  return to_json_text(workspace);
}

nlohmann::ordered_json workspace_to_value(const Workspace& workspace) {
  return to_json_value(workspace);
}

std::string workspaces_archive_merged_response(const ArchiveMergedList& result) {
  return to_json_text(result);
}

std::string workspace_archive_merged_response(const ArchiveMergedOne& result) {
  return to_json_text(result);
}

}  // namespace lumo::records
