/*
 * Turns journal steps into single lines of JSON and back. Each kind of step has a key table that
 * drives both directions: the writer puts a tag "s" in front of the table's fields, and the reader
 * finds that tag first and then picks the table to read the object with. Tag, name list and
 * variant index are tied together by position, so the three must stay in the same order. A step's
 * texts are checked through the same tables before a line is produced. Reading a whole journal
 * stops at the first line that does not parse and reports whether anything of substance follows
 * it.
 */
#include "records/RestoreJournal.h"

#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>

namespace lumo::records {

// The order of a table's entries is the order write_members writes them, after "s". all_text_valid
// walks the same tuple, so a field missing here is neither written nor checked.
template <>
struct RecordKeys<step::Begin> {
  static constexpr std::string_view name = "Step::Begin";
  static constexpr auto fields = std::make_tuple(
      required("op", &step::Begin::op), required("top", &step::Begin::top), key("plan", &step::Begin::plan));
};
template <>
struct RecordKeys<step::Saved> {
  static constexpr std::string_view name = "Step::Saved";
  static constexpr auto fields =
      std::make_tuple(required("rel", &step::Saved::rel), required("full", &step::Saved::full),
                      required("saved", &step::Saved::saved), required("len", &step::Saved::len),
                      required("time", &step::Saved::time), required("held", &step::Saved::held));
};
template <>
struct RecordKeys<step::Created> {
  static constexpr std::string_view name = "Step::Created";
  static constexpr auto fields =
      std::make_tuple(required("rel", &step::Created::rel), required("full", &step::Created::full));
};
template <>
struct RecordKeys<step::Wrote> {
  static constexpr std::string_view name = "Step::Wrote";
  static constexpr auto fields =
      std::make_tuple(required("full", &step::Wrote::full), required("len", &step::Wrote::len),
                      required("time", &step::Wrote::time));
};
template <>
struct RecordKeys<step::MadeDir> {
  static constexpr std::string_view name = "Step::MadeDir";
  static constexpr auto fields = std::make_tuple(required("full", &step::MadeDir::full));
};
template <>
struct RecordKeys<step::RemovedDir> {
  static constexpr std::string_view name = "Step::RemovedDir";
  static constexpr auto fields = std::make_tuple(required("full", &step::RemovedDir::full));
};
template <>
struct RecordKeys<step::Renamed> {
  static constexpr std::string_view name = "Step::Renamed";
  static constexpr auto fields =
      std::make_tuple(required("from", &step::Renamed::from), required("to", &step::Renamed::to));
};
template <>
struct RecordKeys<step::Index> {
  static constexpr std::string_view name = "Step::Index";
  static constexpr auto fields = std::make_tuple(required("undo", &step::Index::undo));
};
template <>
struct RecordKeys<step::Applied> {
  static constexpr std::string_view name = "Step::Applied";
  static constexpr auto fields = std::make_tuple(required("after", &step::Applied::after));
};

namespace {

// In the order of the Step variant.
constexpr std::array<std::string_view, std::variant_size_v<Step>> kStepNames = {
    "Begin", "Saved", "Created", "Wrote", "MadeDir", "RemovedDir", "Renamed", "Index", "Applied"};

// The separator depends on the list still being empty, so three names give `Any`, `Blob`, `Print`
// with no leading or trailing comma.
std::string one_of(std::span<const std::string_view> names) {
  std::string list;
  for (auto name : names)
    list += fmt::format("{}`{}`", list.empty() ? "" : ", ", name);
  return list;
}

}  // namespace

// Takes two shapes: the bare string "Any", or an object with exactly one member. {"Blob": "ab12"}
// gives kind Blob with text ab12; {} and a number both fail with the shape error.
template <>
struct ValueReader<Held> {
  static Result<Held> read(JsonReader& r) {
    static constexpr std::string_view kKinds[] = {"Any", "Blob", "Print"};
    // Kept before any member is read, because the errors below name the key that holds this value,
    // and the reader gets it back as its current key on success.
    std::string_view outer_key = r.current_key();
    auto unknown = [&](std::string_view name) {
      return r.error_at_previous(
          fmt::format("unknown variant `{}`, expected one of {}", name, one_of(kKinds)));
    };
    if (r.peek() == base::JsonToken::String) {
      std::string name = TRY(r.read_text());
      if (name == "Any") return Held{};
      // These two names are known but carry a text, so standing bare they get their own message
      // instead of "unknown variant".
      if (name == "Blob" || name == "Print")
        return r.error_at_previous(fmt::format("\"{}\": the variant `{}` needs a value", outer_key, name));
      return unknown(name);
    }
    auto shape = [&] {
      return r.error(
          fmt::format("\"{}\": expected \"Any\" or an object with one member {}", outer_key, one_of(kKinds)));
    };
    if (r.peek() != base::JsonToken::BeginObject) return shape();
    TRY(r.begin_object());
    auto name = r.next_member();
    if (!name) return shape();
    Held held;
    if (*name == "Any") {
      r.skip();  // {"Any": <anything>} reads as Any
    } else if (*name == "Blob" || *name == "Print") {
      held.kind = *name == "Blob" ? Held::Kind::Blob : Held::Kind::Print;
      held.text = TRY(r.read_text());
    } else {
      return unknown(*name);
    }
    // A second member is refused whatever its name, so {"Any": 1, "Blob": "x"} fails even though
    // each member alone would read.
    if (r.next_member())
      return r.error_at_previous(fmt::format("\"{}\": expected an object with one member", outer_key));
    r.set_current_key(outer_key);
    return held;
  }
};

template <>
struct ValueWriter<Held> {
  // Any is written as a bare string and drops `text`, so a text set on an Any value is not in the
  // output.
  static void write(JsonWriter& w, const Held& held) {
    if (held.kind == Held::Kind::Any) {
      w.string("Any");
      return;
    }
    w.begin_object();
    w.key(held.kind == Held::Kind::Blob ? "Blob" : "Print");
    w.string(held.text);
    w.end_object();
  }
};

namespace {

template <std::size_t I = 0>
Result<Step> read_step_kind(JsonReader& r, std::size_t kind) {
  if constexpr (I + 1 < std::variant_size_v<Step>) {
    if (kind != I) return read_step_kind<I + 1>(r, kind);
  }
  using Kind = std::variant_alternative_t<I, Step>;
  return Step(std::in_place_index<I>, TRY(deserialize<Kind>(r)));
}

}  // namespace

// "s" may stand anywhere in the object, so a copy of the reader finds it first; the kind's own
// reader then reads the object, skipping "s" as a key it does not know.
template <>
struct ValueReader<Step> {
  static Result<Step> read(JsonReader& r) {
    if (r.peek() != base::JsonToken::BeginObject) return r.error("expected internally tagged enum Step");
    // Only the copy advances while looking for "s"; `r` stays before the opening brace, where
    // read_step_kind needs it. The search runs to the end of the object, which is how a repeated
    // "s" is noticed.
    JsonReader probe = r;
    TRY(probe.begin_object());
    std::optional<std::size_t> kind;
    while (auto name = probe.next_member()) {
      if (*name != "s") {
        probe.skip();
        continue;
      }
      if (kind) return probe.error_at_previous("duplicate field \"s\"");
      std::string tag = TRY(probe.read_text());
      auto found = std::find(kStepNames.begin(), kStepNames.end(), tag);
      if (found == kStepNames.end())
        return probe.error_at_previous(
            fmt::format("unknown variant `{}`, expected one of {}", tag, one_of(kStepNames)));
      // The position in kStepNames is the variant index: "Wrote" is at 3, the index of
      // step::Wrote.
      kind = static_cast<std::size_t>(found - kStepNames.begin());
    }
    if (!kind) return probe.error_at_previous("missing field \"s\"");
    return read_step_kind(r, *kind);
  }
};

template <>
struct ValueWriter<Step> {
  // write_members leaves out the braces, which lets "s" share one object with the fields. A
  // Created with rel "a" and full "/w/a" becomes {"s":"Created","rel":"a","full":"/w/a"}.
  static void write(JsonWriter& w, const Step& step) {
    std::visit(
        [&](const auto& kind) {
          w.begin_object();
          w.key("s");
          w.string(kStepNames[step.index()]);
          detail::write_members(w, kind);
          w.end_object();
        },
        step);
  }
};

namespace {

// Goes down through arrays and objects, checking member names as well as string values. Numbers,
// booleans and null hold no text and pass.
bool valid_json_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return base::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) return std::all_of(value.begin(), value.end(), valid_json_text);
  if (value.is_object()) {
    for (const auto& [name, member] : value.items())
      if (!base::is_valid_utf8(name) || !valid_json_text(member)) return false;
  }
  return true;
}

bool valid_text(const std::string& text) {
  return base::is_valid_utf8(text);
}
bool valid_text(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return base::is_valid_utf8(t); });
}
// Needed so that the fold in all_text_valid compiles for `len`. A field of a new type needs an
// overload here too.
bool valid_text(std::uint64_t) {
  return true;
}
bool valid_text(const Held& held) {
  return base::is_valid_utf8(held.text);
}
bool valid_text(const JsonValue& value) {
  return valid_json_text(value.get());
}

// Stops at the first bad field. The tables supply the member pointers, so a new field is covered
// once it is in its table.
bool all_text_valid(const Step& step) {
  return std::visit(
      [](const auto& kind) {
        using Kind = std::remove_cvref_t<decltype(kind)>;
        return std::apply([&](const auto&... field) { return (valid_text(kind.*field.member) && ...); },
                          RecordKeys<Kind>::fields);
      },
      step);
}

}  // namespace

// The check comes before serialising, so a bad text yields an error and no partial line. JSON
// escapes line feeds inside strings, so the one appended here is the line's only raw one and
// read_journal_steps can split on it.
Result<std::string> journal_step_line(const Step& step) {
  if (!all_text_valid(step))
    return Error("path contains invalid UTF-8 characters", base::ErrorKind::InvalidData);
  std::string line = to_json_text(step);
  line += '\n';
  return line;
}

Result<Step> parse_journal_step_json(std::string_view text) {
  return read_json<Step>(text);
}

JournalSteps read_journal_steps(std::string_view bytes) {
  // `lines` holds views into this string, so it must outlive them and stay unchanged.
  std::string text = base::to_valid_utf8(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    auto end = rest.find('\n');
    // With no line feed left, `end` is npos and the whole rest becomes the last line. Text ending
    // in a line feed therefore gives an empty last line: "A\nB\n" splits into A, B and "".
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  JournalSteps journal;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto step = parse_journal_step_json(lines[i]);
    if (step) {
      journal.steps.push_back(std::move(*step));
      continue;
    }
    // Line i itself is not counted. A complete journal stops at its empty last line and one cut
    // short stops at its torn last line; in both cases nothing follows and the result is false. A
    // blank line in the middle also stops reading: "A\n\nB" keeps A and sets the flag because of
    // B.
    journal.non_blank_after = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                          [](std::string_view line) {
                                            // Works on a copy because the view cannot be edited.
                                            // Removing the NULs first lets a line made up of them
                                            // count as blank.
                                            std::string kept(line);
                                            std::erase(kept, '\0');
                                            return !base::is_blank(kept);
                                          });
    break;
  }
  return journal;
}

// The result points into `steps`, so it is valid only while that vector lives and is not changed.
const step::Begin* journal_begin(const std::vector<Step>& steps) {
  for (const auto& step : steps)
    if (const auto* begin = std::get_if<step::Begin>(&step)) return begin;
  return nullptr;
}

}  // namespace lumo::records
