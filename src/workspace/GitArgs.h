// Argument lists that carry values from outside (branch names, revisions and paths that the user
// typed or the voice said, texts read from files) so that git never takes one for an option.
//
// Git 2.39 ends its options at "--end-of-options" in log, show, diff, diff-tree, rev-list,
// merge-base, cat-file, ls-tree, branch, switch, worktree, update-ref, symbolic-ref, show-ref,
// for-each-ref, name-rev, fetch, push and ls-remote, among others, and in rev-parse only with
// "--verify" (plain rev-parse prints the marker back as if it were a revision); checkout, reset
// and check-ref-format refuse it, so a value for them passes `check_not_option` first.
#pragma once

#include "base/Result.h"
#include "workspace/GitRunner.h"

#include <initializer_list>
#include <string_view>

namespace lumo::workspace {

class GitArgs {
 public:
  // Lumo's own leading arguments: the subcommand and its options.
  GitArgs(std::initializer_list<std::string_view> fixed);

  // One more argument of Lumo's own, before any value from outside.
  GitArgs& add(std::string_view fixed);
  // A revision or ref name: "--end-of-options" goes before the first one.
  GitArgs& revision(std::string_view value);
  // A path: "--" goes before the first one. Revisions come before paths.
  GitArgs& path(std::string_view value);

  const GitArgv& argv() const { return m_args; }
  operator const GitArgv&() const { return m_args; }

 private:
  GitArgv m_args;
  bool m_values = false;  // "--end-of-options" is in
  bool m_paths = false;   // "--" is in
};

// Refuses a value that git would read as an option (it begins with "-"), for the commands that
// don't take "--end-of-options".
Result<void> check_not_option(std::string_view value);

// Checks the start text a new workspace is made from, trimmed: empty (the default branch),
// "pr:" and the number of a pull request (digits only), or a branch name, which may not begin
// with "-".
Result<void> check_start_text(std::string_view text);

}  // namespace lumo::workspace
