// The GitHub commands of the front end: the client's state, lists of pull requests, issues and
// branches, the item behind an address, cloning, the first message of a chat started from an
// item, a folder's repository, and the pull request of a workspace from its draft to its merge.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_github_commands(CommandRegistry& registry);

}  // namespace lumo::commands
