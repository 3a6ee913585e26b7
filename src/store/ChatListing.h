// Where a pass over a project's chats gets them: the chats folder read afresh, or the chat list's
// cache (SessionListCache), which reads only the records that changed since it last looked.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <memory>
#include <string_view>
#include <vector>

namespace lumo::store {

class ChatListing {
 public:
  virtual ~ChatListing() = default;
  // The project's chats as list_sessions gives them.
  virtual std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) = 0;
  // The same, shared rather than copied: a cache hands out the records it holds. Passes that
  // only read the chats (the board, over every project, again and again) take these.
  virtual std::vector<std::shared_ptr<const records::Session>> shared_chats(const platform::DataFolder& data,
                                                                            std::string_view folder);
};

// list_sessions itself, for passes that run without the cache.
class FolderChatListing final : public ChatListing {
 public:
  std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) override;
};

}  // namespace lumo::store
