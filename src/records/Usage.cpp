#include "records/Usage.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::records {

namespace {

// "pct" as read: null stands for a value that was not finite when written. The writer has to
// write such a value as null, and refusing it here would make the whole usage.json unreadable,
// losing every account's figures; reading it back as NaN keeps the file and the value.
struct WindowAsRead {
  std::optional<double> pct;
  std::optional<std::uint64_t> resets_at;
};

}  // namespace

template <>
struct RecordKeys<WindowAsRead> {
  static constexpr std::string_view name = "Window";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("pct", &WindowAsRead::pct), key("resets_at", &WindowAsRead::resets_at));
};

template <>
struct RecordKeys<Window> {
  static constexpr std::string_view name = "Window";
  static constexpr auto fields =
      std::make_tuple(key("pct", &Window::pct), key("resets_at", &Window::resets_at));
};

template <>
struct ValueReader<Window> {
  static Result<Window> read(JsonReader& r) {
    auto read = TRY(deserialize<WindowAsRead>(r));
    return Window{read.pct.value_or(std::numeric_limits<double>::quiet_NaN()), read.resets_at};
  }
};

template <>
struct RecordKeys<Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      key("five_hour", &Usage::five_hour), key("seven_day", &Usage::seven_day), key("month", &Usage::month),
      required("at", &Usage::at), key("status", &Usage::status), key("source", &Usage::source));
};

Result<Usage> ValueReader<Usage>::read(JsonReader& r) {
  return detail::read_record<Usage>(r);
}

void ValueWriter<Usage>::write(JsonWriter& w, const Usage& usage) {
  detail::write_record(w, usage);
}

std::string usage_key(std::string_view harness, std::string_view account) {
  std::string key(harness);
  key += ':';
  key += account.empty() ? std::string_view("default") : account;
  return key;
}

nlohmann::ordered_json usage_to_value(const Usage& usage) {
  return to_json_value(usage);
}

std::string write_usage_map_json(const UsageMap& map) {
  return to_json_text(map);
}

Result<UsageMap> parse_usage_json(std::string_view text) {
  return read_json<UsageMap>(text);
}

}  // namespace lumo::records
