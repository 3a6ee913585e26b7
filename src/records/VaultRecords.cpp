/*
 * Reads and writes the vault text and the head record of a split vault. A reader of the main entry
 * tries vault_head_of first and falls back to parse_vault_json when it gives nothing. Vault parse
 * errors are rebuilt from fixed words plus a position.
 */
#include "records/VaultRecords.h"

#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>

namespace lumo::records {

// In the array form the order of this tuple gives each value its meaning: [1, 4, 3, ...] reads as
// split 1, gen 4, parts 3.
template <>
struct RecordKeys<Head> {
  static constexpr std::string_view name = "Head";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("lumo_vault_split", &Head::lumo_vault_split), required("gen", &Head::gen),
      required("parts", &Head::parts), required("len", &Head::len), required("sha256", &Head::sha256));
};

std::string write_vault_json(const VaultMap& vault) {
  return to_json_text(vault);
}

Result<VaultMap> parse_vault_json(std::string_view text) {
  auto reader = base::JsonReader::open(text);
  if (!reader) {
    // The parser's own message may quote the text it stopped at, which can be a secret; keep
    // only where it stopped.
    std::string_view message = reader.error().message();
    auto at = message.rfind(" at line ");
    return Error(fmt::format("the vault text is not valid JSON{}",
                             at == std::string_view::npos ? "" : message.substr(at)),
                 base::ErrorKind::InvalidData);
  }
  auto vault = deserialize<VaultMap>(*reader);
  if (!vault) {
    // A type mismatch message may quote the value too, so it is cut the same way.
    std::string_view message = vault.error().message();
    auto at = message.rfind(" at line ");
    return Error(fmt::format("the vault text is not an object of strings{}",
                             at == std::string_view::npos ? "" : message.substr(at)),
                 base::ErrorKind::InvalidData);
  }
  return vault;
}

std::string write_vault_head_json(const Head& head) {
  return to_json_text(head);
}

Result<Head> parse_vault_head_json(std::string_view text) {
  return read_json<Head>(text);
}

std::optional<Head> vault_head_of(std::string_view main_text) {
  auto head = parse_vault_head_json(base::trim(main_text));
  // The parse error is dropped on purpose: failing to read as a head is the normal outcome for an
  // unsplit vault.
  if (!head || head->lumo_vault_split != 1) return std::nullopt;
  return std::move(*head);
}

}  // namespace lumo::records
