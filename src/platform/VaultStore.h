// Where the credential vault's entries live: one head entry and numbered part entries of a
// generation. The system keyring (Secret Service) is the store on Linux; tests use a store in
// memory with a small entry size so the splitting is exercised.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

class VaultStore {
 public:
  virtual ~VaultStore() = default;

  // The head entry's text; nullopt when there is none. Errors carry the platform's message.
  virtual Result<std::optional<std::string>> read_head() = 0;
  virtual Result<void> write_head(std::string_view text) = 0;
  // An entry that does not exist counts as deleted.
  virtual Result<void> delete_head() = 0;
  virtual Result<std::optional<std::string>> read_part(std::uint32_t generation, std::uint32_t part) = 0;
  virtual Result<void> write_part(std::uint32_t generation, std::uint32_t part, std::string_view bytes) = 0;
  // True when a part was deleted, false when there was none.
  virtual Result<bool> delete_part(std::uint32_t generation, std::uint32_t part) = 0;
  // Deletes every part entry of this vault, of any generation; gives how many went.
  virtual Result<std::size_t> delete_all_parts() = 0;

  // The most bytes one entry holds; nullopt when an entry holds a value of any size (then the
  // vault is never split).
  virtual std::optional<std::size_t> entry_limit() const = 0;
  // How the store is named in messages to the user ("the keyring").
  virtual std::string_view display_name() const = 0;
};

}  // namespace lumo::platform
