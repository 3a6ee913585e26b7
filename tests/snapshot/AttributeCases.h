// The repository attributes that could make a snapshot or a restore inexact: line-ending
// conversion, ident, a working-tree encoding, a clean/smudge driver made with `tr`, a driver
// without a smudge side and a driver that isn't configured; one file each.
#pragma once

#include "../workspace/WorkspaceFixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::snapshot {

enum class AttributeOutcome { Exact, Filtered, HandsOff };

struct AttributeCase {
  const char* path;
  std::string bytes;
  AttributeOutcome outcome;
};

// Configures the drivers and commits the ".gitattributes" that the cases' names answer to.
inline void commit_attribute_rules(const std::filesystem::path& repo) {
  using testing::fixture_git;
  fixture_git(repo, {"config", "filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"});
  fixture_git(repo, {"config", "filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
  fixture_git(repo, {"config", "filter.oneway.clean", "tr a-z A-Z"});
  testing::write_text(repo / ".gitattributes",
                      "*.crlf eol=crlf\n*.auto text=auto\n*.id ident\n*.u16 working-tree-encoding=UTF-16LE\n"
                      "*.rot filter=rot\n*.one filter=oneway\n*.none filter=nodriver\n");
  testing::commit_all(repo, "attributes");
}

inline const std::vector<AttributeCase>& attribute_cases() {
  using enum AttributeOutcome;
  static const std::vector<AttributeCase> cases = {
      {"lf.crlf", "one\ntwo\n", Exact},
      {"mixed.crlf", "one\r\ntwo\n", Exact},
      {"dos.auto", "one\r\ntwo\r\n", Exact},
      {"kw.id", "$Id: 0123456789012345678901234567890123456789 $\nbody\n", Exact},
      {"text.u16", std::string("h\0i\0\n\0", 6), Exact},
      {"secret.rot", "Hello World\n", Filtered},
      {"upper.one", "lower case\n", HandsOff},  // no smudge side: can't be put back
      {"raw.none", "no driver\n", HandsOff},   // new, and its driver isn't configured
  };
  return cases;
}

}  // namespace lumo::snapshot
