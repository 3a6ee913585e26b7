/*
 * Turns two texts into set-up records: TOML settings, walked by hand node by node, and the JSON
 * set-up, read and written through a key table. The TOML readers stop at the first error, which
 * climbs through TRY to parse_workspace_settings_toml with its line and column. Each format has an
 * outer function that absorbs the failure: workspace_settings_or_defaults logs it and gives the
 * defaults, while setup_or_fallback substitutes its fallback without a log line.
 */
#include "records/WorkspaceSettings.h"

#include "base/Log.h"
#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>
#include <toml++/toml.h>


namespace lumo::records {

template <>
struct RecordKeys<WsSetup> {
  static constexpr std::string_view name = "WsSetup";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(key("script", &WsSetup::script),
                                                 key("files", &WsSetup::files), key("run", &WsSetup::run));
};

namespace {

// The names carry their article because they go straight into "expected ..., found ...".
std::string_view kind_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  // Reached for `none`. With no default case in the switch, a compiler can warn when an enumerator
  // is not handled.
  return "nothing";
}

Error at_node(const toml::node& node, std::string_view what) {
  const auto& begin = node.source().begin;
  return Error(fmt::format("{} at line {}, column {}", what, begin.line, begin.column),
               base::ErrorKind::InvalidData);
}

// An integer given for the setup script reads: "scripts.setup": expected a string, found an
// integer, followed by the position.
Error wrong_kind(const toml::node& node, std::string_view key, std::string_view expected) {
  return at_node(node, fmt::format("\"{}\": expected {}, found {}", key, expected, kind_name(node.type())));
}

Result<std::string> read_string(const toml::node& node, std::string_view key) {
  if (const auto* text = node.as_string()) return text->get();
  return wrong_kind(node, key, "a string");
}

// One element of another type refuses the whole list. The error then names the list's key but
// gives the position of that element.
Result<std::vector<std::string>> read_strings(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (!array) return wrong_kind(node, key, "an array of strings");
  std::vector<std::string> items;
  for (const auto& element : *array)
    items.push_back(TRY(read_string(element, key)));
  return items;
}

// An array form longer than its record, in the words the JSON records use.
Error too_long(const toml::array& array, std::string_view record, std::size_t fields) {
  // Four values for the scripts give "invalid length 4, expected struct WsScripts with 3
  // elements".
  return at_node(array, fmt::format("invalid length {}, expected struct {} with {} element{}", array.size(),
                                    record, fields, fields == 1 ? "" : "s"));
}

Result<WsScripts> read_scripts(const toml::node& node) {
  WsScripts scripts;
  // `slots` and `kNames` run in parallel: index i links a key to its member in the table form and
  // a position to its member in the array form. A further script needs an entry in both, and the
  // bounds of 3 raised with them.
  std::optional<std::string>* slots[] = {&scripts.setup, &scripts.archive, &scripts.run};
  constexpr std::string_view kNames[] = {"setup", "archive", "run"};
  if (const auto* table = node.as_table()) {
    for (const auto& [name, value] : *table) {
      // A name that matches no slot is skipped without an error, whatever its value is.
      for (std::size_t i = 0; i < 3; ++i)
        if (name.str() == kNames[i])
          *slots[i] = TRY(read_string(value, fmt::format("scripts.{}", kNames[i])));
    }
    return scripts;
  }
  if (const auto* array = node.as_array()) {
    // setup, archive, run in that order; missing ones at the end stay unset.
    if (array->size() > 3) return too_long(*array, "WsScripts", 3);
    for (std::size_t i = 0; i < array->size(); ++i)
      *slots[i] = TRY(read_string(*array->get(i), fmt::format("scripts.{}", kNames[i])));
    return scripts;
  }
  return wrong_kind(node, "scripts", "a table");
}

Result<WsInclude> read_include(const toml::node& node) {
  WsInclude include;
  if (const auto* table = node.as_table()) {
    // Without "files" the list stays empty; other keys in the table are not looked at.
    if (const auto* files = table->get("files")) include.files = TRY(read_strings(*files, "include.files"));
    return include;
  }
  if (const auto* array = node.as_array()) {
    // A one-element array holding the list of patterns.
    if (array->size() > 1) return too_long(*array, "WsInclude", 1);
    if (array->size() == 1) include.files = TRY(read_strings(*array->get(0), "include.files"));
    return include;
  }
  return wrong_kind(node, "include", "a table");
}

}  // namespace

Result<WsSettings> parse_workspace_settings_toml(std::string_view text) {
  toml::table root;
  try {
    // toml++ refuses a key given twice in one table as a redefinition.
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // Syntax errors arrive as exceptions and leave as an Error of the same form and kind that
    // at_node builds, so callers meet one sort of failure.
    const auto& begin = e.source().begin;
    return Error(fmt::format("{} at line {}, column {}", e.description(), begin.line, begin.column),
                 base::ErrorKind::InvalidData);
  }
  WsSettings settings;
  // The pointers from get() refer into `root`, so the readers copy what they keep before it goes
  // out of scope. Other top-level names are ignored.
  if (const auto* scripts = root.get("scripts")) settings.scripts = TRY(read_scripts(*scripts));
  if (const auto* include = root.get("include")) settings.include = TRY(read_include(*include));
  return settings;
}

WsSettings workspace_settings_or_defaults(std::string_view text, std::string_view path, base::Logger& log) {
  auto settings = parse_workspace_settings_toml(text);
  if (settings) return std::move(*settings);
  log.line(fmt::format("[lumo] {}: {}", path, settings.error().message()));
  return {};
}

Result<WsSetup> parse_setup_json(std::string_view text) {
  return read_json<WsSetup>(text);
}

std::string write_setup_json(const WsSetup& setup) {
  return to_json_text(setup, JsonStyle::Pretty);
}

WsSetup fallback_ws_setup() {
  return {.script = "", .files = {".env*"}, .run = ""};
}

WsSetup setup_or_fallback(std::optional<std::string_view> text) {
  if (!text) return fallback_ws_setup();
  auto setup = parse_setup_json(*text);
  // A file that reads is taken as it stands: if its own list of files is empty, ".env*" is not
  // added.
  return setup ? std::move(*setup) : fallback_ws_setup();
}

}  // namespace lumo::records
