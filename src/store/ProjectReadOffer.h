// Whether the hub offers a chat the project's first read: a new chat in a folder with something
// in it, whose agent has no instruction file there and has not read the project before.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <filesystem>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

struct ReadOffer {
  bool offer = false;
  // The agent's instruction file the offer is about; empty when the chat or the agent is unknown.
  std::string file;

  bool operator==(const ReadOffer&) const = default;
};

// Whether the folder holds anything that makes it a project: an entry other than ".git",
// ".agents", ".claude", ".DS_Store" and ".lumo-uploads". A folder that can't be listed holds none.
bool has_project_files(const std::filesystem::path& folder);

// The instruction file a read by the agent leaves at the project root: "CLAUDE.md", "GEMINI.md"
// or "AGENTS.md".
std::string_view instruction_file_name(records::HarnessId agent);

// Whether one of the agent's instruction files is in the folder: Claude Code's "CLAUDE.md" or
// ".claude/CLAUDE.md", Antigravity's "GEMINI.md", the other agents' "AGENTS.md".
bool instruction_files(const std::filesystem::path& folder, records::HarnessId agent);

// For the agent `harness` names, else the chat's own agent. Never fails: a missing chat or an
// agent that names none answers no offer and no file.
ReadOffer project_read_status(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                              const std::optional<std::string>& harness);

}  // namespace lumo::store
