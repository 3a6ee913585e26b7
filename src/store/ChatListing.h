// Where a pass over a project's chats gets them: the chats folder read afresh, or the chat list's
// cache (SessionListCache), which reads only the records that changed since it last looked.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <string_view>
#include <vector>

namespace lumo::store {

class ChatListing {
 public:
  virtual ~ChatListing() = default;
  // The project's chats as list_sessions gives them.
  virtual std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) = 0;
};

// list_sessions itself, for passes that run without the cache.
class FolderChatListing final : public ChatListing {
 public:
  std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) override;
};

}  // namespace lumo::store
