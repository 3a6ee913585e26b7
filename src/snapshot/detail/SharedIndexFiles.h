// The shared halves of Lumo's own kept indexes. A kept index is written split: each write rewrites
// only the entries that changed, and git keeps the rest in "sharedindex.<id>" in the git folder.
// Git is told never to delete such files itself (the user's own index may be split too, and git
// picks what to delete by age alone), so the snapshot code deletes the ones its own index no
// longer links to, and only those it recorded as its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace lumo::snapshot::detail {

struct NotSplit {};
struct Unreadable {};
// The name ("sharedindex.<hex id>") of the shared index an index file links to; NotSplit for a
// whole index; Unreadable for a file whose layout this reader can't follow.
using SharedLink = std::variant<std::string, NotSplit, Unreadable>;
SharedLink linked_shared_index(const std::filesystem::path& index);

// After a write of the kept index `index` in `git_dir`: deletes every shared index recorded as
// the kept index's own before, linked neither now nor by another index of the git folder (the
// user's, Lumo's other kept indexes: indexes of the same entries share a shared half's name), and
// records the one linked now ("<index>.shared"). Leaves everything alone when an index can't be
// read.
void drop_unused_shared_indexes(const std::filesystem::path& git_dir, const std::filesystem::path& index);

}  // namespace lumo::snapshot::detail
