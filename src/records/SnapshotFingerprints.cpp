/*
 * Stores the fingerprints of filtered files as versioned JSON and builds the text that stands for
 * a filter's settings. A map is wrapped with the current version on writing and handed back only
 * when that version matches. The settings text goes into each fingerprint and is compared whole,
 * so any change to its spelling here makes stored fingerprints stop matching.
 */
#include "records/SnapshotFingerprints.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>

namespace lumo::records {

template <>
struct RecordKeys<Seen> {
  static constexpr std::string_view name = "Seen";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("len", &Seen::len), required("time", &Seen::time), required("print", &Seen::print),
      required("sig", &Seen::sig), required("blob", &Seen::blob), required("exact", &Seen::exact),
      required("raw", &Seen::raw));
};

template <>
struct RecordKeys<SeenFile> {
  static constexpr std::string_view name = "SeenFile";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("v", &SeenFile::v), required("files", &SeenFile::files));
};

Result<SeenFile> parse_seen_file_json(std::string_view text) {
  return read_json<SeenFile>(text);
}

std::string write_seen_file_json(const SeenFile& file) {
  return to_json_text(file);
}

std::string seen_file_text(const SeenMap& files) {
  return write_seen_file_json({kSeenFileVersion, files});
}

std::optional<SeenMap> seen_map_from_text(std::string_view text) {
  auto file = parse_seen_file_json(text);
  // Text of another version may still fit the key table, so a successful read is not enough. The
  // caller gets no map at all instead of entries made under other rules.
  if (!file || file->v != kSeenFileVersion) return std::nullopt;
  return std::move(file->files);
}

namespace {

// A command as a quoted text: quotes and backslashes escaped, line feed, carriage return and tab
// as \n, \r, \t, other control characters as \u{<hex>}.
void append_quoted(std::string& out, std::string_view command) {
  out += '"';
  for (std::size_t i = 0; i < command.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the test for control
    // characters below 0x20.
    unsigned char c = static_cast<unsigned char>(command[i]);
    // Each continue goes on to the next byte of the command, past the checks below; only the
    // default case reaches them.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < command.size() && static_cast<unsigned char>(command[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(command[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the second block of control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(command[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// An unset command gives None and an empty one gives Some(""), so the two never compare as equal.
void append_setting(std::string& out, const std::optional<std::string>& command) {
  if (!command) {
    out += "None";
    return;
  }
  out += "Some(";
  append_quoted(out, *command);
  out += ')';
}

}  // namespace

// With only clean set to "tidy", the result is (Some("tidy"), None, None). The fixed order tells
// which command each part belongs to.
std::string filter_sig_text(const std::optional<std::string>& clean, const std::optional<std::string>& smudge,
                            const std::optional<std::string>& process) {
  std::string sig = "(";
  append_setting(sig, clean);
  sig += ", ";
  append_setting(sig, smudge);
  sig += ", ";
  append_setting(sig, process);
  sig += ')';
  return sig;
}

}  // namespace lumo::records
