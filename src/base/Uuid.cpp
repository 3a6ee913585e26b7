#include "base/Uuid.h"

#include <uuid/uuid.h>

namespace lumo::base {

std::string new_uuid_v4() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];  // 36 characters and the NUL uuid_unparse writes
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}

}  // namespace lumo::base
