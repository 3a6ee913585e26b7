// Whether the hub offers a chat the project's first read: a new chat in a folder with something
// in it, whose agent has no instruction file there and has not read the project before.
#pragma once

#include "platform/Forward.h"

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

// For the agent `harness` names, else the chat's own agent. Never fails: a missing chat or an
// agent that names none answers no offer and no file.
ReadOffer project_read_status(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                              const std::optional<std::string>& harness);

}  // namespace lumo::store
