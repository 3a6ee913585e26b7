// The chains group's services as the commands reach them: the continuation of chats after a
// usage limit. The application makes one.
#pragma once

namespace lumo::chains {

class AutoContinue;

struct Services {
  // The chats waiting for a usage limit to reset, and their continuation.
  AutoContinue& auto_continue;
};

}  // namespace lumo::chains
