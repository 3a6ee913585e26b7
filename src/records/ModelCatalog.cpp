/*
 * Converts a model catalogue to and from JSON, names its cache file and decides whether a cached
 * copy may still be used. Reading and both forms of writing go through the two key tables, with
 * each model handled by its own table inside the catalogue's. Nothing here opens a file: the
 * caller joins the name, the text and the freshness check.
 */
#include "records/ModelCatalog.h"

#include "base/Clock.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

template <>
struct RecordKeys<ModelInfo> {
  static constexpr std::string_view name = "ModelInfo";
  static constexpr bool array_form = true;
  // A model needs only "id" and "label"; without "reasoning" or "is_default" it reads as false for
  // that flag.
  static constexpr auto fields =
      std::make_tuple(required("id", &ModelInfo::id), required("label", &ModelInfo::label),
                      key("description", &ModelInfo::description), key("group", &ModelInfo::group),
                      key("context", &ModelInfo::context), key("output", &ModelInfo::output),
                      key("reasoning", &ModelInfo::reasoning), key("is_default", &ModelInfo::is_default));
};

template <>
struct RecordKeys<ModelCatalog> {
  static constexpr std::string_view name = "ModelCatalog";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("models", &ModelCatalog::models), required("effort_levels", &ModelCatalog::effort_levels),
      key("effort_default", &ModelCatalog::effort_default), required("source", &ModelCatalog::source),
      key("tier", &ModelCatalog::tier), key("model_option_id", &ModelCatalog::model_option_id),
      key("effort_option_id", &ModelCatalog::effort_option_id), required("fetched", &ModelCatalog::fetched),
      key("update_note", &ModelCatalog::update_note), key("agent_version", &ModelCatalog::agent_version));
};

std::string model_catalog_to_json(const ModelCatalog& catalog) {
  return to_json_text(catalog);
}

nlohmann::ordered_json model_catalog_serialize(const ModelCatalog& catalog) {
  return to_json_value(catalog);
}

Result<ModelCatalog> parse_model_catalog_json(std::string_view text) {
  return read_json<ModelCatalog>(text);
}

static std::string_view agent_file_word(HarnessId agent) {
  // The `gemini` agent is shown as Antigravity, and its cache files carry that name.
  if (agent == HarnessId::Gemini) return "antigravity";
  return harness_id_text(agent);
}

// Works byte by byte, so a two-byte UTF-8 letter gives two escapes: "a/é" becomes "a%2F%C3%A9".
static std::string percent_encode_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // outside kHex.
    auto byte = static_cast<unsigned char>(c);
    // "%" is not in the plain set, so a literal "a%2F" becomes "a%252F" and stays distinct from
    // "a/", which becomes "a%2F".
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string model_cache_file_name(HarnessId agent, std::string_view account) {
  std::string name = "models-";
  name += agent_file_word(agent);
  name += '-';
  name += percent_encode_name(account);
  name += ".json";
  return name;
}

bool cached_catalog_usable(const ModelCatalog& catalog, std::uint64_t now_ms, bool agent_updating) {
  if (agent_updating) return true;
  // The limit itself is already too old: an age of 21'599'999 ms is usable, 21'600'000 is not.
  std::uint64_t age = base::ms_since(now_ms, catalog.fetched);
  return age < kModelCatalogMaxAgeMs;
}

}  // namespace lumo::records
