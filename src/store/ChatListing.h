// Where a pass over a project's chats gets them: the chats folder read afresh, or the chat list's
// cache (SessionListCache), which reads only the records that changed since it last looked and
// keeps, beside each record, the few facts that passes over every chat pick chats by, so a pass
// that keeps few chats parses only those.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// What the passes over every chat of a project pick chats by, taken from the record.
struct ChatFacts {
  bool imported = false;
  bool archived = false;
  // Its "status" is "running".
  bool running = false;
  // It has an agent session (`harness_session_id`).
  bool agent_session = false;
  // Its record shows use (records::chat_record_shows_use): the empty-chat sweep passes it over.
  bool shows_use = false;
  // Its title is one of the prompts an early version left as a title (has_prompt_title).
  bool prompt_title = false;
};

ChatFacts chat_facts(const records::Session& chat);

using ChatFilter = std::function<bool(const ChatFacts&)>;

class ChatListing {
 public:
  virtual ~ChatListing() = default;
  // The project's chats as list_sessions gives them.
  virtual std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) = 0;
  // The same, shared rather than copied: a cache hands out the records it holds. Passes that
  // only read the chats (the board, over every project, again and again) take these.
  virtual std::vector<std::shared_ptr<const records::Session>> shared_chats(const platform::DataFolder& data,
                                                                            std::string_view folder);
  // The chats that `keep` takes by their facts, in the list's order: their ids, or their records.
  virtual std::vector<std::string> chat_ids(const platform::DataFolder& data, std::string_view folder,
                                            const ChatFilter& keep);
  virtual std::vector<records::Session> chats_where(const platform::DataFolder& data, std::string_view folder,
                                                    const ChatFilter& keep);
  // A number that differs whenever the list's chats differ (it may differ otherwise too): a pass
  // that may change chats compares it before and after to tell whether it did.
  virtual std::uint64_t list_version(const platform::DataFolder& data, std::string_view folder);
  // The facts of one chat's record as the list holds it, for a part that follows the chats'
  // changes and would otherwise read the record the list read for the same change. None when the
  // list can't tell without reading more than the records that changed (a project it has not
  // looked at yet, a watch that can't vouch for what changed) or holds no readable record of the
  // chat: the caller reads the record itself. This one keeps nothing, so it never tells.
  virtual std::optional<ChatFacts> kept_facts(const platform::DataFolder& data, std::string_view folder,
                                              std::string_view sid);
};

// list_sessions itself, for passes that run without the cache.
class FolderChatListing final : public ChatListing {
 public:
  std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) override;
};

}  // namespace lumo::store
