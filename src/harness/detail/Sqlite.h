// The SQLite pieces the readers and writers of the agents' own databases share: owning handles
// and the "file:" URI that opens a database at an exact path without creating it.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::harness::detail {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A "file:" URI for the path with the query "mode=<mode>" ("ro" or "rw"): every byte but the
// unreserved ones and "/" percent-encoded, so that "?", "#" and "%" in a folder name stay part of
// the path. Neither mode creates a missing file.
std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view mode);

}  // namespace lumo::harness::detail
