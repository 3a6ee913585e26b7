/*
 * Names the JSON key of each folder entry member and hands the list to the generic writer, so a
 * member added to the struct needs a key here to reach the front end.
 */
#include "records/FolderEntries.h"

#include "records/RecordWriter.h"

namespace lumo::records {

template <>
struct RecordKeys<FolderEntry> {
  static constexpr std::string_view name = "FolderEntry";
  static constexpr auto fields =
      std::make_tuple(key("name", &FolderEntry::name), key("path", &FolderEntry::path),
                      key("dir", &FolderEntry::dir), key("ignored", &FolderEntry::ignored));
};

std::string write_folder_entries_json(const std::vector<FolderEntry>& entries) {
  return to_json_text(entries);
}

}  // namespace lumo::records
