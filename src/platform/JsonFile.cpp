#include "platform/JsonFile.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {

using nlohmann::ordered_json;

namespace {

struct Parsed {
  std::optional<ordered_json> value;  // nullopt: missing or blank
  std::optional<std::string> fault;   // set when the content exists but is not a `shape` value
};

bool has_shape(const ordered_json& value, JsonShape shape) {
  switch (shape) {
    case JsonShape::Object:
      return value.is_object();
    case JsonShape::Array:
      return value.is_array();
    case JsonShape::Any:
      return true;
  }
  return false;
}

const char* shape_name(JsonShape shape) {
  switch (shape) {
    case JsonShape::Object:
      return "a JSON object";
    case JsonShape::Array:
      return "a JSON array";
    case JsonShape::Any:
      return "JSON";
  }
  return "JSON";
}

Parsed parse(std::string_view bytes, JsonShape shape) {
  if (base::is_blank(bytes)) return {};
  auto value = base::parse_json(bytes);
  if (!value || !has_shape(*value, shape))
    return {std::nullopt, fmt::format("it is not {}", shape_name(shape))};
  return {std::move(*value), std::nullopt};
}

// Reads the file's bytes; nullopt when it does not exist.
Result<std::optional<std::string>> read_existing(const std::filesystem::path& path, base::Clock& clock) {
  auto bytes = read_bytes_retry(path, clock);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind() == base::ErrorKind::NotFound) return std::optional<std::string>();
  return bytes.error();
}

ordered_json empty_of(JsonShape shape) {
  return shape == JsonShape::Array ? ordered_json::array() : ordered_json::object();
}

}  // namespace

void set_file_aside(const std::filesystem::path& path, std::string_view fault, base::Clock& clock,
                    base::Logger& log) {
  std::uint64_t ms = clock.now_unix_ms();
  std::string name = path.filename().string();
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string bad_name =
        attempt == 0 ? fmt::format("{}.bad-{}", name, ms) : fmt::format("{}.bad-{}-{}", name, ms, attempt);
    auto moved = rename_no_replace(path, path.parent_path() / bad_name);
    if (moved) {
      log.line(fmt::format("[lumo] {} couldn't be read ({}); kept it as {}", path.string(), fault, bad_name));
      return;
    }
    if (moved.error().kind() != base::ErrorKind::AlreadyExists) {
      log.line(fmt::format("[lumo] {} couldn't be read ({}) nor set aside: {}", path.string(), fault,
                           moved.error().message()));
      return;
    }
  }
}

Result<std::string> to_pretty_json(const ordered_json& value) {
  base::JsonWriter writer(base::JsonStyle::Pretty);
  writer.value(value);
  // A file must hold what was given: a text with broken bytes is refused rather than altered.
  if (writer.repaired_text())
    return Error("the value can't be written as JSON (a text in it is not valid UTF-8)",
                 base::ErrorKind::InvalidData);
  return writer.take();
}

Result<std::optional<ordered_json>> read_json_file(const std::filesystem::path& path, JsonShape shape,
                                                   base::Clock& clock, base::Logger& log) {
  auto bytes = TRY(read_existing(path, clock));
  if (!bytes) return std::optional<ordered_json>();
  Parsed parsed = parse(*bytes, shape);
  if (!parsed.fault) return std::move(parsed.value);

  // Set the file aside only under its lock, and only if it is still the same bad content: a
  // writer may have replaced it since it was read.
  auto lock = TRY(FileLock::acquire(path, clock));
  auto again = TRY(read_existing(path, clock));
  if (!again) return std::optional<ordered_json>();
  if (*again != *bytes) {
    Parsed fresh = parse(*again, shape);
    if (!fresh.fault) return std::move(fresh.value);
  }
  set_file_aside(path, *parsed.fault, clock, log);
  return std::optional<ordered_json>();
}

Result<void> update_json_file(const std::filesystem::path& path, JsonShape shape, const JsonChange& change,
                              base::Clock& clock, base::Logger& log) {
  auto lock = TRY(FileLock::acquire(path, clock));
  auto bytes = TRY(read_existing(path, clock));
  ordered_json value = empty_of(shape);
  bool stored = false;  // the file holds `value` as read
  if (bytes) {
    Parsed parsed = parse(*bytes, shape);
    if (parsed.fault) {
      set_file_aside(path, *parsed.fault, clock, log);
    } else if (parsed.value) {
      value = std::move(*parsed.value);
      stored = true;
    }
  }
  ordered_json before = value;
  TRY(change(value));
  if (stored && value == before) return {};
  auto text = TRY(to_pretty_json(value));
  return write_file_atomic(path, std::move(text), WriteAccess::Private, Durability::Synced, clock, log);
}

std::size_t read_list_elements(const nlohmann::ordered_json& list, std::string_view file, std::string_view what,
                               const std::function<Result<void>(const std::string& one)>& read,
                               base::Logger& log) {
  std::size_t skipped = 0;
  if (!list.is_array()) return skipped;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Result<void> kept = read("[" + list[i].dump() + "]");
    if (kept) continue;
    ++skipped;
    log.line(fmt::format("[lumo] {}: {} {} skipped: {}", file, what, i + 1, kept.error().message()));
  }
  return skipped;
}

}  // namespace lumo::platform
