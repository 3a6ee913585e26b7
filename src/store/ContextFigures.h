// A chat's context-window figures: recorded when its agent reports them and announced to the
// windows ("lumo://context"), dropped while the chat's context is being compacted, and, when a
// model's window turns out to have a new size, followed by a refresh of that agent's model
// catalogue ("lumo://models").
#pragma once

#include "base/LockedTextSet.h"
#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "store/EventSink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {
class Runtime;
}

namespace lumo::store {

// The chats whose context is being compacted. The application owns one.
class CompactingChats {
 public:
  bool chat_compacting(std::string_view sid) const { return m_sids.contains(sid); }
  void set_chat_compacting(std::string_view sid, bool on) { m_sids.set(sid, on); }
  // Marks the chat as compacting; false (and nothing changed) when it already was, so two
  // compactions of one chat never both start.
  bool start_compacting(std::string_view sid) { return m_sids.insert(sid); }

 private:
  base::LockedTextSet m_sids;
};

// What the figures need of the agent registry. The registry implements it.
class AgentModels {
 public:
  virtual ~AgentModels() = default;
  // Keeps the last window size seen per agent, account and model; true when `size` is new or
  // changed (false for a size of 0).
  virtual bool note_context_window(records::HarnessId agent, std::string_view account,
                                   std::optional<std::string_view> model, std::uint64_t size) = 0;
  // The agent's model catalogue for that account (built again unless a fresh one is kept), or none.
  virtual std::optional<records::ModelCatalog> model_catalog_for(records::HarnessId agent,
                                                                 std::string_view account, bool force) = 0;
  // The agent's catalogue for its "default" account as a quick check of a model name reads it:
  // the cached one whatever its age, else one built now; none when neither gives one.
  virtual std::optional<records::ModelCatalog> agent_model_catalog(records::HarnessId agent) {
    return model_catalog_for(agent, "default", false);
  }
};

// Knows no windows and no catalogues: a new size never starts a refresh.
class NoAgentModels final : public AgentModels {
 public:
  bool note_context_window(records::HarnessId, std::string_view, std::optional<std::string_view>,
                           std::uint64_t) override {
    return false;
  }
  std::optional<records::ModelCatalog> model_catalog_for(records::HarnessId, std::string_view, bool) override {
    return {};
  }
};

struct ContextServices {
  const platform::DataFolder& data;
  CompactingChats& compacting;
  AgentModels& models;
  EventSink& events;
  // Runs the catalogue refresh, which the reporting thread (often an agent's event loop) does
  // not wait for.
  base::Runtime& runtime;
};

// Records the figures an agent reported for a chat and announces them: {"sid", "context"} as
// "lumo://context". Nothing happens while the chat is compacting, for a missing chat or for a
// window of size 0. When the agent registry sees a new window size for the chat's agent, account
// ("default" when the chat names none) and model, the catalogue of that agent account is
// rebuilt on the runtime and, when one comes back, sent as "lumo://models" with {"harness",
// "account", "loading": false, "catalog"}.
void refresh_chat_context(const ContextServices& services, std::string_view folder, std::string_view sid,
                          std::uint64_t used, std::uint64_t size);

}  // namespace lumo::store
