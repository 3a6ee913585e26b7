// The credential vault's two texts: the vault itself (a JSON object of names to secrets) and the
// head record that describes a vault split into numbered parts. Error texts here never carry
// secret bytes: they name a position and a kind, not the content.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::records {

// Names to secrets, compared byte for byte; iteration is in ascending byte order of names.
using VaultMap = std::map<std::string, std::string>;

struct Head {
  std::uint32_t lumo_vault_split = 0;  // 1 marks a head; any other value is not used as one
  std::uint32_t gen = 0;
  std::uint32_t parts = 0;
  std::uint64_t len = 0;
  std::string sha256;

  bool operator==(const Head&) const = default;
};

// The vault text: members in ascending byte order of their names, compact.
std::string write_vault_json(const VaultMap& vault);
// Every member value must be a string; a later member replaces an earlier one of the same name.
Result<VaultMap> parse_vault_json(std::string_view text);

// The head text: the five members in order, compact.
std::string write_vault_head_json(const Head& head);
// All five members required; also read from an array of the five values.
Result<Head> parse_vault_head_json(std::string_view text);

// The main entry's text read as a head: set only when it parses as a Head with
// lumo_vault_split 1 (after trimming white space). Anything else is a whole vault text.
std::optional<Head> vault_head_of(std::string_view main_text);

}  // namespace lumo::records
