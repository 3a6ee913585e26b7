// The vault's entries in the desktop keyring through the Secret Service (libsecret): items of the
// default collection, told apart by the application id and the entry's generation and number.
#pragma once

#include "platform/VaultStore.h"

#include <string>

namespace lumo::platform {

class SecretServiceVaultStore final : public VaultStore {
 public:
  // `application_id` names the items ("com.brellin.talkloom" for the app).
  explicit SecretServiceVaultStore(std::string application_id);

  Result<std::optional<std::string>> read_head() override;
  Result<void> write_head(std::string_view text) override;
  Result<void> delete_head() override;
  Result<std::optional<std::string>> read_part(std::uint32_t generation, std::uint32_t part) override;
  Result<void> write_part(std::uint32_t generation, std::uint32_t part, std::string_view bytes) override;
  Result<bool> delete_part(std::uint32_t generation, std::uint32_t part) override;
  Result<std::size_t> delete_all_parts() override;
  std::optional<std::size_t> entry_limit() const override { return std::nullopt; }
  std::string_view display_name() const override { return "the keyring"; }

 private:
  std::string m_application_id;
};

}  // namespace lumo::platform
